/*
 * Keeps the address history as an owned list and moves it to and from a table, one row with the
 * field ADDRESS_ADDRESS per entry.
 */
#include "core/Addresses.h"

#include <QStringList>

bool RecentAddresses::Contains(const QString& address) const {
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->Address() == address) return true;
  return false;
}

// Contains scans the whole list, and a duplicate leaves the list and its order unchanged.
bool RecentAddresses::Remember(const QString& address) {
  if (!Contains(address)) Add()->SetAddress(address);
  return true;
}

// Reads from the table's current row to its end, appends without checking for duplicates and does
// not clear the list first.
void RecentAddresses::LoadFrom(TTable& table) {
  while (!table.Eof()) {
    Add()->SetAddress(table.AsString("ADDRESS_ADDRESS"));
    table.Next();
  }
}

void RecentAddresses::StoreTo(TTable& table) const {
  for (int i = 0; i < Count(); ++i) {
    table.Append();
    table.SetString("ADDRESS_ADDRESS", Items(i)->Address());
    table.Post();
  }
}

QStringList RecentAddresses::Addresses() const {
  QStringList list;
  for (int i = 0; i < Count(); ++i) list.append(Items(i)->Address());
  return list;
}

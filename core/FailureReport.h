// What the person is told of a failure: the headline in plain words (what
// happened, naming the server, the account or the friend, and what to do), the
// lines behind "Details" (codes, the server's own words, a session log), and
// the kind, which decides whether the account settings are opened.
#pragma once

#include <QString>
#include <QStringList>

#include "core/Result.h"

struct FailureReport {
  QString Headline;
  QStringList Details;
  FailureKind Kind = FailureKind::Internal;

  // The account settings failed: the window opens them after the message.
  bool AccountAtFault() const { return ::AccountAtFault(Kind); }
  // The server refused the login: the account settings open at the password.
  bool LoginRefused() const { return Kind == FailureKind::Authentication; }
};

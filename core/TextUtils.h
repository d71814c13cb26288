// Small text functions shared by the whole program: trimming, the TAB-split
// lines of a listing, and size texts. Pure functions of their arguments
// (the size texts also of the user's locale).
#pragma once

#include <QString>

// Trims spaces and control characters (code 32 and below) at both ends.
QString TrimText(const QString& text);

// Cuts the line at its first TAB: line keeps the text before it, second gets
// the text after it. A line without TAB gives an empty line and the whole line
// as second.
void SplitAtTab(QString& line, QString& second);

// A received text for a log line: control characters (a line break
// included) become "?", and it is cut to 200 characters.
QString LogLineText(const QString& text);

// Kilobytes (truncated, never below 0) with the locale's thousands separator
// and "KB": 1536 gives "1KB", 1048576 gives "1,024KB". The size column of a
// listing as it goes to peers, which sort by it; a person reads SizeText.
QString FormatSizeKB(qint64 bytes);

// A size as a person reads it: below 1 KB the exact count ("1 byte",
// "33 bytes"), else KB, MB, GB or TB (of 1024) with one decimal below 10
// ("1.5 KB", "14 MB", "1,000 KB"). A negative size counts as 0.
QString SizeText(qint64 bytes);
// A part of a total in the total's unit: "14 of 45 MB", "0.5 of 2.1 GB",
// "33 of 700 bytes".
QString SizeOfTotalText(qint64 part, qint64 total);

// The kilobytes of a listing's size text ("1,024KB", grouped by any locale,
// as FormatSizeKB writes it); -1 for any other text ("DIR", a peer's own).
qint64 ListedSizeKB(const QString& listed);
// A listing's size text as a person reads it: "under 1 KB" for 0KB, else
// SizeText of its kilobytes; a text that is no size stays as it is.
QString ListedSizeText(const QString& listed);

#pragma once

#include <QString>

// A text field of a table as a name is written: a leading = + - @ (a formula to a
// spreadsheet) behind an apostrophe, and in quotes when it holds ; " or a line break.
QString tableField(const QString &text);

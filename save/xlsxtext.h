#pragma once

#include <QString>

#include <xlsxwriter.h>

// Text for a workbook's XML parts. A name from a hand-edited settings file may hold
// characters XML 1.0 does not allow (C0 controls but tab, line feed and carriage return;
// U+FFFE, U+FFFF; a lone surrogate): the part is then not well-formed and no spreadsheet
// program opens the file, although the writer reports success. They become U+FFFD.
QString xlsxPlainText(const QString &text);

// Cell text: as xlsxPlainText, and a literal "_xHHHH_" gets its underscore escaped as
// "_x005F_": spreadsheet programs read that pattern in a cell as one escaped character, and
// the writer does not escape it.
QString xlsxCellText(const QString &text);

// The document properties every workbook of the station carries (its author).
lxw_error setWorkbookAuthor(lxw_workbook *workbook);

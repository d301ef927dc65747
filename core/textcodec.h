#pragma once

#include <QByteArray>
#include <QString>

// A fixed-width byte field to text: zero bytes become blanks, decoded in the named
// code page, white space trimmed at both ends.
QString textFromBytes(const QByteArray &bytes, const char *codePage = "Windows-1251");
// The reverse encoding (no padding, no trimming).
QByteArray bytesFromText(const QString &text, const char *codePage = "Windows-1251");

#pragma once

#include <QByteArray>
#include <QString>

// Reads a small secret (a password) from a file that only its owner may read. A file that
// others can read, that belongs to someone else or is not a plain file is refused, so that a
// password never comes from a place every user of the machine can see.
namespace SecretFile
{
constexpr qint64 MaxSize = 4096;

// The first line of the file, without its line end. False with a reason in Russian (for the
// log and the operator; it never holds the file's content) when the file is refused.
bool read(const QString &path, QByteArray *secret, QString *why);
} // namespace SecretFile

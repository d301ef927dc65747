#pragma once

#include <QString>
#include <QtGlobal>

// Which file a path names: the device and the file's number on it. Another file put at the
// path (or none) gives another identity, whatever its name, size or time.
struct FileIdentity {
    quint64 device = 0;
    quint64 file = 0;
    bool exists = false;

    bool operator==(const FileIdentity &o) const
    {
        return exists == o.exists && device == o.device && file == o.file;
    }
    bool operator!=(const FileIdentity &o) const { return !(*this == o); }
};

FileIdentity fileIdentity(const QString &path);

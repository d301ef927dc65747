#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// Why a user finds no sensor on a serial port that is there. On Linux the devices belong to a
// group (dialout) that a user must join, and a change of groups counts only after logging in
// again; a search simply fails to open the port. Windows knows no such thing: nothing is found.
class SerialAccess
{
public:
    struct Blocked
    {
        QString path;
        // The device's group when its group may read and write it (joining helps); empty when
        // only its owner may.
        QString group;
        bool operator==(const Blocked &o) const { return path == o.path && group == o.group; }
    };

    // The existing devices among paths that this process may not open for reading and writing.
    static QVector<Blocked> blocked(const QStringList &paths);

    // The user this process runs as, and the groups the system's group database gives that
    // user (which a session started before a change does not have yet).
    static QString userName();
    static QStringList databaseGroups();

    // The operator's notice for blocked devices, empty when nothing is blocked.
    static QString notice(const QVector<Blocked> &blocked, const QString &user,
                          const QStringList &databaseGroups);

    // notice() for this process and these paths.
    static QString noticeFor(const QStringList &paths);
};

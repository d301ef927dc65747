#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>

class QSerialPort;

// Programs claim a serial device on Linux with a lock file in the UUCP manner (LCK..ttyUSB0 in
// /var/lock, holding the owner's PID). The port library judges such a lock stale by its age or by
// the name of the program that made it, and so breaks the lock of a program that still uses the
// device; here the owner itself is asked, and a lock whose owner lives is never broken. Windows
// has no such files: a port there is never locked this way.
namespace portlock
{

// The PID a lock file names: ASCII decimal (UUCP, padded to ten characters, or the port
// library's "PID\nprogram\nhost\n"), or a four-byte binary int of old UUCP programs. 0 when it
// names none.
qint64 pidFromLock(const QByteArray &content);

// The lock files that may claim the device behind a port name (as QSerialPort::portName()
// gives it: "ttyUSB0", "pts/5" or a device path): the port library's own and the device's plain
// name, in every directory such files are kept in. Existing or not.
QStringList lockFiles(const QString &portName);

// The lock file the port library itself makes for the port; empty when it has nowhere to.
QString ownLockFile(const QString &portName);

struct Owner {
    qint64 pid = 0;   // -1: a lock file whose owner cannot be told (unreadable, no PID)
    QString lockFile; // the lock that holds the device
    bool holds() const { return pid != 0; }
};

// Who holds the device by a lock file: a live process (this one included, for a second
// port object on a device it has open), or an owner that cannot be told. Nobody (pid 0) when
// there is no lock, or only locks of processes that are gone; those the port library removes.
Owner owner(const QString &portName);

// The event-log line for a port left alone because of its lock.
QString refusalText(const QString &portLabel, const Owner &owner);

enum class OpenResult { Opened, Locked, Failed };

// Opens the port unless a lock holds its device; a lock is not touched.
OpenResult open(QSerialPort *port, QIODevice::OpenMode mode, Owner *holder = nullptr);

} // namespace portlock

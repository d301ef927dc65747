#include "portlock.h"

#include <QSerialPort>

#include <cstring>

#ifndef Q_OS_WIN
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>

#include <cerrno>
#include <csignal>
#include <limits>
#include <sys/types.h>
#endif

namespace portlock
{

qint64 pidFromLock(const QByteArray &content)
{
    // Old UUCP programs wrote the PID as a binary int.
    if (content.size() == int(sizeof(qint32))) {
        bool text = true;
        for (char c : content)
            text = text && (c == ' ' || c == '\n' || (c >= '0' && c <= '9'));
        if (!text) {
            qint32 pid = 0;
            std::memcpy(&pid, content.constData(), sizeof pid);
            return pid > 0 ? pid : 0;
        }
    }
    const int end = content.indexOf('\n');
    bool ok = false;
    const qint64 pid = content.left(end < 0 ? content.size() : end).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

#ifndef Q_OS_WIN
namespace
{

// The directories the port library looks in, in its order, and those of other programs.
QStringList lockDirectories()
{
    QStringList dirs{QStringLiteral("/var/lock"),
                     QStringLiteral("/etc/locks"),
                     QStringLiteral("/var/spool/locks"),
                     QStringLiteral("/var/spool/uucp"),
                     QStringLiteral("/tmp"),
                     QStringLiteral("/var/tmp"),
                     QStringLiteral("/var/lock/lockdev"),
                     QStringLiteral("/run/lock")};
    const QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    if (!temp.isEmpty() && !dirs.contains(temp))
        dirs << temp;
    return dirs;
}

QString systemLocation(const QString &portName)
{
    if (portName.startsWith(QLatin1Char('/')) || portName.startsWith(QLatin1String("./")) ||
        portName.startsWith(QLatin1String("../")))
        return portName;
    return QStringLiteral("/dev/") + portName;
}

// "LCK.." and the device path without "/dev/", every '/' made '_', as the port library names it.
QString libraryLockName(const QString &location)
{
    QString name = location.startsWith(QLatin1String("/dev/")) ? location.mid(5) : location;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + name;
}

bool processAlive(qint64 pid)
{
    if (pid <= 0 || pid > qint64(std::numeric_limits<pid_t>::max()))
        return false;
    // Another user's process answers EPERM: it exists.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

} // namespace

QStringList lockFiles(const QString &portName)
{
    const QString location = systemLocation(portName);
    QStringList names{libraryLockName(location)};
    // A link (a stable name of a USB adapter, a simulator's path) claims the device behind it
    // too, which another program may have locked by its own name.
    const QString target = QFileInfo(location).canonicalFilePath();
    if (!target.isEmpty() && target != location)
        names << libraryLockName(target);
    const QString device = target.isEmpty() ? location : target;
    names << QStringLiteral("LCK..") + QFileInfo(device).fileName();
    names.removeDuplicates();
    QStringList files;
    for (const QString &dir : lockDirectories()) {
        for (const QString &name : qAsConst(names))
            files << dir + QLatin1Char('/') + name;
    }
    return files;
}

QString ownLockFile(const QString &portName)
{
    const QString name = libraryLockName(systemLocation(portName));
    for (const QString &dir : lockDirectories()) {
        const QString file = dir + QLatin1Char('/') + name;
        const QFileInfo info(dir);
        if (info.isReadable() && (QFile::exists(file) || info.isWritable()))
            return file;
    }
    return QString();
}

Owner owner(const QString &portName)
{
    QStringList seen;
    for (const QString &file : lockFiles(portName)) {
        // /var/lock is often a link to /run/lock: one file, looked at once.
        const QString real = QFileInfo(file).canonicalFilePath();
        if (real.isEmpty() || seen.contains(real))
            continue;
        seen << real;
        QFile lock(file);
        if (!lock.open(QIODevice::ReadOnly))
            return {-1, file};
        const QByteArray content = lock.read(256);
        const qint64 pid = pidFromLock(content);
        // Made by a host sharing the directory: its processes cannot be asked from here.
        const QByteArray host = content.split('\n').value(2).trimmed();
        if (!host.isEmpty() && QString::fromLocal8Bit(host) != QSysInfo::machineHostName())
            return {pid != 0 ? pid : -1, file};
        if (pid == 0)
            return {-1, file};
        if (processAlive(pid))
            return {pid, file};
    }
    return {};
}

#else

QStringList lockFiles(const QString &)
{
    return {};
}

QString ownLockFile(const QString &)
{
    return QString();
}

Owner owner(const QString &)
{
    return {};
}

#endif

QString refusalText(const QString &portLabel, const Owner &owner)
{
    const QString who = owner.pid > 0 ? QStringLiteral("process %1").arg(owner.pid)
                                      : QStringLiteral("an owner that cannot be asked");
    return QStringLiteral("port %1 is locked by %2 (%3): left alone")
        .arg(portLabel, who, owner.lockFile);
}

OpenResult open(QSerialPort *port, QIODevice::OpenMode mode, Owner *holder)
{
    const Owner o = owner(port->portName());
    if (holder)
        *holder = o;
    if (o.holds())
        return OpenResult::Locked;
    return port->open(mode) ? OpenResult::Opened : OpenResult::Failed;
}

} // namespace portlock

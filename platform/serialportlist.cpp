#include "serialportlist.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QStringList>
#else
#include <sys/stat.h>
#endif

namespace
{
#ifndef Q_OS_WIN
QString stampOf(const char *dir)
{
    struct stat st {
    };
    if (::stat(dir, &st) != 0)
        return QStringLiteral("-");
    return QString::number(qint64(st.st_mtim.tv_sec)) + QLatin1Char('.') +
           QString::number(qint64(st.st_mtim.tv_nsec)) + QLatin1Char('.') +
           QString::number(quint64(st.st_ino));
}
#endif
} // namespace

QString serialPortListStamp()
{
#ifdef Q_OS_WIN
    // The listing walks the registry: kept for two seconds.
    static QElapsedTimer age;
    static QString last;
    if (!age.isValid() || age.elapsed() >= 2000) {
        QStringList names;
        const auto ports = QSerialPortInfo::availablePorts();
        for (const QSerialPortInfo &info : ports)
            names << info.portName();
        last = names.join(QLatin1Char(';'));
        age.start();
    }
    return last;
#else
    return stampOf("/dev") + QLatin1Char(';') + stampOf("/dev/serial/by-id");
#endif
}

QString devicePathStamp(const QString &path)
{
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    return info.exists() ? QString::number(info.lastModified().toMSecsSinceEpoch()) : QString();
#else
    const QByteArray local = QFile::encodeName(path);
    struct stat link {
    };
    if (::lstat(local.constData(), &link) != 0)
        return QString();
    struct stat target {
    };
    const bool present = ::stat(local.constData(), &target) == 0;
    return QString::number(quint64(link.st_ino)) + QLatin1Char('.') +
           QString::number(qint64(link.st_ctim.tv_sec)) + QLatin1Char('.') +
           QString::number(qint64(link.st_ctim.tv_nsec)) + QLatin1Char('/') +
           (present ? QString::number(quint64(target.st_rdev)) + QLatin1Char('.') +
                          QString::number(qint64(target.st_ctim.tv_sec)) + QLatin1Char('.') +
                          QString::number(qint64(target.st_ctim.tv_nsec))
                    : QStringLiteral("-"));
#endif
}

#pragma once

#include <QString>

#ifdef Q_OS_WIN
#include <QSharedMemory>
#include <QSystemSemaphore>
#endif

// The machine-wide "one program at a time" lock: the serial ports and network ports it uses
// are the machine's, not a user's.
// On Linux it is a unix socket bound to a name in the abstract namespace, which every user of
// the machine sees and the kernel frees the moment the holder ends, however it ends; nothing
// is left behind to be judged stale. On Windows a named semaphore serialises the
// attach-or-create decision on a one-byte shared segment whose existence is the lock.
class SingleInstance
{
public:
    explicit SingleInstance(const QString &name = QStringLiteral("telvo"));
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // True when this process now holds the lock (until it ends or the object goes); false
    // when another live process holds it, whichever user started it.
    bool acquire();

    bool held() const;

private:
#ifdef Q_OS_WIN
    QSystemSemaphore semaphore;
    QSharedMemory memory;
    bool holding = false;
#else
    QString name;
    int fd = -1;
#endif
};

#include "singleinstance.h"

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN

SingleInstance::SingleInstance(const QString &name)
    : semaphore(QStringLiteral("<%1>").arg(name), 1, QSystemSemaphore::Open),
      memory(QStringLiteral("<memory_%1>").arg(name))
{
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::acquire()
{
    if (holding)
        return true;
    // A failure to get the semaphore is ignored: start-up goes on without serialisation.
    semaphore.acquire();
    if (memory.attach(QSharedMemory::ReadWrite)) {
        // Do not count as a holder while the operator reads the warning.
        memory.detach();
        semaphore.release();
        return false;
    }
    memory.create(1, QSharedMemory::ReadWrite); // a failure here is ignored too
    semaphore.release();
    holding = true;
    return true;
}

bool SingleInstance::held() const
{
    return holding;
}

#else

SingleInstance::SingleInstance(const QString &name) : name(name) {}

SingleInstance::~SingleInstance()
{
    if (fd >= 0)
        ::close(fd);
}

bool SingleInstance::acquire()
{
    if (fd >= 0)
        return true;
    const QByteArray id = "telvo-instance:" + name.toUtf8();
    sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // sun_path[0] stays 0: the abstract namespace, no file in any directory.
    const size_t len = qMin(size_t(id.size()), sizeof addr.sun_path - 1);
    std::memcpy(addr.sun_path + 1, id.constData(), len);
    const socklen_t addrLen = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + len);

    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return true; // no sockets at all: start rather than refuse the station
    if (::bind(s, reinterpret_cast<const sockaddr *>(&addr), addrLen) == 0) {
        fd = s;
        return true;
    }
    const int err = errno;
    ::close(s);
    // Only a name in use means another instance; any other failure lets this one start.
    return err != EADDRINUSE;
}

bool SingleInstance::held() const
{
    return fd >= 0;
}

#endif

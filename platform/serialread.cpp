#include "serialread.h"

#include <QSerialPort>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace
{
// A second of a fast converter's frames fits; more only after a long stall.
constexpr int kChunk = 4096;
constexpr int kMaxChunks = 64;
} // namespace

bool serialread::takeWaiting(QSerialPort *port, QByteArray &into)
{
    const int before = into.size();
    // What the port itself had read is older than what waits in the device.
    if (port->bytesAvailable() > 0)
        into += port->readAll();
#ifndef Q_OS_WIN
    const int fd = int(port->handle());
    for (int chunk = 0; fd >= 0 && chunk < kMaxChunks; ++chunk) {
        const int at = into.size();
        into.resize(at + kChunk);
        const ssize_t n = ::read(fd, into.data() + at, kChunk);
        into.resize(at + int(qMax<ssize_t>(n, 0)));
        if (n < kChunk)
            break;
    }
#else
    for (int round = 0; round < kMaxChunks * 16 && port->waitForReadyRead(0); ++round)
        into += port->readAll();
#endif
    return into.size() > before;
}

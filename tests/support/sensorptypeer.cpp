#include "sensorptypeer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

SensorPtyPeer::SensorPtyPeer(QObject *parent) : QObject(parent)
{
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0)
        return;
    if (grantpt(master) != 0 || unlockpt(master) != 0) {
        ::close(master);
        master = -1;
        return;
    }
    path = QString::fromLocal8Bit(ptsname(master));
    // Holding the slave open keeps the master readable (no EIO) while the driver closes
    // and reopens it between probes; raw mode so nothing is echoed or translated.
    heldSlave = ::open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (heldSlave >= 0) {
        termios t;
        if (tcgetattr(heldSlave, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(heldSlave, TCSANOW, &t);
        }
    }
    notifier = new QSocketNotifier(master, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &SensorPtyPeer::readMaster);
}

SensorPtyPeer::~SensorPtyPeer()
{
    if (heldSlave >= 0)
        ::close(heldSlave);
    if (master >= 0)
        ::close(master);
}

void SensorPtyPeer::send(const QByteArray &bytes)
{
    int done = 0;
    while (master >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += int(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
    }
}

QByteArray SensorPtyPeer::take()
{
    readMaster();
    QByteArray out;
    out.swap(input);
    return out;
}

bool SensorPtyPeer::waitFor(const QByteArray &text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!input.contains(text)) {
        if (deadline.hasExpired())
            return false;
        QTimer wake;
        wake.setSingleShot(true);
        wake.start(qMax<qint64>(1, qMin<qint64>(20, deadline.remainingTime())));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        readMaster();
    }
    return true;
}

void SensorPtyPeer::readMaster()
{
    if (master < 0)
        return;
    char buf[4096];
    QByteArray got;
    for (;;) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, int(n));
    }
    if (got.isEmpty())
        return;
    input.append(got);
    emit bytesReceived(got);
}

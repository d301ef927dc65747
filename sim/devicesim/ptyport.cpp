#include "ptyport.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

PtyPort::PtyPort(QObject *parent) : QObject(parent) {}

PtyPort::~PtyPort()
{
    close();
}

bool PtyPort::open(QString *error)
{
    close();
    const int m = posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
        if (error)
            *error = QStringLiteral("pty: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        if (m >= 0)
            ::close(m);
        return false;
    }
    const char *name = ptsname(m);
    const int s = name ? ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK) : -1;
    if (s < 0) {
        if (error)
            *error = QStringLiteral("pts: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        ::close(m);
        return false;
    }
    // Raw from the start: a program that restores the settings it found on close must not
    // leave echo or line editing behind, or the device would read its own frames back.
    termios t{};
    if (tcgetattr(s, &t) == 0) {
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        tcsetattr(s, TCSANOW, &t);
    }
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    master = m;
    slave = s;
    slaveName = QString::fromLocal8Bit(name);
    readNotifier = new QSocketNotifier(master, QSocketNotifier::Read, this);
    connect(readNotifier, &QSocketNotifier::activated, this, &PtyPort::onReadable);
    writeNotifier = new QSocketNotifier(master, QSocketNotifier::Write, this);
    writeNotifier->setEnabled(false);
    connect(writeNotifier, &QSocketNotifier::activated, this, &PtyPort::writable);
    return true;
}

void PtyPort::close()
{
    delete readNotifier;
    readNotifier = nullptr;
    delete writeNotifier;
    writeNotifier = nullptr;
    if (slave >= 0)
        ::close(slave);
    if (master >= 0)
        ::close(master);
    slave = master = -1;
}

qint64 PtyPort::write(const QByteArray &data)
{
    if (master < 0 || data.isEmpty())
        return 0;
    qint64 done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(master, data.constData() + done, size_t(data.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    return done;
}

int PtyPort::backlog() const
{
    int n = 0;
    if (slave < 0 || ioctl(slave, FIONREAD, &n) != 0)
        return 0;
    return n;
}

int PtyPort::baudRate() const
{
    termios t{};
    if (slave < 0 || tcgetattr(slave, &t) != 0)
        return 0;
    switch (cfgetospeed(&t)) {
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    case B230400:
        return 230400;
    default:
        return 0;
    }
}

void PtyPort::setWriteNotification(bool on)
{
    if (writeNotifier)
        writeNotifier->setEnabled(on);
}

void PtyPort::onReadable()
{
    QByteArray got;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    if (!got.isEmpty())
        emit received(got);
}

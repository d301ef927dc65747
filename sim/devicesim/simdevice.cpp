#include "simdevice.h"

#include "ptyport.h"
#include "simoptions.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

void simPrint(const QString &line)
{
    const QByteArray b = line.toUtf8() + '\n';
    fwrite(b.constData(), 1, size_t(b.size()), stdout);
    fflush(stdout);
}

SimDevice::SimDevice(int index, quint32 seed, QObject *parent)
    : QObject(parent), index(index), rng(seed + quint32(index) * 7919u), port(new PtyPort(this)),
      timer(new QTimer(this))
{
    clock.start();
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, &SimDevice::tick);
    connect(port, &PtyPort::received, this, &SimDevice::onReceived);
    connect(port, &PtyPort::writable, this, &SimDevice::onWritable);
}

SimDevice::~SimDevice()
{
    if (!link.isEmpty())
        QFile::remove(link);
}

QStringList SimDevice::commonKeys()
{
    return {QStringLiteral("rate"), QStringLiteral("motion"), QStringLiteral("buffer"),
            QStringLiteral("strict"), QStringLiteral("link")};
}

bool SimDevice::configure(const SimOptions &o, QString *error)
{
    if (!o.real(QStringLiteral("rate"), rate, &rate, error))
        return false;
    if (rate <= 0 || rate > 2000) {
        *error = QStringLiteral("rate must be above 0 and at most 2000 frames per second");
        return false;
    }
    qint64 n;
    if (!o.integer(QStringLiteral("buffer"), backlogLimit, 16, 1 << 20, &n, error))
        return false;
    backlogLimit = int(n);
    if (!o.integer(QStringLiteral("strict"), strict ? 1 : 0, 0, 1, &n, error))
        return false;
    strict = n != 0;
    if (o.has(QStringLiteral("motion")) && !motion.parse(o.text(QStringLiteral("motion")), error))
        return false;
    // Absolute, since serial port libraries read a bare name as one under /dev.
    link = o.text(QStringLiteral("link"));
    if (!link.isEmpty())
        link = QFileInfo(link).absoluteFilePath();
    timer->setInterval(qMax(1, int(500.0 / rate)));
    return true;
}

bool SimDevice::plug(QString *error)
{
    if (!port->open(error))
        return false;
    QString shown = port->path();
    if (!link.isEmpty()) {
        QFile::remove(link);
        if (::symlink(port->path().toLocal8Bit().constData(), link.toLocal8Bit().constData()) !=
            0) {
            *error = QStringLiteral("cannot create link %1").arg(link);
            port->close();
            return false;
        }
        shown = link;
    }
    simPrint(QStringLiteral("DEVICE %1 %2").arg(kind(), shown));
    restartFrames();
    timer->start();
    if (hasFault(QStringLiteral("flood")))
        port->setWriteNotification(true);
    return true;
}

void SimDevice::unplug(int replugMs)
{
    timer->stop();
    port->close();
    // udev takes the by-id link away with the device: a link left behind would point at a
    // pseudo-terminal number that the next terminal opened on this machine gets.
    if (!link.isEmpty())
        QFile::remove(link);
    splitRest.clear();
    event(QStringLiteral("unplugged"));
    if (replugMs > 0) {
        QTimer::singleShot(replugMs, this, [this] {
            QString error;
            if (plug(&error))
                event(QStringLiteral("replugged %1").arg(link.isEmpty() ? port->path() : link));
            else
                event(QStringLiteral("replug failed: %1").arg(error));
        });
    }
}

QStringList SimDevice::faultNames() const
{
    return {QStringLiteral("silence"), QStringLiteral("garbage"), QStringLiteral("torn"),
            QStringLiteral("split"),   QStringLiteral("flood"),   QStringLiteral("unplug"),
            QStringLiteral("remove"),  QStringLiteral("plug")};
}

bool SimDevice::applyFault(const QString &spec, QString *error)
{
    const QString name = spec.section(QLatin1Char(':'), 0, 0).trimmed().toLower();
    const QString arg = spec.section(QLatin1Char(':'), 1);
    int count = -1;
    if (!arg.isEmpty()) {
        bool ok = false;
        count = arg.toInt(&ok);
        if (!ok || count < 0) {
            *error = QStringLiteral("bad fault count in '%1'").arg(spec);
            return false;
        }
    }
    if (name == QLatin1String("none")) {
        faults.clear();
        port->setWriteNotification(false);
        return true;
    }
    if (!faultNames().contains(name)) {
        *error = QStringLiteral("%1 has no fault '%2'").arg(kind(), name);
        return false;
    }
    if (name == QLatin1String("unplug")) {
        if (!port->isOpen()) {
            *error = QStringLiteral("device %1 is unplugged").arg(index);
            return false;
        }
        unplug(count < 0 ? 1000 : qMax(1, count));
        return true;
    }
    if (name == QLatin1String("remove")) {
        if (port->isOpen())
            unplug(0);
        return true;
    }
    if (name == QLatin1String("plug")) {
        if (port->isOpen()) {
            *error = QStringLiteral("device %1 is plugged in").arg(index);
            return false;
        }
        return plug(error);
    }
    faults.insert(name, count == 0 ? -1 : count);
    if (name == QLatin1String("flood"))
        port->setWriteNotification(true);
    return true;
}

bool SimDevice::press(int ms, QString *error)
{
    Q_UNUSED(ms)
    *error = QStringLiteral("%1 has no button").arg(kind());
    return false;
}

void SimDevice::restartFrames()
{
    framesStart = now();
    framesSent = 0;
}

bool SimDevice::takeFault(const QString &name)
{
    auto it = faults.find(name);
    if (it == faults.end())
        return false;
    if (it.value() > 0 && --it.value() == 0)
        faults.erase(it);
    return true;
}

bool SimDevice::lineMatches() const
{
    return !strict || port->baudRate() == lineBaud();
}

QByteArray SimDevice::noise(int n)
{
    QByteArray b(n, '\0');
    for (char &c : b)
        c = char(rng.bounded(256));
    return b;
}

void SimDevice::send(QByteArray bytes, bool isFrame)
{
    if (!port->isOpen() || hasFault(QStringLiteral("silence")))
        return;
    if (!lineMatches())
        bytes = noise(bytes.size());
    if (isFrame && port->backlog() + bytes.size() > backlogLimit) {
        ++dropped;
        return;
    }
    port->write(bytes);
}

void SimDevice::tick()
{
    if (!port->isOpen() || !splitRest.isEmpty())
        return;
    const qint64 due = (now() - framesStart) * qint64(rate * 1000) / 1000000;
    if (due - framesSent > 5) // fell behind (a loaded machine): skip, do not burst
        framesSent = due - 1;
    while (framesSent < due) {
        ++framesSent;
        if (!streaming() || hasFault(QStringLiteral("silence")))
            continue;
        QByteArray f = frame(now());
        const int clean = f.size();
        if (takeFault(QStringLiteral("garbage")))
            f.prepend(noise(1 + int(rng.bounded(8))));
        if (takeFault(QStringLiteral("torn")))
            f.chop(f.size() / 2);
        if (takeFault(QStringLiteral("split"))) {
            const int at = qMax(0, f.size() - (clean - splitAt()));
            splitRest = f.mid(at);
            send(f.left(at), true);
            QTimer::singleShot(40, this, [this] {
                const QByteArray rest = splitRest;
                splitRest.clear();
                if (port->isOpen())
                    send(rest, false);
                restartFrames();
            });
            return;
        }
        send(f, true);
    }
}

void SimDevice::onWritable()
{
    if (!hasFault(QStringLiteral("flood")) || !port->isOpen()) {
        port->setWriteNotification(false);
        return;
    }
    QByteArray burst;
    const QByteArray f = frame(now());
    for (int i = 0; i < 64; ++i)
        burst += f;
    if (!lineMatches())
        burst = noise(burst.size());
    port->write(burst);
}

void SimDevice::onReceived(const QByteArray &data)
{
    if (hasFault(QStringLiteral("silence")))
        return;
    if (!lineMatches()) {
        event(QStringLiteral("noise %1 bytes at %2 baud").arg(data.size()).arg(port->baudRate()));
        return;
    }
    handleInput(data);
}

void SimDevice::event(const QString &text)
{
    simPrint(QStringLiteral("EVENT %1 %2").arg(index).arg(text));
}

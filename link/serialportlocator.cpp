#include "serialportlocator.h"

#include "logger.h"
#include "portlock.h"
#include "telvosettings.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSerialPort>
#include <QTimer>

namespace
{
constexpr int kReadBufferSize = 5000;
constexpr int kSettleMs = 50;
constexpr int kLookIntervalMs = 500;
} // namespace

SerialPortLocator::SerialPortLocator(const QSerialPortInfo &info, QObject *parent)
    : QObject(parent), port(new QSerialPort(info, this)), name(info.portName()),
      location(info.systemLocation())
{
    openPort();
    connectPort();
    setAutoReopen(TelvoSettings::instance()->value(TelvoSettings::AutoSearch).toBool());
}

SerialPortLocator::SerialPortLocator(const QString &devicePath, QObject *parent)
    : QObject(parent), port(new QSerialPort(this)), name(devicePath), location(devicePath)
{
    port->setPortName(devicePath);
    openPort();
    connectPort();
    setAutoReopen(TelvoSettings::instance()->value(TelvoSettings::AutoSearch).toBool());
}

SerialPortLocator::~SerialPortLocator() = default;

void SerialPortLocator::openPort()
{
    portlock::Owner owner;
    const portlock::OpenResult result = portlock::open(port, QIODevice::ReadWrite, &owner);
    refusedByLock = result == portlock::OpenResult::Locked;
    if (Logger *log = Logger::instance()) {
        const QString subject = QStringLiteral("lock ") + name;
        if (refusedByLock)
            log->writeState(subject, portlock::refusalText(name, owner));
        else
            log->forgetState(subject);
    }
    if (result == portlock::OpenResult::Opened) {
        port->setBaudRate(QSerialPort::Baud38400, QSerialPort::AllDirections);
        port->setParity(QSerialPort::NoParity);
        port->setDataBits(QSerialPort::Data8);
        port->setStopBits(QSerialPort::OneStop);
        port->setReadBufferSize(kReadBufferSize);
        port->setFlowControl(QSerialPort::NoFlowControl);
        // Whatever arrives now stays in the port's buffer and goes out with the next read.
        settledAtMs = QDateTime::currentMSecsSinceEpoch() + kSettleMs;
    }
}

void SerialPortLocator::connectPort()
{
    connect(port, &QSerialPort::readyRead, this, &SerialPortLocator::readAvailable);
    connect(port, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError e) { onError(int(e)); });
}

void SerialPortLocator::setAutoReopen(bool on)
{
    autoReopen = on;
    if (!reopenTimer) {
        reopenTimer = new QTimer(this);
        // A look at the path is cheap; an open is tried when it is there, at most every 2 s.
        reopenTimer->setInterval(kLookIntervalMs);
        connect(reopenTimer, &QTimer::timeout, this, [this] {
            if (!autoReopen || closing || isOpen()) {
                reopenTimer->stop();
                return;
            }
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
#ifdef Q_OS_WIN
            const bool present = true; // a COM port has no cheap look: the attempt is the look
#else
            const bool present = QFileInfo::exists(location);
#endif
            if (!present || now - lastAttemptMs < kReopenIntervalMs)
                return;
            lastAttemptMs = now;
            if (reopen())
                reopenTimer->stop();
        });
    }
    if (!on)
        reopenTimer->stop();
}

void SerialPortLocator::onError(int error)
{
    // The adapter was pulled out: its descriptor is dead (and reports a read error at every
    // turn of the event loop); the same path may come back.
    if ((error != QSerialPort::ResourceError && error != QSerialPort::ReadError) || closing ||
        !port->isOpen())
        return;
    port->close();
    lastAttemptMs = 0;
    if (autoReopen)
        reopenTimer->start();
    emit Lost();
}

bool SerialPortLocator::reopen()
{
    if (closing)
        return false;
    if (isOpen())
        return true;
    port->clearError();
    openPort();
    if (isOpen())
        emit Reopened();
    return isOpen();
}

bool SerialPortLocator::isOpen() const
{
    return port && port->isOpen();
}

void SerialPortLocator::send(const QByteArray &message)
{
    if (!isOpen())
        return;
    const qint64 wait = settledAtMs - QDateTime::currentMSecsSinceEpoch();
    if (wait > 0 || !held.isEmpty()) {
        if (held.isEmpty())
            QTimer::singleShot(int(qMax<qint64>(0, wait)), this, &SerialPortLocator::sendHeld);
        held += message;
        return;
    }
    port->write(message);
    port->flush();
}

void SerialPortLocator::sendHeld()
{
    const QByteArray out = held;
    held.clear();
    if (out.isEmpty() || !isOpen())
        return;
    port->write(out);
    port->flush();
}

void SerialPortLocator::closeAndDelete()
{
    closing = true;
    // What was sent before the line settled still goes out, as it would have.
    sendHeld();
    if (port)
        port->close();
    deleteLater();
}

void SerialPortLocator::readAvailable()
{
    const QByteArray chunk = port->readAll();
    if (!chunk.isEmpty())
        emit Received(chunk);
}

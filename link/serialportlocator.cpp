#include "serialportlocator.h"

#include <QSerialPort>

namespace
{
constexpr int kReadBufferSize = 5000;
constexpr int kSettleMs = 50;
} // namespace

SerialPortLocator::SerialPortLocator(const QSerialPortInfo &info, QObject *parent)
    : QObject(parent), port(new QSerialPort(info, this)), name(info.portName())
{
    openPort();
}

SerialPortLocator::SerialPortLocator(const QString &devicePath, QObject *parent)
    : QObject(parent), port(new QSerialPort(this)), name(devicePath)
{
    port->setPortName(devicePath);
    openPort();
}

SerialPortLocator::~SerialPortLocator() = default;

void SerialPortLocator::openPort()
{
    if (port->open(QIODevice::ReadWrite)) {
        port->setBaudRate(QSerialPort::Baud38400, QSerialPort::AllDirections);
        port->setParity(QSerialPort::NoParity);
        port->setDataBits(QSerialPort::Data8);
        port->setStopBits(QSerialPort::OneStop);
        port->setReadBufferSize(kReadBufferSize);
        port->setFlowControl(QSerialPort::NoFlowControl);
        // Whatever arrives now stays in the port's buffer and goes out with the next read.
        port->waitForReadyRead(kSettleMs);
    }
    connect(port, &QSerialPort::readyRead, this, &SerialPortLocator::readAvailable);
}

bool SerialPortLocator::isOpen() const
{
    return port && port->isOpen();
}

void SerialPortLocator::send(const QByteArray &message)
{
    if (!isOpen())
        return;
    port->write(message);
    port->flush();
}

void SerialPortLocator::closeAndDelete()
{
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

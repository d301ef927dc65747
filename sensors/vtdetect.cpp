#include "vtdetect.h"

#include "logger.h"
#include "portlock.h"
#include "serialportlist.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QStringList>
#include <QTimer>

VTDetect::VTDetect(const QSerialPortInfo &info, QObject *parent)
    : TelvoAbstractDetect(parent), port(new QSerialPort(info, this)), portLabel(info.portName())
{
    setUp();
}

VTDetect::VTDetect(const QString &devicePath, QObject *parent)
    : TelvoAbstractDetect(parent), port(new QSerialPort(this)), portLabel(devicePath)
{
    port->setPortName(devicePath);
    setUp();
}

VTDetect::~VTDetect()
{
    if (Logger *log = Logger::instance())
        log->forgetState(readyLogSubject());
}

QString VTDetect::readyLogSubject() const
{
    return QStringLiteral("ready ") + QString::number(serialNumber) + QLatin1Char(' ') + portLabel;
}

void VTDetect::setUp()
{
    modbusAddress = 0;
    watchdog = new QTimer(this);
    watchdog->setInterval(1000);
    connect(watchdog, &QTimer::timeout, this, [this] { setReady(false); });
    watchdog->start();
    connect(port, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError e) { onPortError(int(e)); });
}

void VTDetect::onPortError(int error)
{
    if (!port->isOpen())
        return;
    if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError) {
        // A device that went away (a USB adapter pulled out, a pseudo-terminal closed) leaves
        // a dead descriptor that reports a read error at every turn of the event loop: close
        // it, so that the loop rests and the port can be opened again when the device is back.
        StopReading();
        port->close();
        resetSilentRetry();
        setReady(false, QStringLiteral("port error %1, port closed").arg(error));
    } else if (error == QSerialPort::WriteError) {
        // The sensor can no longer be asked: not ready before the watchdog would say so.
        setReady(false, QStringLiteral("port error %1").arg(error));
    }
}

QString VTDetect::deviceLocation() const
{
    return portLabel.startsWith(QLatin1Char('/')) ? portLabel : QStringLiteral("/dev/") + portLabel;
}

void VTDetect::resetSilentRetry()
{
    silentClock.invalidate();
    silentWaitMs = 0;
}

bool VTDetect::OpenPort()
{
    portlock::Owner owner;
    const portlock::OpenResult result = portlock::open(port, QIODevice::ReadWrite, &owner);
    lockRefused = result == portlock::OpenResult::Locked;
    if (Logger *log = Logger::instance()) {
        const QString subject = QStringLiteral("lock ") + portLabel;
        if (lockRefused)
            log->writeState(subject, portlock::refusalText(portLabel, owner));
        else
            log->forgetState(subject);
    }
    return result == portlock::OpenResult::Opened;
}

void VTDetect::Release()
{
    setQuiet(true);
    Stop();
    if (port)
        port->close();
    deleteLater();
}

bool VTDetect::PortRefused() const
{
    return port && !port->isOpen() &&
           (lockRefused || port->error() == QSerialPort::PermissionError);
}

QString VTDetect::PortName()
{
    return portLabel;
}

bool VTDetect::IsReady()
{
    const QString serial = QString::number(serialNumber);
    bool errorGood = false;
    QStringList why;
    if (!port) {
        why << QStringLiteral("Ready Датчик ") + serial +
                   QStringLiteral(" не готов. Порт не определен.");
    } else {
        const int code = port->error();
        errorGood = code == QSerialPort::NoError || code == QSerialPort::TimeoutError;
        if (!errorGood)
            why << QStringLiteral("Ready Порт ") + PortName() + QStringLiteral(" : Ошибка ") +
                       QString::number(code);
    }
    if (!ready)
        why << QStringLiteral("Ready Датчик ") + serial + QStringLiteral(" - не принимает данные.");
    if (!port)
        why << QStringLiteral("Ready Датчик ") + serial + QStringLiteral(" - нет порта.");
    else if (!port->isOpen())
        why << QStringLiteral("Ready Датчик ") + serial + QStringLiteral(" - порт закрыт.");
    const bool isReady = ready && port && port->isOpen() && errorGood;
    // Indicators ask ten times a second: the reasons are logged when they begin or change,
    // and once when the sensor is ready again.
    if (Logger *log = Logger::instance()) {
        const QString subject = readyLogSubject();
        if (isReady)
            log->endState(subject,
                          QStringLiteral("Ready Датчик ") + serial + QStringLiteral(" - готов."));
        else
            log->writeState(subject, why.join(QLatin1Char('\n')));
    }
    return isReady;
}

void VTDetect::Reconnect()
{
    // A pulled-out device can leave the port open with a resource error until the watchdog
    // notices the silence; that is no reason to wait.
    const int error = port->error();
    const bool healthy = ready && port->isOpen() &&
                         (error == QSerialPort::NoError || error == QSerialPort::TimeoutError);
    if (healthy || serialNumber == 0 || isQuiet())
        return;
    // A port another program holds is left alone for a while, and said once.
    if (refusedClock.isValid() && refusedClock.elapsed() < kRefusedRetryMs)
        return;
    // A device that was replaced (plugged in again, a link pointed anew) is asked at once.
    const QString stamp = devicePathStamp(deviceLocation());
    if (stamp != deviceStamp) {
        deviceStamp = stamp;
        resetSilentRetry();
    }
    if (silentClock.isValid() && silentClock.elapsed() < silentWaitMs)
        return;
    const qint32 serial = serialNumber;
    StopReading();
    if (port->isOpen())
        port->close();
    port->clearError();
    forgetReading();
    expectedSerial = serial;
    muteLog = true;
    Init();
    muteLog = false;
    expectedSerial = 0;
    serialNumber = serial;
    if (PortRefused()) {
        if (!refusedClock.isValid())
            Log(QStringLiteral("port ") + PortName() +
                QStringLiteral(" is held by another program: skipped"));
        refusedClock.start();
        return;
    }
    refusedClock.invalidate();
    if (!port->isOpen()) {
        // Not there: looked for again at the next round, and asked at once when it is back.
        resetSilentRetry();
        return;
    }
    if (ready)
        return;
    // There, but no reading came: not initialised again before the wait is over, and the wait
    // grows each time; a reading meanwhile ends it.
    silentWaitMs =
        silentWaitMs == 0 ? kSilentRetryFirstMs : qMin(silentWaitMs * 2, kSilentRetryLastMs);
    silentClock.start();
    if (!initFound) {
        // Silent, or another sensor: the port is left free until the next attempt.
        StopReading();
        port->close();
    }
}

QString VTDetect::ModbusAddressText()
{
    return modbusAddress != 0 ? QString::number(modbusAddress) : QString();
}

int VTDetect::BaudRate()
{
    return QSerialPort::Baud38400;
}

int VTDetect::BaudDirections()
{
    return QSerialPort::AllDirections;
}

int VTDetect::Parity()
{
    return QSerialPort::NoParity;
}

int VTDetect::DataBits()
{
    return QSerialPort::Data8;
}

int VTDetect::StopBits()
{
    return QSerialPort::OneStop;
}

int VTDetect::ReadBufferSize(int)
{
    return 0;
}

int VTDetect::FlowControl()
{
    return QSerialPort::NoFlowControl;
}

void VTDetect::ApplyPortSettings()
{
    port->setBaudRate(BaudRate(), QSerialPort::Directions(BaudDirections()));
    port->setParity(QSerialPort::Parity(Parity()));
    port->setDataBits(QSerialPort::DataBits(DataBits()));
    port->setStopBits(QSerialPort::StopBits(StopBits()));
    port->setReadBufferSize(ReadBufferSize(1));
    port->setFlowControl(QSerialPort::FlowControl(FlowControl()));
}

void VTDetect::SetDataTerminalReady()
{
    if (!port->setDataTerminalReady(true) &&
        port->error() == QSerialPort::UnsupportedOperationError)
        port->clearError();
}

void VTDetect::MarkFrame()
{
    if (!ready)
        resetSilentRetry();
    setReady(true);
    watchdog->start();
}

void VTDetect::Log(const QString &text) const
{
    if (muteLog)
        return;
    if (Logger *log = Logger::instance())
        log->writeLine(text);
}

void VTDetect::LogHex(const QByteArray &bytes) const
{
    if (muteLog)
        return;
    if (Logger *log = Logger::instance())
        log->writeHex(bytes);
}

void VTDetect::WaitWithEvents(int ms)
{
    QElapsedTimer clock;
    clock.start();
    // The timer only wakes the loop up in time; events are handled as they come.
    QTimer wake;
    wake.setTimerType(Qt::PreciseTimer);
    wake.setSingleShot(true);
    qint64 left = ms;
    while (left > 0) {
        wake.start(int(left));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        left = ms - clock.elapsed();
    }
}

void VTDetect::WaitForData(int ms)
{
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.setTimerType(Qt::PreciseTimer);
    wake.setSingleShot(true);
    qint64 left = ms;
    while (left > 0 && port->bytesAvailable() == 0) {
        wake.start(int(left));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        left = ms - clock.elapsed();
    }
}

#include "krvtdetect.h"

#include "kr17protocol.h"
#include "krvtsettings.h"

#include <QSerialPort>
#include <QTimer>

KrVTDetect::KrVTDetect(const QSerialPortInfo &info, QObject *parent) : VTDetect(info, parent)
{
    setUp();
}

KrVTDetect::KrVTDetect(const QString &devicePath, QObject *parent) : VTDetect(devicePath, parent)
{
    setUp();
}

KrVTDetect::~KrVTDetect() = default;

void KrVTDetect::setUp()
{
    unit = QStringLiteral("мкм");
    typeName = QStringLiteral("Электронный модуль типа КР-17");
    rangeMax = 256;
    rangeMin = -256;
    zeroRange = 25;
    presetRange = 110;
}

int KrVTDetect::BaudRate()
{
    return QSerialPort::Baud9600;
}

int KrVTDetect::ReadBufferSize(int)
{
    return 48;
}

void KrVTDetect::Init()
{
    setQuiet(false);
    initFound = false;
    if (port->isOpen()) {
        Log(QStringLiteral("Порт ") + PortName() + QStringLiteral(" уже используется"));
        return;
    }
    if (!OpenPort())
        return;
    watchdog->start();
    ApplyPortSettings();
    // The module streams all the time: what waited on the line from before (garbled while
    // another probe ran at its own speed) would fill the small read buffer ahead of fresh frames.
    port->clear(QSerialPort::Input);

    WaitForData(250);
    WaitWithEvents(250);

    const QByteArray data = port->readAll();
    const int at = kr17::findFrame(data);
    if (at >= 0) {
        const kr17::Frame frame = kr17::parseFrame(data.constData() + at);
        if (frame.hasSerial && (expectedSerial == 0 || frame.serialNumber == expectedSerial)) {
            serialNumber = frame.serialNumber;
            userName = QStringLiteral("КР-17 №") + QString::number(serialNumber);
            manufactureDate = frame.manufactureDate();
            initFound = serialNumber != 0;
        }
    }
    if (initFound) {
        // The newest frame read is the module's reading now; ready only with a reading.
        kr17::Frame newest;
        for (int next = at; next >= 0;) {
            newest = kr17::parseFrame(data.constData() + next);
            const int after = kr17::findFrame(data.mid(next + kr17::kFrameSize));
            next = after < 0 ? -1 : next + kr17::kFrameSize + after;
        }
        if (newest.hasValue) {
            value = newest.value;
            emit NewMeasure(value);
            MarkFrame();
        }
        disconnect(port, &QSerialPort::readyRead, this, &KrVTDetect::HandleFrames);
        connect(port, &QSerialPort::readyRead, this, &KrVTDetect::HandleFrames);
    }
}

void KrVTDetect::Stop()
{
    // The module cannot be told to stop; it keeps streaming.
}

void KrVTDetect::StopReading()
{
    disconnect(port, &QSerialPort::readyRead, this, &KrVTDetect::HandleFrames);
    rxBuffer.clear();
}

void KrVTDetect::ShowSettings()
{
    (new KrVTSettings(this, 0))->show();
}

void KrVTDetect::HandleFrames()
{
    // Closed in this very notification when the device went away.
    if (!port->isOpen())
        return;
    // Every frame in turn: after a stall the line holds several, and each press among them
    // is a measurement of its own, with the reading of its own frame.
    kr17::Frame frame;
    QByteArray received = port->readAll();
    while (kr17::takeFrame(rxBuffer, received, frame)) {
        received.clear();
        if (frame.hasValue) {
            value = frame.value;
            emit NewMeasure(value);
            MarkFrame();
        }
        SetButtonState(frame.buttonPressed);
    }
}

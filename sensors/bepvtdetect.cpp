#include "bepvtdetect.h"

#include "bepvtprotocol.h"
#include "bepvtsettings.h"
#include "polltick.h"
#include "serialread.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QSocketNotifier>

namespace
{
// At 38400 baud a 100 ms poll interval brings about 16 reads of 24 bytes.
constexpr int kMaxDrainRounds = 256;
// After the record a streaming sensor sends its first frame within a frame period: Init waits
// that long for it, looking this often, so that the sensor is listed with its reading.
constexpr int kFirstFrameWaitMs = 300;
constexpr int kFirstFrameLookMs = 20;
} // namespace

BepVTDetect::BepVTDetect(const QSerialPortInfo &info, QObject *parent) : VT21Detect(info, parent)
{
}

BepVTDetect::BepVTDetect(const QString &devicePath, QObject *parent)
    : VT21Detect(devicePath, parent)
{
}

BepVTDetect::~BepVTDetect()
{
    StopReading();
}

void BepVTDetect::startPolling()
{
    // Every converter reads on one shared 100 ms tick: one wake-up for all of them.
    PollTick::every(kPollIntervalMs)->join(this, [this] { PollFrames(); });
}

void BepVTDetect::StopReading()
{
    PollTick::every(kPollIntervalMs)->leave(this);
}

int BepVTDetect::ReadBufferSize(int phase)
{
    if (phase == 1)
        return bepvt::kInitReadBuffer;
    if (phase == 2)
        return bepvt::kMeasureReadBuffer;
    return VT21Detect::ReadBufferSize(phase);
}

void BepVTDetect::Init()
{
    setQuiet(false);
    initFound = false;
    if (port->isOpen()) {
        Log(QStringLiteral("Порт ") + PortName() + QStringLiteral(" уже используется"));
        return;
    }
    Log(QStringLiteral("Открытие порта ") + PortName());
    if (!OpenPort()) {
        Log(QStringLiteral("Порт не доступен"));
        return;
    }
    Log(QStringLiteral("Инициализация"));
    ApplyPortSettings();
    SetDataTerminalReady();

    WaitForData(300);
    WaitWithEvents(100);

    port->write("WAIT");
    port->flush();
    Log(QStringLiteral("Отправил WAIT"));
    WaitWithEvents(300);
    // Whatever came before "INIT" (frames of a sensor left streaming) would crowd the
    // record out of the read buffer or hide its marker.
    port->clear(QSerialPort::Input);
    port->readAll();

    port->write("INIT");
    port->waitForBytesWritten(300);
    Log(QStringLiteral("Отправил INIT"));
    WaitWithEvents(1000);

    Log(QStringLiteral("Подождал"));
    const QByteArray data = port->readAll();
    Log(QStringLiteral("Прочитал буфер"));
    LogHex(data);
    Log(QStringLiteral("Ошибка порта : ") + QString::number(port->error()));

    const int at = bepvt::findRecord(data);
    if (at < 0)
        return;
    // The converter streams frames right after its record. A record holds no frame marker, so
    // one inside it shows the record was cut, and the frames must not pass for its tail.
    QByteArray record = data.mid(at);
    const int frame = record.indexOf(bepvt::frameMarker(), 4);
    if (frame >= 0)
        record.truncate(frame);
    if (expectedSerial != 0) {
        const bepvt::Record rec = bepvt::parseRecord(record);
        if (!rec.hasSerial || rec.serialNumber != expectedSerial)
            return;
    }
    // The record identifies the sensor but carries no reading: ready comes with the first frame.
    if (!applyRecord(record)) {
        serialNumber = 0;
        return;
    }
    initFound = true;
    port->setReadBufferSize(ReadBufferSize(2));
    // Frames that waited during the identification are a second old by now: only those that
    // come from here on are readings.
    port->clear(QSerialPort::Input);
    port->readAll();
    QElapsedTimer clock;
    clock.start();
    do {
        WaitWithEvents(kFirstFrameLookMs);
        PollFrames();
    } while (!ready && port->isOpen() && clock.elapsed() < kFirstFrameWaitMs);
    startPolling();
}

bool BepVTDetect::applyRecord(const QByteArray &record)
{
    const bepvt::Record rec = bepvt::parseRecord(record);
    if (rec.hasSerial)
        serialNumber = rec.serialNumber;
    if (rec.hasType) {
        typeName = rec.typeName;
        precision = rec.precision;
    }
    if (rec.hasDate)
        manufactureDate = rec.manufactureDate;
    if (rec.hasMeasPeriods)
        measPeriods = rec.measPeriods;
    if (rec.hasZeroRange)
        zeroRange = rec.zeroRange;
    if (rec.hasPresetRange)
        presetRange = rec.presetRange;
    if (rec.hasUnit)
        unit = rec.unit;
    if (rec.hasUserName)
        userName = rec.userName;
    if (rec.hasPointMask)
        pointMask = rec.pointMask;
    bool error = rec.error;
    if (!rec.table.isEmpty()) {
        if (LoadCalibration(rec.table, rec.valueWidth(), 4)) {
            error = true;
        } else {
            const int divisor = precision == calibration::kHundredths ? 100 : 1;
            UpdateRangeMax(divisor);
            UpdateRangeMin(divisor);
        }
    }
    return !error;
}

void BepVTDetect::PollFrames()
{
    // All that the sensor sent since the last poll, in one read: the 24-byte read buffer
    // holds only part of it, and without taking it all the readings lag ever further behind
    // and a stream out of step with the buffer never shows a whole newest frame.
    QByteArray batch;
    if (!serialread::takeWaiting(port, batch)) {
        // Nothing came: the port looks itself, and so notices a device that went away.
        for (int round = 0; round < kMaxDrainRounds && port->waitForReadyRead(0); ++round)
            batch += port->readAll();
    }
    holdReadsUntilNextPoll();
    qint32 reading = 0;
    if (!bepvt::newestFrameReading(batch, reading))
        return;
    if (ConvertReading(reading))
        MarkFrame();
}

// The port's read notifier, re-armed by every read, would wake the event loop for each
// frame that arrives until the small read buffer is full again; the poll drains the port
// itself, so between polls the frames simply wait in the system.
void BepVTDetect::holdReadsUntilNextPoll()
{
    const auto notifiers = port->findChildren<QSocketNotifier *>();
    for (QSocketNotifier *n : notifiers) {
        if (n->type() == QSocketNotifier::Read)
            n->setEnabled(false);
    }
}

void BepVTDetect::Stop()
{
    // Stopped on purpose also while its port is away: not to be reconnected.
    setQuiet(true);
    if (!port->isOpen())
        return;
    port->write("WAIT");
    port->flush();
    StopReading();
    setReady(false);
    emit Stopped();
    Log(QStringLiteral("Закрыл порт ") + PortName());
}

void BepVTDetect::ShowSettings()
{
    (new BepVTSettings(this))->show();
}

void BepVTDetect::WriteUserName(QString name)
{
    if (name.isEmpty())
        return;
    bepvt::SaveFields fields;
    fields.measPeriods = measPeriods;
    fields.rangeMax = rangeMax;
    fields.zeroRange = zeroRange;
    fields.presetRange = presetRange;
    fields.unit = unit;
    fields.points = points;
    fields.name = name;
    fields.pointMask = pointMask;
    fields.precision = precision;
    const QByteArray block = bepvt::buildSaveBlock(fields);
    // Without a complete table the block would overwrite the sensor's calibration.
    if (block.isEmpty() || !port->isOpen())
        return;

    port->write("WAIT");
    port->flush();
    WaitWithEvents(300);
    port->write(block);
    port->flush();
    WaitWithEvents(700);
    userName = name;
    port->write("INIT");
    port->flush();
    emit UserNameChanged();
}

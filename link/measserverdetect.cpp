#include "measserverdetect.h"

#include "krvtsettings.h"
#include "mbtcplocator.h"
#include "polltick.h"

namespace
{
constexpr int kActiveIntervalMs = 100;
constexpr int kWatchdogIntervalMs = 100;
constexpr int kCommandIntervalMs = 500;
// Ticks of the watchdog without a reading after which the sensor is no longer ready.
constexpr int kSilentLimit = 10;
} // namespace

MeasServerDetect::MeasServerDetect(MBTcpLocator *client, int index, QObject *parent)
    : TelvoAbstractDetect(parent), serverClient(client), sensorIndex(index),
      silentTicks(kSilentLimit)
{
    connect(client, &MBTcpLocator::ReadyMeasure, this, &MeasServerDetect::onReadyMeasure);
    connect(client, &MBTcpLocator::PedalPressed, this, &MeasServerDetect::onPedalPressed);
    connect(client, &MBTcpLocator::InitFinished, this, &MeasServerDetect::refreshIdentity);
    // The list shows a server sensor inactive while its server's connection is down; readings
    // that keep coming by datagram meanwhile do not make it ready.
    connect(client, &QModbusDevice::stateChanged, this, [this](QModbusDevice::State state) {
        if (state != QModbusDevice::ConnectedState)
            setReady(false, QStringLiteral("server connection down"));
        else if (silentTicks < kSilentLimit)
            setReady(true);
    });

    // The program's shared ticks instead of three timers per sensor: every server sensor
    // refreshes and writes at the same wake-up.
    static_assert(kActiveIntervalMs == kWatchdogIntervalMs, "one tick serves both");
    PollTick::every(kActiveIntervalMs)->join(this, [this] {
        refreshActive();
        watchReadings();
    });
    // The server is told every half second that this sensor is in use.
    PollTick::every(kCommandIntervalMs)->join(this, [this] { WriteCommand(1); });
}

MeasServerDetect::~MeasServerDetect()
{
    PollTick::every(kActiveIntervalMs)->leave(this);
    PollTick::every(kCommandIntervalMs)->leave(this);
}

void MeasServerDetect::Init()
{
    if (!serverClient)
        return;
    serialNumber = serverClient->sensorId(sensorIndex);
    copyIdentity();
    active = serverClient->sensorActive(sensorIndex);
    // The cache's reading may be old: ready comes with the first datagram.
    silentTicks = kSilentLimit;
    setReady(false);
    value = serverClient->sensorValue(sensorIndex);
}

// The identity as the client's cache holds it now; true when anything differs from before.
bool MeasServerDetect::copyIdentity()
{
    const QString oldType = typeName, oldName = userName, oldUnit = unit;
    const QDate oldDate = manufactureDate;
    const int oldMax = rangeMax, oldMin = rangeMin, oldZero = zeroRange, oldPreset = presetRange;
    typeName = serverClient->sensorTypeText(sensorIndex);
    manufactureDate = serverClient->sensorDate(sensorIndex);
    unit = serverClient->sensorUnit(sensorIndex);
    userName = serverClient->sensorUserName(sensorIndex);
    rangeMax = serverClient->sensorRangeMax(sensorIndex);
    rangeMin = serverClient->sensorRangeMin(sensorIndex);
    zeroRange = serverClient->sensorZeroRange(sensorIndex);
    presetRange = serverClient->sensorPresetRange(sensorIndex);
    return typeName != oldType || userName != oldName || unit != oldUnit ||
           manufactureDate != oldDate || rangeMax != oldMax || rangeMin != oldMin ||
           zeroRange != oldZero || presetRange != oldPreset;
}

// A server with many sensors is still reading their blocks when the search takes the sensor
// objects: copy the identity again once every block was read, and let the list show it.
void MeasServerDetect::refreshIdentity()
{
    if (!serverClient || serverClient->sensorId(sensorIndex) != serialNumber)
        return;
    if (copyIdentity())
        emit UserNameChanged();
}

QString MeasServerDetect::PortName()
{
    if (!serverClient)
        return QString();
    return serverClient->addressText() + QLatin1Char(':') + QString::number(sensorIndex);
}

void MeasServerDetect::ShowSettings()
{
    (new KrVTSettings(this, 1))->show();
}

void MeasServerDetect::WriteCommand(int code)
{
    if (serverClient)
        serverClient->writeSensorCommand(sensorIndex, code);
}

void MeasServerDetect::onReadyMeasure(int id, float meas)
{
    if (id != serialNumber)
        return;
    value = meas;
    emit NewMeasure(meas);
    silentTicks = 0;
    setReady(connected());
}

void MeasServerDetect::onPedalPressed(bool press, int id)
{
    if (id == serialNumber)
        SetButtonState(press);
}

void MeasServerDetect::watchReadings()
{
    if (silentTicks < kSilentLimit)
        ++silentTicks;
    setReady(silentTicks < kSilentLimit && connected());
}

bool MeasServerDetect::connected() const
{
    return serverClient && serverClient->state() == QModbusDevice::ConnectedState;
}

bool MeasServerDetect::IsReady()
{
    return ready && connected();
}

void MeasServerDetect::refreshActive()
{
    if (!serverClient)
        return;
    const bool was = active;
    active = serverClient->sensorActive(sensorIndex);
    if (active != was)
        statusChanged = true;
}

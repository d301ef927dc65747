#include "detectwatcher.h"

#include "detectfactory.h"
#include "mbtcplocator.h"
#include "measserverdetect.h"
#include "polltick.h"
#include "serialportlist.h"
#include "telvoabstractdetect.h"
#include "telvosettings.h"

#include <QElapsedTimer>
#include <QFileInfo>

namespace
{
// A stat of /dev and of each extra path is all a quiet look costs; the ports are probed
// only when they changed. A look comes with each round, no more often.
constexpr int kLookIntervalMs = DetectWatcher::kIntervalMs;

bool autoSearch()
{
    return TelvoSettings::instance()->value(TelvoSettings::AutoSearch).toBool();
}
} // namespace

DetectWatcher::DetectWatcher(Listed listedDetects, QObject *parent)
    : QObject(parent), listed(std::move(listedDetects))
{
}

DetectWatcher::~DetectWatcher()
{
    stop();
}

void DetectWatcher::look()
{
    const bool on = autoSearch();
    if (on != wasOn) {
        wasOn = on;
        DetectFactory::instance(parent())->setAutoReconnect(on);
    }
    if (!on)
        return;
    const QString signature = portsSignature();
    // A round just made by watchNow() or a long one is not followed by another at once.
    if (signature == lastSignature && lastRound.isValid() &&
        lastRound.elapsed() < kLookIntervalMs / 2)
        return;
    // A round keeps the event loop spinning for seconds: it runs outside the shared tick,
    // which the sensors' polls need meanwhile.
    QMetaObject::invokeMethod(
        this, [this, signature] { runRound(signature); }, Qt::QueuedConnection);
}

void DetectWatcher::rememberPorts()
{
    const QStringList ports = presentPorts(DetectFactory::wiredPorts());
    knownPorts = QSet<QString>(ports.begin(), ports.end());
    // A port another program held during the search is looked at again later.
    noteHeld(ports);
    DetectFactory *factory = DetectFactory::instance(parent());
    lastSignature = portsSignature();
    lastRound.start();
    wasOn = autoSearch();
    factory->setAutoReconnect(wasOn);
    // The look rides on the program's shared tick.
    PollTick::every(kLookIntervalMs)->join(this, [this] { look(); });
}

QStringList DetectWatcher::presentPorts(const QList<DetectFactory::WiredPort> &ports)
{
    QStringList names;
    for (const DetectFactory::WiredPort &port : ports) {
        if (!port.extra || QFileInfo::exists(port.name))
            names << port.name;
    }
    return names;
}

QString DetectWatcher::portsSignature() const
{
    QString signature;
    TelvoSettings *settings = TelvoSettings::instance();
    if (settings->value(TelvoSettings::SystemPorts).toBool())
        signature = serialPortListStamp() + QLatin1Char(';');
    const QStringList extra = settings->value(TelvoSettings::ExtraPorts).toStringList();
    // A replug behind a stable link points it at a new device.
    for (const QString &path : extra)
        signature += devicePathStamp(path.trimmed()) + QLatin1Char(';');
    return signature;
}

void DetectWatcher::stop()
{
    PollTick::every(kLookIntervalMs)->leave(this);
}

void DetectWatcher::noteHeld(const QStringList &ports)
{
    heldPorts.clear();
    DetectFactory *factory = DetectFactory::instance(parent());
    for (const QString &name : ports) {
        if (factory->isHeld(name)) {
            heldPorts.insert(name);
            knownPorts.remove(name);
        }
    }
}

void DetectWatcher::watchNow()
{
    runRound(portsSignature());
}

void DetectWatcher::runRound(const QString &signature)
{
    DetectFactory *factory = DetectFactory::instance(parent());
    if (busy || factory->isBusy())
        return;
    busy = true;
    {
        DetectFactory::BusyScope scope(factory);
        const bool changed = signature != lastSignature;
        lastSignature = signature;
        reconnectLost();
        if (changed || !heldPorts.isEmpty())
            probeNewPorts();
        adoptServerSensors();
    }
    lastRound.start();
    busy = false;
}

void DetectWatcher::reconnectLost()
{
    // Each driver knows whether it is lost; the ones that are open their port again.
    QList<QPointer<TelvoAbstractDetect>> detects;
    for (TelvoAbstractDetect *detect : listed())
        detects << detect;
    // Each attempt spins the event loop; a sensor may be released meanwhile.
    for (const QPointer<TelvoAbstractDetect> &detect : qAsConst(detects)) {
        if (detect)
            detect->Reconnect();
    }
}

void DetectWatcher::probeNewPorts()
{
    const QList<DetectFactory::WiredPort> ports = DetectFactory::wiredPorts();
    const QStringList present = presentPorts(ports);
    QSet<QString> inUse;
    const QList<TelvoAbstractDetect *> detects = listed();
    for (TelvoAbstractDetect *detect : detects)
        inUse.insert(detect->PortName());
    QList<DetectFactory::WiredPort> fresh;
    for (const DetectFactory::WiredPort &port : ports) {
        if (present.contains(port.name) && !knownPorts.contains(port.name) &&
            !inUse.contains(port.name))
            fresh << port;
    }
    // A port that goes away is new again when it comes back.
    knownPorts = QSet<QString>(present.begin(), present.end());
    if (fresh.isEmpty())
        return;
    DetectFactory *factory = DetectFactory::instance(parent());
    const QList<TelvoAbstractDetect *> found = factory->probePorts(fresh);
    // One another program holds is looked at again later (the factory spaces the attempts).
    QStringList freshNames;
    for (const DetectFactory::WiredPort &port : qAsConst(fresh))
        freshNames << port.name;
    noteHeld(freshNames);
    if (!found.isEmpty())
        emit detectsFound(found);
}

void DetectWatcher::adoptServerSensors()
{
    // Sensors of a server that came back after a search let them go.
    QSet<int> serials;
    const QList<TelvoAbstractDetect *> detects = listed();
    for (TelvoAbstractDetect *detect : detects)
        serials.insert(detect->SerialNumber());
    QList<TelvoAbstractDetect *> found;
    const QList<MBTcpLocator *> clients = DetectFactory::instance(parent())->serverClients();
    for (MBTcpLocator *client : clients) {
        if (client->state() != QModbusDevice::ConnectedState || client->isInitialising())
            continue;
        const int count = client->sensorCount();
        for (int i = 0; i < count; ++i) {
            const int id = client->sensorId(i);
            if (id == 0 || serials.contains(id))
                continue;
            auto *detect = new MeasServerDetect(client, i, parent());
            detect->Init();
            serials.insert(id);
            found << detect;
        }
    }
    if (!found.isEmpty())
        emit detectsFound(found);
}

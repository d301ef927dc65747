#include "detectfactory.h"

#include "logger.h"
#include "mbtcplocator.h"
#include "serialportlocator.h"
#include "telvoabstractdetect.h"
#include "telvosettings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

namespace {
QPointer<DetectFactory> g_factory;
constexpr int kPortBudgetMs = 5000;

void logLine(const QString &text)
{
    if (Logger *log = Logger::instance())
        log->writeLine(text);
}
} // namespace

DetectFactory *DetectFactory::instance(QObject *parent)
{
    if (!g_factory)
        g_factory = new DetectFactory(parent);
    return g_factory.data();
}

DetectFactory::DetectFactory(QObject *parent) : QObject(parent) {}

QList<DetectFactory::WiredPort> DetectFactory::wiredPorts()
{
    QList<WiredPort> ports;
    TelvoSettings *settings = TelvoSettings::instance();
    if (settings->value(TelvoSettings::SystemPorts).toBool()) {
        const auto infos = QSerialPortInfo::availablePorts();
        for (const QSerialPortInfo &info : infos)
            ports.append({info.portName(), info, false});
    }
    const QStringList extra = settings->value(TelvoSettings::ExtraPorts).toStringList();
    for (const QString &path : extra) {
        const QString trimmed = path.trimmed();
        if (!trimmed.isEmpty())
            ports.append({trimmed, QSerialPortInfo(), true});
    }
    return ports;
}

int DetectFactory::countPorts() const
{
    return wiredPorts().size();
}

int DetectFactory::searchTimeEstimate() const
{
    // Without serial ports the search is the server search alone.
    const int ports = countPorts();
    return ports > 0 ? ports * kPortBudgetMs : kPortBudgetMs;
}

void DetectFactory::waitWithEvents(int ms)
{
    // Events are served as they come; between them the thread sleeps instead of spinning,
    // which an old station PC notices during a search of several seconds.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QEventLoop loop;
        QTimer::singleShot(int(ms - clock.elapsed()), &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::AllEvents);
    }
}

void DetectFactory::waitOrStop(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!(searching && stopRequested) && clock.elapsed() < ms) {
        QEventLoop loop;
        QTimer::singleShot(int(ms - clock.elapsed()), &loop, &QEventLoop::quit);
        connect(this, &DetectFactory::stopping, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::AllEvents);
    }
}

void DetectFactory::stopSearch()
{
    if (!searching || stopRequested)
        return;
    stopRequested = true;
    logLine(QStringLiteral("Поиск остановлен оператором"));
    emit stopping();
}

void DetectFactory::found(TelvoAbstractDetect *detect)
{
    foundDetects.append(detect);
    if (searching)
        emit detectFound(detect);
}

void DetectFactory::step(const QString &text)
{
    if (searching)
        emit searchStep(text);
}

void DetectFactory::setAutoReconnect(bool on)
{
    for (SerialPortLocator *link : qAsConst(links))
        link->setAutoReopen(on);
    for (MBTcpLocator *client : qAsConst(clients))
        client->setAutoReconnect(on);
}

void DetectFactory::findDetects()
{
    BusyScope busy(this);
    foundDetects.clear();
    searching = true;
    stopRequested = false;
    const bool serverFirst = TelvoSettings::instance()->value(TelvoSettings::EnModbusTcp).toBool();
    if (serverFirst) {
        findServerDetects();
        if (foundDetects.isEmpty() && !stopRequested)
            findWiredDetects();
    } else {
        findWiredDetects();
        if (foundDetects.isEmpty() && !stopRequested)
            findServerDetects();
    }
    searching = false;
    emit readyOfDetects();
}

void DetectFactory::findWiredDetects()
{
    const QList<WiredPort> ports = wiredPorts();
    logLine(QStringLiteral("Поиск проводных датчиков"));
    const bool rs485 = TelvoSettings::instance()->value(TelvoSettings::EnRs485).toBool();
    for (const WiredPort &port : ports) {
        if (stopRequested)
            break;
        logLine(QStringLiteral("Порт ") + port.name);
        probeWiredPort(port, rs485);
    }
}

void DetectFactory::probeWiredPort(const WiredPort &port, bool rs485)
{
    // A ready sensor keeps streaming through the search: its port is not opened again.
    if (portsInUse.contains(port.name))
        return;
    // A line our own RS-485 link holds is no converter's: only its slave is asked again.
    bool ownLine = false;
    for (SerialPortLocator *link : qAsConst(links))
        ownLine = ownLine || (link->portName() == port.name && link->isOpen());
    if (!ownLine && probeSerialDrivers(port))
        return;
    if (!rs485 || (searching && stopRequested))
        return;
    step(QStringLiteral("RS-485, порт ") + port.name);
    logLine(QStringLiteral("Ищу ModbusVTDetect в ") + port.name);
    probeRs485(port);
    logLine(QStringLiteral("Окончил поиски ModbusVTDetect в ") + port.name);
}

QList<TelvoAbstractDetect *> DetectFactory::probePorts(const QList<WiredPort> &ports)
{
    BusyScope busy(this);
    foundDetects.clear();
    const bool rs485 = TelvoSettings::instance()->value(TelvoSettings::EnRs485).toBool();
    for (const WiredPort &port : ports) {
        // Held by another program a moment ago: not asked again so soon.
        if (heldElsewhere(port))
            continue;
        logLine(QStringLiteral("Новый порт ") + port.name);
        probeWiredPort(port, rs485);
    }
    const QList<TelvoAbstractDetect *> found = foundDetects;
    foundDetects.clear();
    return found;
}

bool DetectFactory::isHeld(const QString &name) const
{
    return heldSince.contains(name);
}

bool DetectFactory::heldElsewhere(const WiredPort &port) const
{
    const auto it = heldSince.constFind(port.name);
    return it != heldSince.constEnd() &&
           QDateTime::currentMSecsSinceEpoch() - it.value() < kHeldRetryMs;
}

void DetectFactory::noteHeld(const WiredPort &port)
{
    if (!heldSince.contains(port.name))
        logLine(QStringLiteral("port ") + port.name +
                QStringLiteral(" is held by another program: skipped"));
    heldSince.insert(port.name, QDateTime::currentMSecsSinceEpoch());
}

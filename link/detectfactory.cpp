#include "detectfactory.h"

#include "logger.h"
#include "telvoabstractdetect.h"
#include "telvosettings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QPointer>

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

void DetectFactory::findDetects()
{
    foundDetects.clear();
    const bool serverFirst = TelvoSettings::instance()->value(TelvoSettings::EnModbusTcp).toBool();
    if (serverFirst) {
        findServerDetects();
        if (foundDetects.isEmpty())
            findWiredDetects();
    } else {
        findWiredDetects();
        if (foundDetects.isEmpty())
            findServerDetects();
    }
    emit readyOfDetects();
}

void DetectFactory::findWiredDetects()
{
    const QList<WiredPort> ports = wiredPorts();
    logLine(QStringLiteral("Поиск проводных датчиков"));
    const bool rs485 = TelvoSettings::instance()->value(TelvoSettings::EnRs485).toBool();
    for (const WiredPort &port : ports) {
        logLine(QStringLiteral("Порт ") + port.name);
        if (probeSerialDrivers(port))
            continue;
        if (!rs485)
            continue;
        logLine(QStringLiteral("Ищу ModbusVTDetect в ") + port.name);
        probeRs485(port);
        logLine(QStringLiteral("Окончил поиски ModbusVTDetect в ") + port.name);
    }
}

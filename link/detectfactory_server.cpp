#include "detectfactory.h"

#include "logger.h"
#include "mbtcplocator.h"
#include "measserverdetect.h"
#include "telvosettings.h"

#include <QElapsedTimer>

#include <algorithm>

namespace
{
constexpr int kServerWaitMs = 5000;
constexpr int kAfterCreateWaitMs = 50;
// A server sensor is ready with its first datagram; those flowing are ready when the search
// returns, so the list shows none of them inactive for a moment.
constexpr int kFirstReadingWaitMs = 300;
constexpr int kRequestTimeoutMs = 4750;
constexpr int kRetries = 10;

void logLine(const QString &text)
{
    if (Logger *log = Logger::instance())
        log->writeLine(text);
}

// Blanks around an entry typed in the options dialog would otherwise make a second client
// for the same server.
QStringList serverAddresses()
{
    QStringList out;
    const QStringList list =
        TelvoSettings::instance()->value(TelvoSettings::ListMbAddr).toStringList();
    for (const QString &entry : list) {
        const QString address = entry.trimmed();
        if (!address.isEmpty())
            out.append(address);
    }
    if (out.isEmpty())
        out.append(QStringLiteral("127.0.0.1"));
    return out;
}
} // namespace

void DetectFactory::findServerDetects()
{
    logLine(QStringLiteral("новый поиск серверов"));
    const QStringList addresses = serverAddresses();
    step(QStringLiteral("Сервер измерений: ") + addresses.join(QStringLiteral(", ")));
    for (const QString &address : addresses) {
        MBTcpLocator *known = nullptr;
        for (MBTcpLocator *c : qAsConst(clients)) {
            if (c->connectionParameter(QModbusDevice::NetworkAddressParameter).toString() ==
                address) {
                known = c;
                break;
            }
        }
        if (known) {
            if (known->state() == QModbusDevice::ConnectedState)
                known->startInit();
            else
                known->connectDevice();
            continue;
        }

        logLine(QStringLiteral("Начало поиска сервера на ") + address);
        auto *client = new MBTcpLocator(parent());
        client->setConnectionParameter(QModbusDevice::NetworkPortParameter, 502);
        client->setConnectionParameter(QModbusDevice::NetworkAddressParameter, address);
        client->setTimeout(kRequestTimeoutMs);
        client->setNumberOfRetries(kRetries);
        client->setAutoReconnect(
            TelvoSettings::instance()->value(TelvoSettings::AutoSearch).toBool());
        clients.append(client);
        // The client belongs to the main window; forget it should it go first.
        connect(client, &QObject::destroyed, this, [this, client]() { clients.removeAll(client); });
        connect(client, &QModbusDevice::stateChanged, this,
                [client, address](QModbusDevice::State state) {
                    if (client->isRetrying() && state != QModbusDevice::ConnectedState)
                        return;
                    logLine(QStringLiteral("client ") + address + QStringLiteral(":502") +
                            QStringLiteral(" : state : ") + QString::number(int(state)));
                    if (state == QModbusDevice::ConnectedState) {
                        client->startInit();
                        logLine(QStringLiteral("Подключились. Инициализация"));
                    }
                });
        client->connectDevice();
    }

    waitOrStop(kServerWaitMs);

    int created = 0;
    const QList<MBTcpLocator *> current = clients;
    for (MBTcpLocator *client : current) {
        // The cache outlives the connection; a server that is gone must not come back as
        // sensors built from what it said last time.
        if (client->state() != QModbusDevice::ConnectedState)
            continue;
        const int count = client->sensorCount();
        for (int i = 0; i < count; ++i) {
            auto *detect = new MeasServerDetect(client, i, parent());
            detect->Init();
            found(detect);
            ++created;
        }
    }
    if (created > 0)
        waitWithEvents(kAfterCreateWaitMs);
    const QList<TelvoAbstractDetect *> made = foundDetects.mid(foundDetects.size() - created);
    QElapsedTimer clock;
    clock.start();
    const auto allReady = [&made] {
        return std::all_of(made.begin(), made.end(),
                           [](TelvoAbstractDetect *d) { return d->IsReady(); });
    };
    while (created > 0 && !allReady() && clock.elapsed() < kFirstReadingWaitMs)
        waitWithEvents(kAfterCreateWaitMs);
}

DetectFactory::~DetectFactory()
{
    // No state handler may run (and log) while the program goes down.
    for (MBTcpLocator *client : qAsConst(clients))
        client->blockSignals(true);
    for (MBTcpLocator *client : qAsConst(clients))
        client->disconnectDevice();
}

#include "mbtcplocator.h"

#include "logger.h"
#include "polltick.h"

#include <QHostInfo>
#include <QModbusDataUnit>
#include <QModbusReply>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QUdpSocket>

#include <memory>

namespace
{
constexpr int kInitIntervalMs = 500;
constexpr int kScanIntervalMs = 200;
constexpr int kUnit = 1;
// Room for a few hundred milliseconds of datagrams while the GUI thread is busy.
constexpr int kReceiveBufferBytes = 1 << 20;
// The listener on the server's address and the shared one on every address use the same
// port; on Unix both need SO_REUSEADDR for that (Windows shares by default).
constexpr QAbstractSocket::BindMode kBindMode = QAbstractSocket::ShareAddress;
// Datagrams are taken on the sensors' 100 ms tick; more than this many in one tick is a
// flood, taken as it comes (the buffer would overflow between ticks) until a tick is calm.
constexpr int kDatagramTickMs = 100;
constexpr int kFloodDatagrams = 200;

// The socket's read notifier, re-armed by every read, would wake the event loop for each
// datagram; drained on the tick instead, the datagrams wait in the system meanwhile, and the
// sensors' readiness, read on the same tick, sees them all.
void holdReads(QUdpSocket *socket)
{
    const auto notifiers = socket->findChildren<QSocketNotifier *>();
    for (QSocketNotifier *notifier : notifiers) {
        if (notifier->type() == QSocketNotifier::Read)
            notifier->setEnabled(false);
    }
}

void readOnTick(QUdpSocket *socket, std::function<int()> drain)
{
    auto sinceTick = std::make_shared<int>(0);
    QObject::connect(socket, &QUdpSocket::readyRead, socket,
                     [drain, sinceTick] { *sinceTick += drain(); });
    PollTick::every(kDatagramTickMs)->join(socket, [socket, drain, sinceTick] {
        const int n = *sinceTick + drain();
        *sinceTick = 0;
        if (n < kFloodDatagrams)
            holdReads(socket);
    });
    holdReads(socket);
}

void logLine(const QString &text)
{
    if (Logger *log = Logger::instance())
        log->writeLine(text);
}

bool isLocalAddress(const QHostAddress &address)
{
    if (address.isLoopback())
        return true;
    const auto own = QNetworkInterface::allAddresses();
    for (const QHostAddress &a : own) {
        if (a.isEqual(address, QHostAddress::TolerantConversion))
            return true;
    }
    return false;
}
} // namespace

// One socket on port 50101 of every address of this PC, shared by the clients of servers on
// other PCs: only one socket can receive there, so datagrams are handed out by sender.
class MeasServerDatagramHub : public QObject
{
public:
    static void attach(MBTcpLocator *client)
    {
        if (!hub)
            hub = new MeasServerDatagramHub;
        hub->clients.append(client);
    }

    static void detach(MBTcpLocator *client)
    {
        if (!hub)
            return;
        hub->clients.removeAll(client);
        if (hub->clients.isEmpty())
            delete hub.data();
    }

private:
    MeasServerDatagramHub()
    {
        socket.bind(QHostAddress::Any, measserver::kDatagramPort, kBindMode);
        socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveBufferBytes);
        readOnTick(&socket, [this] { return readDatagrams(); });
    }

    int readDatagrams()
    {
        int n = 0;
        for (; socket.hasPendingDatagrams(); ++n) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            const QHostAddress sender = datagram.senderAddress();
            const QList<MBTcpLocator *> targets = clients;
            for (MBTcpLocator *client : targets) {
                if (clients.contains(client) && client->acceptsSender(sender))
                    client->handleDatagram(datagram.data());
            }
        }
        return n;
    }

    static QPointer<MeasServerDatagramHub> hub;
    QUdpSocket socket;
    QList<MBTcpLocator *> clients;
};

QPointer<MeasServerDatagramHub> MeasServerDatagramHub::hub;

MBTcpLocator::MBTcpLocator(QObject *parent)
    : QModbusTcpClient(parent), initTimer(new QTimer(this)), udpSocket(new QUdpSocket(this)),
      reconnectTimer(new QTimer(this))
{
    reconnectTimer->setSingleShot(true);
    connect(reconnectTimer, &QTimer::timeout, this, [this] {
        if (reconnectWanted && state() == QModbusDevice::UnconnectedState) {
            retrying = true;
            connectDevice();
        }
    });
    connect(this, &QModbusDevice::stateChanged, this, &MBTcpLocator::onStateChanged);
    initTimer->setInterval(kInitIntervalMs);
    initTimer->setTimerType(Qt::PreciseTimer);
    connect(initTimer, &QTimer::timeout, this, &MBTcpLocator::initTick);
}

MBTcpLocator::~MBTcpLocator()
{
    stopScan();
    if (onHub)
        MeasServerDatagramHub::detach(this);
}

QString MBTcpLocator::serverAddressText() const
{
    return connectionParameter(QModbusDevice::NetworkAddressParameter).toString();
}

QString MBTcpLocator::addressText() const
{
    return serverAddressText() + QLatin1Char(':') + QString::number(measserver::kTcpPort);
}

void MBTcpLocator::setAutoReconnect(bool on)
{
    reconnectWanted = on;
    if (!on) {
        reconnectTimer->stop();
        retrying = false;
    } else if (wasConnected && state() == QModbusDevice::UnconnectedState &&
               !reconnectTimer->isActive())
        reconnectTimer->start(backoffMs);
}

void MBTcpLocator::onStateChanged(QModbusDevice::State s)
{
    if (s == QModbusDevice::ConnectedState) {
        reconnectTimer->stop();
        backoffMs = kFirstBackoffMs;
        if (lostReported)
            logLine(QStringLiteral("server back: ") + addressText());
        lostReported = false;
        retrying = false;
        wasConnected = true;
    } else if (s == QModbusDevice::UnconnectedState && wasConnected) {
        if (!lostReported)
            logLine(QStringLiteral("server lost: ") + addressText());
        lostReported = true;
        if (reconnectWanted) {
            reconnectTimer->start(backoffMs);
            backoffMs = qMin(backoffMs * 2, kLastBackoffMs);
        }
    }
}

bool MBTcpLocator::isInitialising() const
{
    return initTimer->isActive();
}

bool MBTcpLocator::isScanning() const
{
    return PollTick::every(kScanIntervalMs)->has(this);
}

// The scan reads on the program's shared 200 ms tick, at the wake-up of the sensors'
// command writes.
void MBTcpLocator::startScan()
{
    PollTick::every(kScanIntervalMs)->join(this, [this] { scanTick(); });
}

void MBTcpLocator::stopScan()
{
    PollTick::every(kScanIntervalMs)->leave(this);
}

void MBTcpLocator::readRegisters(int first, int count)
{
    if (count <= 0)
        return;
    // Out of the protocol's address space: nothing to ask for.
    if (first < 1 || first - 1 + count > 0x10000 || count > 0xFFFF)
        return;
    const QModbusDataUnit unit(QModbusDataUnit::HoldingRegisters, first - 1, quint16(count));
    QModbusReply *reply = sendReadRequest(unit, kUnit);
    if (!reply)
        return;
    if (reply->isFinished()) {
        delete reply;
        return;
    }
    connect(reply, &QModbusReply::finished, this, [this, reply, first, count]() {
        if (reply->error() == QModbusDevice::NoError) {
            const QModbusDataUnit result = reply->result();
            // Only what was asked for, whatever a server puts in its reply.
            const int n = qMin(int(result.valueCount()), count);
            for (int i = 0; i < n; ++i) {
                const int number = first + i;
                if (number > 0x7FFF)
                    break;
                const quint16 v = result.value(i);
                registers.insert(qint16(number), qint16(v));
                // The scan reads the same registers five times a second: a value is logged
                // when it changes, not at every read.
                if (Logger *log = Logger::instance())
                    log->writeState(QStringLiteral("register %1 %2")
                                        .arg(serverAddressText())
                                        .arg(number),
                                    QStringLiteral("[%1] = %2").arg(number).arg(v));
            }
        }
        reply->deleteLater();
    });
}

void MBTcpLocator::writeSensorCommand(int index, int value)
{
    if (index < 0 || index >= measserver::kMaxSensors)
        return;
    const int address = measserver::blockRegister(index, measserver::kOffCommand) - 1;
    const QModbusDataUnit unit(QModbusDataUnit::HoldingRegisters, address,
                               QVector<quint16>{quint16(value & 0xFF)});
    // Every sensor writes its command twice a second: the outcome is logged when it
    // changes, not at every write.
    const int number = address + 1;
    const QString subject = QStringLiteral("command %1 %2").arg(serverAddressText()).arg(number);
    const auto logOutcome = [subject](const QString &text) {
        if (Logger *log = Logger::instance())
            log->writeState(subject, text);
    };
    QModbusReply *reply = sendWriteRequest(unit, kUnit);
    if (!reply) {
        logOutcome(QStringLiteral("Ошибка записи: ") + errorString());
        return;
    }
    if (reply->isFinished()) {
        delete reply;
        return;
    }
    connect(reply, &QModbusReply::finished, this, [reply, number, logOutcome]() {
        switch (reply->error()) {
        case QModbusDevice::NoError:
            logOutcome(QStringLiteral("modbus tcp write: ") + QString::number(number));
            break;
        case QModbusDevice::ProtocolError:
            logOutcome(QStringLiteral("modbus tcp write: ProtocolError"));
            break;
        case QModbusDevice::TimeoutError:
            logOutcome(QStringLiteral("modbus tcp write: TimeoutError"));
            break;
        default:
            logOutcome(QStringLiteral("modbus tcp write: Any Error"));
            break;
        }
        reply->deleteLater();
    });
}

void MBTcpLocator::startInit()
{
    initStepIndex = -2;
    readRegisters(measserver::kRegSignature1, measserver::kHeaderCount);
    logLine(
        QStringLiteral("Request. step %1. count detects %2").arg(initStepIndex).arg(sensorCount()));
    initStepIndex = -1;
    stopScan();
    initTimer->start();
    if (!udpBound)
        setUpListener();
}

void MBTcpLocator::setUpListener()
{
    udpBound = true;
    const QString text = serverAddressText().trimmed();
    const QHostAddress address(text);
    DatagramMode mode = datagramMode;
    if (!address.isNull()) {
        serverAddresses = {address};
        if (mode == DatagramMode::Auto)
            mode = isLocalAddress(address) ? DatagramMode::ServerAddress : DatagramMode::AnyAddress;
    } else {
        // A host name: its addresses come later; the server's own address is unknown, so
        // receive on every address and wait for the senders to be known.
        mode = DatagramMode::AnyAddress;
        QPointer<MBTcpLocator> self(this);
        QHostInfo::lookupHost(text, this, [self](const QHostInfo &info) {
            if (self)
                self->serverAddresses = info.addresses();
        });
    }
    boundMode = mode;
    if (mode == DatagramMode::ServerAddress) {
        localAddresses = QNetworkInterface::allAddresses();
        udpSocket->bind(address, measserver::kDatagramPort, kBindMode);
        udpSocket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                                   kReceiveBufferBytes);
        readOnTick(udpSocket, [this] { return readDatagrams(); });
    } else {
        onHub = true;
        MeasServerDatagramHub::attach(this);
    }
}

bool MBTcpLocator::acceptsSender(const QHostAddress &sender) const
{
    // A server on this PC may send from any of the PC's own addresses (a loopback
    // destination gets 127.0.0.1 as source); a server elsewhere only from its own.
    if (boundMode == DatagramMode::ServerAddress && sender.isLoopback())
        return true;
    const QList<QHostAddress> &accepted =
        boundMode == DatagramMode::ServerAddress ? localAddresses : serverAddresses;
    for (const QHostAddress &a : accepted) {
        if (a.isEqual(sender, QHostAddress::TolerantConversion))
            return true;
    }
    return false;
}

void MBTcpLocator::initTick()
{
    const int count = sensorCount();
    if (initStepIndex == -1) {
        readRegisters(measserver::kRegIdBase, count);
    } else if (initStepIndex >= count) {
        initTimer->stop();
        startScan();
        logLine(QStringLiteral("Init timer stopped. step %1. count detects %2")
                    .arg(initStepIndex)
                    .arg(count));
        emit InitFinished();
        return;
    } else {
        readRegisters(measserver::blockRegister(initStepIndex, 0), measserver::kBlockReadCount);
    }
    logLine(QStringLiteral("Request. step %1. count detects %2").arg(initStepIndex).arg(count));
    ++initStepIndex;
}

void MBTcpLocator::scanTick()
{
    const int count = sensorCount();
    if (scanIndex < count)
        readRegisters(measserver::blockRegister(scanIndex, measserver::kOffActive), 1);
    ++scanIndex;
    if (scanIndex >= count)
        scanIndex = 0;
}

int MBTcpLocator::readDatagrams()
{
    int n = 0;
    for (; udpSocket->hasPendingDatagrams(); ++n) {
        const QNetworkDatagram datagram = udpSocket->receiveDatagram();
        if (acceptsSender(datagram.senderAddress()))
            handleDatagram(datagram.data());
    }
    return n;
}

void MBTcpLocator::retrySoon()
{
    if (!reconnectWanted || !reconnectTimer->isActive() ||
        state() != QModbusDevice::UnconnectedState)
        return;
    if (lastAttempt.isValid() && lastAttempt.elapsed() < kDatagramRetryMs)
        return;
    lastAttempt.start();
    reconnectTimer->stop();
    retrying = true;
    connectDevice();
}

void MBTcpLocator::handleDatagram(const QByteArray &data)
{
    const QVector<measserver::Record> records = measserver::decodeDatagram(data);
    if (!records.isEmpty())
        retrySoon();
    for (const measserver::Record &rec : records) {
        emit ReadyMeasure(rec.id, rec.reading());
        emit PedalPressed(rec.pressed, rec.id);
        // A reading of a sensor the cache does not list has no block to go to.
        const int index = indexOfId(rec.id);
        if (index < 0)
            continue;
        const int reg = measserver::blockRegister(index, measserver::kOffReading);
        const quint32 raw = quint32(rec.raw);
        registers.insert(qint16(reg), qint16(quint16(raw >> 16)));
        registers.insert(qint16(reg + 1), qint16(quint16(raw & 0xFFFF)));
    }
}

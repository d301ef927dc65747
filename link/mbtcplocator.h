#pragma once

#include "measserverprotocol.h"

#include <QDate>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QModbusTcpClient>
#include <QString>

class QTimer;
class QUdpSocket;

// Client of one measurement server: keeps a cache of the server's holding registers, reads
// them in a timed initialisation sequence, refreshes the active flags, and passes on the
// reading datagrams. Sensor objects read only this cache and these signals.
class MBTcpLocator : public QModbusTcpClient
{
    Q_OBJECT
public:
    // Where the reading datagrams are received. Auto: on the server's own address when that
    // address is on this PC (senders: this PC), else on port 50101 of every address of this
    // PC (senders: the server's address only).
    enum class DatagramMode { Auto, ServerAddress, AnyAddress };

    explicit MBTcpLocator(QObject *parent = nullptr);
    ~MBTcpLocator() override;

    void readRegisters(int first, int count);
    void writeSensorCommand(int index, int value);
    void startInit();

    bool isMeasServer() const { return measserver::isMeasServer(registers); }
    int sensorCount() const { return measserver::sensorCount(registers); }
    int sensorId(int i) const { return measserver::sensorId(registers, i); }
    float sensorValue(int i) const { return measserver::sensorValue(registers, i); }
    bool sensorActive(int i) const { return measserver::sensorActive(registers, i); }
    QString sensorTypeText(int i) const { return measserver::sensorTypeText(registers, i); }
    QDate sensorDate(int i) const { return measserver::sensorDate(registers, i); }
    int sensorRangeMin(int i) const { return measserver::sensorRangeMin(registers, i); }
    int sensorRangeMax(int i) const { return measserver::sensorRangeMax(registers, i); }
    int sensorZeroRange(int i) const { return measserver::sensorZeroRange(registers, i); }
    int sensorPresetRange(int i) const { return measserver::sensorPresetRange(registers, i); }
    QString sensorUnit(int i) const { return measserver::sensorUnit(registers, i); }
    QString sensorUserName(int i) const { return measserver::sensorUserName(registers, i); }
    int indexOfId(int id) const { return measserver::indexOfId(registers, id); }
    QString addressText() const;

    const measserver::RegisterMap &registerCache() const { return registers; }
    int initStep() const { return initStepIndex; }
    bool isInitialising() const;
    bool isScanning() const;

    // Takes effect at the first startInit; the listener is set up only once.
    void setDatagramMode(DatagramMode mode) { datagramMode = mode; }
    DatagramMode effectiveDatagramMode() const { return boundMode; }
    bool acceptsSender(const QHostAddress &sender) const;

    // A server that was connected once and dropped is connected again by itself, after
    // 1 s, then 2, 4 ... up to 30 s between attempts, until it answers; and at once when its
    // datagrams come again, at most once a second.
    void setAutoReconnect(bool on);
    bool autoReconnect() const { return reconnectWanted; }
    int nextReconnectDelayMs() const { return backoffMs; }
    // Trying to reconnect by itself since the server dropped: the attempts are not logged
    // one by one.
    bool isRetrying() const { return retrying; }
    static constexpr int kFirstBackoffMs = 1000;
    static constexpr int kLastBackoffMs = 30000;
    static constexpr int kDatagramRetryMs = 1000;

signals:
    void ReadyMeasure(int id, float meas);
    void PedalPressed(bool press, int id);
    // Every sensor block has been asked for: identities read late are in the cache now.
    void InitFinished();

private slots:
    void initTick();
    void scanTick();
    void onStateChanged(QModbusDevice::State state);

private:
    friend class MeasServerDatagramHub;
    void handleDatagram(const QByteArray &data);
    // Takes every datagram waiting; their number.
    int readDatagrams();
    void setUpListener();
    // The server's datagrams show it is back: no need to wait for the next attempt.
    void retrySoon();
    void startScan();
    void stopScan();
    QString serverAddressText() const;

    measserver::RegisterMap registers;
    QTimer *initTimer;
    int initStepIndex = -2;
    int scanIndex = 0;
    QUdpSocket *udpSocket;
    bool udpBound = false;

    DatagramMode datagramMode = DatagramMode::Auto;
    DatagramMode boundMode = DatagramMode::Auto;
    QList<QHostAddress> serverAddresses;
    QList<QHostAddress> localAddresses;
    bool onHub = false;

    QTimer *reconnectTimer;
    bool reconnectWanted = false;
    bool wasConnected = false;
    bool lostReported = false;
    bool retrying = false;
    int backoffMs = kFirstBackoffMs;
    QElapsedTimer lastAttempt; // the last connection attempt a datagram brought forward
};

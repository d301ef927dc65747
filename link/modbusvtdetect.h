#pragma once

#include "serialportlocator.h"
#include "vt21detect.h"

#include <QByteArray>
#include <QPair>
#include <QPointer>
#include <QQueue>

class QTimer;

namespace modbusvt
{
struct Block;
}

// The RS-485 displacement sensor, a Modbus RTU slave behind a shared serial link: reads its
// identity and calibration table once, then the raw count every 500 ms. One request of
// this driver is on the line at a time; a reply that does not come is given up after a
// time-out and the request asked again.
class ModbusVTDetect : public VT21Detect
{
    Q_OBJECT
public:
    ModbusVTDetect(const QSerialPortInfo &info, QObject *parent);
    ModbusVTDetect(const QString &devicePath, QObject *parent);
    ~ModbusVTDetect() override;

    void setModbusAddress(unsigned address);
    void setLocator(SerialPortLocator *link);
    SerialPortLocator *Locator() const { return locator.data(); }

    // Queues a read of count registers from register first.
    void enqueueRead(int first, int count);
    // Reads not yet answered, the one on the line first.
    QList<QPair<int, int>> PendingReads() const { return requestQueue; }

    static constexpr int kPollIntervalMs = 500;
    static constexpr int kReplyTimeoutMs = 1000;
    // Ready while a count came within the last three polls.
    static constexpr int kReadyWindowMs = 1500;
    // A slave that is lost or keeps refusing is asked this often, so that it cannot take
    // the line from the other slaves.
    static constexpr int kRetryIntervalMs = 2000;
    static constexpr int kExceptionsToFail = 3;

public slots:
    void Init() override;
    void Stop() override;
    void ShowSettings() override;
    void WriteUserName(QString name) override;
    QString ModbusAddressText() override;
    bool IsReady() override;
    // The slave is asked again by the driver itself, and the line reopened by its link.
    void Reconnect() override {}

private slots:
    void receive(const QByteArray &chunk);
    void replyTimedOut();

private:
    void setUp();
    void sendFront();
    void applyBlock(const modbusvt::Block &block);
    void onException(const QPair<int, int> &request, int code);
    // Sends the front request now, or after a pause when the slave is to be spared.
    void sendAfter(int ms);
    bool isPolling() const;
    void startPolling();
    void poll();

    QPointer<SerialPortLocator> locator;
    QQueue<QPair<int, int>> requestQueue;
    QByteArray rxBuffer;
    QByteArray tableBytes;
    QTimer *replyTimer = nullptr;
    QTimer *holdTimer = nullptr;
    QPair<int, int> exceptionRequest{-1, -1};
    int exceptionCode = 0;
    int exceptionRepeats = 0;
    int unanswered = 0; // requests timed out in a row
    // The slave answered as this sensor since it was last lost; only its counts make it ready.
    bool present = false;
    // Another slave answers at this address now; reported once.
    bool foreignReported = false;
};

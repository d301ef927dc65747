#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

// The device side of a pseudo-terminal, driven by a test: the driver under test opens
// slavePath(), the test writes exact bytes and sees what the driver sent.
class SensorPtyPeer : public QObject
{
    Q_OBJECT
public:
    explicit SensorPtyPeer(QObject *parent = nullptr);
    ~SensorPtyPeer() override;

    bool isValid() const { return master >= 0; }
    QString slavePath() const { return path; }
    void send(const QByteArray &bytes);
    // Everything the driver wrote so far; take() also forgets it.
    QByteArray received() const { return input; }
    QByteArray take();
    // Waits (spinning the event loop) until the received bytes contain the text.
    bool waitFor(const QByteArray &text, int timeoutMs);

signals:
    void bytesReceived(const QByteArray &bytes);

private:
    void readMaster();

    int master = -1;
    int heldSlave = -1;
    QString path;
    QByteArray input;
    QSocketNotifier *notifier = nullptr;
};

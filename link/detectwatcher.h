#pragma once

#include "detectfactory.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>

class TelvoAbstractDetect;

// Keeps the sensor list true between searches: every two seconds a listed sensor that is
// not ready is asked to reconnect on its own port (a port that is there but brings no reading
// is asked less and less often by its driver), and serial ports that appeared since the last
// look are probed, those only. Off while "auto_search" is false and while a search runs.
class DetectWatcher : public QObject
{
    Q_OBJECT
public:
    using Listed = std::function<QList<TelvoAbstractDetect *>()>;

    DetectWatcher(Listed listed, QObject *parent);
    ~DetectWatcher() override;

    static constexpr int kIntervalMs = 2000;

    // The ports present now count as searched; watching starts with the first call.
    void rememberPorts();
    bool isBusy() const { return busy; }
    // One round at once (tests and benchmarks).
    void watchNow();
    // No more rounds until the next rememberPorts().
    void stop();

signals:
    // Sensors found on new ports or on a server that came back; not listed yet.
    void detectsFound(const QList<TelvoAbstractDetect *> &found);

private:
    static QStringList presentPorts(const QList<DetectFactory::WiredPort> &ports);
    void noteHeld(const QStringList &ports);
    void runRound(const QString &signature);
    QString portsSignature() const;
    void reconnectLost();
    void probeNewPorts();
    void adoptServerSensors();

    void look();

    Listed listed;
    QSet<QString> knownPorts;
    QSet<QString> heldPorts;
    QString lastSignature;
    QElapsedTimer lastRound;
    bool busy = false;
    bool wasOn = true;
};

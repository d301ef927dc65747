#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSerialPortInfo>
#include <QSet>
#include <QStringList>

class SerialPortLocator;
class MBTcpLocator;
class TelvoAbstractDetect;

// Finds the sensors attached to the PC and creates one driver per sensor found.
// A search is synchronous but spins the event loop in its waits.
class DetectFactory : public QObject
{
    Q_OBJECT
public:
    static DetectFactory *instance(QObject *parent = nullptr);

    explicit DetectFactory(QObject *parent = nullptr);
    ~DetectFactory() override;

    void findDetects();
    QList<TelvoAbstractDetect *> getDetects() const { return foundDetects; }
    int countPorts() const;
    int searchTimeEstimate() const;
    static void waitWithEvents(int ms);

    // Ends the running search at its next step: the port being probed is finished (a driver's
    // identification is not cut), the ports and servers after it are not tried. What was found
    // so far is delivered with readyOfDetects() as usual.
    void stopSearch();
    bool wasStopped() const { return stopRequested; }

    // Ports of sensors that are listed and ready: a search leaves them alone.
    void setPortsInUse(const QStringList &names)
    {
        portsInUse = QSet<QString>(names.begin(), names.end());
    }
    // True while a search or a probe of new ports runs; another must wait for its end.
    bool isBusy() const { return busyDepth > 0; }
    struct BusyScope {
        explicit BusyScope(DetectFactory *f) : factory(f) { ++factory->busyDepth; }
        ~BusyScope() { --factory->busyDepth; }
        DetectFactory *factory;
    };
    // A port another program holds is skipped, and tried again not before this long.
    static constexpr int kHeldRetryMs = 10000;

signals:
    void readyOfDetects();
    // While findDetects() runs: what it tries now (kind of sensor and port, or the server), as
    // a line for the operator, and each sensor as soon as it is identified.
    void searchStep(const QString &text);
    void detectFound(TelvoAbstractDetect *detect);
    void stopping();

public:
    // A serial port to probe: one the system lists, or a device path from "extra_ports"
    // (ptys, socat links), whose port name is the path as given.
    struct WiredPort {
        QString name;
        QSerialPortInfo info;
        bool extra = false;
    };
    static QList<WiredPort> wiredPorts();
    // Probes these ports only, as the wired search does, and returns the sensors found;
    // nothing is emitted and the servers are not searched.
    QList<TelvoAbstractDetect *> probePorts(const QList<WiredPort> &ports);
    const QList<MBTcpLocator *> &serverClients() const { return clients; }
    // Last found held by another program (and not free since).
    bool isHeld(const QString &name) const;
    // Lines and servers that drop are opened again by themselves while on.
    void setAutoReconnect(bool on);

private:
    void findWiredDetects();
    void findServerDetects();
    // Converter sensor first, then the indicator-head module; true when one was found or
    // the port is held by another program.
    bool probeSerialDrivers(const WiredPort &port);
    void probeRs485(const WiredPort &port);
    void probeWiredPort(const WiredPort &port, bool rs485);
    // A port found held by another program is not tried again for a while.
    bool heldElsewhere(const WiredPort &port) const;
    void noteHeld(const WiredPort &port);
    void forgetHeld(const WiredPort &port) { heldSince.remove(port.name); }
    // waitWithEvents() that a stop of the search ends early.
    void waitOrStop(int ms);
    void found(TelvoAbstractDetect *detect);
    void step(const QString &text);

    QList<SerialPortLocator *> links;
    QList<MBTcpLocator *> clients;
    QList<TelvoAbstractDetect *> foundDetects;
    QSet<QString> portsInUse;
    int busyDepth = 0;
    bool searching = false; // inside findDetects(): steps and finds are announced
    bool stopRequested = false;
    QHash<QString, qint64> heldSince; // port -> when it was found held, ms since epoch
};

#pragma once

#include <QList>
#include <QObject>
#include <QSerialPortInfo>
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

signals:
    void readyOfDetects();

public:
    // A serial port to probe: one the system lists, or a device path from "extra_ports"
    // (ptys, socat links), whose port name is the path as given.
    struct WiredPort {
        QString name;
        QSerialPortInfo info;
        bool extra = false;
    };
    static QList<WiredPort> wiredPorts();

private:
    void findWiredDetects();
    void findServerDetects();
    // Converter sensor first, then the indicator-head module; true when one was found.
    bool probeSerialDrivers(const WiredPort &port);
    void probeRs485(const WiredPort &port);

    QList<SerialPortLocator *> links;
    QList<MBTcpLocator *> clients;
    QList<TelvoAbstractDetect *> foundDetects;
};

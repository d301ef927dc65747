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

private:
    void findWiredDetects();

    QList<SerialPortLocator *> links;
    QList<MBTcpLocator *> clients;
    QList<TelvoAbstractDetect *> foundDetects;
};

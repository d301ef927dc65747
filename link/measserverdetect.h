#pragma once

#include "telvoabstractdetect.h"

#include <QPointer>

class MBTcpLocator;

// One sensor of a measurement server, seen by the rest of the program as an ordinary sensor.
// It owns no link: identity from the client's register cache, readings and button states
// from the client's signals, filtered by serial number.
class MeasServerDetect : public TelvoAbstractDetect
{
    Q_OBJECT
public:
    MeasServerDetect(MBTcpLocator *client, int index, QObject *parent = nullptr);
    ~MeasServerDetect() override;

    int SensorIndex() const { return sensorIndex; }

public slots:
    void Init() override;
    QString PortName() override;
    void ShowSettings() override;
    void WriteCommand(int code) override;
    // Readings arrived within the last second and the connection to the server is up, as
    // the sensor list shows it; the one truth for the list and the indicators.
    bool IsReady() override;

private slots:
    void onReadyMeasure(int id, float meas);
    void onPedalPressed(bool press, int id);
    void refreshIdentity();

private:
    bool copyIdentity();
    void watchReadings();
    void refreshActive();
    bool connected() const;

private:
    // Not owned; guarded because tests and shutdown may delete the client first.
    QPointer<MBTcpLocator> serverClient;
    int sensorIndex;
    int silentTicks;
};

#pragma once

#include "vtdetect.h"

#include <QByteArray>

// The indicator-head module: it streams 16-byte ASCII frames by itself; the first one
// identifies it, every later one is a reading with the state of the head's button.
class KrVTDetect : public VTDetect
{
    Q_OBJECT
public:
    KrVTDetect(const QSerialPortInfo &info, QObject *parent);
    KrVTDetect(const QString &devicePath, QObject *parent);
    ~KrVTDetect() override;

public slots:
    void Init() override;
    void Stop() override;
    void ShowSettings() override;
    int BaudRate() override;
    int ReadBufferSize(int phase) override;

    void HandleFrames();

protected:
    void StopReading() override;

private:
    void setUp();

    QByteArray rxBuffer;
};

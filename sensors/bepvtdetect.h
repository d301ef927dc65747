#pragma once

#include "vt21detect.h"

// The converter sensor: "WAIT"/"INIT" identification with its record and calibration
// table, then the newest measurement frame every 100 ms; "SAVE" stores a new name.
class BepVTDetect : public VT21Detect
{
    Q_OBJECT
public:
    BepVTDetect(const QSerialPortInfo &info, QObject *parent);
    BepVTDetect(const QString &devicePath, QObject *parent);
    ~BepVTDetect() override;

public slots:
    void Init() override;
    void Stop() override;
    void ShowSettings() override;
    void WriteUserName(QString name) override;
    int ReadBufferSize(int phase) override;

    void PollFrames();

protected:
    void StopReading() override;

private:
    void startPolling();
    void holdReadsUntilNextPoll();
    bool applyRecord(const QByteArray &record);

    static constexpr int kPollIntervalMs = 100;
};

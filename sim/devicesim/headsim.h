#pragma once

#include "simdevice.h"

// The indicator-head module: streams 16-byte ASCII frames on its own, with the shown value,
// the button state and its serial number; takes no commands.
class HeadSim : public SimDevice
{
    Q_OBJECT
public:
    using SimDevice::SimDevice;

    QString kind() const override { return QStringLiteral("head"); }
    static QStringList keys();
    bool configure(const SimOptions &options, QString *error) override;
    bool press(int ms, QString *error) override;

protected:
    QByteArray frame(qint64 ms) override;
    int lineBaud() const override { return 9600; }
    int splitAt() const override { return 10; }

private:
    bool pressedAt(qint64 ms) const;

    int serial = 21005;
    qint64 pressEvery = 0;
    qint64 pressFor = 300;
    qint64 pressedUntil = -1;
    bool angleSigns = false;
    char separator = '-';
};

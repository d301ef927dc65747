#pragma once

#include "simdevice.h"

#include <QVector>

// The converter sensor: answers WAIT, INIT and SAVE, sends its identification record after
// INIT and then a stream of 12-byte frames whose counter difference is the displacement
// turned back into a count through its own 21-point table.
class ConverterSim : public SimDevice
{
    Q_OBJECT
public:
    using SimDevice::SimDevice;

    QString kind() const override { return QStringLiteral("converter"); }
    static QStringList keys();
    bool configure(const SimOptions &options, QString *error) override;

    struct Point {
        qint32 value; // whole units, or hundredths in precision mode
        qint32 count;
    };

    bool precisionMode() const { return (type == 3 && accuracy == 0x2C) || type == 5; }
    int tableSize() const { return 21 * (precisionMode() ? 8 : 6); }
    QByteArray record();
    qint32 countAt(double displacement) const;

protected:
    QByteArray frame(qint64 ms) override;
    int lineBaud() const override { return 38400; }
    int splitAt() const override { return 6; }
    // With "no-frames" it identifies itself after INIT and then sends nothing.
    bool streaming() const override { return running && !hasFault(QStringLiteral("no-frames")); }
    void handleInput(const QByteArray &data) override;
    QStringList faultNames() const override;

private:
    bool storeBlock(const QByteArray &block);

    quint16 serial = 12345;
    quint8 type = 1, variant = 0, accuracy = 0;
    quint8 day = 4, month = 8, century = 20, year = 21;
    quint16 periods = 100, rangeWord = 100, zeroRange = 10, presetRange = 50;
    QByteArray unit;
    QByteArray name;
    quint32 mask = 0x1FFFFF;
    quint32 base = 1000000;
    int recordLength = -1;
    QVector<Point> table;

    bool running = false;
    QByteArray input;
    qint64 inputSince = 0;
};

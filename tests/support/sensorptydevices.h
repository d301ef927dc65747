#pragma once

#include "sensorptypeer.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

class QTimer;

// Test-side byte builders for the converter sensor, written from the wire format.
namespace sensorbytes
{
struct RecordSpec {
    quint16 serial = 4711;
    quint8 type = 1, variant = 0, accuracy = 0;
    quint8 day = 15, month = 3, century = 20, year = 21;
    quint16 measPeriods = 8, rangeWord = 0, zeroRange = 25, presetRange = 110;
    QByteArray unit = QByteArray("mkm\0", 4);
    // 21 (value, count) pairs from point +10 to point -10.
    QList<QPair<qint32, qint32>> points;
    QByteArray name = QByteArray(16, ' ');
    quint32 pointMask = 0x1FFFFF;
    bool precise = false;
};
// A linear table: value 10 - i (or (10 - i) * 100 precise), count base + i * step.
QList<QPair<qint32, qint32>> linearPoints(qint32 base, qint32 step, bool precise = false);
QByteArray record(const RecordSpec &spec);
QByteArray frame(quint32 first, quint32 second);
QByteArray cp1251(const QString &text);
} // namespace sensorbytes

// A converter sensor on a pty: answers "INIT" with its record and then streams frames,
// stops on "WAIT", stores the name from "SAVE".
class ConverterPtyDevice : public SensorPtyPeer
{
    Q_OBJECT
public:
    explicit ConverterPtyDevice(const sensorbytes::RecordSpec &spec, QObject *parent = nullptr);

    sensorbytes::RecordSpec spec;
    QByteArray reply;       // sent after INIT; defaults to the record of spec
    QByteArray beforeReply; // sent just before it (stray bytes)
    bool answers = true;
    bool streamsAfterInit = true;
    qint32 count = 0; // raw reading the frames carry
    int frameIntervalMs = 50;
    QByteArray lastSave;
    int initCount = 0;
    void startStreaming();
    void stopStreaming();
    bool streaming() const;

private:
    void onBytes(const QByteArray &bytes);
    QByteArray pending;
    QTimer *timer;
};

// An indicator-head module on a pty: streams its frame by itself.
class HeadPtyDevice : public SensorPtyPeer
{
    Q_OBJECT
public:
    explicit HeadPtyDevice(QObject *parent = nullptr);
    static QByteArray frame(char sign, const char *digits4, bool pressed,
                            const char *serial5 = "21005");
    QByteArray current = frame('+', "1234", false);
    void startStreaming(int intervalMs = 50);
    void stopStreaming();

private:
    QTimer *timer;
};

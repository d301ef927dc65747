#include "sensorptydevices.h"

#include <QTextCodec>
#include <QTimer>

namespace sensorbytes
{

static void put16(QByteArray &b, quint32 v)
{
    b.append(char(v >> 8));
    b.append(char(v));
}

static void put32(QByteArray &b, quint32 v)
{
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

QList<QPair<qint32, qint32>> linearPoints(qint32 base, qint32 step, bool precise)
{
    QList<QPair<qint32, qint32>> points;
    for (int i = 0; i < 21; ++i)
        points.append({(10 - i) * (precise ? 100 : 1), base + i * step});
    return points;
}

QByteArray record(const RecordSpec &s)
{
    QByteArray b("\xDD\xCC\xBB\xAA", 4);
    put16(b, s.serial);
    b.append(char(s.type));
    b.append(char(s.variant));
    b.append(char(s.accuracy));
    b.append(QByteArray(3, '\0'));
    b.append(char(s.day));
    b.append(char(s.month));
    b.append(char(s.century));
    b.append(char(s.year));
    put16(b, s.measPeriods);
    put16(b, s.rangeWord);
    put16(b, s.zeroRange);
    put16(b, s.presetRange);
    b.append(s.unit.left(4).leftJustified(4, ' '));
    const auto points = s.points.isEmpty() ? linearPoints(1000, 100, s.precise) : s.points;
    for (const auto &p : points) {
        if (s.precise)
            put32(b, quint32(p.first));
        else
            put16(b, quint32(p.first) & 0xFFFF);
        put32(b, quint32(p.second));
    }
    b.append(s.name.left(16).leftJustified(16, ' '));
    put32(b, s.pointMask);
    b.append("\x55\x55", 2);
    return b;
}

QByteArray frame(quint32 first, quint32 second)
{
    QByteArray b("\xBF\xB5\xD5\xBD", 4);
    put32(b, first);
    put32(b, second);
    return b;
}

QByteArray cp1251(const QString &text)
{
    return QTextCodec::codecForName("Windows-1251")->fromUnicode(text);
}

} // namespace sensorbytes

ConverterPtyDevice::ConverterPtyDevice(const sensorbytes::RecordSpec &s, QObject *parent)
    : SensorPtyPeer(parent), spec(s), reply(sensorbytes::record(s)), timer(new QTimer(this))
{
    connect(this, &SensorPtyPeer::bytesReceived, this, &ConverterPtyDevice::onBytes);
    connect(timer, &QTimer::timeout, this, [this] {
        // Counters away from zero so that both words differ, as a real converter's do.
        send(sensorbytes::frame(quint32(0x01000000 + count), 0x01000000));
    });
}

void ConverterPtyDevice::startStreaming()
{
    timer->start(frameIntervalMs);
}

void ConverterPtyDevice::stopStreaming()
{
    timer->stop();
}

bool ConverterPtyDevice::streaming() const
{
    return timer->isActive();
}

void ConverterPtyDevice::onBytes(const QByteArray &bytes)
{
    pending.append(bytes);
    for (;;) {
        if (pending.startsWith("SAVE")) {
            const int size = spec.precise ? 206 : 164;
            if (pending.size() < size)
                return;
            lastSave = pending.left(size);
            pending.remove(0, size);
            continue;
        }
        if (pending.size() < 4)
            return;
        const QByteArray cmd = pending.left(4);
        pending.remove(0, 4);
        if (cmd == "WAIT") {
            stopStreaming();
        } else if (cmd == "INIT") {
            ++initCount;
            if (!answers)
                continue;
            send(beforeReply + reply);
            if (streamsAfterInit)
                startStreaming();
        } else {
            pending.clear();
            return;
        }
    }
}

HeadPtyDevice::HeadPtyDevice(QObject *parent) : SensorPtyPeer(parent), timer(new QTimer(this))
{
    connect(timer, &QTimer::timeout, this, [this] { send(current); });
}

QByteArray HeadPtyDevice::frame(char sign, const char *digits4, bool pressed, const char *serial5)
{
    QByteArray f("KR17");
    f.append(sign);
    f.append(QByteArray(digits4, 4));
    f.append(pressed ? 'F' : ' ');
    f.append(QByteArray(serial5, 2));
    f.append('-');
    f.append(QByteArray(serial5 + 2, 3));
    return f;
}

void HeadPtyDevice::startStreaming(int intervalMs)
{
    timer->start(intervalMs);
}

void HeadPtyDevice::stopStreaming()
{
    timer->stop();
}

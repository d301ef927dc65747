#pragma once

// Test-side bytes of the RS-485 sensor, built from the wire format: replies and the
// register image (numbers low byte first, "first" byte as sent).

#include "modbusrtu.h"

#include <QByteArray>
#include <QString>
#include <QTextCodec>

namespace rs485bytes
{

inline QByteArray withCrc(QByteArray frame)
{
    const quint16 crc = modbusrtu::crc16(frame);
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

inline QByteArray reply(quint8 address, const QByteArray &data)
{
    QByteArray f;
    f.append(char(address));
    f.append(char(0x03));
    f.append(char(data.size()));
    f.append(data);
    return withCrc(f);
}

inline QByteArray exceptionReply(quint8 address, quint8 code)
{
    QByteArray f;
    f.append(char(address));
    f.append(char(0x83));
    f.append(char(code));
    return withCrc(f);
}

inline QByteArray cp1251(const QString &text, int width)
{
    QByteArray b = QTextCodec::codecForName("Windows-1251")->fromUnicode(text).left(width);
    b.append(QByteArray(width - b.size(), '\0'));
    return b;
}

// The sensor's registers 0..255 as bytes.
struct Image {
    QByteArray bytes = QByteArray(512, '\0');

    void put(int reg, int first, int second)
    {
        bytes[2 * reg] = char(first);
        bytes[2 * reg + 1] = char(second);
    }
    void put32(int reg, qint32 v)
    {
        const quint32 u = quint32(v);
        put(reg, u & 0xFF, (u >> 8) & 0xFF);
        put(reg + 1, (u >> 16) & 0xFF, (u >> 24) & 0xFF);
    }
    QByteArray registers(int first, int count) const { return bytes.mid(2 * first, 2 * count); }
};

// Identity of serial 12345 (bytes 0x39 0x30), type and variant as given, made 15.03.2021,
// and a table of point i (0 = +10): value (10 - i) * 100, count base + i * step.
inline Image sensorImage(quint8 type = 1, quint8 variant = 0, qint32 base = 100000,
                         qint32 step = 1000)
{
    Image im;
    im.put(0, 0xFE, 0xDC);
    im.put(1, 0xBA, 0x98);
    im.put(2, 0x39, 0x30);
    im.put(3, 0x00, type);
    im.put(4, variant, 0x00);
    im.put(5, 15, 3);
    im.put(6, 20, 21);
    im.put(7, 0x10, 0x00);
    im.put(8, 0x18, 0xFC); // -1000
    im.bytes.replace(18, 16, cp1251(QStringLiteral("мкм"), 16));
    im.bytes.replace(34, 32, cp1251(QStringLiteral("Стол 3"), 32));
    im.put(33, 25, 0);
    im.put(34, 0x6E, 0x00);
    im.put(37, 0x11, 0x22);
    for (int i = 0; i < 21; ++i) {
        im.put32(48 + 4 * i, (10 - i) * 100);
        im.put32(50 + 4 * i, base + i * step);
    }
    return im;
}

// The same table as the loader reads it: both numbers of each point big-endian.
inline QByteArray bigEndianTable(qint32 base, qint32 step)
{
    QByteArray d;
    for (int i = 0; i < 21; ++i) {
        const qint32 fields[2] = {(10 - i) * 100, base + i * step};
        for (qint32 v : fields)
            for (int k = 3; k >= 0; --k)
                d.append(char((quint32(v) >> (8 * k)) & 0xFF));
    }
    return d;
}

} // namespace rs485bytes

#include "modbusrtu.h"

namespace modbusrtu
{

quint16 crc16(const char *data, int size)
{
    quint16 crc = 0xFFFF;
    for (int i = 0; i < size; ++i) {
        crc ^= quint8(data[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

quint16 crc16(const QByteArray &bytes)
{
    return crc16(bytes.constData(), bytes.size());
}

bool crcValid(const char *frame, int size)
{
    if (size < 3)
        return false;
    const quint16 crc = crc16(frame, size - 2);
    return quint8(frame[size - 2]) == (crc & 0xFF) && quint8(frame[size - 1]) == (crc >> 8);
}

bool crcValid(const QByteArray &frame)
{
    return crcValid(frame.constData(), frame.size());
}

QByteArray readRequestFrame(int first, int count, quint8 address)
{
    QByteArray frame(kRequestLength - 2, '\0');
    frame[0] = char(address);
    frame[1] = char(kReadHolding);
    frame[2] = char((first >> 8) & 0xFF);
    frame[3] = char(first & 0xFF);
    frame[4] = char((count >> 8) & 0xFF);
    frame[5] = char(count & 0xFF);
    const quint16 crc = crc16(frame);
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

Scan scanReply(const QByteArray &buffer, quint8 address, int count)
{
    const int size = buffer.size();
    const char *b = buffer.constData();
    if (size < 1)
        return {Scan::NeedMore, 0};
    if (quint8(b[0]) != address)
        return {Scan::Skip, 1};
    if (size < 2)
        return {Scan::NeedMore, 0};
    const quint8 function = quint8(b[1]);
    int length = 0;
    if (function == kReadHolding) {
        if (size < 3)
            return {Scan::NeedMore, 0};
        // The byte count tells our reply apart from the reply to another read.
        if (count < 0 || count > kMaxReadCount || quint8(b[2]) != 2 * count)
            return {Scan::Skip, 1};
        length = replyLength(count);
    } else if (function == kReadHoldingException) {
        length = kExceptionLength;
    } else {
        return {Scan::Skip, 1};
    }
    if (size < length)
        return {Scan::NeedMore, 0};
    if (!crcValid(b, length))
        return {Scan::Skip, 1};
    return {function == kReadHolding ? Scan::Reply : Scan::Exception, length};
}

Scan::Kind takeReply(QByteArray &buffer, quint8 address, int count, QByteArray &frame)
{
    int skipped = 0;
    Scan scan;
    // Skipping is counted and done in one go: noise must not cost a copy per byte.
    for (;;) {
        const QByteArray rest =
            QByteArray::fromRawData(buffer.constData() + skipped, buffer.size() - skipped);
        scan = scanReply(rest, address, count);
        if (scan.kind != Scan::Skip)
            break;
        skipped += scan.length;
    }
    if (scan.kind == Scan::NeedMore) {
        buffer.remove(0, skipped);
        return Scan::NeedMore;
    }
    frame = buffer.mid(skipped, scan.length);
    buffer.remove(0, skipped + scan.length);
    return scan.kind;
}

} // namespace modbusrtu

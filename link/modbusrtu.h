#pragma once

#include <QByteArray>
#include <QtGlobal>

// Modbus RTU framing of function 3 (read holding registers), master side: request frames,
// CRC-16/MODBUS and the search for a reply in the bytes read from a shared line.
namespace modbusrtu
{

constexpr quint8 kReadHolding = 0x03;
constexpr quint8 kReadHoldingException = 0x83;
constexpr int kExceptionLength = 5;
constexpr int kRequestLength = 8;
// A reply of n registers is 5 + 2n bytes; a byte count is one byte, so n <= 125.
constexpr int kMaxReadCount = 125;

constexpr int replyLength(int count)
{
    return 5 + 2 * count;
}

// CRC-16/MODBUS: initial value 0xFFFF, reflected polynomial 0xA001.
quint16 crc16(const char *data, int size);
quint16 crc16(const QByteArray &bytes);
// True when the last two bytes are the CRC (low byte first) of the bytes before them.
bool crcValid(const QByteArray &frame);
bool crcValid(const char *frame, int size);

// The eight bytes that ask slave address for count registers from register first.
QByteArray readRequestFrame(int first, int count, quint8 address);

// What the front of a receive buffer holds for the request on the line.
struct Scan {
    enum Kind {
        NeedMore,  // the start of this slave's reply to it; wait for more bytes
        Reply,     // a complete reply with a valid CRC, length bytes long
        Exception, // a complete exception reply of this slave with a valid CRC
        Skip,      // no reply of ours starts here: drop length bytes and look again
    };
    Kind kind = NeedMore;
    int length = 0;
};

// Looks for the reply of slave address to a read of count registers at the front of
// buffer. Bytes of other slaves, replies to other requests, replies with a wrong CRC and
// noise are skipped one byte at a time, so the search always makes progress and finds a
// reply that follows them.
Scan scanReply(const QByteArray &buffer, quint8 address, int count);

// Drops from the front of buffer every byte that cannot begin the reply looked for, then
// takes that reply out into frame when it is complete. Returns Reply or Exception with the
// frame, or NeedMore with buffer empty or holding the start of a possible reply.
Scan::Kind takeReply(QByteArray &buffer, quint8 address, int count, QByteArray &frame);

} // namespace modbusrtu

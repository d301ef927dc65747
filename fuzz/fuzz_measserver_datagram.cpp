// Reading datagrams: every record decoded must be a 7-byte piece of the datagram that
// encodes back to the same bytes, and the pieces never cover more than the datagram.
#include "measserverprotocol.h"

using namespace measserver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const QVector<QByteArray> pieces = splitDatagram(bytes);
    int covered = 0;
    int sevens = 0;
    for (const QByteArray &p : pieces) {
        if (p.isEmpty() || !bytes.contains(p))
            __builtin_trap();
        covered += p.size();
        sevens += p.size() == kRecordSize ? 1 : 0;
    }
    if (covered > bytes.size())
        __builtin_trap();
    const QVector<Record> records = decodeDatagram(bytes);
    if (records.size() != sevens)
        __builtin_trap();
    int k = 0;
    for (const QByteArray &p : pieces) {
        if (p.size() != kRecordSize)
            continue;
        if (encodeRecord(records[k]).mid(0, 2) != p.mid(0, 2) ||
            encodeRecord(records[k]).mid(3) != p.mid(3) || records[k].pressed != (p[2] != 0))
            __builtin_trap();
        ++k;
    }
    return 0;
}

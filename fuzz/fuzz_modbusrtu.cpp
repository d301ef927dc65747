// Modbus RTU replies of the RS-485 sensor: the first byte picks the request looked for, the
// rest arrives in chunks whose sizes come from the data itself; every reply found is decoded
// against the register map and fed to the table gathering.
#include "modbusrtu.h"
#include "modbusvtmap.h"

namespace
{
const int kReads[][2] = {{0, 38}, {48, 88}, {92, 80}, {37, 2}, {0, 125}, {120, 30}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int *read = kReads[data[0] % (sizeof kReads / sizeof kReads[0])];
    const quint8 address = (data[0] & 0x80) ? 17 : data[1];
    QByteArray buffer;
    QByteArray table;
    size_t at = 2;
    while (at < size) {
        const size_t chunk = 1 + data[at] % 97;
        ++at;
        const size_t take = chunk < size - at ? chunk : size - at;
        buffer.append(reinterpret_cast<const char *>(data + at), int(take));
        at += take;
        for (;;) {
            QByteArray frame;
            const modbusrtu::Scan::Kind kind =
                modbusrtu::takeReply(buffer, address, read[1], frame);
            if (kind == modbusrtu::Scan::NeedMore)
                break;
            if (!modbusrtu::crcValid(frame) || quint8(frame[0]) != address)
                __builtin_trap();
            if (kind == modbusrtu::Scan::Reply) {
                if (frame.size() != modbusrtu::replyLength(read[1]))
                    __builtin_trap();
                const modbusvt::Block block = modbusvt::decodeBlock(read[0], read[1], frame);
                if (modbusvt::gatherTable(table, block) && table.size() < modbusvt::kTableBytes)
                    __builtin_trap();
            } else if (frame.size() != modbusrtu::kExceptionLength) {
                __builtin_trap();
            }
        }
        // What is kept must be able to begin the reply looked for.
        if (!buffer.isEmpty() && quint8(buffer[0]) != address)
            __builtin_trap();
    }
    // Frames too short for their registers decode to what they hold, nothing more.
    modbusvt::decodeBlock(read[0], read[1],
                          QByteArray(reinterpret_cast<const char *>(data), int(size)));
    return 0;
}

// Register caches of a measurement server: the data is a list of (register number, value)
// pairs, with the header made valid when the first byte says so; every reader runs on every
// index and must stay within its documented range.
#include "measserverprotocol.h"

using namespace measserver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    RegisterMap regs;
    if (data[0] & 1) {
        regs.insert(1, qint16(kSignature1));
        regs.insert(2, qint16(kSignature2));
        regs.insert(3, kVersion);
    }
    for (size_t at = 1; at + 4 <= size; at += 4) {
        const qint16 number = qint16(data[at] | (data[at + 1] << 8));
        const qint16 value = qint16(data[at + 2] | (data[at + 3] << 8));
        regs.insert(number, value);
    }
    const int count = sensorCount(regs);
    if (count < 0 || count > kMaxSensors || (count > 0 && !isMeasServer(regs)))
        __builtin_trap();
    for (int i = -2; i < kMaxSensors + 2; ++i) {
        const int id = sensorId(regs, i);
        if (id < 0 || id > 0xFFFF)
            __builtin_trap();
        if (!sensorDate(regs, i).isValid())
            __builtin_trap();
        const int lo = sensorRangeMin(regs, i);
        const int hi = sensorRangeMax(regs, i);
        if (lo < -2147484 || lo > 2147484 || hi < -2147484 || hi > 2147484)
            __builtin_trap();
        (void)sensorValue(regs, i);
        (void)sensorActive(regs, i);
        (void)sensorTypeText(regs, i);
        (void)sensorZeroRange(regs, i);
        (void)sensorPresetRange(regs, i);
        if (sensorUnit(regs, i).size() > 16 || sensorUserName(regs, i).size() > 32)
            __builtin_trap();
        if (i >= 0 && i < count) {
            const int found = indexOfId(regs, id);
            if (found < 0 || found > i || sensorId(regs, found) != id)
                __builtin_trap();
        }
    }
    return 0;
}

// Register caches of a measurement server: the data is a list of (register number, value)
// pairs, with the header made valid when the first byte says so; every reader runs on the
// indices the data reaches and on the edges, and must stay within its documented range.
#include "measserverprotocol.h"

#include <algorithm>

using namespace measserver;

namespace
{
void probe(const RegisterMap &regs, int i, int count)
{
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
} // namespace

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
    // An index's readers see only its identifier register and its block, so all indices the
    // data leaves alone read alike: sweeping every one of them made each input cost hundreds
    // of text decodings and map look-ups for nothing new. The edges stand for them.
    QVector<int> indices = {
        -2, -1, 0, 1, count - 1, count, kMaxSensors - 1, kMaxSensors, kMaxSensors + 1};
    for (auto it = regs.cbegin(); it != regs.cend(); ++it) {
        const int number = it.key();
        if (number >= kRegIdBase && number < kRegIdBase + kMaxSensors)
            indices.append(number - kRegIdBase);
        else if (number >= kRegBlockBase)
            indices.append(std::min((number - kRegBlockBase) / kBlockStride, kMaxSensors + 1));
    }
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    for (int i : indices)
        probe(regs, i, count);
    return 0;
}

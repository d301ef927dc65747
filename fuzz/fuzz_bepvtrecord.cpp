// The converter's identification record, as received after "INIT".
#include "bepvtprotocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const int at = bepvt::findRecord(bytes);
    const bepvt::Record rec = bepvt::parseRecord(at >= 0 ? bytes.mid(at) : bytes);
    if (!rec.table.isEmpty()) {
        CalibrationPoints points;
        CalibrationSegments segments;
        if (!calibration::load(rec.table, rec.valueWidth(), 4, rec.precision, points, segments)) {
            bepvt::SaveFields f;
            f.points = points;
            f.unit = rec.unit;
            f.name = rec.userName;
            f.precision = rec.precision;
            const QByteArray block = bepvt::buildSaveBlock(f);
            if (block.size() != bepvt::saveBlockSize(rec.precision == 2))
                __builtin_trap();
        }
    }
    return 0;
}

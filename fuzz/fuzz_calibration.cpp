// Calibration table bytes: the first byte picks the widths and precision, the rest is the
// table; the conversion is then run over counts taken from the table's own ends.
#include "calibration.h"

#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int valueWidth = (data[0] & 1) ? 4 : 2;
    const int countWidth = (data[0] & 2) ? 4 : 2;
    const int precision = (data[0] & 4) ? 2 : 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), int(size - 1));
    CalibrationPoints points;
    CalibrationSegments segments;
    const bool failed =
        calibration::load(bytes, valueWidth, countWidth, precision, points, segments);
    if (!failed && (points.size() != 21 || segments.size() != 20))
        __builtin_trap();
    const qint32 probes[] = {0, std::numeric_limits<qint32>::min(),
                             std::numeric_limits<qint32>::max(), -1, 1};
    float value = 0;
    for (qint32 x : probes)
        calibration::convert(segments, x, value);
    for (const CalibrationPoint &p : points)
        calibration::convert(segments, p.count, value);
    calibration::rangeMax(points, 100);
    calibration::rangeMin(points, std::numeric_limits<int>::min());
    calibration::displayPoints(points, precision);
    return 0;
}

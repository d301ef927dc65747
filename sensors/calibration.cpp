#include "calibration.h"

#include <limits>

namespace calibration
{
namespace
{

qint32 readBigEndian(const QByteArray &bytes, int offset, int width)
{
    quint32 raw = 0;
    for (int i = 0; i < width; ++i)
        raw = (raw << 8) | quint8(bytes.at(offset + i));
    if (width == 2)
        return qint16(quint16(raw));
    return qint32(raw);
}

bool validWidth(int width)
{
    return width == 2 || width == 4;
}

qint32 divided(qint64 m, int divisor)
{
    if (divisor != 0)
        m /= qAbs(qint64(divisor));
    return qint32(m);
}

} // namespace

bool load(const QByteArray &bytes, int valueWidth, int countWidth, int precision,
          CalibrationPoints &points, CalibrationSegments &segments)
{
    points.clear();
    segments.clear();
    if (!validWidth(valueWidth) || !validWidth(countWidth))
        return true;
    const int stride = valueWidth + countWidth;
    if (bytes.size() < kPointCount * stride)
        return true;
    points.reserve(kPointCount);
    segments.reserve(kSegmentCount);
    const double scale = precision == kHundredths ? 100.0 : 1.0;
    for (int k = 0; k < kSegmentCount; ++k) {
        const qint32 v0 = readBigEndian(bytes, k * stride, valueWidth);
        const qint32 v1 = readBigEndian(bytes, (k + 1) * stride, valueWidth);
        const qint32 c0 = readBigEndian(bytes, k * stride + valueWidth, countWidth);
        const qint32 c1 = readBigEndian(bytes, (k + 1) * stride + valueWidth, countWidth);
        if (c0 == c1)
            return true;
        const double f = v0 / scale;
        const double e = v1 / scale;
        // The count difference can exceed 32 bits.
        const double slope = (e - f) * 1000 / double(qint64(c1) - qint64(c0));
        const double offset = (f - c0 * slope / 1000) * 1000;
        segments.append({slope, offset, c0, c1});
        points.append({v0, c0});
    }
    const int last = kSegmentCount * stride;
    points.append({readBigEndian(bytes, last, valueWidth),
                   readBigEndian(bytes, last + valueWidth, countWidth)});
    return false;
}

int segmentFor(const CalibrationSegments &segments, qint32 x)
{
    if (segments.size() < kSegmentCount)
        return -1;
    for (int k = 0; k < kSegmentCount; ++k) {
        const qint32 lo = segments.at(k).countFrom;
        const qint32 hi = segments.at(k).countTo;
        if (lo < hi) {
            if ((k == 0 && x <= hi) || (lo <= x && x <= hi))
                return k;
        } else if (lo > hi) {
            if ((k == 0 && x >= hi) || (hi <= x && x <= lo))
                return k;
        }
    }
    return kSegmentCount - 1;
}

bool convert(const CalibrationSegments &segments, qint32 x, float &value)
{
    const int k = segmentFor(segments, x);
    if (k < 0)
        return false;
    const CalibrationSegment &s = segments.at(k);
    value = float((x * s.slope + s.offset) / 1000);
    return true;
}

qint32 rangeMax(const CalibrationPoints &points, int divisor)
{
    qint32 m = std::numeric_limits<qint32>::min();
    for (const CalibrationPoint &p : points)
        m = qMax(m, p.value);
    return divided(m, divisor);
}

qint32 rangeMin(const CalibrationPoints &points, int divisor)
{
    qint32 m = std::numeric_limits<qint32>::max();
    for (const CalibrationPoint &p : points)
        m = qMin(m, p.value);
    return divided(m, divisor);
}

CalibrationPoints displayPoints(const CalibrationPoints &points, int precision)
{
    CalibrationPoints shown = points;
    if (precision == kHundredths) {
        for (CalibrationPoint &p : shown)
            p.value /= 100;
    }
    return shown;
}

} // namespace calibration

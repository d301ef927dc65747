#pragma once

#include <QByteArray>
#include <QVector>
#include <QtGlobal>

// A calibration point: a displacement value (whole units, or hundredths in precision mode)
// and the raw count the sensor gave at it. Element 0 is the value, element 1 the count.
struct CalibrationPoint {
    qint32 value = 0;
    qint32 count = 0;

    qint32 operator[](int element) const { return element == 0 ? value : count; }
};

// Linear piece between two neighbouring points; slope and offset are scaled by 1000.
struct CalibrationSegment {
    double slope = 0;
    double offset = 0;
    qint32 countFrom = 0;
    qint32 countTo = 0;
};

Q_DECLARE_TYPEINFO(CalibrationPoint, Q_PRIMITIVE_TYPE);
Q_DECLARE_TYPEINFO(CalibrationSegment, Q_PRIMITIVE_TYPE);

using CalibrationPoints = QVector<CalibrationPoint>;
using CalibrationSegments = QVector<CalibrationSegment>;

namespace calibration
{

constexpr int kPointCount = 21;
constexpr int kSegmentCount = kPointCount - 1;
constexpr int kHundredths = 2;

// Rebuilds points and segments from big-endian table bytes (21 points of a value of
// valueWidth bytes then a count of countWidth bytes, widths 2 or 4). Returns true on
// failure: two neighbouring equal counts (what was built so far stays), or a table that
// is too short or has unsupported widths (nothing built).
bool load(const QByteArray &bytes, int valueWidth, int countWidth, int precision,
          CalibrationPoints &points, CalibrationSegments &segments);

// Index of the segment a raw count falls into; -1 when the table is incomplete.
int segmentFor(const CalibrationSegments &segments, qint32 count);

// The reading for a raw count, or false when the table is incomplete.
bool convert(const CalibrationSegments &segments, qint32 count, float &value);

// Largest / smallest point value divided by |divisor| (truncated; 0 leaves it undivided).
qint32 rangeMax(const CalibrationPoints &points, int divisor);
qint32 rangeMin(const CalibrationPoints &points, int divisor);

// Point values for display: in precision mode hundredths become whole units (truncated).
CalibrationPoints displayPoints(const CalibrationPoints &points, int precision);

} // namespace calibration

#include "vt21detect.h"

VT21Detect::VT21Detect(const QSerialPortInfo &info, QObject *parent) : VTDetect(info, parent) {}

VT21Detect::VT21Detect(const QString &devicePath, QObject *parent) : VTDetect(devicePath, parent) {}

VT21Detect::~VT21Detect() = default;

bool VT21Detect::LoadCalibration(const QByteArray &bytes, int valueWidth, int countWidth)
{
    return calibration::load(bytes, valueWidth, countWidth, precision, points, segments);
}

bool VT21Detect::ConvertReading(int count)
{
    emit NewDataMeas(count);
    float converted = 0;
    if (!calibration::convert(segments, count, converted))
        return false;
    value = converted;
    emit NewMeasure(value);
    return true;
}

void VT21Detect::UpdateRangeMax(int divisor)
{
    rangeMax = calibration::rangeMax(points, divisor);
}

void VT21Detect::UpdateRangeMin(int divisor)
{
    rangeMin = calibration::rangeMin(points, divisor);
}

CalibrationPoints VT21Detect::DisplayPoints() const
{
    return calibration::displayPoints(points, precision);
}

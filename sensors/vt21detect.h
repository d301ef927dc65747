#pragma once

#include "calibration.h"
#include "vtdetect.h"

// A sensor whose raw counts become readings through its own 21-point calibration table.
class VT21Detect : public VTDetect
{
    Q_OBJECT
public:
    VT21Detect(const QSerialPortInfo &info, QObject *parent);
    VT21Detect(const QString &devicePath, QObject *parent);
    ~VT21Detect() override;

    // Rebuilds the table from record bytes; true when the table is unusable.
    bool LoadCalibration(const QByteArray &bytes, int valueWidth, int countWidth);
    // One raw count: NewDataMeas always, a reading and NewMeasure once a table is loaded;
    // true when it gave a reading.
    bool ConvertReading(int count);
    void UpdateRangeMax(int divisor);
    void UpdateRangeMin(int divisor);
    CalibrationPoints DisplayPoints() const;

    int MeasPeriods() const { return measPeriods; }
    int PointMask() const { return pointMask; }
    int Precision() const { return precision; }
    const CalibrationPoints &Points() const { return points; }

signals:
    void NewDataMeas(int dataMeas);

protected:
    qint32 measPeriods = 0;
    qint32 pointMask = 0;
    CalibrationPoints points;
    CalibrationSegments segments;
    qint32 precision = 0;
};

#pragma once

#include "calibration.h"

#include <QByteArray>
#include <QDate>
#include <QString>

// Byte formats of the converter sensor: identification record, measurement frames and the
// configuration block of "SAVE". Multi-byte integers are big-endian.
namespace bepvt
{

constexpr int kHeaderSize = 28;
constexpr int kNameSize = 16;
constexpr int kFrameSize = 12;

// Calibration table bytes, record and "SAVE" block lengths, normal or precision mode.
constexpr int tableSize(bool precise)
{
    return calibration::kPointCount * (precise ? 8 : 6);
}
constexpr int recordSize(bool precise)
{
    return 50 + tableSize(precise);
}
constexpr int saveBlockSize(bool precise)
{
    return 38 + tableSize(precise);
}
// Read buffers: during identification (largest record + 24) and while measuring.
constexpr int kInitReadBuffer = recordSize(true) + 24;
constexpr int kMeasureReadBuffer = 24;

QByteArray recordMarker();
QByteArray frameMarker();

// Type text and precision (2 = hundredths) from the type, variant and accuracy bytes.
QString typeText(quint8 type, quint8 variant, quint8 accuracy);
int typePrecision(quint8 type, quint8 accuracy);

// Where the record starts: only the first 0xDD of the data is looked at; -1 when it
// does not begin the marker.
int findRecord(const QByteArray &data);

// The record fields, each with whether the record was long enough to carry it.
struct Record {
    bool error = false;
    bool hasSerial = false;
    quint16 serialNumber = 0;
    bool hasType = false;
    QString typeName;
    int precision = 0;
    bool hasDate = false;
    QDate manufactureDate;
    bool hasMeasPeriods = false;
    qint32 measPeriods = 0;
    bool hasZeroRange = false;
    qint32 zeroRange = 0;
    bool hasPresetRange = false;
    qint32 presetRange = 0;
    bool hasUnit = false;
    QString unit;
    bool hasUserName = false;
    QString userName;
    bool hasPointMask = false;
    qint32 pointMask = 0;
    // The calibration table bytes; empty when the record is too short for it.
    QByteArray table;
    int valueWidth() const { return precision == calibration::kHundredths ? 4 : 2; }
};

// Parses a record that starts at its marker. The table is only cut out here; loading it
// is the caller's, and its failure is an error too.
Record parseRecord(const QByteArray &record);

// The raw reading (first counter minus second) of the newest frame in a batch; false when
// the newest marker is missing or not followed by both counters.
bool newestFrameReading(const QByteArray &batch, qint32 &reading);

struct SaveFields {
    qint32 measPeriods = 0;
    qint32 rangeMax = 0;
    qint32 zeroRange = 0;
    qint32 presetRange = 0;
    QString unit;
    CalibrationPoints points;
    QString name;
    qint32 pointMask = 0;
    int precision = 0;
};

// The "SAVE" command with the configuration block; empty when the table is not complete,
// since writing it would overwrite the sensor's calibration.
QByteArray buildSaveBlock(const SaveFields &fields);

} // namespace bepvt

#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The register map of the RS-485 displacement sensor. Numbers are stored least significant
// byte first within and across registers; "first" and "second" byte are as received.
namespace modbusvt
{

constexpr int kIdentFirst = 0;
constexpr int kIdentCount = 38;
constexpr int kCountFirst = 37;
constexpr int kCountCount = 2;
constexpr int kTableFirst = 48;
constexpr int kTableFirstCount = 88;
constexpr int kTableSecond = 92;
constexpr int kTableSecondCount = 80;
constexpr int kTableLastRegister = 131;
// 21 points of a 4-byte value and a 4-byte count.
constexpr int kTableBytes = 168;
constexpr int kTableFirstBytes = (kTableSecond - kTableFirst) * 2;
constexpr int kTableSecondBytes = (kTableLastRegister + 1 - kTableSecond) * 2;

QString typeText(quint8 type);
QString variantText(quint8 variant);

// What one reply block carries, each field with whether the block contained it.
struct Block {
    bool hasSignature = false; // register 0
    bool signatureOk = false;  // registers 0 and 1 as far as present
    bool hasSerial = false;
    qint16 serialNumber = 0;
    bool hasType = false; // typeName is emptied, then typeText appended
    QString typeText;
    bool hasVariant = false; // variantText appended to typeName
    QString variantText;
    bool hasDayMonth = false;
    int day = 0, month = 0;
    bool hasYear = false;
    int year = 0;
    bool hasMeasPeriods = false;
    qint16 measPeriods = 0;
    bool hasRangeMax = false;
    qint16 rangeMax = 0;
    bool hasUnit = false;
    QString unit;
    bool hasUserName = false;
    QString userName;
    bool hasZeroRange = false;
    qint16 zeroRange = 0;
    bool hasPresetRange = false;
    qint16 presetRange = 0;
    bool hasCount = false; // both halves in this block
    qint32 count = 0;
    bool tableStart = false; // register 48: the table is gathered anew
    QByteArray tableFirst;   // registers 48-91 reordered, when all present
    bool hasTableSecond = false;
    QByteArray tableSecond; // registers 92-131 reordered, when all present
};

// Decodes count registers from register first out of a whole reply frame (data from byte
// 3 on). Registers the frame is too short for are left out.
Block decodeBlock(int first, int count, const QByteArray &frame);

// Each 4-byte number of 8-byte groups reversed (bytes 3,2,1,0,7,6,5,4), so the table
// reads most significant byte first.
QByteArray reorderTable(const QByteArray &bytes);

// Adds the table parts of a block to the gathered bytes; true when they now hold a whole
// table that starts at point +10 and should be loaded. A second half that comes before
// any first half is not kept: it would stand where the first half belongs.
bool gatherTable(QByteArray &tableBytes, const Block &block);

} // namespace modbusvt

#include "modbusvtmap.h"

#include "textcodec.h"

namespace modbusvt
{

namespace
{
constexpr int kUnitFirst = 9;
constexpr int kUnitRegisters = 8;
constexpr int kNameFirst = 17;
constexpr int kNameRegisters = 16;
constexpr int kDataOffset = 3;

qint16 le16(quint8 first, quint8 second)
{
    return qint16(quint16(first | (second << 8)));
}
} // namespace

QString typeText(quint8 type)
{
    switch (type) {
    case 1:
    case 3:
        return QStringLiteral("Датчик с частотным преобразованием");
    case 2:
        return QStringLiteral("Датчик с синхронным детектированием");
    case 4:
        return QStringLiteral("Датчик с манометрическим преобразованием");
    default:
        return QString();
    }
}

QString variantText(quint8 variant)
{
    switch (variant) {
    case 0:
        return QStringLiteral(" с ADG419");
    case 1:
        return QStringLiteral(" с ADG419 и RS-232");
    default:
        return QString();
    }
}

QByteArray reorderTable(const QByteArray &bytes)
{
    QByteArray out(bytes.size() / 8 * 8, '\0');
    for (int g = 0; g + 8 <= bytes.size(); g += 8) {
        for (int i = 0; i < 4; ++i) {
            out[g + i] = bytes[g + 3 - i];
            out[g + 4 + i] = bytes[g + 7 - i];
        }
    }
    return out;
}

Block decodeBlock(int first, int count, const QByteArray &frame)
{
    Block b;
    const int available = qMax(0, (frame.size() - kDataOffset) / 2);
    const int n = qMin(count, available);
    const auto byteAt = [&](int reg, int which) {
        return quint8(frame[kDataOffset + 2 * (reg - first) + which]);
    };
    const auto contains = [&](int from, int registers) {
        return from >= first && from + registers <= first + n;
    };
    const auto field = [&](int from, int registers) {
        return frame.mid(kDataOffset + 2 * (from - first), 2 * registers);
    };
    bool lowCount = false;
    quint16 low = 0;
    for (int k = 0; k < n; ++k) {
        const int reg = first + k;
        const quint8 lo = byteAt(reg, 0);
        const quint8 hi = byteAt(reg, 1);
        switch (reg) {
        case 0:
            b.hasSignature = true;
            b.signatureOk = lo == 0xFE && hi == 0xDC;
            break;
        case 1:
            b.signatureOk = b.signatureOk && lo == 0xBA && hi == 0x98;
            break;
        case 2:
            b.hasSerial = true;
            b.serialNumber = le16(lo, hi);
            break;
        case 3:
            b.hasType = true;
            b.typeText = typeText(hi);
            break;
        case 4:
            b.hasVariant = true;
            b.variantText = variantText(lo);
            break;
        case 5:
            b.hasDayMonth = true;
            b.day = lo;
            b.month = hi;
            break;
        case 6:
            b.hasYear = true;
            b.year = lo * 100 + hi;
            break;
        case 7:
            b.hasMeasPeriods = true;
            b.measPeriods = le16(lo, hi);
            break;
        case 8:
            b.hasRangeMax = true;
            b.rangeMax = le16(lo, hi);
            break;
        case kUnitFirst:
            if (contains(kUnitFirst, kUnitRegisters)) {
                b.hasUnit = true;
                b.unit = textFromBytes(field(kUnitFirst, kUnitRegisters), "Windows-1251");
            }
            break;
        case kNameFirst:
            if (contains(kNameFirst, kNameRegisters)) {
                b.hasUserName = true;
                b.userName = textFromBytes(field(kNameFirst, kNameRegisters), "Windows-1251");
            }
            break;
        case 33:
            b.hasZeroRange = true;
            b.zeroRange = le16(lo, hi);
            break;
        case 34:
            b.hasPresetRange = true;
            b.presetRange = le16(lo, hi);
            break;
        case kCountFirst:
            lowCount = true;
            low = quint16(lo | (hi << 8));
            break;
        case kCountFirst + 1:
            if (lowCount) {
                b.hasCount = true;
                b.count = qint32(quint32(low) | (quint32(lo) << 16) | (quint32(hi) << 24));
            }
            break;
        case kTableFirst:
            b.tableStart = true;
            if (contains(kTableFirst, kTableSecond - kTableFirst))
                b.tableFirst = reorderTable(field(kTableFirst, kTableSecond - kTableFirst));
            break;
        case kTableSecond:
            if (contains(kTableSecond, kTableLastRegister + 1 - kTableSecond)) {
                b.hasTableSecond = true;
                b.tableSecond =
                    reorderTable(field(kTableSecond, kTableLastRegister + 1 - kTableSecond));
            }
            break;
        default:
            break;
        }
    }
    return b;
}

bool gatherTable(QByteArray &tableBytes, const Block &block)
{
    if (block.tableStart) {
        tableBytes.clear();
        tableBytes.append(block.tableFirst);
    }
    if (!block.hasTableSecond)
        return false;
    if (tableBytes.size() < kTableFirstBytes)
        return false;
    tableBytes.append(block.tableSecond);
    return tableBytes.size() >= kTableBytes;
}

} // namespace modbusvt

#include "bepvtprotocol.h"

#include "textcodec.h"

namespace bepvt
{
namespace
{

const char kCodePage[] = "Windows-1251";

quint32 readU32(const QByteArray &b, int offset)
{
    return (quint32(quint8(b.at(offset))) << 24) | (quint32(quint8(b.at(offset + 1))) << 16) |
           (quint32(quint8(b.at(offset + 2))) << 8) | quint32(quint8(b.at(offset + 3)));
}

quint16 readU16(const QByteArray &b, int offset)
{
    return quint16((quint8(b.at(offset)) << 8) | quint8(b.at(offset + 1)));
}

void appendU16(QByteArray &out, quint32 v)
{
    out.append(char((v >> 8) & 0xFF));
    out.append(char(v & 0xFF));
}

void appendU32(QByteArray &out, quint32 v)
{
    appendU16(out, v >> 16);
    appendU16(out, v);
}

// Encoded text cut or padded with spaces to a fixed width.
QByteArray fixedText(const QString &text, int width)
{
    QByteArray bytes = bytesFromText(text, kCodePage).left(width);
    if (bytes.size() < width)
        bytes.append(QByteArray(width - bytes.size(), ' '));
    return bytes;
}

} // namespace

QByteArray recordMarker()
{
    return QByteArray("\xDD\xCC\xBB\xAA", 4);
}

QByteArray frameMarker()
{
    return QByteArray("\xBF\xB5\xD5\xBD", 4);
}

QString typeText(quint8 type, quint8 variant, quint8 accuracy)
{
    switch (type) {
    case 1:
        return QStringLiteral("Датчик с частотным преобразованием");
    case 2:
        return QStringLiteral("Датчик с синхронным детектированием");
    case 3: {
        QString text = QStringLiteral("Датчик с частотным преобразованием");
        if (variant == 0)
            text += QStringLiteral(" с ADG419");
        else if (variant == 1)
            text += QStringLiteral(" с ADG419 и RS-232");
        if (accuracy == 0x2C)
            text += QStringLiteral(" точный");
        return text;
    }
    case 4:
        return QStringLiteral("Датчик с манометрическим преобразованием");
    case 5:
        return QStringLiteral("Индикаторная головка цифровая КР17");
    default:
        return QStringLiteral("Тип датчика не определен");
    }
}

int typePrecision(quint8 type, quint8 accuracy)
{
    if (type == 5 || (type == 3 && accuracy == 0x2C))
        return calibration::kHundredths;
    return 0;
}

int findRecord(const QByteArray &data)
{
    const int at = data.indexOf(char(0xDD));
    if (at < 0 || data.mid(at, 4) != recordMarker())
        return -1;
    return at;
}

Record parseRecord(const QByteArray &r)
{
    Record rec;
    const int n = r.size();
    if (n >= 7) {
        rec.hasSerial = true;
        rec.serialNumber = readU16(r, 4);
    } else {
        rec.error = true;
    }
    if (n >= 10) {
        const quint8 type = quint8(r.at(6));
        const quint8 variant = quint8(r.at(7));
        const quint8 accuracy = quint8(r.at(8));
        rec.hasType = true;
        rec.typeName = typeText(type, variant, accuracy);
        rec.precision = typePrecision(type, accuracy);
    } else {
        rec.error = true;
    }
    if (n >= 17) {
        const int day = quint8(r.at(12));
        const int month = quint8(r.at(13));
        const int year = quint8(r.at(14)) * 100 + quint8(r.at(15));
        rec.hasDate = true;
        rec.manufactureDate = QDate(year, month, day);
        if (!rec.manufactureDate.isValid())
            rec.manufactureDate = QDate(2021, 9, 1);
    } else {
        rec.error = true;
    }
    if (n >= 19) {
        rec.hasMeasPeriods = true;
        rec.measPeriods = qint16(readU16(r, 16));
    }
    if (n >= 23) {
        rec.hasZeroRange = true;
        rec.zeroRange = qint16(readU16(r, 20));
    }
    if (n >= 25) {
        rec.hasPresetRange = true;
        rec.presetRange = qint16(readU16(r, 22));
    } else {
        rec.error = true;
    }
    if (n >= 29) {
        rec.hasUnit = true;
        rec.unit = textFromBytes(r.mid(24, 4), kCodePage);
    } else {
        rec.error = true;
    }
    const int t = tableSize(rec.precision == calibration::kHundredths);
    if (n >= 45 + t) {
        rec.hasUserName = true;
        rec.userName = textFromBytes(r.mid(28 + t, kNameSize), kCodePage);
    } else {
        rec.error = true;
    }
    if (n >= 49 + t) {
        rec.hasPointMask = true;
        rec.pointMask = qint32(readU32(r, 44 + t));
    } else {
        rec.error = true;
    }
    if (n >= 28 + t)
        rec.table = r.mid(kHeaderSize, t);
    else
        rec.error = true;
    return rec;
}

bool newestFrameReading(const QByteArray &batch, qint32 &reading)
{
    const int at = batch.lastIndexOf(frameMarker());
    if (at < 0 || batch.size() - (at + 4) < 8)
        return false;
    // Two's-complement difference, as the converter counts wrap around.
    reading = qint32(readU32(batch, at + 4) - readU32(batch, at + 8));
    return true;
}

QByteArray buildSaveBlock(const SaveFields &f)
{
    if (f.points.size() != calibration::kPointCount)
        return QByteArray();
    const bool precise = f.precision == calibration::kHundredths;
    QByteArray out;
    out.reserve(saveBlockSize(precise));
    out.append("SAVE");
    appendU16(out, quint32(f.measPeriods));
    appendU16(out, quint32(f.rangeMax));
    appendU16(out, quint32(f.zeroRange));
    appendU16(out, quint32(f.presetRange));
    out.append(fixedText(f.unit, 4));
    for (const CalibrationPoint &p : f.points) {
        if (precise)
            appendU32(out, quint32(p.value));
        else
            appendU16(out, quint32(p.value));
        appendU32(out, quint32(p.count));
    }
    out.append(fixedText(f.name.left(kNameSize), kNameSize));
    appendU32(out, quint32(f.pointMask));
    out.append("\x55\x55", 2);
    return out;
}

} // namespace bepvt

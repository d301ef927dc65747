#include "measserverprotocol.h"

#include "textcodec.h"

#include <limits>

namespace measserver
{

namespace
{
const QByteArray kSeparator(6, ' ');

bool validIndex(int index)
{
    return index >= 0 && index < kMaxSensors;
}

quint16 unsignedRegister(const RegisterMap &regs, int number)
{
    return quint16(registerValue(regs, number));
}
} // namespace

qint16 registerValue(const RegisterMap &regs, int number)
{
    if (number < std::numeric_limits<qint16>::min() || number > std::numeric_limits<qint16>::max())
        return 0;
    return regs.value(qint16(number), 0);
}

qint32 value32(const RegisterMap &regs, int number)
{
    const quint32 high = unsignedRegister(regs, number);
    const quint32 low = unsignedRegister(regs, number + 1);
    return qint32((high << 16) | low);
}

QString registerText(const RegisterMap &regs, int first, int count)
{
    QByteArray bytes;
    bytes.reserve(count * 2);
    for (int r = first; r < first + count; ++r) {
        const quint16 word = unsignedRegister(regs, r);
        bytes.append(char(word >> 8));
        bytes.append(char(word & 0xFF));
    }
    return textFromBytes(bytes, "Windows-1251");
}

bool isMeasServer(const RegisterMap &regs)
{
    return unsignedRegister(regs, kRegSignature1) == kSignature1 &&
           unsignedRegister(regs, kRegSignature2) == kSignature2 &&
           registerValue(regs, kRegVersion) == kVersion;
}

int sensorCount(const RegisterMap &regs)
{
    if (!isMeasServer(regs))
        return 0;
    const int n = registerValue(regs, kRegSensorCount);
    if (n < 0)
        return 0;
    return n > kMaxSensors ? kMaxSensors : n;
}

int sensorId(const RegisterMap &regs, int index)
{
    if (!validIndex(index))
        return 0;
    return unsignedRegister(regs, kRegIdBase + index);
}

float sensorValue(const RegisterMap &regs, int index)
{
    if (!validIndex(index))
        return 0.0f;
    return float(double(value32(regs, blockRegister(index, kOffReading))) / 1000.0);
}

bool sensorActive(const RegisterMap &regs, int index)
{
    if (!validIndex(index))
        return false;
    return registerValue(regs, blockRegister(index, kOffActive)) == 1;
}

QString sensorTypeText(int code)
{
    switch (code) {
    case 1:
        return QStringLiteral("Датчик с частотным преобразованием");
    case 2:
        return QStringLiteral("Датчик с синхронным детектированием");
    case 3:
        return QStringLiteral("Датчик с частотным преобразованием с ADG419");
    case 4:
        return QStringLiteral("Датчик с манометрическим преобразованием");
    case 5:
        return QStringLiteral("Датчик для вискозиметра ЛТС-4М");
    default:
        return QStringLiteral("Тип не определен");
    }
}

QString sensorTypeText(const RegisterMap &regs, int index)
{
    if (!validIndex(index))
        return sensorTypeText(0);
    return sensorTypeText(registerValue(regs, blockRegister(index, kOffType)));
}

QDate sensorDate(const RegisterMap &regs, int index)
{
    const QDate fallback(2021, 9, 1);
    if (!validIndex(index))
        return fallback;
    const quint16 dayMonth = unsignedRegister(regs, blockRegister(index, kOffDayMonth));
    const int year = registerValue(regs, blockRegister(index, kOffYear));
    // QDate accepts years before Christ; a manufacture date never has one.
    if (year <= 0)
        return fallback;
    const QDate date(year, dayMonth & 0xFF, dayMonth >> 8);
    return date.isValid() ? date : fallback;
}

int sensorRangeMin(const RegisterMap &regs, int index)
{
    if (!validIndex(index))
        return 0;
    return value32(regs, blockRegister(index, kOffRangeMin)) / 1000;
}

int sensorRangeMax(const RegisterMap &regs, int index)
{
    if (!validIndex(index))
        return 0;
    return value32(regs, blockRegister(index, kOffRangeMax)) / 1000;
}

int sensorZeroRange(const RegisterMap &regs, int index)
{
    if (!validIndex(index))
        return 0;
    return registerValue(regs, blockRegister(index, kOffZeroRange));
}

int sensorPresetRange(const RegisterMap &regs, int index)
{
    if (!validIndex(index))
        return 0;
    return registerValue(regs, blockRegister(index, kOffPresetRange));
}

QString sensorUnit(const RegisterMap &regs, int index)
{
    if (!validIndex(index))
        return QString();
    return registerText(regs, blockRegister(index, kOffUnit), kUnitRegs);
}

QString sensorUserName(const RegisterMap &regs, int index)
{
    if (!validIndex(index))
        return QString();
    return registerText(regs, blockRegister(index, kOffUserName), kUserNameRegs);
}

int indexOfId(const RegisterMap &regs, int id)
{
    const quint16 wanted = quint16(id);
    const int n = sensorCount(regs);
    for (int i = 0; i < n; ++i) {
        if (quint16(sensorId(regs, i)) == wanted)
            return i;
    }
    return -1;
}

QVector<QByteArray> splitDatagram(const QByteArray &data)
{
    QVector<QByteArray> pieces;
    int start = 0;
    while (start <= data.size()) {
        int sep = data.indexOf(kSeparator, start);
        if (sep < 0)
            sep = data.size();
        if (sep > start)
            pieces.append(data.mid(start, sep - start));
        start = sep + kSeparator.size();
    }
    return pieces;
}

QVector<Record> decodeDatagram(const QByteArray &data)
{
    QVector<Record> records;
    const QVector<QByteArray> pieces = splitDatagram(data);
    records.reserve(pieces.size());
    for (const QByteArray &piece : pieces) {
        if (piece.size() != kRecordSize)
            continue;
        const auto *b = reinterpret_cast<const uchar *>(piece.constData());
        Record rec;
        rec.id = quint16(b[0] | (b[1] << 8));
        rec.pressed = b[2] != 0;
        rec.raw = qint32(quint32(b[3]) | (quint32(b[4]) << 8) | (quint32(b[5]) << 16) |
                         (quint32(b[6]) << 24));
        records.append(rec);
    }
    return records;
}

QByteArray encodeRecord(const Record &record)
{
    QByteArray out(kRecordSize, '\0');
    const quint32 raw = quint32(record.raw);
    out[0] = char(record.id & 0xFF);
    out[1] = char(record.id >> 8);
    out[2] = char(record.pressed ? 1 : 0);
    out[3] = char(raw & 0xFF);
    out[4] = char((raw >> 8) & 0xFF);
    out[5] = char((raw >> 16) & 0xFF);
    out[6] = char((raw >> 24) & 0xFF);
    return out;
}

} // namespace measserver

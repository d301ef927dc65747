#include "convertersim.h"

#include "simoptions.h"

#include <QTextCodec>
#include <QtEndian>

#include <cmath>

namespace
{
QByteArray encodePadded(const QString &text, int width)
{
    QTextCodec *codec = QTextCodec::codecForName("Windows-1251");
    QByteArray b = codec->fromUnicode(text).left(width);
    b.append(QByteArray(width - b.size(), ' '));
    return b;
}

QString decode(const QByteArray &b)
{
    QByteArray c = b;
    c.replace('\0', ' ');
    return QTextCodec::codecForName("Windows-1251")->toUnicode(c).trimmed();
}

void put16(QByteArray &b, quint16 v)
{
    b.append(char(v >> 8)).append(char(v));
}

void put32(QByteArray &b, quint32 v)
{
    put16(b, quint16(v >> 16));
    put16(b, quint16(v));
}

quint32 get(const QByteArray &b, int at, int width)
{
    quint32 v = 0;
    for (int i = 0; i < width; ++i)
        v = (v << 8) | quint8(b[at + i]);
    return v;
}

const QByteArray kWait("WAIT"), kInit("INIT"), kSave("SAVE");
} // namespace

QStringList ConverterSim::keys()
{
    return commonKeys() + QStringList{"serial",    "type",      "variant",     "accuracy",
                                      "precision", "date",      "periods",     "rangeword",
                                      "range",     "zerorange", "presetrange", "unit",
                                      "gain",      "zero",      "nonlinear",   "table",
                                      "name",      "mask",      "base",        "recordlen"};
}

bool ConverterSim::configure(const SimOptions &o, QString *error)
{
    rateDefault(100);
    if (!SimDevice::configure(o, error))
        return false;
    qint64 n;
    auto num = [&](const char *key, qint64 fallback, qint64 min, qint64 max) {
        return o.integer(QString::fromLatin1(key), fallback, min, max, &n, error);
    };
    if (!num("serial", serial, 0, 65535))
        return false;
    serial = quint16(n);
    if (!num("type", type, 0, 255))
        return false;
    type = quint8(n);
    if (!num("variant", variant, 0, 255))
        return false;
    variant = quint8(n);
    if (!num("accuracy", accuracy, 0, 255))
        return false;
    accuracy = quint8(n);
    if (o.has(QStringLiteral("precision"))) {
        if (!num("precision", 0, 0, 2))
            return false;
        if (n == 2) {
            accuracy = 0x2C;
            if (type != 3 && type != 5)
                type = 3;
        } else {
            if (type == 5)
                type = 1;
            if (type == 3)
                accuracy = 0;
        }
    }
    if (o.has(QStringLiteral("date"))) {
        // Taken as raw bytes on purpose: an impossible date is a case worth sending.
        const QStringList d = o.text(QStringLiteral("date")).split(QLatin1Char('.'));
        bool ok1, ok2, ok3;
        const int dd = d.value(0).toInt(&ok1), mm = d.value(1).toInt(&ok2),
                  yy = d.value(2).toInt(&ok3);
        if (d.size() != 3 || !ok1 || !ok2 || !ok3 || dd < 0 || dd > 255 || mm < 0 || mm > 255 ||
            yy < 0 || yy > 25599) {
            *error = QStringLiteral("date must be DD.MM.YYYY");
            return false;
        }
        day = quint8(dd);
        month = quint8(mm);
        century = quint8(yy / 100);
        year = quint8(yy % 100);
    }
    if (!num("periods", periods, 0, 65535))
        return false;
    periods = quint16(n);
    if (!num("zerorange", zeroRange, 0, 65535))
        return false;
    zeroRange = quint16(n);
    if (!num("presetrange", presetRange, 0, 65535))
        return false;
    presetRange = quint16(n);
    double range, gain, zero, nonlinear;
    if (!o.real(QStringLiteral("range"), 100, &range, error) ||
        !o.real(QStringLiteral("gain"), 1000, &gain, error) ||
        !o.real(QStringLiteral("zero"), 500000, &zero, error) ||
        !o.real(QStringLiteral("nonlinear"), 0.01, &nonlinear, error))
        return false;
    if (range <= 0 || gain == 0 || std::fabs(nonlinear) >= 0.5) {
        *error = QStringLiteral("range must be positive, gain non-zero, |nonlinear| below 0.5");
        return false;
    }
    if (!num("rangeword", qint64(std::lround(range)), 0, 65535))
        return false;
    rangeWord = quint16(n);
    unit = encodePadded(o.text(QStringLiteral("unit"), QStringLiteral("мкм")), 4);
    name = encodePadded(o.text(QStringLiteral("name")), 16);
    if (!num("mask", mask, 0, 0xFFFFFFFFll))
        return false;
    mask = quint32(n);
    if (!num("base", base, 0, 0xFFFFFFFFll))
        return false;
    base = quint32(n);
    if (!num("recordlen", -1, -1, 100000))
        return false;
    recordLength = int(n);

    const int scale = precisionMode() ? 100 : 1;
    table.clear();
    if (o.has(QStringLiteral("table"))) {
        const QStringList pts = o.text(QStringLiteral("table")).split(QLatin1Char('/'));
        for (const QString &p : pts) {
            bool ok1, ok2;
            const int v = p.section(QLatin1Char(':'), 0, 0).toInt(&ok1);
            const int c = p.section(QLatin1Char(':'), 1, 1).toInt(&ok2);
            if (!ok1 || !ok2) {
                *error = QStringLiteral("table point '%1' is not VALUE:COUNT").arg(p);
                return false;
            }
            table.append({v, c});
        }
        if (table.size() != 21) {
            *error = QStringLiteral("table needs 21 points, got %1").arg(table.size());
            return false;
        }
    } else {
        // A slightly bent characteristic, as a real transducer has.
        for (int k = 0; k < 21; ++k) {
            const double v = range * (10 - k) / 10.0;
            const double c = zero + gain * v * (1 + nonlinear * (v / range) * (v / range));
            table.append({qint32(std::lround(v * scale)), qint32(std::lround(c))});
        }
    }
    return true;
}

QStringList ConverterSim::faultNames() const
{
    return SimDevice::faultNames() +
           QStringList{QStringLiteral("stray-dd"), QStringLiteral("equal-counts"),
                       QStringLiteral("truncated-init"), QStringLiteral("no-frames")};
}

qint32 ConverterSim::countAt(double x) const
{
    const double scale = precisionMode() ? 100.0 : 1.0;
    int seg = -1;
    for (int k = 0; k < 20 && seg < 0; ++k) {
        const double a = table[k].value / scale, b = table[k + 1].value / scale;
        if (a != b && x >= qMin(a, b) && x <= qMax(a, b))
            seg = k;
    }
    if (seg < 0) {
        // Outside the table: extend the end segment on the side the value lies.
        const double first = table[0].value / scale, last = table[20].value / scale;
        seg = (std::fabs(x - first) < std::fabs(x - last)) ? 0 : 19;
    }
    const double a = table[seg].value / scale, b = table[seg + 1].value / scale;
    if (a == b)
        return table[seg].count;
    const double c =
        table[seg].count + (x - a) * (table[seg + 1].count - table[seg].count) / (b - a);
    return qint32(std::lround(c));
}

QByteArray ConverterSim::record()
{
    QByteArray r("\xDD\xCC\xBB\xAA", 4);
    put16(r, serial);
    r.append(char(type)).append(char(variant)).append(char(accuracy));
    r.append(QByteArray(3, '\0'));
    r.append(char(day)).append(char(month)).append(char(century)).append(char(year));
    put16(r, periods);
    put16(r, rangeWord);
    put16(r, zeroRange);
    put16(r, presetRange);
    r.append(unit);
    const bool wide = precisionMode();
    for (int k = 0; k < 21; ++k) {
        qint32 count = table[k].count;
        if (k == 11 && hasFault(QStringLiteral("equal-counts")))
            count = table[10].count;
        if (wide)
            put32(r, quint32(table[k].value));
        else
            put16(r, quint16(table[k].value));
        put32(r, quint32(count));
    }
    r.append(name);
    put32(r, mask);
    r.append("\x55\x55", 2);
    if (recordLength >= 0)
        r.truncate(recordLength);
    if (takeFault(QStringLiteral("truncated-init")))
        r.truncate(28 + tableSize() / 2);
    if (takeFault(QStringLiteral("stray-dd")))
        r.prepend('\xDD');
    return r;
}

QByteArray ConverterSim::frame(qint64 ms)
{
    QByteArray f("\xBF\xB5\xD5\xBD", 4);
    const qint32 count = countAt(motion.at(ms));
    put32(f, base + quint32(count));
    put32(f, base);
    return f;
}

bool ConverterSim::storeBlock(const QByteArray &b)
{
    // The block is the record from offset 16 on, behind the four command bytes.
    const bool wide = precisionMode();
    int at = 4;
    periods = quint16(get(b, at, 2));
    rangeWord = quint16(get(b, at + 2, 2));
    zeroRange = quint16(get(b, at + 4, 2));
    presetRange = quint16(get(b, at + 6, 2));
    unit = b.mid(at + 8, 4);
    at += 12;
    for (int k = 0; k < 21; ++k) {
        const quint32 v = get(b, at, wide ? 4 : 2);
        table[k].value = wide ? qint32(v) : qint32(qint16(quint16(v)));
        table[k].count = qint32(get(b, at + (wide ? 4 : 2), 4));
        at += wide ? 8 : 6;
    }
    name = b.mid(at, 16);
    mask = get(b, at + 16, 4);
    return b.mid(at + 20, 2) == QByteArray("\x55\x55", 2);
}

void ConverterSim::handleInput(const QByteArray &data)
{
    if (input.isEmpty())
        inputSince = now();
    // An unfinished SAVE block that stalls is dropped, as the sensor's receiver would.
    if (!input.isEmpty() && now() - inputSince > 1000) {
        event(QStringLiteral("dropped %1 stale bytes").arg(input.size()));
        input.clear();
        inputSince = now();
    }
    input += data;
    const int blockSize = 38 + tableSize();
    while (input.size() >= 4) {
        const QByteArray cmd = input.left(4);
        if (cmd == kWait) {
            running = false;
            input.remove(0, 4);
            event(QStringLiteral("command WAIT"));
        } else if (cmd == kInit) {
            input.remove(0, 4);
            event(QStringLiteral("command INIT"));
            send(record(), false);
            running = true;
            restartFrames();
        } else if (cmd == kSave) {
            if (input.size() < blockSize)
                break;
            const bool tailOk = storeBlock(input.left(blockSize));
            input.remove(0, blockSize);
            event(QStringLiteral("saved%1 %2")
                      .arg(tailOk ? QString() : QStringLiteral("-without-tail"), decode(name)));
        } else {
            input.remove(0, 1); // not a command: resynchronise on the next byte
        }
        inputSince = now();
    }
    // Keep a partial command only while it can still become one.
    while (!input.isEmpty() && input.size() < 4 && !kWait.startsWith(input) &&
           !kInit.startsWith(input) && !kSave.startsWith(input))
        input.remove(0, 1);
}

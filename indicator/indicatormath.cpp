#include "indicatormath.h"

#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace
{

QString decimalError(bool signedFormat, int maxDecimals)
{
    return (signedFormat ? QStringLiteral("Содержимое поля ввода не соответствует\n формату "
                                          "десятичной дроби.\nДолжно быть не более ")
                         : QStringLiteral("Содержимое поля ввода не соответствует\n формату "
                                          "десятичной дроби без знака.\nДолжно быть не более ")) +
           QString::number(maxDecimals) + QStringLiteral(" знаков после запятой");
}

} // namespace

InputFieldValue parseInputField(const QString &text, InputFormat format, int maxDecimals)
{
    InputFieldValue r;
    QString t = text.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    if (t.isEmpty()) {
        r.error = QStringLiteral("Поле ввода пусто");
        return r;
    }
    const bool signedFormat =
        format == InputFormat::SignedInteger || format == InputFormat::SignedDecimal;
    const QString sign = signedFormat ? QStringLiteral("[-+]?") : QString();

    if (format == InputFormat::SignedInteger || format == InputFormat::UnsignedInteger) {
        const QRegularExpression re(QStringLiteral("^") + sign + QStringLiteral("[0-9]+$"));
        if (!re.match(t).hasMatch()) {
            r.error = signedFormat ? QStringLiteral("Содержимое поля ввода не соответствует\n "
                                                    "формату целого числа")
                                   : QStringLiteral("Содержимое поля ввода не соответствует\n "
                                                    "формату целого числа без знака");
            return r;
        }
        bool ok = false;
        const qlonglong v = t.toLongLong(&ok, 10);
        // A digit string too long for an int saturates, so range checks still see it as large.
        if (!ok)
            r.intValue = t.startsWith(QLatin1Char('-')) ? INT_MIN : INT_MAX;
        else
            r.intValue = int(std::clamp<qlonglong>(v, INT_MIN, INT_MAX));
        r.realValue = float(r.intValue);
        r.typedValue = r.intValue;
        return r;
    }

    const int decimals = std::max(0, maxDecimals);
    const QRegularExpression re(QStringLiteral("^") + sign + QStringLiteral("[0-9]+(\\.[0-9]{0,") +
                                QString::number(decimals) + QStringLiteral("})?$"));
    bool ok = false;
    const float v = re.match(t).hasMatch() ? t.toFloat(&ok) : 0.0f;
    // A number beyond the float range is no usable value either.
    if (!ok || !std::isfinite(v)) {
        r.error = decimalError(signedFormat, maxDecimals);
        return r;
    }
    r.realValue = v;
    r.typedValue = t.toDouble();
    return r;
}

QString decimalText(double value, int maxDecimals)
{
    if (!std::isfinite(value))
        return QString::number(value);
    QString s = QString::number(value, 'f', std::clamp(maxDecimals, 0, 17));
    if (s.contains(QLatin1Char('.'))) {
        while (s.endsWith(QLatin1Char('0')))
            s.chop(1);
        if (s.endsWith(QLatin1Char('.')))
            s.chop(1);
    }
    if (s == QLatin1String("-0"))
        s = QStringLiteral("0");
    return s;
}

QString typedFieldText(const QString &stored, int maxDecimals)
{
    const QString t = stored.trimmed();
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return stored;
    const int dot = t.indexOf(QLatin1Char('.'));
    const bool exponent = t.contains(QLatin1Char('e'), Qt::CaseInsensitive);
    const double rounded = QString::number(v, 'g', 7).toDouble();
    // 123456.703125 is 123456.7 widened; a typed number with that many digits is hardly ever
    // exactly a float.
    const bool widened = v != rounded && double(float(v)) == v && float(rounded) == float(v);
    if (!exponent && !widened && (dot < 0 || t.size() - dot - 1 <= maxDecimals))
        return stored;
    return decimalText(rounded, maxDecimals);
}

float convertUnit(float value, int transGauge)
{
    switch (transGauge) {
    case 1:
        return value / 1000.0f;
    case 2:
        return value / 25400.0f;
    case 3:
        return float(std::atan(value / 1000000.0f) * 3600.0f * 180.0f / M_PI);
    default:
        return value;
    }
}

float channelValue(bool bound, float reading, float zeroShift, double factor, double increment,
                   int transGauge)
{
    if (!bound)
        return float(increment);
    const float c = convertUnit(reading, transGauge) - convertUnit(zeroShift, transGauge);
    return float(factor * double(c) + increment);
}

float formulaResult(float channel1, float channel2, float divider, float beforeSet)
{
    return (channel1 + channel2) / divider + beforeSet;
}

int divisionDecimals(float f)
{
    const float h = f * 100000.0f;
    // Beyond this every fifth decimal is lost anyway.
    if (!std::isfinite(h) || std::fabs(h) > 1e15f)
        return 0;
    long long m = std::llround(double(h));
    if (m == 0)
        return 0;
    int decimals = 5;
    while (decimals > 0 && m % 10 == 0) {
        m /= 10;
        --decimals;
    }
    return decimals;
}

MovingAverage::MovingAverage()
{
    clear();
}

void MovingAverage::clear()
{
    std::fill(std::begin(buffer), std::end(buffer), 0.0f);
    filled = 0;
}

void MovingAverage::setPeriod(int periodMs)
{
    averageCount = std::clamp(periodMs, 0, maxPeriod) / tick;
    if (averageCount == 0) {
        averageCount = 1;
        buffer[0] = 0;
    } else {
        std::fill(buffer, buffer + averageCount, 0.0f);
    }
    filled = 0;
}

float MovingAverage::push(float r)
{
    if (averageCount < 2) {
        buffer[0] = r;
        return r;
    }
    float sum = 0;
    for (int k = averageCount - 2; k >= 0; --k) {
        buffer[k + 1] = buffer[k];
        sum += buffer[k + 1];
    }
    buffer[0] = r;
    // Slots not yet filled hold zeros, which leave the sum as it is.
    filled = std::min(filled + 1, averageCount);
    return (r + sum) / float(filled);
}

float MovingAverage::with(float r) const
{
    if (averageCount < 2)
        return r;
    // Summed in the order push() sums, so that both give the same float.
    float sum = 0;
    for (int k = averageCount - 2; k >= 0; --k)
        sum += buffer[k];
    return (r + sum) / float(std::min(filled + 1, averageCount));
}

LimitDecision decideLimits(bool upperOk, float upper, bool lowerOk, float lower)
{
    LimitDecision d;
    // A limit that cannot be read opens that side of the band.
    d.upper = upperOk ? upper : 2147483648.0f;
    d.lower = lowerOk ? lower : -2147483648.0f;
    d.store = d.upper > d.lower;
    d.equal = std::fabs(d.upper - d.lower) * 100000.0f <=
              std::min(std::fabs(d.upper), std::fabs(d.lower));
    d.reversed = d.upper < d.lower;
    return d;
}

QStringList resolutionEntries(int unitCode)
{
    switch (unitCode) {
    case 1:
        return {QStringLiteral("0.001"), QStringLiteral("0.0001"), QStringLiteral("0.00001")};
    case 2:
        return {QStringLiteral("0.000001"), QStringLiteral("0.0000001")};
    case 3:
        return {QStringLiteral("1"), QStringLiteral("0.1")};
    default:
        return {QStringLiteral("1"), QStringLiteral("0.1"), QStringLiteral("0.01"),
                QStringLiteral("0.001")};
    }
}

QString resolutionKey(int unitCode)
{
    switch (unitCode) {
    case 1:
        return QStringLiteral("mm");
    case 2:
        return QStringLiteral("inch");
    case 3:
        return QStringLiteral("angle seconds");
    default:
        return QStringLiteral("mkm");
    }
}

int accuracyForIndex(int unitCode, int index, int currentAccuracy)
{
    if (index < 0)
        return currentAccuracy;
    switch (unitCode) {
    case 1:
        return index + 3;
    case 2:
        return index + 6;
    default:
        return index;
    }
}

int indexForAccuracy(int unitCode, int accuracy)
{
    switch (unitCode) {
    case 1:
        return accuracy >= 3 && accuracy <= 5 ? accuracy - 3 : 0;
    case 2:
        return accuracy >= 6 && accuracy <= 7 ? accuracy - 6 : 0;
    case 3:
        return accuracy >= 0 && accuracy <= 1 ? accuracy : 0;
    default:
        return accuracy >= 0 && accuracy <= 3 ? accuracy : 1;
    }
}

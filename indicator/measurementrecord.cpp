#include "measurementrecord.h"

#include "decimaltext.h"

#include <QJSValue>

stats::Limits limitsOf(const MeasurementContext &context, bool rangeMode)
{
    stats::Limits l;
    l.tolerance = context.dopusk;
    l.upperOnly = rangeMode;
    l.low = context.lowLimit;
    l.high = context.highLimit;
    l.spreadHigh = context.spreadLimit;
    l.checkPositions = context.checkPositions;
    return l;
}

QString measurementVerdict(const JournalRow &row, const stats::Limits &limits)
{
    if (!limits.tolerance)
        return QString();
    const bool out = row.rangeMode ? limits.outsideRange(row.min, row.max, row.deviation)
                                   : limits.outside(row.value);
    return out ? QStringLiteral("out") : QStringLiteral("in");
}

JournalRow journalRowOf(const QVariantMap &element, const MeasurementContext &context)
{
    JournalRow r;
    r.indicator = context.indicator;
    r.formulaName = context.name;
    r.unit = context.unit;
    r.takenAt = element.value(QStringLiteral("time")).toDateTime();
    if (!r.takenAt.isValid())
        r.takenAt = QDateTime::currentDateTime();
    r.rangeMode = !element.contains(QStringLiteral("meas"));
    if (r.rangeMode) {
        r.min = element.value(QStringLiteral("min")).toDouble();
        r.max = element.value(QStringLiteral("max")).toDouble();
        r.deviation = element.value(QStringLiteral("deviation")).toDouble();
    } else {
        r.value = element.value(QStringLiteral("meas")).toDouble();
    }
    if (context.accuracy >= 0) {
        for (double *v : {&r.value, &r.min, &r.max, &r.deviation})
            *v = shownValue(*v, context.accuracy);
    }
    if (context.dopusk) {
        r.lowLimit = context.lowLimit;
        r.highLimit = context.highLimit;
        if (r.rangeMode) {
            r.spreadLimit = context.spreadLimit;
            r.checkPositions = context.checkPositions;
        }
    }
    r.verdict = measurementVerdict(r, limitsOf(context, r.rangeMode));
    return r;
}

QVariantMap tableElementOf(const JournalRow &row)
{
    QVariantMap e;
    e.insert(QStringLiteral("time"), row.takenAt);
    if (row.rangeMode) {
        e.insert(QStringLiteral("min"), row.min);
        e.insert(QStringLiteral("max"), row.max);
        e.insert(QStringLiteral("deviation"), row.deviation);
    } else {
        e.insert(QStringLiteral("meas"), row.value);
    }
    e.insert(QStringLiteral("jid"), double(row.id));
    return e;
}

QVariantMap plainMap(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QJSValue>())
        return value.value<QJSValue>().toVariant().toMap();
    return value.toMap();
}

QVariantList plainList(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QJSValue>())
        return value.value<QJSValue>().toVariant().toList();
    return value.toList();
}

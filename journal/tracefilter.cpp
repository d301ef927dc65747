#include "tracefilter.h"

namespace
{

bool wholeNumber(const QString &s, qlonglong *n)
{
    bool ok = false;
    *n = s.toLongLong(&ok);
    return ok;
}

} // namespace

int comparePart(const QString &a, const QString &b)
{
    qlonglong x = 0, y = 0;
    if (wholeNumber(a, &x) && wholeNumber(b, &y))
        return x < y ? -1 : (x > y ? 1 : 0);
    return QString::compare(a, b);
}

bool TraceFilter::isEmpty() const
{
    return lot.isNull() && operatorName.isNull() && partFrom.isEmpty() && partTo.isEmpty() &&
           !from.isValid() && !to.isValid();
}

bool TraceFilter::partInRange(const QString &part) const
{
    if (!partFrom.isEmpty() && comparePart(part, partFrom) < 0)
        return false;
    if (!partTo.isEmpty() && comparePart(part, partTo) > 0)
        return false;
    return true;
}

bool TraceFilter::accepts(const JournalRow &row) const
{
    if (!lot.isNull() && row.lot != lot)
        return false;
    if (!operatorName.isNull() && row.operatorName != operatorName)
        return false;
    if (!partInRange(row.part))
        return false;
    // The times carry their own UTC offsets: compared as instants, not as text.
    if ((from.isValid() || to.isValid()) && !row.takenAt.isValid())
        return false;
    if (from.isValid() && row.takenAt < from)
        return false;
    if (to.isValid() && row.takenAt > to)
        return false;
    return true;
}

QString TraceFilter::sqlConditions(QVariantList *binds) const
{
    QString sql;
    if (!lot.isNull()) {
        sql += QStringLiteral(" AND lot = ?");
        binds->append(lot);
    }
    if (!operatorName.isNull()) {
        sql += QStringLiteral(" AND operator = ?");
        binds->append(operatorName);
    }
    return sql;
}

bool TraceFilter::operator==(const TraceFilter &o) const
{
    return lot == o.lot && lot.isNull() == o.lot.isNull() && operatorName == o.operatorName &&
           operatorName.isNull() == o.operatorName.isNull() && partFrom == o.partFrom &&
           partTo == o.partTo && from == o.from && to == o.to;
}

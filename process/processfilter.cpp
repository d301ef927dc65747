#include "processfilter.h"

#include "traceability.h"

ProcessFilter::ProcessFilter(QObject *parent) : QObject(parent) {}

void ProcessFilter::set(QString *field, const QString &value)
{
    // Typed or pasted text: one line, capped as the fields themselves are.
    const QString v = Traceability::clean(value);
    if (*field == v)
        return;
    *field = v;
    update();
}

void ProcessFilter::clear()
{
    m_lot.clear();
    m_operator.clear();
    m_partFrom.clear();
    m_partTo.clear();
    m_fromText.clear();
    m_toText.clear();
    update();
}

void ProcessFilter::apply(const QString &lot, const QString &operatorName, const QString &partFrom,
                          const QString &partTo, const QString &fromText, const QString &toText)
{
    m_lot = Traceability::clean(lot);
    m_operator = Traceability::clean(operatorName);
    m_partFrom = Traceability::clean(partFrom);
    m_partTo = Traceability::clean(partTo);
    m_fromText = Traceability::clean(fromText);
    m_toText = Traceability::clean(toText);
    update();
}

QDateTime ProcessFilter::parseTime(const QString &text, bool endOfDay)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return QDateTime();
    for (const char *format : {"dd.MM.yyyy HH:mm:ss", "dd.MM.yyyy HH:mm", "dd.MM.yyyy H:mm",
                               "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm"}) {
        const QDateTime d = QDateTime::fromString(t, QLatin1String(format));
        if (d.isValid())
            return d;
    }
    QDateTime d = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (d.isValid() && t.contains(QLatin1Char('T')))
        return d;
    QDate day = QDate::fromString(t, QStringLiteral("dd.MM.yyyy"));
    if (!day.isValid())
        day = QDate::fromString(t, Qt::ISODate);
    if (!day.isValid())
        return QDateTime();
    return endOfDay ? QDateTime(day, QTime(23, 59, 59, 999)) : QDateTime(day, QTime(0, 0));
}

void ProcessFilter::update()
{
    TraceFilter f;
    // An empty field is no condition here: the operator clears a field to drop it.
    if (!m_lot.isEmpty())
        f.lot = m_lot;
    if (!m_operator.isEmpty())
        f.operatorName = m_operator;
    f.partFrom = m_partFrom;
    f.partTo = m_partTo;
    QStringList wrong;
    f.from = parseTime(m_fromText, false);
    if (!m_fromText.isEmpty() && !f.from.isValid())
        wrong << m_fromText;
    f.to = parseTime(m_toText, true);
    if (!m_toText.isEmpty() && !f.to.isValid())
        wrong << m_toText;
    m_error = wrong.isEmpty() ? QString()
                              : QStringLiteral("Время не распознано: %1 (дд.мм.гггг чч:мм)")
                                    .arg(wrong.join(QStringLiteral(", ")));
    const bool differs = f != m_filter;
    m_filter = f;
    emit changed();
    if (differs)
        emit filterChanged();
}

QString ProcessFilter::summary() const
{
    QStringList parts;
    if (!m_filter.lot.isNull())
        parts << QStringLiteral("партия ") + m_filter.lot;
    if (!m_filter.operatorName.isNull())
        parts << QStringLiteral("оператор ") + m_filter.operatorName;
    if (!m_filter.partFrom.isEmpty() && !m_filter.partTo.isEmpty())
        parts << QStringLiteral("детали %1–%2").arg(m_filter.partFrom, m_filter.partTo);
    else if (!m_filter.partFrom.isEmpty())
        parts << QStringLiteral("детали от ") + m_filter.partFrom;
    else if (!m_filter.partTo.isEmpty())
        parts << QStringLiteral("детали до ") + m_filter.partTo;
    const QString format = QStringLiteral("dd.MM.yyyy HH:mm");
    if (m_filter.from.isValid())
        parts << QStringLiteral("с ") + m_filter.from.toString(format);
    if (m_filter.to.isValid())
        parts << QStringLiteral("по ") + m_filter.to.toString(format);
    return parts.join(QStringLiteral(", "));
}

#include "traceability.h"

#include "telvosettings.h"

#include <QPointer>
#include <QUuid>

namespace
{
QPointer<Traceability> g_trace;
}

Traceability *Traceability::instance()
{
    if (!g_trace)
        g_trace = new Traceability(TelvoSettings::instance());
    return g_trace.data();
}

Traceability::Traceability(QObject *parent) : QObject(parent)
{
    TelvoSettings *s = TelvoSettings::instance();
    m_operator = clean(s->value(TelvoSettings::Operator).toString());
    m_lot = clean(s->value(TelvoSettings::Lot).toString());
    m_ask = s->value(TelvoSettings::AskTrace).toBool();
    m_autoPart = s->value(TelvoSettings::PartAuto).toBool();
    m_partNext = s->value(TelvoSettings::PartNext).toInt();
    m_partStep = qMax(1, s->value(TelvoSettings::PartStep).toInt());
}

QString Traceability::clean(const QString &text)
{
    QString out;
    out.reserve(qMin(text.size(), MaxChars));
    for (const QChar c : text) {
        const QChar::Category k = c.category();
        if (k == QChar::Other_Control || k == QChar::Other_Format || k == QChar::Separator_Line ||
            k == QChar::Separator_Paragraph)
            continue;
        out.append(c);
    }
    out = out.trimmed();
    if (out.size() > MaxChars) {
        out.truncate(MaxChars);
        // No half of a surrogate pair at the cut.
        if (out.at(MaxChars - 1).isHighSurrogate())
            out.chop(1);
    }
    return out;
}

QString Traceability::part() const
{
    return m_autoPart ? QString::number(m_partNext) : m_part;
}

void Traceability::setOperatorName(const QString &name)
{
    const QString v = clean(name);
    if (v == m_operator)
        return;
    m_operator = v;
    TelvoSettings::instance()->setValue(TelvoSettings::Operator, v);
    emit changed();
}

void Traceability::setLot(const QString &lot)
{
    const QString v = clean(lot);
    if (v == m_lot)
        return;
    m_lot = v;
    TelvoSettings::instance()->setValue(TelvoSettings::Lot, v);
    emit changed();
}

void Traceability::setPart(const QString &part)
{
    const QString v = clean(part);
    bool number = false;
    const int n = v.toInt(&number);
    if (m_autoPart && number) {
        m_partNext = n;
        TelvoSettings::instance()->setValue(TelvoSettings::PartNext, n);
    }
    m_part = v;
    emit changed();
}

void Traceability::setAutoPart(bool on)
{
    if (on == m_autoPart)
        return;
    m_autoPart = on;
    TelvoSettings::instance()->setValue(TelvoSettings::PartAuto, on);
    emit changed();
}

void Traceability::setPartStep(int step)
{
    step = qMax(1, step);
    if (step == m_partStep)
        return;
    m_partStep = step;
    TelvoSettings::instance()->setValue(TelvoSettings::PartStep, step);
    emit changed();
}

void Traceability::setAskAtStart(bool on)
{
    if (on == m_ask)
        return;
    m_ask = on;
    TelvoSettings::instance()->setValue(TelvoSettings::AskTrace, on);
    emit changed();
}

void Traceability::openGroup(const QList<int> &indicators)
{
    m_group = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_groupPart = part();
    m_pending = QSet<int>(indicators.cbegin(), indicators.cend());
    m_lastGroup = m_group;
    m_lastPart = m_groupPart;
    m_lastVerdict.clear();
    advance();
    emit partRecorded();
}

void Traceability::closeGroup()
{
    m_group.clear();
    m_pending.clear();
}

Traceability::Stamp Traceability::take(int indicator)
{
    Stamp s;
    s.operatorName = m_operator;
    s.lot = m_lot;
    if (!m_group.isEmpty() && m_pending.remove(indicator)) {
        s.part = m_groupPart;
        s.group = m_group;
        if (m_pending.isEmpty())
            closeGroup();
        return s;
    }
    s.part = part();
    advance();
    return s;
}

void Traceability::judged(const QString &group, const QString &verdict)
{
    if (group.isEmpty() || group != m_lastGroup || verdict.isEmpty())
        return;
    if (m_lastVerdict == QLatin1String("out"))
        return;
    m_lastVerdict = verdict;
    emit partRecorded();
}

void Traceability::advance()
{
    if (!m_autoPart)
        return;
    m_partNext += m_partStep;
    TelvoSettings::instance()->setValue(TelvoSettings::PartNext, m_partNext);
    emit changed();
}

#include "studyjournal.h"

#include "journal.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace
{

QVariant real(double v)
{
    return std::isfinite(v) ? QVariant(v) : QVariant(QVariant::Double);
}

double fromReal(const QVariant &v)
{
    return v.isNull() ? std::numeric_limits<double>::quiet_NaN() : v.toDouble();
}

QString orderText(const QVector<int> &order)
{
    QStringList parts;
    for (int i : order)
        parts << QString::number(i);
    return parts.join(QLatin1Char(','));
}

} // namespace

bool StudyJournal::create(StudyRecord &study)
{
    if (!journal || !journal->ensureOpen())
        return false;
    QSqlQuery q(journal->db());
    q.prepare(QStringLiteral("INSERT INTO study (indicator, kind, parts, trials, appraisers, "
                             "cell_order, reference, tolerance, unit, cg_share, cg_spread, "
                             "cgk_share, cgk_spread, started_at) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    q.addBindValue(study.indicator);
    q.addBindValue(study.kind == StudyRecord::Type1 ? QStringLiteral("type1")
                                                    : QStringLiteral("grr"));
    q.addBindValue(study.parts);
    q.addBindValue(study.trials);
    q.addBindValue(QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(study.appraisers))
                                         .toJson(QJsonDocument::Compact)));
    q.addBindValue(orderText(study.order));
    q.addBindValue(real(study.reference));
    q.addBindValue(real(study.tolerance));
    q.addBindValue(study.unit);
    q.addBindValue(study.cgShare);
    q.addBindValue(study.cgSpread);
    q.addBindValue(study.cgkShare);
    q.addBindValue(study.cgkSpread);
    q.addBindValue(journalTimeText(study.startedAt));
    if (!q.exec())
        return journal->fault(q.lastError());
    study.id = q.lastInsertId().toLongLong();
    return true;
}

bool StudyJournal::addReading(qint64 study, const StudyReading &r)
{
    if (!journal || !journal->ensureOpen())
        return false;
    QSqlQuery q(journal->db());
    q.prepare(QStringLiteral("INSERT INTO study_cell (study, part, appraiser, trial, value, "
                             "taken_at) VALUES (?, ?, ?, ?, ?, ?)"));
    q.addBindValue(study);
    q.addBindValue(r.part);
    q.addBindValue(r.appraiser);
    q.addBindValue(r.trial);
    q.addBindValue(r.value);
    q.addBindValue(journalTimeText(r.takenAt));
    if (!q.exec())
        return journal->fault(q.lastError());
    return true;
}

bool StudyJournal::close(qint64 study)
{
    if (!journal || !journal->ensureOpen())
        return false;
    QSqlQuery q(journal->db());
    q.prepare(QStringLiteral("UPDATE study SET closed = 1 WHERE id = ?"));
    q.addBindValue(study);
    if (!q.exec())
        return journal->fault(q.lastError());
    return true;
}

bool StudyJournal::openStudy(int indicator, StudyRecord *study, QList<StudyReading> *readings) const
{
    readings->clear();
    if (!journal || !journal->ensureOpen())
        return false;
    QSqlQuery q(journal->db());
    q.prepare(QStringLiteral("SELECT id, kind, parts, trials, appraisers, cell_order, reference, "
                             "tolerance, unit, started_at, cg_share, cg_spread, cgk_share, "
                             "cgk_spread FROM study "
                             "WHERE indicator = ? AND closed = 0 ORDER BY id DESC LIMIT 1"));
    q.addBindValue(indicator);
    if (!q.exec() || !q.next())
        return false;
    StudyRecord s;
    s.id = q.value(0).toLongLong();
    s.indicator = indicator;
    s.kind =
        q.value(1).toString() == QLatin1String("type1") ? StudyRecord::Type1 : StudyRecord::GaugeRR;
    s.parts = q.value(2).toInt();
    s.trials = q.value(3).toInt();
    for (const QJsonValue &v : QJsonDocument::fromJson(q.value(4).toString().toUtf8()).array())
        s.appraisers << v.toString();
    for (const QString &i : q.value(5).toString().split(QLatin1Char(','), Qt::SkipEmptyParts))
        s.order << i.toInt();
    s.reference = fromReal(q.value(6));
    s.tolerance = fromReal(q.value(7));
    s.unit = q.value(8).toString();
    s.startedAt = journalTimeFromText(q.value(9).toString());
    // A share or spread that is not a positive number keeps the usual one.
    const StudyRecord usual;
    auto positive = [&q](int column, double fallback) {
        const double v = q.value(column).toDouble();
        return std::isfinite(v) && v > 0 ? v : fallback;
    };
    s.cgShare = positive(10, usual.cgShare);
    s.cgSpread = positive(11, usual.cgSpread);
    s.cgkShare = positive(12, usual.cgkShare);
    s.cgkSpread = positive(13, usual.cgkSpread);
    // A file edited by hand must not make the station index outside the study.
    const int cells = s.cellCount();
    bool sane = cells > 0 && s.order.size() == cells;
    QVector<bool> seen(std::max(cells, 0), false);
    for (int i : s.order) {
        sane = sane && i >= 0 && i < cells && !seen[i];
        if (sane)
            seen[i] = true;
    }
    if (!sane)
        return false;
    QSqlQuery c(journal->db());
    c.prepare(QStringLiteral("SELECT part, appraiser, trial, value, taken_at FROM study_cell "
                             "WHERE study = ? ORDER BY id"));
    c.addBindValue(s.id);
    if (!c.exec())
        return false;
    while (c.next()) {
        StudyReading r;
        r.part = c.value(0).toInt();
        r.appraiser = c.value(1).toInt();
        r.trial = c.value(2).toInt();
        r.value = c.value(3).toDouble();
        r.takenAt = journalTimeFromText(c.value(4).toString());
        if (r.part >= 0 && r.part < s.parts && r.appraiser >= 0 &&
            r.appraiser < s.appraisers.size() && r.trial >= 0 && r.trial < s.trials &&
            std::isfinite(r.value))
            readings->append(r);
    }
    *study = s;
    return true;
}

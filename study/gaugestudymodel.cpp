#include "gaugestudymodel.h"

#include "journal.h"
#include "studyfiles.h"
#include "studypdf.h"

#include <QRandomGenerator>
#include <QVariantMap>

#include <algorithm>
#include <numeric>

GaugeStudyModel::GaugeStudyModel(Journal *journal, int indicator, QObject *parent)
    : QObject(parent), journal(journal), indicator(indicator)
{
}

int GaugeStudyModel::filled() const
{
    return int(
        std::count_if(m_values.begin(), m_values.end(), [](double v) { return !std::isnan(v); }));
}

int GaugeStudyModel::current() const
{
    if (!active())
        return -1;
    if (m_again >= 0)
        return int(study.order.indexOf(m_again));
    for (int i = 0; i < study.order.size(); ++i)
        if (std::isnan(m_values[study.order[i]]))
            return i;
    return -1;
}

QString GaugeStudyModel::cellLabel(int cell) const
{
    const int trial = cell % study.trials;
    const int part = (cell / study.trials) % study.parts;
    const int appraiser = cell / (study.trials * study.parts);
    const QString who = QStringLiteral("Оператор ") + study.appraisers.value(appraiser);
    if (study.kind == StudyRecord::Type1)
        return QStringLiteral("%1 — эталон — замер %2 из %3")
            .arg(who)
            .arg(trial + 1)
            .arg(study.trials);
    return QStringLiteral("%1 — деталь %2 — замер %3").arg(who).arg(part + 1).arg(trial + 1);
}

QString GaugeStudyModel::prompt() const
{
    const int at = current();
    if (at < 0)
        return active() ? QStringLiteral("Исследование завершено") : QString();
    return cellLabel(study.order[at]);
}

QVariantList GaugeStudyModel::cells() const
{
    QVariantList out;
    const int at = current();
    for (int i = 0; i < study.order.size(); ++i) {
        const int cell = study.order[i];
        const int trial = cell % study.trials;
        const int part = (cell / study.trials) % study.parts;
        const int appraiser = cell / (study.trials * study.parts);
        const double v = m_values[cell];
        out << QVariantMap{
            {QStringLiteral("appraiser"), study.appraisers.value(appraiser)},
            {QStringLiteral("part"), part + 1},
            {QStringLiteral("trial"), trial + 1},
            {QStringLiteral("value"), std::isnan(v) ? QString() : QString::number(v, 'g', 10)},
            {QStringLiteral("current"), i == at}};
    }
    return out;
}

QString GaugeStudyModel::results() const
{
    QString verdict;
    QStringList lines;
    for (const StudyFigure &f : studyFigures(study, m_values, &verdict)) {
        if (f.heading)
            lines << f.label + QLatin1Char(':');
        else
            lines << QStringLiteral("  %1  %2")
                         .arg(f.label, std::isfinite(f.value)
                                           ? QString::number(f.value, 'f', f.decimals)
                                           : QStringLiteral("—"));
    }
    const QList<StudyAnovaRow> anova = studyAnovaTable(study, m_values);
    if (!anova.isEmpty()) {
        auto cell = [](double v, int decimals) {
            return std::isfinite(v) ? QString::number(v, 'g', decimals) : QStringLiteral("—");
        };
        lines << QStringLiteral("Таблица ANOVA (df, SS, MS, F, p):");
        for (const StudyAnovaRow &r : anova)
            lines << QStringLiteral("  %1: %2; %3; %4; %5; %6")
                         .arg(r.source)
                         .arg(r.df)
                         .arg(cell(r.ss, 4), cell(r.ms, 4), cell(r.f, 4), cell(r.p, 3));
    }
    return lines.join(QLatin1Char('\n'));
}

QString GaugeStudyModel::verdict() const
{
    QString v;
    studyFigures(study, m_values, &v);
    return v;
}

stats::GaugeData GaugeStudyModel::gaugeData() const
{
    stats::GaugeData d(study.parts, int(study.appraisers.size()), study.trials);
    d.values.assign(m_values.begin(), m_values.end());
    return d;
}

std::vector<double> GaugeStudyModel::type1Values() const
{
    return std::vector<double>(m_values.begin(), m_values.end());
}

QString GaugeStudyModel::plan(bool type1, int parts, const QString &names, int appraisers,
                              int trials, bool randomOrder)
{
    StudyRecord s;
    s.indicator = indicator;
    s.kind = type1 ? StudyRecord::Type1 : StudyRecord::GaugeRR;
    QStringList given;
    for (const QString &n : QString(names)
                                .replace(QLatin1Char('\n'), QLatin1Char(','))
                                .split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (!n.trimmed().isEmpty())
            given << n.trimmed().left(40);
    if (type1) {
        s.parts = 1;
        s.trials = std::clamp(trials, 25, 50);
        s.appraisers = QStringList{given.value(0, QStringLiteral("A"))};
    } else {
        s.parts = std::clamp(parts, 2, 15);
        s.trials = std::clamp(trials, 2, 3);
        const int k = std::clamp(appraisers, 2, 4);
        for (int a = 0; a < k; ++a)
            s.appraisers << given.value(a, QString(QChar('A' + a)));
    }
    // Appraiser by appraiser, trial by trial, parts 1..n; random: the parts shuffled anew
    // within each appraiser's trial.
    QStringList blocks;
    for (int a = 0; a < s.appraisers.size(); ++a)
        for (int t = 0; t < s.trials; ++t) {
            QVector<int> partsOrder(s.parts);
            std::iota(partsOrder.begin(), partsOrder.end(), 0);
            if (randomOrder && !type1)
                std::shuffle(partsOrder.begin(), partsOrder.end(), *QRandomGenerator::global());
            QStringList shown;
            for (int p : partsOrder) {
                s.order << s.cellIndex(p, a, t);
                shown << QString::number(p + 1);
            }
            if (!type1)
                blocks << QStringLiteral("%1, замер %2: %3")
                              .arg(s.appraisers[a])
                              .arg(t + 1)
                              .arg(shown.join(' '));
        }
    if (type1)
        blocks
            << QStringLiteral("Оператор %1: %2 замеров эталона").arg(s.appraisers[0]).arg(s.trials);
    planned = s;
    m_plannedOrder = blocks.join(QLatin1Char('\n'));
    emit planChanged();
    return m_plannedOrder;
}

bool GaugeStudyModel::start(double reference, double tolerance, const QString &unit, double cgShare,
                            double cgSpread, double cgkShare, double cgkSpread)
{
    if (planned.cellCount() <= 0) {
        m_error = QStringLiteral("исследование не настроено");
        emit changed();
        return false;
    }
    StudyRecord s = planned;
    s.reference = reference;
    s.tolerance = tolerance > 0 ? tolerance : NAN;
    s.unit = unit;
    s.startedAt = QDateTime::currentDateTime();
    if (s.kind == StudyRecord::Type1 && (!std::isfinite(reference) || !(tolerance > 0))) {
        m_error = QStringLiteral("для исследования типа 1 нужны эталон и допуск");
        emit changed();
        return false;
    }
    auto share = [](double v) { return v > 0 && v <= 1; };
    auto spread = [](double v) { return v > 0 && std::isfinite(v); };
    if (s.kind == StudyRecord::Type1 &&
        !(share(cgShare) && share(cgkShare) && spread(cgSpread) && spread(cgkSpread))) {
        m_error = QStringLiteral("доли допуска — от 0 до 100 %, разбросы — больше 0");
        emit changed();
        return false;
    }
    if (s.kind == StudyRecord::Type1) {
        s.cgShare = cgShare;
        s.cgSpread = cgSpread;
        s.cgkShare = cgkShare;
        s.cgkSpread = cgkSpread;
    }
    if (!StudyJournal(journal).create(s)) {
        m_error = QStringLiteral("журнал не записывается: ") +
                  (journal ? journal->lastError() : QString());
        emit changed();
        return false;
    }
    study = s;
    m_values = QVector<double>(s.cellCount(), NAN);
    m_again = -1;
    m_error.clear();
    emit changed();
    return true;
}

bool GaugeStudyModel::take(double value, const QDateTime &at)
{
    const int pos = current();
    if (pos < 0 || !std::isfinite(value))
        return false;
    const int cell = study.order[pos];
    StudyReading r;
    r.trial = cell % study.trials;
    r.part = (cell / study.trials) % study.parts;
    r.appraiser = cell / (study.trials * study.parts);
    r.value = value;
    r.takenAt = at.isValid() ? at : QDateTime::currentDateTime();
    // Kept before it counts: a reading the journal did not take is measured again.
    if (!StudyJournal(journal).addReading(study.id, r)) {
        m_error = QStringLiteral("замер не записан в журнал: ") +
                  (journal ? journal->lastError() : QString());
        emit changed();
        return false;
    }
    m_error.clear();
    m_values[cell] = value;
    m_again = -1;
    emit changed();
    return true;
}

void GaugeStudyModel::measureAgain(int position)
{
    if (!active() || position < 0 || position >= study.order.size())
        return;
    m_again = study.order[position];
    emit changed();
}

void GaugeStudyModel::close()
{
    if (!active())
        return;
    StudyJournal(journal).close(study.id);
    study = StudyRecord();
    m_values.clear();
    m_again = -1;
    emit changed();
}

bool GaugeStudyModel::restore()
{
    StudyRecord s;
    QList<StudyReading> readings;
    if (!StudyJournal(journal).openStudy(indicator, &s, &readings))
        return false;
    study = s;
    m_values = QVector<double>(s.cellCount(), NAN);
    for (const StudyReading &r : readings)
        m_values[s.cellIndex(r.part, r.appraiser, r.trial)] = r.value;
    m_again = -1;
    emit changed();
    return true;
}

bool GaugeStudyModel::exportCsv(const QString &path)
{
    QString error;
    const bool ok = writeStudyCsv(path, study, m_values, &error);
    m_error = ok ? QString() : QStringLiteral("файл не записан: ") + error;
    emit changed();
    return ok;
}

bool GaugeStudyModel::saveWorkbook(const QString &path)
{
    QString error;
    const bool ok = writeStudyWorkbook(path, study, m_values, &error);
    m_error = ok ? QString() : QStringLiteral("файл не записан: ") + error;
    emit changed();
    return ok;
}

void GaugeStudyModel::show(const StudyRecord &record, const QVector<double> &values)
{
    study = record;
    m_values = QVector<double>(record.cellCount(), NAN);
    std::copy_n(values.begin(), std::min(values.size(), m_values.size()), m_values.begin());
    m_again = -1;
    emit changed();
}

QString GaugeStudyModel::reportTitle() const
{
    QString title = QStringLiteral("Индикатор %1: ").arg(indicator + 1) +
                    (isType1() ? QStringLiteral("исследование типа 1")
                               : QStringLiteral("исследование сходимости и воспроизводимости"));
    if (!study.unit.isEmpty())
        title += QStringLiteral(", ") + study.unit;
    if (study.startedAt.isValid())
        title += QStringLiteral("\nначато ") +
                 study.startedAt.toString(QStringLiteral("dd.MM.yyyy hh:mm"));
    return title;
}

bool GaugeStudyModel::savePdf(const QString &path)
{
    QString error;
    const bool ok = writeStudyPdf(this, reportTitle(), path, &error);
    m_error = ok ? QString() : error;
    emit changed();
    return ok;
}

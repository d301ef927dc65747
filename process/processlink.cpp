#include "processlink.h"

#include "journal.h"
#include "measurementrun.h"
#include "processitems.h"

#include <QRegularExpression>
#include <QSet>

ProcessLink::ProcessLink(QObject *view, ProcessData *data, Journal *journal, QObject *parent)
    : QObject(parent), view(view), data(data), journal(journal)
{
    // Set up before anything may return: started as a plain timer it would fire on every
    // turn of the event loop.
    pressLater.setSingleShot(true);
    pressLater.setInterval(0);
    if (!isConnected()) {
        qWarning("The indicator scene has no process view");
        return;
    }
    connect(view, SIGNAL(sigDeleteMeasurement(int, double)), this,
            SLOT(deleteMeasurement(int, double)));
    connect(view, SIGNAL(sigProcessReport()), this, SIGNAL(reportAsked()));
    connect(view, SIGNAL(sigFreezeLimits(int, int, QString, QString)), this,
            SLOT(freezeAsked(int, int, QString, QString)));
    connect(view, SIGNAL(sigReleaseLimits()), this, SLOT(releaseAsked()));
    connect(view, SIGNAL(sigSetReason(int, QString)), this, SLOT(reasonAsked(int, QString)));
    // Each mode has limits of its own.
    connect(data, &ProcessData::modelChanged, this, &ProcessLink::loadFrozen);
    connect(&pressLater, &QTimer::timeout, this, &ProcessLink::loadPresses);
    connect(data, &ProcessData::limitsChanged, &pressLater, QOverload<>::of(&QTimer::start));
    if (journal) {
        // Other indicators' rows of a press arrive through the journal, not this window.
        connect(journal, &Journal::appended, this, [this](const JournalRow &row) {
            if (this->data && this->data->subgroupPresses() && !row.group.isEmpty())
                pressLater.start();
        });
        connect(journal, &Journal::rowDeleted, &pressLater, QOverload<>::of(&QTimer::start));
    }
}

void ProcessLink::loadPresses()
{
    if (!data || !data->subgroupPresses())
        return;
    QList<JournalRow> rows;
    if (keeper && journal && !keeper->runRows().isEmpty())
        rows = journal->pressRows(keeper->indicator(), keeper->runRows().first().run,
                                  keeper->characteristic());
    data->setPressRows(rows);
}

void ProcessLink::followRun(MeasurementRun *k)
{
    keeper = k;
    if (data)
        data->followRun(k);
    if (k) {
        connect(k, &MeasurementRun::runAppended, &pressLater, QOverload<>::of(&QTimer::start));
        connect(k, &MeasurementRun::runReset, &pressLater, QOverload<>::of(&QTimer::start));
        connect(k, &MeasurementRun::runRemoved, &pressLater, QOverload<>::of(&QTimer::start));
    }
    loadFrozen();
    pressLater.start();
}

void ProcessLink::loadFrozen()
{
    if (!data || !keeper || !journal)
        return;
    const FrozenLimits l = journal->frozenLimits(keeper->indicator(), data->rangeMode());
    if (l.id != data->frozenLimits().id)
        data->setFrozenLimits(l);
}

namespace
{

// "3, 7-9" as the numbers 3, 7, 8, 9; false for anything else.
bool numbersOf(const QString &text, QSet<int> *numbers)
{
    static const QRegularExpression part(QStringLiteral("^\\s*(\\d+)\\s*(?:[-–]\\s*(\\d+)\\s*)?$"));
    for (const QString &p : text.split(QRegularExpression(QStringLiteral("[,;]")))) {
        if (p.trimmed().isEmpty())
            continue;
        const QRegularExpressionMatch m = part.match(p);
        if (!m.hasMatch())
            return false;
        const int a = m.captured(1).toInt();
        const int b = m.captured(2).isEmpty() ? a : m.captured(2).toInt();
        if (a < 1 || b < a || b - a > 100000)
            return false;
        for (int i = a; i <= b; ++i)
            numbers->insert(i);
    }
    return true;
}

} // namespace

QString ProcessLink::freezeLimits(int first, int last, const QString &excluded,
                                  const QString &reason)
{
    if (!data || !keeper || !journal)
        return QStringLiteral("Границы не зафиксированы: журнал недоступен.");
    // The points the figures are of (the run's rows of the view's mode, those the filter
    // takes), numbered as the chart numbers them.
    QList<JournalRow> run;
    const QList<JournalRow> &rows = data->runRows();
    for (int i = 0; i < data->count(); ++i) {
        const int k = data->runIndexOf(i);
        if (k >= 0 && k < rows.size())
            run.append(rows.at(k));
    }
    if (first < 1 || last > run.size() || first > last)
        return QStringLiteral("Укажите замеры с 1 по %1.").arg(run.size());
    QSet<int> out;
    if (!numbersOf(excluded, &out))
        return QStringLiteral("Исключаемые замеры: номера через запятую, например 3, 7-9.");
    std::vector<double> x;
    std::vector<bool> skip;
    FrozenLimits l;
    l.indicator = keeper->indicator();
    l.rangeMode = data->rangeMode();
    const QString why = reason.trimmed().left(500);
    for (int i = first; i <= last; ++i) {
        const JournalRow &r = run[i - 1];
        x.push_back(r.figure());
        skip.push_back(out.contains(i));
        if (out.contains(i))
            l.excluded.append({r.id, why});
    }
    for (int i : out)
        if (i < first || i > last)
            return QStringLiteral("Замер %1 не входит в базу %2–%3.").arg(i).arg(first).arg(last);
    const int m = data->subgroupSize();
    if (m >= 2) {
        // The chart's own subgroups (from the run's first point) that the baseline holds
        // whole, none with an excluded point.
        std::vector<double> all;
        std::vector<bool> outAll;
        for (int i = 1; i <= run.size(); ++i) {
            all.push_back(run[i - 1].figure());
            outAll.push_back(out.contains(i));
        }
        const stats::SubgroupChart g =
            stats::baselineGroups(all.data(), all.size(), std::size_t(first - 1),
                                  std::size_t(last - 1), outAll, m, data->subgroupS());
        if (!std::isfinite(g.ucl))
            return QStringLiteral("Для границ нужны хотя бы две полные подгруппы базы.");
        l.subgroup = m;
        l.subgroupS = data->subgroupS();
        l.centre = g.centre;
        l.ucl = g.ucl;
        l.lcl = g.lcl;
        l.mrCentre = g.spreadCentre;
        l.mrUcl = g.spreadUcl;
        l.spreadLcl = g.spreadLcl;
        l.n = int(g.means.size()) * m;
    } else {
        const stats::ImrLimits s = stats::baselineLimits(x.data(), x.size(), skip);
        if (!std::isfinite(s.ucl))
            return QStringLiteral("Для границ нужны хотя бы два замера базы.");
        l.centre = s.centre;
        l.ucl = s.ucl;
        l.lcl = s.lcl;
        l.mrCentre = s.mrCentre;
        l.mrUcl = s.mrUcl;
        l.n = int(x.size()) - l.excluded.size();
    }
    for (const JournalRow &r : run.mid(first - 1, last - first + 1))
        if (r.id <= 0)
            return QStringLiteral("Границы не зафиксированы: не все замеры базы в журнале.");
    l.firstId = run[first - 1].id;
    l.lastId = run[last - 1].id;
    if (!journal->freezeLimits(l))
        return QStringLiteral("Границы не зафиксированы: журнал недоступен. ") +
               journal->lastError();
    data->setFrozenLimits(l);
    return QString();
}

bool ProcessLink::releaseLimits()
{
    if (!data || !keeper || !journal)
        return false;
    if (!journal->releaseLimits(keeper->indicator(), data->rangeMode()))
        return false;
    data->setFrozenLimits(FrozenLimits());
    return true;
}

void ProcessLink::freezeAsked(int first, int last, const QString &excluded, const QString &reason)
{
    const QString why = freezeLimits(first, last, excluded, reason);
    if (view)
        QMetaObject::invokeMethod(view, "freezeAnswer", Q_ARG(QVariant, why));
}

void ProcessLink::releaseAsked()
{
    const bool ok = releaseLimits();
    if (view)
        QMetaObject::invokeMethod(
            view, "freezeAnswer",
            Q_ARG(QVariant,
                  ok ? QString() : QStringLiteral("Фиксация не снята: журнал недоступен.")));
}

ProcessTable ProcessLink::table() const
{
    return data ? data->table() : ProcessTable();
}

void ProcessLink::deleteMeasurement(int row, double jid)
{
    if (!view)
        return;
    const auto id = qint64(jid);
    // Kept first: a deletion the journal does not hold would come back with the table.
    if (id != 0) {
        if (!journal || !journal->markDeleted(id)) {
            const QString why = journal ? journal->lastError() : QString();
            QMetaObject::invokeMethod(
                view, "refuseDeletion",
                Q_ARG(QVariant, QStringLiteral("Замер не удалён: журнал недоступен.") +
                                    (why.isEmpty() ? QString() : QLatin1Char(' ') + why)));
            return;
        }
    }
    QMetaObject::invokeMethod(view, "removeMeasurement", Q_ARG(QVariant, row),
                              Q_ARG(QVariant, jid));
}

void ProcessLink::reasonAsked(int index, const QString &reason)
{
    const int row = data ? data->runIndexOf(index) : -1;
    const bool ok = keeper && row >= 0 && keeper->setReason(row, reason);
    QString why;
    if (!ok)
        why = row < 0 || !keeper ? QStringLiteral("Причина не записана: нет такого замера в серии.")
                                 : QStringLiteral("Причина не записана: журнал недоступен.");
    if (view)
        QMetaObject::invokeMethod(view, "reasonAnswer", Q_ARG(QVariant, why));
}

#include "processitems.h"

#include "decimaltext.h"
#include "measrows.h"
#include "measurementrun.h"

#include <QAbstractItemModel>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QtQml>

#include <algorithm>
#include <cmath>

namespace
{

const QColor barFill(0xb0, 0xc4, 0xde);
const QColor barLine(0x46, 0x82, 0xb4);
const QColor limitRed(0xd0, 0x20, 0x20);
const QColor meanGreen(0x00, 0x80, 0x00);
const QColor curveBlue(0x00, 0x00, 0xa0);
const QColor pointBlue(0x20, 0x40, 0xc0);
const QColor axisGrey(0x90, 0x90, 0x90);

const QString dash = QStringLiteral("—");

bool isNum(double v)
{
    return std::isfinite(v);
}

// A copy of a run for a save: the window's run may go on (or start anew) while it is written.
// The copy shares the list's data until the run changes.
class HeldRunRows : public MeasRows
{
public:
    explicit HeldRunRows(const QList<JournalRow> &rows) : held(rows), view(held) {}
    int count() const override { return view.count(); }
    MeasRow at(int i) const override { return view.at(i); }
    double figureAt(int i, bool rangeMode) const override { return view.figureAt(i, rangeMode); }

private:
    const QList<JournalRow> held;
    const RunMeasRows view;
};

QFont sizedFont(int px)
{
    QFont f;
    f.setPixelSize(std::max(8, px));
    return f;
}

} // namespace

// ---------------------------------------------------------------- ProcessData

ProcessData::ProcessData(QObject *parent) : QObject(parent)
{
    m_rebuildLater.setSingleShot(true);
    m_rebuildLater.setInterval(kDeferMs);
    connect(&m_rebuildLater, &QTimer::timeout, this, &ProcessData::rebuild);
    m_slowLater.setSingleShot(true);
    m_slowLater.setInterval(kSlowMs);
    connect(&m_slowLater, &QTimer::timeout, this, &ProcessData::slowFiguresDue);
    m_limits.low = m_low;
    m_limits.high = m_high;
    acc.setDecimals(m_accuracy);
}

QObject *ProcessData::model() const
{
    return m_model;
}

void ProcessData::setModel(QObject *m)
{
    auto *model = qobject_cast<QAbstractItemModel *>(m);
    if (model == m_model)
        return;
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (model) {
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex &, int first, int last) { rowsInserted(first, last); });
        connect(model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex &, int first, int last) { rowsRemoved(first, last); });
        // Following a run, the table's edits (an auto-save emptying it) change no figure.
        auto edited = [this] {
            if (!m_followsRun)
                rebuild();
        };
        connect(model, &QAbstractItemModel::rowsMoved, this, edited);
        connect(model, &QAbstractItemModel::modelReset, this, edited);
        connect(model, &QAbstractItemModel::layoutChanged, this, edited);
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &, const QModelIndex &, const QVector<int> &roles) {
                    dataEdited(roles);
                });
    }
    emit modelChanged();
    rebuild();
}

void ProcessData::setRangeMode(bool r)
{
    if (m_rangeMode == r)
        return;
    m_rangeMode = r;
    applyLimits();
    emit modelChanged();
    rebuild();
}

void ProcessData::setTolerance(bool t)
{
    if (m_limits.tolerance == t)
        return;
    m_limits.tolerance = t;
    applyLimits();
}

void ProcessData::setLowLimit(double v)
{
    if (m_low == v)
        return;
    m_low = v;
    applyLimits();
}

void ProcessData::setHighLimit(double v)
{
    if (m_high == v)
        return;
    m_high = v;
    applyLimits();
}

void ProcessData::setSpreadLimit(double v)
{
    if (m_limits.spreadHigh == v || (std::isnan(v) && std::isnan(m_limits.spreadHigh)))
        return;
    m_limits.spreadHigh = v;
    applyLimits();
}

void ProcessData::setCheckPositions(bool c)
{
    if (m_limits.checkPositions == c)
        return;
    m_limits.checkPositions = c;
    applyLimits();
}

void ProcessData::setNominal(double v)
{
    if (m_limits.nominal == v || (std::isnan(v) && std::isnan(m_limits.nominal)))
        return;
    m_limits.nominal = v;
    applyLimits();
}

void ProcessData::setSubgroupSize(int m)
{
    m = m >= 2 && m <= 10 ? m : 1;
    if (m_limits.subgroup == m)
        return;
    m_limits.subgroup = m;
    applyLimits();
}

void ProcessData::setSubgroupS(bool s)
{
    if (m_limits.subgroupS == s)
        return;
    m_limits.subgroupS = s;
    applyLimits();
}

void ProcessData::setChartRules(int mask)
{
    // Rules 1-4 are always in force; 5-8 as chosen.
    const unsigned rules = (unsigned(mask) & stats::allRules) | stats::westernElectricRules;
    if (m_limits.rules == rules)
        return;
    m_limits.rules = rules;
    applyLimits();
}

QString ProcessData::verdict(double figure, double min, double max) const
{
    const stats::Limits &l = acc.limits();
    if (!l.tolerance)
        return QString();
    const bool out = m_rangeMode ? l.outsideRange(min, max, figure) : l.outside(figure);
    return out ? QStringLiteral("вне допуска") : QStringLiteral("в допуске");
}

void ProcessData::followRun(MeasurementRun *keeper)
{
    if (m_keeper)
        disconnect(m_keeper, nullptr, this, nullptr);
    m_keeper = keeper;
    m_followsRun = keeper != nullptr;
    if (keeper) {
        connect(keeper, &MeasurementRun::runAppended, this, &ProcessData::runAppended);
        connect(keeper, &MeasurementRun::runRemoved, this, &ProcessData::runRemoved);
        connect(keeper, &MeasurementRun::runReset, this, &ProcessData::rebuild);
        connect(keeper, &MeasurementRun::reasonChanged, this, &ProcessData::bump);
        // A keeper that goes leaves no figures of a run nobody keeps.
        connect(keeper, &QObject::destroyed, this, &ProcessData::rebuild);
    }
    rebuild();
}

void ProcessData::setFilter(ProcessFilter *f)
{
    if (m_filter == f)
        return;
    if (m_filter)
        disconnect(m_filter, nullptr, this, nullptr);
    m_filter = f;
    auto take = [this] {
        const TraceFilter t = traceFilter();
        if (t == m_trace)
            return;
        m_trace = t;
        if (m_followsRun)
            rebuild();
    };
    if (f) {
        connect(f, &ProcessFilter::filterChanged, this, take);
        connect(f, &QObject::destroyed, this, take);
    }
    take();
    emit filterChanged();
}

void ProcessData::showRows(const QList<JournalRow> &rows)
{
    if (m_keeper)
        disconnect(m_keeper, nullptr, this, nullptr);
    m_keeper = nullptr;
    m_shownRows = rows;
    m_followsRun = true;
    rebuild();
}

const QList<JournalRow> &ProcessData::runRows() const
{
    return m_keeper ? m_keeper->runRows() : m_shownRows;
}

int ProcessData::runIndexOf(int index) const
{
    return index >= 0 && size_t(index) < m_runIndex.size() ? m_runIndex[size_t(index)] : -1;
}

QString ProcessData::reasonAt(int index) const
{
    const int row = runIndexOf(index);
    const QList<JournalRow> &run = runRows();
    return row >= 0 && row < run.size() ? run.at(row).reason : QString();
}

void ProcessData::setRuleAlarm(bool on)
{
    if (m_ruleAlarm == on)
        return;
    m_ruleAlarm = on;
    if (!on) {
        m_alarmIndex = -1;
        m_alarmText.clear();
    }
    emit alarmChanged();
}

void ProcessData::acknowledgeAlarm()
{
    if (m_alarmIndex < 0)
        return;
    m_alarmIndex = -1;
    m_alarmText.clear();
    emit alarmChanged();
}

void ProcessData::checkNewest()
{
    if (!m_ruleAlarm || acc.size() < 2)
        return;
    const std::size_t i = acc.size() - 1;
    const std::vector<std::uint8_t> flags = acc.rules(i, i + 1);
    const stats::ImrLimits l = acc.controlLimits();
    const auto &xs = acc.values();
    RuleBreak b;
    b.number = int(i) + 1;
    b.rules = flags.empty() ? 0 : flags[0];
    b.mrAbove = isNum(l.mrUcl) && std::fabs(xs[i] - xs[i - 1]) > l.mrUcl;
    if (!b.rules && !b.mrAbove)
        return;
    m_alarmIndex = int(i);
    m_alarmText = QStringLiteral("Замер %1: %2").arg(b.number).arg(ruleBreakText(b));
    emit alarmChanged();
    emit ruleBroken();
}

void ProcessData::setFrozenLimits(const FrozenLimits &limits)
{
    m_frozen = limits;
    acc.clearFrozenGroups();
    if (limits.isValid() && limits.subgroup >= 2) {
        // A subgroup chart's limits judge that chart only; individuals keep their own.
        acc.clearFrozenLimits();
        stats::SubgroupChart g;
        g.size = limits.subgroup;
        g.useS = limits.subgroupS;
        g.centre = limits.centre;
        g.ucl = limits.ucl;
        g.lcl = limits.lcl;
        g.spreadCentre = limits.mrCentre;
        g.spreadUcl = limits.mrUcl;
        g.spreadLcl = limits.spreadLcl;
        acc.setFrozenGroups(g);
    } else if (limits.isValid()) {
        stats::ImrLimits l;
        l.centre = limits.centre;
        l.ucl = limits.ucl;
        l.lcl = limits.lcl;
        l.mrCentre = limits.mrCentre;
        l.mrUcl = limits.mrUcl;
        acc.setFrozenLimits(l);
    } else {
        acc.clearFrozenLimits();
    }
    bump();
}

bool ProcessData::frozenApplies() const
{
    if (!m_frozen.isValid())
        return false;
    return m_frozen.subgroup < 2 ? !m_limits.subgroups() : acc.frozenGroupsApply();
}

QString ProcessData::frozenText() const
{
    if (!m_frozen.isValid())
        return QString();
    const QString charts =
        m_frozen.subgroup < 2
            ? QStringLiteral("I-MR")
            : QStringLiteral("%1 (подгруппы по %2)")
                  .arg(m_frozen.subgroupS ? QStringLiteral("X̄-S") : QStringLiteral("X̄-R"))
                  .arg(m_frozen.subgroup);
    QString t = QStringLiteral("Границы карт %1 зафиксированы %2 по %3 замерам")
                    .arg(charts, m_frozen.frozenAt.toString(QStringLiteral("dd.MM.yyyy hh:mm")))
                    .arg(m_frozen.n);
    if (!m_frozen.excluded.isEmpty())
        t += QStringLiteral(", исключено %1").arg(m_frozen.excluded.size());
    if (!frozenApplies())
        t += QStringLiteral("; к этой карте не относятся");
    return t;
}

void ProcessData::runAppended()
{
    const QList<JournalRow> &run = m_keeper->runRows();
    if (!m_trace.isEmpty()) {
        // Points and rows differ in number: the newest row is the next point, or none.
        const JournalRow &r = run.last();
        if (r.rangeMode != m_rangeMode || !m_trace.accepts(r))
            return;
        if (!m_runIndex.empty() && m_runIndex.back() >= run.size() - 1) {
            rebuild();
            return;
        }
        if (m_rangeMode)
            acc.addRange(r.deviation, r.min, r.max);
        else
            acc.add(r.value);
        m_runIndex.push_back(run.size() - 1);
        bump();
        checkNewest();
        return;
    }
    if (run.size() != int(acc.size()) + 1 || run.last().rangeMode != m_rangeMode) {
        rebuild();
        return;
    }
    const JournalRow &r = run.last();
    if (m_rangeMode)
        acc.addRange(r.deviation, r.min, r.max);
    else
        acc.add(r.value);
    m_runIndex.push_back(run.size() - 1);
    bump();
    checkNewest();
}

void ProcessData::runRemoved(int index)
{
    if (m_trace.isEmpty() && m_keeper && m_keeper->runRows().size() + 1 == int(acc.size()) &&
        size_t(index) < m_runIndex.size()) {
        acc.removeAt(std::size_t(index));
        m_runIndex.erase(m_runIndex.begin() + index);
        for (int &k : m_runIndex)
            if (k > index)
                --k;
        bump();
        return;
    }
    rebuild();
}

void ProcessData::setAccuracy(int a)
{
    if (m_accuracy == a)
        return;
    m_accuracy = a;
    acc.setDecimals(std::max(0, a));
    bump();
}

void ProcessData::applyLimits()
{
    m_limits.upperOnly = m_rangeMode;
    m_limits.low = m_low;
    m_limits.high = m_high;
    // The presses group the rows themselves: the table's figures are of single values.
    stats::Limits l = m_limits;
    if (pressChartShown())
        l.subgroup = 1;
    acc.setLimits(l);
    regroupPresses();
    emit limitsChanged();
    bump();
}

void ProcessData::setSubgroupPresses(bool on)
{
    if (m_presses == on)
        return;
    m_presses = on;
    applyLimits();
}

void ProcessData::setPressRows(const QList<JournalRow> &rows)
{
    m_pressRows = rows;
    regroupPresses();
    bump();
}

void ProcessData::regroupPresses()
{
    std::vector<std::vector<double>> groups;
    QHash<QString, std::size_t> at;
    for (const JournalRow &r : qAsConst(m_pressRows)) {
        if (r.rangeMode != m_rangeMode || r.group.isEmpty() || !std::isfinite(r.figure()))
            continue;
        auto it = at.find(r.group);
        if (it == at.end()) {
            it = at.insert(r.group, groups.size());
            groups.emplace_back();
        }
        groups[*it].push_back(r.figure());
    }
    m_pressChart = stats::groupChart(groups, m_limits.subgroupS);
}

QString ProcessData::pressText() const
{
    if (!pressChartShown())
        return QString();
    const stats::GroupChart &g = m_pressChart;
    QString t = QStringLiteral("Подгруппы по одновременной записи во всех индикаторах: %1")
                    .arg(g.sizes.size());
    if (!g.sizes.empty()) {
        const auto [lo, hi] = std::minmax_element(g.sizes.begin(), g.sizes.end());
        t += *lo == *hi ? QStringLiteral(" по %1 замера").arg(*lo)
                        : QStringLiteral(", размеры %1–%2; границы каждой по её размеру, "
                                         "линии по n = %3")
                              .arg(*lo)
                              .arg(*hi)
                              .arg(g.chart.size);
    }
    if (g.leftOut > 0)
        t += QStringLiteral("; не учтено нажатий (в подгруппе от 2 до 10 замеров): %1")
                 .arg(g.leftOut);
    return t;
}

void ProcessData::bump()
{
    ++m_revision;
    emit changed();
}

int ProcessData::roleOf(const QByteArray &name) const
{
    const QHash<int, QByteArray> roles = m_model->roleNames();
    for (auto it = roles.cbegin(); it != roles.cend(); ++it)
        if (it.value() == name)
            return it.key();
    return -1;
}

void ProcessData::dataEdited(const QVector<int> &roles)
{
    if (m_followsRun)
        return;
    // Another field of an element (its journal id, say) leaves the figures as they are.
    if (roles.isEmpty() || m_role < 0 || roles.contains(m_role))
        rebuild();
}

bool ProcessData::valueAt(int row, double *v)
{
    if (m_role < 0) {
        m_role = roleOf(m_rangeMode ? "deviation" : "meas");
        if (m_role < 0)
            return false;
    }
    bool ok = false;
    *v = m_model->data(m_model->index(row, 0), m_role).toDouble(&ok);
    return ok;
}

void ProcessData::rowsInserted(int first, int last)
{
    if (m_followsRun)
        return;
    // Appending is the measuring path; rows put in before the end (a journal's rows coming
    // back while measuring) are added to the values held, without reading the whole model.
    const int count = last - first + 1;
    if (m_rebuildLater.isActive()) {
        deferRebuild();
        return;
    }
    if (first != int(acc.size())) {
        if (!m_model || first > int(acc.size()) || int(acc.size()) + count != m_model->rowCount()) {
            rebuild();
            return;
        }
        std::vector<double> inserted;
        inserted.reserve(std::size_t(count));
        for (int row = first; row <= last; ++row) {
            double v = 0;
            if (!valueAt(row, &v)) {
                rebuild();
                return;
            }
            inserted.push_back(v);
        }
        std::vector<double> values = acc.values();
        values.insert(values.begin() + first, inserted.cbegin(), inserted.cend());
        refill(values);
        return;
    }
    const int minRole = m_rangeMode ? roleOf("min") : -1;
    const int maxRole = m_rangeMode ? roleOf("max") : -1;
    for (int row = first; row <= last; ++row)
        addRow(row, minRole, maxRole);
    bump();
    checkNewest();
}

void ProcessData::rowsRemoved(int first, int last)
{
    if (m_followsRun)
        return;
    // A big table left in pieces (the rows a worker's workbook holds): even the held values
    // cost milliseconds a pass, so the figures are made once the pieces stop coming.
    if (m_model && m_model->rowCount() > kDeferRows) {
        deferRebuild();
        return;
    }
    if (m_rebuildLater.isActive()) {
        deferRebuild();
        return;
    }
    // Each row gave one value: the others are all held here, the model is not read again
    // (a saved million-row table leaves it in pieces).
    const int count = last - first + 1;
    if (!m_model || last >= int(acc.size()) || int(acc.size()) - count != m_model->rowCount()) {
        rebuild();
        return;
    }
    std::vector<double> values = acc.values();
    values.erase(values.begin() + first, values.begin() + last + 1);
    refill(values);
}

void ProcessData::deferRebuild()
{
    m_rebuildLater.start();
}

void ProcessData::refill(const std::vector<double> &values)
{
    // Range parts are judged by their extremes as well, which only the model holds.
    if (m_rangeMode) {
        rebuild();
        return;
    }
    acc.clear();
    for (double v : values)
        acc.add(v);
    bump();
}

void ProcessData::addRow(int row, int minRole, int maxRole)
{
    double v = 0;
    if (!valueAt(row, &v))
        return;
    if (minRole >= 0 && maxRole >= 0) {
        const QModelIndex at = m_model->index(row, 0);
        acc.addRange(v, m_model->data(at, minRole).toDouble(),
                     m_model->data(at, maxRole).toDouble());
    } else {
        acc.add(v);
    }
}

void ProcessData::rebuild()
{
    m_rebuildLater.stop();
    if (m_alarmIndex >= 0) {
        // Another table: its points are not the one the mark named.
        m_alarmIndex = -1;
        m_alarmText.clear();
        emit alarmChanged();
    }
    acc.clear();
    m_runIndex.clear();
    m_role = -1;
    if (m_followsRun) {
        // Rows of the other mode belong to a run the table no longer shows.
        int k = -1;
        for (const JournalRow &r : runRows()) {
            ++k;
            if (r.rangeMode != m_rangeMode || !m_trace.accepts(r))
                continue;
            m_runIndex.push_back(k);
            if (m_rangeMode)
                acc.addRange(r.deviation, r.min, r.max);
            else
                acc.add(r.value);
        }
    } else if (m_model) {
        const int rows = m_model->rowCount();
        const int minRole = m_rangeMode ? roleOf("min") : -1;
        const int maxRole = m_rangeMode ? roleOf("max") : -1;
        for (int row = 0; row < rows; ++row)
            addRow(row, minRole, maxRole);
    }
    bump();
}

ProcessTable ProcessData::table() const
{
    ProcessTable t;
    t.rangeMode = m_rangeMode;
    t.accuracy = m_accuracy;
    t.unit = m_unit;
    t.limits = acc.limits();
    t.frozen = m_frozen;
    if (pressChartShown())
        t.presses = std::make_shared<const stats::GroupChart>(m_pressChart);
    // The run the figures show, or the elements in the model, read there when it is written.
    if (m_followsRun && !m_trace.isEmpty()) {
        // The rows the figures are of: the sheets show what the view shows.
        QList<JournalRow> taken;
        for (const JournalRow &r : runRows())
            if (m_trace.accepts(r))
                taken.append(r);
        if (!taken.isEmpty())
            t.source = std::make_shared<HeldRunRows>(taken);
    } else if (m_followsRun) {
        if (!runRows().isEmpty())
            t.source = std::make_shared<HeldRunRows>(runRows());
    } else if (m_model)
        t.source = std::make_shared<ModelMeasRows>(m_model.data());
    return t;
}

void ProcessData::slowFiguresDue()
{
    if (m_slowRevision == m_revision)
        return;
    m_slow = acc.fullFigures();
    m_slowRevision = m_revision;
    // The same revision, texts made again: the bindings read them anew.
    m_figuresRevision = -1;
    emit changed();
}

QString ProcessData::conditionsText(const stats::Figures &f, bool tolerance)
{
    // The caveats the indices are read with; none while there are no indices.
    if (!tolerance || f.n == 0)
        return QString();
    QStringList parts;
    if (f.fewValues())
        parts << QStringLiteral("мало данных (n < %1)").arg(stats::Figures::minCapabilityValues);
    if (f.ruleBreaks > 0)
        parts << QStringLiteral("процесс нестабилен: точек с нарушениями правил %1")
                     .arg(qulonglong(f.ruleBreaks));
    if (isNum(f.adP) && f.adP < 0.05)
        parts << QStringLiteral("распределение не нормальное (p < 0.05)");
    return parts.join(QLatin1Char('\n'));
}

QVector<QPair<QString, QString>> ProcessData::figureRowList(bool rangeMode, int subgroupSize,
                                                            bool subgroupS)
{
    const QString within = subgroupSize < 2 ? QStringLiteral("σ внутри (MR̄/d2)")
                           : subgroupS      ? QStringLiteral("σ внутри (s̄/c4)")
                                            : QStringLiteral("σ внутри (R̄/d2)");
    QVector<QPair<QString, QString>> rows = {
        {QStringLiteral("n"), QStringLiteral("n")},
        {rangeMode ? QStringLiteral("Среднее Δ") : QStringLiteral("Среднее"),
         QStringLiteral("mean")},
        {QStringLiteral("Минимум"), QStringLiteral("min")},
        {QStringLiteral("Максимум"), QStringLiteral("max")},
        {QStringLiteral("Размах R"), QStringLiteral("range")},
        {QStringLiteral("σ общее"), QStringLiteral("sigmaOverall")},
        {within, QStringLiteral("sigmaWithin")},
        {QString(), QStringLiteral("conditions")}};
    if (rangeMode) {
        rows += {{QStringLiteral("Cpu"), QStringLiteral("cpu")},
                 {QStringLiteral("Cpu, 95 %"), QStringLiteral("cpuBounds")},
                 {QStringLiteral("Ppu"), QStringLiteral("ppu")},
                 {QStringLiteral("Ppu, 95 %"), QStringLiteral("ppuBounds")},
                 {QStringLiteral("Нормальность (AD), p"), QStringLiteral("adP")},
                 {QStringLiteral("Ppu, свёрнутое нормальное"), QStringLiteral("foldPpu")},
                 {QStringLiteral("ppm, свёрнутое нормальное"), QStringLiteral("foldPpm")}};
    } else {
        rows += {{QStringLiteral("Cp"), QStringLiteral("cp")},
                 {QStringLiteral("Cp, 95 %"), QStringLiteral("cpBounds")},
                 {QStringLiteral("Cpk"), QStringLiteral("cpk")},
                 {QStringLiteral("Cpk, 95 %"), QStringLiteral("cpkBounds")},
                 {QStringLiteral("Pp"), QStringLiteral("pp")},
                 {QStringLiteral("Pp, 95 %"), QStringLiteral("ppBounds")},
                 {QStringLiteral("Ppk"), QStringLiteral("ppk")},
                 {QStringLiteral("Ppk, 95 %"), QStringLiteral("ppkBounds")},
                 {QStringLiteral("Номинал (для Cpm)"), QStringLiteral("target")},
                 {QStringLiteral("Cpm"), QStringLiteral("cpm")},
                 {QStringLiteral("Нормальность (AD), p"), QStringLiteral("adP")}};
    }
    rows += {{QStringLiteral("Вне допуска, шт"), QStringLiteral("outCount")},
             {QStringLiteral("Вне допуска, %"), QStringLiteral("outPercent")},
             {QStringLiteral("Ожидается вне допуска, ppm"), QStringLiteral("ppm")}};
    // The individuals chart's limits; a subgroup chart shows its own on the chart.
    if (subgroupSize < 2)
        rows += {{QStringLiteral("Карта I: UCL"), QStringLiteral("ucl")},
                 {QStringLiteral("Карта I: LCL"), QStringLiteral("lcl")},
                 {QStringLiteral("Карта MR: UCL"), QStringLiteral("mrUcl")}};
    return rows;
}

QVariantList ProcessData::figureRows(bool rangeMode, int subgroupSize, bool subgroupS) const
{
    QVariantList list;
    for (const auto &r : figureRowList(rangeMode, subgroupSize, subgroupS))
        list.append(QVariant(QVariantList{r.first, r.second}));
    return list;
}

QString ProcessData::figureText(double v, int decimals)
{
    return isNum(v) ? round10(v, decimals) : dash;
}

QString ProcessData::figure(const QString &key) const
{
    return texts().value(key).toString();
}

QVariantMap ProcessData::texts() const
{
    if (m_figuresRevision == m_revision)
        return m_figures;
    stats::Figures f = acc.figures();
    if (pressChartShown()) {
        // Sigma within from the presses, and the indices that follow from it.
        f.sigmaWithin = m_pressChart.chart.sigmaWithin;
        f.subgroupCount = m_pressChart.sizes.size();
        stats::completeFigures(f, acc.limits());
    }
    if (m_slowRevision != m_revision && acc.size() <= kSyncValues) {
        m_slow = acc.fullFigures();
        m_slowRevision = m_revision;
    } else if (m_slowRevision != m_revision && !m_slowLater.isActive()) {
        m_slowLater.start();
    }
    f.adStatistic = m_slow.adStatistic;
    f.adP = m_slow.adP;
    f.ruleBreaks = m_slow.ruleBreaks;
    f.valuesChecked = m_slow.valuesChecked;
    const stats::ImrLimits l = acc.controlLimits();
    const int d = std::max(0, m_accuracy);
    const int s = statDecimals();
    QVariantMap m;
    m.insert(QStringLiteral("n"), QString::number(qulonglong(f.n)));
    m.insert(QStringLiteral("mean"), figureText(f.mean, s));
    m.insert(QStringLiteral("min"), figureText(f.min, d));
    m.insert(QStringLiteral("max"), figureText(f.max, d));
    m.insert(QStringLiteral("range"), figureText(f.range, d));
    m.insert(QStringLiteral("sigmaOverall"), figureText(f.sigmaOverall, s));
    m.insert(QStringLiteral("sigmaWithin"), figureText(f.sigmaWithin, s));
    m.insert(QStringLiteral("mrMean"), figureText(f.mrMean, s));
    m.insert(QStringLiteral("cp"), figureText(f.cp, 2));
    m.insert(QStringLiteral("cpk"), figureText(f.cpk, 2));
    m.insert(QStringLiteral("pp"), figureText(f.pp, 2));
    m.insert(QStringLiteral("ppk"), figureText(f.ppk, 2));
    m.insert(QStringLiteral("cpu"), figureText(f.cpu, 2));
    m.insert(QStringLiteral("ppu"), figureText(f.ppu, 2));
    const bool judged = m_limits.tolerance && f.n > 0;
    m.insert(QStringLiteral("outCount"), judged ? QString::number(qulonglong(f.outCount)) : dash);
    m.insert(QStringLiteral("outPercent"), figureText(f.outPercent, 2));
    m.insert(QStringLiteral("ppm"), figureText(f.ppm, isNum(f.ppm) && f.ppm < 10 ? 2 : 0));
    m.insert(QStringLiteral("ucl"), figureText(l.ucl, s));
    m.insert(QStringLiteral("lcl"), figureText(l.lcl, s));
    m.insert(QStringLiteral("mrUcl"), figureText(l.mrUcl, s));
    // 95 % bounds as "low … high".
    auto bounds = [](double lo, double hi) {
        return isNum(lo) && isNum(hi)
                   ? figureText(lo, 2) + QStringLiteral(" … ") + figureText(hi, 2)
                   : dash;
    };
    m.insert(QStringLiteral("cpBounds"), bounds(f.cpLower95, f.cpUpper95));
    m.insert(QStringLiteral("cpkBounds"), bounds(f.cpkLower95, f.cpkUpper95));
    m.insert(QStringLiteral("ppBounds"), bounds(f.ppLower95, f.ppUpper95));
    m.insert(QStringLiteral("ppkBounds"), bounds(f.ppkLower95, f.ppkUpper95));
    m.insert(QStringLiteral("cpuBounds"), bounds(f.cpuLower95, f.cpuUpper95));
    m.insert(QStringLiteral("ppuBounds"), bounds(f.ppuLower95, f.ppuUpper95));
    m.insert(QStringLiteral("cpm"), figureText(f.cpm, 2));
    m.insert(QStringLiteral("target"), figureText(f.target, d));
    m.insert(QStringLiteral("adP"),
             isNum(f.adP) ? (f.adP < 0.001 ? QStringLiteral("< 0.001") : figureText(f.adP, 3))
                          : dash);
    m.insert(QStringLiteral("foldPpu"), figureText(f.foldPpu, 2));
    m.insert(QStringLiteral("foldPpm"),
             figureText(f.foldPpm, isNum(f.foldPpm) && f.foldPpm < 10 ? 2 : 0));
    m.insert(QStringLiteral("ruleBreaks"), QString::number(qulonglong(f.ruleBreaks)));
    m.insert(QStringLiteral("conditions"), conditionsText(f, m_limits.tolerance));
    m_figures = m;
    m_figuresRevision = m_revision;
    return m;
}

// ---------------------------------------------------------------- ProcessPlot

ProcessPlot::ProcessPlot(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setOpaquePainting(true);
    setFillColor(Qt::white);
    setAntialiasing(true);
}

void ProcessPlot::setData(ProcessData *d)
{
    if (m_data == d)
        return;
    if (m_data)
        disconnect(m_data, nullptr, this, nullptr);
    m_data = d;
    if (d)
        connect(d, &ProcessData::changed, this, [this] { dataUpdated(); });
    emit dataChanged();
    update();
}

// ---------------------------------------------------------------- ProcessHistogram

void ProcessHistogram::paint(QPainter *p)
{
    const QFont font = sizedFont(m_fontSize);
    p->setFont(font);
    const QFontMetricsF fm(font);
    const double lh = fm.height();
    // Title above; under the axis a row for the limits and one for the mean.
    const QRectF plot(4, lh + 4, width() - 8, height() - 3 * lh - 10);
    p->setPen(axisGrey);
    p->drawLine(plot.bottomLeft(), plot.bottomRight());
    if (!m_data || m_data->count() == 0 || plot.width() < 20 || plot.height() < 20) {
        p->setPen(Qt::black);
        p->drawText(plot, Qt::AlignCenter, QStringLiteral("Нет измерений"));
        return;
    }
    const stats::Accumulator &acc = m_data->accumulator();
    const stats::Histogram h = acc.histogram();
    const stats::Figures f = acc.figures();
    const stats::Limits lim = acc.limits();
    const int d = std::max(0, m_data->accuracy());

    // The bins, the normal model's three sigma and the limits when they are near enough to
    // be read beside the data.
    double lo = h.edges.front(), hi = h.edges.back();
    const bool curve = isNum(f.sigmaOverall) && f.sigmaOverall > 0;
    if (curve) {
        lo = std::min(lo, f.mean - 3 * f.sigmaOverall);
        hi = std::max(hi, f.mean + 3 * f.sigmaOverall);
    }
    const double reach = hi - lo;
    const bool showLow = lim.tolerance && !lim.upperOnly && isNum(lim.low);
    const bool showHigh = lim.tolerance && isNum(lim.high);
    const bool lowIn = showLow && lim.low >= lo - 2 * reach;
    const bool highIn = showHigh && lim.high <= hi + 2 * reach;
    if (lowIn)
        lo = std::min(lo, lim.low);
    if (highIn)
        hi = std::max(hi, lim.high);
    const double pad = (hi - lo) * 0.04;
    lo -= pad;
    hi += pad;
    auto xOf = [&](double v) { return plot.left() + (v - lo) / (hi - lo) * plot.width(); };

    std::size_t top = 1;
    for (std::size_t c : h.counts)
        top = std::max(top, c);
    const double binWidth = h.edges[1] - h.edges[0];
    double peak = double(top);
    if (curve)
        peak = std::max(peak, double(f.n) * binWidth / (f.sigmaOverall * std::sqrt(2 * M_PI)));
    auto yOf = [&](double c) { return plot.bottom() - c / peak * plot.height(); };

    p->setPen(QPen(barLine, 1));
    p->setBrush(barFill);
    for (std::size_t i = 0; i < h.counts.size(); ++i) {
        if (!h.counts[i])
            continue;
        const double x0 = xOf(h.edges[i]), x1 = xOf(h.edges[i + 1]);
        p->drawRect(QRectF(x0, yOf(double(h.counts[i])), std::max(1.0, x1 - x0),
                           plot.bottom() - yOf(double(h.counts[i]))));
    }
    p->setBrush(Qt::NoBrush);
    p->setPen(Qt::black);
    p->drawText(QRectF(plot.left(), 0, plot.width(), lh + 2), Qt::AlignLeft | Qt::AlignVCenter,
                QStringLiteral("Гистограмма, n = %1").arg(qulonglong(f.n)));
    // Counts above the bars where they fit.
    for (std::size_t i = 0; i < h.counts.size(); ++i) {
        if (!h.counts[i])
            continue;
        const QString t = QString::number(qulonglong(h.counts[i]));
        const double x0 = xOf(h.edges[i]), x1 = xOf(h.edges[i + 1]);
        if (fm.horizontalAdvance(t) + 2 > x1 - x0)
            continue;
        const double y = yOf(double(h.counts[i]));
        p->drawText(QRectF(x0, std::max(plot.top(), y - lh - 1), x1 - x0, lh), Qt::AlignCenter, t);
    }

    if (curve) {
        QPolygonF line;
        const int steps = 120;
        const double k = double(f.n) * binWidth / (f.sigmaOverall * std::sqrt(2 * M_PI));
        for (int i = 0; i <= steps; ++i) {
            const double v = lo + (hi - lo) * i / steps;
            const double z = (v - f.mean) / f.sigmaOverall;
            line << QPointF(xOf(v), yOf(k * std::exp(-0.5 * z * z)));
        }
        p->setPen(QPen(curveBlue, 1.5));
        p->drawPolyline(line);
    }

    // Labels under the axis: the limits and the mean, each where its line is.
    auto marker = [&](double v, const QColor &c, const QString &name, Qt::PenStyle style) {
        const double x = xOf(v);
        p->setPen(QPen(c, 1.5, style));
        p->drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        const QString text = name + QLatin1Char(' ') + round10(v, d);
        const double w = fm.horizontalAdvance(text) + 4;
        const double left = std::clamp(x - w / 2, 0.0, width() - w);
        p->setPen(c);
        p->drawText(QRectF(left, plot.bottom() + 2, w, lh), Qt::AlignCenter, text);
    };
    if (lowIn)
        marker(lim.low, limitRed, QStringLiteral("НПО"), Qt::DashLine);
    if (highIn)
        marker(lim.high, limitRed, QStringLiteral("ВПО"), Qt::DashLine);
    if (isNum(f.mean)) {
        const double x = xOf(f.mean);
        p->setPen(QPen(meanGreen, 1.5));
        p->drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        const QString text = QStringLiteral("x̄ ") + round10(f.mean, d + 1);
        const double w = fm.horizontalAdvance(text) + 4;
        p->setPen(meanGreen);
        p->drawText(QRectF(std::clamp(x - w / 2, 0.0, width() - w), plot.bottom() + 2 + lh, w, lh),
                    Qt::AlignCenter, text);
    }
    // A limit far from the data is named at the edge it lies beyond.
    p->setPen(limitRed);
    if (showLow && !lowIn)
        p->drawText(QRectF(plot.left(), plot.top(), plot.width(), lh),
                    Qt::AlignLeft | Qt::AlignVCenter,
                    QStringLiteral("← НПО ") + round10(lim.low, d));
    if (showHigh && !highIn)
        p->drawText(QRectF(plot.left(), plot.top(), plot.width(), lh),
                    Qt::AlignRight | Qt::AlignVCenter,
                    QStringLiteral("ВПО ") + round10(lim.high, d) + QStringLiteral(" →"));
}

// ---------------------------------------------------------------- ProcessChart

ProcessChart::Series ProcessChart::series() const
{
    Series c;
    if (!m_data)
        return c;
    const stats::Accumulator &acc = m_data->accumulator();
    c.xs = &acc.values();
    c.rules = acc.limits().rules;
    if (m_data->pressChartShown()) {
        const stats::GroupChart &g = m_data->pressChart();
        c.groups = g.chart;
        c.subgroups = true;
        c.centre = g.chart.centre;
        c.ucl = g.chart.ucl;
        c.lcl = g.chart.lcl;
        c.sCentre = g.chart.spreadCentre;
        c.sUcl = g.chart.spreadUcl;
        c.sLcl = g.chart.spreadLcl;
        c.sUcls = g.spreadUcls;
        c.sLcls = g.spreadLcls;
        c.presses = true;
        return c;
    }
    if (acc.limits().subgroups()) {
        c.groups = acc.subgroupChart();
        c.subgroups = true;
        c.centre = c.groups.centre;
        c.ucl = c.groups.ucl;
        c.lcl = c.groups.lcl;
        c.sCentre = c.groups.spreadCentre;
        c.sUcl = c.groups.spreadUcl;
        c.sLcl = c.groups.spreadLcl;
        return c;
    }
    const stats::ImrLimits l = acc.controlLimits();
    c.centre = l.centre;
    c.ucl = l.ucl;
    c.lcl = l.lcl;
    c.sCentre = l.mrCentre;
    c.sUcl = l.mrUcl;
    c.sLcl = isNum(l.mrUcl) ? 0 : stats::none();
    return c;
}

int ProcessChart::Series::count() const
{
    return subgroups ? int(groups.means.size()) : (xs ? int(xs->size()) : 0);
}

double ProcessChart::Series::value(int i) const
{
    return subgroups ? groups.means[size_t(i)] : (*xs)[size_t(i)];
}

bool ProcessChart::Series::hasSpread(int i) const
{
    return subgroups || i > 0;
}

double ProcessChart::Series::spread(int i) const
{
    if (subgroups)
        return groups.spreads[size_t(i)];
    return i > 0 ? std::fabs((*xs)[size_t(i)] - (*xs)[size_t(i) - 1]) : stats::none();
}

bool ProcessChart::Series::spreadOut(int i) const
{
    if (!hasSpread(i) || !isNum(sUcl))
        return false;
    const double r = spread(i);
    if (std::size_t(i) < sUcls.size())
        return r > sUcls[size_t(i)] || (sLcls[size_t(i)] > 0 && r < sLcls[size_t(i)]);
    return r > sUcl || (subgroups && sLcl > 0 && r < sLcl);
}

std::vector<std::uint8_t> ProcessChart::Series::flags(int first, int end) const
{
    if (subgroups)
        return stats::controlRules(groups.means.data(), size_t(end), centre, (ucl - centre) / 3,
                                   size_t(first), rules);
    const double zone = (ucl - centre) / 3;
    return stats::controlRules(xs->data(), size_t(end), centre, zone, size_t(first), rules);
}

QString ProcessChart::reasonOf(const Series &c, int i) const
{
    if (!m_data)
        return QString();
    if (!c.subgroups)
        return m_data->reasonAt(i);
    // A press holds other indicators' rows too: their reasons are theirs.
    if (c.presses)
        return QString();
    QStringList reasons;
    for (int j = 0; j < c.groups.size; ++j) {
        const QString r = m_data->reasonAt(i * c.groups.size + j);
        if (!r.isEmpty())
            reasons << QStringLiteral("%1: %2").arg(i * c.groups.size + j + 1).arg(r);
    }
    return reasons.join(QStringLiteral("; "));
}

void ProcessChart::dataUpdated()
{
    // A shorter table (a deletion, a new run) must not leave the window past its end.
    const int n = series().count();
    if (m_data && m_offset > 0 && m_offset >= n)
        m_offset = std::max(0, n - 1);
    update();
}

void ProcessChart::setOffset(int o)
{
    const int n = series().count();
    o = std::clamp(o, 0, std::max(0, n - slotCount()));
    if (o == m_offset)
        return;
    m_offset = o;
    emit dataChanged();
    update();
}

void ProcessChart::setHoverIndex(int i)
{
    if (i == m_hover)
        return;
    m_hover = i;
    emit dataChanged();
    update();
}

int ProcessChart::slotCount() const
{
    // Points at least 7 pixels apart, so that one can be pointed at.
    return std::max(10, int((width() - 70) / 7));
}

int ProcessChart::firstShown() const
{
    return frame(series()).first;
}
int ProcessChart::endShown() const
{
    return frame(series()).end;
}

ProcessChart::Frame ProcessChart::frame(const Series &c) const
{
    Frame fr;
    const double lh = QFontMetricsF(sizedFont(m_fontSize)).height();
    const double right = 64; // room for the limit labels
    const double total = height() - lh * 2 - 8;
    const double iH = total * 0.62;
    fr.iPlot = QRectF(4, lh + 2, std::max(1.0, width() - right - 8), std::max(1.0, iH - lh));
    fr.mrPlot =
        QRectF(4, fr.iPlot.bottom() + lh + 6, fr.iPlot.width(), std::max(1.0, total - iH - lh));
    if (!m_data)
        return fr;
    const int n = c.count();
    fr.end = std::max(0, n - m_offset);
    fr.first = std::max(0, fr.end - slotCount());
    double lo = isNum(c.lcl) ? c.lcl : (fr.end > fr.first ? c.value(fr.first) : 0);
    double hi = isNum(c.ucl) ? c.ucl : lo;
    double mrHi = isNum(c.sUcl) ? c.sUcl : 0;
    for (int i = fr.first; i < fr.end; ++i) {
        lo = std::min(lo, c.value(i));
        hi = std::max(hi, c.value(i));
        if (c.hasSpread(i))
            mrHi = std::max(mrHi, c.spread(i));
    }
    if (!(hi > lo)) {
        const double u = lo != 0 ? std::fabs(lo) * 0.01 : 1;
        lo -= u;
        hi += u;
    }
    const double pad = (hi - lo) * 0.06;
    fr.iLo = lo - pad;
    fr.iHi = hi + pad;
    fr.mrHi = mrHi > 0 ? mrHi * 1.08 : 1;
    return fr;
}

void ProcessChart::paint(QPainter *p)
{
    const QFont font = sizedFont(m_fontSize);
    const QFont small = sizedFont(m_fontSize - 1);
    p->setFont(font);
    const QFontMetricsF fm(font);
    const double lh = fm.height();
    const Series c = series();
    const Frame fr = frame(c);
    const bool useS = c.subgroups && c.groups.useS;
    p->setPen(Qt::black);
    const QString title =
        c.presses ? QStringLiteral("Карта средних X̄, подгруппы по записи во всех индикаторах")
        : c.subgroups
            ? QStringLiteral("Карта средних X̄, подгруппы по %1%2")
                  .arg(c.groups.size)
                  .arg(m_data && m_data->frozenApplies() ? QStringLiteral(", границы зафиксированы")
                                                         : QString())
        : m_data && m_data->frozenApplies()
            ? QStringLiteral("Карта индивидуальных значений, границы зафиксированы")
            : QStringLiteral("Карта индивидуальных значений");
    // Over the limit labels too, elided in a narrow window rather than cut.
    const double titleWidth = width() - fr.iPlot.left();
    p->drawText(QRectF(fr.iPlot.left(), 0, titleWidth, lh + 2), Qt::AlignLeft | Qt::AlignVCenter,
                fm.elidedText(title, Qt::ElideRight, titleWidth));
    p->drawText(QRectF(fr.mrPlot.left(), fr.iPlot.bottom() + 4, fr.mrPlot.width(), lh),
                Qt::AlignLeft | Qt::AlignVCenter,
                !c.subgroups
                    ? QStringLiteral("Скользящий размах")
                    : (useS ? QStringLiteral("Карта СКО S") : QStringLiteral("Карта размахов R")));
    p->setPen(axisGrey);
    p->drawRect(fr.iPlot);
    p->drawRect(fr.mrPlot);
    if (!m_data || fr.end <= fr.first) {
        p->setPen(Qt::black);
        p->drawText(fr.iPlot, Qt::AlignCenter,
                    c.subgroups && m_data && m_data->count() > 0
                        ? QStringLiteral("Нет полной подгруппы")
                        : QStringLiteral("Нет измерений"));
        return;
    }
    const std::vector<std::uint8_t> flags = c.flags(fr.first, fr.end);
    const int s = m_data->statDecimals();
    // Few points spread over the width; many at the narrowest spacing that can be pointed at.
    const int count = std::max(10, fr.end - fr.first);
    auto xOf = [&](int i) {
        return fr.iPlot.left() + (i - fr.first + 0.5) * fr.iPlot.width() / count;
    };
    auto yI = [&](double v) {
        return fr.iPlot.bottom() - (v - fr.iLo) / (fr.iHi - fr.iLo) * fr.iPlot.height();
    };
    auto yMr = [&](double v) { return fr.mrPlot.bottom() - v / fr.mrHi * fr.mrPlot.height(); };

    auto level = [&](const QRectF &plot, double y, const QColor &col, Qt::PenStyle style,
                     const QString &label) {
        p->setPen(QPen(col, 1, style));
        p->drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        p->setPen(col);
        p->drawText(QRectF(plot.right() + 3, y - lh / 2, width() - plot.right() - 3, lh),
                    Qt::AlignLeft | Qt::AlignVCenter, label);
    };
    p->setFont(small);
    if (isNum(c.ucl)) {
        level(fr.iPlot, yI(c.ucl), limitRed, Qt::DashLine,
              QStringLiteral("UCL ") + round10(c.ucl, s));
        level(fr.iPlot, yI(c.lcl), limitRed, Qt::DashLine,
              QStringLiteral("LCL ") + round10(c.lcl, s));
        level(fr.mrPlot, yMr(c.sUcl), limitRed, Qt::DashLine,
              QStringLiteral("UCL ") + round10(c.sUcl, s));
        if (c.subgroups && c.sLcl > 0)
            level(fr.mrPlot, yMr(c.sLcl), limitRed, Qt::DashLine,
                  QStringLiteral("LCL ") + round10(c.sLcl, s));
        level(fr.mrPlot, yMr(c.sCentre), meanGreen, Qt::SolidLine,
              (useS ? QStringLiteral("s̄ ") : QStringLiteral("R̄ ")) + round10(c.sCentre, s));
    }
    level(fr.iPlot, yI(c.centre), meanGreen, Qt::SolidLine,
          (c.subgroups ? QStringLiteral("x̿ ") : QStringLiteral("x̄ ")) + round10(c.centre, s));

    QPolygonF iLine, mrLine;
    for (int i = fr.first; i < fr.end; ++i) {
        iLine << QPointF(xOf(i), yI(c.value(i)));
        if (c.hasSpread(i))
            mrLine << QPointF(xOf(i), yMr(c.spread(i)));
    }
    p->setPen(QPen(pointBlue, 1));
    p->drawPolyline(iLine);
    p->drawPolyline(mrLine);
    p->setBrush(pointBlue);
    const double r = count > 60 ? 2 : 3;
    for (const QPointF &pt : qAsConst(iLine))
        p->drawEllipse(pt, r, r);
    for (const QPointF &pt : qAsConst(mrLine))
        p->drawEllipse(pt, r, r);

    // Rule breaks: a red point with the numbers of the rules above it.
    p->setBrush(limitRed);
    for (int i = fr.first; i < fr.end; ++i) {
        const std::uint8_t f = flags[size_t(i - fr.first)];
        if (!f)
            continue;
        const QPointF pt = iLine[i - fr.first];
        p->setPen(limitRed);
        p->drawEllipse(pt, r + 1.5, r + 1.5);
        QString numbers;
        for (int rule = 1; rule <= 8; ++rule)
            if (f & (1 << (rule - 1)))
                numbers += QString::number(rule);
        p->drawText(QRectF(pt.x() - 20, pt.y() - r - 2 - lh, 40, lh), Qt::AlignCenter, numbers);
    }
    for (int i = fr.first; i < fr.end; ++i)
        if (c.spreadOut(i))
            p->drawEllipse(QPointF(xOf(i), yMr(c.spread(i))), r + 1.5, r + 1.5);
    if (m_hover >= fr.first && m_hover < fr.end) {
        p->setBrush(Qt::NoBrush);
        p->setPen(QPen(Qt::black, 1.5));
        p->drawEllipse(iLine[m_hover - fr.first], r + 4, r + 4);
    }

    // Measurements with a reason: a flag above them (a subgroup's: above the subgroup).
    p->setPen(QPen(QColor(0xc0, 0x60, 0x00), 1.5));
    for (int i = fr.first; i < fr.end; ++i)
        if (!reasonOf(c, i).isEmpty()) {
            const QPointF pt = iLine[i - fr.first];
            p->drawLine(pt - QPointF(0, r + 2), pt - QPointF(0, r + 12));
            p->fillRect(QRectF(pt.x(), pt.y() - r - 12, 7, 5), QColor(0xc0, 0x60, 0x00));
        }

    // Point numbers along the bottom (measurements, or subgroups): the first, the last and a
    // few between.
    p->setPen(Qt::black);
    const int shown = fr.end - fr.first;
    const int labels = std::max(2, std::min(6, int(fr.mrPlot.width() / 70)));
    for (int k = 0; k < labels; ++k) {
        const int i = fr.first + (shown - 1) * k / std::max(1, labels - 1);
        const QString t = QString::number(i + 1);
        const double w = fm.horizontalAdvance(t) + 6;
        p->drawText(
            QRectF(std::clamp(xOf(i) - w / 2, 0.0, width() - w), fr.mrPlot.bottom() + 2, w, lh),
            Qt::AlignCenter, t);
        if (shown == 1)
            break;
    }
}

int ProcessChart::pointAt(double x, double y) const
{
    const Frame fr = frame(series());
    if (!m_data || fr.end <= fr.first)
        return -1;
    const bool inI = y >= fr.iPlot.top() - 10 && y <= fr.iPlot.bottom() + 10;
    const bool inMr = y >= fr.mrPlot.top() - 10 && y <= fr.mrPlot.bottom() + 10;
    if (!inI && !inMr)
        return -1;
    const double step = fr.iPlot.width() / std::max(10, fr.end - fr.first);
    const int i = fr.first + int(std::floor((x - fr.iPlot.left()) / step));
    return i >= fr.first && i < fr.end ? i : -1;
}

QString ProcessChart::ruleText(int rule)
{
    switch (rule) {
    case 1:
        return QStringLiteral("Правило 1: точка за контрольной границей");
    case 2:
        return QStringLiteral("Правило 2: 2 из 3 точек дальше 2σ по одну сторону");
    case 3:
        return QStringLiteral("Правило 3: 4 из 5 точек дальше 1σ по одну сторону");
    case 4:
        return QStringLiteral("Правило 4: 8 точек подряд по одну сторону от средней");
    case 5:
        return QStringLiteral("Правило 5: 6 точек подряд растут или падают");
    case 6:
        return QStringLiteral("Правило 6: 14 точек подряд чередуются");
    case 7:
        return QStringLiteral("Правило 7: 15 точек подряд в пределах 1σ");
    case 8:
        return QStringLiteral("Правило 8: 8 точек подряд дальше 1σ по обе стороны");
    }
    return QString();
}

QString ProcessChart::describe(int index) const
{
    const Series c = series();
    if (!m_data || index < 0 || index >= c.count())
        return QString();
    const int d = std::max(0, m_data->accuracy());
    QString t;
    if (c.presses) {
        const stats::GroupChart &g = m_data->pressChart();
        t = QStringLiteral("Нажатие № %1 (%2 замера): x̄ %3, %4 %5")
                .arg(index + 1)
                .arg(g.sizes[size_t(index)])
                .arg(round10(c.value(index), m_data->statDecimals()))
                .arg(c.groups.useS ? QStringLiteral("s") : QStringLiteral("R"))
                .arg(round10(c.spread(index), c.groups.useS ? m_data->statDecimals() : d));
    } else if (c.subgroups) {
        const int m = c.groups.size;
        t = QStringLiteral("Подгруппа № %1 (замеры %2–%3): x̄ %4, %5 %6")
                .arg(index + 1)
                .arg(index * m + 1)
                .arg(index * m + m)
                .arg(round10(c.value(index), m_data->statDecimals()))
                .arg(c.groups.useS ? QStringLiteral("s") : QStringLiteral("R"))
                .arg(round10(c.spread(index), c.groups.useS ? m_data->statDecimals() : d));
    } else {
        t = QStringLiteral("№ %1: %2").arg(index + 1).arg(round10(c.value(index), d));
        if (index > 0)
            t += QStringLiteral(", размах %1").arg(round10(c.spread(index), d));
    }
    const std::vector<std::uint8_t> f = c.flags(index, index + 1);
    const int flags = f.empty() ? 0 : f.front();
    for (int rule = 1; rule <= 8; ++rule)
        if (flags & (1 << (rule - 1)))
            t += QLatin1Char('\n') + ruleText(rule);
    if (c.spreadOut(index))
        t += c.spread(index) > c.sUcl ? QStringLiteral("\nРазмах выше UCL")
                                      : QStringLiteral("\nРазмах ниже LCL");
    const QString reason = reasonOf(c, index);
    if (!reason.isEmpty())
        t += QStringLiteral("\nПричина: ") + reason;
    return t;
}

void registerProcessTypes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    qmlRegisterType<ProcessData>("Telvo.Process", 1, 0, "ProcessData");
    qmlRegisterType<ProcessFilter>("Telvo.Process", 1, 0, "ProcessFilter");
    qmlRegisterType<ProcessHistogram>("Telvo.Process", 1, 0, "ProcessHistogram");
    qmlRegisterType<ProcessChart>("Telvo.Process", 1, 0, "ProcessChart");
}

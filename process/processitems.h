#pragma once

#include "journal.h"
#include "processfilter.h"
#include "processstats.h"
#include "processworkbook.h"

#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>
#include <QTimer>
#include <QVariantMap>

class MeasurementRun;
class QAbstractItemModel;
class QPainter;

// The process figures of an indicator's measurement table for the scene. It follows the
// table (a list model with "meas" or "deviation" per element) through the model's signals,
// or, once followRun() is called, the window's run as the journal keeps it, whatever an
// auto-save takes out of the table: an appended element costs constant time, other changes
// rebuild.
class ProcessData : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(bool rangeMode READ rangeMode WRITE setRangeMode NOTIFY modelChanged)
    Q_PROPERTY(bool tolerance READ tolerance WRITE setTolerance NOTIFY limitsChanged)
    Q_PROPERTY(double lowLimit READ lowLimit WRITE setLowLimit NOTIFY limitsChanged)
    Q_PROPERTY(double highLimit READ highLimit WRITE setHighLimit NOTIFY limitsChanged)
    // Range mode: the spread's upper bound (NaN: the upper limit) and whether min and max are
    // judged against the limits as well.
    Q_PROPERTY(double spreadLimit READ spreadLimit WRITE setSpreadLimit NOTIFY limitsChanged)
    Q_PROPERTY(bool checkPositions READ checkPositions WRITE setCheckPositions NOTIFY limitsChanged)
    // Cpm's target (NaN: mid-tolerance); the chart: subgroup size (1: I-MR), by s rather than R,
    // and the rules in force (bits of stats::Rule).
    Q_PROPERTY(double nominal READ nominal WRITE setNominal NOTIFY limitsChanged)
    Q_PROPERTY(int subgroupSize READ subgroupSize WRITE setSubgroupSize NOTIFY limitsChanged)
    Q_PROPERTY(bool subgroupS READ subgroupS WRITE setSubgroupS NOTIFY limitsChanged)
    Q_PROPERTY(int chartRules READ chartRules WRITE setChartRules NOTIFY limitsChanged)
    // The subgroups (while subgroupSize is 2 or more) are the presses of record-in-all: in each
    // part group the rows of every indicator of this one's characteristic, from setPressRows().
    Q_PROPERTY(
        bool subgroupPresses READ subgroupPresses WRITE setSubgroupPresses NOTIFY limitsChanged)
    // What the press chart is of, in Russian (empty while it is not shown).
    Q_PROPERTY(QString pressText READ pressText NOTIFY changed)
    Q_PROPERTY(int accuracy READ accuracy WRITE setAccuracy NOTIFY changed)
    // Of the readings, for the saved report.
    Q_PROPERTY(QString unit MEMBER m_unit NOTIFY unitChanged)
    Q_PROPERTY(int count READ count NOTIFY changed)
    // Grows at every change of the data or the limits; the plots repaint on it.
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    // A point that breaks a rule as it comes sounds the indicator's alarm and shows a mark,
    // while this is on.
    Q_PROPERTY(bool ruleAlarm READ ruleAlarm WRITE setRuleAlarm NOTIFY alarmChanged)
    // The newest such point (-1: none, or acknowledged) and what it breaks, in Russian.
    Q_PROPERTY(int alarmIndex READ alarmIndex NOTIFY alarmChanged)
    Q_PROPERTY(QString alarmText READ alarmText NOTIFY alarmChanged)
    Q_PROPERTY(bool frozen READ frozen NOTIFY changed)
    Q_PROPERTY(QString frozenText READ frozenText NOTIFY changed)
    // Following a run: only its rows that this takes (none: all of them).
    Q_PROPERTY(ProcessFilter *filter READ filter WRITE setFilter NOTIFY filterChanged)
public:
    explicit ProcessData(QObject *parent = nullptr);

    QObject *model() const;
    void setModel(QObject *m);
    bool rangeMode() const { return m_rangeMode; }
    void setRangeMode(bool r);
    bool tolerance() const { return m_limits.tolerance; }
    void setTolerance(bool t);
    double lowLimit() const { return m_low; }
    void setLowLimit(double v);
    double highLimit() const { return m_high; }
    void setHighLimit(double v);
    double spreadLimit() const { return m_limits.spreadHigh; }
    void setSpreadLimit(double v);
    bool checkPositions() const { return m_limits.checkPositions; }
    void setCheckPositions(bool c);
    double nominal() const { return m_limits.nominal; }
    void setNominal(double v);
    int subgroupSize() const { return m_limits.subgroup; }
    void setSubgroupSize(int m);
    bool subgroupS() const { return m_limits.subgroupS; }
    void setSubgroupS(bool s);
    int chartRules() const { return int(m_limits.rules); }
    bool subgroupPresses() const { return m_presses; }
    void setSubgroupPresses(bool on);
    // The rows of the presses (Journal::pressRows()), in id order; those of the other mode
    // are left out.
    void setPressRows(const QList<JournalRow> &rows);
    // The chart of the presses is what the view shows and sigma within comes from.
    bool pressChartShown() const { return m_presses && m_limits.subgroups(); }
    const stats::GroupChart &pressChart() const { return m_pressChart; }
    QString pressText() const;
    void setChartRules(int mask);
    ProcessFilter *filter() const { return m_filter; }
    void setFilter(ProcessFilter *f);
    // The conditions the run's rows are taken by (empty while no filter is set).
    TraceFilter traceFilter() const { return m_filter ? m_filter->filter() : TraceFilter(); }
    // Figures of the keeper's run from now on, not of the model's rows.
    void followRun(MeasurementRun *keeper);
    // The operator's reason for point `index` of the figures (empty: none, or no run).
    Q_INVOKABLE QString reasonAt(int index) const;
    // The row of runRows() point `index` is (-1: none).
    int runIndexOf(int index) const;
    bool ruleAlarm() const { return m_ruleAlarm; }
    void setRuleAlarm(bool on);
    int alarmIndex() const { return m_alarmIndex; }
    QString alarmText() const { return m_alarmText; }
    // The operator saw the mark.
    Q_INVOKABLE void acknowledgeAlarm();
    // Control limits frozen from a baseline: the chart and its rules use them from now on;
    // an invalid one (no id) goes back to the table's own.
    void setFrozenLimits(const FrozenLimits &limits);
    const FrozenLimits &frozenLimits() const { return m_frozen; }
    bool frozen() const { return m_frozen.isValid(); }
    // The frozen limits are of the chart shown now (its kind and subgroup size).
    bool frozenApplies() const;
    // "Границы зафиксированы <when> по N замерам", empty while they are not.
    QString frozenText() const;
    // The run the figures are of (following a keeper or shown rows); empty otherwise.
    const QList<JournalRow> &runRows() const;
    // Figures of these rows (a run read from a journal file, for a report): neither the
    // model's nor a keeper's. Rows of the other mode are left out, as in a window's run.
    void showRows(const QList<JournalRow> &rows);
    // The verdict of one part by the rule the journal keeps: "в допуске", "вне допуска", or
    // "" while tolerance control is off. figure: the reading, or the spread in range mode.
    Q_INVOKABLE QString verdict(double figure, double min, double max) const;
    int accuracy() const { return m_accuracy; }
    void setAccuracy(int a);
    int count() const { return int(acc.size()); }
    // Text of a figure by name ("n", "mean", "cpk", "cpBounds", "adP", "conditions", ...), "—"
    // where undefined. One string
    // per shown figure and measurement, not a map: the scene makes no garbage to collect.
    Q_INVOKABLE QString figure(const QString &key) const;
    int revision() const { return m_revision; }

    const stats::Accumulator &accumulator() const { return acc; }
    // The limits the figures use (range mode: the upper one only).
    stats::Limits limits() const { return acc.limits(); }
    // The table for a saved workbook: its elements as they are now (read from the model
    // when it is written, not copied), mode, limits and resolution.
    ProcessTable table() const;

    // round10 of the scenes, "—" for an undefined number.
    Q_INVOKABLE QString format(double v, int decimals) const { return figureText(v, decimals); }
    // Text of a number with the given decimals, "—" when it is undefined.
    static QString figureText(double v, int decimals);
    // "мало данных", "процесс нестабилен", ... a line each; empty when the indices stand.
    static QString conditionsText(const stats::Figures &f, bool tolerance);
    // The figures as the view, the page and the report list them: label and key of figure()
    // each; the key "conditions" is the caveats line above the indices (its label empty).
    // Range mode has the upper-limit indices only, and beside the normal model's a folded
    // normal one (a spread is never negative).
    static QVector<QPair<QString, QString>> figureRowList(bool rangeMode, int subgroupSize,
                                                          bool subgroupS);
    // The same for the scene: a list of [label, key].
    Q_INVOKABLE QVariantList figureRows(bool rangeMode, int subgroupSize, bool subgroupS) const;
    // Decimals of means and sigmas: one more than the readings show.
    int statDecimals() const { return std::max(0, m_accuracy) + 1; }

signals:
    void modelChanged();
    void limitsChanged();
    void changed();
    void unitChanged();
    void alarmChanged();
    // A point that came just now breaks a rule, with the alarm on.
    void ruleBroken();
    void filterChanged();

private:
    void rebuild();
    void runAppended();
    void runRemoved(int index);
    void rowsInserted(int first, int last);
    void rowsRemoved(int first, int last);
    void deferRebuild();
    // The figures made again from these values, as a rebuild from the model would make them.
    void refill(const std::vector<double> &values);
    void addRow(int row, int minRole, int maxRole);
    void dataEdited(const QVector<int> &roles);
    int roleOf(const QByteArray &name) const;
    bool valueAt(int row, double *v);
    void applyLimits();
    void bump();

    QPointer<QAbstractItemModel> m_model;
    QPointer<MeasurementRun> m_keeper;
    QPointer<ProcessFilter> m_filter;
    TraceFilter m_trace;           // m_filter's, taken when it changes
    QList<JournalRow> m_shownRows; // showRows(): the run without a keeper
    FrozenLimits m_frozen;
    std::vector<int> m_runIndex; // following a run: the run's row of each point
    bool m_ruleAlarm = false;
    int m_alarmIndex = -1;
    QString m_alarmText;
    // The alarm for the newest point, when it breaks a rule.
    void checkNewest();
    bool m_followsRun = false;
    bool m_rangeMode = false;
    stats::Limits m_limits;
    bool m_presses = false;
    QList<JournalRow> m_pressRows;
    stats::GroupChart m_pressChart;
    void regroupPresses();
    double m_low = -50, m_high = 50;
    int m_accuracy = 1;
    QString m_unit;
    int m_role = -1;
    int m_revision = 0;
    // Rows leaving a table bigger than this are counted once they stop leaving for a while.
    static constexpr int kDeferRows = 20000;
    static constexpr int kDeferMs = 250;
    QTimer m_rebuildLater;
    stats::Accumulator acc;
    // The figures that need a pass over the values (normality, rule breaks): made with the
    // texts up to kSyncValues values; above, at most once per kSlowMs, the texts showing the
    // last ones made meanwhile (a sort of 10^5 values costs milliseconds a measurement).
    static constexpr std::size_t kSyncValues = 5000;
    static constexpr int kSlowMs = 400;
    mutable QTimer m_slowLater;
    mutable stats::Figures m_slow;
    mutable int m_slowRevision = -1;
    void slowFiguresDue();
    // The texts of one revision, made once for all the bindings that read them.
    QVariantMap texts() const;
    mutable QVariantMap m_figures;
    mutable int m_figuresRevision = -1;
};

// A painted plot of a table's process data, repainted at every change of the data.
class ProcessPlot : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(ProcessData *data READ data WRITE setData NOTIFY dataChanged)
    Q_PROPERTY(int fontSize MEMBER m_fontSize NOTIFY dataChanged)
public:
    explicit ProcessPlot(QQuickItem *parent = nullptr);
    ProcessData *data() const { return m_data; }
    void setData(ProcessData *d);
    // Set before painting outside a scene (a page); the scene writes the property.
    void setFontSize(int px) { m_fontSize = px; }

signals:
    void dataChanged();

protected:
    virtual void dataUpdated() { update(); }

    QPointer<ProcessData> m_data;
    int m_fontSize = 11;
};

// Histogram of the table with the tolerance limits, the mean and the fitted normal curve.
class ProcessHistogram : public ProcessPlot
{
    Q_OBJECT
public:
    using ProcessPlot::ProcessPlot;
    void paint(QPainter *painter) override;
};

// Individuals and moving-range chart of the newest points (as many as the width shows well),
// or with subgroups the X-bar and R (or S) chart of the newest subgroups; points that break a
// rule in force marked.
class ProcessChart : public ProcessPlot
{
    Q_OBJECT
    // How many points the window ends before the newest one (scrolled back).
    Q_PROPERTY(int offset READ offset WRITE setOffset NOTIFY dataChanged)
    // The point under the pointer (table index), -1 for none; shown enlarged.
    Q_PROPERTY(int hoverIndex READ hoverIndex WRITE setHoverIndex NOTIFY dataChanged)
public:
    using ProcessPlot::ProcessPlot;
    int offset() const { return m_offset; }
    void setOffset(int o);
    int hoverIndex() const { return m_hover; }
    void setHoverIndex(int i);
    void paint(QPainter *painter) override;

    // Table index of the point nearest to (x, y) in either panel, -1 when none is close.
    Q_INVOKABLE int pointAt(double x, double y) const;
    // Number, value, moving range and the rules a point breaks, in Russian.
    Q_INVOKABLE QString describe(int index) const;
    // Index range [first, end) of the points drawn.
    Q_INVOKABLE int firstShown() const;
    Q_INVOKABLE int endShown() const;
    static QString ruleText(int rule);

protected:
    void dataUpdated() override;

private:
    struct Frame {
        QRectF iPlot, mrPlot;
        int first = 0, end = 0;
        double iLo = 0, iHi = 1, mrHi = 1;
    };
    // The points drawn: individuals with their moving ranges, or subgroup means with their R
    // (or s), and the limits of both panels.
    struct Series {
        const std::vector<double> *xs = nullptr;
        bool subgroups = false;
        stats::SubgroupChart groups;
        // Presses: the spread's limits of each subgroup, by its own size.
        std::vector<double> sUcls, sLcls;
        bool presses = false;
        unsigned rules = stats::westernElectricRules;
        double centre = stats::none(), ucl = stats::none(), lcl = stats::none();
        double sCentre = stats::none(), sUcl = stats::none(), sLcl = stats::none();
        int count() const;
        double value(int i) const;
        bool hasSpread(int i) const;
        double spread(int i) const;
        bool spreadOut(int i) const;
        std::vector<std::uint8_t> flags(int first, int end) const;
    };
    Series series() const;
    // The reasons of point i (of a subgroup: its measurements', numbered), empty: none.
    QString reasonOf(const Series &c, int i) const;
    Frame frame(const Series &c) const;
    int slotCount() const;

    int m_offset = 0;
    int m_hover = -1;
};

// Makes the process types known to QML as "import Telvo.Process 1.0".
void registerProcessTypes();

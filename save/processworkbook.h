#pragma once

#include "journal.h"
#include "processstats.h"

#include <QDateTime>
#include <QString>
#include <QVector>

#include <memory>

struct lxw_workbook;

// One element of a measurement table.
struct MeasRow {
    QDateTime time;               // invalid when the element has none
    double value = stats::none(); // single mode: the reading
    double min = stats::none(), max = stats::none(), deviation = stats::none();
    // Who measured which part of which order (empty when not known).
    QString part, lot, operatorName, characteristic, group;
    QString reason; // the operator's, plain text
    // What the figures use: the spread in range mode.
    double figure(bool rangeMode) const { return rangeMode ? deviation : value; }
};

// The elements of a measurement table read where they are kept (the scene's list model, a
// window's run), one at a time: a save of a million of them copies none.
class MeasRows
{
public:
    virtual ~MeasRows() = default;
    virtual int count() const = 0;
    virtual MeasRow at(int i) const = 0;
    // What the figures use of element i (the spread in range mode).
    virtual double figureAt(int i, bool rangeMode) const { return at(i).figure(rangeMode); }
    // Some element has a traceability field: a table then gets a column for each.
    virtual bool hasTrace() const { return false; }
};

// A measurement table as the workbook's statistics and data sheets show it: taken from the
// scene's table at the moment its text is taken for the same save.
struct ProcessTable {
    using Row = MeasRow;
    bool rangeMode = false;
    int accuracy = 1;
    QString unit; // of the readings, empty when none is known
    stats::Limits limits;
    // Control limits frozen from a baseline, when they are (the charts' own otherwise).
    FrozenLimits frozen;
    // Subgroups are the presses of record-in-all (other indicators' rows too): sigma within
    // comes from their chart, as the view shows it.
    std::shared_ptr<const stats::GroupChart> presses;
    stats::ImrLimits controlLimits(const stats::Figures &f) const
    {
        // Limits frozen for a subgroup chart leave the individuals' own.
        if (!frozen.isValid() || frozen.subgroup >= 2)
            return stats::imrLimits(f.mean, f.mrMean);
        stats::ImrLimits l;
        l.centre = frozen.centre;
        l.ucl = frozen.ucl;
        l.lcl = frozen.lcl;
        l.mrCentre = frozen.mrCentre;
        l.mrUcl = frozen.mrUcl;
        return l;
    }
    // The elements: held here, or read from source when it is set.
    QVector<Row> rows;
    std::shared_ptr<const MeasRows> source;

    int count() const { return source ? source->count() : rows.size(); }
    Row row(int i) const { return source ? source->at(i) : rows.at(i); }
    bool isEmpty() const { return count() == 0; }
    // The part is out by the one rule of stats::Limits (range mode: spread and extremes).
    bool outside(const Row &r) const
    {
        return rangeMode ? limits.outsideRange(r.min, r.max, r.deviation) : limits.outside(r.value);
    }
    stats::Figures figures() const;
    // The figures of the rows alone, sigma within of their own chart.
    stats::Figures ownFigures() const;
};

// Label and value of each row of the statistics sheet; NaN where a figure is undefined.
QVector<QPair<QString, double>> processSheetFigures(const ProcessTable &table);

// A point of the run that breaks a rule of the individuals chart (rules: bits of stats::Rule)
// or whose moving range is above the MR chart's limit.
// With subgroups: a subgroup of the X-bar chart, by its first measurement's number.
struct RuleBreak {
    int number = 0; // 1-based, as the data sheet numbers it
    int rules = 0;
    bool mrAbove = false; // the moving range, or the subgroup's R or s, beyond its limits
    int subgroup = 0;     // 1-based subgroup number, 0 on the individuals chart
    int subgroupSize = 0;
};
// Every rule break of the table's figures, in order.
QVector<RuleBreak> processRuleBreaks(const ProcessTable &table);
// "Правило 1: ...; ..." of a break, in Russian.
QString ruleBreakText(const RuleBreak &b);
// "в допуске", "вне допуска", or "—" while tolerance control is off.
QString processVerdict(const ProcessTable &table, const ProcessTable::Row &row);

// Adds the sheets "Статистика<suffix>" and "Данные<suffix>" to an open workbook.
int addProcessSheets(lxw_workbook *workbook, const ProcessTable &table, const QString &suffix);

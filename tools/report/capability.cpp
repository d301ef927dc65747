// telvo-report capability: the process figures of one indicator's run (or of a span of time)
// as the program computes them, from its journal opened read-only.
#include "reportcommands.h"

#include "journalreader.h"
#include "processitems.h"
#include "processpdf.h"
#include "processworkbook.h"
#include "tracefilter.h"
#include "xlsxtext.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <xlsxwriter.h>

#include <cmath>

namespace
{

struct Options {
    QString journal;
    int indicator = -1;
    qint64 run = 0;
    QDateTime from, to;
    TraceFilter trace; // lot, operator, part range
    int decimals = -1;
    enum Output { Json, Xlsx, Pdf } output = Json;
    QString out;
    // Subgroups of the presses of record-in-all, as the window's process view makes them.
    bool presses = false;
    bool pressS = false;
};

QTextStream &err()
{
    static QTextStream s(stderr);
    s.setCodec("UTF-8");
    return s;
}

int fail(const QString &text)
{
    err() << QStringLiteral("telvo-report capability: ") << text << '\n';
    err().flush();
    return 1;
}

// ISO 8601; without an offset, the local time of this computer.
QDateTime timeArg(const QString &text)
{
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(text, Qt::ISODate);
    if (!t.isValid()) {
        const QDate d = QDate::fromString(text, Qt::ISODate);
        if (d.isValid())
            t = QDateTime(d, QTime(0, 0));
    }
    return t;
}

// Returns an error text, empty when the arguments make a command.
QString parse(const QStringList &args, Options *o)
{
    bool runGiven = false, outputGiven = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        auto value = [&](QString *v) {
            if (i + 1 >= args.size())
                return false;
            *v = args[++i];
            return true;
        };
        QString v;
        auto output = [&](Options::Output kind) {
            if (outputGiven)
                return QStringLiteral("можно указать только один из --json, --xlsx, --pdf");
            outputGiven = true;
            o->output = kind;
            if (kind != Options::Json && (!value(&o->out) || o->out.isEmpty()))
                return QStringLiteral("после ") + a + QStringLiteral(" нужен путь файла");
            return QString();
        };
        if (a == QLatin1String("--journal")) {
            if (!value(&o->journal))
                return QStringLiteral("после --journal нужен путь журнала");
        } else if (a == QLatin1String("--indicator")) {
            bool ok = false;
            if (!value(&v) || (o->indicator = v.toInt(&ok), !ok) || o->indicator < 0)
                return QStringLiteral("--indicator: нужен номер индикатора (0, 1, ...)");
        } else if (a == QLatin1String("--run")) {
            bool ok = false;
            if (!value(&v) || (o->run = v.toLongLong(&ok), !ok) || o->run <= 0)
                return QStringLiteral("--run: нужен номер серии (целое больше 0)");
            runGiven = true;
        } else if (a == QLatin1String("--from") || a == QLatin1String("--to")) {
            QDateTime &t = a == QLatin1String("--from") ? o->from : o->to;
            if (!value(&v) || !(t = timeArg(v)).isValid())
                return a + QStringLiteral(": нужно время ISO 8601 (2026-12-31T08:00:00)");
        } else if (a == QLatin1String("--lot") || a == QLatin1String("--operator") ||
                   a == QLatin1String("--part-from") || a == QLatin1String("--part-to")) {
            QString *field = a == QLatin1String("--lot")         ? &o->trace.lot
                             : a == QLatin1String("--operator")  ? &o->trace.operatorName
                             : a == QLatin1String("--part-from") ? &o->trace.partFrom
                                                                 : &o->trace.partTo;
            if (!value(field))
                return QStringLiteral("после ") + a + QStringLiteral(" нужно значение");
            // An empty value is a condition too (rows without the field), not none.
            if (field->isNull())
                *field = QLatin1String("");
        } else if (a == QLatin1String("--decimals")) {
            bool ok = false;
            if (!value(&v) || (o->decimals = v.toInt(&ok), !ok) || o->decimals < 0 ||
                o->decimals > 6)
                return QStringLiteral("--decimals: от 0 до 6");
        } else if (a == QLatin1String("--subgroups")) {
            if (!value(&v) || (v != QLatin1String("presses") && v != QLatin1String("presses-s")))
                return QStringLiteral("--subgroups: presses (X̄-R) или presses-s (X̄-S)");
            o->presses = true;
            o->pressS = v == QLatin1String("presses-s");
        } else if (a == QLatin1String("--json")) {
            const QString e = output(Options::Json);
            if (!e.isEmpty())
                return e;
        } else if (a == QLatin1String("--xlsx")) {
            const QString e = output(Options::Xlsx);
            if (!e.isEmpty())
                return e;
        } else if (a == QLatin1String("--pdf")) {
            const QString e = output(Options::Pdf);
            if (!e.isEmpty())
                return e;
        } else {
            return QStringLiteral("неизвестный параметр: ") + a;
        }
    }
    if (o->journal.isEmpty())
        return QStringLiteral("нужен --journal FILE");
    if (o->indicator < 0)
        return QStringLiteral("нужен --indicator N");
    if (runGiven && (o->from.isValid() || o->to.isValid()))
        return QStringLiteral("--run и --from/--to вместе не указываются");
    // A press belongs to one run; a filter would split presses the view keeps whole.
    if (o->presses && (o->from.isValid() || o->to.isValid() || !o->trace.isEmpty()))
        return QStringLiteral("--subgroups presses только для одной серии, без --from/--to, "
                              "--lot, --operator, --part-from, --part-to");
    if (o->from.isValid() && o->to.isValid() && o->from > o->to)
        return QStringLiteral("--from позже --to");
    return QString();
}

// The fewest decimals (up to 6) that show every value as stored: the journal keeps readings,
// not the indicator's resolution.
int decimalsOf(const QList<JournalRow> &rows)
{
    int d = 0;
    for (const JournalRow &r : rows) {
        const double x = r.figure();
        if (!std::isfinite(x))
            continue;
        while (d < 6) {
            const double scaled = x * std::pow(10.0, d);
            if (std::fabs(scaled - std::round(scaled)) < 1e-3)
                break;
            ++d;
        }
    }
    return d;
}

QJsonValue number(double v)
{
    return std::isfinite(v) ? QJsonValue(v) : QJsonValue();
}

QByteArray json(const ProcessTable &table, const QList<JournalRow> &rows)
{
    const stats::Figures f = table.figures();
    QJsonObject o;
    o.insert(QStringLiteral("n"), double(f.n));
    o.insert(QStringLiteral("mean"), number(f.mean));
    o.insert(QStringLiteral("min"), number(f.min));
    o.insert(QStringLiteral("max"), number(f.max));
    o.insert(QStringLiteral("sigma_overall"), number(f.sigmaOverall));
    o.insert(QStringLiteral("sigma_within"), number(f.sigmaWithin));
    o.insert(QStringLiteral("mr_bar"), number(f.mrMean));
    o.insert(QStringLiteral("cp"), number(f.cp));
    o.insert(QStringLiteral("cpk"), number(f.cpk));
    o.insert(QStringLiteral("pp"), number(f.pp));
    o.insert(QStringLiteral("ppk"), number(f.ppk));
    // Range mode judges the spread against its upper bound only.
    o.insert(QStringLiteral("cpu"), number(f.cpu));
    o.insert(QStringLiteral("ppu"), number(f.ppu));
    o.insert(QStringLiteral("cpm"), number(f.cpm));
    o.insert(QStringLiteral("cp_lower95"), number(f.cpLower95));
    o.insert(QStringLiteral("cpk_lower95"), number(f.cpkLower95));
    o.insert(QStringLiteral("ppm"), number(f.ppm));
    o.insert(QStringLiteral("ad_p"), number(f.adP));
    o.insert(QStringLiteral("out_count"),
             table.limits.tolerance ? QJsonValue(double(f.outCount)) : QJsonValue());
    o.insert(QStringLiteral("mode"),
             table.rangeMode ? QStringLiteral("range") : QStringLiteral("single"));
    o.insert(QStringLiteral("unit"), table.unit);
    o.insert(QStringLiteral("low_limit"),
             number(table.limits.tolerance && !table.rangeMode ? table.limits.low : stats::none()));
    o.insert(QStringLiteral("high_limit"),
             number(table.limits.tolerance
                        ? (table.rangeMode ? table.limits.spreadLimit() : table.limits.high)
                        : stats::none()));
    // index: the measurement's number in the selection (1-based, as "Данные" numbers it);
    // rule: 1-4 of the individuals chart ("I"), 1 for a moving range above its UCL ("MR").
    QJsonArray breaks;
    for (const RuleBreak &b : processRuleBreaks(table)) {
        const qint64 id = rows.value(b.number - 1).id;
        for (int rule = 0; rule < 8; ++rule)
            if (b.rules & (1 << rule))
                breaks.append(QJsonObject{{QStringLiteral("index"), b.number},
                                          {QStringLiteral("id"), double(id)},
                                          {QStringLiteral("chart"), QStringLiteral("I")},
                                          {QStringLiteral("rule"), rule + 1}});
        if (b.mrAbove)
            breaks.append(QJsonObject{{QStringLiteral("index"), b.number},
                                      {QStringLiteral("id"), double(id)},
                                      {QStringLiteral("chart"), QStringLiteral("MR")},
                                      {QStringLiteral("rule"), 1}});
    }
    o.insert(QStringLiteral("rule_breaks"), breaks);
    // The operators' reasons for points, numbered as the breaks are.
    QJsonArray reasons;
    for (int i = 0; i < rows.size(); ++i)
        if (!rows[i].reason.isEmpty())
            reasons.append(QJsonObject{{QStringLiteral("index"), i + 1},
                                       {QStringLiteral("id"), double(rows[i].id)},
                                       {QStringLiteral("reason"), rows[i].reason}});
    o.insert(QStringLiteral("reasons"), reasons);
    // The charts' limits the breaks are judged by: frozen ones with their baseline.
    const stats::ImrLimits l = table.controlLimits(f);
    QJsonObject chart{
        {QStringLiteral("centre"), number(l.centre)},
        {QStringLiteral("ucl"), number(l.ucl)},
        {QStringLiteral("lcl"), number(l.lcl)},
        {QStringLiteral("mr_centre"), number(l.mrCentre)},
        {QStringLiteral("mr_ucl"), number(l.mrUcl)},
        {QStringLiteral("frozen"), table.frozen.isValid() && table.frozen.subgroup < 2}};
    if (table.frozen.isValid()) {
        const FrozenLimits &z = table.frozen;
        if (z.subgroup >= 2)
            chart.insert(QStringLiteral("frozen_subgroup"),
                         QJsonObject{{QStringLiteral("size"), z.subgroup},
                                     {QStringLiteral("chart"), z.subgroupS ? "xbar-s" : "xbar-r"},
                                     {QStringLiteral("centre"), number(z.centre)},
                                     {QStringLiteral("ucl"), number(z.ucl)},
                                     {QStringLiteral("lcl"), number(z.lcl)},
                                     {QStringLiteral("spread_centre"), number(z.mrCentre)},
                                     {QStringLiteral("spread_ucl"), number(z.mrUcl)},
                                     {QStringLiteral("spread_lcl"), number(z.spreadLcl)}});
        QJsonArray excluded;
        for (const auto &e : z.excluded)
            excluded.append(QJsonObject{{QStringLiteral("id"), double(e.first)},
                                        {QStringLiteral("reason"), e.second}});
        chart.insert(QStringLiteral("frozen_at"), journalTimeText(z.frozenAt));
        chart.insert(QStringLiteral("baseline_first_id"), double(z.firstId));
        chart.insert(QStringLiteral("baseline_last_id"), double(z.lastId));
        chart.insert(QStringLiteral("baseline_n"), z.n);
        chart.insert(QStringLiteral("excluded"), excluded);
    }
    o.insert(QStringLiteral("control_limits"), chart);
    if (table.presses) {
        const stats::GroupChart &g = *table.presses;
        o.insert(QStringLiteral("subgroups"), QStringLiteral("presses"));
        o.insert(QStringLiteral("press_groups"), double(g.sizes.size()));
        o.insert(QStringLiteral("press_groups_left_out"), double(g.leftOut));
        o.insert(QStringLiteral("press_values"), double(g.values));
        QJsonArray sizes;
        for (int m : g.sizes)
            sizes.append(m);
        o.insert(QStringLiteral("press_sizes"), sizes);
        o.insert(QStringLiteral("press_chart"),
                 QJsonObject{{QStringLiteral("chart"), g.chart.useS ? "xbar-s" : "xbar-r"},
                             {QStringLiteral("size"), g.chart.size},
                             {QStringLiteral("centre"), number(g.chart.centre)},
                             {QStringLiteral("ucl"), number(g.chart.ucl)},
                             {QStringLiteral("lcl"), number(g.chart.lcl)},
                             {QStringLiteral("spread_centre"), number(g.chart.spreadCentre)},
                             {QStringLiteral("spread_ucl"), number(g.chart.spreadUcl)},
                             {QStringLiteral("spread_lcl"), number(g.chart.spreadLcl)}});
    } else {
        o.insert(QStringLiteral("subgroups"), QStringLiteral("none"));
    }
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

bool writeXlsx(const QString &path, const ProcessTable &table, QString *error)
{
    lxw_workbook *wb = workbook_new(QFileInfo(path).absoluteFilePath().toUtf8().constData());
    if (!wb) {
        *error = QString::fromUtf8(lxw_strerror(LXW_ERROR_CREATING_XLSX_FILE));
        return false;
    }
    lxw_error failure = setWorkbookAuthor(wb);
    if (failure == LXW_NO_ERROR)
        failure = lxw_error(addProcessSheets(wb, table, QString()));
    const lxw_error closed = workbook_close(wb);
    if (failure == LXW_NO_ERROR)
        failure = closed;
    if (failure != LXW_NO_ERROR)
        *error = QString::fromUtf8(lxw_strerror(failure));
    return failure == LXW_NO_ERROR;
}

int capability(const QStringList &args)
{
    Options o;
    const QString wrong = parse(args, &o);
    if (!wrong.isEmpty())
        return fail(wrong);

    JournalReader reader;
    if (!reader.open(o.journal))
        return fail(reader.lastError());
    QList<JournalRow> rows;
    qint64 run = 0;
    bool ok = true;
    if (o.from.isValid() || o.to.isValid() || (!o.run && !o.trace.isEmpty())) {
        // A lot, an operator or parts without a run: wherever the indicator measured them.
        ok = reader.rowsBetween(o.indicator, o.from, o.to, &rows, o.trace);
    } else {
        // No selection: the indicator's newest run, what its window shows.
        run = o.run ? o.run : reader.lastRun(o.indicator);
        ok = reader.lastError().isEmpty() && reader.runRows(o.indicator, run, &rows, o.trace);
    }
    if (!ok)
        return fail(reader.lastError());
    if (rows.isEmpty())
        return fail(
            QStringLiteral("в журнале нет замеров индикатора %1 в этой выборке").arg(o.indicator));

    // One mode and one tolerance per table: those of the newest measurement, as the window
    // judges its run by its settings now. Rows of the other mode are not of its table.
    const JournalRow &last = rows.last();
    QList<JournalRow> kept;
    for (const JournalRow &r : rows)
        if (r.rangeMode == last.rangeMode)
            kept.append(r);
    if (kept.size() != rows.size())
        err() << QStringLiteral("telvo-report capability: замеров другого режима не учтено: %1\n")
                     .arg(rows.size() - kept.size());
    bool limitsDiffer = false;
    for (const JournalRow &r : kept)
        limitsDiffer = limitsDiffer ||
                       !(r.lowLimit == last.lowLimit ||
                         (std::isnan(r.lowLimit) && std::isnan(last.lowLimit))) ||
                       !(r.highLimit == last.highLimit ||
                         (std::isnan(r.highLimit) && std::isnan(last.highLimit))) ||
                       !(r.spreadLimit == last.spreadLimit ||
                         (std::isnan(r.spreadLimit) && std::isnan(last.spreadLimit))) ||
                       r.checkPositions != last.checkPositions;
    if (limitsDiffer)
        err() << QStringLiteral("telvo-report capability: границы допуска менялись в выборке; "
                                "взяты границы последнего замера\n");
    err().flush();

    ProcessData data;
    data.setRangeMode(last.rangeMode);
    const bool tolerance =
        std::isfinite(last.highLimit) && (last.rangeMode || std::isfinite(last.lowLimit));
    data.setTolerance(tolerance);
    if (std::isfinite(last.lowLimit))
        data.setLowLimit(last.lowLimit);
    if (std::isfinite(last.highLimit))
        data.setHighLimit(last.highLimit);
    // A spread is judged against its own limit as the window judged it (none kept: the upper).
    if (last.rangeMode) {
        data.setSpreadLimit(last.spreadLimit);
        data.setCheckPositions(last.checkPositions);
    }
    data.setAccuracy(o.decimals >= 0 ? o.decimals : decimalsOf(kept));
    data.setProperty("unit", last.unit);
    data.showRows(kept);
    if (o.presses) {
        // The characteristic the run was measured as now, as the window reads it from its
        // settings; the size only switches subgroups on, the presses set their own.
        QList<JournalRow> pressRows;
        if (!reader.pressRows(o.indicator, run, last.characteristic, &pressRows))
            return fail(reader.lastError());
        if (last.characteristic.isEmpty())
            err() << QStringLiteral("telvo-report capability: у замеров нет характеристики, "
                                    "подгрупп по нажатиям нет\n");
        err().flush();
        data.setSubgroupS(o.pressS);
        data.setSubgroupSize(2);
        data.setSubgroupPresses(true);
        data.setPressRows(pressRows);
    }
    // Limits frozen for the indicator judge its points, as in its window.
    data.setFrozenLimits(reader.frozenLimits(o.indicator, last.rangeMode));
    if (!reader.lastError().isEmpty())
        return fail(reader.lastError());
    const ProcessTable table = data.table();

    QString error;
    switch (o.output) {
    case Options::Json: {
        QTextStream out(stdout);
        out << json(table, kept);
        out.flush();
        return 0;
    }
    case Options::Xlsx:
        if (!writeXlsx(o.out, table, &error))
            return fail(o.out + QStringLiteral(": ") + error);
        return 0;
    case Options::Pdf: {
        const QString title = processReportTitle(o.indicator, last.formulaName, last.rangeMode,
                                                 last.unit, kept.first().takenAt, last.takenAt);
        if (!writeProcessPdf(&data, title, o.out, &error))
            return fail(error);
        return 0;
    }
    }
    return 0;
}

} // namespace

ReportCommand capabilityCommand()
{
    return {"capability",
            "--journal FILE --indicator N [--run R | --from T --to T] [--lot L] [--operator O]"
            " [--part-from A] [--part-to B] [--decimals D] [--subgroups presses|presses-s]"
            " [--json | --xlsx OUT | --pdf OUT]",
            capability};
}

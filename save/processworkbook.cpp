#include "processworkbook.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <vector>

stats::Figures ProcessTable::figures() const
{
    stats::Figures f = ownFigures();
    if (presses) {
        f.sigmaWithin = presses->chart.sigmaWithin;
        f.subgroupCount = presses->sizes.size();
        stats::completeFigures(f, limits);
    }
    return f;
}

stats::Figures ProcessTable::ownFigures() const
{
    // Range parts are judged by their extremes too; a single reading by its figure alone.
    if (source) {
        const MeasRows &r = *source;
        auto x = [&](size_t i) { return r.figureAt(int(i), rangeMode); };
        if (rangeMode)
            return stats::computeFiguresOf(size_t(r.count()), x, limits,
                                           [&](size_t i) { return outside(r.at(int(i))); });
        return stats::computeFiguresOf(size_t(r.count()), x, limits);
    }
    return stats::computeFiguresOf(
        size_t(rows.size()), [&](size_t i) { return rows.at(int(i)).figure(rangeMode); }, limits,
        [&](size_t i) { return outside(rows.at(int(i))); });
}

QVector<QPair<QString, double>> processSheetFigures(const ProcessTable &table)
{
    const stats::Figures f = table.figures();
    QVector<QPair<QString, double>> rows = {{QStringLiteral("n"), double(f.n)},
                                            {QStringLiteral("Среднее"), f.mean},
                                            {QStringLiteral("σ общее"), f.sigmaOverall},
                                            {QStringLiteral("σ внутри"), f.sigmaWithin}};
    if (table.rangeMode) {
        rows.append({QStringLiteral("Cpu"), f.cpu});
        rows.append({QStringLiteral("Ppu"), f.ppu});
    } else {
        rows.append({QStringLiteral("Cp"), f.cp});
        rows.append({QStringLiteral("Cpk"), f.cpk});
        rows.append({QStringLiteral("Pp"), f.pp});
        rows.append({QStringLiteral("Ppk"), f.ppk});
    }
    rows.append({QStringLiteral("Вне допуска, %"), f.outPercent});
    return rows;
}

QVector<RuleBreak> processRuleBreaks(const ProcessTable &table)
{
    const int n = table.count();
    std::vector<double> x(size_t(std::max(0, n)));
    for (int i = 0; i < n; ++i)
        x[size_t(i)] = table.source ? table.source->figureAt(i, table.rangeMode)
                                    : table.rows.at(i).figure(table.rangeMode);
    QVector<RuleBreak> breaks;
    if (table.limits.subgroups()) {
        const int m = table.limits.subgroup;
        const stats::SubgroupChart c =
            stats::subgroupChart(x.data(), x.size(), m, table.limits.subgroupS);
        const std::vector<std::uint8_t> flags = stats::controlRules(
            c.means.data(), c.means.size(), c.centre, c.zone(), 0, table.limits.rules);
        for (size_t g = 0; g < flags.size(); ++g) {
            RuleBreak b;
            b.number = int(g) * m + 1;
            b.subgroup = int(g) + 1;
            b.subgroupSize = m;
            b.rules = flags[g];
            b.mrAbove =
                c.spreads[g] > c.spreadUcl || (c.spreadLcl > 0 && c.spreads[g] < c.spreadLcl);
            if (b.rules || b.mrAbove)
                breaks.append(b);
        }
        return breaks;
    }
    const stats::Figures f = stats::computeFigures(x.data(), x.size(), table.limits);
    const stats::ImrLimits l = table.controlLimits(f);
    const std::vector<std::uint8_t> flags =
        stats::controlRules(x.data(), x.size(), l.centre, l.zone(), 0, table.limits.rules);
    for (size_t i = 0; i < x.size(); ++i) {
        RuleBreak b;
        b.number = int(i) + 1;
        b.rules = flags[i];
        b.mrAbove = i > 0 && std::isfinite(l.mrUcl) && std::fabs(x[i] - x[i - 1]) > l.mrUcl;
        if (b.rules || b.mrAbove)
            breaks.append(b);
    }
    return breaks;
}

QString ruleBreakText(const RuleBreak &b)
{
    // The texts the chart names them by under the pointer.
    static const char *const texts[] = {"Правило 1: точка за контрольной границей",
                                        "Правило 2: 2 из 3 точек дальше 2σ по одну сторону",
                                        "Правило 3: 4 из 5 точек дальше 1σ по одну сторону",
                                        "Правило 4: 8 точек подряд по одну сторону от средней",
                                        "Правило 5: 6 точек подряд растут или падают",
                                        "Правило 6: 14 точек подряд чередуются",
                                        "Правило 7: 15 точек подряд в пределах 1σ",
                                        "Правило 8: 8 точек подряд дальше 1σ по обе стороны"};
    QStringList parts;
    if (b.subgroup > 0)
        parts << QStringLiteral("подгруппа %1 (замеры %2–%3)")
                     .arg(b.subgroup)
                     .arg(b.number)
                     .arg(b.number + b.subgroupSize - 1);
    for (int rule = 0; rule < 8; ++rule)
        if (b.rules & (1 << rule))
            parts << QString::fromUtf8(texts[rule]);
    if (b.mrAbove)
        parts << (b.subgroup > 0 ? QStringLiteral("Размах подгруппы за контрольной границей")
                                 : QStringLiteral("Размах выше UCL"));
    return parts.join(QStringLiteral("; "));
}

QString processVerdict(const ProcessTable &table, const ProcessTable::Row &row)
{
    if (!table.limits.tolerance)
        return QStringLiteral("—");
    return table.outside(row) ? QStringLiteral("вне допуска") : QStringLiteral("в допуске");
}

namespace
{

lxw_datetime spreadsheetTime(const QDateTime &t)
{
    const QDate d = t.date();
    const QTime c = t.time();
    lxw_datetime out{};
    out.year = d.year();
    out.month = d.month();
    out.day = d.day();
    out.hour = c.hour();
    out.min = c.minute();
    out.sec = c.second() + c.msec() / 1000.0;
    return out;
}

lxw_format *numberFormat(lxw_workbook *wb, const char *pattern)
{
    lxw_format *f = workbook_add_format(wb);
    if (f)
        format_set_num_format(f, pattern);
    return f;
}

// A figure as a number, or "—" where it is undefined (a cell cannot hold NaN).
lxw_error writeFigure(lxw_worksheet *sheet, lxw_row_t row, lxw_col_t col, double v,
                      lxw_format *format)
{
    if (!std::isfinite(v))
        return worksheet_write_string(sheet, row, col, "—", nullptr);
    return worksheet_write_number(sheet, row, col, v, format);
}

QByteArray utf8(const QString &s)
{
    return s.toUtf8();
}

} // namespace

int addProcessSheets(lxw_workbook *wb, const ProcessTable &table, const QString &suffix)
{
    lxw_error failure = LXW_NO_ERROR;

    lxw_worksheet *stat =
        workbook_add_worksheet(wb, utf8(QStringLiteral("Статистика") + suffix).constData());
    lxw_worksheet *data =
        workbook_add_worksheet(wb, utf8(QStringLiteral("Данные") + suffix).constData());
    lxw_format *four = numberFormat(wb, "0.0000");
    lxw_format *whole = numberFormat(wb, "0");
    const int d = std::max(0, table.accuracy);
    lxw_format *reading = numberFormat(
        wb, d ? utf8(QStringLiteral("0.") + QString(d, QLatin1Char('0'))).constData() : "0");
    lxw_format *when = numberFormat(wb, "dd.mm.yyyy hh:mm:ss.000");
    if (!stat || !data || !four || !whole || !reading || !when)
        return LXW_ERROR_MEMORY_MALLOC_FAILED;

    // Means and sigmas with a decimal more than the readings, never fewer than before.
    const int sd = std::max(4, d + 1);
    lxw_format *fine =
        numberFormat(wb, utf8(QStringLiteral("0.") + QString(sd, QLatin1Char('0'))).constData());
    if (!fine)
        return LXW_ERROR_MEMORY_MALLOC_FAILED;

    worksheet_set_column(stat, 0, 0, 34, nullptr);
    worksheet_set_column(stat, 1, 1, 14, nullptr);
    worksheet_set_column(stat, 2, 2, 60, nullptr);
    // The rows older files had stay where they were; the rest of the report follows them.
    const auto figures = processSheetFigures(table);
    for (int i = 0; failure == LXW_NO_ERROR && i < figures.size(); ++i) {
        failure = worksheet_write_string(stat, lxw_row_t(i), 0, utf8(figures[i].first).constData(),
                                         nullptr);
        const bool moment = figures[i].first.startsWith(QStringLiteral("Среднее")) ||
                            figures[i].first.startsWith(QStringLiteral("σ"));
        if (failure == LXW_NO_ERROR)
            failure = writeFigure(stat, lxw_row_t(i), 1, figures[i].second,
                                  i == 0 ? whole : (moment ? fine : four));
    }
    if (failure != LXW_NO_ERROR)
        return failure;

    const stats::Figures f = table.figures();
    const stats::ImrLimits l = table.controlLimits(f);
    const stats::Limits &lim = table.limits;
    lxw_row_t at = lxw_row_t(figures.size()) + 1;
    auto label = [&](const QString &text) {
        if (failure == LXW_NO_ERROR)
            failure = worksheet_write_string(stat, at, 0, utf8(text).constData(), nullptr);
    };
    auto number = [&](const QString &text, double v, lxw_format *format) {
        label(text);
        if (failure == LXW_NO_ERROR)
            failure = writeFigure(stat, at, 1, v, format);
        ++at;
    };
    auto text = [&](const QString &name, const QString &value) {
        label(name);
        if (failure == LXW_NO_ERROR)
            failure = worksheet_write_string(stat, at, 1, utf8(value).constData(), nullptr);
        ++at;
    };
    const QString yes = QStringLiteral("да"), no = QStringLiteral("нет");
    text(QStringLiteral("Единица"), table.unit.isEmpty() ? QStringLiteral("—") : table.unit);
    text(QStringLiteral("Контроль допуска"), lim.tolerance ? yes : no);
    const double undefined = stats::none();
    number(QStringLiteral("Нижнее предельное отклонение"), lim.tolerance ? lim.low : undefined,
           reading);
    number(QStringLiteral("Верхнее предельное отклонение"), lim.tolerance ? lim.high : undefined,
           reading);
    if (table.rangeMode) {
        number(QStringLiteral("Граница размаха"), lim.tolerance ? lim.spreadLimit() : undefined,
               reading);
        text(QStringLiteral("Min и max по допуску"), lim.checkPositions ? yes : no);
    }
    number(QStringLiteral("Минимум"), f.min, reading);
    number(QStringLiteral("Максимум"), f.max, reading);
    number(QStringLiteral("Размах R"), f.range, reading);
    number(QStringLiteral("Средний скользящий размах MR̄"), f.mrMean, fine);
    number(QStringLiteral("Карта I: UCL"), l.ucl, fine);
    number(QStringLiteral("Карта I: центр"), l.centre, fine);
    number(QStringLiteral("Карта I: LCL"), l.lcl, fine);
    number(QStringLiteral("Карта MR: UCL"), l.mrUcl, fine);
    number(QStringLiteral("Карта MR: центр"), l.mrCentre, fine);
    number(QStringLiteral("Карта MR: LCL"), std::isfinite(l.mrUcl) ? 0.0 : undefined, fine);
    if (table.frozen.isValid()) {
        // The charts' limits above are the frozen ones: where they came from.
        const FrozenLimits &z = table.frozen;
        text(QStringLiteral("Границы карт зафиксированы"),
             z.frozenAt.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
        // Of a subgroup chart, its limits below are the frozen ones where the chart is of
        // that kind and size; the individuals' above are then the run's own.
        if (z.subgroup >= 2)
            number(QStringLiteral("Зафиксирована карта X̄-%1, подгруппы по")
                       .arg(z.subgroupS ? QStringLiteral("S") : QStringLiteral("R")),
                   double(z.subgroup), whole);
        number(QStringLiteral("База границ: замеров"), double(z.n), whole);
        text(QStringLiteral("База границ: замеры журнала"),
             QStringLiteral("%1–%2").arg(z.firstId).arg(z.lastId));
        for (const auto &e : z.excluded)
            text(QStringLiteral("Исключён из базы: замер журнала %1").arg(e.first),
                 e.second.isEmpty() ? QStringLiteral("—") : e.second);
    }
    number(QStringLiteral("Вне допуска, шт"), lim.tolerance ? double(f.outCount) : undefined,
           whole);
    number(QStringLiteral("Ожидается вне допуска, ppm"), f.ppm, four);

    // The indices' conditions: their 95 % bounds, normality, the target of Cpm, the
    // chart the within sigma comes from, and for a spread a model that cannot go below 0.
    if (table.rangeMode) {
        number(QStringLiteral("Cpu, нижняя 95 % граница (Биссел)"), f.cpuLower95, four);
        number(QStringLiteral("Cpu, верхняя 95 % граница (Биссел)"), f.cpuUpper95, four);
        number(QStringLiteral("Ppu, нижняя 95 % граница (Биссел)"), f.ppuLower95, four);
        number(QStringLiteral("Ppu, верхняя 95 % граница (Биссел)"), f.ppuUpper95, four);
    } else {
        number(QStringLiteral("Cp, нижняя 95 % граница (χ²)"), f.cpLower95, four);
        number(QStringLiteral("Cp, верхняя 95 % граница (χ²)"), f.cpUpper95, four);
        number(QStringLiteral("Cpk, нижняя 95 % граница (Биссел)"), f.cpkLower95, four);
        number(QStringLiteral("Cpk, верхняя 95 % граница (Биссел)"), f.cpkUpper95, four);
        number(QStringLiteral("Pp, нижняя 95 % граница (χ²)"), f.ppLower95, four);
        number(QStringLiteral("Pp, верхняя 95 % граница (χ²)"), f.ppUpper95, four);
        number(QStringLiteral("Ppk, нижняя 95 % граница (Биссел)"), f.ppkLower95, four);
        number(QStringLiteral("Ppk, верхняя 95 % граница (Биссел)"), f.ppkUpper95, four);
        number(QStringLiteral("Номинал (для Cpm)"), lim.tolerance ? f.target : undefined, reading);
        number(QStringLiteral("Cpm"), f.cpm, four);
    }
    number(QStringLiteral("Нормальность: A² Андерсона–Дарлинга"), f.adStatistic, four);
    number(QStringLiteral("Нормальность: p"), f.adP, four);
    if (table.rangeMode) {
        text(QStringLiteral("Модель размаха"),
             QStringLiteral("свёрнутое нормальное |X|, X ~ N(μ, σ), по моментам"));
        number(QStringLiteral("Свёрнутое нормальное: μ"), f.foldMu, fine);
        number(QStringLiteral("Свёрнутое нормальное: σ"), f.foldSigma, fine);
        number(QStringLiteral("Ppu, свёрнутое нормальное (процентили)"), f.foldPpu, four);
        number(QStringLiteral("Ожидается вне допуска, ppm, свёрнутое нормальное"), f.foldPpm, four);
    }
    text(QStringLiteral("Карта"),
         table.presses ? QStringLiteral("%1, подгруппы по одновременной записи во всех "
                                        "индикаторах: %2, не учтено %3, σ внутри = "
                                        "среднее %4 по размеру каждой")
                             .arg(lim.subgroupS ? QStringLiteral("X̄-S") : QStringLiteral("X̄-R"))
                             .arg(table.presses->sizes.size())
                             .arg(table.presses->leftOut)
                             .arg(lim.subgroupS ? QStringLiteral("s/c4") : QStringLiteral("R/d2"))
         : !lim.subgroups()
             ? QStringLiteral("I-MR, σ внутри = MR̄/d2")
             : QStringLiteral("%1, подгруппы по %2 замеров подряд, σ внутри = %3")
                   .arg(lim.subgroupS ? QStringLiteral("X̄-S") : QStringLiteral("X̄-R"))
                   .arg(lim.subgroup)
                   .arg(lim.subgroupS ? QStringLiteral("s̄/c4") : QStringLiteral("R̄/d2")));
    if (lim.subgroups()) {
        const stats::SubgroupChart sc = [&] {
            std::vector<double> x(size_t(std::max(0, table.count())));
            for (int i = 0; i < table.count(); ++i)
                x[size_t(i)] = table.source ? table.source->figureAt(i, table.rangeMode)
                                            : table.rows.at(i).figure(table.rangeMode);
            stats::SubgroupChart c =
                stats::subgroupChart(x.data(), x.size(), lim.subgroup, lim.subgroupS);
            const FrozenLimits &z = table.frozen;
            if (z.isValid() && z.subgroup == lim.subgroup && z.subgroupS == lim.subgroupS) {
                c.centre = z.centre;
                c.ucl = z.ucl;
                c.lcl = z.lcl;
                c.spreadCentre = z.mrCentre;
                c.spreadUcl = z.mrUcl;
                c.spreadLcl = z.spreadLcl;
            }
            return c;
        }();
        const QString sName = lim.subgroupS ? QStringLiteral("S") : QStringLiteral("R");
        number(QStringLiteral("Подгрупп"), double(sc.means.size()), whole);
        number(QStringLiteral("Карта X̄: UCL"), sc.ucl, fine);
        number(QStringLiteral("Карта X̄: центр"), sc.centre, fine);
        number(QStringLiteral("Карта X̄: LCL"), sc.lcl, fine);
        number(QStringLiteral("Карта ") + sName + QStringLiteral(": UCL"), sc.spreadUcl, fine);
        number(QStringLiteral("Карта ") + sName + QStringLiteral(": центр"), sc.spreadCentre, fine);
        number(QStringLiteral("Карта ") + sName + QStringLiteral(": LCL"), sc.spreadLcl, fine);
    }
    QStringList rules;
    for (int r = 1; r <= 8; ++r)
        if (lim.rules & (1u << (r - 1)))
            rules << QString::number(r);
    text(QStringLiteral("Правила карты"), rules.join(QStringLiteral(", ")));
    QStringList caveats;
    if (f.n > 0 && f.fewValues())
        caveats << QStringLiteral("мало данных (n < 25)");
    if (f.ruleBreaks > 0)
        caveats << QStringLiteral("процесс нестабилен");
    text(QStringLiteral("Условия индексов"),
         caveats.isEmpty() ? QStringLiteral("—") : caveats.join(QStringLiteral("; ")));

    // The rule breaks of the charts, a row each, as many as a sheet shows readably.
    const QVector<RuleBreak> breaks = processRuleBreaks(table);
    number(QStringLiteral("Нарушений правил (точек)"), double(breaks.size()), whole);
    ++at;
    label(QStringLiteral("Нарушения правил: номер замера"));
    if (failure == LXW_NO_ERROR)
        failure = worksheet_write_string(stat, at, 2, utf8(QStringLiteral("Правила")).constData(),
                                         nullptr);
    ++at;
    constexpr int listed = 10000;
    for (int i = 0; failure == LXW_NO_ERROR && i < std::min(listed, breaks.size()); ++i, ++at) {
        failure = worksheet_write_number(stat, at, 0, breaks[i].number, whole);
        if (failure == LXW_NO_ERROR)
            failure = worksheet_write_string(stat, at, 2,
                                             utf8(ruleBreakText(breaks[i])).constData(), nullptr);
    }
    if (breaks.size() > listed)
        text(QStringLiteral("Ещё нарушений, не показанных здесь"),
             QString::number(breaks.size() - listed));
    if (failure != LXW_NO_ERROR)
        return failure;

    QStringList heads = {QStringLiteral("Номер замера"), QStringLiteral("Время замера")};
    const QString unit = table.unit.isEmpty() ? QString() : QStringLiteral(", ") + table.unit;
    if (table.rangeMode)
        heads << QStringLiteral("MIN") + unit << QStringLiteral("MAX") + unit
              << QStringLiteral("MAX-MIN") + unit;
    else
        heads << QStringLiteral("Измеренное значение") + unit;
    heads << QStringLiteral("Допуск") << QStringLiteral("Причина");
    worksheet_set_column(data, 0, 0, 14, nullptr);
    worksheet_set_column(data, 1, 1, 24, nullptr);
    worksheet_set_column(data, 2, lxw_col_t(heads.size() - 1), 14, nullptr);
    for (int c = 0; failure == LXW_NO_ERROR && c < heads.size(); ++c)
        failure =
            worksheet_write_string(data, 0, lxw_col_t(c), utf8(heads[c]).constData(), nullptr);
    // processVerdict's texts, made once rather than per row.
    const QByteArray off = utf8(QStringLiteral("—")), in = utf8(QStringLiteral("в допуске")),
                     out = utf8(QStringLiteral("вне допуска"));
    auto verdictText = [&](const ProcessTable::Row &r) {
        if (!table.limits.tolerance)
            return off.constData();
        return table.outside(r) ? out.constData() : in.constData();
    };
    const int count = table.count();
    for (int i = 0; failure == LXW_NO_ERROR && i < count; ++i) {
        const ProcessTable::Row r = table.row(i);
        const lxw_row_t row = lxw_row_t(i + 1);
        lxw_col_t col = 0;
        failure = worksheet_write_number(data, row, col++, i + 1, whole);
        if (failure == LXW_NO_ERROR && r.time.isValid()) {
            lxw_datetime t = spreadsheetTime(r.time);
            failure = worksheet_write_datetime(data, row, col, &t, when);
        }
        ++col;
        const double values[] = {table.rangeMode ? r.min : r.value, r.max, r.deviation};
        for (int k = 0; k < (table.rangeMode ? 3 : 1); ++k)
            if (failure == LXW_NO_ERROR)
                failure = writeFigure(data, row, col++, values[k], reading);
        if (failure == LXW_NO_ERROR)
            failure = worksheet_write_string(data, row, col++, verdictText(r), nullptr);
        // Typed by an operator: a string cell, never a formula.
        if (failure == LXW_NO_ERROR && !r.reason.isEmpty())
            failure = worksheet_write_string(data, row, col, utf8(r.reason).constData(), nullptr);
    }
    return failure;
}

#include "processworkbook.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <vector>

stats::Figures ProcessTable::figures() const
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

QByteArray utf8(const QString &s) { return s.toUtf8(); }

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
    lxw_format *reading =
        numberFormat(wb, d ? utf8(QStringLiteral("0.") + QString(d, QLatin1Char('0'))).constData()
                           : "0");
    lxw_format *when = numberFormat(wb, "dd.mm.yyyy hh:mm:ss.000");
    if (!stat || !data || !four || !whole || !reading || !when)
        return LXW_ERROR_MEMORY_MALLOC_FAILED;

    worksheet_set_column(stat, 0, 0, 18, nullptr);
    worksheet_set_column(stat, 1, 1, 14, nullptr);
    const auto figures = processSheetFigures(table);
    for (int i = 0; failure == LXW_NO_ERROR && i < figures.size(); ++i) {
        failure = worksheet_write_string(stat, lxw_row_t(i), 0,
                                         utf8(figures[i].first).constData(), nullptr);
        if (failure == LXW_NO_ERROR)
            failure = writeFigure(stat, lxw_row_t(i), 1, figures[i].second, i == 0 ? whole : four);
    }
    if (failure != LXW_NO_ERROR)
        return failure;

    QStringList heads = {QStringLiteral("Номер замера"), QStringLiteral("Время замера")};
    if (table.rangeMode)
        heads << QStringLiteral("MIN") << QStringLiteral("MAX") << QStringLiteral("MAX-MIN");
    else
        heads << QStringLiteral("Измеренное значение");
    heads << QStringLiteral("Допуск");
    worksheet_set_column(data, 0, 0, 14, nullptr);
    worksheet_set_column(data, 1, 1, 24, nullptr);
    worksheet_set_column(data, 2, lxw_col_t(heads.size() - 1), 14, nullptr);
    for (int c = 0; failure == LXW_NO_ERROR && c < heads.size(); ++c)
        failure = worksheet_write_string(data, 0, lxw_col_t(c), utf8(heads[c]).constData(), nullptr);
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
            failure = worksheet_write_string(data, row, col, verdictText(r), nullptr);
    }
    return failure;
}

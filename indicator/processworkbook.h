#pragma once

#include "processstats.h"

#include <QDateTime>
#include <QString>
#include <QVector>

struct lxw_workbook;

// A measurement table as the workbook's statistics and data sheets show it: taken from the
// scene's table at the moment its text is taken for the same save.
struct ProcessTable {
    struct Row {
        QDateTime time; // invalid when the element has none
        double value = stats::none(); // single mode: the reading
        double min = stats::none(), max = stats::none(), deviation = stats::none();
        // What the figures use: the spread in range mode.
        double figure(bool rangeMode) const { return rangeMode ? deviation : value; }
    };
    bool rangeMode = false;
    int accuracy = 1;
    stats::Limits limits;
    QVector<Row> rows;

    bool isEmpty() const { return rows.isEmpty(); }
    stats::Figures figures() const;
};

// Label and value of each row of the statistics sheet; NaN where a figure is undefined.
QVector<QPair<QString, double>> processSheetFigures(const ProcessTable &table);
// "в допуске", "вне допуска", or "—" while tolerance control is off.
QString processVerdict(const ProcessTable &table, const ProcessTable::Row &row);

// Adds the sheets "Статистика<suffix>" and "Данные<suffix>" to an open workbook.
int addProcessSheets(lxw_workbook *workbook, const ProcessTable &table, const QString &suffix);

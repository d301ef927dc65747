#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "tracefilter.h"

// Reads "--lot X --operator Y --part-from A --part-to B --from T --to T" out of args (what is
// left stays); false with the reason on a bad value.
bool takeTraceFilter(QStringList &args, TraceFilter *filter, QString *error);

// One row of the lot report: a characteristic of a part.
struct LotRow {
    QString part;
    QString group;
    QString takenAt;
    QString operatorName;
    int indicator = 0;
    QString name;
    QString characteristic;
    QString value; // as stored: the reading, or the spread in range mode
    QString unit;
    QString verdict;
    QString partVerdict; // "out" when any of the part's rows in the report is
};

// The rows of the journal at path that the filter takes, by part, then time; false with the
// reason when the file cannot be read.
bool readLot(const QString &path, const TraceFilter &filter, QList<LotRow> *rows, QString *error);

// "telvo-report lot <journal> --lot X [filters] [--out file.csv] [--xlsx OUT] [--pdf OUT]":
// every part with its characteristics and verdicts, as CSV (";" separated, UTF-8 with BOM), a
// workbook, and a page per part.
int runLotReport(const QStringList &args);

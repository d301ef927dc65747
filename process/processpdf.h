#pragma once

#include <QDateTime>
#include <QString>

class ProcessData;

// One A4 page of a table's process figures: a title, the figures, the histogram and the I-MR
// chart, the plots painted by the very items the process view shows. False (and why, in
// Russian) when the file cannot be written.
bool writeProcessPdf(ProcessData *data, const QString &title, const QString &path, QString *error);

// The page's title: the indicator (its number as in indicatorN.ini), its formula's name, what
// the figures are of, and the times of the first and last measurement (invalid: left out).
QString processReportTitle(int indicator, const QString &formulaName, bool rangeMode,
                           const QString &unit, const QDateTime &first, const QDateTime &last);

#pragma once

#include "gaugestudy.h"
#include "studyjournal.h"

#include <QString>
#include <QVector>

struct lxw_workbook;

// The type 1 figures' parameters as the study was set up.
stats::Type1Params type1Params(const StudyRecord &study);
// A study's readings as "part;appraiser;trial;value" (what telvo-report msa and type1 read).
bool writeStudyCsv(const QString &path, const StudyRecord &study, const QVector<double> &values,
                   QString *error);
// The gauge R&R's ANOVA table, rows as the sheet shows them (Russian source names); empty
// for a type 1 study or while a cell is not measured.
struct StudyAnovaRow {
    QString source;
    int df = 0;
    double ss, ms, f, p;
};
QList<StudyAnovaRow> studyAnovaTable(const StudyRecord &study, const QVector<double> &values);
// The sheet "R&R" or "Тип 1" (title: that one when empty) added to an open workbook: the
// figures under their labels with their unit, then the data. An lxw_error.
int addStudySheet(lxw_workbook *workbook, const StudyRecord &study, const QVector<double> &values,
                  const QString &title = QString());
// The title of the study's sheet.
QString studySheetTitle(const StudyRecord &study);
// A workbook of that sheet alone.
bool writeStudyWorkbook(const QString &path, const StudyRecord &study,
                        const QVector<double> &values, QString *error);
struct StudyFigure {
    QString label;
    double value = std::numeric_limits<double>::quiet_NaN(); // NaN: not defined ("—")
    int decimals = 4;
    bool heading = false; // a section's title, no value
    bool inUnit = false;  // in the readings' unit (a percentage, a count or a ratio is not)
};
// The figures under their labels, as the sheet and the screen show them, and the verdict;
// empty while a cell is not measured.
QList<StudyFigure> studyFigures(const StudyRecord &study, const QVector<double> &values,
                                QString *verdict);

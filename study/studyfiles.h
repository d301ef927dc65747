#pragma once

#include "studyjournal.h"

#include <QString>
#include <QVector>

// A study's readings as "part;appraiser;trial;value" (what telvo-report msa and type1 read).
bool writeStudyCsv(const QString &path, const StudyRecord &study, const QVector<double> &values,
                   QString *error);
// A workbook with the sheet "R&R" or "Тип 1": the figures under their labels, then the data.
// The gauge R&R's ANOVA table, rows as the sheet shows them (Russian source names); empty
// for a type 1 study or while a cell is not measured.
struct StudyAnovaRow {
    QString source;
    int df = 0;
    double ss, ms, f, p;
};
QList<StudyAnovaRow> studyAnovaTable(const StudyRecord &study, const QVector<double> &values);
bool writeStudyWorkbook(const QString &path, const StudyRecord &study,
                        const QVector<double> &values, QString *error);
struct StudyFigure {
    QString label;
    double value = std::numeric_limits<double>::quiet_NaN(); // NaN: not defined ("—")
    int decimals = 4;
    bool heading = false; // a section's title, no value
};
// The figures under their labels, as the sheet and the screen show them, and the verdict;
// empty while a cell is not measured.
QList<StudyFigure> studyFigures(const StudyRecord &study, const QVector<double> &values,
                                QString *verdict);

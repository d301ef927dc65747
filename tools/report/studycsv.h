#pragma once

#include "gaugestudy.h"

#include <QString>
#include <QStringList>

// A study's readings as the station exports them: "part;appraiser;trial;value", one reading a
// line, a decimal point or comma.
struct StudyCsv {
    QStringList parts;      // labels, numerically ordered when all are numbers
    QStringList appraisers; // names in the order they first appear
    QList<int> trials;      // trial numbers, ascending
    struct Row {
        int part, appraiser, trial; // indexes into the lists above
        double value;
    };
    QList<Row> rows; // in the file's order

    // The crossed table; an error names what keeps it from being complete.
    stats::GaugeData table(QString *error) const;
};

// Reads the file; false with a message naming the line on a fault.
bool readStudyCsv(const QString &path, StudyCsv *out, QString *error);
// A number with a decimal point or comma; false for anything else.
bool parseDecimal(const QString &text, double *value);

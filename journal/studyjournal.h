#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cmath>
#include <limits>

class Journal;

// A gauge study as the journal keeps it: written at its start and at every reading, so that a
// study survives a crash and a restart of the station.
struct StudyRecord {
    enum Kind { GaugeRR, Type1 };
    qint64 id = 0;
    int indicator = 0;
    Kind kind = GaugeRR;
    int parts = 0;          // type 1: 1
    int trials = 0;         // type 1: the number of readings
    QStringList appraisers; // names; type 1: the one operator
    QVector<int> order;     // cell indexes in the order they are measured
    double reference = std::numeric_limits<double>::quiet_NaN();
    double tolerance = std::numeric_limits<double>::quiet_NaN();
    QString unit;
    // Type 1: Cg = cgShare T / (cgSpread s), Cgk = (cgkShare T - |bias|) / (cgkSpread s).
    double cgShare = 0.2, cgSpread = 6.0, cgkShare = 0.1, cgkSpread = 3.0;
    QDateTime startedAt;
    bool closed = false;

    int cellCount() const { return parts * trials * int(appraisers.size()); }
    // Cell index of (part, appraiser, trial), all from 0.
    int cellIndex(int part, int appraiser, int trial) const
    {
        return (appraiser * parts + part) * trials + trial;
    }
};

struct StudyReading {
    int part = 0, appraiser = 0, trial = 0;
    double value = std::numeric_limits<double>::quiet_NaN();
    QDateTime takenAt;
};

// The study tables of the program's journal. Writes are committed when the call returns;
// false (and the journal says why) when the journal cannot be written.
class StudyJournal
{
public:
    explicit StudyJournal(Journal *journal) : journal(journal) {}

    // Fills study.id.
    bool create(StudyRecord &study);
    bool addReading(qint64 study, const StudyReading &reading);
    bool close(qint64 study);
    // The indicator's last study not closed, with its readings in the order taken.
    bool openStudy(int indicator, StudyRecord *study, QList<StudyReading> *readings) const;

private:
    Journal *journal;
};

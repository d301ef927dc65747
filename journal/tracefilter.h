#pragma once

#include "journal.h"

#include <QDateTime>
#include <QString>
#include <QVariantList>

// Which measurements a report or a view takes by who measured which part of which order and
// when: every condition that is set must hold. A null text is no condition; an empty one
// takes the rows where the field is empty.
struct TraceFilter {
    QString lot;
    QString operatorName;
    QString partFrom; // numbers compare as numbers when both sides are whole numbers
    QString partTo;
    QDateTime from; // taken_at >= from
    QDateTime to;   // taken_at <= to

    bool isEmpty() const;
    bool partInRange(const QString &part) const;
    bool accepts(const JournalRow &row) const;
    // " AND lot = ? AND operator = ?" for what is set, the values appended to binds: values
    // from outside are bound, never part of the statement.
    QString sqlConditions(QVariantList *binds) const;

    bool operator==(const TraceFilter &o) const;
    bool operator!=(const TraceFilter &o) const { return !(*this == o); }
};

// Less than zero when part a comes before b: as numbers where both are whole numbers.
int comparePart(const QString &a, const QString &b);

#pragma once

#include "journal.h"
#include "processworkbook.h"

#include <QHash>
#include <QList>
#include <QPointer>

class QAbstractItemModel;

// The first n elements of a scene's measurement table (a list model with "time" and "meas",
// or "min", "max" and "deviation"). Elements appended later are not part of it; it shrinks
// with the model when rows go.
class ModelMeasRows : public MeasRows
{
public:
    ModelMeasRows(QAbstractItemModel *model, int n = -1);
    int count() const override;
    MeasRow at(int i) const override;
    double figureAt(int i, bool rangeMode) const override;
    // The journal id of element i (0 for one the journal did not keep).
    qint64 idAt(int i) const;
    // The traceability fields of the elements, from the journal's rows of the same ids.
    void traceFrom(const QList<JournalRow> &run);
    bool hasTrace() const override { return !trace.isEmpty(); }

private:
    QHash<qint64, JournalRow> trace; // only rows that have a field
    double number(int i, int role) const;

    QPointer<QAbstractItemModel> model;
    int n;
    int time = -1, meas = -1, min = -1, max = -1, deviation = -1, jid = -1;
};

// The first n rows of a window's run as the journal gave them. The list must outlive it.
class RunMeasRows : public MeasRows
{
public:
    explicit RunMeasRows(const QList<JournalRow> &rows, int n = -1);
    int count() const override { return n; }
    MeasRow at(int i) const override;
    double figureAt(int i, bool rangeMode) const override;
    bool hasTrace() const override;

private:
    const QList<JournalRow> &rows;
    int n;
};

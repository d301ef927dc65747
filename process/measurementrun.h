#pragma once

#include "journal.h"

#include <QList>
#include <QObject>
#include <QString>

// An indicator's current run as the process view follows it: the rows as they change and the
// operator's reasons for them. The indicator's keeper is one; the view needs no more of it.
class MeasurementRun : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual int indicator() const = 0;
    // Every row of the run, in order.
    virtual const QList<JournalRow> &runRows() const = 0;
    // The operator's reason for row `index`, kept in the journal first; empty clears it.
    // False when it was not kept.
    virtual bool setReason(int index, const QString &reason) = 0;
    // What the indicator measures now, as its rows are stamped (empty: not named).
    virtual QString characteristic() const { return QString(); }

signals:
    // runRows() changed: a row appended at its end, row `index` gone, or all of it anew.
    void runAppended();
    void runRemoved(int index);
    void runReset();
    // Row `index` of the run got another reason.
    void reasonChanged(int index);
};

#pragma once

#include "processitems.h"
#include "processworkbook.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

class Journal;
class MeasurementRun;

// Between an indicator's process view and the rest of the station: a deletion the operator
// confirmed is kept in the journal before the element leaves the table, and the table is
// handed to the workbook's statistics and data sheets.
class ProcessLink : public QObject
{
    Q_OBJECT
public:
    // view and data: the scene's process view (processView) and its figures (processData);
    // journal: where deletions are kept.
    ProcessLink(QObject *view, ProcessData *data, Journal *journal, QObject *parent = nullptr);

    bool isConnected() const { return view && data; }
    // The process view shows the window's run from now on (what an auto-save leaves of the
    // table does not matter to it), as the workbook's sheets do.
    void followRun(MeasurementRun *keeper);
    // The rows of the figures now (the run once followed), with mode, limits and resolution.
    ProcessTable table() const;
    ProcessData *processData() const { return data; }
    // Freezes the chart's limits from the run's measurements first..last (1-based, as the list
    // numbers them) without the excluded ones ("3, 7-9"), each excluded for the reason given.
    // Empty when kept; otherwise why not, in Russian.
    QString freezeLimits(int first, int last, const QString &excluded, const QString &reason);
    bool releaseLimits();

signals:
    // The operator asked for the figures' page as a PDF file.
    void reportAsked();

public slots:
    void deleteMeasurement(int row, double jid);

private slots:
    void freezeAsked(int first, int last, const QString &excluded, const QString &reason);
    void releaseAsked();
    void reasonAsked(int index, const QString &reason);
    // The indicator's frozen limits of the view's mode, from the journal.
    void loadFrozen();
    // The presses of record-in-all of the run, from the journal, when the view groups by them.
    void loadPresses();

private:
    QPointer<QObject> view;
    QPointer<ProcessData> data;
    QPointer<Journal> journal;
    QPointer<MeasurementRun> keeper;
    // A press appends a row per indicator in one go: read them once it is done.
    QTimer pressLater;
};

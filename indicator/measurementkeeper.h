#pragma once

#include "autosavebook.h"
#include "journal.h"
#include "measurementrun.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <functional>

// Keeps an indicator's measurements: each one goes into the journal before the scene's table
// shows it, the table of the window's run comes back from the journal when the window opens,
// and what a file holds is marked saved. The window's state comes from its model; the table's
// rows from the scene's measurement table.
class IndicatorModel;
class QWidget;

class MeasurementKeeper : public MeasurementRun, public BookRun
{
    Q_OBJECT
public:
    MeasurementKeeper(int indicator, IndicatorModel *model, QObject *sceneRoot, Journal *journal,
                      QObject *parent = nullptr);
    ~MeasurementKeeper() override;

    Journal *journal() const { return m_journal; }
    // What this indicator measures, stamped on each row it takes (cleaned and capped).
    void setCharacteristic(const QString &text);
    QString characteristic() const override { return m_characteristic; }
    int indicator() const override { return m_indicator; }
    // Puts the rows of the window's run that no file holds back into the table, in order,
    // and says so on the status line. Call once, after the settings file is read. A big run
    // comes back a slice of a few milliseconds at a time, so the window shows and measures
    // meanwhile; restoreFinished() says when the whole run is there. Returns how many rows
    // came back at once (0 when they come in slices).
    int restore();
    bool isRestoring() const { return m_slicing; }
    // The rest of a run that is coming back in slices, at once: a save needs the whole table.
    void finishRestore();

    // Every row of the current run, in order, also those a file already holds: what the
    // auto-save workbook is made of. A row the journal could not keep has id 0.
    const QList<JournalRow> &runRows() const override { return m_run; }
    // Journal ids of the first n rows of the table (0 for one the journal did not keep).
    QList<qint64> tableIds(int n = -1) const;
    int tableCount() const;

    // Before the operator closes the window or the program: rows held in memory only (the
    // journal could not write them even now) are lost by closing, so that is asked; the
    // others stay in the journal.
    bool mayClose(QWidget *window);
    // Before an auto-save: a journal file deleted or replaced meanwhile is followed first.
    void checkJournal();

    // The operator's reason for row `index` of the run, kept in the journal first; empty
    // clears it. False when the journal did not keep it.
    bool setReason(int index, const QString &reason) override;
    // A file holds these rows now.
    void markSaved(const QList<qint64> &ids);
    // The table was emptied by the operator: what is taken next is a new run. The rows
    // given (still in the table, e.g. taken while a save dialog was open) move into it.
    void startNewRun(const QList<qint64> &keep = {});

    // The text of the given rows as the scene writes a table (range: their mode).
    QString tableText(const QList<JournalRow> &rows, bool range) const;
    // The scene's header lines of a table in that mode (the last known once the scene is gone).
    QString tableHeader(bool range) const;
    // Mode, limits and resolution of the window's process figures, for the workbook.
    void setProcessSettings(std::function<ProcessTable()> settings)
    {
        m_processSettings = std::move(settings);
    }

    // The auto-save workbook's tables of this window: the runs it held that the operator
    // closed since (by a clear, a mode change or a dialog save), then the current run read
    // from runRows() when the workbook is written.
    QStringList closedTables() const override { return m_closedTables; }
    QList<qint64> closedRunRows() const override { return m_closedRunRows; }
    qint64 currentRunRow() const override;
    QString currentLayout() const override;
    std::unique_ptr<TableSource> currentTable() const override;
    ProcessTable currentProcess() const override;
    // The auto-save workbook holds the current run now.
    void autoSaved();

    // What a worker thread needs to write the auto-save workbook without this object: the run
    // is read again from the journal file, up to upTo.
    struct BookSnapshot {
        QString journalPath;
        int indicator = 0;
        qint64 run = 0;
        qint64 upTo = 0;
        int generation = 0;
        QStringList closedTables;
        QString header;
        bool rangeMode = false;
        int accuracy = 1;
        ProcessTable process; // mode, limits, resolution; no rows
    };
    // False when the file does not hold every row of the run (the journal is not working or
    // holds rows in memory): the workbook is then written from the run here.
    bool bookSnapshot(BookSnapshot *snapshot) const;
    // A workbook written from the snapshot holds the run's rows up to upTo: they are marked
    // saved and leave the table, a slice of a few milliseconds at a time. False (nothing
    // marked) when the run was closed meanwhile.
    bool autoSavedUpTo(qint64 upTo, int generation);
    // How many rows at the top of the table have ids up to upTo (taken before it).
    int tableRowsUpTo(qint64 upTo) const;
    // Another auto-save file: it starts with the current run.
    void forgetBook()
    {
        m_closedTables.clear();
        m_closedRunRows.clear();
    }

    // One line on the window's status (StatusLine); a warning stays until it is resolved.
    void showStatus(const QString &text, bool warning = false);

signals:
    void restoreFinished();

public slots:
    void measurementTaken(const QVariant &element);
    void tableCleared(int dropped);
    void rowDeleted(qint64 id);

private:
    QString m_characteristic;
    void journalWorkingChanged(bool working);
    // Held rows got their journal ids (or the window's rows held ids, after a new file).
    void renumber(const QHash<qint64, qint64> &ids);
    void journalReplaced();
    int restoreWhole();
    void restoreSlice();
    // Puts rows read from the journal into the run before the rows taken since the restore
    // began (and their elements into the table when toTable).
    void restorePiece(const QList<JournalRow> &rows, bool toTable);
    // Reads what is left of the run; into the table too when toTable.
    void restoreRest(bool toTable);
    void endRestore();
    void afterSaveSlice();
    void markRest();

    int m_indicator;
    QPointer<QObject> m_root;
    IndicatorModel *m_model;
    QPointer<Journal> m_journal;
    QList<JournalRow> m_run;
    bool m_runInBook = false; // an auto-save wrote (part of) the current run
    int m_generation = 0;     // counts the runs this window closed
    // After a workbook written by a worker: the run's rows up to m_flagUpTo to flag saved,
    // ids still to mark saved in the journal (from m_marked on), and the table's rows up to
    // m_trimUpTo still to go.
    QList<qint64> m_toMark;
    int m_marked = 0;
    int m_flagAt = 0; // rows of the run flagged so far
    qint64 m_flagUpTo = 0;
    qint64 m_trimUpTo = 0;
    int m_trimGeneration = -1;
    bool m_afterSave = false;
    QStringList m_closedTables;
    QList<qint64> m_closedRunRows;
    std::function<ProcessTable()> m_processSettings;
    mutable QString m_header[2];
    mutable int m_accuracy = 1;
    bool m_warned = false;
    bool m_restoring = false;
    // A run coming back in slices: where the next rows go, in the run and in the table.
    bool m_slicing = false;
    qint64 m_restoreRun = 0;
    qint64 m_restoreAfter = 0; // the last id read
    qint64 m_restoreUpTo = 0;  // the last id in the file when the restore began
    int m_runAt = 0;
    int m_tableAt = 0;
    int m_restored = 0;
};

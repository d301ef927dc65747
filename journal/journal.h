#pragma once

#include "fileidentity.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

class QSqlDatabase;
class QSqlError;
class QSqlQuery;
class QThread;

// One taken measurement as the journal keeps it. Numbers that do not apply (a range field in
// single mode, a limit while tolerance control is off) are NaN and stored as NULL.
struct JournalRow {
    static constexpr double none() { return std::numeric_limits<double>::quiet_NaN(); }

    qint64 id = 0;     // journal id, > 0 once appended; < 0 while the journal holds it in memory
    int indicator = 0; // window number, as in indicatorN.ini
    qint64 run = 0;    // the table's run: a new one starts whenever the operator clears it
    QString formulaName;
    QDateTime takenAt;      // local time with milliseconds
    bool rangeMode = false; // "range" or "single" in the file
    double value = none();  // single mode
    double min = none();    // range mode
    double max = none();
    double deviation = none();
    QString unit;
    double lowLimit = none();
    double highLimit = none();
    QString verdict;        // "in", "out", or empty while tolerance control is off
    bool saved = false;     // a file holds it
    bool deleted = false;   // the operator deleted it; kept, never erased
    bool published = false; // the broker acknowledged its current state (row, or its deletion)
    bool stored = false;    // a collector's receipt says the plant's database holds that state
    // Traceability: empty when not set.
    QString operatorName;
    QString lot;
    QString part;
    QString characteristic;
    QString group;  // rows of one press in every indicator share it: one part record
    QString reason; // the operator's reason for the point, plain text; empty: none
    // Range mode: the spread's own upper bound when the row was taken (NaN: the upper limit
    // stood for it), and whether min and max were judged against the limits too.
    double spreadLimit = none();
    bool checkPositions = false;

    // What the process figures use: the value in single mode, the spread in range mode.
    double figure() const { return rangeMode ? deviation : value; }
};
Q_DECLARE_METATYPE(JournalRow)

// One run an auto-save workbook holds: the workbook is written whole every time, so a run of a
// window that is not open is read back from the journal.
struct JournalBookRun {
    int indicator = 0;
    qint64 run = 0;
    QString name;   // the window's name when the workbook last held the run
    QString layout; // how its table is written: the window's own text, kept as given
};

// The operator's reason for a measurement as the journal keeps it, until the broker took it.
struct JournalReason {
    qint64 measurement = 0; // journal id
    int indicator = 0;
    QString reason;  // empty: the operator took it back
    QString notedAt; // as stored (journalTimeText()): names this state of the reason
};

// Control limits frozen from a baseline of an indicator's measurements (journal ids
// firstId..lastId, minus the excluded ones, each with its reason): of the individuals and
// moving-range chart, or with subgroup 2..10 of the X̄-R (X̄-S) chart of that size, whose
// R̄ (s̄) and spread limits are then mrCentre, mrUcl and spreadLcl.
struct FrozenLimits {
    qint64 id = 0; // > 0 once kept in the journal
    int indicator = 0;
    bool rangeMode = false;
    int subgroup = 1;
    bool subgroupS = false;
    double centre = 0, ucl = 0, lcl = 0, mrCentre = 0, mrUcl = 0;
    double spreadLcl = std::numeric_limits<double>::quiet_NaN();
    qint64 firstId = 0, lastId = 0;
    int n = 0; // points the limits were computed from
    QDateTime frozenAt;
    QList<QPair<qint64, QString>> excluded; // journal id, reason (plain text)
    bool isValid() const { return id > 0; }
};

// The durable record of every measurement taken at this station: an SQLite file beside
// telvo.ini. A row is on disk (committed, synchronous) when append() returns. Used from the
// GUI thread only. Knows nothing of windows, files or brokers.
class Journal : public QObject
{
    Q_OBJECT
public:
    static constexpr int SchemaVersion = 10;
    static QString defaultPath(); // "measurements.sqlite" in the working directory

    // The program's journal, opened at defaultPath() on first use.
    static Journal *instance();

    explicit Journal(QObject *parent = nullptr);
    ~Journal() override;

    // Opens (creating or migrating) the file. A corrupt file, or one holding objects this
    // program did not make (a trigger, a view, a table, an index), is moved aside as
    // "<path>.corrupt-<yyyyMMdd-hhmmss>" and a new one started. False when it cannot be used.
    bool open(const QString &path);
    void close();
    bool isWorking() const;
    QString path() const;
    QString lastError() const; // why the journal is not working, in Russian, for the operator
    // Where the last open() moved a corrupt file (empty when it did not): the operator is told.
    QString movedAside() const;
    // How long a write waits for another program holding the file before it counts as a
    // fault: the GUI thread waits that long. What could not be written is held in memory.
    static constexpr int BusyTimeoutMs = 5;
    // Held rows are tried again after this long, doubling up to the last.
    static constexpr int FirstRetryMs = 250;
    static constexpr int LastRetryMs = 2000;

    // Durable append; fills row.id (and row.run when 0: the indicator's current run).
    // Returns false when the row could not be committed: the journal then holds it in memory
    // under a negative id and writes it, in order and with its own time, once it can
    // (writeHeld(), tried again by watch() and the next appends). row.id is 0 only when the
    // journal is closed.
    bool append(JournalRow &row);
    // Marks take journal ids and held ids alike.
    bool markSaved(const QList<qint64> &ids);
    bool markDeleted(qint64 id);
    bool markPublished(qint64 id);
    bool markPublished(const QList<qint64> &ids); // in one transaction
    // A collector's receipt: the rows within the (first, last) bounds are in the plant's
    // database, as measurements or as deletions; a row whose state differs now (deleted
    // since) is left as it is. One transaction.
    bool markStored(const QList<qint64> &measurements, const QList<qint64> &deletions);
    // (first, last) bounds of the rows the broker acknowledged and no receipt named yet.
    QList<qint64> awaitingReceipt() const;
    // Those of the rows within the bounds that still wait for a receipt are to be sent again.
    bool markUnpublished(const QList<qint64> &bounds);
    // Starts a new run for an indicator (the operator cleared its table); returns the run id
    // (held, negative, while the journal cannot be written).
    qint64 newRun(int indicator);
    qint64 currentRun(int indicator);
    // A new run for the indicator, with the given rows of its table (taken while a save dialog
    // was open) moved into it, in one transaction: a crash leaves both or neither.
    qint64 startRun(int indicator, const QList<qint64> &keep);

    // Writes what the journal holds in memory, in the order taken, in one transaction; only
    // then does it count as working again. True when nothing is held any more.
    bool writeHeld();
    int heldCount() const { return int(m_held.size()); }
    // The row is held in memory only (not written to the file yet).
    bool isHeld(qint64 id) const { return id < 0 && m_heldAt.contains(id); }
    // The journal id a held row got once written (the id itself otherwise).
    qint64 currentId(qint64 id) const { return id < 0 ? m_written.value(id, id) : id; }
    // Rows of a journal file that went away (deleted or replaced under the program), kept by
    // the windows: written into the new file with their ids where it has none of them, held
    // like appends until then. Their ids are replaced by held ones.
    void rewrite(QList<JournalRow> &rows);
    // On a periodic tick: writes held rows once their retry is due, and notices a file
    // deleted or replaced under the program (checkFile()).
    void watch();
    // A file deleted or replaced at the journal's path is followed by a new journal there:
    // the old one is copied into it when it was deleted (aside, as
    // "<path>.replaced-<yyyyMMdd-hhmmss>", when another file took its place).
    // True when the file is still the one the journal writes.
    bool checkFile();

    // The auto-save workbook at file holds the run of the given row (a journal or a held id)
    // of that indicator; name and layout go with it, the last given kept. Held with the rows
    // while the journal cannot be written.
    bool addBookRun(const QString &file, int indicator, qint64 rowId, const QString &name,
                    const QString &layout);
    // Every run the workbook at file holds, by indicator, then run. False when the journal
    // cannot be read.
    bool bookRuns(const QString &file, QList<JournalBookRun> *runs) const;
    // The indicator's runs leave that workbook: its window writes another file now.
    bool forgetBook(const QString &file, int indicator);

    // Not deleted, not saved rows of an indicator, in id order: what its table holds.
    QList<JournalRow> unsaved(int indicator) const;
    // Not deleted rows of one run of an indicator, in id order (saved or not).
    QList<JournalRow> runRows(int indicator, qint64 run) const;
    // The same a piece at a time: at most limit rows with afterId < id <= upTo.
    QList<JournalRow> runRows(int indicator, qint64 run, qint64 afterId, qint64 upTo,
                              int limit) const;
    // The highest id in the file (0 when it has none): rows appended later have higher ones.
    qint64 lastId() const;
    // Rows of one run with id <= upTo, in id order, read from the file at path through a
    // read-only connection of its own: callable from any thread, touches no Journal object.
    // False (with the reason) when the file cannot be read.
    static bool readRun(const QString &path, int indicator, qint64 run, qint64 upTo,
                        QList<JournalRow> *rows, QString *error);
    // The operator's reason for a measurement (empty: none any more). False when it cannot
    // be written.
    bool setReason(qint64 id, const QString &reason);
    // Reasons (given or taken back) the broker has not acknowledged, by measurement id.
    QList<JournalReason> unpublishedReasons(int limit) const;
    // The broker took that state of the reason; a reason changed since stays to be sent.
    bool markReasonPublished(qint64 measurement, const QString &notedAt);

    // Keeps limits frozen for an indicator and mode; the ones they replace are released in
    // the same transaction. Fills limits.id; false when the journal cannot write them.
    bool freezeLimits(FrozenLimits &limits);
    // Releases the indicator's frozen limits of that mode: its charts go back to their own.
    bool releaseLimits(int indicator, bool rangeMode);
    // The indicator's frozen limits of that mode now (invalid when none).
    FrozenLimits frozenLimits(int indicator, bool rangeMode) const;

    // Rows whose current state the broker has not acknowledged, in id order, id > afterId.
    QList<JournalRow> unpublished(qint64 afterId, int limit) const;
    JournalRow row(qint64 id) const;

    // Deletes saved rows older than the given number of days (0: none); never unsaved ones,
    // nor those of a run an auto-save workbook holds: its next write would drop them.
    // With untilPublished (the station publishes, or did) only rows whose current state a
    // collector's receipt named go, and the newest row the broker acknowledged stays as the
    // mark that the station publishes.
    int prune(int days, bool untilPublished = false);
    // The broker acknowledged some row of this file.
    bool hasPublished() const;
    // The part's verdict of a group by the rule of part_record ("out" when any of its rows is
    // out, "in" when some was judged, else ""), over its not deleted rows with id <= upTo: the
    // same for every send of a row, the group's last row carrying the whole part's.
    QString groupVerdict(const QString &group, qint64 upTo) const;
    // The presses of record-in-all that rows of the indicator's run took part in, as the rows
    // of every indicator that measures the characteristic: not deleted rows with that
    // characteristic in part groups the run's rows carry, in id order. None for an empty
    // characteristic: unnamed measurements are not known to be of one characteristic.
    QList<JournalRow> pressRows(int indicator, qint64 run, const QString &characteristic) const;
    // The random identity the file got when it was made (or migrated): the plant tells
    // measurements apart by (station, journal, id). Empty while no file is open.
    QString identity() const { return m_journalId; }

signals:
    void appended(const JournalRow &row);
    void rowDeleted(qint64 id);
    // A reason was given to a measurement or taken back (setReason()).
    void reasonChanged(qint64 id);
    // The journal started or stopped working; why is lastError().
    void workingChanged(bool working);
    // Held rows were written: their held ids and the journal ids they got. Emitted before the
    // rows' appended() and before the journal says it is working again.
    void idsChanged(const QHash<qint64, qint64> &ids);
    // The file at path() was deleted or replaced and a new journal started there; `copied`:
    // the old file's rows are in it. Windows rewrite() what they hold.
    void fileReplaced(bool copied);

private:
    friend class StudyJournal; // writes the study tables through this connection
    enum class OpenResult { Ok, Corrupt, Foreign, Failed };
    struct Held {
        JournalRow row;  // row.id: the held id
        qint64 want = 0; // the id it had in a file that went away
    };
    struct HeldBook {
        QString file;
        int indicator = 0;
        qint64 rowId = 0; // journal or held id
        QString name;
        QString layout;
    };
    struct HeldRun {
        qint64 id = 0; // held run id
        int indicator = 0;
        QDateTime startedAt;
        QList<qint64> move; // journal ids that move into it
    };
    bool opened();
    void hold(JournalRow &row, qint64 want = 0);
    void forgetHeld();
    bool hasHeld() const
    {
        return !m_held.empty() || !m_heldRuns.isEmpty() || !m_heldSaved.isEmpty() ||
               !m_heldBooks.isEmpty();
    }
    void scheduleRetry();
    bool retryDue() const;
    bool insertRow(const JournalRow &row, qint64 id, qint64 *newId, QSqlError *err);
    bool insertBookRun(QSqlQuery &q, const HeldBook &b, qint64 rowId);
    // Copies the WAL into the file on a thread of its own once it has grown: done in the
    // commit that crosses the limit, it stopped the GUI thread for up to a hundred ms.
    void checkpointWhenDue();
    void waitForCheckpoint();
    qint64 fileRun(int indicator, QSqlError *err);
    bool openDatabase();
    OpenResult tryOpen(QSqlError *err);
    void closeDatabase();
    bool ensureOpen();
    QSqlDatabase db() const;
    bool setWorking(bool working, const QString &error);
    bool fault(const QSqlError &e);
    QString describe(const QSqlError &e) const;
    bool exec(const QString &sql, const QVariantList &args);
    // One statement with a single id parameter, for each id, in one transaction.
    bool updateEach(const QString &sql, const QList<qint64> &ids);
    // The statement with two parameters, once for each (first, last) pair of bounds.
    bool updateRanges(const QString &sql, const QList<qint64> &bounds);
    // One transaction: the statement once for each perStatement values in turn.
    bool updateEvery(const QString &sql, const QList<qint64> &values, int perStatement);
    QList<JournalRow> select(const QString &where, const QVariantList &args) const;

    QString m_connection;
    QString m_path;
    QString m_error;
    QString m_movedAside;
    bool m_working = false;
    bool m_wanted = false; // open() was called and close() was not
    std::unique_ptr<QSqlQuery> m_insert;
    std::unique_ptr<QSqlQuery> m_insertWithId;
    QHash<int, qint64> m_runs;

    std::vector<Held> m_held;    // in the order taken
    QHash<qint64, int> m_heldAt; // held id -> index in m_held
    QList<HeldRun> m_heldRuns;
    QList<qint64> m_heldSaved;       // journal ids a file holds, not yet marked
    QList<HeldBook> m_heldBooks;     // workbook runs not yet written
    QHash<qint64, qint64> m_written; // held id -> journal id, once written
    qint64 m_nextHeld = 0;
    QElapsedTimer m_clock;
    qint64 m_retryAt = 0;
    int m_retryMs = 0;
    FileIdentity m_identity;
    QThread *m_checkpointer = nullptr;
    int m_commitsSinceCheck = 0;
    QString m_journalId;
    qint64 m_maxId = 0; // the highest id this station used: a new file goes on from there
    qint64 m_idFloor = 0;
};

// taken_at as stored: ISO 8601 local time with milliseconds and the UTC offset.
QString journalTimeText(const QDateTime &t);
QDateTime journalTimeFromText(const QString &text);

// The frozen limits of an indicator and mode in the database (invalid when none); false
// when they cannot be read. Shared with the read-only reader.
bool journalFrozenLimits(const QSqlDatabase &db, int indicator, bool rangeMode,
                         FrozenLimits *limits, QString *error,
                         int version = Journal::SchemaVersion);

// The columns of a measurement row, in the order journalRowFrom() reads them from a query, in
// a file of that schema version (older ones have no reasons).
QString journalRowColumns(int version = Journal::SchemaVersion);
JournalRow journalRowFrom(const QSqlQuery &q);

#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <cmath>
#include <limits>
#include <memory>

class QSqlDatabase;
class QSqlError;
class QSqlQuery;

// One taken measurement as the journal keeps it. Numbers that do not apply (a range field in
// single mode, a limit while tolerance control is off) are NaN and stored as NULL.
struct JournalRow {
    static constexpr double none() { return std::numeric_limits<double>::quiet_NaN(); }

    qint64 id = 0;     // journal id, > 0 once appended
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

    // What the process figures use: the value in single mode, the spread in range mode.
    double figure() const { return rangeMode ? deviation : value; }
};
Q_DECLARE_METATYPE(JournalRow)

// The durable record of every measurement taken at this station: an SQLite file beside
// telvo.ini. A row is on disk (committed, synchronous) when append() returns. Used from the
// GUI thread only. Knows nothing of windows, files or brokers.
class Journal : public QObject
{
    Q_OBJECT
public:
    static constexpr int SchemaVersion = 1;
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
    // How long a write waits for another program holding the file before it counts as a fault.
    static constexpr int BusyTimeoutMs = 100;

    // Durable append; fills row.id (and row.run when 0: the indicator's current run).
    // Returns false (row.id stays 0) when the row could not be committed.
    bool append(JournalRow &row);
    bool markSaved(const QList<qint64> &ids);
    bool markDeleted(qint64 id);
    bool markPublished(qint64 id);
    bool markPublished(const QList<qint64> &ids); // in one transaction
    // Starts a new run for an indicator (the operator cleared its table); returns the run id.
    qint64 newRun(int indicator);
    qint64 currentRun(int indicator);
    // Rows still in the table when the operator cleared it (taken while a save dialog was
    // open) belong to the run that follows.
    bool moveToRun(const QList<qint64> &ids, qint64 run);

    // Not deleted, not saved rows of an indicator, in id order: what its table holds.
    QList<JournalRow> unsaved(int indicator) const;
    // Not deleted rows of one run of an indicator, in id order (saved or not).
    QList<JournalRow> runRows(int indicator, qint64 run) const;
    // Rows whose current state the broker has not acknowledged, in id order, id > afterId.
    QList<JournalRow> unpublished(qint64 afterId, int limit) const;
    JournalRow row(qint64 id) const;

    // Deletes saved rows older than the given number of days (0: none); never unsaved ones.
    int prune(int days);

signals:
    void appended(const JournalRow &row);
    void rowDeleted(qint64 id);
    // The journal started or stopped working; why is lastError().
    void workingChanged(bool working);

private:
    enum class OpenResult { Ok, Corrupt, Foreign, Failed };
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
    QHash<int, qint64> m_runs;
};

// taken_at as stored: ISO 8601 local time with milliseconds and the UTC offset.
QString journalTimeText(const QDateTime &t);
QDateTime journalTimeFromText(const QString &text);

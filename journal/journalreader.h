#pragma once

#include "journal.h"
#include "tracefilter.h"

#include <QDateTime>
#include <QList>
#include <QString>

// A journal file opened for reading only, for reports beside a running station: it is never
// created, migrated or written (no pragma that writes, no WAL switch), whatever its version.
// An older schema is read as it is; a file a newer program wrote, or one holding objects this
// program did not make, is refused.
class JournalReader
{
public:
    JournalReader();
    ~JournalReader();
    JournalReader(const JournalReader &) = delete;
    JournalReader &operator=(const JournalReader &) = delete;

    bool open(const QString &path);
    void close();
    bool isOpen() const { return m_open; }
    // Why open() or a read failed, in Russian.
    QString lastError() const { return m_error; }
    int schemaVersion() const { return m_version; }

    // The newest run of the indicator that holds a measurement (0 when none does).
    qint64 lastRun(int indicator);
    // Not deleted rows of one run of the indicator that the filter takes, in id order.
    bool runRows(int indicator, qint64 run, QList<JournalRow> *rows,
                 const TraceFilter &filter = TraceFilter());
    // Not deleted rows of the indicator taken within [from, to] (an invalid bound is open) that
    // the filter takes, in id order, whatever their runs.
    bool rowsBetween(int indicator, const QDateTime &from, const QDateTime &to,
                     QList<JournalRow> *rows, const TraceFilter &filter = TraceFilter());

    // The rows of the record-in-all presses the run's rows took part in, of every indicator of
    // the characteristic, as Journal::pressRows() reads them (none for an empty characteristic
    // or a file older than part groups).
    bool pressRows(int indicator, qint64 run, const QString &characteristic,
                   QList<JournalRow> *rows);

    // The indicator's frozen limits of that mode (invalid when none, or in a file older than
    // them).
    FrozenLimits frozenLimits(int indicator, bool rangeMode);

private:
    bool fail(const QString &what);
    QString m_connection;
    QString m_error;
    int m_version = 0;
    bool m_open = false;
};

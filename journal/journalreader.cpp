#include "journalreader.h"

#include "journalschema.h"

#include <QAtomicInt>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <functional>

JournalReader::JournalReader()
{
    static QAtomicInt serial;
    m_connection = QStringLiteral("telvo-journal-reader-%1").arg(serial.fetchAndAddRelaxed(1));
}

JournalReader::~JournalReader()
{
    close();
}

void JournalReader::close()
{
    if (QSqlDatabase::contains(m_connection)) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
    m_open = false;
}

bool JournalReader::fail(const QString &what)
{
    m_error = what;
    return false;
}

bool JournalReader::open(const QString &path)
{
    close();
    m_error.clear();
    m_version = 0;
    // SQLite would make an empty file for a name that is not there, even read-only in places.
    if (!QFileInfo(path).isFile())
        return fail(QStringLiteral("нет файла журнала: ") + path);
    {
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        d.setDatabaseName(path);
        // A station measuring meanwhile holds the file for a few milliseconds at a time.
        d.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
        if (!d.open())
            return fail(QStringLiteral("журнал не открывается: ") + d.lastError().text());
        QSqlQuery q(d);
        // Nothing the file defines runs functions with side effects while it is read.
        q.exec(QStringLiteral("PRAGMA trusted_schema=OFF"));
        if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
            return fail(QStringLiteral("файл не читается как журнал: ") + q.lastError().text());
        m_version = q.value(0).toInt();
        q.finish();
        if (m_version < 1)
            return fail(QStringLiteral("в файле нет журнала измерений"));
        if (m_version > Journal::SchemaVersion)
            return fail(QStringLiteral("файл журнала записан более новой версией программы "
                                       "(схема %1, эта версия знает %2)")
                            .arg(m_version)
                            .arg(Journal::SchemaVersion));
        QStringList foreign;
        QSqlError err;
        if (!journalForeignObjects(d, m_version, &foreign, &err))
            return fail(QStringLiteral("схема журнала не читается: ") + err.text());
        if (!foreign.isEmpty())
            return fail(QStringLiteral("в журнале чужие объекты: ") +
                        QStringList(foreign.mid(0, 8)).join(QStringLiteral(", ")));
    }
    m_open = true;
    return true;
}

qint64 JournalReader::lastRun(int indicator)
{
    if (!m_open)
        return 0;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(
        QStringLiteral("SELECT max(run) FROM measurement WHERE indicator = ? AND deleted = 0"));
    q.bindValue(0, indicator);
    if (!q.exec() || !q.next()) {
        fail(QStringLiteral("журнал не читается: ") + q.lastError().text());
        return 0;
    }
    return q.value(0).toLongLong();
}

namespace
{

bool selectRows(QSqlQuery &q, QList<JournalRow> *rows, QString *error,
                const std::function<bool(const JournalRow &)> &keep)
{
    q.setForwardOnly(true);
    if (!q.exec()) {
        *error = QStringLiteral("журнал не читается: ") + q.lastError().text();
        return false;
    }
    while (q.next()) {
        const JournalRow r = journalRowFrom(q);
        if (!keep || keep(r))
            rows->append(r);
    }
    if (q.lastError().isValid()) {
        *error = QStringLiteral("журнал не читается: ") + q.lastError().text();
        return false;
    }
    return true;
}

} // namespace

bool JournalReader::runRows(int indicator, qint64 run, QList<JournalRow> *rows,
                            const TraceFilter &filter)
{
    rows->clear();
    if (!m_open)
        return fail(QStringLiteral("журнал не открыт"));
    QVariantList binds{indicator, run};
    // Files older than the fields have none: their rows are taken or left by accepts().
    const QString more = m_version >= 5 ? filter.sqlConditions(&binds) : QString();
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT %1 FROM measurement WHERE indicator = ? AND run = ?"
                             " AND deleted = 0%2 ORDER BY id")
                  .arg(journalRowColumns(m_version), more));
    for (int i = 0; i < binds.size(); ++i)
        q.bindValue(i, binds.at(i));
    if (filter.isEmpty())
        return selectRows(q, rows, &m_error, {});
    return selectRows(q, rows, &m_error, [&](const JournalRow &r) { return filter.accepts(r); });
}

bool JournalReader::rowsBetween(int indicator, const QDateTime &from, const QDateTime &to,
                                QList<JournalRow> *rows, const TraceFilter &filter)
{
    rows->clear();
    if (!m_open)
        return fail(QStringLiteral("журнал не открыт"));
    QVariantList binds{indicator};
    const QString more = m_version >= 5 ? filter.sqlConditions(&binds) : QString();
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT %1 FROM measurement WHERE indicator = ? AND deleted = 0"
                             "%2 ORDER BY id")
                  .arg(journalRowColumns(m_version), more));
    for (int i = 0; i < binds.size(); ++i)
        q.bindValue(i, binds.at(i));
    // The times are stored with their own UTC offsets: compared as instants, not as text.
    return selectRows(q, rows, &m_error, [&](const JournalRow &r) {
        return r.takenAt.isValid() && (!from.isValid() || r.takenAt >= from) &&
               (!to.isValid() || r.takenAt <= to) && filter.accepts(r);
    });
}

bool JournalReader::pressRows(int indicator, qint64 run, const QString &characteristic,
                              QList<JournalRow> *rows)
{
    rows->clear();
    if (!m_open)
        return fail(QStringLiteral("журнал не открыт"));
    if (characteristic.isEmpty() || m_version < 5)
        return true;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT %1 FROM measurement WHERE deleted = 0 AND characteristic = ?"
                             " AND part_group IN (SELECT part_group FROM measurement WHERE"
                             " indicator = ? AND run = ? AND deleted = 0 AND part_group IS NOT"
                             " NULL) ORDER BY id")
                  .arg(journalRowColumns(m_version)));
    q.bindValue(0, characteristic);
    q.bindValue(1, indicator);
    q.bindValue(2, run);
    return selectRows(q, rows, &m_error, {});
}

FrozenLimits JournalReader::frozenLimits(int indicator, bool rangeMode)
{
    FrozenLimits l;
    if (!m_open || m_version < 7)
        return l;
    QString error;
    if (!journalFrozenLimits(QSqlDatabase::database(m_connection, false), indicator, rangeMode, &l,
                             &error, m_version))
        fail(QStringLiteral("журнал не читается: ") + error);
    return l;
}

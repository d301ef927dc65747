#include "journal.h"

#include "journalschema.h"
#include "logger.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QVariant>

#include <algorithm>

namespace
{

QPointer<Journal> g_journal;
int g_connections = 0;

// SQLite's primary result codes, as the Qt driver reports them in nativeErrorCode().
enum SqliteCode {
    Perm = 3,
    Busy = 5,
    Locked = 6,
    ReadOnly = 8,
    IoErr = 10,
    Corrupt = 11,
    Full = 13,
    CantOpen = 14,
    NotADb = 26,
};

int codeOf(const QSqlError &e)
{
    bool ok = false;
    const int code = e.nativeErrorCode().toInt(&ok);
    return ok ? (code & 0xff) : -1;
}

bool isCorruption(const QSqlError &e)
{
    const int code = codeOf(e);
    return code == Corrupt || code == NotADb;
}

// NOT NULL text columns: an empty name is '' in the file, not NULL.
QVariant text(const QString &s)
{
    return s.isNull() ? QVariant(QStringLiteral("")) : QVariant(s);
}

QVariant real(double v)
{
    return std::isnan(v) ? QVariant(QVariant::Double) : QVariant(v);
}

double realOf(const QVariant &v)
{
    return v.isNull() ? JournalRow::none() : v.toDouble();
}

const char *const kColumns = "id, indicator, run, formula_name, taken_at, mode, value, min, max, "
                             "deviation, unit, low_limit, high_limit, verdict, saved, deleted, "
                             "published, stored, operator, lot, part, characteristic, "
                             "part_group, (SELECT reason FROM measurement_reason"
                             " WHERE measurement_reason.measurement = measurement.id), "
                             "spread_limit, check_positions";
// The same from a file of an older schema: what it lacks as the value a new row has.
const char *const kColumnsBefore = "id, indicator, run, formula_name, taken_at, mode, value, "
                                   "min, max, deviation, unit, low_limit, high_limit, verdict, "
                                   "saved, deleted, published, ";

JournalRow rowOf(const QSqlQuery &q)
{
    JournalRow r;
    r.id = q.value(0).toLongLong();
    r.indicator = q.value(1).toInt();
    r.run = q.value(2).toLongLong();
    r.formulaName = q.value(3).toString();
    r.takenAt = journalTimeFromText(q.value(4).toString());
    r.rangeMode = q.value(5).toString() == QLatin1String("range");
    r.value = realOf(q.value(6));
    r.min = realOf(q.value(7));
    r.max = realOf(q.value(8));
    r.deviation = realOf(q.value(9));
    r.unit = q.value(10).toString();
    r.lowLimit = realOf(q.value(11));
    r.highLimit = realOf(q.value(12));
    r.verdict = q.value(13).toString();
    r.saved = q.value(14).toInt() != 0;
    r.deleted = q.value(15).toInt() != 0;
    r.published = q.value(16).toInt() != 0;
    r.stored = q.value(17).toInt() != 0;
    r.operatorName = q.value(18).toString();
    r.lot = q.value(19).toString();
    r.part = q.value(20).toString();
    r.characteristic = q.value(21).toString();
    r.group = q.value(22).toString();
    r.reason = q.value(23).toString();
    r.spreadLimit = realOf(q.value(24));
    r.checkPositions = q.value(25).toInt() != 0;
    return r;
}

void log(const QString &text)
{
    if (Logger *l = Logger::instance())
        l->writeLine(text);
}

} // namespace

bool journalFrozenLimits(const QSqlDatabase &db, int indicator, bool rangeMode,
                         FrozenLimits *limits, QString *error, int version)
{
    *limits = FrozenLimits();
    QSqlQuery q(db);
    // Limits of files from before subgroup charts could be frozen are individuals' limits.
    q.prepare(QStringLiteral("SELECT id, centre, ucl, lcl, mr_centre, mr_ucl, baseline_first,"
                             " baseline_last, baseline_n, frozen_at, %1 FROM control_limits"
                             " WHERE indicator = ? AND mode = ? AND released_at IS NULL"
                             " ORDER BY id DESC LIMIT 1")
                  .arg(version >= 8 ? QStringLiteral("subgroup, subgroup_s, spread_lcl")
                                    : QStringLiteral("1, 0, NULL")));
    q.bindValue(0, indicator);
    q.bindValue(1, rangeMode ? QStringLiteral("range") : QStringLiteral("single"));
    if (!q.exec()) {
        *error = q.lastError().text();
        return false;
    }
    if (!q.next())
        return true;
    FrozenLimits l;
    l.id = q.value(0).toLongLong();
    l.indicator = indicator;
    l.rangeMode = rangeMode;
    l.centre = q.value(1).toDouble();
    l.ucl = q.value(2).toDouble();
    l.lcl = q.value(3).toDouble();
    l.mrCentre = q.value(4).toDouble();
    l.mrUcl = q.value(5).toDouble();
    l.firstId = q.value(6).toLongLong();
    l.lastId = q.value(7).toLongLong();
    l.n = q.value(8).toInt();
    l.frozenAt = journalTimeFromText(q.value(9).toString());
    l.subgroup = q.value(10).toInt();
    l.subgroupS = q.value(11).toInt() != 0;
    l.spreadLcl = realOf(q.value(12));
    QSqlQuery e(db);
    e.prepare(QStringLiteral("SELECT measurement, reason FROM control_limits_excluded"
                             " WHERE limits = ? ORDER BY measurement"));
    e.bindValue(0, l.id);
    if (!e.exec()) {
        *error = e.lastError().text();
        return false;
    }
    while (e.next())
        l.excluded.append({e.value(0).toLongLong(), e.value(1).toString()});
    *limits = l;
    return true;
}

QString journalRowColumns(int version)
{
    if (version >= 8)
        return QLatin1String(kColumns);
    QString columns = QLatin1String(kColumnsBefore);
    columns += version >= 4 ? QStringLiteral("stored, ") : QStringLiteral("0, ");
    columns += version >= 5 ? QStringLiteral("operator, lot, part, characteristic, part_group, ")
                            : QStringLiteral("'', '', '', '', NULL, ");
    columns += version >= 7 ? QStringLiteral("(SELECT reason FROM measurement_reason WHERE"
                                             " measurement_reason.measurement = measurement.id)")
                            : QStringLiteral("''");
    // Older rows kept no limit of their own for the spread: the upper limit stood for it.
    return columns + QStringLiteral(", NULL, 0");
}

JournalRow journalRowFrom(const QSqlQuery &q)
{
    return rowOf(q);
}

QString journalTimeText(const QDateTime &t)
{
    const QDateTime local = t.toLocalTime();
    const int offset = local.offsetFromUtc();
    const int a = qAbs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(a / 60, 2, 10, QLatin1Char('0'))
               .arg(a % 60, 2, 10, QLatin1Char('0'));
}

QDateTime journalTimeFromText(const QString &text)
{
    return QDateTime::fromString(text, Qt::ISODateWithMs).toLocalTime();
}

QString Journal::defaultPath()
{
    return QDir::current().absoluteFilePath(QStringLiteral("measurements.sqlite"));
}

Journal *Journal::instance()
{
    if (!g_journal) {
        g_journal = new Journal(QCoreApplication::instance());
        g_journal->open(defaultPath());
    }
    return g_journal.data();
}

Journal::Journal(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<JournalRow>();
    qRegisterMetaType<QHash<qint64, qint64>>("QHash<qint64,qint64>");
    m_connection = QStringLiteral("telvo-journal-%1").arg(++g_connections);
    m_clock.start();
}

Journal::~Journal()
{
    // The last chance for what is still held: the program is going.
    if (m_wanted)
        writeHeld();
    closeDatabase();
}

QString Journal::path() const
{
    return m_path;
}

QString Journal::lastError() const
{
    return m_error;
}

QString Journal::movedAside() const
{
    return m_movedAside;
}

bool Journal::isWorking() const
{
    return m_working;
}

bool Journal::open(const QString &path)
{
    closeDatabase();
    if (path != m_path)
        forgetHeld(); // another journal: what this one held is not its
    m_path = path;
    m_movedAside.clear();
    m_runs.clear();
    m_wanted = true;
    return openDatabase();
}

void Journal::close()
{
    if (m_wanted)
        writeHeld();
    m_wanted = false;
    closeDatabase();
    m_runs.clear();
    setWorking(false, QString());
}

void Journal::checkpointWhenDue()
{
    // As often as SQLite itself would: once the WAL holds about 1000 pages.
    constexpr qint64 kWalLimit = 4 * 1024 * 1024;
    if (++m_commitsSinceCheck < 16 || m_checkpointer)
        return;
    m_commitsSinceCheck = 0;
    if (QFileInfo(m_path + QStringLiteral("-wal")).size() < kWalLimit)
        return;
    const QString path = m_path;
    static QAtomicInt serial;
    const QString name =
        QStringLiteral("telvo-journal-checkpoint-%1").arg(serial.fetchAndAddRelaxed(1));
    m_checkpointer = QThread::create([path, name] {
        {
            QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            d.setDatabaseName(path);
            d.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=1000"));
            // Passive: it copies what no reader needs and waits for no one; the GUI thread's
            // commits go on into the WAL meanwhile.
            if (d.open()) {
                QSqlQuery q(d);
                q.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
            }
            d.close();
        }
        QSqlDatabase::removeDatabase(name);
    });
    QThread *const thread = m_checkpointer;
    connect(thread, &QThread::finished, this, [this, thread] {
        if (m_checkpointer == thread)
            m_checkpointer = nullptr;
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    m_checkpointer->start(QThread::LowPriority);
}

void Journal::waitForCheckpoint()
{
    if (!m_checkpointer)
        return;
    m_checkpointer->wait(); // it deletes itself once the event loop turns
    m_checkpointer = nullptr;
}

void Journal::closeDatabase()
{
    waitForCheckpoint();
    m_insert.reset();
    m_insertWithId.reset();
    if (QSqlDatabase::contains(m_connection)) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_connection, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_connection);
    }
}

QSqlDatabase Journal::db() const
{
    return QSqlDatabase::database(m_connection, false);
}

bool Journal::openDatabase()
{
    QSqlError err;
    const OpenResult r = tryOpen(&err);
    if (r == OpenResult::Ok)
        return opened();
    closeDatabase();
    if (r == OpenResult::Corrupt || r == OpenResult::Foreign) {
        // Keep the damaged file (and its WAL, which may hold the latest rows) for recovery.
        const QString aside =
            m_path + QStringLiteral(".corrupt-") +
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
        bool moved = QFile::rename(m_path, aside);
        for (const char *suffix : {"-wal", "-shm"}) {
            const QString side = m_path + QLatin1String(suffix);
            if (moved && QFile::exists(side))
                moved = QFile::rename(side, aside + QLatin1String(suffix));
        }
        if (!moved)
            return setWorking(false, QStringLiteral("файл журнала %1 повреждён, и его не удалось "
                                                    "перенести в сторону")
                                         .arg(m_path));
        m_movedAside = aside;
        log((r == OpenResult::Corrupt
                 ? QStringLiteral("Журнал измерений: файл %1 повреждён (%2), перенесён в %3, "
                                  "начат новый")
                 : QStringLiteral("Журнал измерений: в файле %1 не только объекты программы (%2), "
                                  "он перенесён в %3, начат новый"))
                .arg(m_path, err.text().trimmed(), aside));
        if (tryOpen(&err) == OpenResult::Ok)
            return opened();
        closeDatabase();
    }
    return setWorking(false, describe(err));
}

Journal::OpenResult Journal::tryOpen(QSqlError *err)
{
    {
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        d.setDatabaseName(m_path);
        d.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
        if (!d.open()) {
            *err = d.lastError();
            return OpenResult::Failed;
        }
    }
    QSqlDatabase d = db();
    QSqlQuery q(d);
    auto fail = [&](const QSqlError &e) {
        *err = e;
        return isCorruption(e) ? OpenResult::Corrupt : OpenResult::Failed;
    };
    // Functions with side effects and virtual tables stay out of anything the file itself
    // defines (SQLite 3.31 and later; older ones ignore the pragma, the check below remains).
    if (!q.exec(QStringLiteral("PRAGMA trusted_schema=OFF")))
        return fail(q.lastError());
    // The file's own header decides first: random bytes fail here with "not a database".
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        return fail(q.lastError());
    const int version = q.value(0).toInt();
    if (version > SchemaVersion) {
        // A newer program wrote it: leave it untouched rather than guess at its layout.
        *err = QSqlError(QString(),
                         QStringLiteral("файл журнала записан более новой версией программы "
                                        "(схема %1, эта версия знает %2)")
                             .arg(version)
                             .arg(SchemaVersion),
                         QSqlError::ConnectionError);
        return OpenResult::Failed;
    }
    // Only our own schema: a trigger planted in the file would rewrite every measurement
    // written, a view or an index of someone else's change what is read or let writes fail.
    QStringList foreign;
    QSqlError schemaError;
    if (!journalForeignObjects(d, version, &foreign, &schemaError))
        return fail(schemaError);
    if (!foreign.isEmpty()) {
        const int shownCount = 8;
        QString what = QStringList(foreign.mid(0, shownCount)).join(QStringLiteral(", "));
        if (foreign.size() > shownCount)
            what += QStringLiteral(" и ещё %1").arg(foreign.size() - shownCount);
        *err = QSqlError(QString(), what, QSqlError::StatementError);
        return OpenResult::Foreign;
    }
    if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
        return fail(q.lastError());
    if (!q.next() || q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive)) {
        *err = QSqlError(QString(), QStringLiteral("журнал не переходит в режим WAL"),
                         QSqlError::ConnectionError);
        return OpenResult::Failed;
    }
    // A commit is on the disk when it returns: every measurement must survive a power cut.
    if (!q.exec(QStringLiteral("PRAGMA synchronous=FULL")))
        return fail(q.lastError());
    // Checkpoints run beside the GUI thread (checkpointWhenDue()), never in its commits.
    if (!q.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0")))
        return fail(q.lastError());
    if (!q.exec(QStringLiteral("PRAGMA quick_check")))
        return fail(q.lastError());
    if (!q.next() || q.value(0).toString() != QLatin1String("ok")) {
        *err = QSqlError(QString(), q.value(0).toString(), QSqlError::StatementError,
                         QString::number(Corrupt));
        return OpenResult::Corrupt;
    }
    for (int v = version; v < SchemaVersion; ++v) {
        // Each step with its version number in one transaction: a crash leaves the old version.
        if (!d.transaction())
            return fail(d.lastError());
        const QStringList steps = journalMigration(v);
        for (const QString &sql : steps) {
            if (!q.exec(sql)) {
                const QSqlError e = q.lastError();
                d.rollback();
                return fail(e);
            }
        }
        if (!q.exec(QStringLiteral("PRAGMA user_version=%1").arg(v + 1)) || !d.commit()) {
            const QSqlError e = q.lastError().isValid() ? q.lastError() : d.lastError();
            d.rollback();
            return fail(e);
        }
        log(QStringLiteral("Журнал измерений: схема %1 обновлена до %2").arg(v).arg(v + 1));
    }
    m_insert = std::make_unique<QSqlQuery>(d);
    if (!m_insert->prepare(QStringLiteral(
            "INSERT INTO measurement (indicator, run, formula_name, taken_at, mode, value, min, "
            "max, deviation, unit, low_limit, high_limit, verdict, saved, deleted, published, "
            "operator, lot, part, characteristic, part_group, spread_limit, check_positions) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")))
        return fail(m_insert->lastError());
    return OpenResult::Ok;
}

QString Journal::describe(const QSqlError &e) const
{
    const QString file = QDir::toNativeSeparators(m_path);
    switch (codeOf(e)) {
    case Busy:
    case Locked:
        return QStringLiteral("файл журнала %1 занят другой программой").arg(file);
    case Perm:
    case ReadOnly:
    case CantOpen:
        return QStringLiteral("нет доступа на запись к файлу журнала %1").arg(file);
    case Full:
        return QStringLiteral("диск заполнен, журнал %1 не пополняется").arg(file);
    case IoErr:
        return QStringLiteral("ошибка записи файла журнала %1").arg(file);
    case Corrupt:
    case NotADb:
        return QStringLiteral("файл журнала %1 повреждён").arg(file);
    default:
        break;
    }
    const QString why = e.databaseText().isEmpty() ? e.text() : e.databaseText();
    return QStringLiteral("журнал %1 недоступен: %2").arg(file, why);
}

bool Journal::opened()
{
    m_identity = fileIdentity(m_path);
    // Ids go on from the highest this station used, also in a new file: the broker and the
    // collector know rows by them.
    QSqlQuery q(db());
    qint64 fileMax = 0;
    if (q.exec(QStringLiteral("SELECT max(id) FROM measurement")) && q.next())
        fileMax = q.value(0).toLongLong();
    m_idFloor = m_maxId > fileMax ? m_maxId : 0;
    m_maxId = std::max(m_maxId, fileMax);
    m_journalId.clear();
    const QString identityQuery = QStringLiteral("SELECT value FROM meta WHERE key = 'journal'");
    if (q.exec(identityQuery) && !q.next()) {
        // The row was deleted by hand: the file gets a new identity, as a new file would.
        q.exec(journalMigration(1).value(1));
        q.exec(identityQuery);
        q.next();
    }
    if (q.isActive() && q.isValid())
        m_journalId = q.value(0).toString();
    return setWorking(true, QString());
}

bool Journal::setWorking(bool working, const QString &error)
{
    // Working again only once what it missed is written.
    if (working && hasHeld())
        return true;
    if (working)
        checkpointWhenDue();
    const bool changed = working != m_working || (!working && error != m_error);
    const bool was = m_working;
    m_working = working;
    m_error = error;
    if (changed && m_wanted) {
        if (working)
            log(QStringLiteral("Журнал измерений ведётся: %1").arg(m_path));
        else
            log(QStringLiteral("Журнал измерений не ведётся: %1").arg(error));
    }
    if (was != working)
        emit workingChanged(working);
    return working;
}

bool Journal::ensureOpen()
{
    if (!m_wanted)
        return false;
    if (QSqlDatabase::contains(m_connection) && m_insert)
        return true;
    // A journal that could not be opened is tried again on the next write: the operator may
    // have freed the disk or fixed the permissions meanwhile.
    return openDatabase();
}

bool Journal::fault(const QSqlError &e)
{
    return setWorking(false, describe(e));
}

bool Journal::insertRow(const JournalRow &row, qint64 id, qint64 *newId, QSqlError *err)
{
    QSqlQuery *q = m_insert.get();
    int at = 0;
    if (id > 0) {
        if (!m_insertWithId) {
            m_insertWithId = std::make_unique<QSqlQuery>(db());
            if (!m_insertWithId->prepare(QStringLiteral(
                    "INSERT INTO measurement (id, indicator, run, formula_name, taken_at, mode, "
                    "value, min, max, deviation, unit, low_limit, high_limit, verdict, saved, "
                    "deleted, published, operator, lot, part, characteristic, part_group, "
                    "spread_limit, check_positions) VALUES "
                    "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"))) {
                *err = m_insertWithId->lastError();
                m_insertWithId.reset();
                return false;
            }
        }
        q = m_insertWithId.get();
        q->bindValue(at++, id);
    }
    q->bindValue(at++, row.indicator);
    q->bindValue(at++, row.run);
    q->bindValue(at++, text(row.formulaName));
    q->bindValue(at++, journalTimeText(row.takenAt));
    q->bindValue(at++, row.rangeMode ? QStringLiteral("range") : QStringLiteral("single"));
    q->bindValue(at++, real(row.value));
    q->bindValue(at++, real(row.min));
    q->bindValue(at++, real(row.max));
    q->bindValue(at++, real(row.deviation));
    q->bindValue(at++, text(row.unit));
    q->bindValue(at++, real(row.lowLimit));
    q->bindValue(at++, real(row.highLimit));
    q->bindValue(at++, text(row.verdict));
    q->bindValue(at++, int(row.saved));
    q->bindValue(at++, int(row.deleted));
    q->bindValue(at++, int(row.published));
    q->bindValue(at++, text(row.operatorName));
    q->bindValue(at++, text(row.lot));
    q->bindValue(at++, text(row.part));
    q->bindValue(at++, text(row.characteristic));
    q->bindValue(at++, row.group.isEmpty() ? QVariant(QVariant::String) : QVariant(row.group));
    q->bindValue(at++, real(row.spreadLimit));
    q->bindValue(at++, int(row.checkPositions));
    if (!q->exec()) {
        *err = q->lastError();
        q->finish();
        return false;
    }
    *newId = q->lastInsertId().toLongLong();
    q->finish();
    return true;
}

void Journal::forgetHeld()
{
    if (!m_held.empty())
        log(QStringLiteral(
                "Журнал измерений: не записаны измерения, хранившиеся в памяти для %1: %2")
                .arg(QDir::toNativeSeparators(m_path))
                .arg(m_held.size()));
    m_held.clear();
    m_heldAt.clear();
    m_heldRuns.clear();
    m_heldSaved.clear();
    m_heldBooks.clear();
    m_written.clear();
    m_retryMs = 0;
    m_retryAt = 0;
    m_maxId = 0;
    m_idFloor = 0;
}

void Journal::hold(JournalRow &row, qint64 want)
{
    row.id = --m_nextHeld;
    if (row.run == 0)
        row.run = m_runs.value(row.indicator, 0); // 0: the file's current run, when written
    m_heldAt.insert(row.id, int(m_held.size()));
    m_held.push_back(Held{row, want});
    if (m_retryMs == 0)
        scheduleRetry();
}

void Journal::scheduleRetry()
{
    m_retryMs = m_retryMs == 0 ? FirstRetryMs : std::min(2 * m_retryMs, LastRetryMs);
    m_retryAt = m_clock.elapsed() + m_retryMs;
}

bool Journal::retryDue() const
{
    return m_clock.elapsed() >= m_retryAt;
}

bool Journal::append(JournalRow &row)
{
    row.id = 0;
    if (!m_wanted)
        return false;
    if (hasHeld()) {
        // After what is held, never before it: the ids keep the order of taking.
        hold(row);
        const qint64 held = row.id;
        if (retryDue() && writeHeld())
            row.id = currentId(held);
        return row.id > 0;
    }
    if (!ensureOpen()) {
        hold(row);
        return false;
    }
    if (row.run == 0)
        row.run = currentRun(row.indicator);
    if (row.run <= 0 || hasHeld()) {
        hold(row);
        return false;
    }
    qint64 id = 0;
    QSqlError err;
    if (!insertRow(row, m_idFloor > 0 ? m_idFloor + 1 : 0, &id, &err)) {
        fault(err);
        hold(row);
        return false;
    }
    row.id = id;
    m_idFloor = 0;
    m_maxId = std::max(m_maxId, id);
    setWorking(true, QString());
    emit appended(row);
    return true;
}

qint64 Journal::fileRun(int indicator, QSqlError *err)
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral("SELECT max(id) FROM run WHERE indicator = ?"));
    q.bindValue(0, indicator);
    if (!q.exec()) {
        *err = q.lastError();
        return 0;
    }
    if (q.next() && !q.value(0).isNull())
        return q.value(0).toLongLong();
    q.prepare(QStringLiteral("INSERT INTO run (indicator, started_at) VALUES (?, ?)"));
    q.bindValue(0, indicator);
    q.bindValue(1, journalTimeText(QDateTime::currentDateTime()));
    if (!q.exec()) {
        *err = q.lastError();
        return 0;
    }
    return q.lastInsertId().toLongLong();
}

bool Journal::writeHeld()
{
    if (!hasHeld())
        return true;
    if (!m_wanted)
        return false;
    if (!ensureOpen()) {
        scheduleRetry();
        return false;
    }
    QSqlDatabase d = db();
    if (!d.transaction()) {
        fault(d.lastError());
        scheduleRetry();
        return false;
    }
    QSqlQuery q(d);
    auto failed = [&](const QSqlError &e) {
        q.finish();
        d.rollback();
        fault(e);
        scheduleRetry();
        return false;
    };
    QSqlError err;
    QHash<int, qint64> current; // for rows taken before any run of their window was known
    for (const Held &h : m_held) {
        if (h.row.run == 0 && !current.contains(h.row.indicator)) {
            const qint64 run = fileRun(h.row.indicator, &err);
            if (run == 0)
                return failed(err);
            current.insert(h.row.indicator, run);
        }
    }
    QHash<qint64, qint64> runs; // held run -> run
    for (const HeldRun &r : qAsConst(m_heldRuns)) {
        q.prepare(QStringLiteral("INSERT INTO run (indicator, started_at) VALUES (?, ?)"));
        q.bindValue(0, r.indicator);
        q.bindValue(1, journalTimeText(r.startedAt));
        if (!q.exec())
            return failed(q.lastError());
        const qint64 run = q.lastInsertId().toLongLong();
        runs.insert(r.id, run);
        for (qint64 id : r.move) {
            q.prepare(QStringLiteral("UPDATE measurement SET run = ? WHERE id = ?"));
            q.bindValue(0, run);
            q.bindValue(1, id);
            if (!q.exec())
                return failed(q.lastError());
        }
    }
    QHash<qint64, qint64> ids;
    QList<JournalRow> inserted;
    qint64 floor = m_idFloor;
    qint64 maxId = m_maxId;
    for (const Held &h : m_held) {
        JournalRow row = h.row;
        if (row.run < 0)
            row.run = runs.value(row.run);
        else if (row.run == 0)
            row.run = current.value(row.indicator);
        qint64 id = 0;
        if (h.want > 0) {
            // A copy of the old file may hold it already.
            q.prepare(QStringLiteral("SELECT indicator, taken_at FROM measurement WHERE id = ?"));
            q.bindValue(0, h.want);
            if (!q.exec())
                return failed(q.lastError());
            if (!q.next()) {
                q.finish();
                if (!insertRow(row, h.want, &id, &err))
                    return failed(err);
                row.id = id;
                inserted.append(row);
            } else if (q.value(0).toInt() == row.indicator &&
                       q.value(1).toString() == journalTimeText(row.takenAt)) {
                id = h.want;
                q.finish();
                if (row.saved) {
                    q.prepare(QStringLiteral("UPDATE measurement SET saved = 1 WHERE id = ?"));
                    q.bindValue(0, id);
                    if (!q.exec())
                        return failed(q.lastError());
                }
            }
            q.finish();
        }
        if (id == 0) {
            if (!insertRow(row, floor > 0 ? floor + 1 : 0, &id, &err))
                return failed(err);
            floor = 0;
            row.id = id;
            inserted.append(row);
        }
        maxId = std::max(maxId, id);
        ids.insert(h.row.id, id);
    }
    for (qint64 id : qAsConst(m_heldSaved)) {
        q.prepare(QStringLiteral("UPDATE measurement SET saved = 1 WHERE id = ?"));
        q.bindValue(0, id);
        if (!q.exec())
            return failed(q.lastError());
    }
    for (const HeldBook &b : qAsConst(m_heldBooks)) {
        const qint64 rowId = b.rowId < 0 ? ids.value(b.rowId, currentId(b.rowId)) : b.rowId;
        if (rowId > 0 && !insertBookRun(q, b, rowId))
            return failed(q.lastError());
    }
    q.finish();
    if (!d.commit())
        return failed(d.lastError());

    m_idFloor = floor;
    m_maxId = maxId;
    for (auto it = m_runs.begin(); it != m_runs.end(); ++it) {
        if (it.value() < 0)
            it.value() = runs.value(it.value());
    }
    for (auto it = current.cbegin(); it != current.cend(); ++it) {
        if (!m_runs.contains(it.key()))
            m_runs.insert(it.key(), it.value());
    }
    m_written.insert(ids);
    // Held run ids are told apart from row ids (one counter gives both): currentId() maps them.
    m_written.insert(runs);
    const int n = int(m_held.size());
    m_held.clear();
    m_heldAt.clear();
    m_heldRuns.clear();
    m_heldSaved.clear();
    m_heldBooks.clear();
    m_retryMs = 0;
    m_retryAt = 0;
    if (n > 0)
        log(QStringLiteral("Журнал измерений: записаны измерения, хранившиеся в памяти: %1")
                .arg(n));
    emit idsChanged(ids);
    for (const JournalRow &row : qAsConst(inserted))
        emit appended(row);
    setWorking(true, QString());
    return true;
}

void Journal::rewrite(QList<JournalRow> &rows)
{
    if (!m_wanted || rows.isEmpty())
        return;
    // Before what is held: they were taken earlier.
    std::vector<Held> earlier;
    for (JournalRow &r : rows) {
        const qint64 want = r.id > 0 ? r.id : 0;
        r.id = --m_nextHeld;
        r.run = 0;
        earlier.push_back(Held{r, want});
    }
    std::stable_sort(earlier.begin(), earlier.end(),
                     [](const Held &a, const Held &b) { return a.row.takenAt < b.row.takenAt; });
    earlier.insert(earlier.end(), m_held.begin(), m_held.end());
    m_held.swap(earlier);
    m_heldAt.clear();
    for (int i = 0; i < int(m_held.size()); ++i)
        m_heldAt.insert(m_held[size_t(i)].row.id, i);
    if (m_retryMs == 0)
        scheduleRetry();
    writeHeld();
}

void Journal::watch()
{
    checkFile();
    if (hasHeld() && retryDue())
        writeHeld();
}

bool Journal::checkFile()
{
    if (!m_wanted || !m_identity.exists || !QSqlDatabase::contains(m_connection) || !m_insert)
        return true;
    const FileIdentity now = fileIdentity(m_path);
    if (now == m_identity)
        return true;
    const QString file = QDir::toNativeSeparators(m_path);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    // The connection still reads the file it opened, whatever the path names now: its rows,
    // also those written since the file went, are copied out before it is let go.
    const QString copy =
        m_path + (now.exists ? QStringLiteral(".replaced-") : QStringLiteral(".new-")) + stamp;
    QString why;
    {
        QSqlQuery q(db());
        q.prepare(QStringLiteral("VACUUM INTO ?"));
        q.bindValue(0, copy);
        if (!q.exec())
            why = q.lastError().text();
    }
    const bool copied = why.isEmpty();
    closeDatabase();
    m_runs.clear();
    m_identity = FileIdentity();
    m_movedAside.clear();
    bool carried = false;
    if (!now.exists && !QFile::exists(m_path)) {
        // Side files of the file that went would be read as this one's.
        for (const char *suffix : {"-wal", "-shm"})
            QFile::remove(m_path + QLatin1String(suffix));
        carried = copied && QFile::rename(copy, m_path);
    }
    if (now.exists && copied)
        m_movedAside = copy;
    if (now.exists) {
        log(QStringLiteral("Журнал измерений: файл %1 заменён другим файлом, журнал продолжен в "
                           "нём; %2")
                .arg(file, copied ? QStringLiteral("прежний сохранён как %1")
                                        .arg(QDir::toNativeSeparators(copy))
                                  : QStringLiteral("прежний не удалось сохранить: %1").arg(why)));
    } else {
        log(QStringLiteral("Журнал измерений: файл %1 удалён, начат новый; %2")
                .arg(file, carried
                               ? QStringLiteral("в него перенесены все прежние измерения")
                               : QStringLiteral("прежние измерения перенести не удалось: %1")
                                     .arg(copied ? QStringLiteral("новый файл уже создан") : why)));
    }
    openDatabase();
    emit fileReplaced(carried);
    return false;
}

bool Journal::exec(const QString &sql, const QVariantList &args)
{
    if (!ensureOpen())
        return false;
    QSqlQuery q(db());
    if (!q.prepare(sql))
        return fault(q.lastError());
    for (int i = 0; i < args.size(); ++i)
        q.bindValue(i, args.at(i));
    if (!q.exec())
        return fault(q.lastError());
    setWorking(true, QString());
    return true;
}

bool Journal::updateEach(const QString &sql, const QList<qint64> &ids)
{
    return updateEvery(sql, ids, 1);
}

bool Journal::updateRanges(const QString &sql, const QList<qint64> &bounds)
{
    return updateEvery(sql, bounds, 2);
}

bool Journal::updateEvery(const QString &sql, const QList<qint64> &values, int perStatement)
{
    if (values.isEmpty())
        return true;
    if (!ensureOpen())
        return false;
    QSqlDatabase d = db();
    if (!d.transaction())
        return fault(d.lastError());
    QSqlQuery q(d);
    q.prepare(sql);
    for (int i = 0; i + perStatement <= values.size(); i += perStatement) {
        for (int k = 0; k < perStatement; ++k)
            q.bindValue(k, values.at(i + k));
        if (!q.exec()) {
            const QSqlError e = q.lastError();
            q.finish();
            d.rollback();
            return fault(e);
        }
    }
    q.finish();
    if (!d.commit()) {
        const QSqlError e = d.lastError();
        d.rollback();
        return fault(e);
    }
    return setWorking(true, QString());
}

bool Journal::markSaved(const QList<qint64> &ids)
{
    QList<qint64> sorted;
    sorted.reserve(ids.size());
    for (qint64 id : ids) {
        id = currentId(id);
        if (id > 0) {
            sorted.append(id);
        } else {
            const auto at = m_heldAt.constFind(id);
            if (at != m_heldAt.constEnd())
                m_held[size_t(at.value())].row.saved = true;
        }
    }
    if (sorted.isEmpty())
        return true;
    // A saved table is mostly one run of consecutive ids: one statement per stretch instead of
    // one per row (a million rows took seconds).
    std::sort(sorted.begin(), sorted.end());
    QList<qint64> bounds; // first, last of each stretch
    for (int i = 0; i < sorted.size(); ++i) {
        if (!bounds.isEmpty() && sorted.at(i) <= bounds.last() + 1)
            bounds.last() = std::max(bounds.last(), sorted.at(i));
        else
            bounds << sorted.at(i) << sorted.at(i);
    }
    if (updateRanges(QStringLiteral("UPDATE measurement SET saved = 1 WHERE id BETWEEN ? AND ?"),
                     bounds))
        return true;
    // Marked with the held rows: else the next start would put them back into the table.
    m_heldSaved.append(sorted);
    if (m_retryMs == 0)
        scheduleRetry();
    return false;
}

bool Journal::markDeleted(qint64 id)
{
    id = currentId(id);
    if (id < 0) {
        const auto at = m_heldAt.constFind(id);
        if (at == m_heldAt.constEnd())
            return false;
        JournalRow &r = m_held[size_t(at.value())].row;
        r.deleted = true;
        r.published = false;
        emit rowDeleted(id);
        return true;
    }
    // Published goes back to 0 so the deletion itself is sent, and stored until a receipt
    // names the deletion.
    if (!exec(QStringLiteral(
                  "UPDATE measurement SET deleted = 1, published = 0, stored = 0 WHERE id = ?"),
              {id}))
        return false;
    emit rowDeleted(id);
    return true;
}

bool Journal::freezeLimits(FrozenLimits &limits)
{
    if (!ensureOpen())
        return false;
    QSqlDatabase d = db();
    if (!d.transaction())
        return fault(d.lastError());
    const QString mode = limits.rangeMode ? QStringLiteral("range") : QStringLiteral("single");
    const QString now =
        journalTimeText(limits.frozenAt.isValid() ? limits.frozenAt : QDateTime::currentDateTime());
    QSqlQuery q(d);
    auto failed = [&](const QSqlError &e) {
        d.rollback();
        return fault(e);
    };
    q.prepare(QStringLiteral("UPDATE control_limits SET released_at = ?"
                             " WHERE indicator = ? AND mode = ? AND released_at IS NULL"));
    q.bindValue(0, now);
    q.bindValue(1, limits.indicator);
    q.bindValue(2, mode);
    if (!q.exec())
        return failed(q.lastError());
    q.prepare(QStringLiteral("INSERT INTO control_limits (indicator, mode, centre, ucl, lcl,"
                             " mr_centre, mr_ucl, baseline_first, baseline_last, baseline_n,"
                             " frozen_at, subgroup, subgroup_s, spread_lcl)"
                             " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    const QVariantList args = {limits.indicator,
                               mode,
                               limits.centre,
                               limits.ucl,
                               limits.lcl,
                               limits.mrCentre,
                               limits.mrUcl,
                               limits.firstId,
                               limits.lastId,
                               limits.n,
                               now,
                               limits.subgroup,
                               int(limits.subgroupS),
                               real(limits.spreadLcl)};
    for (int i = 0; i < args.size(); ++i)
        q.bindValue(i, args.at(i));
    if (!q.exec())
        return failed(q.lastError());
    const qint64 id = q.lastInsertId().toLongLong();
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO control_limits_excluded (limits, measurement,"
                             " reason) VALUES (?, ?, ?)"));
    for (const auto &e : limits.excluded) {
        q.bindValue(0, id);
        q.bindValue(1, e.first);
        q.bindValue(2, e.second);
        if (!q.exec())
            return failed(q.lastError());
    }
    if (!d.commit())
        return failed(d.lastError());
    limits.id = id;
    limits.frozenAt = journalTimeFromText(now);
    setWorking(true, QString());
    return true;
}

bool Journal::setReason(qint64 id, const QString &reason)
{
    id = currentId(id);
    if (id <= 0)
        return false;
    const QString text = reason.trimmed().left(500);
    // The note's time names this state of the reason to the broker's acknowledgement: later
    // than the one before, also within a millisecond or after the clock went back.
    QDateTime at = QDateTime::currentDateTime();
    if (ensureOpen()) {
        QSqlQuery q(db());
        q.prepare(QStringLiteral("SELECT noted_at FROM measurement_reason WHERE measurement = ?"));
        q.bindValue(0, id);
        if (q.exec() && q.next()) {
            const QDateTime before = journalTimeFromText(q.value(0).toString());
            if (before.isValid() && at <= before)
                at = before.addMSecs(1);
        }
    }
    const QString now = journalTimeText(at);
    // A reason taken back stays as an empty one until the broker has that too.
    const bool ok =
        text.isEmpty()
            ? exec(QStringLiteral("UPDATE measurement_reason SET reason = '', noted_at = ?,"
                                  " published = 0 WHERE measurement = ? AND reason <> ''"),
                   {now, id})
            : exec(QStringLiteral("INSERT OR REPLACE INTO measurement_reason (measurement, reason,"
                                  " noted_at, published) VALUES (?, ?, ?, 0)"),
                   {id, text, now});
    if (ok)
        emit reasonChanged(id);
    return ok;
}

QList<JournalReason> Journal::unpublishedReasons(int limit) const
{
    QList<JournalReason> reasons;
    if (!QSqlDatabase::contains(m_connection) || !m_insert)
        return reasons;
    QSqlQuery q(db());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT r.measurement, m.indicator, r.reason, r.noted_at"
                             " FROM measurement_reason AS r JOIN measurement AS m"
                             " ON m.id = r.measurement WHERE r.published = 0"
                             " ORDER BY r.measurement LIMIT ?"));
    q.bindValue(0, limit);
    if (!q.exec()) {
        const_cast<Journal *>(this)->fault(q.lastError());
        return reasons;
    }
    while (q.next())
        reasons.append({q.value(0).toLongLong(), q.value(1).toInt(), q.value(2).toString(),
                        q.value(3).toString()});
    return reasons;
}

bool Journal::markReasonPublished(qint64 measurement, const QString &notedAt)
{
    return exec(QStringLiteral("UPDATE measurement_reason SET published = 1"
                               " WHERE measurement = ? AND noted_at = ?"),
                {measurement, notedAt});
}

bool Journal::releaseLimits(int indicator, bool rangeMode)
{
    return exec(QStringLiteral("UPDATE control_limits SET released_at = ?"
                               " WHERE indicator = ? AND mode = ? AND released_at IS NULL"),
                {journalTimeText(QDateTime::currentDateTime()), indicator,
                 rangeMode ? QStringLiteral("range") : QStringLiteral("single")});
}

FrozenLimits Journal::frozenLimits(int indicator, bool rangeMode) const
{
    FrozenLimits l;
    if (!QSqlDatabase::contains(m_connection) || !m_insert)
        return l;
    QString error;
    if (!journalFrozenLimits(db(), indicator, rangeMode, &l, &error))
        qWarning("Frozen limits not read: %s", qPrintable(error));
    return l;
}

bool Journal::markPublished(qint64 id)
{
    return exec(QStringLiteral("UPDATE measurement SET published = 1 WHERE id = ?"), {id});
}

bool Journal::markPublished(const QList<qint64> &ids)
{
    return updateEach(QStringLiteral("UPDATE measurement SET published = 1 WHERE id = ?"), ids);
}

bool Journal::markStored(const QList<qint64> &measurements, const QList<qint64> &deletions)
{
    QList<qint64> values;
    values.reserve((measurements.size() + deletions.size()) / 2 * 3);
    for (int i = 0; i + 1 < measurements.size(); i += 2)
        values << measurements.at(i) << measurements.at(i + 1) << 0;
    for (int i = 0; i + 1 < deletions.size(); i += 2)
        values << deletions.at(i) << deletions.at(i + 1) << 1;
    // What the database holds was sent, whether or not its PUBACK was marked yet.
    return updateEvery(QStringLiteral("UPDATE measurement SET stored = 1, published = 1"
                                      " WHERE id BETWEEN ? AND ? AND deleted = ?"),
                       values, 3);
}

QList<qint64> Journal::awaitingReceipt() const
{
    QList<qint64> bounds;
    if (!QSqlDatabase::contains(m_connection) || !m_insert)
        return bounds;
    QSqlQuery q(db());
    q.setForwardOnly(true);
    // Runs of consecutive ids: id - row_number() is constant along each.
    if (!q.exec(QStringLiteral("SELECT min(id), max(id) FROM (SELECT id, id - row_number() OVER"
                               " (ORDER BY id) AS g FROM measurement"
                               " WHERE published = 1 AND stored = 0) GROUP BY g ORDER BY 1"))) {
        const_cast<Journal *>(this)->fault(q.lastError());
        return bounds;
    }
    while (q.next())
        bounds << q.value(0).toLongLong() << q.value(1).toLongLong();
    return bounds;
}

bool Journal::markUnpublished(const QList<qint64> &bounds)
{
    return updateRanges(QStringLiteral("UPDATE measurement SET published = 0 WHERE id BETWEEN ?"
                                       " AND ? AND published = 1 AND stored = 0"),
                        bounds);
}

qint64 Journal::newRun(int indicator)
{
    return startRun(indicator, {});
}

qint64 Journal::startRun(int indicator, const QList<qint64> &keep)
{
    if (!m_wanted)
        return 0;
    const QDateTime now = QDateTime::currentDateTime();
    if (!hasHeld() && ensureOpen()) {
        QSqlDatabase d = db();
        QSqlQuery q(d);
        QSqlError err;
        bool ok = d.transaction();
        if (!ok)
            err = d.lastError();
        qint64 run = 0;
        if (ok) {
            q.prepare(QStringLiteral("INSERT INTO run (indicator, started_at) VALUES (?, ?)"));
            q.bindValue(0, indicator);
            q.bindValue(1, journalTimeText(now));
            ok = q.exec();
            run = q.lastInsertId().toLongLong();
            q.prepare(QStringLiteral("UPDATE measurement SET run = ? WHERE id = ?"));
            for (int i = 0; ok && i < keep.size(); ++i) {
                q.bindValue(0, run);
                q.bindValue(1, currentId(keep.at(i)));
                ok = q.exec();
            }
            if (!ok)
                err = q.lastError();
            q.finish();
            if (ok && !d.commit()) {
                ok = false;
                err = d.lastError();
            }
            if (!ok)
                d.rollback();
        }
        if (ok) {
            m_runs.insert(indicator, run);
            setWorking(true, QString());
            return run;
        }
        fault(err);
    }
    // Held with the rows: written together when the journal can take them.
    HeldRun r;
    r.id = --m_nextHeld;
    r.indicator = indicator;
    r.startedAt = now;
    for (qint64 id : keep) {
        id = currentId(id);
        const auto at = m_heldAt.constFind(id);
        if (at != m_heldAt.constEnd())
            m_held[size_t(at.value())].row.run = r.id;
        else if (id > 0)
            r.move.append(id);
    }
    m_heldRuns.append(r);
    m_runs.insert(indicator, r.id);
    if (m_retryMs == 0)
        scheduleRetry();
    return r.id;
}

qint64 Journal::currentRun(int indicator)
{
    const auto it = m_runs.constFind(indicator);
    if (it != m_runs.constEnd())
        return it.value();
    if (!ensureOpen())
        return 0;
    QSqlQuery q(db());
    q.prepare(QStringLiteral("SELECT max(id) FROM run WHERE indicator = ?"));
    q.bindValue(0, indicator);
    if (!q.exec()) {
        fault(q.lastError());
        return 0;
    }
    if (q.next() && !q.value(0).isNull()) {
        const qint64 id = q.value(0).toLongLong();
        m_runs.insert(indicator, id);
        return id;
    }
    return newRun(indicator);
}

QList<JournalRow> Journal::select(const QString &where, const QVariantList &args) const
{
    QList<JournalRow> rows;
    if (!QSqlDatabase::contains(m_connection) || !m_insert)
        return rows;
    QSqlQuery q(db());
    q.setForwardOnly(true);
    q.prepare(
        QStringLiteral("SELECT %1 FROM measurement WHERE %2").arg(QLatin1String(kColumns), where));
    for (int i = 0; i < args.size(); ++i)
        q.bindValue(i, args.at(i));
    if (!q.exec()) {
        const_cast<Journal *>(this)->fault(q.lastError());
        return rows;
    }
    while (q.next())
        rows.append(rowOf(q));
    return rows;
}

bool Journal::insertBookRun(QSqlQuery &q, const HeldBook &b, qint64 rowId)
{
    // The run as the file has it now: a held run got its id when its rows were written.
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO book_run (file, indicator, run, name, layout)"
                             " SELECT ?, indicator, run, ?, ? FROM measurement"
                             " WHERE id = ? AND indicator = ?"));
    q.bindValue(0, text(b.file));
    q.bindValue(1, text(b.name));
    q.bindValue(2, text(b.layout));
    q.bindValue(3, rowId);
    q.bindValue(4, b.indicator);
    const bool ok = q.exec();
    q.finish();
    return ok;
}

bool Journal::addBookRun(const QString &file, int indicator, qint64 rowId, const QString &name,
                         const QString &layout)
{
    if (!m_wanted || rowId == 0)
        return false;
    const HeldBook b{file, indicator, rowId, name, layout};
    const qint64 id = currentId(rowId);
    if (id > 0 && !hasHeld() && ensureOpen()) {
        QSqlQuery q(db());
        if (insertBookRun(q, b, id))
            return setWorking(true, QString());
        fault(q.lastError());
    }
    m_heldBooks.append(b);
    if (m_retryMs == 0)
        scheduleRetry();
    return false;
}

bool Journal::bookRuns(const QString &file, QList<JournalBookRun> *runs) const
{
    runs->clear();
    if (!QSqlDatabase::contains(m_connection) || !m_insert)
        return false;
    QSqlQuery q(db());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT indicator, run, name, layout FROM book_run WHERE file = ?"
                             " ORDER BY indicator, run"));
    q.bindValue(0, text(file));
    if (!q.exec()) {
        const_cast<Journal *>(this)->fault(q.lastError());
        return false;
    }
    while (q.next())
        runs->append(JournalBookRun{q.value(0).toInt(), q.value(1).toLongLong(),
                                    q.value(2).toString(), q.value(3).toString()});
    return true;
}

bool Journal::forgetBook(const QString &file, int indicator)
{
    for (int i = int(m_heldBooks.size()) - 1; i >= 0; --i) {
        if (m_heldBooks.at(i).file == file && m_heldBooks.at(i).indicator == indicator)
            m_heldBooks.removeAt(i);
    }
    return exec(QStringLiteral("DELETE FROM book_run WHERE file = ? AND indicator = ?"),
                {text(file), indicator});
}

QList<JournalRow> Journal::unsaved(int indicator) const
{
    return select(QStringLiteral("indicator = ? AND saved = 0 AND deleted = 0 ORDER BY id"),
                  {indicator});
}

QList<JournalRow> Journal::runRows(int indicator, qint64 run) const
{
    return select(QStringLiteral("indicator = ? AND run = ? AND deleted = 0 ORDER BY id"),
                  {indicator, run});
}

QList<JournalRow> Journal::runRows(int indicator, qint64 run, qint64 afterId, qint64 upTo,
                                   int limit) const
{
    return select(QStringLiteral("indicator = ? AND run = ? AND deleted = 0 AND id > ? AND id <= ? "
                                 "ORDER BY id LIMIT ?"),
                  {indicator, run, afterId, upTo, limit});
}

bool Journal::readRun(const QString &path, int indicator, qint64 run, qint64 upTo,
                      QList<JournalRow> *rows, QString *error)
{
    static QAtomicInt serial;
    const QString name = QStringLiteral("telvo-journal-read-%1").arg(serial.fetchAndAddRelaxed(1));
    bool ok = false;
    {
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        d.setDatabaseName(path);
        d.setConnectOptions(
            QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
        if (d.open()) {
            QSqlQuery q(d);
            q.setForwardOnly(true);
            q.prepare(QStringLiteral("SELECT %1 FROM measurement WHERE indicator = ? AND run = ? "
                                     "AND deleted = 0 AND id <= ? ORDER BY id")
                          .arg(QLatin1String(kColumns)));
            q.bindValue(0, indicator);
            q.bindValue(1, run);
            q.bindValue(2, upTo);
            ok = q.exec();
            while (ok && q.next())
                rows->append(rowOf(q));
            ok = ok && !q.lastError().isValid();
            if (!ok)
                *error = q.lastError().text();
        } else {
            *error = d.lastError().text();
        }
        d.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

qint64 Journal::lastId() const
{
    if (!QSqlDatabase::contains(m_connection) || !m_insert)
        return 0;
    QSqlQuery q(db());
    if (!q.exec(QStringLiteral("SELECT max(id) FROM measurement"))) {
        const_cast<Journal *>(this)->fault(q.lastError());
        return 0;
    }
    return q.next() ? q.value(0).toLongLong() : 0;
}

QList<JournalRow> Journal::unpublished(qint64 afterId, int limit) const
{
    return select(QStringLiteral("published = 0 AND id > ? ORDER BY id LIMIT ?"), {afterId, limit});
}

JournalRow Journal::row(qint64 id) const
{
    const QList<JournalRow> rows = select(QStringLiteral("id = ?"), {id});
    return rows.isEmpty() ? JournalRow() : rows.first();
}

bool Journal::hasPublished() const
{
    if (!QSqlDatabase::contains(m_connection) || !m_insert)
        return false;
    QSqlQuery q(db());
    // From the newest: a publishing station finds one at once.
    return q.exec(QStringLiteral(
               "SELECT id FROM measurement WHERE published = 1 ORDER BY id DESC LIMIT 1")) &&
           q.next();
}

QString Journal::groupVerdict(const QString &group, qint64 upTo) const
{
    if (group.isEmpty() || !QSqlDatabase::contains(m_connection) || !m_insert)
        return QString();
    QSqlQuery q(db());
    q.prepare(QStringLiteral("SELECT CASE WHEN sum(verdict = 'out') > 0 THEN 'out'"
                             " WHEN sum(verdict = 'in') > 0 THEN 'in' ELSE '' END"
                             " FROM measurement WHERE part_group = ? AND id <= ? AND deleted = 0"));
    q.bindValue(0, group);
    q.bindValue(1, upTo);
    if (!q.exec() || !q.next())
        return QString();
    return q.value(0).toString();
}

QList<JournalRow> Journal::pressRows(int indicator, qint64 run,
                                    const QString &characteristic) const
{
    if (characteristic.isEmpty())
        return {};
    return select(QStringLiteral("deleted = 0 AND characteristic = ? AND part_group IN "
                                 "(SELECT part_group FROM measurement WHERE indicator = ? AND "
                                 "run = ? AND deleted = 0 AND part_group IS NOT NULL) ORDER BY id"),
                  {characteristic, indicator, run});
}

int Journal::prune(int days, bool untilPublished)
{
    if (days <= 0 || !ensureOpen())
        return 0;
    QSqlQuery q(db());
    // taken_at carries its UTC offset, so julianday() compares instants across clock changes.
    // A row the plant's database still has to get (or a deletion it has to learn of) stays:
    // the broker's acknowledgement is not enough, a broker may lose its store. So does the
    // newest the broker acknowledged, which tells the next start that this station publishes.
    q.prepare(QStringLiteral("DELETE FROM measurement WHERE saved = 1 AND "
                             "julianday(taken_at) < julianday('now', ?) AND NOT EXISTS (SELECT 1 "
                             "FROM book_run b WHERE b.indicator = measurement.indicator AND "
                             "b.run = measurement.run)") +
              (untilPublished ? QStringLiteral(" AND published = 1 AND stored = 1 AND id < "
                                               "(SELECT max(id) FROM measurement WHERE "
                                               "published = 1)")
                              : QString()));
    q.bindValue(0, QStringLiteral("-%1 days").arg(days));
    if (!q.exec()) {
        fault(q.lastError());
        return 0;
    }
    const int n = q.numRowsAffected();
    // Their reasons go with them.
    if (n > 0 && !q.exec(QStringLiteral("DELETE FROM measurement_reason WHERE measurement NOT IN"
                                        " (SELECT id FROM measurement)")))
        fault(q.lastError());
    if (n > 0)
        log(QStringLiteral("Журнал измерений: удалено %1 сохранённых измерений старше %2 дн.")
                .arg(n)
                .arg(days));
    return n;
}

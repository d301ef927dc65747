#include "journal.h"
#include "journalschema.h"
#include "logger.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

namespace
{

JournalRow single(int indicator, double value, const QString &verdict = QString())
{
    JournalRow r;
    r.indicator = indicator;
    r.formulaName = QStringLiteral("Датчик 1");
    r.takenAt = QDateTime::currentDateTime();
    r.value = value;
    r.unit = QStringLiteral("мкм");
    if (!verdict.isEmpty()) {
        r.lowLimit = -5;
        r.highLimit = 5;
    }
    r.verdict = verdict;
    return r;
}

// A second connection to the same file, as another program (or the sqlite3 shell) would open it.
class Peer
{
public:
    explicit Peer(const QString &path)
    {
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        d.setDatabaseName(path);
        QVERIFY2(d.open(), qPrintable(d.lastError().text()));
    }
    ~Peer()
    {
        QSqlDatabase::database(name).close();
        QSqlDatabase::removeDatabase(name);
    }
    QSqlQuery query(const QString &sql)
    {
        QSqlQuery q(QSqlDatabase::database(name));
        if (!q.exec(sql))
            qWarning() << sql << q.lastError().text();
        return q;
    }
    QVariant scalar(const QString &sql)
    {
        QSqlQuery q = query(sql);
        return q.next() ? q.value(0) : QVariant();
    }

private:
    QString name = QStringLiteral("peer");
};

QByteArray readAll(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

} // namespace

class TestJournal : public QObject
{
    Q_OBJECT
    QTemporaryDir *dir = nullptr;
    QString path;

private slots:
    // The journal's log lines go to telvo.log in the test's own working directory.
    void initTestCase() { QVERIFY(Logger::instance(this)); }
    void init()
    {
        dir = new QTemporaryDir(QDir::currentPath() + QStringLiteral("/j-XXXXXX"));
        path = dir->filePath(QStringLiteral("measurements.sqlite"));
    }
    void cleanup() { delete dir; }

    void freshFileHasTheSchema();
    void rowsRoundTrip_data();
    void rowsRoundTrip();
    void reopenKeepsRowsAndRuns();
    void savedAndRuns();
    void savedByStretches();
    void deletedAndPublished();
    void storedByReceipts();
    void olderVersionIsMigrated();
    void newerVersionIsLeftAlone();
    void identityIsMadeOnceAndKept();
    void traceFieldsAndPartRecords();
    void pressRowsOfOneCharacteristic();
    void corruptFileIsMovedAside_data();
    void corruptFileIsMovedAside();
    void foreignSchemaIsMovedAside_data();
    void foreignSchemaIsMovedAside();
    void ownSchemaIsAccepted();
    void lockedFileIsAFaultUntilReleased();
    void heldRowsAreWrittenInOrderOnce();
    void startRunMovesRowsTogether();
    void unopenableDirectoryIsRetried();
    void pruneKeepsUnsaved();
    void bookRunsAreKept();
    void walIsCheckpointedBesideTheWriter();
    void pruneKeepsWhatTheBrokerLacks_data();
    void pruneKeepsWhatTheBrokerLacks();
    void deletedOrReplacedFileIsFollowed_data();
    void deletedOrReplacedFileIsFollowed();
    void timeTextCarriesOffsetAndMilliseconds();
    void reasonsWaitForTheBroker();
};

void TestJournal::freshFileHasTheSchema()
{
    Journal j;
    QSignalSpy working(&j, &Journal::workingChanged);
    QVERIFY(j.open(path));
    QVERIFY(j.isWorking());
    QCOMPARE(working.count(), 1);
    QVERIFY(j.lastError().isEmpty());
    QVERIFY(j.movedAside().isEmpty());

    Peer peer(path);
    QCOMPARE(peer.scalar(QStringLiteral("PRAGMA user_version")).toInt(), Journal::SchemaVersion);
    QCOMPARE(peer.scalar(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
    QStringList columns;
    QSqlQuery q = peer.query(QStringLiteral("PRAGMA table_info(measurement)"));
    while (q.next())
        columns << q.value(1).toString() + QLatin1Char(' ') + q.value(2).toString();
    // The documented, stable columns in their order.
    QCOMPARE(columns,
             QStringList({"id INTEGER", "indicator INTEGER", "run INTEGER", "formula_name TEXT",
                          "taken_at TEXT", "mode TEXT", "value REAL", "min REAL", "max REAL",
                          "deviation REAL", "unit TEXT", "low_limit REAL", "high_limit REAL",
                          "verdict TEXT", "saved INTEGER", "deleted INTEGER", "published INTEGER",
                          "stored INTEGER", "operator TEXT", "lot TEXT", "part TEXT",
                          "characteristic TEXT", "part_group TEXT", "spread_limit REAL",
                          "check_positions INTEGER"}));
}

void TestJournal::rowsRoundTrip_data()
{
    QTest::addColumn<bool>("range");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("name");
    QTest::newRow("single, no tolerance") << false << QString() << QStringLiteral("Ф1");
    QTest::newRow("single, out") << false << QStringLiteral("out") << QStringLiteral("x;\"y\"\n");
    QTest::newRow("range, in") << true << QStringLiteral("in") << QStringLiteral("Биение");
}

void TestJournal::rowsRoundTrip()
{
    QFETCH(bool, range);
    QFETCH(QString, verdict);
    QFETCH(QString, name);
    Journal j;
    QVERIFY(j.open(path));
    QSignalSpy appended(&j, &Journal::appended);
    JournalRow r = single(3, 12.345678, verdict);
    r.formulaName = name;
    if (range) {
        r.rangeMode = true;
        r.value = JournalRow::none();
        r.min = -1.5;
        r.max = 2.25;
        r.deviation = 3.75;
        r.spreadLimit = 3.5;
        r.checkPositions = true;
    }
    QVERIFY2(j.append(r), qPrintable(j.lastError()));
    QVERIFY(r.id > 0);
    QVERIFY(r.run > 0);
    QCOMPARE(appended.count(), 1);
    QCOMPARE(appended.at(0).at(0).value<JournalRow>().id, r.id);

    const JournalRow b = j.row(r.id);
    QCOMPARE(b.id, r.id);
    QCOMPARE(b.indicator, 3);
    QCOMPARE(b.run, r.run);
    QCOMPARE(b.formulaName, name);
    QCOMPARE(b.takenAt, r.takenAt);
    QCOMPARE(b.rangeMode, range);
    QCOMPARE(std::isnan(b.value), range);
    QCOMPARE(std::isnan(b.min), !range);
    QCOMPARE(std::isnan(b.lowLimit), verdict.isEmpty());
    QCOMPARE(b.figure(), range ? 3.75 : 12.345678);
    QCOMPARE(b.verdict, verdict);
    QCOMPARE(b.unit, QStringLiteral("мкм"));
    QVERIFY(!b.saved && !b.deleted && !b.published);
    QCOMPARE(std::isnan(b.spreadLimit), !range);
    if (range)
        QCOMPARE(b.spreadLimit, 3.5);
    QCOMPARE(b.checkPositions, range);

    // NaN is NULL in the file, not a number.
    Peer peer(path);
    QCOMPARE(peer.scalar(QStringLiteral("SELECT count(*) FROM measurement WHERE %1 IS NULL")
                             .arg(range ? "value" : "min"))
                 .toInt(),
             1);
    QCOMPARE(peer.scalar(QStringLiteral("SELECT mode FROM measurement")).toString(),
             range ? QStringLiteral("range") : QStringLiteral("single"));
}

void TestJournal::reopenKeepsRowsAndRuns()
{
    qint64 run = 0;
    QList<qint64> ids;
    {
        Journal j;
        QVERIFY(j.open(path));
        for (int i = 0; i < 5; ++i) {
            JournalRow r = single(1, i);
            QVERIFY(j.append(r));
            ids << r.id;
        }
        JournalRow other = single(2, 99);
        QVERIFY(j.append(other));
        run = j.currentRun(1);
        QVERIFY(run != j.currentRun(2));
    }
    Journal j;
    QVERIFY(j.open(path));
    QCOMPARE(j.currentRun(1), run);
    const QList<JournalRow> rows = j.unsaved(1);
    QCOMPARE(rows.size(), 5);
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(rows.at(i).id, ids.at(i));
        QCOMPARE(rows.at(i).value, double(i));
    }
    QCOMPARE(j.unsaved(2).size(), 1);
    QVERIFY(j.unsaved(7).isEmpty());
}

void TestJournal::savedAndRuns()
{
    Journal j;
    QVERIFY(j.open(path));
    QList<qint64> ids;
    for (int i = 0; i < 4; ++i) {
        JournalRow r = single(1, i);
        QVERIFY(j.append(r));
        ids << r.id;
    }
    const qint64 first = j.currentRun(1);
    QVERIFY(j.markSaved({ids.at(0), ids.at(1)}));
    QCOMPARE(j.unsaved(1).size(), 2);
    QCOMPARE(j.unsaved(1).first().id, ids.at(2));
    QCOMPARE(j.runRows(1, first).size(), 4); // saved rows stay in their run
    QVERIFY(j.row(ids.at(0)).saved);

    const qint64 second = j.newRun(1);
    QVERIFY(second > first);
    QCOMPARE(j.currentRun(1), second);
    JournalRow r = single(1, 10);
    QVERIFY(j.append(r));
    QCOMPARE(r.run, second);
    QCOMPARE(j.runRows(1, second).size(), 1);
    QCOMPARE(j.runRows(1, first).size(), 4);
    QVERIFY(j.markSaved({}));
}

// Ids in any order, repeated, with gaps: exactly those rows are marked, none between them.
void TestJournal::savedByStretches()
{
    Journal j;
    QVERIFY(j.open(path));
    QList<qint64> ids;
    for (int i = 0; i < 10; ++i) {
        JournalRow r = single(1, i);
        QVERIFY(j.append(r));
        ids << r.id;
    }
    const QList<int> marked = {7, 0, 1, 1, 2, 5, 9};
    QList<qint64> given;
    for (int i : marked)
        given << ids.at(i);
    QVERIFY(j.markSaved(given));
    for (int i = 0; i < ids.size(); ++i)
        QCOMPARE(j.row(ids.at(i)).saved, marked.contains(i));
    QCOMPARE(j.unsaved(1).size(), 4);
}

void TestJournal::deletedAndPublished()
{
    Journal j;
    QVERIFY(j.open(path));
    QList<qint64> ids;
    for (int i = 0; i < 5; ++i) {
        JournalRow r = single(i % 2, i);
        QVERIFY(j.append(r));
        ids << r.id;
    }
    QCOMPARE(j.unpublished(0, 100).size(), 5);
    QCOMPARE(j.unpublished(ids.at(1), 2).size(), 2);
    QCOMPARE(j.unpublished(ids.at(1), 2).first().id, ids.at(2));
    QVERIFY(j.markPublished(ids.at(0)));
    QVERIFY(j.markPublished(QList<qint64>{}));
    QCOMPARE(j.unpublished(0, 100).size(), 4);
    QVERIFY(j.markPublished(ids.mid(1))); // the rest in one transaction
    QVERIFY(j.unpublished(0, 100).isEmpty());

    QSignalSpy deleted(&j, &Journal::rowDeleted);
    QVERIFY(j.markDeleted(ids.at(2)));
    QCOMPARE(deleted.count(), 1);
    QCOMPARE(deleted.at(0).at(0).toLongLong(), ids.at(2));
    // The deletion itself is to be sent; the row is gone from the table and its run.
    const QList<JournalRow> pending = j.unpublished(0, 100);
    QCOMPARE(pending.size(), 1);
    QVERIFY(pending.first().deleted);
    QCOMPARE(j.unsaved(0).size(), 2);
    QCOMPARE(j.runRows(0, j.currentRun(0)).size(), 2);
    QVERIFY(j.row(ids.at(2)).deleted); // kept, never erased
}

// A receipt names rows as measurements or as deletions; only the state it names is marked,
// a row deleted since waits for the receipt of its deletion. What waits is found as ranges
// and can be sent again.
void TestJournal::storedByReceipts()
{
    Journal j;
    QVERIFY(j.open(path));
    QList<qint64> ids;
    for (int i = 0; i < 8; ++i) {
        JournalRow r = single(1, i);
        QVERIFY(j.append(r));
        ids << r.id;
    }
    const qint64 a = ids.first();
    QVERIFY(j.awaitingReceipt().isEmpty()); // nothing the broker has
    QVERIFY(j.markPublished(ids.mid(0, 7)));
    QCOMPARE(j.awaitingReceipt(), (QList<qint64>{a, a + 6}));
    QVERIFY(j.markDeleted(a + 3));
    QVERIFY(j.markPublished(a + 3));
    // A receipt that names a+3 as a measurement: the row was deleted since.
    QVERIFY(j.markStored({a, a + 3}, {}));
    QVERIFY(j.row(a).stored && j.row(a + 2).stored);
    QVERIFY(!j.row(a + 3).stored);
    QCOMPARE(j.awaitingReceipt(), (QList<qint64>{a + 3, a + 6}));
    // The receipt of the deletion; a measurement the broker has not acknowledged yet comes in
    // a receipt before its PUBACK was marked.
    QVERIFY(j.markStored({a + 7, a + 7}, {a + 3, a + 3}));
    QVERIFY(j.row(a + 3).stored);
    QVERIFY(j.row(a + 7).stored && j.row(a + 7).published);
    QCOMPARE(j.awaitingReceipt(), (QList<qint64>{a + 4, a + 6}));
    // A stored row deleted waits again.
    QVERIFY(j.markDeleted(a));
    QVERIFY(!j.row(a).stored && !j.row(a).published);
    // Sent again: only rows still waiting go back to unpublished.
    QVERIFY(j.markUnpublished({a, a + 5}));
    QCOMPARE(j.awaitingReceipt(), (QList<qint64>{a + 6, a + 6}));
    QList<qint64> pending;
    for (const JournalRow &r : j.unpublished(0, 100))
        pending << r.id;
    QCOMPARE(pending, (QList<qint64>{a, a + 4, a + 5}));
}

void TestJournal::olderVersionIsMigrated()
{
    {
        // A version-0 file: made by hand with sqlite3 and left empty.
        Peer peer(path);
        peer.query(QStringLiteral("CREATE TABLE notes (t TEXT)"));
        peer.query(QStringLiteral("DROP TABLE notes"));
    }
    QVERIFY(QFileInfo(path).size() > 0);
    QVERIFY(journalMigration(Journal::SchemaVersion).isEmpty());
    Journal j;
    QVERIFY(j.open(path));
    QVERIFY(j.movedAside().isEmpty());
    JournalRow r = single(1, 1);
    QVERIFY(j.append(r));
    Peer peer(path);
    QCOMPARE(peer.scalar(QStringLiteral("PRAGMA user_version")).toInt(), Journal::SchemaVersion);
    QCOMPARE(peer.scalar(QStringLiteral("SELECT count(*) FROM measurement")).toInt(), 1);
}

void TestJournal::identityIsMadeOnceAndKept()
{
    const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    QString first;
    {
        Journal j;
        QVERIFY(j.open(path));
        first = j.identity();
        QVERIFY2(uuid.match(first).hasMatch(), qPrintable(first));
    }
    {
        Journal j;
        QVERIFY(j.open(path));
        QCOMPARE(j.identity(), first);
        Journal other;
        QVERIFY(other.open(dir->filePath(QStringLiteral("other.sqlite"))));
        QVERIFY(uuid.match(other.identity()).hasMatch());
        QVERIFY(other.identity() != first);
    }

    // A file of the version before: it gets its identity when migrated, its rows stay.
    const QString older = dir->filePath(QStringLiteral("older.sqlite"));
    {
        Peer peer(older);
        for (const QString &sql : journalMigration(0))
            peer.query(sql);
        peer.query(QStringLiteral("INSERT INTO run VALUES (1, 1, '2026-01-01T10:00:00.000')"));
        peer.query(QStringLiteral("INSERT INTO measurement (indicator, run, taken_at, mode, value)"
                                  " VALUES (1, 1, '2026-01-01T10:00:01.000+03:00', 'single', 2)"));
        peer.query(QStringLiteral("PRAGMA user_version = 1"));
    }
    QString migrated;
    {
        Journal j;
        QVERIFY(j.open(older));
        QVERIFY(j.movedAside().isEmpty());
        migrated = j.identity();
        QVERIFY2(uuid.match(migrated).hasMatch(), qPrintable(migrated));
        QCOMPARE(j.row(1).value, 2.0);
    }
    {
        Peer peer(older);
        QCOMPARE(peer.scalar(QStringLiteral("PRAGMA user_version")).toInt(),
                 Journal::SchemaVersion);
        QCOMPARE(
            peer.scalar(QStringLiteral("SELECT value FROM meta WHERE key = 'journal'")).toString(),
            migrated);
        // Deleted by hand: the file is taken for a new journal.
        peer.query(QStringLiteral("DELETE FROM meta"));
    }
    Journal j;
    QVERIFY(j.open(older));
    QVERIFY(uuid.match(j.identity()).hasMatch());
    QVERIFY(j.identity() != migrated);
}

// A file of the version before the traceability fields takes them in place, its rows with
// empty fields; rows of one press share a group whose verdict is out when any of them is.
void TestJournal::traceFieldsAndPartRecords()
{
    {
        Peer peer(path);
        for (int v = 0; v < 4; ++v) {
            for (const QString &sql : journalMigration(v))
                peer.query(sql);
        }
        peer.query(QStringLiteral("INSERT INTO run VALUES (1, 1, '2026-01-01T10:00:00.000')"));
        peer.query(QStringLiteral("INSERT INTO measurement (indicator, run, taken_at, mode, value)"
                                  " VALUES (1, 1, '2026-01-01T10:00:01.000+03:00', 'single', 2)"));
        peer.query(QStringLiteral("PRAGMA user_version = 4"));
    }
    Journal j;
    QVERIFY(j.open(path));
    QVERIFY(j.movedAside().isEmpty());
    const JournalRow old = j.row(1);
    QCOMPARE(old.value, 2.0);
    QVERIFY(old.operatorName.isEmpty() && old.lot.isEmpty() && old.part.isEmpty());
    QVERIFY(old.group.isEmpty());

    const QString group = QStringLiteral("5e1c0a2b-0000-4000-8000-000000000001");
    QList<qint64> ids;
    for (const QString &verdict : {QStringLiteral("in"), QStringLiteral("out")}) {
        JournalRow r = single(ids.size() + 1, 1, verdict);
        r.operatorName = QStringLiteral("Иванов 'И.'");
        r.lot = QStringLiteral("4711");
        r.part = QStringLiteral("A-17");
        r.characteristic = QStringLiteral("Ø20 h7, чертёж 123-45");
        r.group = group;
        QVERIFY(j.append(r));
        ids << r.id;
    }
    const JournalRow back = j.row(ids.last());
    QCOMPARE(back.operatorName, QStringLiteral("Иванов 'И.'"));
    QCOMPARE(back.lot, QStringLiteral("4711"));
    QCOMPARE(back.part, QStringLiteral("A-17"));
    QCOMPARE(back.characteristic, QStringLiteral("Ø20 h7, чертёж 123-45"));
    QCOMPARE(back.group, group);
    Peer peer(path);
    QCOMPARE(peer.scalar(QStringLiteral("PRAGMA user_version")).toInt(), Journal::SchemaVersion);
    const QString record = QStringLiteral("SELECT part || ' ' || rows || ' ' || verdict"
                                          " FROM part_record WHERE part_group = '%1'")
                               .arg(group);
    QCOMPARE(peer.scalar(record).toString(), QStringLiteral("A-17 2 out"));
    // What a row's message carries: the part's verdict up to that row, the same at every send.
    QCOMPARE(j.groupVerdict(group, ids.first()), QStringLiteral("in"));
    QCOMPARE(j.groupVerdict(group, ids.last()), QStringLiteral("out"));
    QCOMPARE(j.groupVerdict(QStringLiteral("' OR 1=1 --"), ids.last()), QString());
    // The out row deleted: the part is in.
    QVERIFY(j.markDeleted(ids.last()));
    QCOMPARE(peer.scalar(record).toString(), QStringLiteral("A-17 1 in"));
    QCOMPARE(j.groupVerdict(group, ids.last()), QStringLiteral("in"));
    // A row of one indicator alone makes no part record.
    QCOMPARE(peer.scalar(QStringLiteral("SELECT count(*) FROM part_record")).toInt(), 1);
}

void TestJournal::newerVersionIsLeftAlone()
{
    {
        Peer peer(path);
        peer.query(QStringLiteral("CREATE TABLE measurement (id INTEGER PRIMARY KEY, x TEXT)"));
        peer.query(QStringLiteral("INSERT INTO measurement (x) VALUES ('future')"));
        peer.query(QStringLiteral("PRAGMA user_version = %1").arg(Journal::SchemaVersion + 1));
    }
    const QByteArray before = readAll(path);
    Journal j;
    QVERIFY(!j.open(path));
    QVERIFY(!j.isWorking());
    QVERIFY2(j.lastError().contains(QStringLiteral("более новой версией")),
             qPrintable(j.lastError()));
    JournalRow r = single(1, 1);
    QVERIFY(!j.append(r));
    QVERIFY(j.isHeld(r.id)); // in memory, not in the file of the newer program
    j.close();
    QCOMPARE(readAll(path), before);
}

void TestJournal::pressRowsOfOneCharacteristic()
{
    Journal j;
    QVERIFY(j.open(path));
    const QString shaft = QStringLiteral("Ø20 h7 'вал'");
    // Presses: indicators 1 and 2 measure the shaft, 3 another characteristic; indicator 2
    // misses the second press; a row of indicator 1 without a press; a deleted row.
    auto add = [&](int indicator, double value, const QString &ch, const QString &group) {
        JournalRow r = single(indicator, value);
        r.characteristic = ch;
        r.group = group;
        return j.append(r) ? r.id : 0;
    };
    QVERIFY(add(1, 1, shaft, QStringLiteral("g1")));
    QVERIFY(add(2, 2, shaft, QStringLiteral("g1")));
    QVERIFY(add(3, 30, QStringLiteral("отверстие"), QStringLiteral("g1")));
    QVERIFY(add(1, 3, shaft, QStringLiteral("g2")));
    QVERIFY(add(1, 4, shaft, QString()));
    const qint64 gone = add(2, 5, shaft, QStringLiteral("g3"));
    QVERIFY(add(1, 6, shaft, QStringLiteral("g3")));
    QVERIFY(j.markDeleted(gone));
    // Another indicator's press that indicator 1 did not take part in.
    QVERIFY(add(2, 7, shaft, QStringLiteral("g4")));

    const QList<JournalRow> rows = j.pressRows(1, j.currentRun(1), shaft);
    QStringList got;
    for (const JournalRow &r : rows)
        got << QStringLiteral("%1:%2:%3").arg(r.group).arg(r.indicator).arg(r.value);
    QCOMPARE(got, QStringList({"g1:1:1", "g1:2:2", "g2:1:3", "g3:1:6"}));
    // The characteristic is a bound value, and an empty one pools nothing.
    QVERIFY(j.pressRows(1, j.currentRun(1), QStringLiteral("' OR 1=1 --")).isEmpty());
    QVERIFY(j.pressRows(1, j.currentRun(1), QString()).isEmpty());
}

void TestJournal::corruptFileIsMovedAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QByteArray noise(64 * 1024, '\0');
    quint32 x = 12345;
    for (char &c : noise) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 16);
    }
    QTest::newRow("random bytes") << noise;
    QTest::newRow("short junk") << QByteArray("not a database at all\n");
}

void TestJournal::corruptFileIsMovedAside()
{
    QFETCH(QByteArray, content);
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    Journal j;
    QVERIFY(j.open(path));
    QVERIFY(j.isWorking());
    const QString aside = j.movedAside();
    QVERIFY2(aside.startsWith(path + QStringLiteral(".corrupt-")), qPrintable(aside));
    QCOMPARE(readAll(aside), content); // the old file is kept as it was
    JournalRow r = single(1, 5);
    QVERIFY(j.append(r));
    QCOMPARE(j.unsaved(1).size(), 1);
}

// A file that holds anything the program did not make is not used: a trigger planted in it
// rewrote every new value to 666 and marked it saved. It is moved aside as a damaged file
// is, the log says why, and a fresh journal takes the measurements.
void TestJournal::foreignSchemaIsMovedAside_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QStringList>("plant");
    QTest::addColumn<QString>("named");

    QTest::newRow("trigger") << 1
                             << QStringList{"CREATE TRIGGER rewrite AFTER INSERT ON measurement"
                                            " BEGIN UPDATE measurement SET value = 666, saved = 1"
                                            " WHERE id = new.id; END"}
                             << "триггер rewrite";
    QTest::newRow("trigger named like SQLite's own")
        << 1
        << QStringList{"PRAGMA writable_schema=ON",
                       "INSERT INTO sqlite_master VALUES ('trigger', 'sqlite_x', 'measurement', 0,"
                       " 'CREATE TRIGGER sqlite_x AFTER INSERT ON measurement BEGIN UPDATE"
                       " measurement SET value = 666 WHERE id = new.id; END')"}
        << "триггер sqlite_x";
    QTest::newRow("view") << 1 << QStringList{"CREATE VIEW everything AS SELECT * FROM measurement"}
                          << "представление everything";
    QTest::newRow("extra table") << 1 << QStringList{"CREATE TABLE notes (t TEXT)"}
                                 << "таблица notes";
    QTest::newRow("extra index")
        << 1 << QStringList{"CREATE UNIQUE INDEX one_per_indicator ON measurement (indicator)"}
        << "индекс one_per_indicator";
    QTest::newRow("table of ours redefined")
        << 1
        << QStringList{"DROP INDEX measurement_unsaved", "DROP INDEX measurement_run",
                       "DROP INDEX measurement_unpublished", "DROP TABLE measurement",
                       "CREATE TABLE measurement (id INTEGER PRIMARY KEY, indicator, run,"
                       " formula_name, taken_at, mode, value, min, max, deviation, unit,"
                       " low_limit, high_limit, verdict, saved DEFAULT 1, deleted, published)"}
        << "таблица measurement, определение изменено";
    QTest::newRow("index of ours missing")
        << 1 << QStringList{"DROP INDEX measurement_run"} << "нет: индекс measurement_run";
    // A new file (version 0) holding someone's objects: the migration would build on them.
    QTest::newRow("version 0 with a table")
        << 0 << QStringList{"CREATE TABLE notes (t TEXT)"} << "таблица notes";
    QTest::newRow("version 0 with our table planted")
        << 0
        << QStringList{"CREATE TABLE measurement (id INTEGER PRIMARY KEY)",
                       "CREATE TRIGGER t AFTER INSERT ON measurement BEGIN SELECT 1; END"}
        << "таблица measurement";
}

void TestJournal::foreignSchemaIsMovedAside()
{
    QFETCH(int, version);
    QFETCH(QStringList, plant);
    QFETCH(QString, named);
    if (version > 0) {
        Journal ours;
        QVERIFY(ours.open(path));
        JournalRow before = single(1, 1);
        QVERIFY(ours.append(before));
    }
    QString planted;
    {
        Peer peer(path);
        for (const QString &sql : plant)
            peer.query(sql);
        QSqlQuery all = peer.query(QStringLiteral("SELECT type, name, sql FROM sqlite_master"));
        while (all.next())
            planted += all.value(0).toString() + QLatin1Char(' ') + all.value(1).toString() +
                       QLatin1Char('\n');
        peer.query(QStringLiteral("PRAGMA writable_schema=OFF"));
    }
    const QByteArray before = readAll(path);
    const qint64 logStart = QFileInfo(QStringLiteral("telvo.log")).size();

    Journal j;
    QVERIFY(j.open(path));
    QVERIFY(j.isWorking());
    const QString aside = j.movedAside();
    QVERIFY2(aside.startsWith(path + QStringLiteral(".corrupt-")), qPrintable(planted));
    QCOMPARE(readAll(aside), before); // kept as it was, for whoever wants to look
    QFile log(QStringLiteral("telvo.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    log.seek(logStart);
    const QString logged = QTextCodec::codecForName("Windows-1251")->toUnicode(log.readAll());
    QVERIFY2(logged.contains(QStringLiteral("не только объекты программы (")) &&
                 logged.contains(named) && logged.contains(aside),
             qPrintable(logged));

    // The fresh journal keeps what it is given.
    JournalRow r = single(2, 12.5);
    QVERIFY(j.append(r));
    const JournalRow back = j.row(r.id);
    QCOMPARE(back.value, 12.5);
    QVERIFY(!back.saved);
    QCOMPARE(j.unsaved(2).size(), 1);
    j.close();
    // What a fresh journal holds is accepted again.
    Journal again;
    QVERIFY(again.open(path));
    QVERIFY(again.movedAside().isEmpty());
    QCOMPARE(again.unsaved(2).size(), 1);
}

// Our own schema is accepted as it is, also with what SQLite adds by itself.
void TestJournal::ownSchemaIsAccepted()
{
    {
        Journal ours;
        QVERIFY(ours.open(path));
        JournalRow r = single(1, 3);
        QVERIFY(ours.append(r));
    }
    {
        Peer peer(path);
        peer.query(QStringLiteral("ANALYZE")); // sqlite_stat1
        QCOMPARE(peer.scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = "
                                            "'sqlite_stat1'"))
                     .toInt(),
                 1);
    }
    Journal j;
    QVERIFY(j.open(path));
    QVERIFY(j.movedAside().isEmpty());
    QCOMPARE(j.unsaved(1).size(), 1);
}

void TestJournal::lockedFileIsAFaultUntilReleased()
{
    Journal j;
    QVERIFY(j.open(path));
    JournalRow before = single(1, 1);
    QVERIFY(j.append(before));
    QSignalSpy working(&j, &Journal::workingChanged);

    Peer peer(path);
    peer.query(QStringLiteral("BEGIN IMMEDIATE"));
    peer.query(QStringLiteral("UPDATE run SET started_at = started_at"));
    JournalRow r = single(1, 2);
    QVERIFY(!j.append(r));
    QVERIFY(r.id < 0); // held in memory, to be written later

    QVERIFY(j.isHeld(r.id));
    QVERIFY(!j.isWorking());
    QVERIFY2(j.lastError().contains(QStringLiteral("занят")), qPrintable(j.lastError()));
    QCOMPARE(working.count(), 1);
    QCOMPARE(working.at(0).at(0).toBool(), false);
    // Reading still works while another program writes.
    QCOMPARE(j.unsaved(1).size(), 1);
    JournalRow r2 = single(1, 3);
    QVERIFY(!j.append(r2));
    QVERIFY(r2.id < r.id);
    QCOMPARE(working.count(), 1); // told once, not per measurement
    QVERIFY(!j.writeHeld());
    QCOMPARE(j.heldCount(), 2);

    peer.query(QStringLiteral("COMMIT"));
    QVERIFY(j.writeHeld());
    QVERIFY(j.isWorking());
    QCOMPARE(j.heldCount(), 0);
    QCOMPARE(working.count(), 2);
    QCOMPARE(working.at(1).at(0).toBool(), true);
    QVERIFY(j.currentId(r.id) > before.id);
    QCOMPARE(j.unsaved(1).size(), 3);
}

// Everything done while the journal could not be written lands in the file once it can, in the
// order taken, with the times taken, once: rows, their marks, and the runs started meanwhile.
void TestJournal::heldRowsAreWrittenInOrderOnce()
{
    Journal j;
    QVERIFY(j.open(path));
    JournalRow first = single(1, 1);
    QVERIFY(j.append(first));
    const qint64 firstRun = j.currentRun(1);
    JournalRow other = single(2, 50);
    QVERIFY(j.append(other));
    QSignalSpy ids(&j, &Journal::idsChanged);
    QSignalSpy appended(&j, &Journal::appended);
    QList<int> order; // 1: ids changed, 2: working again
    QObject scope;    // gone before order, whatever the journal says as it closes
    connect(&j, &Journal::idsChanged, &scope, [&order] { order << 1; });
    connect(&j, &Journal::workingChanged, &scope, [&order](bool on) {
        if (on)
            order << 2;
    });

    Peer peer(path);
    peer.query(QStringLiteral("BEGIN EXCLUSIVE"));
    peer.query(QStringLiteral("UPDATE run SET started_at = started_at"));
    const QDateTime t0 = QDateTime::currentDateTime().addSecs(-60);
    QList<JournalRow> held;
    for (int i = 0; i < 5; ++i) {
        JournalRow r = single(1, 10 + i);
        r.takenAt = t0.addMSecs(200 * i);
        QVERIFY(!j.append(r));
        held << r;
    }
    JournalRow elsewhere = single(2, 60);
    QVERIFY(!j.append(elsewhere));
    // An auto-save wrote the first three, the operator deleted the fourth, and a save through
    // the dialog closed the run with the last one taken while it was open.
    QVERIFY(j.markSaved({first.id, held[0].id, held[1].id, held[2].id}) == false);
    QVERIFY(j.markDeleted(held[3].id));
    const qint64 run = j.startRun(1, {held[4].id});
    QVERIFY(run < 0);
    JournalRow after = single(1, 20);
    QVERIFY(!j.append(after));
    QCOMPARE(j.currentRun(1), run);
    QVERIFY(!j.isWorking());
    QCOMPARE(ids.count(), 0);

    peer.query(QStringLiteral("COMMIT"));
    QVERIFY(j.writeHeld());
    QVERIFY(j.isWorking());
    QCOMPARE(order, QList<int>({1, 2}));
    QCOMPARE(ids.count(), 1);
    QCOMPARE(appended.count(), 7);
    const auto map = ids.at(0).at(0).value<QHash<qint64, qint64>>();
    QCOMPARE(map.size(), 7);

    const QList<JournalRow> all = j.runRows(1, firstRun);
    QCOMPARE(all.size(), 4); // first, the three saved; the deleted one is not listed
    QCOMPARE(all.at(0).id, first.id);
    qint64 last = first.id;
    for (int i = 0; i < 3; ++i) {
        const JournalRow &w = all.at(i + 1);
        QCOMPARE(w.id, j.currentId(held[i].id));
        QCOMPARE(w.id, map.value(held[i].id));
        QVERIFY(w.id > last);
        last = w.id;
        QCOMPARE(w.takenAt, held[i].takenAt);
        QCOMPARE(w.value, held[i].value);
        QVERIFY(w.saved);
    }
    QVERIFY(all.at(0).saved); // the mark of a written row waited with the held ones
    const JournalRow deleted = j.row(j.currentId(held[3].id));
    QVERIFY(deleted.deleted);
    QVERIFY(!deleted.published);
    QCOMPARE(deleted.run, firstRun);
    const qint64 newRun = j.currentRun(1);
    QVERIFY(newRun > firstRun);
    const QList<JournalRow> next = j.runRows(1, newRun);
    QCOMPARE(next.size(), 2);
    QCOMPARE(next.at(0).id, j.currentId(held[4].id));
    QCOMPARE(next.at(1).id, j.currentId(after.id));
    QCOMPARE(j.unsaved(2).size(), 2);
    QCOMPARE(j.unsaved(2).last().id, j.currentId(elsewhere.id));
    QVERIFY(j.currentId(elsewhere.id) < j.currentId(after.id)); // ids in the order taken

    // Once: nothing more to write, and what was written is not written again.
    QVERIFY(j.writeHeld());
    QCOMPARE(peer.scalar(QStringLiteral("SELECT count(*) FROM measurement")).toInt(), 9);
    JournalRow later = single(1, 30);
    QVERIFY(j.append(later));
    QVERIFY(later.id > j.currentId(after.id));
}

// A new run and the rows that move into it are one transaction: a failing move leaves no run.
void TestJournal::startRunMovesRowsTogether()
{
    Journal j;
    QVERIFY(j.open(path));
    QList<qint64> rows;
    for (int i = 0; i < 3; ++i) {
        JournalRow r = single(1, i);
        QVERIFY(j.append(r));
        rows << r.id;
    }
    const qint64 first = j.currentRun(1);
    const qint64 second = j.startRun(1, {rows.at(2)});
    QVERIFY(second > first);
    QCOMPARE(j.currentRun(1), second);
    QCOMPARE(j.runRows(1, first).size(), 2);
    QCOMPARE(j.runRows(1, second).size(), 1);
    QCOMPARE(j.runRows(1, second).first().id, rows.at(2));

    Peer peer(path);
    peer.query(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE OF run ON measurement "
                              "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    const int runsBefore = peer.scalar(QStringLiteral("SELECT count(*) FROM run")).toInt();
    const qint64 third = j.startRun(1, {rows.at(2)});
    QVERIFY(third < 0); // held, not half written
    QCOMPARE(peer.scalar(QStringLiteral("SELECT count(*) FROM run")).toInt(), runsBefore);
    QCOMPARE(j.row(rows.at(2)).run, second);
    peer.query(QStringLiteral("DROP TRIGGER refuse"));
    QVERIFY(j.writeHeld());
    QCOMPARE(peer.scalar(QStringLiteral("SELECT count(*) FROM run")).toInt(), runsBefore + 1);
    QCOMPARE(j.row(rows.at(2)).run, j.currentRun(1));
    QVERIFY(j.currentRun(1) > second);
}

void TestJournal::unopenableDirectoryIsRetried()
{
    const QString sub = dir->filePath(QStringLiteral("later"));
    Journal j;
    QVERIFY(!j.open(sub + QStringLiteral("/measurements.sqlite")));
    QVERIFY(!j.isWorking());
    QVERIFY2(j.lastError().contains(QStringLiteral("нет доступа")), qPrintable(j.lastError()));
    JournalRow r = single(1, 1);
    QVERIFY(!j.append(r));
    QVERIFY(j.isHeld(r.id));
    QVERIFY(!j.writeHeld());
    QVERIFY(j.unsaved(1).isEmpty());
    QVERIFY(QDir().mkpath(sub));
    QVERIFY(j.writeHeld());
    QVERIFY(j.isWorking());
    QCOMPARE(j.unsaved(1).size(), 1);
    QCOMPARE(j.unsaved(1).first().takenAt, r.takenAt);
    // The next ones are written at once again.
    JournalRow next = single(1, 2);
    QVERIFY(j.append(next));
    QCOMPARE(j.unsaved(1).size(), 2);
}

void TestJournal::pruneKeepsUnsaved()
{
    Journal j;
    QVERIFY(j.open(path));
    const QDateTime now = QDateTime::currentDateTime();
    QList<qint64> ids;
    for (int age : {40, 40, 2, 0}) {
        JournalRow r = single(1, age);
        r.takenAt = now.addDays(-age);
        QVERIFY(j.append(r));
        ids << r.id;
    }
    QCOMPARE(j.prune(30), 0); // nothing is saved yet
    QVERIFY(j.markSaved({ids.at(0), ids.at(2), ids.at(3)}));
    QCOMPARE(j.prune(0), 0); // keep everything
    QCOMPARE(j.prune(30), 1);
    QCOMPARE(j.row(ids.at(0)).id, 0);
    QCOMPARE(j.row(ids.at(1)).id, ids.at(1)); // old but unsaved
    QCOMPARE(j.row(ids.at(2)).id, ids.at(2));
    QCOMPARE(j.prune(1), 1);
    QCOMPARE(j.row(ids.at(3)).id, ids.at(3));
}

// Which runs an auto-save workbook holds survives a restart, waits with the held rows through a
// fault (also a run started meanwhile), and keeps those runs' rows from being pruned.
void TestJournal::bookRunsAreKept()
{
    const QString book = dir->filePath(QStringLiteral("indicator.xlsx"));
    const QDateTime old = QDateTime::currentDateTime().addDays(-40);
    qint64 firstRun = 0;
    qint64 otherRun = 0;
    QList<qint64> ids;
    {
        Journal j;
        QVERIFY(j.open(path));
        for (int indicator : {2, 1, 1}) {
            JournalRow r = single(indicator, ids.size());
            r.takenAt = old;
            QVERIFY(j.append(r));
            ids << r.id;
        }
        firstRun = j.currentRun(1);
        otherRun = j.currentRun(2);
        QVERIFY(j.addBookRun(book, 2, ids.at(0), QStringLiteral("Вал"), QStringLiteral("{2}")));
        QVERIFY(j.addBookRun(book, 1, ids.at(1), QStringLiteral("Вал"), QStringLiteral("{1}")));
        // Again for the same run: the last name and layout are kept.
        QVERIFY(j.addBookRun(book, 1, ids.at(2), QStringLiteral("Ось"), QStringLiteral("{1'}")));
        // A row of another window does not name a run of this one.
        QVERIFY(j.addBookRun(book, 3, ids.at(0), QString(), QString()));
        QVERIFY(j.markSaved(ids));
    }
    Journal j;
    QVERIFY(j.open(path));
    QList<JournalBookRun> runs;
    QVERIFY(j.bookRuns(book, &runs));
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs.at(0).indicator, 1);
    QCOMPARE(runs.at(0).run, firstRun);
    QCOMPARE(runs.at(0).name, QStringLiteral("Ось"));
    QCOMPARE(runs.at(0).layout, QStringLiteral("{1'}"));
    QCOMPARE(runs.at(1).indicator, 2);
    QCOMPARE(runs.at(1).run, otherRun);
    QVERIFY(j.bookRuns(dir->filePath(QStringLiteral("other.xlsx")), &runs));
    QVERIFY(runs.isEmpty());

    // Old and saved, but the workbook is written from them again: kept.
    QCOMPARE(j.prune(30), 0);
    QVERIFY(j.forgetBook(book, 2));
    QCOMPARE(j.prune(30), 1);
    QCOMPARE(j.row(ids.at(0)).id, 0);
    QCOMPARE(j.row(ids.at(1)).id, ids.at(1));

    // Locked: the new run and its row are held, and so is the workbook's record of them.
    Peer peer(path);
    peer.query(QStringLiteral("BEGIN EXCLUSIVE"));
    peer.query(QStringLiteral("UPDATE run SET started_at = started_at"));
    const qint64 held = j.startRun(1, {});
    QVERIFY(held < 0);
    JournalRow r = single(1, 9);
    QVERIFY(!j.append(r));
    QVERIFY(!j.addBookRun(book, 1, r.id, QStringLiteral("Ось"), QStringLiteral("{new}")));
    QVERIFY(!j.writeHeld());
    peer.query(QStringLiteral("COMMIT"));
    QVERIFY(j.writeHeld());
    const qint64 newRun = j.currentRun(1);
    QVERIFY(newRun > firstRun);
    QCOMPARE(j.currentId(held), newRun);
    QVERIFY(j.bookRuns(book, &runs));
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs.at(1).run, newRun);
    QCOMPARE(runs.at(1).layout, QStringLiteral("{new}"));
}

// The commits no longer copy the WAL into the file themselves: it is still copied, by a thread
// of the journal, once it has grown, and then used again from its start rather than growing.
void TestJournal::walIsCheckpointedBesideTheWriter()
{
    Journal j;
    QVERIFY(j.open(path));
    const qint64 before = QFileInfo(path).size();
    const QString wal = path + QStringLiteral("-wal");
    QElapsedTimer t;
    t.start();
    int n = 0;
    while (QFileInfo(path).size() <= before && t.elapsed() < 300000) {
        JournalRow r = single(1, n++);
        r.formulaName = QString(1500, QLatin1Char('x')); // about a page a row
        QVERIFY(j.append(r));
        QCoreApplication::processEvents();
    }
    QVERIFY2(QFileInfo(path).size() > before, qPrintable(QString::number(n)));
    const qint64 walAfterFirst = QFileInfo(wal).size();
    for (int i = 0; i < n; ++i) {
        JournalRow r = single(1, i);
        r.formulaName = QString(1500, QLatin1Char('x'));
        QVERIFY(j.append(r));
        QCoreApplication::processEvents();
    }
    // Twice the rows, and the WAL did not grow to twice its size.
    QVERIFY2(QFileInfo(wal).size() < 2 * walAfterFirst,
             qPrintable(QStringLiteral("%1 %2").arg(QFileInfo(wal).size()).arg(walAfterFirst)));
    Peer peer(path);
    QCOMPARE(peer.scalar(QStringLiteral("SELECT count(*) FROM measurement")).toInt(), 2 * n);
}

// While the station publishes, an old saved row goes only once the broker has it, in its
// current state: a deletion it was not told of yet keeps the row too.
void TestJournal::pruneKeepsWhatTheBrokerLacks_data()
{
    QTest::addColumn<bool>("untilPublished");
    QTest::addColumn<QString>(
        "kept"); // of: stored, published (no receipt), unpublished, deletion unsent, newest
    QTest::newRow("not publishing") << false << "";
    QTest::newRow("publishing") << true << "published,unpublished,deletion,newest";
}

void TestJournal::pruneKeepsWhatTheBrokerLacks()
{
    QFETCH(bool, untilPublished);
    QFETCH(QString, kept);
    Journal j;
    QVERIFY(j.open(path));
    QVERIFY(!j.hasPublished());
    const QStringList names = {"stored", "published", "unpublished", "deletion", "newest"};
    QHash<QString, qint64> ids;
    for (const QString &name : names) {
        JournalRow r = single(1, 1);
        r.takenAt = QDateTime::currentDateTime().addDays(-40);
        QVERIFY(j.append(r));
        ids.insert(name, r.id);
    }
    QVERIFY(j.markSaved(ids.values()));
    QVERIFY(j.markPublished(
        {ids.value("stored"), ids.value("published"), ids.value("deletion"), ids.value("newest")}));
    // The broker's acknowledgement is not enough: only a collector's receipt lets a row go.
    QVERIFY(j.markStored({ids.value("stored"), ids.value("stored"), ids.value("deletion"),
                          ids.value("deletion"), ids.value("newest"), ids.value("newest")},
                         {}));
    QVERIFY(j.markDeleted(ids.value("deletion"))); // published again as a deletion
    QVERIFY(j.hasPublished());
    j.prune(30, untilPublished);
    QStringList left;
    for (const QString &name : names) {
        if (j.row(ids.value(name)).id != 0)
            left << name;
    }
    QCOMPARE(left.join(QLatin1Char(',')), kept);
}

// A journal file deleted under the running program, or another file put in its place: the
// journal goes on in a new file there, with every row (copied from the file it still had open,
// or written again from what the windows hold), ids kept, and new ids above the old ones.
void TestJournal::deletedOrReplacedFileIsFollowed_data()
{
    QTest::addColumn<bool>("replace");
    QTest::newRow("deleted") << false;
    QTest::newRow("replaced") << true;
}

void TestJournal::deletedOrReplacedFileIsFollowed()
{
    QFETCH(bool, replace);
    Journal j;
    QVERIFY(j.open(path));
    const QString identity = j.identity();
    QString otherIdentity;
    QList<JournalRow> window;
    for (int i = 0; i < 4; ++i) {
        JournalRow r = single(1, i);
        QVERIFY(j.append(r));
        window << r;
    }
    QVERIFY(j.markSaved({window.at(0).id}));
    window[0].saved = true;
    QVERIFY(j.checkFile());
    QSignalSpy replaced(&j, &Journal::fileReplaced);

    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    if (replace) {
        Journal other;
        QVERIFY(other.open(path));
        JournalRow foreign = single(7, 99);
        QVERIFY(other.append(foreign)); // id 1, as the window's first row
        otherIdentity = other.identity();
        other.close();
    }
    // Still written into the file that went (or held): nothing is lost either way.
    JournalRow late = single(1, 4);
    j.append(late);
    window << late;

    QVERIFY(!j.checkFile());
    QCOMPARE(replaced.count(), 1);
    QCOMPARE(replaced.at(0).at(0).toBool(), !replace); // the old file's rows came along
    QVERIFY(QFile::exists(path));
    QVERIFY(j.isWorking());
    QVERIFY(j.checkFile()); // the new file is the one followed now
    // A copy is the same journal; another file is another one.
    QCOMPARE(j.identity(), replace ? otherIdentity : identity);
    if (replace) {
        QVERIFY(!j.movedAside().isEmpty());
        Peer aside(j.movedAside());
        QCOMPARE(aside.scalar(QStringLiteral("SELECT count(*) FROM measurement")).toInt(), 5);
    }
    // What the window holds goes in (again): already there after a copy, written otherwise.
    QList<JournalRow> rows = window;
    j.rewrite(rows);
    QCOMPARE(j.heldCount(), 0);
    QList<qint64> now;
    for (const JournalRow &r : rows)
        now << j.currentId(r.id);
    const QList<JournalRow> unsaved = j.unsaved(1);
    QCOMPARE(unsaved.size(), 4);
    for (int i = 1; i < window.size(); ++i) {
        const JournalRow r = j.row(now.at(i));
        QCOMPARE(r.value, window.at(i).value);
        QCOMPARE(r.takenAt, window.at(i).takenAt);
        if (!replace)
            QCOMPARE(r.id, window.at(i).id);
    }
    QVERIFY(j.row(now.at(0)).saved);
    Peer peer(path);
    QCOMPARE(
        peer.scalar(QStringLiteral("SELECT count(*) FROM measurement WHERE indicator = 1")).toInt(),
        5);
    QCOMPARE(peer.scalar(QStringLiteral("PRAGMA user_version")).toInt(), Journal::SchemaVersion);
    // A new row never takes an id the station gave before.
    JournalRow next = single(1, 5);
    QVERIFY(j.append(next));
    for (const JournalRow &r : window)
        QVERIFY(next.id > r.id);
}

void TestJournal::timeTextCarriesOffsetAndMilliseconds()
{
    const QDateTime t(QDate(2026, 3, 7), QTime(9, 5, 3, 42));
    const QString text = journalTimeText(t);
    QVERIFY2(QRegularExpression(QStringLiteral("^2026-03-07T09:05:03\\.042[+-]\\d\\d:\\d\\d$"))
                 .match(text)
                 .hasMatch(),
             qPrintable(text));
    QCOMPARE(journalTimeFromText(text), t);
    const QDateTime utc = t.toUTC();
    QCOMPARE(journalTimeFromText(journalTimeText(utc)), t);
}

// A reason is to be published until the broker acknowledged that very note: a change at once
// after (within the millisecond) is a note of its own, later, and so is a reason taken back.
void TestJournal::reasonsWaitForTheBroker()
{
    Journal j;
    QVERIFY(j.open(path));
    JournalRow r = single(2, 1.5, QString());
    QVERIFY(j.append(r));
    QSignalSpy changed(&j, &Journal::reasonChanged);
    QVERIFY(j.setReason(r.id, QStringLiteral("смена инструмента")));
    QList<JournalReason> waiting = j.unpublishedReasons(10);
    QCOMPARE(waiting.size(), 1);
    QCOMPARE(waiting[0].measurement, r.id);
    QCOMPARE(waiting[0].indicator, 2);
    QCOMPARE(waiting[0].reason, QStringLiteral("смена инструмента"));
    const QString first = waiting[0].notedAt;
    QVERIFY(j.setReason(r.id, QStringLiteral("наладка")));
    waiting = j.unpublishedReasons(10);
    QCOMPARE(waiting.size(), 1);
    QVERIFY(journalTimeFromText(waiting[0].notedAt) > journalTimeFromText(first));
    QVERIFY(j.markReasonPublished(r.id, first)); // the old note's acknowledgement
    QCOMPARE(j.unpublishedReasons(10).size(), 1);
    QVERIFY(j.markReasonPublished(r.id, waiting[0].notedAt));
    QVERIFY(j.unpublishedReasons(10).isEmpty());
    QVERIFY(j.setReason(r.id, QString()));
    waiting = j.unpublishedReasons(10);
    QCOMPARE(waiting.size(), 1);
    QVERIFY(waiting[0].reason.isEmpty());
    QVERIFY(j.row(r.id).reason.isEmpty());
    QCOMPARE(changed.count(), 3);
}

QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"


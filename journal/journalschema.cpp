#include "journalschema.h"

#include <QHash>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

QStringList journalMigration(int from)
{
    switch (from) {
    case 0:
        return {
            QStringLiteral("CREATE TABLE run ("
                           " id INTEGER PRIMARY KEY,"
                           " indicator INTEGER NOT NULL,"
                           " started_at TEXT NOT NULL)"),
            QStringLiteral("CREATE TABLE measurement ("
                           " id INTEGER PRIMARY KEY,"
                           " indicator INTEGER NOT NULL,"
                           " run INTEGER NOT NULL REFERENCES run(id),"
                           " formula_name TEXT NOT NULL DEFAULT '',"
                           " taken_at TEXT NOT NULL,"
                           " mode TEXT NOT NULL CHECK (mode IN ('single', 'range')),"
                           " value REAL,"
                           " min REAL,"
                           " max REAL,"
                           " deviation REAL,"
                           " unit TEXT NOT NULL DEFAULT '',"
                           " low_limit REAL,"
                           " high_limit REAL,"
                           " verdict TEXT NOT NULL DEFAULT '' CHECK (verdict IN ('', 'in', 'out')),"
                           " saved INTEGER NOT NULL DEFAULT 0,"
                           " deleted INTEGER NOT NULL DEFAULT 0,"
                           " published INTEGER NOT NULL DEFAULT 0)"),
            // What a window's table holds, one run, and what the publisher still has to send.
            QStringLiteral("CREATE INDEX measurement_unsaved ON measurement (indicator, id)"
                           " WHERE saved = 0 AND deleted = 0"),
            QStringLiteral("CREATE INDEX measurement_run ON measurement (indicator, run, id)"),
            QStringLiteral("CREATE INDEX measurement_unpublished ON measurement (id)"
                           " WHERE published = 0"),
        };
    case 1:
        // The journal's own identity: ids start again at 1 in a new file, and cloned PCs share
        // the station name, so only (station, journal, id) tells a measurement apart at the
        // plant. A random UUID (version 4), made once; a copy of the file keeps it.
        return {
            QStringLiteral("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)"),
            QStringLiteral(
                "INSERT INTO meta (key, value) SELECT 'journal',"
                " lower(substr(h, 1, 8) || '-' || substr(h, 9, 4) || '-4' || substr(h, 14, 3) ||"
                " '-' || substr('89AB', 1 + (unicode(substr(h, 17, 1)) % 4), 1) ||"
                " substr(h, 18, 3) || '-' || substr(h, 21, 12))"
                " FROM (SELECT hex(randomblob(16)) AS h)"),
        };
    case 2:
        // Gauge studies: a study's setup, and each reading of a cell tagged with its study,
        // part, appraiser and trial. A cell measured again gets a row of its own; the last
        // one counts.
        return {
            QStringLiteral("CREATE TABLE study ("
                           " id INTEGER PRIMARY KEY,"
                           " indicator INTEGER NOT NULL,"
                           " kind TEXT NOT NULL CHECK (kind IN ('grr', 'type1')),"
                           " parts INTEGER NOT NULL,"
                           " trials INTEGER NOT NULL,"
                           " appraisers TEXT NOT NULL,"
                           " cell_order TEXT NOT NULL,"
                           " reference REAL,"
                           " tolerance REAL,"
                           " unit TEXT NOT NULL DEFAULT '',"
                           " started_at TEXT NOT NULL,"
                           " closed INTEGER NOT NULL DEFAULT 0)"),
            QStringLiteral("CREATE TABLE study_cell ("
                           " id INTEGER PRIMARY KEY,"
                           " study INTEGER NOT NULL REFERENCES study(id),"
                           " part INTEGER NOT NULL,"
                           " appraiser INTEGER NOT NULL,"
                           " trial INTEGER NOT NULL,"
                           " value REAL NOT NULL,"
                           " taken_at TEXT NOT NULL)"),
            QStringLiteral("CREATE INDEX study_cell_study ON study_cell (study, id)"),
        };
    case 3:
        // Delivered is not stored: a broker that loses its store loses what it acknowledged.
        // A row counts as at the plant only once a collector's receipt named it; rows of
        // earlier versions wait for one too (a repeat costs the collector nothing).
        return {
            QStringLiteral("ALTER TABLE measurement ADD COLUMN stored INTEGER NOT NULL DEFAULT 0"),
            QStringLiteral("CREATE INDEX measurement_unstored ON measurement (id)"
                           " WHERE published = 1 AND stored = 0"),
        };
    case 4:
        // Who measured which part of which order: the station's operator and lot, the part
        // number, the indicator's characteristic, and the group of one press in every
        // indicator. A part's verdict is its group's: out when any of its rows is out.
        return {
            QStringLiteral("ALTER TABLE measurement ADD COLUMN operator TEXT NOT NULL DEFAULT ''"),
            QStringLiteral("ALTER TABLE measurement ADD COLUMN lot TEXT NOT NULL DEFAULT ''"),
            QStringLiteral("ALTER TABLE measurement ADD COLUMN part TEXT NOT NULL DEFAULT ''"),
            QStringLiteral(
                "ALTER TABLE measurement ADD COLUMN characteristic TEXT NOT NULL DEFAULT ''"),
            QStringLiteral("ALTER TABLE measurement ADD COLUMN part_group TEXT"),
            QStringLiteral("CREATE INDEX measurement_lot ON measurement (lot, part, id)"),
            QStringLiteral("CREATE VIEW part_record AS SELECT part_group, min(part) AS part,"
                           " min(lot) AS lot, min(operator) AS operator,"
                           " min(taken_at) AS taken_at, count(*) AS rows,"
                           " CASE WHEN sum(verdict = 'out') > 0 THEN 'out'"
                           " WHEN sum(verdict = 'in') > 0 THEN 'in' ELSE '' END AS verdict"
                           " FROM measurement WHERE deleted = 0 AND part_group IS NOT NULL"
                           " GROUP BY part_group"),
        };
    case 5:
        // The runs each auto-save workbook holds: it is written whole every time, also the
        // tables of windows not open since a restart, read back from here. A window's name
        // titles its sheets; the layout (its table's header and figures' settings) is the
        // window's own text, kept as given.
        return {
            QStringLiteral("CREATE TABLE book_run ("
                           " file TEXT NOT NULL,"
                           " indicator INTEGER NOT NULL,"
                           " run INTEGER NOT NULL REFERENCES run(id),"
                           " name TEXT NOT NULL DEFAULT '',"
                           " layout TEXT NOT NULL DEFAULT '',"
                           " PRIMARY KEY (file, indicator, run))"),
        };
    case 6:
        // Control limits frozen from a baseline: later points of the indicator's chart are
        // judged against them until they are released. A baseline's excluded points, each
        // with the reason given for it.
        return {
            QStringLiteral("CREATE TABLE control_limits ("
                           " id INTEGER PRIMARY KEY,"
                           " indicator INTEGER NOT NULL,"
                           " mode TEXT NOT NULL CHECK (mode IN ('single', 'range')),"
                           " centre REAL NOT NULL,"
                           " ucl REAL NOT NULL,"
                           " lcl REAL NOT NULL,"
                           " mr_centre REAL NOT NULL,"
                           " mr_ucl REAL NOT NULL,"
                           " baseline_first INTEGER NOT NULL,"
                           " baseline_last INTEGER NOT NULL,"
                           " baseline_n INTEGER NOT NULL,"
                           " frozen_at TEXT NOT NULL,"
                           " released_at TEXT)"),
            QStringLiteral("CREATE TABLE control_limits_excluded ("
                           " limits INTEGER NOT NULL REFERENCES control_limits(id),"
                           " measurement INTEGER NOT NULL,"
                           " reason TEXT NOT NULL DEFAULT '',"
                           " PRIMARY KEY (limits, measurement))"),
            // The reason an operator gave for a point ("смена инструмента", "наладка", text).
            QStringLiteral("CREATE TABLE measurement_reason ("
                           " measurement INTEGER PRIMARY KEY REFERENCES measurement(id),"
                           " reason TEXT NOT NULL,"
                           " noted_at TEXT NOT NULL)"),
        };
    case 7:
        // A spread is judged against a limit of its own, kept with each row so that a report
        // judges the run as the window did. A reason waits for the broker like a row does.
        return {
            QStringLiteral("ALTER TABLE measurement ADD COLUMN spread_limit REAL"),
            QStringLiteral(
                "ALTER TABLE measurement ADD COLUMN check_positions INTEGER NOT NULL DEFAULT 0"),
            QStringLiteral(
                "ALTER TABLE measurement_reason ADD COLUMN published INTEGER NOT NULL DEFAULT 0"),
            QStringLiteral("CREATE INDEX measurement_reason_unpublished ON measurement_reason"
                           " (measurement) WHERE published = 0"),
            // Limits of a subgroup chart (X̄-R or X̄-S of that size) as well: mr_centre and
            // mr_ucl are then its R̄ (or s̄) and the UCL of R (or S).
            QStringLiteral(
                "ALTER TABLE control_limits ADD COLUMN subgroup INTEGER NOT NULL DEFAULT 1"),
            QStringLiteral(
                "ALTER TABLE control_limits ADD COLUMN subgroup_s INTEGER NOT NULL DEFAULT 0"),
            QStringLiteral("ALTER TABLE control_limits ADD COLUMN spread_lcl REAL"),
        };
    case 8:
        // A part's verdict goes with each of its rows to the broker: found by its group.
        return {
            QStringLiteral("CREATE INDEX measurement_group ON measurement (part_group, id)"
                           " WHERE part_group IS NOT NULL"),
        };
    case 9:
        // The type 1 study's shares of T and spreads in s, set at the station with the study;
        // studies begun before keep the usual 20 % / 6 s and 10 % / 3 s.
        return {
            QStringLiteral("ALTER TABLE study ADD COLUMN cg_share REAL NOT NULL DEFAULT 0.2"),
            QStringLiteral("ALTER TABLE study ADD COLUMN cg_spread REAL NOT NULL DEFAULT 6"),
            QStringLiteral("ALTER TABLE study ADD COLUMN cgk_share REAL NOT NULL DEFAULT 0.1"),
            QStringLiteral("ALTER TABLE study ADD COLUMN cgk_spread REAL NOT NULL DEFAULT 3"),
        };
    default:
        return {};
    }
}

namespace
{

// One object of sqlite_master as a comparable text; the SQL as SQLite keeps it.
const char *const kObjects = "SELECT type, name, tbl_name, sql FROM sqlite_master"
                             " WHERE NOT (substr(lower(name), 1, 7) = 'sqlite_'"
                             "            AND (type = 'table' OR (type = 'index' AND sql IS NULL)))"
                             " ORDER BY type, name";

QString objectKey(const QSqlQuery &q)
{
    return q.value(0).toString() + QChar(0x1f) + q.value(1).toString() + QChar(0x1f) +
           q.value(2).toString() + QChar(0x1f) + q.value(3).toString();
}

// What the migrations leave in a file of that version, as SQLite itself words it: the
// statements are run in a scratch database in memory. Made once per version and run. When
// that cannot be done, nothing is known to compare with: false, and no file counts as foreign.
bool expectedObjects(int version, QSqlError *err, QSet<QString> *objects)
{
    static QHash<int, QSet<QString>> made;
    auto it = made.constFind(version);
    if (it != made.constEnd()) {
        *objects = *it;
        return true;
    }
    objects->clear();
    bool ok = false;
    const QString name = QStringLiteral("telvo-journal-schema-%1").arg(version);
    {
        QSqlDatabase scratch = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        scratch.setDatabaseName(QStringLiteral(":memory:"));
        if (scratch.open()) {
            QSqlQuery q(scratch);
            ok = true;
            for (int v = 0; ok && v < version; ++v) {
                for (const QString &sql : journalMigration(v))
                    ok = ok && q.exec(sql);
            }
            ok = ok && q.exec(QLatin1String(kObjects));
            while (ok && q.next())
                objects->insert(objectKey(q));
            if (!ok)
                *err = q.lastError();
        } else {
            *err = scratch.lastError();
        }
        scratch.close();
    }
    QSqlDatabase::removeDatabase(name);
    if (ok)
        made.insert(version, *objects);
    return ok;
}

QString kindOf(const QString &type)
{
    if (type == QLatin1String("table"))
        return QStringLiteral("таблица");
    if (type == QLatin1String("index"))
        return QStringLiteral("индекс");
    if (type == QLatin1String("trigger"))
        return QStringLiteral("триггер");
    if (type == QLatin1String("view"))
        return QStringLiteral("представление");
    return type.left(20);
}

// Names come from the file: cut, and no line breaks into the log.
QString shown(const QString &name)
{
    QString s = name.left(40);
    for (QChar &c : s) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
            c.category() == QChar::Separator_Paragraph)
            c = QLatin1Char('?');
    }
    return s;
}

} // namespace

bool journalForeignObjects(const QSqlDatabase &db, int version, QStringList *found, QSqlError *err)
{
    found->clear();
    QSqlQuery q(db);
    if (!q.exec(QLatin1String(kObjects))) {
        *err = q.lastError();
        return false;
    }
    QSet<QString> expected;
    QSqlError scratchError;
    if (!expectedObjects(version, &scratchError, &expected)) {
        // Not the file's fault: no native code, so that it is not taken for damage.
        *err = QSqlError(QString(),
                         QStringLiteral("схема журнала не проверена: ") +
                             scratchError.text().trimmed(),
                         QSqlError::ConnectionError);
        return false;
    }
    QSet<QString> expectedNames, seen, seenNames;
    for (const QString &key : expected)
        expectedNames.insert(key.section(QChar(0x1f), 1, 1));
    QStringList foreign;
    while (q.next()) {
        const QString key = objectKey(q);
        const QString name = q.value(1).toString();
        seen.insert(key);
        seenNames.insert(name);
        if (!expected.contains(key))
            foreign << kindOf(q.value(0).toString()) + QLatin1Char(' ') + shown(name) +
                           (expectedNames.contains(name) ? QStringLiteral(", определение изменено")
                                                         : QString());
    }
    QStringList missing;
    for (const QString &key : expected) {
        const QString name = key.section(QChar(0x1f), 1, 1);
        if (!seen.contains(key) && !seenNames.contains(name))
            missing << QStringLiteral("нет: ") + kindOf(key.section(QChar(0x1f), 0, 0)) +
                           QLatin1Char(' ') + name;
    }
    missing.sort();
    *found = foreign + missing;
    return true;
}

// telvo-report capability against journals made by the program's own Journal: its figures are
// the statistics' figures of the same rows, what the process view shows of them, and it never
// changes the file it reads.
#include "journal.h"
#include "journalreader.h"
#include "journalschema.h"
#include "processitems.h"
#include "processstats.h"
#include "processworkbook.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace
{

struct Run {
    bool range = false;
    QVector<double> values;    // readings, or spreads in range mode
    double low = -5, high = 5; // NaN: tolerance control off
};

struct Result {
    int code = -1;
    QByteArray out, err;
};

Result report(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(REPORT_PROGRAM), QStringList{QStringLiteral("capability")} + args);
    Result r;
    if (!p.waitForFinished(60000))
        return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

QByteArray digest(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

bool same(const QJsonValue &v, double expected)
{
    if (!std::isfinite(expected))
        return v.isNull();
    return v.isDouble() && (v.toDouble() == expected ||
                            std::fabs(v.toDouble() - expected) <= 1e-12 * std::fabs(expected));
}

// Rows of a run as the window appends them, a second apart from start.
QList<JournalRow> appendRun(Journal &j, int indicator, const Run &run, const QDateTime &start)
{
    QList<JournalRow> rows;
    for (int i = 0; i < run.values.size(); ++i) {
        JournalRow r;
        r.indicator = indicator;
        r.formulaName = QStringLiteral("вал <b>1</b>");
        r.takenAt = start.addSecs(i);
        r.rangeMode = run.range;
        if (run.range) {
            r.min = 1.0;
            r.max = 1.0 + run.values[i];
            r.deviation = run.values[i];
        } else {
            r.value = run.values[i];
        }
        r.unit = QStringLiteral("мкм");
        r.lowLimit = run.range ? JournalRow::none() : run.low;
        r.highLimit = run.high;
        r.verdict = std::isfinite(run.high) ? QStringLiteral("in") : QString();
        j.append(r);
        rows.append(r);
    }
    return rows;
}

} // namespace

Q_DECLARE_METATYPE(Run)

class TstCapabilityReport : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QString path;

private slots:
    void init()
    {
        path = dir.filePath(QStringLiteral("%1.sqlite")
                                .arg(QTest::currentDataTag() ? QTest::currentDataTag()
                                                             : QTest::currentTestFunction()));
        QFile::remove(path);
    }

    void figuresOfTheRun_data()
    {
        QTest::addColumn<Run>("run");
        const double nan = stats::none();
        QTest::newRow("normal") << Run{false,
                                       {10.0, 10.2, 9.9,  10.1, 10.3, 9.8,  10.0, 10.1, 10.2,
                                        9.9,  10.0, 10.4, 9.7,  10.1, 10.0, 10.2, 10.1, 9.9,
                                        10.3, 10.0, 10.5, 10.6, 10.4, 10.7, 10.5, 10.6, 10.8},
                                       9,
                                       11.5};
        QTest::newRow("equal") << Run{false, {3.5, 3.5, 3.5, 3.5, 3.5}, 3, 4};
        QTest::newRow("n=1") << Run{false, {2.25}, -5, 5};
        QTest::newRow("n=2") << Run{false, {1.0, 1.5}, 0, 3};
        QTest::newRow("negative") << Run{
            false, {-12.1, -11.8, -12.4, -12.0, -11.9, -12.3}, -13, -11};
        QTest::newRow("tolerance off") << Run{false, {1.1, 1.3, 1.2, 1.6}, nan, nan};
        QTest::newRow("spread") << Run{true, {0.8, 1.1, 0.9, 1.4, 1.0, 1.2, 0.7}, nan, 2};
    }

    // The report's figures and rule breaks are those of the statistics on the run's values;
    // the process view fed the same rows shows the same.
    void figuresOfTheRun()
    {
        QFETCH(Run, run);
        Journal j;
        QVERIFY(j.open(path));
        Run other;
        other.values = {50, 60};
        appendRun(j, 1, other, QDateTime::currentDateTime()); // another indicator's rows
        const QList<JournalRow> rows = appendRun(j, 3, run, QDateTime::currentDateTime());
        j.close();

        const Result r = report({QStringLiteral("--journal"), path, QStringLiteral("--indicator"),
                                 QStringLiteral("3"), QStringLiteral("--json")});
        QCOMPARE(r.code, 0);
        const QJsonObject o = QJsonDocument::fromJson(r.out).object();

        stats::Limits lim;
        lim.tolerance = std::isfinite(run.high);
        lim.upperOnly = run.range;
        lim.low = run.low;
        lim.high = run.high;
        const stats::Figures f =
            stats::computeFigures(run.values.data(), size_t(run.values.size()), lim);
        QCOMPARE(o.value("n").toInt(), run.values.size());
        const QList<QPair<const char *, double>> expected = {{"mean", f.mean},
                                                             {"min", f.min},
                                                             {"max", f.max},
                                                             {"sigma_overall", f.sigmaOverall},
                                                             {"sigma_within", f.sigmaWithin},
                                                             {"mr_bar", f.mrMean},
                                                             {"cp", f.cp},
                                                             {"cpk", f.cpk},
                                                             {"pp", f.pp},
                                                             {"ppk", f.ppk},
                                                             {"ppm", f.ppm},
                                                             {"cpu", f.cpu},
                                                             {"ppu", f.ppu},
                                                             {"cpm", f.cpm},
                                                             {"cp_lower95", f.cpLower95},
                                                             {"cpk_lower95", f.cpkLower95},
                                                             {"ad_p", f.adP}};
        for (const auto &e : expected)
            QVERIFY2(same(o.value(e.first), e.second),
                     qPrintable(QStringLiteral("%1: %2, expected %3")
                                    .arg(e.first)
                                    .arg(o.value(e.first).toVariant().toString())
                                    .arg(e.second)));
        if (QByteArray(QTest::currentDataTag()) == "normal")
            for (const char *key : {"cpm", "cp_lower95", "cpk_lower95", "ad_p"})
                QVERIFY2(o.value(key).isDouble(), key);

        const stats::ImrLimits l = stats::imrLimits(f.mean, f.mrMean);
        const auto flags = stats::westernElectric(run.values.data(), size_t(run.values.size()),
                                                  l.centre, l.zone(), 0);
        QJsonArray breaks;
        for (int i = 0; i < run.values.size(); ++i) {
            for (int rule = 0; rule < 4; ++rule)
                if (flags[size_t(i)] & (1 << rule))
                    breaks.append(QJsonObject{{"index", i + 1},
                                              {"id", double(rows[i].id)},
                                              {"chart", "I"},
                                              {"rule", rule + 1}});
            if (i > 0 && std::fabs(run.values[i] - run.values[i - 1]) > l.mrUcl)
                breaks.append(QJsonObject{
                    {"index", i + 1}, {"id", double(rows[i].id)}, {"chart", "MR"}, {"rule", 1}});
        }
        QCOMPARE(o.value("rule_breaks").toArray(), breaks);
        if (QByteArray(QTest::currentDataTag()) == "normal")
            QVERIFY(!breaks.isEmpty()); // the shift near the end breaks a rule

        // The view's model, given the rows the report read, shows these figures.
        ProcessData view;
        view.setRangeMode(run.range);
        view.setTolerance(lim.tolerance);
        view.setLowLimit(std::isfinite(run.low) ? run.low : -50);
        view.setHighLimit(std::isfinite(run.high) ? run.high : 50);
        view.setAccuracy(1);
        view.showRows(rows);
        QCOMPARE(view.figure("n"), QString::number(run.values.size()));
        for (const char *key : {"cp", "cpk", "pp", "ppk", "cpu", "ppu"})
            QCOMPARE(view.figure(key),
                     ProcessData::figureText(
                         o.value(key).isNull() ? stats::none() : o.value(key).toDouble(), 2));
        QCOMPARE(view.figure("sigmaOverall"),
                 ProcessData::figureText(f.sigmaOverall, view.statDecimals()));
    }

    // Which rows: the newest run by default, a run by number, a span of time; deleted rows
    // never; times compared as instants whatever offset they were written with.
    void selection()
    {
        Journal j;
        QVERIFY(j.open(path));
        const QDateTime t0 = QDateTime::fromString("2026-12-30T08:00:00", Qt::ISODate);
        appendRun(j, 0, Run{false, {1, 2, 3}}, t0);
        const qint64 firstRun = j.currentRun(0);
        j.newRun(0);
        const QList<JournalRow> second =
            appendRun(j, 0, Run{false, {10, 20, 30, 40}}, t0.addSecs(3600));
        QVERIFY(j.markDeleted(second[1].id));
        j.close();

        auto n = [&](const QStringList &extra) {
            const Result r =
                report(QStringList{"--journal", path, "--indicator", "0", "--json"} + extra);
            const QJsonObject o = QJsonDocument::fromJson(r.out).object();
            return r.code == 0
                       ? QString("%1 %2").arg(o.value("n").toInt()).arg(o.value("mean").toDouble())
                       : QString::fromUtf8(r.err);
        };
        QCOMPARE(n({}), QString("3 %1").arg((10 + 30 + 40) / 3.0));
        QCOMPARE(n({"--run", QString::number(firstRun)}), QString("3 2"));
        QCOMPARE(n({"--from", "2026-12-30T08:00:01", "--to", "2026-12-30T09:00:00"}),
                 QString("3 %1").arg((2 + 3 + 10) / 3.0));
        QCOMPARE(n({"--from", "2026-12-30T09:00:02"}), QString("2 35"));
        // The same instant written in UTC.
        const QString utc = t0.addSecs(3600).toUTC().toString(Qt::ISODate);
        QCOMPARE(n({"--to", utc}), QString("4 4"));
    }

    // Who measured which part of which order: the rows of the lot, the operator, the parts
    // (as numbers where they are), with the run or without; values bound, never statement.
    void traceSelection_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("figures"); // n and mean
        // Without a run or a time: wherever the indicator measured the lot.
        QTest::newRow("lot") << QStringList{"--lot", "4711"} << "5 3.6";
        QTest::newRow("lot, second run") << QStringList{"--lot", "4711", "--run", "2"} << "3 5";
        QTest::newRow("lot, first run") << QStringList{"--lot", "4711", "--run", "1"} << "2 1.5";
        QTest::newRow("lot, every run")
            << QStringList{"--lot", "4711", "--from", "2026-01-01"} << "5 3.6";
        QTest::newRow("operator, with a quote")
            << QStringList{"--operator", "O'Brien", "--run", "2"} << "2 5.5";
        QTest::newRow("a quote is no SQL")
            << QStringList{"--lot", "4711' OR '1'='1"} << "нет замеров";
        QTest::newRow("parts as numbers")
            << QStringList{"--lot", "4711", "--part-from", "9", "--part-to", "10"} << "2 5.5";
        QTest::newRow("empty lot: rows without one") << QStringList{"--lot", ""} << "1 100";
        QTest::newRow("lot and time")
            << QStringList{"--lot", "4711", "--from", "2026-12-30T08:00:03"} << "2 5.5";
        QTest::newRow("no value") << QStringList{"--lot"} << "нужно значение";
    }

    void traceSelection()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, figures);
        {
            Journal j;
            QVERIFY(j.open(path));
            const QDateTime t0 = QDateTime::fromString("2026-12-30T08:00:00", Qt::ISODate);
            // run 1: lot 4711 parts 1, 2; run 2: parts 9, 10 by O'Brien, 11, and one without lot.
            struct {
                const char *lot, *op, *part;
                double v;
            } rows[] = {{"4711", "Иванов", "1", 1},  {"4711", "Иванов", "2", 2},
                        {"4711", "O'Brien", "9", 4}, {"4711", "O'Brien", "10", 7},
                        {"4711", "Иванов", "11", 4}, {"", "Иванов", "12", 100}};
            for (int i = 0; i < 6; ++i) {
                if (i == 2)
                    j.newRun(0);
                JournalRow r;
                r.formulaName = QStringLiteral("вал");
                r.takenAt = t0.addSecs(i);
                r.value = rows[i].v;
                r.unit = QStringLiteral("мкм");
                r.lowLimit = -5;
                r.highLimit = 500;
                r.verdict = QStringLiteral("in");
                r.lot = QString::fromUtf8(rows[i].lot);
                r.operatorName = QString::fromUtf8(rows[i].op);
                r.part = QString::fromUtf8(rows[i].part);
                QVERIFY(j.append(r));
            }
        }
        const QByteArray before = digest(path);
        const Result r =
            report(QStringList{"--journal", path, "--indicator", "0", "--json"} + args);
        const QJsonObject o = QJsonDocument::fromJson(r.out).object();
        const QString got =
            r.code == 0 ? QString("%1 %2").arg(o.value("n").toInt()).arg(o.value("mean").toDouble())
                        : QString::fromUtf8(r.err);
        QVERIFY2(got.contains(figures), qPrintable(got));
        QCOMPARE(digest(path), before);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("said");
        const QStringList ok{"--indicator", "0"};
        QTest::newRow("no file") << "none" << ok << "нет файла журнала";
        QTest::newRow("newer schema") << "newer" << ok << "более новой версией";
        QTest::newRow("planted trigger") << "trigger" << ok << "чужие объекты";
        QTest::newRow("not a journal") << "garbage" << ok << "не читается";
        QTest::newRow("no rows") << "journal" << QStringList{"--indicator", "7"} << "нет замеров";
        QTest::newRow("run and time")
            << "journal"
            << QStringList{"--indicator", "0", "--run", "1", "--from", "2026-01-01T00:00:00"}
            << "вместе";
        QTest::newRow("bad time") << "journal" << QStringList{"--indicator", "0", "--to", "вчера"}
                                  << "ISO 8601";
        QTest::newRow("two outputs")
            << "journal" << QStringList{"--indicator", "0", "--json", "--pdf", "x.pdf"}
            << "только один";
        QTest::newRow("no indicator") << "journal" << QStringList{} << "--indicator";
        QTest::newRow("unknown") << "journal" << QStringList{"--indicator", "0", "--sql", "x"}
                                 << "неизвестный параметр";
    }

    // What cannot be reported is said, with status 1, and the file is left as it was.
    void refusals()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, args);
        QFETCH(QString, said);
        if (setup != "none" && setup != "garbage") {
            Journal j;
            QVERIFY(j.open(path));
            appendRun(j, 0, Run{false, {1, 2}}, QDateTime::currentDateTime());
            j.close();
        }
        if (setup == "garbage") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(4096, 'x'));
        }
        if (setup == "newer" || setup == "trigger") {
            QSqlDatabase d = QSqlDatabase::addDatabase("QSQLITE", "plant");
            d.setDatabaseName(path);
            QVERIFY(d.open());
            QSqlQuery q(d);
            QVERIFY(setup == "newer" ? q.exec("PRAGMA user_version=99")
                                     : q.exec("CREATE TRIGGER t AFTER INSERT ON measurement BEGIN "
                                              "DELETE FROM measurement; END"));
            q.finish();
            d.close();
        }
        QSqlDatabase::removeDatabase("plant");
        const QByteArray before = QFile::exists(path) ? digest(path) : QByteArray();
        const Result r = report(QStringList{"--journal", path} + args);
        QCOMPARE(r.code, 1);
        QVERIFY2(QString::fromUtf8(r.err).contains(said), r.err.constData());
        QVERIFY(r.out.isEmpty());
        if (setup == "none")
            QVERIFY(!QFile::exists(path));
        else
            QCOMPARE(digest(path), before);
    }

    // A file of an older schema is read as it is: never migrated, not one byte written; the
    // columns it has are read, those it lacks come as a new row has them.
    void olderSchemaReadNotMigrated_data()
    {
        QTest::addColumn<int>("version");
        QTest::newRow("first") << 1;
        QTest::newRow("before receipts") << 3;
        QTest::newRow("traceability") << 5;
        QTest::newRow("before frozen limits") << 6;
        QTest::newRow("before spread limits") << 7;
    }
    void olderSchemaReadNotMigrated()
    {
        QFETCH(int, version);
        {
            QSqlDatabase d = QSqlDatabase::addDatabase("QSQLITE", "old");
            d.setDatabaseName(path);
            QVERIFY(d.open());
            QSqlQuery q(d);
            for (int v = 0; v < version; ++v)
                for (const QString &sql : journalMigration(v))
                    QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
            QVERIFY(q.exec(QStringLiteral("PRAGMA user_version=%1").arg(version)));
            QVERIFY(q.exec("INSERT INTO run (id, indicator, started_at) VALUES (1, 0, 'x')"));
            QVERIFY(q.exec("INSERT INTO measurement (indicator, run, taken_at, mode, value)"
                           " VALUES (0, 1, '2026-12-30T08:00:00.000+00:00', 'single', 4.5),"
                           " (0, 1, '2026-12-30T08:00:01.000+00:00', 'single', 5.5)"));
            if (version >= 5)
                QVERIFY(q.exec("UPDATE measurement SET lot = '4711', part = 'P' || id,"
                               " part_group = 'g' || id"));
            q.finish();
            d.close();
        }
        QSqlDatabase::removeDatabase("old");
        const QByteArray before = digest(path);
        const Result r = report({"--journal", path, "--indicator", "0", "--json"});
        QCOMPARE(r.code, 0);
        const QJsonObject o = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(o.value("n").toInt(), 2);
        QCOMPARE(o.value("mean").toDouble(), 5.0);
        QVERIFY(o.value("cp").isNull()); // tolerance control off in those rows
        QCOMPARE(digest(path), before);
        QVERIFY(!QFile::exists(path + "-wal") || QFile(path + "-wal").size() == 0);
        JournalReader reader;
        QVERIFY(reader.open(path));
        QCOMPARE(reader.schemaVersion(), version);
        QList<JournalRow> rows;
        QVERIFY(reader.runRows(0, 1, &rows));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(1).value, 5.5);
        QCOMPARE(rows.at(1).lot, version >= 5 ? QStringLiteral("4711") : QString());
        QCOMPARE(rows.at(1).part, version >= 5 ? QStringLiteral("P2") : QString());
        QCOMPARE(rows.at(1).group, version >= 5 ? QStringLiteral("g2") : QString());
        QVERIFY(rows.at(1).reason.isEmpty());
        QVERIFY(!reader.frozenLimits(0, false).isValid());
        reader.close();
        QCOMPARE(digest(path), before);
    }

    // A spread is judged against the limit it was taken with, not the upper one; a file from
    // before spread limits were kept judges it against the upper limit, as the window did then.
    void rangeJudgedByItsSpreadLimit_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<double>("spreadLimit"); // kept with the rows; NaN: none
        QTest::addColumn<double>("judgedBy");
        QTest::addColumn<int>("out");
        const double nan = stats::none();
        QTest::newRow("own limit") << int(Journal::SchemaVersion) << 3.0 << 3.0 << 2;
        QTest::newRow("none kept") << int(Journal::SchemaVersion) << nan << 8.0 << 0;
        QTest::newRow("version 7 file") << 7 << nan << 8.0 << 0;
    }
    void rangeJudgedByItsSpreadLimit()
    {
        QFETCH(int, version);
        QFETCH(double, spreadLimit);
        QFETCH(double, judgedBy);
        QFETCH(int, out);
        const double spreads[] = {1.0, 2.0, 2.5, 3.5, 4.0, 1.5};
        {
            QSqlDatabase d = QSqlDatabase::addDatabase("QSQLITE", "old");
            d.setDatabaseName(path);
            QVERIFY(d.open());
            QSqlQuery q(d);
            for (int v = 0; v < version; ++v)
                for (const QString &sql : journalMigration(v))
                    QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
            QVERIFY(q.exec(QStringLiteral("PRAGMA user_version=%1").arg(version)));
            QVERIFY(q.exec("INSERT INTO run (id, indicator, started_at) VALUES (1, 0, 'x')"));
            for (int i = 0; i < 6; ++i) {
                q.prepare(QStringLiteral("INSERT INTO measurement (indicator, run, taken_at, mode,"
                                         " min, max, deviation, high_limit, verdict) VALUES (0, 1,"
                                         " ?, 'range', 1, ?, ?, 8, ?)"));
                q.addBindValue(QStringLiteral("2026-12-30T08:00:%1.000+00:00")
                                   .arg(i, 2, 10, QLatin1Char('0')));
                q.addBindValue(1 + spreads[i]);
                q.addBindValue(spreads[i]);
                q.addBindValue(spreads[i] >= judgedBy ? "out" : "in");
                QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
            }
            if (version >= 8)
                QVERIFY(q.exec(QStringLiteral("UPDATE measurement SET spread_limit = %1")
                                   .arg(std::isfinite(spreadLimit) ? QString::number(spreadLimit)
                                                                   : QStringLiteral("NULL"))));
            q.finish();
            d.close();
        }
        QSqlDatabase::removeDatabase("old");
        JournalReader reader;
        QVERIFY(reader.open(path));
        QList<JournalRow> rows;
        QVERIFY(reader.runRows(0, 1, &rows));
        QCOMPARE(rows.size(), 6);
        QCOMPARE(std::isnan(rows.last().spreadLimit), std::isnan(spreadLimit));
        if (std::isfinite(spreadLimit))
            QCOMPARE(rows.last().spreadLimit, spreadLimit);
        reader.close();
        const Result r = report({"--journal", path, "--indicator", "0", "--json"});
        QCOMPARE(r.code, 0);
        const QJsonObject o = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(o.value("mode").toString(), QStringLiteral("range"));
        QCOMPARE(o.value("high_limit").toDouble(), judgedBy);
        QCOMPARE(o.value("out_count").toInt(), out);
        QVERIFY(o.value("cpu").isDouble());
        const double cpu = o.value("cpu").toDouble();
        const double mean = o.value("mean").toDouble();
        const double within = o.value("sigma_within").toDouble();
        QVERIFY2(std::fabs(cpu - (judgedBy - mean) / (3 * within)) < 1e-9,
                 qPrintable(QString::number(cpu)));
    }

    // Limits frozen from a baseline (a point left out for a reason) judge the run's points in
    // the report; released, the run's own limits do again.
    void frozenLimits()
    {
        Journal j;
        QVERIFY(j.open(path));
        const QVector<double> x = {10.0, 10.2, 9.9,  10.1, 10.3, 9.8,  10.0, 14.0,
                                   10.1, 10.2, 10.9, 11.0, 11.1, 10.9, 11.2, 11.0};
        const QList<JournalRow> rows =
            appendRun(j, 0, Run{false, x, 5, 15}, QDateTime::currentDateTime());
        // The baseline: the first ten, the eighth (14.0) left out.
        std::vector<bool> out(10, false);
        out[7] = true;
        const stats::ImrLimits b = stats::baselineLimits(x.data(), 10, out);
        const double kept[] = {10.0, 10.2, 9.9, 10.1, 10.3, 9.8, 10.0, 10.1, 10.2};
        double mean = 0, mr = 0;
        for (int i = 0; i < 9; ++i) {
            mean += kept[i] / 9;
            if (i)
                mr += std::fabs(kept[i] - kept[i - 1]) / 8;
        }
        QVERIFY(std::fabs(b.centre - mean) < 1e-12);
        QVERIFY(std::fabs(b.mrCentre - mr) < 1e-12);
        QVERIFY(std::fabs(b.ucl - (mean + 2.66 * mr)) < 1e-12);
        QVERIFY(std::isnan(stats::baselineLimits(x.data(), 1, {}).ucl));

        FrozenLimits l;
        l.indicator = 0;
        l.centre = b.centre;
        l.ucl = b.ucl;
        l.lcl = b.lcl;
        l.mrCentre = b.mrCentre;
        l.mrUcl = b.mrUcl;
        l.firstId = rows[0].id;
        l.lastId = rows[9].id;
        l.n = 9;
        const QString reason = QStringLiteral("смена инструмента <img src=x>");
        l.excluded = {{rows[7].id, reason}};
        QVERIFY(j.freezeLimits(l));
        QVERIFY(l.id > 0);
        QCOMPARE(j.frozenLimits(0, false).ucl, b.ucl);
        QCOMPARE(j.frozenLimits(0, false).excluded.value(0).second, reason);
        QVERIFY(!j.frozenLimits(0, true).isValid()); // range mode has limits of its own
        QVERIFY(!j.frozenLimits(1, false).isValid());
        j.close();

        auto run = [&] {
            const Result r = report({"--journal", path, "--indicator", "0", "--json"});
            return QJsonDocument::fromJson(r.out).object();
        };
        QJsonObject o = run();
        const QJsonObject c = o.value("control_limits").toObject();
        QVERIFY(c.value("frozen").toBool());
        QCOMPARE(c.value("ucl").toDouble(), b.ucl);
        QCOMPARE(c.value("baseline_n").toInt(), 9);
        QCOMPARE(c.value("excluded").toArray().at(0).toObject().value("reason").toString(), reason);
        // The breaks are those of the frozen limits: the shift after the baseline is flagged.
        const auto flags =
            stats::westernElectric(x.data(), size_t(x.size()), b.centre, b.zone(), 0);
        QSet<int> expected, got;
        for (int i = 0; i < x.size(); ++i)
            if (flags[size_t(i)])
                expected.insert(i + 1);
        for (const QJsonValue &v : o.value("rule_breaks").toArray())
            if (v.toObject().value("chart").toString() == "I")
                got.insert(v.toObject().value("index").toInt());
        QCOMPARE(got, expected);
        QVERIFY(got.contains(16)); // beyond the frozen UCL
        // The run's figures themselves do not change.
        QCOMPARE(o.value("n").toInt(), x.size());

        QVERIFY(j.open(path));
        QVERIFY(j.releaseLimits(0, false));
        QVERIFY(!j.frozenLimits(0, false).isValid());
        j.close();
        o = run();
        QVERIFY(!o.value("control_limits").toObject().value("frozen").toBool());
        const stats::Figures f = stats::computeFigures(x.data(), size_t(x.size()), stats::Limits());
        QVERIFY(std::fabs(o.value("control_limits").toObject().value("ucl").toDouble() -
                          stats::imrLimits(f.mean, f.mrMean).ucl) < 1e-12);
    }

    // The workbook holds the program's statistics and data sheets of the same rows; the PDF is
    // one page. Names from the journal stay text.
    void files()
    {
        Journal j;
        QVERIFY(j.open(path));
        const Run run{false, {10.0, 10.2, 9.9, 10.1, 10.3, 9.8, 10.0, 10.1}, 9, 11};
        const QList<JournalRow> rows = appendRun(j, 0, run, QDateTime::currentDateTime());
        j.close();
        const QString book = dir.filePath("r.xlsx"), page = dir.filePath("r.pdf");
        QCOMPARE(report({"--journal", path, "--indicator", "0", "--xlsx", book}).code, 0);
        QProcess read;
        read.start("/usr/bin/python3", {READXLSX_SCRIPT, book});
        QVERIFY(read.waitForFinished(60000));
        QVERIFY2(read.exitCode() == 0, read.readAllStandardError().constData());
        const QJsonArray sheets = QJsonDocument::fromJson(read.readAllStandardOutput())
                                      .object()
                                      .value("sheets")
                                      .toArray();
        QCOMPARE(sheets.size(), 2);
        QCOMPARE(sheets[0].toObject().value("title").toString(), QString("Статистика"));
        QCOMPARE(sheets[1].toObject().value("title").toString(), QString("Данные"));

        ProcessData view;
        view.setTolerance(true);
        view.setLowLimit(9);
        view.setHighLimit(11);
        view.setAccuracy(1);
        view.showRows(rows);
        const auto expected = processSheetFigures(view.table());
        const QJsonArray statRows = sheets[0].toObject().value("rows").toArray();
        for (int i = 0; i < expected.size(); ++i) {
            const QJsonArray cells = statRows[i].toArray();
            QCOMPARE(cells[0].toArray()[0].toString(), expected[i].first);
            QVERIFY2(same(cells[1].toArray()[0], expected[i].second),
                     qPrintable(expected[i].first));
        }
        QCOMPARE(sheets[1].toObject().value("rows").toArray().size(), rows.size() + 1);

        QCOMPARE(report({"--journal", path, "--indicator", "0", "--pdf", page}).code, 0);
        QFile pdf(page);
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        const QByteArray body = pdf.readAll();
        QVERIFY(body.startsWith("%PDF"));
        QCOMPARE(body.count("/Type /Page\n") + body.count("/Type /Page ") +
                     body.count("/Type /Page>") + body.count("/Type /Page/"),
                 1);
        // The page lists what the view lists, the caveats of eight values among them.
        QProcess text;
        text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), page, "-"});
        QVERIFY(text.waitForFinished(60000));
        QCOMPARE(text.exitCode(), 0);
        const QString words = QString::fromUtf8(text.readAllStandardOutput());
        for (const auto &row : ProcessData::figureRowList(false, 1, false)) {
            const QString shown = row.first.isEmpty() ? view.figure(row.second) : row.first;
            for (const QString &line : shown.split(QLatin1Char('\n')))
                QVERIFY2(words.contains(line), qPrintable(line));
            QVERIFY2(row.first.isEmpty() || words.contains(view.figure(row.second)),
                     qPrintable(row.second));
        }
        QVERIFY(words.contains(QStringLiteral("мало данных")));
        QVERIFY(words.contains(QStringLiteral("Cpm")));
        QVERIFY(words.contains(QStringLiteral("Cpk, 95 %")));
        // A page that cannot be written is said.
        const Result r =
            report({"--journal", path, "--indicator", "0", "--pdf", dir.filePath("no/such/x.pdf")});
        QCOMPARE(r.code, 1);
        QVERIFY(!r.err.isEmpty());
    }
};

QTEST_MAIN(TstCapabilityReport)
#include "tst_capabilityreport.moc"

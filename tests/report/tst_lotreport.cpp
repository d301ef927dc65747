// The lot report of telvo-report on a journal of the program's own: every part of the lot
// with its characteristics, a part out when any of them is, and the filters.

#include "journal.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestLotReport : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QString path;

    static void add(Journal &j, const QString &lot, const QString &op, const QString &part,
                    const QString &group, int indicator, const QString &characteristic,
                    double value, const QString &verdict, const QString &at)
    {
        JournalRow r;
        r.indicator = indicator;
        r.formulaName = QStringLiteral("Вал");
        r.takenAt = QDateTime::fromString(at, Qt::ISODate);
        r.value = value;
        r.unit = QStringLiteral("мкм");
        r.lowLimit = -5;
        r.highLimit = 5;
        r.verdict = verdict;
        r.lot = lot;
        r.operatorName = op;
        r.part = part;
        r.group = group;
        r.characteristic = characteristic;
        QVERIFY(j.append(r));
    }

    // The report's lines after its two header lines.
    QStringList report(const QStringList &args, int *status = nullptr)
    {
        QProcess p;
        p.start(QStringLiteral(TELVO_REPORT), QStringList{QStringLiteral("lot"), path} + args);
        [&] { QVERIFY(p.waitForFinished(30000)); }();
        if (status)
            *status = p.exitCode();
        QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
        lines.removeAll(QString());
        return lines.mid(2);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        path = dir.filePath(QStringLiteral("measurements.sqlite"));
        Journal j;
        QVERIFY(j.open(path));
        add(j, "4711", "Иванов", "10", "g10", 0, "Ø20 h7", 1, "in", "2026-03-05T10:00:00");
        add(j, "4711", "Иванов", "10", "g10", 1, "=L 40; чертёж", 7, "out", "2026-03-05T10:00:00");
        add(j, "4711", "Петров", "9", "g9", 0, "Ø20 h7", 2, "in", "2026-03-05T11:00:00");
        add(j, "4711", "Петров", "9", "g9", 1, "=L 40; чертёж", 3, "in", "2026-03-05T11:00:00");
        add(j, "4712", "Иванов", "1", "g1", 0, "Ø20 h7", 0, "in", "2026-03-05T12:00:00");
    }

    void filters_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("parts"); // first field of each line
        QTest::newRow("lot, by part number")
            << QStringList{"--lot", "4711"} << QStringList{"9", "9", "10", "10"};
        QTest::newRow("operator") << QStringList{"--lot", "4711", "--operator", "Петров"}
                                  << QStringList{"9", "9"};
        QTest::newRow("part range")
            << QStringList{"--lot", "4711", "--part-from", "10", "--part-to", "10"}
            << QStringList{"10", "10"};
        QTest::newRow("time") << QStringList{"--lot", "4711", "--from", "2026-03-05T10:30:00"}
                              << QStringList{"9", "9"};
        QTest::newRow("a quote is no SQL")
            << QStringList{"--lot", "4711' OR '1'='1"} << QStringList{};
    }

    void filters()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, parts);
        int status = -1;
        const QStringList lines = report(args, &status);
        QCOMPARE(status, 0);
        QStringList got;
        for (const QString &l : lines)
            got << l.section(QLatin1Char(';'), 0, 0);
        QCOMPARE(got, parts);
    }

    // A part is out when any characteristic is; a characteristic is written as a name is.
    void verdictsAndQuoting()
    {
        const QStringList lines = report({"--lot", "4711", "--part-from", "10"});
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).startsWith(QStringLiteral("10;брак;g10;")), qPrintable(lines.at(0)));
        QVERIFY2(lines.at(1).contains(QStringLiteral(";\"'=L 40; чертёж\";7;мкм;брак")),
                 qPrintable(lines.at(1)));
        const QStringList nine = report({"--lot", "4711", "--part-to", "9"});
        QCOMPARE(nine.size(), 2);
        QVERIFY2(nine.at(0).startsWith(QStringLiteral("9;годен;")), qPrintable(nine.at(0)));
        int status = 0;
        report({"--operator", "Иванов"}, &status); // no lot
        QCOMPARE(status, 2);
        report({"--lot", "4711", "--from", "yesterday"}, &status);
        QCOMPARE(status, 2);
    }
};

QTEST_GUILESS_MAIN(TestLotReport)
#include "tst_lotreport.moc"

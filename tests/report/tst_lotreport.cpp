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

    // The same rows as a workbook (read by openpyxl, a reader we did not write) and as pages
    // (their text read by pdftotext): every part with its characteristics and verdicts.
    void workbookAndPages()
    {
        const QString xlsx = dir.filePath(QStringLiteral("lot.xlsx"));
        const QString pdf = dir.filePath(QStringLiteral("lot.pdf"));
        QProcess p;
        p.start(QStringLiteral(TELVO_REPORT),
                {QStringLiteral("lot"), path, QStringLiteral("--lot"), QStringLiteral("4711"),
                 QStringLiteral("--xlsx"), xlsx, QStringLiteral("--pdf"), pdf});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        QVERIFY(p.readAllStandardOutput().isEmpty()); // no CSV was asked for

        QProcess py;
        py.start(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import openpyxl, sys\n"
                            "ws = openpyxl.load_workbook(sys.argv[1])['Партия']\n"
                            "for r in ws.iter_rows(values_only=True):\n"
                            "    if any(v is not None for v in r):\n"
                            "        print('|'.join('' if v is None else str(v) for v in r))\n"),
             xlsx});
        QVERIFY(py.waitForFinished(60000));
        QVERIFY2(py.exitCode() == 0, py.readAllStandardError().constData());
        QStringList rows = QString::fromUtf8(py.readAllStandardOutput()).split(QLatin1Char('\n'));
        rows.removeAll(QString());
        QCOMPARE(rows.size(), 2 + 4);
        QCOMPARE(rows.at(0).section(QLatin1Char('|'), 0, 1), QStringLiteral("Партия|4711"));
        QVERIFY(rows.at(1).startsWith(QStringLiteral("Деталь|Вердикт детали|")));
        // Part 9 in, part 10 out by its second characteristic; a leading "=" stays text.
        QCOMPARE(rows.at(2).section(QLatin1Char('|'), 0, 1), QStringLiteral("9|годен"));
        QCOMPARE(rows.at(4).section(QLatin1Char('|'), 0, 1), QStringLiteral("10|брак"));
        QCOMPARE(rows.at(5).section(QLatin1Char('|'), 5),
                 QStringLiteral("2|Вал|=L 40; чертёж|7|мкм|брак"));
        QCOMPARE(rows.at(2).section(QLatin1Char('|'), 4, 4), QStringLiteral("Петров"));

        QProcess text;
        text.start(QStringLiteral("pdftotext"),
                   {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        QVERIFY2(text.waitForStarted(30000), "pdftotext (poppler-utils) is needed");
        QVERIFY(text.waitForFinished(60000));
        QCOMPARE(text.exitCode(), 0);
        const QString page = QString::fromUtf8(text.readAllStandardOutput());
        QVERIFY2(page.contains(QStringLiteral("Партия 4711")), qPrintable(page));
        QVERIFY2(page.contains(QStringLiteral("Деталей: 2, из них брак: 1, характеристик: 4")),
                 qPrintable(page));
        const int nine = page.indexOf(QStringLiteral("Деталь 9"));
        const int ten = page.indexOf(QStringLiteral("Деталь 10"));
        QVERIFY2(nine >= 0 && ten > nine, qPrintable(page));
        QVERIFY(page.mid(nine, ten - nine).contains(QStringLiteral("годен")));
        QVERIFY(!page.mid(nine, ten - nine).contains(QStringLiteral("брак")));
        QVERIFY(page.mid(ten).contains(QStringLiteral("=L 40; чертёж")));
        QVERIFY(page.mid(ten).contains(QStringLiteral("брак")));
        QCOMPARE(page.count(QLatin1Char('\f')), 1); // one page
    }
};

QTEST_GUILESS_MAIN(TestLotReport)
#include "tst_lotreport.moc"

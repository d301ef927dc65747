// The station's traceability state: texts from outside cleaned and capped, operator and lot
// kept in telvo.ini (also as a hand-edited list), part numbers counted up once per part, and
// the rows of one press sharing a part and a group.

#include "telvosettings.h"
#include "traceability.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestTraceability : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QString ini;
    TelvoSettings *settings = nullptr;

private slots:
    void init()
    {
        ini = dir.filePath(QStringLiteral("telvo-%1.ini").arg(QTest::currentTestFunction()));
        settings = new TelvoSettings(ini, nullptr);
        TelvoSettings::setInstance(settings);
    }

    void cleanup()
    {
        delete settings;
        settings = nullptr;
    }

    void clean_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("kept") << "Ø20 h7, чертёж 123-45" << "Ø20 h7, чертёж 123-45";
        QTest::newRow("blanks at the ends") << "  4711 \t" << "4711";
        QTest::newRow("line breaks and controls") << "A\n-1\r7\x1b" << "A-17";
        QTest::newRow("invisible format") << QString::fromUtf8("Ива\u200bнов") << "Иванов";
        QTest::newRow("capped") << QString(100, QLatin1Char('x')) << QString(64, QLatin1Char('x'));
        // An emoji across the cut is not left half.
        QTest::newRow("no half pair")
            << QString(63, QLatin1Char('x')) + QString::fromUtf8("😀") << QString(63, QLatin1Char('x'));
    }

    void clean()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(Traceability::clean(text), expected);
    }

    // Set, kept in the file, read back by the next start; a hand-edited list is taken whole.
    void keptInTelvoIni()
    {
        {
            Traceability t;
            t.setOperatorName(QStringLiteral("Петров; смена 2"));
            t.setLot(QStringLiteral("4711"));
            settings->sync();
        }
        Traceability again;
        QCOMPARE(again.operatorName(), QStringLiteral("Петров; смена 2"));
        QCOMPARE(again.lot(), QStringLiteral("4711"));
        delete settings;
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[General]\noperator=Иванов, смена 2\nlot=47, 11\n");
        f.close();
        settings = new TelvoSettings(ini, nullptr);
        TelvoSettings::setInstance(settings);
        Traceability edited;
        QCOMPARE(edited.operatorName(), QStringLiteral("Иванов, смена 2"));
        QCOMPARE(edited.lot(), QStringLiteral("47, 11"));
    }

    // Counted up: each single measurement takes the next number, a press in every indicator
    // one number for all its rows; a typed number sets where counting goes on.
    void partsAndGroups()
    {
        Traceability t;
        t.setAutoPart(true);
        t.setPartStep(10);
        t.setPart(QStringLiteral("100"));
        QCOMPARE(t.take(0).part, QStringLiteral("100"));
        QCOMPARE(t.take(0).part, QStringLiteral("110"));
        t.openGroup({0, 1, 2});
        const Traceability::Stamp a = t.take(1);
        const Traceability::Stamp b = t.take(0);
        QCOMPARE(a.part, QStringLiteral("120"));
        QCOMPARE(b.part, a.part);
        QVERIFY(!a.group.isEmpty());
        QCOMPARE(b.group, a.group);
        t.judged(a.group, QStringLiteral("in"));
        t.judged(b.group, QStringLiteral("out"));
        t.judged(b.group, QStringLiteral("in"));
        QCOMPARE(t.lastPart(), QStringLiteral("120"));
        QCOMPARE(t.lastVerdict(), QStringLiteral("out")); // out when any row is
        // Indicator 2 took nothing (refused): the group closes, its next row is on its own.
        t.closeGroup();
        const Traceability::Stamp c = t.take(2);
        QVERIFY(c.group.isEmpty());
        QCOMPARE(c.part, QStringLiteral("130"));
        QCOMPARE(settings->value(TelvoSettings::PartNext).toInt(), 140);
        // Typed, not counted: it stays for the following measurements.
        t.setAutoPart(false);
        t.setPart(QStringLiteral("  SN-7\n"));
        QCOMPARE(t.take(0).part, QStringLiteral("SN-7"));
        QCOMPARE(t.take(0).part, QStringLiteral("SN-7"));
    }
};

QTEST_GUILESS_MAIN(TestTraceability)
#include "tst_traceability.moc"

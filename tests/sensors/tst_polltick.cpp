#include "polltick.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

// The shared poll clock: every member once per tick, members coming and going at any time.
class TestPollTick : public QObject
{
    Q_OBJECT

private slots:
    void membersShareEachTick()
    {
        PollTick *tick = PollTick::every(100);
        QCOMPARE(PollTick::every(100), tick);
        QCOMPARE(tick->period(), 100);
        QObject a, b;
        QStringList calls;
        QElapsedTimer clock;
        QList<qint64> times;
        tick->join(&a, [&] {
            calls << "a";
            times << clock.elapsed();
        });
        tick->join(&b, [&] { calls << "b"; });
        clock.start();
        QTest::qWait(1050);
        // one wake-up serves both, at the period
        QVERIFY2(calls.size() >= 16 && calls.size() <= 22, qPrintable(calls.join("")));
        for (int i = 0; i + 1 < calls.size(); i += 2)
            QCOMPARE(calls.mid(i, 2), (QStringList{"a", "b"}));
        for (int i = 1; i < times.size(); ++i)
            QVERIFY2(times[i] - times[i - 1] >= 90, qPrintable(QString::number(times[i] - times[i - 1])));

        // joining again replaces the call; leaving ends it
        int again = 0;
        tick->join(&a, [&] { ++again; });
        tick->leave(&b);
        calls.clear();
        QTRY_VERIFY(again >= 2);
        QVERIFY(calls.isEmpty());
        QVERIFY(tick->has(&a));
        QVERIFY(!tick->has(&b));
        tick->leave(&a);
        const int stopped = again;
        QTest::qWait(250);
        QCOMPARE(again, stopped);
    }

    void membersGoneDuringTick()
    {
        PollTick *tick = PollTick::every(50);
        auto a = std::make_unique<QObject>();
        auto b = std::make_unique<QObject>();
        auto c = std::make_unique<QObject>();
        int aCalls = 0, bCalls = 0, cCalls = 0;
        // a makes b leave and destroys c in the same tick: neither is called after that
        tick->join(a.get(), [&] {
            if (++aCalls == 2) {
                tick->leave(b.get());
                c.reset();
            }
        });
        tick->join(b.get(), [&] { ++bCalls; });
        tick->join(c.get(), [&] { ++cCalls; });
        QTRY_VERIFY(aCalls >= 4);
        QCOMPARE(bCalls, 1);
        QCOMPARE(cCalls, 1);
        // a destroyed member is dropped as well
        a.reset();
        const int stopped = aCalls;
        QTest::qWait(150);
        QCOMPARE(aCalls, stopped);
    }
};

QTEST_MAIN(TestPollTick)
#include "tst_polltick.moc"

#include "polltick.h"

#include <QElapsedTimer>
#include <QtTest>

#include <QEventLoop>
#include <QTimer>

#include <memory>

namespace
{
struct Call {
    int period;
    qint64 ms;
};

// Each member's times between calls, one list per period.
QMap<int, QList<qint64>> gapsByPeriod(const QList<Call> &calls)
{
    QMap<int, qint64> last;
    QMap<int, QList<qint64>> gaps;
    for (const Call &c : calls) {
        if (last.contains(c.period))
            gaps[c.period] << c.ms - last.value(c.period);
        last[c.period] = c.ms;
    }
    return gaps;
}
} // namespace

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

    // Ticks of different periods lie on one grid: where a longer period's tick falls, the
    // shorter ones are called at the same moment (after it), each period still kept.
    void periodsShareTheGrid()
    {
        const QList<int> periods = {50, 100, 200, 500};
        QList<Call> calls;
        QElapsedTimer clock;
        clock.start();
        std::vector<std::unique_ptr<QObject>> members;
        for (int period : periods) {
            members.push_back(std::make_unique<QObject>());
            PollTick::every(period)->join(members.back().get(), [&calls, &clock, period] {
                calls.append({period, clock.elapsed()});
            });
        }
        QTest::qWait(1600);
        members.clear();
        const QMap<int, QList<qint64>> gaps = gapsByPeriod(calls);
        for (int period : periods) {
            const QList<qint64> g = gaps.value(period);
            QVERIFY2(g.size() >= 1600 / period - 4, qPrintable(QString::number(g.size())));
            for (qint64 gap : g)
                QVERIFY2(gap >= period - 15 && gap <= period + 25,
                         qPrintable(QStringLiteral("period %1: gap %2").arg(period).arg(gap)));
        }
        // Every tick of 500 ms comes with one of 100 and one of 50 ms, in one go, longer
        // periods first.
        int shared = 0;
        for (int i = 0; i < calls.size(); ++i) {
            if (calls[i].period != 500)
                continue;
            QList<int> together;
            for (int k = i + 1; k < calls.size() && calls[k].ms - calls[i].ms <= 2; ++k)
                together << calls[k].period;
            if (i + 4 >= calls.size())
                break; // the run ended in this tick
            QVERIFY2(together == (QList<int>{100, 50}) || together == (QList<int>{200, 100, 50}),
                     qPrintable(QString::number(together.size())));
            ++shared;
        }
        QVERIFY(shared >= 2);
    }

    // A member that keeps the event loop spinning (a search, a reconnect) holds up neither the
    // other periods nor its own: it is not entered again, the others keep their time.
    void memberSpinningTheLoop()
    {
        QObject spinner, fast, mate;
        QList<Call> calls;
        QElapsedTimer clock;
        clock.start();
        int spins = 0;
        bool inside = false, reentered = false;
        PollTick::every(100)->join(&spinner, [&] {
            reentered = reentered || inside;
            calls.append({1, clock.elapsed()});
            if (++spins != 2)
                return;
            inside = true;
            QEventLoop loop;
            QTimer::singleShot(450, &loop, &QEventLoop::quit);
            loop.exec();
            inside = false;
        });
        PollTick::every(100)->join(&mate, [&] { calls.append({100, clock.elapsed()}); });
        PollTick::every(50)->join(&fast, [&] { calls.append({50, clock.elapsed()}); });
        QTest::qWait(1200);
        PollTick::every(100)->leave(&spinner);
        PollTick::every(100)->leave(&mate);
        PollTick::every(50)->leave(&fast);
        QVERIFY(!reentered);
        QVERIFY2(spins >= 6, qPrintable(QString::number(spins)));
        const QMap<int, QList<qint64>> gaps = gapsByPeriod(calls);
        // The members behind the spinning one are called late, at the next tick of any
        // period inside the spin (so the call after that comes sooner), but not left out.
        for (int period : {50, 100}) {
            for (qint64 gap : gaps.value(period))
                QVERIFY2(gap >= period / 2 - 15 && gap <= 2 * period + 15,
                         qPrintable(QStringLiteral("period %1: gap %2").arg(period).arg(gap)));
            QVERIFY(gaps.value(period).size() >= 1200 / period - 4);
        }
        // The spinning member itself goes on at its period once back.
        QVERIFY(gaps.value(1).size() >= 5);
        QVERIFY(gaps.value(1).last() >= 85 && gaps.value(1).last() <= 125);
    }
};

QTEST_MAIN(TestPollTick)
#include "tst_polltick.moc"

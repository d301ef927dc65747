#include "singleinstance.h"

#include <QSharedMemory>
#include <QUuid>
#include <QtTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

// The lock on keys of its own (not the program's), so it runs beside a running program.
class TestSingleInstance : public QObject
{
    Q_OBJECT
private:
    QString semKey, memKey;

    // A holder in another process: takes the lock, reports, and waits to be killed.
    pid_t startHolder(bool holdSemaphoreToo)
    {
        int report[2];
        if (::pipe(report) != 0)
            return -1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(report[0]);
            char ok = 0;
            {
                SingleInstance lock(semKey, memKey);
                ok = lock.acquire() ? 1 : 0;
                if (holdSemaphoreToo) {
                    // Killed while inside the attach-or-create step.
                    QSystemSemaphore sem(semKey, 1, QSystemSemaphore::Open);
                    sem.acquire();
                    [[maybe_unused]] auto n = ::write(report[1], &ok, 1);
                    for (;;)
                        ::pause();
                }
                [[maybe_unused]] auto n = ::write(report[1], &ok, 1);
                for (;;)
                    ::pause();
            }
        }
        ::close(report[1]);
        char ok = 0;
        const bool got = ::read(report[0], &ok, 1) == 1 && ok == 1;
        ::close(report[0]);
        return got ? pid : -1;
    }

    static void killHard(pid_t pid)
    {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }

    // Without attaching: a probe that attached and detached would remove a stale segment.
    bool segmentExists() const { return SingleInstance(semKey, memKey).attachCount() >= 0; }

private slots:
    void init()
    {
        const QString tag = QUuid::createUuid().toString(QUuid::Id128);
        semKey = QStringLiteral("<telvo-test-%1>").arg(tag);
        memKey = QStringLiteral("<memory_telvo-test-%1>").arg(tag);
    }

    void liveHoldersExcludeEachOther()
    {
        auto *first = new SingleInstance(semKey, memKey);
        QVERIFY(first->acquire());
        QVERIFY(!first->tookOverStale());
        QCOMPARE(first->attachCount(), 1);
        {
            SingleInstance second(semKey, memKey);
            QVERIFY(!second.acquire());
            // A refused start does not stay attached while its warning is shown.
            QCOMPARE(first->attachCount(), 1);
        }
        delete first; // ending the holder ends the lock
        QVERIFY(!segmentExists());
        SingleInstance third(semKey, memKey);
        QVERIFY(third.acquire());
        QVERIFY(!third.tookOverStale());
    }

    void otherProcessHoldsIt()
    {
        const pid_t holder = startHolder(false);
        QVERIFY(holder > 0);
        {
            SingleInstance mine(semKey, memKey);
            QVERIFY(!mine.acquire());
        }
        QVERIFY(segmentExists());
        killHard(holder);
    }

    // A holder killed by a signal leaves its segment behind; the next start takes it over.
    void staleAfterKill_data()
    {
        QTest::addColumn<bool>("insideSemaphore");
        QTest::newRow("holding the lock") << false;
        QTest::newRow("inside the semaphore") << true;
    }

    void staleAfterKill()
    {
        QFETCH(bool, insideSemaphore);
        const pid_t holder = startHolder(insideSemaphore);
        QVERIFY(holder > 0);
        killHard(holder);
        QVERIFY2(segmentExists(), "the killed holder's segment should outlive it");
        {
            // With the semaphore left taken this would block; the system gives it back.
            SingleInstance next(semKey, memKey);
            QVERIFY(next.acquire());
            QVERIFY(next.tookOverStale());
            QCOMPARE(next.attachCount(), 1);
            SingleInstance another(semKey, memKey);
            QVERIFY(!another.acquire());
        }
        QVERIFY2(!segmentExists(), "the taker removes the segment when it ends");
        SingleInstance clean(semKey, memKey);
        QVERIFY(clean.acquire());
        QVERIFY(!clean.tookOverStale());
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"

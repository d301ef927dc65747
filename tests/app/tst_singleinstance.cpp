#include "singleinstance.h"

#include <QUuid>
#include <QtTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

// The lock on a name of its own (not the program's), so it runs beside a running program.
class TestSingleInstance : public QObject
{
    Q_OBJECT
private:
    QString name;

    // A holder in another process, as another user when uid is not -1: takes the lock,
    // reports whether it got it, and waits to be killed.
    pid_t startHolder(uid_t uid, bool *got)
    {
        int report[2];
        if (::pipe(report) != 0)
            return -1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(report[0]);
            char ok = 0;
            if (uid == uid_t(-1) || (::setgid(uid) == 0 && ::setuid(uid) == 0)) {
                SingleInstance lock(name);
                ok = lock.acquire() ? 1 : 0;
                [[maybe_unused]] auto n = ::write(report[1], &ok, 1);
                for (;;)
                    ::pause();
            }
            ok = 2;
            [[maybe_unused]] auto n = ::write(report[1], &ok, 1);
            ::_exit(0);
        }
        ::close(report[1]);
        char ok = 0;
        const bool read = ::read(report[0], &ok, 1) == 1;
        ::close(report[0]);
        *got = read && ok == 1;
        if (!read || ok == 2) {
            killHard(pid);
            return -1;
        }
        return pid;
    }

    static void killHard(pid_t pid)
    {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }

private slots:
    void init()
    {
        name = QStringLiteral("test-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    }

    void liveHoldersExcludeEachOther()
    {
        auto *first = new SingleInstance(name);
        QVERIFY(first->acquire());
        QVERIFY(first->held());
        {
            SingleInstance second(name);
            QVERIFY(!second.acquire());
            QVERIFY(!second.held());
            // Asking again changes nothing for either.
            QVERIFY(!second.acquire());
            QVERIFY(first->acquire());
        }
        delete first; // ending the holder ends the lock
        SingleInstance third(name);
        QVERIFY(third.acquire());
        SingleInstance otherName(name + QStringLiteral("-x"));
        QVERIFY(otherName.acquire());
    }

    // Another process, of this user or of another one (the ports are the machine's), and
    // one killed by a signal, which leaves nothing behind.
    void otherProcess_data()
    {
        QTest::addColumn<bool>("otherUser");
        QTest::newRow("same user") << false;
        QTest::newRow("another user") << true;
    }

    void otherProcess()
    {
        QFETCH(bool, otherUser);
        if (otherUser && ::geteuid() != 0)
            QSKIP("starting a holder as another user needs root");
        bool got = false;
        const pid_t holder = startHolder(otherUser ? uid_t(65534) : uid_t(-1), &got);
        QVERIFY(holder > 0);
        QVERIFY(got);
        {
            SingleInstance mine(name);
            QVERIFY(!mine.acquire());
        }
        killHard(holder);
        SingleInstance next(name);
        QVERIFY(next.acquire());
        // And the other way round: the killed one's successor keeps a new start out.
        const pid_t late = startHolder(otherUser ? uid_t(65534) : uid_t(-1), &got);
        QVERIFY(late > 0);
        QVERIFY(!got);
        killHard(late);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"

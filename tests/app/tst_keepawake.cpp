#include "keepawake.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// A stand-in for the desktop's screen saver: answers Inhibit with a fixed cookie.
class FakeScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    int calls = 0;
    QString application;
public slots:
    uint Inhibit(const QString &app, const QString &)
    {
        ++calls;
        application = app;
        return 4242;
    }
};

// The keep-awake layer asks once per process, so every case runs it in a child process,
// forked before this process touches D-Bus (a fork must not inherit a D-Bus thread).
class TestKeepAwake : public QObject
{
    Q_OBJECT
private:
    struct Outcome {
        QString held;
        qint64 ms = -1;
    };

    // The child waits for one byte on "go", then asks with the given buses and reports.
    pid_t forkRequester(const QByteArray &session, const QByteArray &system, int go[2],
                        int result[2])
    {
        if (::pipe(go) != 0 || ::pipe(result) != 0)
            return -1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(go[1]);
            ::close(result[0]);
            char byte;
            if (::read(go[0], &byte, 1) != 1)
                ::_exit(2);
            ::setenv("DBUS_SESSION_BUS_ADDRESS", session.constData(), 1);
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", system.constData(), 1);
            ::unsetenv("DISPLAY"); // no autolaunch of a bus
            QElapsedTimer clock;
            clock.start();
            KeepAwake::request();
            KeepAwake::request(); // asks once only
            const QByteArray text =
                QByteArray::number(clock.elapsed()) + '\n' + KeepAwake::held().join('|').toUtf8();
            [[maybe_unused]] auto n = ::write(result[1], text.constData(), size_t(text.size()));
            ::_exit(0);
        }
        ::close(go[0]);
        ::close(result[1]);
        return pid;
    }

    Outcome collect(pid_t pid, int go[2], int result[2])
    {
        [[maybe_unused]] auto n = ::write(go[1], "g", 1);
        ::close(go[1]);
        QByteArray text;
        char buffer[512];
        // The parent keeps its event loop running meanwhile (it may be serving the bus).
        QElapsedTimer clock;
        clock.start();
        ::fcntl(result[0], F_SETFL, O_NONBLOCK);
        for (;;) {
            const ssize_t got = ::read(result[0], buffer, sizeof buffer);
            if (got > 0) {
                text.append(buffer, int(got));
                continue;
            }
            if (got == 0 || clock.elapsed() > 10000)
                break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        ::close(result[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        Outcome out;
        const int cut = text.indexOf('\n');
        if (cut > 0) {
            out.ms = text.left(cut).toLongLong();
            out.held = QString::fromUtf8(text.mid(cut + 1));
        }
        return out;
    }

private slots:
    // No bus anywhere: nothing is held and start-up is not held up.
    void noBus()
    {
        int go[2], result[2];
        const pid_t pid = forkRequester("unix:path=/nonexistent/telvo-session",
                                        "unix:path=/nonexistent/telvo-system", go, result);
        QVERIFY(pid > 0);
        const Outcome out = collect(pid, go, result);
        QVERIFY2(out.ms >= 0, "the child did not report");
        QVERIFY2(out.ms <= 500, qPrintable(QString::number(out.ms)));
        QCOMPARE(out.held, QString());
    }

    // A session bus with a screen saver: the inhibit is taken and its cookie kept; the system
    // bus has no logind, which is skipped within the time limit.
    void screenSaverInhibited()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            QSKIP("dbus-daemon is not installed");
        QProcess bus;
        bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--print-address=1")});
        QVERIFY(bus.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(bus.canReadLine(), 10000);
        const QByteArray address = bus.readLine().trimmed();

        int go[2], result[2];
        const pid_t pid = forkRequester(address, address, go, result);
        QVERIFY(pid > 0);

        QDBusConnection connection =
            QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("fake"));
        QVERIFY2(connection.isConnected(), qPrintable(connection.lastError().message()));
        FakeScreenSaver saver;
        QVERIFY(connection.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver,
                                          QDBusConnection::ExportAllSlots));
        QVERIFY(connection.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));

        const Outcome out = collect(pid, go, result);
        QCOMPARE(out.held, QStringLiteral("org.freedesktop.ScreenSaver cookie 4242"));
        QCOMPARE(saver.calls, 1);
        QCOMPARE(saver.application, QStringLiteral("telvo"));
        QVERIFY2(out.ms <= 500, qPrintable(QString::number(out.ms)));

        QDBusConnection::disconnectFromBus(QStringLiteral("fake"));
        bus.terminate();
        bus.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(TestKeepAwake)
#include "tst_keepawake.moc"

#include "qbreakpadhandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

class TestQBreakpadHandler : public QObject
{
    Q_OBJECT
private slots:
    // Must run first: the race is only real while no handler exists yet.
    void instanceIsCreatedOnceUnderRace();
    void relativePathIsResolvedBesideExecutable();
    void absolutePathIsCreatedWithParents();
    void uncreatableDirectoryIsReported();
    void fallbackFollowsStateHome_data();
    void fallbackFollowsStateHome();
    void homelessProgramDumpsIntoWorkingDirectory();
    void homelessProgramFallsBackToTemporaryDirectory();
    void usableDirectoryNeedsNoFallback();
    void blockedDirectoryFallsBack();
    void blockedFallbackLeavesDumpsOff();
    void packagedProgramUsesStateDirectory();

private:
    // A regular file where a directory should be: no privilege lets mkdir pass that.
    static bool block(const QString &path);
};

bool TestQBreakpadHandler::block(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly);
}

void TestQBreakpadHandler::instanceIsCreatedOnceUnderRace()
{
    const int n = 8;
    std::vector<QBreakpadHandler *> seen(n, nullptr);
    std::atomic<int> waiting{n};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0)
                std::this_thread::yield();
            seen[size_t(i)] = QBreakpadHandler::instance();
        });
    }
    for (auto &t : threads)
        t.join();
    QBreakpadHandler *main = QBreakpadHandler::instance();
    QVERIFY(main != nullptr);
    for (int i = 0; i < n; ++i)
        QCOMPARE(seen[size_t(i)], main);
    QVERIFY(main->parent() == nullptr);
}

void TestQBreakpadHandler::relativePathIsResolvedBesideExecutable()
{
    // The working directory differs from the executable's; the dump path must not follow it.
    const QString exeDir = QCoreApplication::applicationDirPath();
    QVERIFY(QDir::currentPath() != exeDir);
    QTemporaryDir base(exeDir + QStringLiteral("/crashtest-XXXXXX"));
    QVERIFY(base.isValid());
    const QString name = QFileInfo(base.path()).fileName();

    QBreakpadHandler::instance()->setDumpPath(name + QStringLiteral("/./x/../dumps//"));
    const QString expected = base.path() + QStringLiteral("/dumps");
    QCOMPARE(QBreakpadHandler::instance()->dumpPath(), expected);
    QVERIFY(QFileInfo(expected).isDir());
    QVERIFY(!QFileInfo::exists(base.path() + QStringLiteral("/x")));
    QVERIFY(!QFileInfo::exists(QDir::currentPath() + QLatin1Char('/') + name));
    QVERIFY(QDir(expected).isEmpty());
}

void TestQBreakpadHandler::absolutePathIsCreatedWithParents()
{
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString path = base.path() + QStringLiteral("/a/b/crashes");
    QBreakpadHandler::instance()->setDumpPath(path);
    QCOMPARE(QBreakpadHandler::instance()->dumpPath(), path);
    QVERIFY(QFileInfo(path).isDir());
}

void TestQBreakpadHandler::uncreatableDirectoryIsReported()
{
    // A regular file where the directory should be: no privilege lets mkdir pass that.
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString path = base.path() + QStringLiteral("/crashes");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QString before = QBreakpadHandler::instance()->dumpPath();
    QTest::ignoreMessage(
        QtDebugMsg,
        qPrintable(QStringLiteral("Failed to set dump path which not exists: ") + path));
    QBreakpadHandler::instance()->setDumpPath(path);
    QVERIFY(QFileInfo(path).isFile());
    QCOMPARE(QBreakpadHandler::instance()->dumpPath(), before);
}

void TestQBreakpadHandler::fallbackFollowsStateHome_data()
{
    QTest::addColumn<QString>("stateHome");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QStringList>("expected");
    const QString home = QStringLiteral("/home/operator");
    const QString state = home + QStringLiteral("/.local/state/telvo/crashes");
    const QStringList homeless{QStringLiteral("/srv/station/crashes"),
                               QStringLiteral("/tmp/telvo-crashes-") + QString::number(::getuid())};
    QTest::newRow("unset") << QString() << home << QStringList{state};
    QTest::newRow("absolute") << QStringLiteral("/var/lib/st//") << home
                              << QStringList{QStringLiteral("/var/lib/st/telvo/crashes")};
    // The base directory rule ignores relative values.
    QTest::newRow("relative") << QStringLiteral("state") << home << QStringList{state};
    // Without a home the state directory would be /.local/state at the filesystem root.
    QTest::newRow("no home") << QString() << QString() << homeless;
    QTest::newRow("relative home") << QString() << QStringLiteral("operator") << homeless;
    QTest::newRow("root home") << QString() << QStringLiteral("/") << homeless;
    QTest::newRow("no home, state set") << QStringLiteral("/var/lib/st") << QString()
                                        << QStringList{QStringLiteral("/var/lib/st/telvo/crashes")};
}

void TestQBreakpadHandler::fallbackFollowsStateHome()
{
    QFETCH(QString, stateHome);
    QFETCH(QString, home);
    QFETCH(QStringList, expected);
    QCOMPARE(QBreakpadHandler::fallbackDumpPaths(stateHome, home, QStringLiteral("/srv/station"),
                                                 QStringLiteral("/tmp")),
             expected);
}

void TestQBreakpadHandler::homelessProgramDumpsIntoWorkingDirectory()
{
    // Packaged, so the directory beside the program is not tried; HOME unset as in a service.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString oldCwd = QDir::currentPath();
    const QByteArray oldHome = qgetenv("HOME");
    QVERIFY(QDir::setCurrent(work.path()));
    qunsetenv("HOME");
    qunsetenv("XDG_STATE_HOME");
    const QString notice =
        QBreakpadHandler::instance()->setDumpPathWithFallback(QStringLiteral("crashes"), true);
    qputenv("HOME", oldHome);
    QVERIFY(QDir::setCurrent(oldCwd));
    const QString expected = QDir(work.path()).canonicalPath() + QStringLiteral("/crashes");
    QCOMPARE(QBreakpadHandler::instance()->dumpPath(), expected);
    QVERIFY(QFileInfo(expected).isDir());
    QVERIFY(!QFileInfo::exists(QStringLiteral("/.local/state/telvo")));
    QCOMPARE(notice,
             QStringLiteral("Аварийные дампы записываются в %1: программа установлена пакетом")
                 .arg(expected));
}

void TestQBreakpadHandler::homelessProgramFallsBackToTemporaryDirectory()
{
    // Neither beside the program nor in the working directory: the temporary directory.
    QTemporaryDir base, work, tmp;
    QVERIFY(base.isValid() && work.isValid() && tmp.isValid());
    const QString blocked = base.path() + QStringLiteral("/crashes");
    QVERIFY(block(blocked));
    QVERIFY(block(work.path() + QStringLiteral("/crashes")));
    const QString oldCwd = QDir::currentPath();
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldTmp = qgetenv("TMPDIR");
    QVERIFY(QDir::setCurrent(work.path()));
    qunsetenv("HOME");
    qunsetenv("XDG_STATE_HOME");
    qputenv("TMPDIR", tmp.path().toLocal8Bit());
    const QString cwdDumps = QDir::currentPath() + QStringLiteral("/crashes");
    QTest::ignoreMessage(
        QtDebugMsg,
        qPrintable(QStringLiteral("Failed to set dump path which not exists: ") + blocked));
    QTest::ignoreMessage(
        QtDebugMsg,
        qPrintable(QStringLiteral("Failed to set dump path which not exists: ") + cwdDumps));
    const QString notice = QBreakpadHandler::instance()->setDumpPathWithFallback(blocked, false);
    qputenv("HOME", oldHome);
    qputenv("TMPDIR", oldTmp);
    if (oldTmp.isNull())
        qunsetenv("TMPDIR");
    QVERIFY(QDir::setCurrent(oldCwd));
    const QString expected =
        tmp.path() + QStringLiteral("/telvo-crashes-") + QString::number(::getuid());
    QCOMPARE(QBreakpadHandler::instance()->dumpPath(), expected);
    QVERIFY(QFileInfo(expected).isDir());
    QCOMPARE(notice, QStringLiteral("Аварийные дампы записываются в %1: нет доступа на запись к %2")
                         .arg(expected, blocked));
}

void TestQBreakpadHandler::usableDirectoryNeedsNoFallback()
{
    QTemporaryDir base, state;
    QVERIFY(base.isValid() && state.isValid());
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    const QString path = base.path() + QStringLiteral("/crashes");
    const QString notice = QBreakpadHandler::instance()->setDumpPathWithFallback(path, false);
    qunsetenv("XDG_STATE_HOME");
    QCOMPARE(notice, QString());
    QCOMPARE(QBreakpadHandler::instance()->dumpPath(), path);
    QVERIFY(!QFileInfo::exists(state.path() + QStringLiteral("/telvo")));
}

void TestQBreakpadHandler::blockedDirectoryFallsBack()
{
    QTemporaryDir base, state;
    QVERIFY(base.isValid() && state.isValid());
    const QString blocked = base.path() + QStringLiteral("/crashes");
    QVERIFY(block(blocked));
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    QTest::ignoreMessage(
        QtDebugMsg,
        qPrintable(QStringLiteral("Failed to set dump path which not exists: ") + blocked));
    const QString notice = QBreakpadHandler::instance()->setDumpPathWithFallback(blocked, false);
    qunsetenv("XDG_STATE_HOME");
    const QString fallback = state.path() + QStringLiteral("/telvo/crashes");
    QCOMPARE(QBreakpadHandler::instance()->dumpPath(), fallback);
    QVERIFY(QFileInfo(fallback).isDir());
    QCOMPARE(notice, QStringLiteral("Аварийные дампы записываются в %1: нет доступа на запись к %2")
                         .arg(fallback, blocked));
}

void TestQBreakpadHandler::blockedFallbackLeavesDumpsOff()
{
    QTemporaryDir base, state;
    QVERIFY(base.isValid() && state.isValid());
    const QString blocked = base.path() + QStringLiteral("/crashes");
    QVERIFY(block(blocked));
    QVERIFY(block(state.path() + QStringLiteral("/telvo")));
    const QString fallback = state.path() + QStringLiteral("/telvo/crashes");
    const QString before = QBreakpadHandler::instance()->dumpPath();
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    QTest::ignoreMessage(
        QtDebugMsg,
        qPrintable(QStringLiteral("Failed to set dump path which not exists: ") + blocked));
    QTest::ignoreMessage(
        QtDebugMsg,
        qPrintable(QStringLiteral("Failed to set dump path which not exists: ") + fallback));
    const QString notice = QBreakpadHandler::instance()->setDumpPathWithFallback(blocked, false);
    qunsetenv("XDG_STATE_HOME");
    QCOMPARE(QBreakpadHandler::instance()->dumpPath(), before);
    QCOMPARE(notice, QStringLiteral(
                         "Аварийные дампы не записываются: нет доступа на запись ни к %1, ни к %2")
                         .arg(blocked, fallback));
}

void TestQBreakpadHandler::packagedProgramUsesStateDirectory()
{
    QTemporaryDir base, state;
    QVERIFY(base.isValid() && state.isValid());
    // Only the package puts its documents beside the program.
    const QString bin = base.path() + QStringLiteral("/usr/bin");
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(!QBreakpadHandler::isPackaged(bin));
    QVERIFY(QDir().mkpath(base.path() + QStringLiteral("/usr/share/doc/telvo")));
    QFile copyright(base.path() + QStringLiteral("/usr/share/doc/telvo/copyright"));
    QVERIFY(copyright.open(QIODevice::WriteOnly));
    copyright.close();
    QVERIFY(QBreakpadHandler::isPackaged(bin));

    // Writable beside it (root), still not used.
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    const QString notice =
        QBreakpadHandler::instance()->setDumpPathWithFallback(bin + QStringLiteral("/crashes"), true);
    qunsetenv("XDG_STATE_HOME");
    const QString fallback = state.path() + QStringLiteral("/telvo/crashes");
    QCOMPARE(QBreakpadHandler::instance()->dumpPath(), fallback);
    QVERIFY(!QFileInfo::exists(bin + QStringLiteral("/crashes")));
    QCOMPARE(notice,
             QStringLiteral("Аварийные дампы записываются в %1: программа установлена пакетом")
                 .arg(fallback));
}

QTEST_GUILESS_MAIN(TestQBreakpadHandler)
#include "tst_qbreakpadhandler.moc"

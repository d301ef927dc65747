#include "qbreakpadhandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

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
};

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

QTEST_GUILESS_MAIN(TestQBreakpadHandler)
#include "tst_qbreakpadhandler.moc"

#include "helpopener.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// The page under the working directory wins, then the one beside the program (its build
// directory), then the installed pages; without any nothing is opened and the window is told.
class TestHelpOpener : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void lookup_data();
    void lookup();

private:
    static bool touch(const QString &path);
    void removeMade();
    QTemporaryDir programRoot;
    QString beside, installed;
    QStringList madeTops;
};

bool TestHelpOpener::touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("<html></html>") > 0;
}

void TestHelpOpener::initTestCase()
{
    // A program directory of the test's own: the build tree's is looked at by other tests.
    QVERIFY(programRoot.isValid());
    const QString exeDir = programRoot.path() + QStringLiteral("/usr/bin");
    QVERIFY(QDir().mkpath(exeDir));
    HelpOpener::setProgramDir(exeDir);
    beside = exeDir + QStringLiteral("/html/index.html");
    installed = programRoot.path() + QStringLiteral("/usr/share/telvo/help/index.html");
    madeTops << exeDir + QStringLiteral("/html")
             << programRoot.path() + QStringLiteral("/usr/share");
}

void TestHelpOpener::removeMade()
{
    for (const QString &top : madeTops)
        QDir(top).removeRecursively();
}

void TestHelpOpener::cleanup()
{
    removeMade();
}

void TestHelpOpener::lookup_data()
{
    QTest::addColumn<bool>("local");
    QTest::addColumn<bool>("besideProgram");
    QTest::addColumn<bool>("inst");
    QTest::addColumn<QString>("expected"); // "local", "beside", "installed" or "" for none
    QTest::newRow("working directory only") << true << false << false << "local";
    QTest::newRow("all: working directory first") << true << true << true << "local";
    QTest::newRow("build directory, from a demo folder") << false << true << true << "beside";
    QTest::newRow("installed only") << false << false << true << "installed";
    QTest::newRow("none") << false << false << false << "";
}

void TestHelpOpener::lookup()
{
    QFETCH(bool, local);
    QFETCH(bool, besideProgram);
    QFETCH(bool, inst);
    QFETCH(QString, expected);
    removeMade();
    if (besideProgram)
        QVERIFY(touch(beside));
    if (inst)
        QVERIFY(touch(installed));

    QTemporaryDir cwd;
    QVERIFY(cwd.isValid());
    const QString localPage = cwd.path() + QStringLiteral("/build/html/index.html");
    if (local)
        QVERIFY(touch(localPage));
    const QString old = QDir::currentPath();
    QVERIFY(QDir::setCurrent(cwd.path()));
    const QUrl url = HelpOpener::helpUrl();
    QList<QUrl> seen;
    HelpOpener::setHandler([&seen](const QUrl &u) {
        seen << u;
        return true;
    });
    const bool opened = HelpOpener::open();
    HelpOpener::setHandler({});
    const QString failure = HelpOpener::failureText();
    QDir::setCurrent(old);

    const QMap<QString, QString> paths = {
        {"local", localPage}, {"beside", beside}, {"installed", installed}};
    if (expected.isEmpty()) {
        QVERIFY(url.isEmpty());
        QVERIFY(!opened);
        QVERIFY(seen.isEmpty());
        // The operator is told where the pages were looked for.
        QVERIFY2(failure.startsWith(QStringLiteral("Страницы помощи не найдены")),
                 qPrintable(failure));
        for (const QString &p : paths)
            QVERIFY2(failure.contains(QDir::toNativeSeparators(p)), qPrintable(p));
    } else {
        QCOMPARE(url, QUrl::fromLocalFile(paths.value(expected)));
        QVERIFY(opened);
        QCOMPARE(seen, QList<QUrl>{url});
    }
}

QTEST_GUILESS_MAIN(TestHelpOpener)
#include "tst_helpopener.moc"

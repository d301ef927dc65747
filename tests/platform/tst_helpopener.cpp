#include "helpopener.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// The page beside the working directory wins; without it an installed program's pages are
// found relative to the program, as an unpacked package keeps them.
class TestHelpOpener : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void lookup_data();
    void lookup();

private:
    static bool touch(const QString &path);
    QString installed;
    QString installedTop;
    bool madeInstalledTop = false;
};

bool TestHelpOpener::touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("<html></html>") > 0;
}

void TestHelpOpener::initTestCase()
{
    // <build>/tests/../share: nothing else in the build tree lives there.
    const QString exeDir = QCoreApplication::applicationDirPath();
    installedTop = QDir::cleanPath(exeDir + QStringLiteral("/../share"));
    installed = QDir::cleanPath(exeDir + QStringLiteral("/../share/doc/telvo/html/index.html"));
    madeInstalledTop = !QFileInfo::exists(installedTop);
}

void TestHelpOpener::cleanupTestCase()
{
    if (madeInstalledTop)
        QDir(installedTop).removeRecursively();
    else
        QFile::remove(installed);
}

void TestHelpOpener::lookup_data()
{
    QTest::addColumn<bool>("local");
    QTest::addColumn<bool>("inst");
    QTest::addColumn<bool>("expectInstalled");
    QTest::newRow("source tree only") << true << false << false;
    QTest::newRow("both: working directory first") << true << true << false;
    QTest::newRow("installed only") << false << true << true;
    // Nothing opens then; the path the operator would look for is the usual one.
    QTest::newRow("neither") << false << false << false;
}

void TestHelpOpener::lookup()
{
    QFETCH(bool, local);
    QFETCH(bool, inst);
    QFETCH(bool, expectInstalled);
    if (madeInstalledTop)
        QDir(installedTop).removeRecursively();
    QFile::remove(installed);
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
    QUrl seen;
    HelpOpener::setHandler([&seen](const QUrl &u) {
        seen = u;
        return true;
    });
    QVERIFY(HelpOpener::open());
    HelpOpener::setHandler({});
    QDir::setCurrent(old);

    QCOMPARE(url, QUrl::fromLocalFile(expectInstalled ? installed : localPage));
    QCOMPARE(seen, url);
}

QTEST_GUILESS_MAIN(TestHelpOpener)
#include "tst_helpopener.moc"

#include "portlock.h"
#include "sensorptypeer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSerialPort>
#include <QSysInfo>
#include <QtTest>

#include <cstring>
#include <utime.h>

// Lock files of serial devices: the PID they name, and whether their owner still lives. A
// live owner's lock stops the open, however old the file; a dead owner's does not.
class TestPortLock : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void pidFromLock_data();
    void pidFromLock();
    void owner_data();
    void owner();
    void openLeavesALiveLockAlone_data();
    void openLeavesALiveLockAlone();

private:
    static QByteArray uucp(qint64 pid)
    {
        return QByteArray::number(pid).rightJustified(10, ' ') + '\n';
    }
    // Writes the lock, dated `ageS` seconds back, where the port library looks for it.
    static bool writeLock(const QString &file, const QByteArray &content, int ageS);

    QProcess live;
    qint64 livePid = 0;
    qint64 deadPid = 0;
    QStringList written;
};

bool TestPortLock::writeLock(const QString &file, const QByteArray &content, int ageS)
{
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
        return false;
    f.close();
    utimbuf t{};
    t.actime = t.modtime = time(nullptr) - ageS;
    return ::utime(QFile::encodeName(file).constData(), &t) == 0;
}

void TestPortLock::initTestCase()
{
    live.start(QStringLiteral("sleep"), {QStringLiteral("120")});
    QVERIFY(live.waitForStarted());
    livePid = live.processId();
    QProcess gone;
    gone.start(QStringLiteral("sleep"), {QStringLiteral("120")});
    QVERIFY(gone.waitForStarted());
    deadPid = gone.processId();
    gone.kill();
    QVERIFY(gone.waitForFinished());
    QVERIFY(deadPid > 0 && deadPid != livePid);
}

void TestPortLock::cleanupTestCase()
{
    live.kill();
    live.waitForFinished();
    for (const QString &f : qAsConst(written))
        QFile::remove(f);
}

void TestPortLock::pidFromLock_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("pid");
    qint32 binary = 4660;
    QByteArray raw(4, '\0');
    std::memcpy(raw.data(), &binary, 4);
    QTest::newRow("uucp ascii") << QByteArray("      4660\n") << qint64(4660);
    QTest::newRow("ascii without newline") << QByteArray("4660") << qint64(4660);
    QTest::newRow("port library's") << QByteArray("4660\ntelvo\nstation\n") << qint64(4660);
    QTest::newRow("binary int") << raw << qint64(4660);
    QTest::newRow("empty") << QByteArray() << qint64(0);
    QTest::newRow("words") << QByteArray("locked by me\n") << qint64(0);
    QTest::newRow("digits and words") << QByteArray("4660abc\n") << qint64(0);
    QTest::newRow("negative") << QByteArray("-4660\n") << qint64(0);
    QTest::newRow("zero") << QByteArray("         0\n") << qint64(0);
}

void TestPortLock::pidFromLock()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, pid);
    QCOMPARE(portlock::pidFromLock(content), pid);
}

void TestPortLock::owner_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("ageS");
    QTest::addColumn<bool>("holds");
    QTest::newRow("no lock") << "none" << 0 << false;
    QTest::newRow("live owner, fresh") << "live" << 0 << true;
    // The port library takes a lock older than 30 s for stale, whoever holds it.
    QTest::newRow("live owner, a minute old") << "live" << 60 << true;
    QTest::newRow("live owner, binary") << "live-binary" << 60 << true;
    QTest::newRow("live owner, port library's format") << "live-qt" << 60 << true;
    QTest::newRow("this process") << "self" << 60 << true;
    QTest::newRow("owner gone") << "dead" << 60 << false;
    QTest::newRow("no PID in it") << "garbage" << 60 << true;
    QTest::newRow("another host's") << "other-host" << 60 << true;
}

void TestPortLock::owner()
{
    QFETCH(QString, kind);
    QFETCH(int, ageS);
    QFETCH(bool, holds);
    // A device path of this test's own: no other test or program locks it.
    const QString port = QDir::current().filePath(QStringLiteral("ttyLOCK"));
    const QString file = portlock::ownLockFile(port);
    QVERIFY(!file.isEmpty());
    QVERIFY(portlock::lockFiles(port).contains(file));
    written << file;
    QFile::remove(file);
    QByteArray content;
    qint64 pid = livePid;
    qint32 binary = qint32(livePid);
    if (kind == QLatin1String("live"))
        content = uucp(livePid);
    else if (kind == QLatin1String("live-binary"))
        content = QByteArray(reinterpret_cast<const char *>(&binary), 4);
    else if (kind == QLatin1String("live-qt"))
        content = QByteArray::number(livePid) + "\nsleep\n" +
                  QSysInfo::machineHostName().toLocal8Bit() + '\n';
    else if (kind == QLatin1String("self"))
        content = uucp(pid = QCoreApplication::applicationPid());
    else if (kind == QLatin1String("dead"))
        content = uucp(deadPid);
    else if (kind == QLatin1String("garbage")) {
        content = "busy\n";
        pid = -1;
    } else if (kind == QLatin1String("other-host")) {
        // Its owner's PID means nothing here, even where no such process runs.
        content = QByteArray::number(deadPid) + "\nterm\nelsewhere.invalid\n";
        pid = deadPid;
    }
    if (kind != QLatin1String("none"))
        QVERIFY(writeLock(file, content, ageS));

    const portlock::Owner o = portlock::owner(port);
    QCOMPARE(o.holds(), holds);
    if (holds) {
        QCOMPARE(o.pid, pid);
        QCOMPARE(QFileInfo(o.lockFile).canonicalFilePath(), QFileInfo(file).canonicalFilePath());
    }
    // Asking touches nothing.
    if (kind != QLatin1String("none")) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), content);
    }
    QFile::remove(file);
}

void TestPortLock::openLeavesALiveLockAlone_data()
{
    QTest::addColumn<bool>("ownerAlive");
    QTest::newRow("owner alive") << true;
    QTest::newRow("owner gone") << false;
}

// The device behind a pty: with a live owner's old lock nothing is opened and the other
// program's lock stays as it was; a dead owner's lock gives way.
void TestPortLock::openLeavesALiveLockAlone()
{
    QFETCH(bool, ownerAlive);
    SensorPtyPeer peer;
    QVERIFY(peer.isValid());
    QSerialPort port;
    port.setPortName(peer.slavePath());
    const QString file = portlock::ownLockFile(port.portName());
    QVERIFY(!file.isEmpty());
    written << file;
    const QByteArray content = uucp(ownerAlive ? livePid : deadPid);
    QVERIFY(writeLock(file, content, 60));

    portlock::Owner o;
    const portlock::OpenResult result = portlock::open(&port, QIODevice::ReadWrite, &o);
    if (ownerAlive) {
        QCOMPARE(int(result), int(portlock::OpenResult::Locked));
        QVERIFY(!port.isOpen());
        QCOMPARE(o.pid, livePid);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), content);
        QVERIFY(portlock::refusalText(peer.slavePath(), o)
                    .contains(QStringLiteral("process %1").arg(livePid)));
    } else {
        QCOMPARE(int(result), int(portlock::OpenResult::Opened));
        QVERIFY(port.isOpen());
        QVERIFY(!o.holds());
        port.close();
    }
    QFile::remove(file);
}

QTEST_MAIN(TestPortLock)
#include "tst_portlock.moc"

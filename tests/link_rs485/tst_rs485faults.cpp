#include "logger.h"
#include "modbusvtdetect.h"
#include "readinglog.h"
#include "serialportlocator.h"
#include "simprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

using namespace rs485test;

// The driver against rs485sim's faults on the line: lost and corrupted replies recover after
// the time-out, exceptions, noise and other slaves' bytes cost no reading.
class TestRs485Faults : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void faultRecovers_data();
    void faultRecovers();
    void noiseBurst();

private:
    QObject *owner = nullptr;
};

void TestRs485Faults::initTestCase()
{
    QFile::remove(QStringLiteral("telvo.ini"));
    QFile::remove(QStringLiteral("telvo.log"));
    owner = new QObject(this);
    QVERIFY(Logger::instance(owner));
}

void TestRs485Faults::faultRecovers_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("waitsForTimeout");
    QTest::newRow("lost reply") << "drop" << true;
    QTest::newRow("corrupted crc") << "badcrc" << true;
    QTest::newRow("two lost replies") << "drop:2" << true;
    QTest::newRow("exception") << "exception" << false;
    QTest::newRow("garbage before the reply") << "garbage" << false;
    QTest::newRow("another slave's reply first") << "foreign" << false;
    QTest::newRow("reply in pieces") << "split" << false;
}

void TestRs485Faults::faultRecovers()
{
    QFETCH(QString, fault);
    QFETCH(bool, waitsForTimeout);
    SimProcess sim;
    QVERIFY2(sim.start(QStringLiteral("rs485sim"), {"--slave", "address=17,serial=4242"}),
             qPrintable(sim.errorString()));
    auto *link = new SerialPortLocator(sim.path(0), owner);
    QVERIFY(link->isOpen());
    auto *detect = new ModbusVTDetect(sim.path(0), owner);
    detect->setModbusAddress(17);
    detect->setLocator(link);
    ReadingLog log(detect);
    detect->Init();
    QVERIFY(log.waitFor(2, 8000));
    QCOMPARE(detect->SerialNumber(), 4242);
    QVERIFY(sim.command(QStringLiteral("count 17 104000"))); // point 4: value 600

    const int before = log.stamps.size();
    const int asked = requestLines(sim).size();
    QVERIFY(sim.command(QStringLiteral("fault 17 ") + fault));
    // Readings go on; the spoilt exchange is followed by a good one.
    QVERIFY(log.waitFor(before + 4, 10000));
    QTRY_COMPARE_WITH_TIMEOUT(log.stamps.last().second, 600.0f, 5000);
    const qint64 gap = log.largestGapFrom(before);
    const QStringList reqs = requestLines(sim).mid(asked);
    int spoilt = -1;
    for (int i = 0; i < reqs.size() && spoilt < 0; ++i)
        if (!reqs[i].endsWith(QLatin1String(" reply")))
            spoilt = i;
    QVERIFY2(spoilt >= 0, qPrintable(reqs.join('\n')));
    int good = spoilt;
    while (good < reqs.size() && !reqs[good].endsWith(QLatin1String(" reply")))
        ++good;
    QVERIFY(good < reqs.size());
    const qint64 recovery =
        reqs[good].section(' ', 1, 1).toLongLong() - reqs[spoilt].section(' ', 1, 1).toLongLong();
    qInfo("%s: asked again after %lld ms, longest gap between readings %lld ms", qPrintable(fault),
          recovery, gap);
    const int spoiltCount = good - spoilt;
    // One lost reply is asked again at its time-out; after that the slave counts as silent
    // and is asked every retry interval, sparing the line.
    const int expected = spoiltCount == 1
                             ? ModbusVTDetect::kReplyTimeoutMs
                             : ModbusVTDetect::kReplyTimeoutMs +
                                   (spoiltCount - 1) * ModbusVTDetect::kRetryIntervalMs;
    if (waitsForTimeout) {
        QVERIFY(recovery >= expected - 100);
        QVERIFY(recovery <= expected + 1500);
    } else {
        QVERIFY(recovery < ModbusVTDetect::kReplyTimeoutMs);
    }
    QVERIFY(gap <= expected + 1500);
    // Never more than one poll waiting.
    QVERIFY(detect->PendingReads().count(qMakePair(37, 2)) <= 1);
    detect->Release();
    link->closeAndDelete();
}

void TestRs485Faults::noiseBurst()
{
    SimProcess sim;
    QVERIFY2(sim.start(QStringLiteral("rs485sim"), {}), qPrintable(sim.errorString()));
    auto *link = new SerialPortLocator(sim.path(0), owner);
    auto *detect = new ModbusVTDetect(sim.path(0), owner);
    detect->setModbusAddress(17);
    detect->setLocator(link);
    ReadingLog log(detect);
    detect->Init();
    QVERIFY(log.waitFor(2, 8000));
    for (int i = 0; i < 5; ++i)
        QVERIFY(sim.command(QStringLiteral("noise 700")));
    const int before = log.stamps.size();
    QVERIFY(sim.command(QStringLiteral("count 17 110000"))); // point 10: value 0
    QVERIFY(log.waitFor(before + 4, 10000));
    QTRY_COMPARE_WITH_TIMEOUT(log.stamps.last().second, 0.0f, 5000);
    QVERIFY(log.largestGapFrom(before) <= ModbusVTDetect::kReplyTimeoutMs + 1500);
    detect->Release();
    link->closeAndDelete();
}

QTEST_MAIN(TestRs485Faults)
#include "tst_rs485faults.moc"

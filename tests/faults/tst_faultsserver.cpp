#include "detectfactory.h"
#include "detectwatcher.h"
#include "faultsupport.h"
#include "logger.h"
#include "mbtcplocator.h"
#include "measserverdetect.h"
#include "meassimprocess.h"
#include "telvosettings.h"
#include "testenv.h"

#include <QDir>
#include <QRandomGenerator>
#include <QUdpSocket>
#include <QtTest>

// A measurement server that goes away, comes back, answers as something else, and a line
// flooded with datagrams: no hang, no sensor from a server that is not one, and the real
// server's readings still counted. A server that restarts is reconnected by itself.
namespace
{
const QString kAddress = QStringLiteral("127.0.87.1");
const int kRate = 20; // readings per second per sensor

QList<MeasServerDetect *> serverDetects(const QList<TelvoAbstractDetect *> &found)
{
    QList<MeasServerDetect *> out;
    for (TelvoAbstractDetect *d : found)
        if (auto *m = qobject_cast<MeasServerDetect *>(d))
            out << m;
    return out;
}
} // namespace

class TstFaultsServer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void serverFaults_data();
    void serverFaults();
    void datagramFlood();
    void restartResumesWithoutSearch();
    void datagramsWithoutConnectionAreNoReadiness();
    void releasedSensorsJoinAgainWhenServerIsBack();

private:
    QList<MeasServerDetect *> search();
    QObject *owner = nullptr;
    MeasSimProcess sim;
    DetectFactory *factory = nullptr;
};

void TstFaultsServer::initTestCase()
{
    owner = new QObject(this);
    QVERIFY(Logger::instance(owner));
    auto *settings = new TelvoSettings(QDir::current().filePath(QStringLiteral("telvo.ini")), owner);
    TelvoSettings::setInstance(settings);
    settings->setValue(TelvoSettings::SystemPorts, false);
    settings->setValue(TelvoSettings::ExtraPorts, QStringList());
    settings->setValue(TelvoSettings::EnModbusTcp, true);
    settings->setValue(TelvoSettings::ListMbAddr, QStringList{kAddress});
    QVERIFY(sim.start(testenv::simPath(QStringLiteral("measserversim")),
                      {"--address", kAddress, "--sensors", "2", "--first-id", "700", "--rate",
                       QString::number(kRate), "--stdin-quit"}));
    factory = new DetectFactory(owner);
}

void TstFaultsServer::cleanupTestCase()
{
    sim.quit();
    delete owner;
}

QList<MeasServerDetect *> TstFaultsServer::search()
{
    factory->findDetects();
    return serverDetects(factory->getDetects());
}

void TstFaultsServer::serverFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("heal");
    QTest::addColumn<bool>("listedStayReady"); // the sensors found before the fault
    QTest::addColumn<int>("foundDuring");      // sensors a search finds during the fault
    QTest::newRow("server stopped") << "stop"
                                    << "start" << false << 0;
    QTest::newRow("datagrams paused") << "pause"
                                      << "resume" << false << 2;
    QTest::newRow("wrong signature") << "signature bad"
                                     << "signature good" << true << 0;
}

void TstFaultsServer::serverFaults()
{
    QFETCH(QString, fault);
    QFETCH(QString, heal);
    QFETCH(bool, listedStayReady);
    QFETCH(int, foundDuring);

    QList<MeasServerDetect *> listed = search();
    QCOMPARE(listed.size(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(listed[0]->IsReady() && listed[1]->IsReady(), 3000);

    GapWatch watch;
    watch.start();
    QVERIFY(sim.command(fault.toLatin1()));
    if (listedStayReady) {
        QTest::qWait(1500);
        QVERIFY(listed[0]->IsReady());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!listed[0]->IsReady() && !listed[1]->IsReady(), 10000);
    }
    const QList<MeasServerDetect *> during = search();
    QCOMPARE(during.size(), foundDuring);
    watch.stop();
    qInfo("longest event-loop gap %lld ms", watch.longestGapMs());
    QVERIFY2(watch.longestGapMs() < 750, qPrintable(QString::number(watch.longestGapMs())));

    QVERIFY(sim.command(heal.toLatin1()));
    const QList<MeasServerDetect *> after = search();
    QCOMPARE(after.size(), 2);
    QCOMPARE(after[1]->SerialNumber(), 701);
    QSignalSpy readings(after[1], &TelvoAbstractDetect::NewMeasure);
    QTRY_VERIFY_WITH_TIMEOUT(readings.count() >= 5, 5000);
    QVERIFY(after[1]->IsReady());

    for (MeasServerDetect *d : listed + during + after)
        d->Release();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TstFaultsServer::datagramFlood()
{
    const QList<MeasServerDetect *> found = search();
    QCOMPARE(found.size(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(found[0]->IsReady(), 3000);
    int readings = 0;
    QList<float> values;
    // The sensors outlive a check that fails here; the counting stops with this test.
    QObject scope;
    for (MeasServerDetect *d : found)
        connect(d, &TelvoAbstractDetect::NewMeasure, &scope, [&readings] { ++readings; });
    QVERIFY(sim.command("value 0 12345"));
    QTRY_COMPARE_WITH_TIMEOUT(found[0]->Value(), 12.345f, 3000);
    connect(found[0], &TelvoAbstractDetect::NewMeasure, &scope,
            [&values](float v) { values << v; });

    // A flooding sender in another process, so that this event loop only receives. The junk
    // is never 7 bytes long: a random 7-byte datagram is a well-formed record, which a sender
    // on this PC may post like the server itself (the protocol has no authentication).
    const QString script = QStringLiteral(
        "import os,socket,sys,time\n"
        "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
        "end=time.time()+3;n=0\n"
        "while time.time()<end:\n"
        "  for i in range(200):\n"
        "    k=1+n%300\n"
        "    s.sendto(os.urandom(8 if k==7 else k),('%1',50101));n+=1\n"
        "  time.sleep(0.01)\n"
        "print(n)\n")
                               .arg(kAddress);
    QProcess flooder;
    const long rssBefore = residentKb();
    GapWatch watch;
    watch.start();
    readings = 0;
    values.clear();
    QElapsedTimer clock;
    clock.start();
    flooder.start(QStringLiteral("python3"), {QStringLiteral("-c"), script});
    QVERIFY(flooder.waitForStarted());
    while (flooder.state() != QProcess::NotRunning && clock.elapsed() < 20000)
        QTest::qWait(50);
    watch.stop();
    const qint64 ms = clock.elapsed();
    const long rssAfter = residentKb();
    const int sent = flooder.readAllStandardOutput().trimmed().toInt();
    qInfo("%d junk datagrams in %lld ms (%.0f/s); %d readings of the real server (%.0f/s), "
          "longest loop gap %lld ms, resident %ld -> %ld kB",
          sent, ms, sent * 1000.0 / ms, readings, readings * 1000.0 / ms, watch.longestGapMs(),
          rssBefore, rssAfter);
    QVERIFY(sent > 20000);
    QVERIFY2(watch.longestGapMs() < 750, qPrintable(QString::number(watch.longestGapMs())));
    // Two sensors at kRate each: at least half of what the server sent still came through.
    QVERIFY2(readings >= int(2 * kRate * ms / 1000 / 2), qPrintable(QString::number(readings)));
    if (kResidentSizeTells)
        QVERIFY(rssAfter - rssBefore < 20000);
    for (float v : qAsConst(values))
        QCOMPARE(v, 12.345f);
    QVERIFY(found[0]->IsReady() && found[1]->IsReady());
    QVERIFY(sim.command("value 0 motion"));
    for (MeasServerDetect *d : found)
        d->Release();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TstFaultsServer::restartResumesWithoutSearch()
{
    TelvoSettings::instance()->setValue(TelvoSettings::AutoSearch, true);
    const QList<MeasServerDetect *> listed = search();
    QCOMPARE(listed.size(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(listed[0]->IsReady() && listed[1]->IsReady(), 3000);
    const QString lost = QStringLiteral("server lost: ") + kAddress;
    const QString back = QStringLiteral("server back: ") + kAddress;
    const QString attempt =
        QStringLiteral("client ") + kAddress + QStringLiteral(":502 : state : 1");
    const int lostBefore = testenv::logLineCount(lost);
    const int backBefore = testenv::logLineCount(back);

    QVERIFY(sim.command("stop"));
    QTRY_VERIFY_WITH_TIMEOUT(!listed[0]->IsReady() && !listed[1]->IsReady(), 3000);
    const int attemptsBefore = testenv::logLineCount(attempt);
    QTest::qWait(10000);
    // Asked again after 1, 2, 4 and 8 s; not one log line per attempt.
    QCOMPARE(testenv::logLineCount(attempt), attemptsBefore);
    QCOMPARE(testenv::logLineCount(lost), lostBefore + 1);

    QVERIFY(sim.command("start"));
    QElapsedTimer clock;
    clock.start();
    QSignalSpy readings(listed[1], &TelvoAbstractDetect::NewMeasure);
    QTRY_VERIFY_WITH_TIMEOUT(listed[0]->IsReady() && listed[1]->IsReady(), 20000);
    qInfo("restart to ready again: %lld ms", clock.elapsed());
    // The attempt after 8 s would fall at 15 s from the stop, 5 s after the restart; the
    // server's first datagrams bring it forward.
    QVERIFY2(clock.elapsed() <= 3000, qPrintable(QString::number(clock.elapsed())));
    QTRY_VERIFY_WITH_TIMEOUT(readings.count() >= 5, 3000);
    QCOMPARE(testenv::logLineCount(back), backBefore + 1);

    for (MeasServerDetect *d : listed)
        d->Release();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The server's Modbus side is down while its datagrams go on: its sensors are not ready (the
// list and the indicators agree: no connection, no readiness), the client tries again at the
// datagrams' pace, at most once a second, and is ready within moments of the server's return
// however long it was away.
void TstFaultsServer::datagramsWithoutConnectionAreNoReadiness()
{
    TelvoSettings::instance()->setValue(TelvoSettings::AutoSearch, true);
    const QList<MeasServerDetect *> listed = search();
    QCOMPARE(listed.size(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(listed[0]->IsReady() && listed[1]->IsReady(), 3000);
    MBTcpLocator *client = nullptr;
    for (MBTcpLocator *c : factory->serverClients())
        if (c->addressText() == kAddress + QStringLiteral(":502"))
            client = c;
    QVERIFY(client);

    QVERIFY(sim.command("modbus off"));
    QTRY_VERIFY_WITH_TIMEOUT(!listed[0]->IsReady() && !listed[1]->IsReady(), 3000);
    int attempts = 0;
    QObject scope; // the client outlives a check that fails here
    connect(client, &QModbusDevice::stateChanged, &scope, [&attempts](QModbusDevice::State s) {
        attempts += s == QModbusDevice::ConnectingState;
    });
    int readySamples = 0;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this,
            [&] { readySamples += listed[0]->IsReady() + listed[1]->IsReady(); });
    sampler.start(20);
    QSignalSpy readings(listed[1], &TelvoAbstractDetect::NewMeasure);
    // Long enough for the timed attempts to space out to 8 s and more.
    QTest::qWait(10000);
    sampler.stop();
    qInfo("%d connection attempts in 10 s while datagrams came", attempts);
    QCOMPARE(readySamples, 0);
    QVERIFY(readings.count() >= 5 * kRate);
    QVERIFY2(attempts >= 6 && attempts <= 12, qPrintable(QString::number(attempts)));

    QVERIFY(sim.command("modbus on"));
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(listed[0]->IsReady() && listed[1]->IsReady(), 12000);
    qInfo("Modbus back to ready: %lld ms", clock.elapsed());
    QVERIFY2(clock.elapsed() <= 2500, qPrintable(QString::number(clock.elapsed())));

    for (MeasServerDetect *d : listed)
        d->Release();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A search while the server was away let its sensors go; once the client has reconnected by
// itself and read the server again, the sensors join the list without a search.
void TstFaultsServer::releasedSensorsJoinAgainWhenServerIsBack()
{
    TelvoSettings::instance()->setValue(TelvoSettings::AutoSearch, true);
    qRegisterMetaType<QList<TelvoAbstractDetect *>>();
    // The watcher works with the program's discovery service, the single instance.
    DetectFactory *service = DetectFactory::instance(owner);
    QList<QPointer<TelvoAbstractDetect>> listed;
    DetectWatcher watcher(
        [&listed] {
            QList<TelvoAbstractDetect *> out;
            for (const auto &d : qAsConst(listed))
                if (d)
                    out << d;
            return out;
        },
        owner);
    service->findDetects();
    for (TelvoAbstractDetect *d : service->getDetects())
        listed << d;
    QCOMPARE(listed.size(), 2);
    watcher.rememberPorts();
    QTRY_VERIFY_WITH_TIMEOUT(listed[0]->IsReady() && listed[1]->IsReady(), 3000);

    QVERIFY(sim.command("stop"));
    QTRY_VERIFY_WITH_TIMEOUT(!listed[0]->IsReady() && !listed[1]->IsReady(), 3000);
    // The operator's search: the sensors that are not ready are released; nothing is found.
    for (const auto &d : qAsConst(listed))
        d->Release();
    listed.clear();
    service->findDetects();
    QCOMPARE(service->getDetects().size(), 0);
    watcher.rememberPorts();

    QSignalSpy joined(&watcher, &DetectWatcher::detectsFound);
    QVERIFY(sim.command("start"));
    // A round of the watcher may end while the command waits for its answer.
    QTRY_VERIFY_WITH_TIMEOUT(joined.count() >= 1, 15000);
    const auto found = joined.takeFirst().at(0).value<QList<TelvoAbstractDetect *>>();
    QCOMPARE(found.size(), 2);
    QCOMPARE(found[0]->SerialNumber(), 700);
    QCOMPARE(found[1]->SerialNumber(), 701);
    for (TelvoAbstractDetect *d : found)
        listed << d;
    QSignalSpy readings(found[1], &TelvoAbstractDetect::NewMeasure);
    QTRY_VERIFY_WITH_TIMEOUT(readings.count() >= 5, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(found[0]->IsReady() && found[1]->IsReady(), 3000);
    // Listed now: the next rounds add nothing more.
    QTest::qWait(2 * DetectWatcher::kIntervalMs + 500);
    QCOMPARE(joined.count(), 0);
    watcher.stop();
    for (TelvoAbstractDetect *d : found)
        d->Release();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QTEST_MAIN(TstFaultsServer)
#include "tst_faultsserver.moc"

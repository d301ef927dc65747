// The measurement-server client against a Modbus TCP server we did not write (pymodbus).

#include "logger.h"
#include "mbtcplocator.h"
#include "meassimprocess.h"
#include "testenv.h"

#include <QtTest>

namespace
{
const QString kAddress = QStringLiteral("127.0.7.1");

struct Request {
    int ms = 0;
    QByteArray kind;
    int first = 0;
    int second = 0;
};

QList<Request> requests(const MeasSimProcess &server, int from = 0)
{
    QList<Request> out;
    const QList<QByteArray> lines = server.lines();
    for (int i = from; i < lines.size(); ++i) {
        const QList<QByteArray> w = lines[i].split(' ');
        if (w.size() == 5 && w[0] == "REQ")
            out.append({w[1].toInt(), w[2], w[3].toInt(), w[4].toInt()});
    }
    return out;
}

bool isScanRead(const Request &r)
{
    return r.kind == "read" && r.second == 1 && (r.first - 512) % 128 == 3;
}

void configure(MBTcpLocator &client, const QString &address)
{
    client.setConnectionParameter(QModbusDevice::NetworkPortParameter, 502);
    client.setConnectionParameter(QModbusDevice::NetworkAddressParameter, address);
    client.setTimeout(4750);
    client.setNumberOfRetries(10);
}
} // namespace

class TestMBTcpLocator : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void initialisationSequence();
    void cacheAfterInitialisation();
    void writeSensorCommand_data();
    void writeSensorCommand();
    void writeWhileUnconnected();
    void repeatedWritesLoggedOnce();
    void activeFlagScan();
    void readEdges();

private:
    QObject holder;
    MeasSimProcess server;
    MBTcpLocator *client = nullptr;
    int startLine = 0;
};

void TestMBTcpLocator::initTestCase()
{
    Logger::instance(&holder);
    const QString script =
        testenv::sourceDir() + QStringLiteral("/tests/link_server/pymodbus_measserver.py");
    QVERIFY2(
        server.start(QStringLiteral("/usr/bin/python3"),
                     {script, QStringLiteral("--address"), kAddress, QStringLiteral("--sensors"),
                      QStringLiteral("3"), QStringLiteral("--size"), QStringLiteral("1024")}),
        "pymodbus server did not start");
    startLine = server.lineCount();
    client = new MBTcpLocator(&holder);
    configure(*client, kAddress);
    // As discovery does: the sequence starts whenever the client connects.
    connect(client, &QModbusDevice::stateChanged, client, [this](QModbusDevice::State s) {
        if (s == QModbusDevice::ConnectedState)
            client->startInit();
    });
    QVERIFY(client->connectDevice());
}

void TestMBTcpLocator::cleanupTestCase()
{
    client->disconnectDevice();
    server.quit();
}

void TestMBTcpLocator::initialisationSequence()
{
    // Header, list, three blocks, then the scan: wait for the second round of the scan.
    QTRY_VERIFY2_WITH_TIMEOUT(requests(server, startLine).size() >= 9,
                              qPrintable(QStringLiteral("client state %1 (%2), %3 server lines")
                                             .arg(int(client->state()))
                                             .arg(client->errorString())
                                             .arg(server.lineCount())),
                              15000);
    const QList<Request> reqs = requests(server, startLine);
    const QList<QPair<int, int>> expected = {{1, 16},  {256, 3}, {512, 48}, {640, 48}, {768, 48},
                                             {515, 1}, {643, 1}, {771, 1},  {515, 1}};
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(reqs[i].kind, QByteArray("read"));
        QCOMPARE(qMakePair(reqs[i].first, reqs[i].second), expected[i]);
    }
    // Steps of 500 ms from the header on; the scan's first read one stop tick (500 ms) plus
    // one scan tick (200 ms) after the last block; then 200 ms apart.
    const QList<int> gaps = {500, 500, 500, 500, 700, 200, 200, 200};
    for (int i = 0; i < gaps.size(); ++i) {
        const int gap = reqs[i + 1].ms - reqs[i].ms;
        QVERIFY2(qAbs(gap - gaps[i]) <= 150,
                 qPrintable(QStringLiteral("request %1: %2 ms after the previous, expected %3")
                                .arg(i + 1)
                                .arg(gap)
                                .arg(gaps[i])));
    }
    QVERIFY(client->isScanning());
    QVERIFY(!client->isInitialising());

    const QStringList log = measLogLines();
    for (const QString &line : {QStringLiteral("Request. step -2. count detects 0"),
                                QStringLiteral("Request. step -1. count detects 3"),
                                QStringLiteral("Request. step 0. count detects 3"),
                                QStringLiteral("Request. step 2. count detects 3"),
                                QStringLiteral("Init timer stopped. step 3. count detects 3"),
                                QStringLiteral("[1] = 27941"), QStringLiteral("[2] = 45431"),
                                QStringLiteral("[16] = 3"), QStringLiteral("[257] = 20001"),
                                QStringLiteral("[512] = 65535"), QStringLiteral("[513] = 64536")}) {
        QVERIFY2(log.contains(line), qPrintable(line));
    }
    QVERIFY(!log.contains(QStringLiteral("Request. step 3. count detects 3")));
}

void TestMBTcpLocator::cacheAfterInitialisation()
{
    QTRY_VERIFY_WITH_TIMEOUT(client->isScanning(), 15000);
    QVERIFY(client->isMeasServer());
    QCOMPARE(client->sensorCount(), 3);
    QCOMPARE(client->sensorId(0), 20000);
    QCOMPARE(client->sensorId(2), 20002);
    QCOMPARE(client->indexOfId(20001), 1);
    QCOMPARE(client->sensorValue(2), -3.0f);
    QCOMPARE(client->sensorActive(1), true);
    QCOMPARE(client->sensorTypeText(2),
             QStringLiteral("Датчик с частотным преобразованием с ADG419"));
    QCOMPARE(client->sensorDate(0), QDate(2021, 3, 15));
    QCOMPARE(client->sensorRangeMin(0), -5);
    QCOMPARE(client->sensorRangeMax(0), 5);
    QCOMPARE(client->sensorUserName(1), QStringLiteral("pm1"));
    QCOMPARE(client->addressText(), kAddress + QStringLiteral(":502"));
}

void TestMBTcpLocator::writeSensorCommand_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("reg"); // 0: no write reaches the server
    QTest::addColumn<int>("written");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("sensor 2, value 1") << 2 << 1 << 772 << 1 << "modbus tcp write: 772";
    QTest::newRow("low 8 bits only") << 0 << 0x1FF << 516 << 255 << "modbus tcp write: 516";
    QTest::newRow("beyond the server's map")
        << 5 << 1 << 0 << 0 << "modbus tcp write: ProtocolError";
}

void TestMBTcpLocator::writeSensorCommand()
{
    QFETCH(int, index);
    QFETCH(int, value);
    QFETCH(int, reg);
    QFETCH(int, written);
    QFETCH(QString, logLine);
    QTRY_VERIFY_WITH_TIMEOUT(client->state() == QModbusDevice::ConnectedState, 10000);
    const int from = server.lineCount();
    const int logFrom = measLogLines().size();
    client->writeSensorCommand(index, value);
    QTRY_VERIFY_WITH_TIMEOUT(measLogLines().mid(logFrom).contains(logLine), 10000);
    QList<Request> writes;
    for (const Request &r : requests(server, from)) {
        if (r.kind == "write")
            writes.append(r);
    }
    if (reg == 0) {
        QVERIFY(writes.isEmpty());
    } else {
        QCOMPARE(writes.size(), 1);
        QCOMPARE(writes[0].first, reg);
        QCOMPARE(writes[0].second, written);
    }
}

void TestMBTcpLocator::writeWhileUnconnected()
{
    MBTcpLocator idle;
    configure(idle, QStringLiteral("127.0.7.2"));
    const int logFrom = measLogLines().size();
    // Twice a second per sensor while the server is away: one line.
    for (int i = 0; i < 3; ++i)
        idle.writeSensorCommand(0, 1);
    const QStringList added = measLogLines().mid(logFrom);
    QCOMPARE(added.size(), 1);
    QVERIFY(added[0].startsWith(QStringLiteral("Ошибка записи: ")));
    QCOMPARE(added[0], QStringLiteral("Ошибка записи: ") + idle.errorString());
    // Reads are not sent and leave nothing behind.
    idle.readRegisters(1, 16);
    QCOMPARE(measLogLines().size(), logFrom + 1);
}

// A sensor's command, written again and again: its outcome is logged once, not per write.
void TestMBTcpLocator::repeatedWritesLoggedOnce()
{
    QTRY_VERIFY_WITH_TIMEOUT(client->state() == QModbusDevice::ConnectedState, 10000);
    const int from = server.lineCount();
    const int logFrom = measLogLines().size();
    const auto writesSeen = [this, from] {
        int n = 0;
        for (const Request &r : requests(server, from))
            n += r.kind == "write" && r.first == 644;
        return n;
    };
    for (int i = 0; i < 4; ++i) {
        client->writeSensorCommand(1, 1);
        QTRY_COMPARE_WITH_TIMEOUT(writesSeen(), i + 1, 10000);
    }
    QTest::qWait(200);
    QCOMPARE(measLogLines().mid(logFrom).count(QStringLiteral("modbus tcp write: 644")), 1);
}

void TestMBTcpLocator::activeFlagScan()
{
    QTRY_VERIFY_WITH_TIMEOUT(client->isScanning(), 15000);
    QVERIFY(client->sensorActive(1));
    QVERIFY(server.command("set 643 0"));
    // Each flag is refreshed every 3 x 200 ms.
    QTRY_VERIFY_WITH_TIMEOUT(!client->sensorActive(1), 3000);
    QVERIFY(client->sensorActive(0));
    QVERIFY(client->sensorActive(2));
    QVERIFY(server.command("set 643 2"));
    // Only the value 1 means active.
    QTest::qWait(1000);
    QVERIFY(!client->sensorActive(1));
    QCOMPARE(client->registerCache().value(643), qint16(2));
    QVERIFY(server.command("set 643 1"));
    QTRY_VERIFY_WITH_TIMEOUT(client->sensorActive(1), 3000);
}

void TestMBTcpLocator::readEdges()
{
    QTRY_VERIFY_WITH_TIMEOUT(client->state() == QModbusDevice::ConnectedState, 10000);
    const int from = server.lineCount();
    client->readRegisters(1, 0);
    // Beyond the server's map: an exception reply stores nothing.
    client->readRegisters(1000, 48);
    client->readRegisters(300, 2);
    QTRY_VERIFY_WITH_TIMEOUT(client->registerCache().contains(300), 10000);
    QList<Request> reads;
    for (const Request &r : requests(server, from)) {
        if (!isScanRead(r))
            reads.append(r);
    }
    QCOMPARE(reads.size(), 1);
    QCOMPARE(reads[0].first, 300);
    QCOMPARE(reads[0].second, 2);
    QVERIFY(!client->registerCache().contains(1000));
    QCOMPARE(client->registerCache().value(300), qint16(0));
}

QTEST_GUILESS_MAIN(TestMBTcpLocator)
#include "tst_mbtcplocator.moc"

// Where reading datagrams are received and whose are accepted; the default server address.
// Binds port 50101 on every address and uses 127.0.0.1:502, hence its locks.

#include "detectfactory.h"
#include "logger.h"
#include "mbtcplocator.h"
#include "measserverdetect.h"
#include "measserverprotocol.h"
#include "meassimprocess.h"
#include "telvosettings.h"
#include "testenv.h"

#include <QUdpSocket>
#include <QtTest>

namespace
{
void configure(MBTcpLocator &client, const QString &address)
{
    client.setConnectionParameter(QModbusDevice::NetworkPortParameter, 502);
    client.setConnectionParameter(QModbusDevice::NetworkAddressParameter, address);
    client.setTimeout(4750);
    client.setNumberOfRetries(10);
    QObject::connect(&client, &QModbusDevice::stateChanged, &client,
                     [&client](QModbusDevice::State s) {
                         if (s == QModbusDevice::ConnectedState)
                             client.startInit();
                     });
}

QByteArray record(quint16 id, bool pressed, qint32 raw)
{
    measserver::Record r;
    r.id = id;
    r.pressed = pressed;
    r.raw = raw;
    return measserver::encodeRecord(r);
}

// Readings of one identifier seen on a client.
QList<float> readingsOf(const QSignalSpy &spy, int id)
{
    QList<float> out;
    for (const QList<QVariant> &args : spy) {
        if (args.at(0).toInt() == id)
            out.append(args.at(1).toFloat());
    }
    return out;
}

QStringList simArgs(const QString &address, const QStringList &more = {})
{
    return QStringList{QStringLiteral("--address"),   address,
                       QStringLiteral("--sensors"),   QStringLiteral("2"),
                       QStringLiteral("--rate"),      QStringLiteral("20"),
                       QStringLiteral("--stdin-quit")} +
           more;
}
} // namespace

class TestMeasServerDatagrams : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void listenerChoice_data();
    void listenerChoice();
    void remoteServersOnlyTheirOwn();
    void localServer();
    void emptyListMeansLocalServer();

private:
    QObject holder;
};

void TestMeasServerDatagrams::initTestCase()
{
    Logger::instance(&holder);
    TelvoSettings::instance(&holder);
}

void TestMeasServerDatagrams::listenerChoice_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("mode");
    QTest::newRow("default server")
        << "127.0.0.1" << int(MBTcpLocator::DatagramMode::ServerAddress);
    QTest::newRow("other loopback")
        << "127.0.20.1" << int(MBTcpLocator::DatagramMode::ServerAddress);
    QTest::newRow("another PC") << "192.0.2.10" << int(MBTcpLocator::DatagramMode::AnyAddress);
    QTest::newRow("host name") << "localhost" << int(MBTcpLocator::DatagramMode::AnyAddress);
}

void TestMeasServerDatagrams::listenerChoice()
{
    QFETCH(QString, address);
    QFETCH(int, mode);
    MBTcpLocator client;
    client.setConnectionParameter(QModbusDevice::NetworkAddressParameter, address);
    // Not connected: no request goes out, but the listener is set up.
    client.startInit();
    QCOMPARE(int(client.effectiveDatagramMode()), mode);
}

void TestMeasServerDatagrams::remoteServersOnlyTheirOwn()
{
    // Two servers "elsewhere" with the same identifiers, both sending to this PC's port.
    const QString a = QStringLiteral("127.0.21.1");
    const QString b = QStringLiteral("127.0.22.1");
    const QString target = QStringLiteral("127.0.0.1");
    MeasSimProcess simA;
    MeasSimProcess simB;
    QVERIFY(simA.start(testenv::simPath(QStringLiteral("measserversim")),
                       simArgs(a, {QStringLiteral("--target"), target})));
    QVERIFY(simB.start(testenv::simPath(QStringLiteral("measserversim")),
                       simArgs(b, {QStringLiteral("--target"), target})));
    QVERIFY(simA.command("value 0 1111"));
    QVERIFY(simB.command("value 0 2222"));

    MBTcpLocator clientA;
    MBTcpLocator clientB;
    configure(clientA, a);
    configure(clientB, b);
    clientA.setDatagramMode(MBTcpLocator::DatagramMode::AnyAddress);
    clientB.setDatagramMode(MBTcpLocator::DatagramMode::AnyAddress);
    QSignalSpy spyA(&clientA, &MBTcpLocator::ReadyMeasure);
    QSignalSpy spyB(&clientB, &MBTcpLocator::ReadyMeasure);
    QVERIFY(clientA.connectDevice());
    QVERIFY(clientB.connectDevice());
    QTRY_VERIFY_WITH_TIMEOUT(clientA.isScanning() && clientB.isScanning(), 10000);
    QCOMPARE(clientA.effectiveDatagramMode(), MBTcpLocator::DatagramMode::AnyAddress);

    QTRY_VERIFY_WITH_TIMEOUT(readingsOf(spyA, 12345).size() >= 3, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(readingsOf(spyB, 12345).size() >= 3, 5000);
    for (float v : readingsOf(spyA, 12345))
        QCOMPARE(v, 1.111f);
    for (float v : readingsOf(spyB, 12345))
        QCOMPARE(v, 2.222f);
    // The newest reading is kept in the cache as well.
    QCOMPARE(clientA.sensorValue(0), 1.111f);
    QCOMPARE(clientB.sensorValue(0), 2.222f);

    // A foreign sender with a plausible record: nobody takes it. Then one from the server's
    // own address, of an identifier it does not list: passed on, but no block is touched.
    QUdpSocket foreign;
    QVERIFY(foreign.bind(QHostAddress(QStringLiteral("127.0.23.9")), 0));
    QUdpSocket fromA;
    QVERIFY(fromA.bind(QHostAddress(a), 0));
    QVERIFY(simA.command("silent 0 1"));
    QVERIFY(simA.command("silent 1 1"));
    const measserver::RegisterMap before = clientA.registerCache();
    spyA.clear();
    spyB.clear();
    foreign.writeDatagram(record(12345, true, 9999), QHostAddress(target), 50101);
    fromA.writeDatagram(record(777, false, 7000), QHostAddress(target), 50101);
    fromA.writeDatagram(record(12346, false, 3000), QHostAddress(target), 50101);
    // Datagrams of one socket are taken in order: once 3.0 is in, the others are too.
    QTRY_VERIFY_WITH_TIMEOUT(readingsOf(spyA, 12346).contains(3.0f), 5000);
    QVERIFY(!readingsOf(spyA, 12345).contains(9.999f));
    QVERIFY(!readingsOf(spyB, 12345).contains(9.999f));
    QCOMPARE(readingsOf(spyA, 777), QList<float>{7.0f});
    QVERIFY(readingsOf(spyB, 777).isEmpty());
    QVERIFY(!readingsOf(spyB, 12346).contains(3.0f));
    measserver::RegisterMap after = clientA.registerCache();
    // Only sensor 1's reading changed.
    QCOMPARE(clientA.sensorValue(1), 3.0f);
    after.remove(640);
    after.remove(641);
    measserver::RegisterMap expected = before;
    expected.remove(640);
    expected.remove(641);
    QCOMPARE(after, expected);

    clientA.disconnectDevice();
    clientB.disconnectDevice();
}

void TestMeasServerDatagrams::localServer()
{
    // A server on this PC, while the shared listener of remote servers is bound too.
    const QString remote = QStringLiteral("192.0.2.20");
    MBTcpLocator far;
    far.setConnectionParameter(QModbusDevice::NetworkAddressParameter, remote);
    far.startInit();
    QCOMPARE(far.effectiveDatagramMode(), MBTcpLocator::DatagramMode::AnyAddress);

    const QString address = QStringLiteral("127.0.24.1");
    MeasSimProcess sim;
    QVERIFY(sim.start(testenv::simPath(QStringLiteral("measserversim")), simArgs(address)));
    QVERIFY(sim.command("value 1 -500"));
    MBTcpLocator client;
    configure(client, address);
    QSignalSpy readings(&client, &MBTcpLocator::ReadyMeasure);
    QSignalSpy farReadings(&far, &MBTcpLocator::ReadyMeasure);
    QVERIFY(client.connectDevice());
    QTRY_VERIFY_WITH_TIMEOUT(readingsOf(readings, 12346).size() >= 3, 10000);
    QCOMPARE(readingsOf(readings, 12346).last(), -0.5f);
    QCOMPARE(client.effectiveDatagramMode(), MBTcpLocator::DatagramMode::ServerAddress);
    QVERIFY(farReadings.isEmpty());

    // An unbound local sender reaches a local server's listener.
    QUdpSocket plain;
    QSignalSpy pedal(&client, &MBTcpLocator::PedalPressed);
    plain.writeDatagram(record(4242, true, 1000) + QByteArray(6, ' ') + record(4243, false, 2000),
                        QHostAddress(address), 50101);
    QTRY_VERIFY_WITH_TIMEOUT(!readingsOf(readings, 4243).isEmpty(), 5000);
    QCOMPARE(readingsOf(readings, 4242), QList<float>{1.0f});
    bool sawPress = false;
    for (const QList<QVariant> &args : qAsConst(pedal)) {
        if (args.at(1).toInt() == 4242)
            sawPress = args.at(0).toBool();
    }
    QVERIFY(sawPress);
    client.disconnectDevice();
}

void TestMeasServerDatagrams::emptyListMeansLocalServer()
{
    MeasSimProcess sim;
    QVERIFY(sim.start(testenv::simPath(QStringLiteral("measserversim")),
                      simArgs(QStringLiteral("127.0.0.1"))));
    TelvoSettings::instance()->setValue(TelvoSettings::ListMbAddr, QStringList());
    TelvoSettings::instance()->setValue(TelvoSettings::EnModbusTcp, true);
    QObject owner;
    DetectFactory factory(&owner);
    const int logFrom = measLogLines().size();
    factory.findDetects();
    QVERIFY(
        measLogLines().mid(logFrom).contains(QStringLiteral("Начало поиска сервера на 127.0.0.1")));
    const QList<TelvoAbstractDetect *> found = factory.getDetects();
    QCOMPARE(found.size(), 2);
    QCOMPARE(found[0]->PortName(), QStringLiteral("127.0.0.1:502:0"));
    QCOMPARE(found[1]->PortName(), QStringLiteral("127.0.0.1:502:1"));
    QSignalSpy readings(found[1], &TelvoAbstractDetect::NewMeasure);
    QTRY_VERIFY_WITH_TIMEOUT(readings.count() >= 3, 5000);
}

QTEST_GUILESS_MAIN(TestMeasServerDatagrams)
#include "tst_measserverdatagrams.moc"

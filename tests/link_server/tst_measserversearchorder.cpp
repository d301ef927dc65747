// Which search runs first, the address list, and servers that yield nothing.

#include "detectfactory.h"
#include "logger.h"
#include "measserverdetect.h"
#include "meassimprocess.h"
#include "telvosettings.h"
#include "testenv.h"

#include <QtTest>

namespace
{
int countServerDetects(const QList<TelvoAbstractDetect *> &found)
{
    int n = 0;
    for (TelvoAbstractDetect *d : found)
        n += qobject_cast<MeasServerDetect *>(d) ? 1 : 0;
    return n;
}

void useServers(const QStringList &addresses, bool serverFirst)
{
    TelvoSettings::instance()->setValue(TelvoSettings::ListMbAddr, addresses);
    TelvoSettings::instance()->setValue(TelvoSettings::EnModbusTcp, serverFirst);
    TelvoSettings::instance()->setValue(TelvoSettings::SystemPorts, false);
    TelvoSettings::instance()->setValue(TelvoSettings::ExtraPorts, QStringList());
}

QStringList simArgs(const QString &address, int sensors, const QStringList &more = {})
{
    return QStringList{QStringLiteral("--address"), address, QStringLiteral("--sensors"),
                       QString::number(sensors), QStringLiteral("--stdin-quit")} +
           more;
}
} // namespace

class TestMeasServerSearchOrder : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void duplicateAddressOneClient();
    void notAServerAndUnreachableYieldNothing();
    void serverSearchFollowsAnEmptyWiredSearch();
    void searchTimeEstimate_data();
    void searchTimeEstimate();

private:
    QObject holder;
};

void TestMeasServerSearchOrder::initTestCase()
{
    Logger::instance(&holder);
    TelvoSettings::instance(&holder);
}

void TestMeasServerSearchOrder::duplicateAddressOneClient()
{
    const QString address = QStringLiteral("127.0.12.1");
    MeasSimProcess sim;
    QVERIFY(sim.start(testenv::simPath(QStringLiteral("measserversim")), simArgs(address, 2)));
    QObject owner;
    DetectFactory factory(&owner);
    // The same server three times, once with blanks around it.
    useServers({address, QStringLiteral(" ") + address + QStringLiteral(" "), address}, true);
    const int logFrom = measLogLines().size();
    factory.findDetects();
    QCOMPARE(countServerDetects(factory.getDetects()), 2);
    QCOMPARE(factory.getDetects().size(), 2);
    const QStringList log = measLogLines().mid(logFrom);
    QCOMPARE(log.count(QStringLiteral("Начало поиска сервера на ") + address), 1);
    QCOMPARE(log.count(QStringLiteral("Подключились. Инициализация")), 1);
    QVERIFY(!log.contains(QStringLiteral("Поиск проводных датчиков")));

    // A second search finds the connected client again and restarts its sequence.
    const int secondFrom = measLogLines().size();
    factory.findDetects();
    QCOMPARE(countServerDetects(factory.getDetects()), 2);
    const QStringList again = measLogLines().mid(secondFrom);
    QCOMPARE(again.count(QStringLiteral("Начало поиска сервера на ") + address), 0);
    // Each entry of the list restarts it.
    QCOMPARE(again.count(QStringLiteral("Request. step -2. count detects 2")), 3);
}

void TestMeasServerSearchOrder::notAServerAndUnreachableYieldNothing()
{
    const QString foreign = QStringLiteral("127.0.12.2");
    const QString nobody = QStringLiteral("127.0.12.3");
    MeasSimProcess sim;
    QVERIFY(sim.start(testenv::simPath(QStringLiteral("measserversim")),
                      simArgs(foreign, 3, {QStringLiteral("--bad-signature")})));
    QObject owner;
    DetectFactory factory(&owner);
    useServers({foreign, nobody}, true);
    const int logFrom = measLogLines().size();
    factory.findDetects();
    QCOMPARE(countServerDetects(factory.getDetects()), 0);
    const QStringList log = measLogLines().mid(logFrom);
    // The identifier list is never asked for: the sequence ends at its second tick.
    QVERIFY(log.contains(QStringLiteral("Init timer stopped. step 0. count detects 0")));
    QVERIFY(log.contains(QStringLiteral("client ") + nobody + QStringLiteral(":502 : state : 1")));
    QVERIFY(log.contains(QStringLiteral("client ") + nobody + QStringLiteral(":502 : state : 0")));
    // Nothing from the servers: the serial ports are searched after all.
    const int servers = log.indexOf(QStringLiteral("новый поиск серверов"));
    const int wired = log.indexOf(QStringLiteral("Поиск проводных датчиков"));
    QVERIFY(servers >= 0);
    QVERIFY(wired > servers);
}

void TestMeasServerSearchOrder::serverSearchFollowsAnEmptyWiredSearch()
{
    const QString address = QStringLiteral("127.0.12.4");
    MeasSimProcess sim;
    QVERIFY(sim.start(testenv::simPath(QStringLiteral("measserversim")), simArgs(address, 1)));
    QObject owner;
    DetectFactory factory(&owner);
    useServers({address}, false);
    const int logFrom = measLogLines().size();
    QElapsedTimer clock;
    clock.start();
    factory.findDetects();
    if (factory.getDetects().size() != countServerDetects(factory.getDetects()))
        QSKIP("a wired sensor is attached to this machine");
    QCOMPARE(countServerDetects(factory.getDetects()), 1);
    QVERIFY(clock.elapsed() >= 5000);
    const QStringList log = measLogLines().mid(logFrom);
    const int wired = log.indexOf(QStringLiteral("Поиск проводных датчиков"));
    const int servers = log.indexOf(QStringLiteral("новый поиск серверов"));
    QVERIFY(wired >= 0);
    QVERIFY(servers > wired);
}

void TestMeasServerSearchOrder::searchTimeEstimate_data()
{
    QTest::addColumn<QStringList>("extraPorts");
    QTest::newRow("system ports only") << QStringList();
    QTest::newRow("two extra ports")
        << QStringList{QStringLiteral("/dev/null"), QStringLiteral("/tmp/x")};
}

void TestMeasServerSearchOrder::searchTimeEstimate()
{
    QFETCH(QStringList, extraPorts);
    TelvoSettings::instance()->setValue(TelvoSettings::SystemPorts, false);
    TelvoSettings::instance()->setValue(TelvoSettings::ExtraPorts, extraPorts);
    QObject owner;
    DetectFactory factory(&owner);
    const int ports = factory.countPorts();
    // Without any serial port the search is the server search alone, 5 s.
    QCOMPARE(factory.searchTimeEstimate(), ports > 0 ? ports * 5000 : 5000);
    QVERIFY(factory.searchTimeEstimate() > 0);
    TelvoSettings::instance()->setValue(TelvoSettings::SystemPorts, false);
    TelvoSettings::instance()->setValue(TelvoSettings::ExtraPorts, QStringList());
}

QTEST_GUILESS_MAIN(TestMeasServerSearchOrder)
#include "tst_measserversearchorder.moc"

// Server search and server sensors end to end, against the measurement-server simulator.

#include "detectfactory.h"
#include "logger.h"
#include "measserverdetect.h"
#include "meassimprocess.h"
#include "telvosettings.h"
#include "testenv.h"

#include <QtTest>

namespace
{
const QString kAddress = QStringLiteral("127.0.10.1");
const QString kRestartAddress = QStringLiteral("127.0.11.1");

QList<MeasServerDetect *> serverDetects(const QList<TelvoAbstractDetect *> &found)
{
    QList<MeasServerDetect *> out;
    for (TelvoAbstractDetect *d : found) {
        if (auto *m = qobject_cast<MeasServerDetect *>(d))
            out.append(m);
    }
    return out;
}

void useServers(const QStringList &addresses, bool serverFirst)
{
    TelvoSettings::instance()->setValue(TelvoSettings::ListMbAddr, addresses);
    TelvoSettings::instance()->setValue(TelvoSettings::EnModbusTcp, serverFirst);
    TelvoSettings::instance()->setValue(TelvoSettings::SystemPorts, false);
    TelvoSettings::instance()->setValue(TelvoSettings::ExtraPorts, QStringList());
}
} // namespace

class TestMeasServerSearch : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void searchFindsServerSensors();
    void readingsReachOnlyTheirSensor();
    void pedalEdges();
    void readyFallsAfterSilence();
    void activeFlagDrops();
    void commandsReachTheServer();
    void restartedServerFoundAgain();
    void lateIdentitiesFollow();

private:
    QObject holder;
    MeasSimProcess sim;
    DetectFactory *factory = nullptr;
    QList<MeasServerDetect *> detects;
};

void TestMeasServerSearch::initTestCase()
{
    Logger::instance(&holder);
    TelvoSettings::instance(&holder);
    QVERIFY(sim.start(testenv::simPath(QStringLiteral("measserversim")),
                      {QStringLiteral("--address"), kAddress, QStringLiteral("--sensors"),
                       QStringLiteral("3"), QStringLiteral("--rate"), QStringLiteral("20"),
                       QStringLiteral("--stdin-quit")}));
    factory = new DetectFactory(&holder);
}

void TestMeasServerSearch::cleanupTestCase()
{
    sim.quit();
}

void TestMeasServerSearch::searchFindsServerSensors()
{
    // Serial ports first would be probed before the servers: with the server first and
    // sensors on it, they are not probed at all.
    useServers({kAddress}, true);
    QSignalSpy ready(factory, &DetectFactory::readyOfDetects);
    const int logFrom = measLogLines().size();
    QElapsedTimer clock;
    clock.start();
    factory->findDetects();
    QVERIFY(clock.elapsed() >= 5000);
    QCOMPARE(ready.count(), 1);

    const QList<TelvoAbstractDetect *> found = factory->getDetects();
    detects = serverDetects(found);
    QCOMPARE(found.size(), 3);
    QCOMPARE(detects.size(), 3);
    const QStringList types = {QStringLiteral("Датчик с частотным преобразованием"),
                               QStringLiteral("Датчик с синхронным детектированием"),
                               QStringLiteral("Датчик с частотным преобразованием с ADG419")};
    for (int i = 0; i < 3; ++i) {
        MeasServerDetect *d = detects[i];
        QCOMPARE(d->PortName(), kAddress + QStringLiteral(":502:") + QString::number(i));
        QCOMPARE(d->SerialNumber(), 12345 + i);
        QCOMPARE(d->TypeName(), types[i]);
        QCOMPARE(d->ManufactureDate(), QDate(2021, 3, 15));
        QCOMPARE(d->Unit(), QStringLiteral("mkm"));
        QCOMPARE(d->UserName(), QStringLiteral("Датчик %1").arg(i + 1));
        QCOMPARE(d->RangeMin(), -(100 + i));
        QCOMPARE(d->RangeMax(), 100 + i); // x.999 truncated
        QCOMPARE(d->ZeroRange(), 10 + i);
        QCOMPARE(d->PresetRange(), 20 + i);
        QVERIFY(d->IsReady());
        QCOMPARE(d->ActiveText(), QString());
        QCOMPARE(d->parent(), &holder);
    }

    const QStringList log = measLogLines().mid(logFrom);
    const QStringList expected = {
        QStringLiteral("новый поиск серверов"),
        QStringLiteral("Начало поиска сервера на ") + kAddress,
        QStringLiteral("client ") + kAddress + QStringLiteral(":502 : state : 1"),
        QStringLiteral("client ") + kAddress + QStringLiteral(":502 : state : 2"),
        QStringLiteral("Подключились. Инициализация"),
        QStringLiteral("Init timer stopped. step 3. count detects 3")};
    int at = -1;
    for (const QString &line : expected) {
        const int next = log.indexOf(line, at + 1);
        QVERIFY2(next > at, qPrintable(QStringLiteral("missing or out of order: ") + line));
        at = next;
    }
    QVERIFY(!log.contains(QStringLiteral("Поиск проводных датчиков")));
}

void TestMeasServerSearch::readingsReachOnlyTheirSensor()
{
    QCOMPARE(detects.size(), 3);
    QVERIFY(sim.command("silent 0 1"));
    QVERIFY(sim.command("silent 2 1"));
    QVERIFY(sim.command("value 1 4321"));
    QSignalSpy s0(detects[0], &TelvoAbstractDetect::NewMeasure);
    QSignalSpy s1(detects[1], &TelvoAbstractDetect::NewMeasure);
    QSignalSpy s2(detects[2], &TelvoAbstractDetect::NewMeasure);
    // Datagrams come in order: once the fixed value is seen, older ones are all through.
    QTRY_VERIFY_WITH_TIMEOUT(!s1.isEmpty() && s1.last().at(0).toFloat() == 4.321f, 5000);
    s0.clear();
    s1.clear();
    s2.clear();
    QTRY_VERIFY_WITH_TIMEOUT(s1.count() >= 5, 5000);
    QCOMPARE(s0.count(), 0);
    QCOMPARE(s2.count(), 0);
    QCOMPARE(detects[1]->Value(), 4.321f);
    for (const QList<QVariant> &args : qAsConst(s1))
        QCOMPARE(args.at(0).toFloat(), 4.321f);

    QVERIFY(sim.command("silent 0 0"));
    QVERIFY(sim.command("silent 2 0"));
    QVERIFY(sim.command("value 1 motion"));
    QTRY_VERIFY_WITH_TIMEOUT(s0.count() >= 3 && s2.count() >= 3, 5000);
}

void TestMeasServerSearch::pedalEdges()
{
    QCOMPARE(detects.size(), 3);
    QSignalSpy pressed(detects[1], &TelvoAbstractDetect::PressedButton);
    QSignalSpy held(detects[1], &TelvoAbstractDetect::HoldedButton);
    QSignalSpy released(detects[1], &TelvoAbstractDetect::ReleasedButton);
    QSignalSpy otherPressed(detects[0], &TelvoAbstractDetect::PressedButton);
    QSignalSpy otherReleased(detects[2], &TelvoAbstractDetect::ReleasedButton);
    QVERIFY(sim.command("pedal 1 1"));
    QTRY_VERIFY_WITH_TIMEOUT(held.count() >= 2, 5000);
    QCOMPARE(pressed.count(), 1);
    QCOMPARE(released.count(), 0);
    QVERIFY(sim.command("pedal 1 0"));
    QTRY_COMPARE_WITH_TIMEOUT(released.count(), 1, 5000);
    // Released readings keep coming: no further edges.
    QSignalSpy s1(detects[1], &TelvoAbstractDetect::NewMeasure);
    QTRY_VERIFY_WITH_TIMEOUT(s1.count() >= 5, 5000);
    QCOMPARE(pressed.count(), 1);
    QCOMPARE(released.count(), 1);
    QCOMPARE(otherPressed.count(), 0);
    QCOMPARE(otherReleased.count(), 0);

    // A single pressed reading: one press, then one release.
    pressed.clear();
    released.clear();
    held.clear();
    QVERIFY(sim.command("pedal 1"));
    QTRY_COMPARE_WITH_TIMEOUT(released.count(), 1, 5000);
    QCOMPARE(pressed.count(), 1);
    QCOMPARE(held.count(), 0);
}

void TestMeasServerSearch::readyFallsAfterSilence()
{
    QCOMPARE(detects.size(), 3);
    MeasServerDetect *quiet = detects[2];
    QElapsedTimer sinceLast;
    sinceLast.start();
    QObject scope; // the sensor outlives a check that fails here
    QMetaObject::Connection c = connect(quiet, &TelvoAbstractDetect::NewMeasure, &scope,
                                        [&sinceLast]() { sinceLast.restart(); });
    QVERIFY(quiet->IsReady());
    QVERIFY(sim.command("silent 2 1"));
    QTRY_VERIFY_WITH_TIMEOUT(!quiet->IsReady(), 5000);
    const qint64 silentFor = sinceLast.elapsed();
    disconnect(c);
    // Ten 100 ms ticks without a reading.
    QVERIFY2(silentFor >= 850 && silentFor <= 1400, qPrintable(QString::number(silentFor)));
    // The others, read every 50 ms, stayed ready.
    QVERIFY(detects[0]->IsReady());
    QVERIFY(detects[1]->IsReady());
    QVERIFY(sim.command("silent 2 0"));
    QTRY_VERIFY_WITH_TIMEOUT(quiet->IsReady(), 2000);
}

void TestMeasServerSearch::activeFlagDrops()
{
    QCOMPARE(detects.size(), 3);
    for (MeasServerDetect *d : qAsConst(detects))
        d->TakeStatusChanged();
    QVERIFY(sim.command("active 1 0"));
    // The scan reads each of three flags every 600 ms; the sensor looks every 100 ms.
    QTRY_COMPARE_WITH_TIMEOUT(detects[1]->ActiveText(), QStringLiteral("(не активен)"), 3000);
    QVERIFY(detects[1]->TakeStatusChanged());
    QVERIFY(!detects[1]->TakeStatusChanged());
    QVERIFY(!detects[0]->TakeStatusChanged());
    QCOMPARE(detects[0]->ActiveText(), QString());
    QVERIFY(sim.command("active 1 1"));
    QTRY_COMPARE_WITH_TIMEOUT(detects[1]->ActiveText(), QString(), 3000);
    QVERIFY(detects[1]->TakeStatusChanged());
}

void TestMeasServerSearch::commandsReachTheServer()
{
    QCOMPARE(detects.size(), 3);
    const auto before = sim.stats();
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(3000); // a rate is measured over a time
    const auto after = sim.stats();
    const double seconds = clock.elapsed() / 1000.0;
    const QList<QByteArray> c0 = before.value("commands").split(',');
    const QList<QByteArray> c1 = after.value("commands").split(',');
    QCOMPARE(c1.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const double perSecond = (c1[i].toDouble() - c0[i].toDouble()) / seconds;
        QVERIFY2(perSecond > 1.4 && perSecond < 2.6, qPrintable(QString::number(perSecond)));
    }
    // Besides the commands, one flag read every 200 ms.
    const double reads =
        (after.value("reads").toDouble() - before.value("reads").toDouble()) / seconds;
    QVERIFY2(reads > 3.5 && reads < 6.5, qPrintable(QString::number(reads)));
    QCOMPARE(after.value("other"), QByteArray("0"));
    const QStringList log = measLogLines();
    QVERIFY(log.contains(QStringLiteral("modbus tcp write: 772")));
}

void TestMeasServerSearch::restartedServerFoundAgain()
{
    MeasSimProcess second;
    QVERIFY(second.start(testenv::simPath(QStringLiteral("measserversim")),
                         {QStringLiteral("--address"), kRestartAddress, QStringLiteral("--sensors"),
                          QStringLiteral("2"), QStringLiteral("--first-id"), QStringLiteral("500"),
                          QStringLiteral("--rate"), QStringLiteral("20"),
                          QStringLiteral("--stdin-quit")}));
    QObject owner;
    DetectFactory own(&owner);
    useServers({kRestartAddress}, true);

    own.findDetects();
    QList<MeasServerDetect *> found = serverDetects(own.getDetects());
    QCOMPARE(found.size(), 2);
    QCOMPARE(found[0]->SerialNumber(), 500);

    const QString unconnected =
        QStringLiteral("client ") + kRestartAddress + QStringLiteral(":502 : state : 0");
    QVERIFY(second.command("stop"));
    QTRY_VERIFY_WITH_TIMEOUT(measLogLines().contains(unconnected), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!found[0]->IsReady(), 5000);

    // Gone: no sensors from what the server said before.
    own.findDetects();
    QCOMPARE(serverDetects(own.getDetects()).size(), 0);

    QVERIFY(second.command("start"));
    own.findDetects();
    found = serverDetects(own.getDetects());
    QCOMPARE(found.size(), 2);
    QCOMPARE(found[1]->SerialNumber(), 501);
    QSignalSpy readings(found[1], &TelvoAbstractDetect::NewMeasure);
    QTRY_VERIFY_WITH_TIMEOUT(readings.count() >= 3, 5000);
    second.quit();
}

void TestMeasServerSearch::lateIdentitiesFollow()
{
    // Twelve sensors take (12 + 2) x 500 ms to read, longer than the search waits: the last
    // ones start with default identities and take the server's once the reading is done.
    const QString address = QStringLiteral("127.0.12.1");
    MeasSimProcess many;
    QVERIFY(many.start(testenv::simPath(QStringLiteral("measserversim")),
                       {QStringLiteral("--address"), address, QStringLiteral("--sensors"),
                        QStringLiteral("12"), QStringLiteral("--rate"), QStringLiteral("5"),
                        QStringLiteral("--stdin-quit")}));
    useServers({address}, true);
    factory->findDetects();
    // Clients of earlier searches stay and report their sensors too; keep this server's.
    QList<MeasServerDetect *> found;
    for (MeasServerDetect *d : serverDetects(factory->getDetects())) {
        if (d->PortName().startsWith(address + QStringLiteral(":502:")))
            found.append(d);
        else
            d->Release();
    }
    QCOMPARE(found.size(), 12);
    MeasServerDetect *last = found.last();
    QCOMPARE(last->SerialNumber(), 12345 + 11);
    QVERIFY2(last->UserName() != QStringLiteral("Датчик 12"), "the block was read in time");
    QSignalSpy changed(last, &TelvoAbstractDetect::UserNameChanged);
    QVERIFY(changed.wait(8000));
    QCOMPARE(last->UserName(), QStringLiteral("Датчик 12"));
    QCOMPARE(last->ManufactureDate(), QDate(2021, 3, 15));
    // A sensor whose block came in time has nothing to change.
    QSignalSpy firstChanged(found.first(), &TelvoAbstractDetect::UserNameChanged);
    QTest::qWait(100);
    QCOMPARE(firstChanged.count(), 0);
    for (MeasServerDetect *d : found)
        d->Release();
    many.quit();
}

QTEST_GUILESS_MAIN(TestMeasServerSearch)
#include "tst_measserversearch.moc"

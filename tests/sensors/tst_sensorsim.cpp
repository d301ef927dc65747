#include "bepvtdetect.h"
#include "krvtdetect.h"
#include "logger.h"
#include "simprocess.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

// The drivers against the device simulator, as they meet real sensors.
class TestSensorSim : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void converterFollowsMotion();
    void converterStopEndsStream();
    void converterStoresName();
    void headDeliversValuesAndButton();

private:
    QObject owner;
};

void TestSensorSim::initTestCase()
{
    QVERIFY(Logger::instance(&owner));
}

void TestSensorSim::converterFollowsMotion()
{
    SimProcess sim;
    QVERIFY2(sim.start("devicesim", {"--converter", "serial=777,motion=fixed:0"}),
             qPrintable(sim.errorString()));
    // Identification time over several probes of the same sensor.
    QList<qint64> times;
    for (int i = 0; i < 3; ++i) {
        QPointer<BepVTDetect> probe = new BepVTDetect(sim.path(0), &owner);
        QElapsedTimer clock;
        clock.start();
        probe->Init();
        times << clock.elapsed();
        QCOMPARE(probe->SerialNumber(), 777);
        probe->Release();
        QTRY_VERIFY(!probe);
    }
    std::sort(times.begin(), times.end());
    qInfo("Init against the simulator: median %lld ms (%lld..%lld)", times[1], times[0], times[2]);
    QVERIFY2(times[1] >= 1400 && times[1] <= 2000, qPrintable(QString::number(times[1])));

    BepVTDetect s(sim.path(0), &owner);
    s.Init();
    QCOMPARE(s.SerialNumber(), 777);
    QCOMPARE(s.RangeMax(), 100);
    QCOMPARE(s.RangeMin(), -100);
    for (double v : {0.0, 5.0, -42.5, 99.0, 120.0}) {
        QVERIFY(sim.command(QStringLiteral("value 0 %1").arg(v)));
        QTRY_VERIFY2_WITH_TIMEOUT(qAbs(s.Value() - v) < 0.05,
                                  qPrintable(QStringLiteral("%1 for %2").arg(s.Value()).arg(v)),
                                  3000);
    }
    QVERIFY(s.IsReady());
    // A sensor that falls silent is not ready about a second later.
    QVERIFY(sim.command("fault 0 silence"));
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(!s.IsReady(), 10000);
    QVERIFY2(clock.elapsed() >= 700 && clock.elapsed() < 5000,
             qPrintable(QString::number(clock.elapsed())));
}

void TestSensorSim::converterStopEndsStream()
{
    SimProcess sim;
    QVERIFY(sim.start("devicesim", {"--converter", "serial=778,motion=sine:20:1"}));
    BepVTDetect s(sim.path(0), &owner);
    s.Init();
    QCOMPARE(s.SerialNumber(), 778);
    QSignalSpy measured(&s, &TelvoAbstractDetect::NewMeasure);
    QVERIFY(measured.wait(2000));
    s.Stop();
    QVERIFY(!sim.waitForLine("EVENT 0 command WAIT").isEmpty());
    measured.clear();
    QVERIFY(!measured.wait(600));
    QVERIFY(!s.IsReady()); // Stop clears it at once
    s.Init();              // the port stays open: only logged, nothing restarts
    QVERIFY(!measured.wait(300));
}

void TestSensorSim::converterStoresName()
{
    SimProcess sim;
    QVERIFY(sim.start("devicesim", {"--converter", "serial=779,name=Old"}));
    {
        BepVTDetect s(sim.path(0), &owner);
        s.Init();
        QCOMPARE(s.UserName(), QStringLiteral("Old"));
        QSignalSpy changed(&s, &TelvoAbstractDetect::UserNameChanged);
        s.WriteUserName(QStringLiteral("Станина"));
        QCOMPARE(changed.count(), 1);
        QVERIFY(!sim.waitForLine("EVENT 0 saved").isEmpty());
        QSignalSpy measured(&s, &TelvoAbstractDetect::NewMeasure);
        QVERIFY(measured.wait(2000)); // the stream resumed after INIT
        s.Release();
    }
    BepVTDetect again(sim.path(0), &owner);
    again.Init();
    QCOMPARE(again.SerialNumber(), 779);
    QCOMPARE(again.UserName(), QStringLiteral("Станина"));
}

void TestSensorSim::headDeliversValuesAndButton()
{
    SimProcess sim;
    QVERIFY(sim.start("devicesim", {"--head", "serial=21005,rate=20,motion=fixed:12.3"}));
    KrVTDetect s(sim.path(0), &owner);
    s.Init();
    QCOMPARE(s.SerialNumber(), 21005);
    QCOMPARE(s.UserName(), QStringLiteral("КР-17 №21005"));
    QCOMPARE(s.ManufactureDate(), QDate(2021, 1, 1));
    QTRY_COMPARE_WITH_TIMEOUT(s.Value(), 12.3f, 3000);
    QVERIFY(sim.command("value 0 -0.5"));
    QTRY_COMPARE_WITH_TIMEOUT(s.Value(), -0.5f, 3000);
    QSignalSpy pressed(&s, &TelvoAbstractDetect::PressedButton);
    QSignalSpy released(&s, &TelvoAbstractDetect::ReleasedButton);
    QVERIFY(sim.command("press 0 300"));
    // The edges may come in while the command waits for its answer.
    QTRY_VERIFY_WITH_TIMEOUT(released.count() >= 1, 5000);
    QCOMPARE(pressed.count(), 1);
    QCOMPARE(released.count(), 1);
    QVERIFY(s.IsReady());
}

QTEST_MAIN(TestSensorSim)
#include "tst_sensorsim.moc"

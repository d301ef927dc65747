#include "detectfactory.h"
#include "detectwatcher.h"
#include "faultsupport.h"
#include "indfakes.h"
#include "indicator.h"
#include "logger.h"
#include "simprocess.h"
#include "telvosettings.h"
#include "testenv.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickWidget>
#include <QtTest>

// A converter sensor, an indicator head and an RS-485 sensor pulled out while they stream and
// plugged back: the sensor and the indicator bound to it show "not ready", the event loop
// goes on. Without automatic search the next search finds the sensor again and an indicator
// can be bound to it; with it, the same sensor object resumes by itself and the indicator
// keeps its binding.
class TstFaultsUnplug : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void unplugAndReplug_data();
    void unplugAndReplug();
    void replugWithoutSearch_data();
    void replugWithoutSearch();

private:
    // Searches extra_ports = {path} as the main window does: sensors that are no longer
    // ready are released first; the found ones join the list.
    QList<TelvoAbstractDetect *> search(const QString &path);
    static QObject *sceneObject(Indicator *ind, const char *name)
    {
        return ind->SceneWidget()->rootObject()->findChild<QObject *>(QLatin1String(name));
    }
    static QVariant bridge(Indicator *ind, const char *name)
    {
        return sceneObject(ind, "inputIndicator")->property(name);
    }

    static void sensorRows();
    void releaseAll();

    QObject *owner = nullptr;
    IndFakeRegistry registry;
};

void TstFaultsUnplug::initTestCase()
{
    QFile::remove(QStringLiteral("telvo.ini"));
    owner = new QObject(this);
    QVERIFY(Logger::instance(owner));
    auto *settings = new TelvoSettings(QDir::current().filePath(QStringLiteral("telvo.ini")), owner);
    TelvoSettings::setInstance(settings);
    settings->setValue(TelvoSettings::SystemPorts, false);
    settings->setValue(TelvoSettings::EnRs485, true);
    // The server search that follows an empty wired search must find nobody.
    settings->setValue(TelvoSettings::ListMbAddr, QStringList{QStringLiteral("127.0.86.1")});
    Indicator::setSceneSource(QUrl(QStringLiteral("qrc:/indminimal.qml")));
}

void TstFaultsUnplug::cleanupTestCase()
{
    delete owner;
}

QList<TelvoAbstractDetect *> TstFaultsUnplug::search(const QString &path)
{
    for (const auto &d : qAsConst(registry.detects))
        if (d && !d->IsReady())
            d->Release();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    registry.detects.removeAll(nullptr);
    TelvoSettings::instance()->setValue(TelvoSettings::ExtraPorts, QStringList{path});
    DetectFactory *factory = DetectFactory::instance(owner);
    factory->findDetects();
    const QList<TelvoAbstractDetect *> found = factory->getDetects();
    for (TelvoAbstractDetect *d : found)
        registry.detects << d;
    registry.announce();
    return found;
}

// One row per sensor kind; the simulators keep a stable path (a symlink) across replugs.
void TstFaultsUnplug::sensorRows()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("serial");
    QTest::addColumn<float>("reading");

    const QString link = QDir::current().filePath(QStringLiteral("%1.link"));
    QTest::newRow("converter") << "devicesim"
                               << QStringList{"--converter",
                                              "serial=4411,name=conv,motion=fixed:3,link=" +
                                                  link.arg("conv")}
                               << 4411 << 3.0f;
    QTest::newRow("indicator head")
        << "devicesim"
        << QStringList{"--head", "serial=21077,motion=fixed:7,link=" + link.arg("head")} << 21077
        << 7.0f;
    // count 102000 is point 2 of the linear table: 800.
    QTest::newRow("rs485") << "rs485sim"
                           << QStringList{"--slave", "address=17,serial=5151,count=102000",
                                          "--link", link.arg("rs485")}
                           << 5151 << 800.0f;
}

void TstFaultsUnplug::releaseAll()
{
    for (const auto &d : qAsConst(registry.detects))
        if (d)
            d->Release();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    registry.detects.clear();
}

void TstFaultsUnplug::unplugAndReplug_data()
{
    sensorRows();
}

void TstFaultsUnplug::unplugAndReplug()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, serial);
    QFETCH(float, reading);
    const bool rs485 = program == QLatin1String("rs485sim");
    // The operator has switched automatic search off: only a search brings a sensor back.
    TelvoSettings::instance()->setValue(TelvoSettings::AutoSearch, false);

    auto sim = std::make_unique<SimProcess>();
    QVERIFY2(sim->start(program, arguments), qPrintable(sim->errorString()));
    QList<TelvoAbstractDetect *> found = search(sim->path(0));
    QCOMPARE(found.size(), 1);
    QPointer<TelvoAbstractDetect> detect = found.first();
    QCOMPARE(detect->SerialNumber(), serial);

    std::unique_ptr<Indicator> ind(new Indicator(&registry, 1, detect));
    QSignalSpy readings(detect.data(), &TelvoAbstractDetect::NewMeasure);
    QVERIFY(readings.wait(3000));
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(bridge(ind.get(), "messReal").toFloat() - reading) < 0.05f,
                             5000);
    QTest::qWait(300); // a watchdog round of the indicator
    QVERIFY(bridge(ind.get(), "blDetect1WorkInput").toBool());
    QVERIFY(detect->IsReady());

    GapWatch watch;
    watch.start();
    QVERIFY(sim->command(rs485 ? QStringLiteral("remove") : QStringLiteral("fault 0 remove")));
    QTRY_VERIFY_WITH_TIMEOUT(!detect->IsReady(), 6000);
    QTRY_VERIFY_WITH_TIMEOUT(!bridge(ind.get(), "blDetect1WorkInput").toBool(), 3000);
    // No readings come any more, and the last one stays shown (nothing invented).
    readings.clear();
    QTest::qWait(1500);
    watch.stop();
    QCOMPARE(readings.count(), 0);
    QVERIFY(qAbs(bridge(ind.get(), "messReal").toFloat() - reading) < 0.05f);
    qInfo("longest event-loop gap while unplugged: %lld ms", watch.longestGapMs());
    QVERIFY2(watch.longestGapMs() < 750, qPrintable(QString::number(watch.longestGapMs())));

    // Plugged back: a new pty behind the same link path.
    const QString path = sim->path(0);
    QVERIFY(sim->command(rs485 ? QStringLiteral("plug") : QStringLiteral("fault 0 plug")));
    QVERIFY(!sim->waitForLine(QStringLiteral("DEVICE")).isEmpty());
    QTest::qWait(2500); // nothing brings it back by itself
    QVERIFY(detect);
    QVERIFY(!detect->IsReady());
    found = search(path);
    QVERIFY(!detect); // released by the search, and the indicator let go of it
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first()->SerialNumber(), serial);
    QSignalSpy again(found.first(), &TelvoAbstractDetect::NewMeasure);
    QVERIFY(again.wait(3000));
    QTRY_VERIFY_WITH_TIMEOUT(found.first()->IsReady(), 3000);

    // The operator binds the indicator again through its list.
    QObject *list = sceneObject(ind.get(), "cbListDetect1");
    const QStringList names = list->property("model").toStringList();
    QCOMPARE(names.size(), 2);
    QCOMPARE(names.at(1), found.first()->UserName());
    list->setProperty("currentIndex", 1);
    ind->setFormula();
    QVERIFY(ind->FormulaValid());
    QTRY_VERIFY_WITH_TIMEOUT(bridge(ind.get(), "blDetect1WorkInput").toBool(), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(bridge(ind.get(), "messReal").toFloat() - reading) < 0.05f,
                             5000);

    ind.reset();
    releaseAll();
}

void TstFaultsUnplug::replugWithoutSearch_data()
{
    sensorRows();
}

void TstFaultsUnplug::replugWithoutSearch()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, serial);
    QFETCH(float, reading);
    const bool rs485 = program == QLatin1String("rs485sim");
    TelvoSettings::instance()->setValue(TelvoSettings::AutoSearch, true);

    SimProcess sim;
    QVERIFY2(sim.start(program, arguments), qPrintable(sim.errorString()));
    const QList<TelvoAbstractDetect *> found = search(sim.path(0));
    QCOMPARE(found.size(), 1);
    QPointer<TelvoAbstractDetect> detect = found.first();
    QCOMPARE(detect->SerialNumber(), serial);
    DetectWatcher watcher(
        [this] {
            QList<TelvoAbstractDetect *> list;
            for (const auto &d : qAsConst(registry.detects))
                if (d)
                    list << d;
            return list;
        },
        owner);
    watcher.rememberPorts();

    std::unique_ptr<Indicator> ind(new Indicator(&registry, 2, detect));
    QSignalSpy readings(detect.data(), &TelvoAbstractDetect::NewMeasure);
    QVERIFY(readings.wait(3000));
    QTRY_VERIFY_WITH_TIMEOUT(bridge(ind.get(), "blDetect1WorkInput").toBool(), 3000);
    const QString lost = QStringLiteral("sensor lost: serial %1,").arg(serial);
    const QString back = QStringLiteral("sensor back: serial %1,").arg(serial);
    const int lostBefore = testenv::logLineCount(lost);
    const int backBefore = testenv::logLineCount(back);

    QVERIFY(sim.command(rs485 ? QStringLiteral("remove") : QStringLiteral("fault 0 remove")));
    QTRY_VERIFY_WITH_TIMEOUT(!detect->IsReady(), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(!bridge(ind.get(), "blDetect1WorkInput").toBool(), 3000);
    // Several rounds of the watcher while the port is away: it is looked for, quietly, and
    // the dead descriptor does not keep the thread busy.
    const double cpuBefore = processCpuSeconds();
    QTest::qWait(2 * DetectWatcher::kIntervalMs + 500);
    const double cpu = processCpuSeconds() - cpuBefore;
    qInfo("CPU while unplugged: %.2f s in %d ms", cpu, 2 * DetectWatcher::kIntervalMs + 500);
    QVERIFY2(cpu < 0.15, qPrintable(QString::number(cpu)));

    QVERIFY(sim.command(rs485 ? QStringLiteral("plug") : QStringLiteral("fault 0 plug")));
    QVERIFY(!sim.waitForLine(QStringLiteral("DEVICE")).isEmpty());
    QElapsedTimer clock;
    clock.start();
    readings.clear();
    QVERIFY(readings.wait(10000));
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(bridge(ind.get(), "messReal").toFloat() - reading) < 0.05f, 3000);
    qInfo("replug to first reading: %lld ms", clock.elapsed());
    // A round of the watcher and the sensor's start (about 1.5 s for a converter) take under
    // 2 s here; a few rounds more on a loaded machine, but no search.
    QVERIFY2(clock.elapsed() <= 3 * DetectWatcher::kIntervalMs + 2000,
             qPrintable(QString::number(clock.elapsed())));
    // The same object, still the indicator's, ready again; no search ran.
    QVERIFY(detect);
    QCOMPARE(ind->Detect1(), detect.data());
    QTRY_VERIFY_WITH_TIMEOUT(detect->IsReady(), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(bridge(ind.get(), "blDetect1WorkInput").toBool(), 3000);
    QCOMPARE(testenv::logLineCount(lost), lostBefore + 1);
    QCOMPARE(testenv::logLineCount(back), backBefore + 1);

    ind.reset();
    releaseAll();
}

QTEST_MAIN(TstFaultsUnplug)
#include "tst_faultsunplug.moc"

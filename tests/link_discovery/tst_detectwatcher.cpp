#include "bepvtdetect.h"
#include "detectfactory.h"
#include "detectwatcher.h"
#include "logger.h"
#include "modbusvtdetect.h"
#include "simprocess.h"
#include "telvoabstractdetect.h"
#include "telvosettings.h"
#include "testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSerialPort>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

namespace
{
// The longest wait between two readings of a sensor while it is watched.
class GapLog : public QObject
{
public:
    explicit GapLog(TelvoAbstractDetect *detect)
    {
        connect(detect, &TelvoAbstractDetect::NewMeasure, this, [this] {
            if (clock.isValid())
                longest = std::max(longest, clock.elapsed());
            clock.start();
            ++count;
        });
    }
    void restart()
    {
        longest = 0;
        count = 0;
        clock.invalidate();
    }
    qint64 longest = 0;
    int count = 0;
    QElapsedTimer clock;
};

} // namespace

// Between searches: new ports are probed by themselves, only those, while the listed sensors
// stream on; a search leaves ready sensors and their ports alone; a port another program
// holds is skipped and not asked again for 10 s.
class TestDetectWatcher : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void searchLeavesStreamingSensorsAlone();
    void newPortFoundWhileOthersStream();
    void heldPortSkipped();
    void lostSensorsPortHeldIsLeftAlone();

private:
    QString linkPath(const QString &name) const
    {
        return QDir::current().absoluteFilePath(name + QStringLiteral(".link"));
    }
    // A search as the main window runs it: ready sensors stay, their ports are left alone.
    QList<TelvoAbstractDetect *> search();
    QList<TelvoAbstractDetect *> listedNow() const
    {
        QList<TelvoAbstractDetect *> out;
        for (const auto &d : listed)
            if (d)
                out << d;
        return out;
    }

    QObject *owner = nullptr;
    DetectFactory *factory = nullptr;
    DetectWatcher *watcher = nullptr;
    SimProcess converter;
    SimProcess rs485;
    QList<QPointer<TelvoAbstractDetect>> listed;
};

void TestDetectWatcher::initTestCase()
{
    QFile::remove(QStringLiteral("telvo.ini"));
    qRegisterMetaType<QList<TelvoAbstractDetect *>>();
    owner = new QObject;
    QVERIFY(Logger::instance(owner));
    TelvoSettings *settings = TelvoSettings::instance(owner);
    settings->setValue(TelvoSettings::SystemPorts, false);
    settings->setValue(TelvoSettings::EnRs485, true);
    settings->setValue(TelvoSettings::AutoSearch, true);
    // The server search after an empty wired search must find nobody, quickly.
    settings->setValue(TelvoSettings::ListMbAddr, QStringList{QStringLiteral("127.0.86.1")});
    QVERIFY2(converter.start(QStringLiteral("devicesim"),
                             {QStringLiteral("--converter"),
                              QStringLiteral("serial=4411,motion=fixed:3,link=") +
                                  linkPath(QStringLiteral("conv"))}),
             qPrintable(converter.errorString()));
    QVERIFY2(rs485.start(QStringLiteral("rs485sim"),
                         {QStringLiteral("--slave"), QStringLiteral("address=17,serial=5151"),
                          QStringLiteral("--link"), linkPath(QStringLiteral("rs485"))}),
             qPrintable(rs485.errorString()));
    settings->setValue(TelvoSettings::ExtraPorts, QStringList{linkPath(QStringLiteral("conv")),
                                                              linkPath(QStringLiteral("rs485")),
                                                              linkPath(QStringLiteral("new")),
                                                              linkPath(QStringLiteral("held"))});
    factory = DetectFactory::instance(owner);
    watcher = new DetectWatcher([this] { return listedNow(); }, owner);
    const QList<TelvoAbstractDetect *> found = search();
    QCOMPARE(found.size(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(found[0]->IsReady() && found[1]->IsReady(), 3000);
}

void TestDetectWatcher::cleanupTestCase()
{
    for (const auto &d : qAsConst(listed))
        if (d)
            d->Release();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete owner;
}

QList<TelvoAbstractDetect *> TestDetectWatcher::search()
{
    QStringList inUse;
    for (TelvoAbstractDetect *d : listedNow()) {
        if (d->IsReady()) {
            inUse << d->PortName();
        } else {
            d->Release();
            listed.removeAll(d);
        }
    }
    factory->setPortsInUse(inUse);
    factory->findDetects();
    watcher->rememberPorts();
    const QList<TelvoAbstractDetect *> found = factory->getDetects();
    for (TelvoAbstractDetect *d : found)
        listed << d;
    return found;
}

void TestDetectWatcher::searchLeavesStreamingSensorsAlone()
{
    const QList<TelvoAbstractDetect *> before = listedNow();
    QCOMPARE(before.size(), 2);
    GapLog conv(before[0]);
    GapLog bus(before[1]);
    QTest::qWait(600);
    const int busFrom = rs485.lines().size();
    conv.restart();
    bus.restart();
    const QList<TelvoAbstractDetect *> found = search();
    qInfo("longest gap between readings during a search: converter %lld ms, RS-485 %lld ms",
          conv.longest, bus.longest);
    QVERIFY(found.isEmpty());
    QCOMPARE(listedNow(), before);
    // The converter polls every 100 ms, the RS-485 sensor every 500 ms; neither paused
    // more than 100 ms on top of that.
    QVERIFY2(conv.longest <= 200, qPrintable(QString::number(conv.longest)));
    QVERIFY2(bus.longest <= ModbusVTDetect::kPollIntervalMs + 100,
             qPrintable(QString::number(bus.longest)));
    // No probe was sent to the RS-485 line: only the listed sensor's polls.
    for (const QString &line : rs485.lines().mid(busFrom))
        QVERIFY2(!line.startsWith(QStringLiteral("REQ")) || line.contains(QStringLiteral(" 37 2 ")),
                 qPrintable(line));
}

void TestDetectWatcher::newPortFoundWhileOthersStream()
{
    const QList<TelvoAbstractDetect *> before = listedNow();
    GapLog conv(before[0]);
    GapLog bus(before[1]);
    QSignalSpy joined(watcher, &DetectWatcher::detectsFound);
    QTest::qWait(600);
    conv.restart();
    bus.restart();
    joined.clear();
    SimProcess head;
    QElapsedTimer clock;
    clock.start();
    QVERIFY2(head.start(QStringLiteral("devicesim"),
                        {QStringLiteral("--converter"),
                         QStringLiteral("serial=4499,motion=fixed:9,link=") +
                             linkPath(QStringLiteral("new"))}),
             qPrintable(head.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(joined.count() >= 1, 15000);
    qInfo("new port to sensor found: %lld ms; longest gap between readings meanwhile: "
          "converter %lld ms, RS-485 %lld ms",
          clock.elapsed(), conv.longest, bus.longest);
    // A round of the watcher and the converter's start: under 2 s here, a few rounds at most.
    QVERIFY2(clock.elapsed() <= 3 * DetectWatcher::kIntervalMs + 2000,
             qPrintable(QString::number(clock.elapsed())));
    const auto found = joined.takeFirst().at(0).value<QList<TelvoAbstractDetect *>>();
    QCOMPARE(found.size(), 1);
    QCOMPARE(found[0]->SerialNumber(), 4499);
    QCOMPARE(found[0]->PortName(), linkPath(QStringLiteral("new")));
    listed << found[0];
    QVERIFY2(conv.longest <= 200, qPrintable(QString::number(conv.longest)));
    QVERIFY2(bus.longest <= ModbusVTDetect::kPollIntervalMs + 100,
             qPrintable(QString::number(bus.longest)));
    // Only the new port was probed.
    QCOMPARE(testenv::logLineCount(QStringLiteral("Новый порт ") + linkPath(QStringLiteral("new"))),
             1);
    QCOMPARE(testenv::logLineCount(QStringLiteral("Новый порт ")), 1);
    found[0]->Release();
    listed.removeAll(found[0]);
}

void TestDetectWatcher::heldPortSkipped()
{
    SimProcess other;
    QVERIFY2(other.start(QStringLiteral("devicesim"),
                         {QStringLiteral("--converter"),
                          QStringLiteral("serial=4477,link=") + linkPath(QStringLiteral("held"))}),
             qPrintable(other.errorString()));
    // Another program has the port open (and locked) before the watcher looks.
    QSerialPort holder(linkPath(QStringLiteral("held")));
    QVERIFY(holder.open(QIODevice::ReadWrite));
    QSignalSpy joined(watcher, &DetectWatcher::detectsFound);
    const QString skipped = QStringLiteral("port %1 is held by another program: skipped")
                                .arg(linkPath(QStringLiteral("held")));
    QTRY_COMPARE_WITH_TIMEOUT(testenv::logLineCount(skipped), 1, 10000);
    QElapsedTimer clock;
    clock.start();
    // Given free after 5 s: the port is not asked again before 10 s have passed.
    QTest::qWait(5000);
    holder.close();
    QVERIFY(joined.wait(10000));
    qInfo("held port found %lld ms after it was first skipped", clock.elapsed());
    QVERIFY(clock.elapsed() >= DetectFactory::kHeldRetryMs - 2500);
    QCOMPARE(testenv::logLineCount(skipped), 1);
    const auto found = joined.takeFirst().at(0).value<QList<TelvoAbstractDetect *>>();
    QCOMPARE(found.size(), 1);
    QCOMPARE(found[0]->SerialNumber(), 4477);
    listed << found[0];
}

// A lost converter whose port another program opened meanwhile: the reconnection leaves the
// port alone, says so once and asks again no sooner than 10 s later.
void TestDetectWatcher::lostSensorsPortHeldIsLeftAlone()
{
    const QString path = linkPath(QStringLiteral("taken"));
    SimProcess sim;
    QVERIFY2(sim.start(QStringLiteral("devicesim"),
                       {QStringLiteral("--converter"),
                        QStringLiteral("serial=4466,motion=fixed:2,link=") + path}),
             qPrintable(sim.errorString()));
    BepVTDetect detect(path, owner);
    detect.Init();
    QCOMPARE(detect.SerialNumber(), 4466);
    QVERIFY(sim.command(QStringLiteral("fault 0 remove")));
    QTRY_VERIFY_WITH_TIMEOUT(!detect.IsReady(), 3000);
    QVERIFY(sim.command(QStringLiteral("fault 0 plug")));
    QSerialPort other(path);
    QVERIFY(other.open(QIODevice::ReadWrite));
    const QString held = QStringLiteral("port %1 is held by another program: skipped").arg(path);
    detect.Reconnect();
    QVERIFY(!detect.IsReady());
    QCOMPARE(testenv::logLineCount(held), 1);
    other.close();
    // Free again, but not asked before its time: a program that holds a port for a moment
    // is not raced for it every two seconds.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < BepVTDetect::kRefusedRetryMs - 1000) {
        detect.Reconnect();
        QVERIFY(!detect.IsReady());
        QTest::qWait(DetectWatcher::kIntervalMs);
    }
    QTRY_VERIFY_WITH_TIMEOUT((detect.Reconnect(), detect.IsReady()), 5000);
    QCOMPARE(detect.SerialNumber(), 4466);
    QCOMPARE(testenv::logLineCount(held), 1);
    detect.Release();
}

QTEST_MAIN(TestDetectWatcher)
#include "tst_detectwatcher.moc"

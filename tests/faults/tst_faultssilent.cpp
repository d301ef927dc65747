#include "detectfactory.h"
#include "detectwatcher.h"
#include "logger.h"
#include "simprocess.h"
#include "telvoabstractdetect.h"
#include "telvosettings.h"
#include "vtdetect.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QtTest>

// A converter sensor that identifies itself and then sends no frame: found and listed, but
// never ready and never a reading, however long the watcher keeps it; asked to initialise
// again less and less often; ready as soon as its frames come.
class TstFaultsSilent : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void identifiedConverterWithoutFrames();

private:
    QObject *owner = nullptr;
};

void TstFaultsSilent::initTestCase()
{
    owner = new QObject(this);
    QVERIFY(Logger::instance(owner));
    auto *settings =
        new TelvoSettings(QDir::current().filePath(QStringLiteral("telvo.ini")), owner);
    TelvoSettings::setInstance(settings);
    settings->setValue(TelvoSettings::SystemPorts, false);
    settings->setValue(TelvoSettings::AutoSearch, true);
    // The server search that follows a wired search must find nobody.
    settings->setValue(TelvoSettings::ListMbAddr, QStringList{QStringLiteral("127.0.88.1")});
}

void TstFaultsSilent::cleanupTestCase()
{
    delete owner;
}

void TstFaultsSilent::identifiedConverterWithoutFrames()
{
    SimProcess sim;
    QVERIFY2(sim.start(QStringLiteral("devicesim"),
                       {"--converter", "serial=6363,motion=fixed:3", "--fault", "no-frames"}),
             qPrintable(sim.errorString()));
    TelvoSettings::instance()->setValue(TelvoSettings::ExtraPorts, QStringList{sim.path(0)});
    DetectFactory *factory = DetectFactory::instance(owner);
    factory->findDetects();
    const QList<TelvoAbstractDetect *> found = factory->getDetects();
    QCOMPARE(found.size(), 1);
    QPointer<TelvoAbstractDetect> detect = found.first();
    QCOMPARE(detect->SerialNumber(), 6363);
    QVERIFY(!detect->IsReady());
    auto *serial = qobject_cast<VTDetect *>(detect.data());
    QVERIFY(serial);

    DetectWatcher watcher(
        [&detect] {
            QList<TelvoAbstractDetect *> listed;
            if (detect)
                listed << detect;
            return listed;
        },
        owner);
    watcher.rememberPorts();

    // Sampled the way an indicator asks, ten times a second and more.
    int readySamples = 0;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this, [&] { readySamples += detect->IsReady(); });
    sampler.start(20);
    QSignalSpy turned(detect.data(), &TelvoAbstractDetect::ReadyChanged);
    QSignalSpy readings(detect.data(), &TelvoAbstractDetect::NewMeasure);

    // Each INIT the sensor sees is one initialisation by the watcher; their spacing grows.
    QList<qint64> inits;
    QElapsedTimer clock;
    clock.start();
    while (inits.size() < 5) {
        const QString line = sim.waitForLine(QStringLiteral("EVENT 0 command INIT"), 40000);
        QVERIFY2(!line.isEmpty(), qPrintable(QString::number(inits.size())));
        inits << clock.elapsed();
    }
    sampler.stop();
    // The first came with the search; the watcher's follow.
    const qint64 firstGap = inits[2] - inits[1];
    const qint64 lastGap = inits[4] - inits[3];
    qInfo("initialisations at %lld, %lld, %lld, %lld, %lld ms", inits[0], inits[1], inits[2],
          inits[3], inits[4]);
    QCOMPARE(readySamples, 0);
    QCOMPARE(turned.count(), 0);
    QCOMPARE(readings.count(), 0);
    QCOMPARE(detect->Value(), 0.0f);
    // Waits of 2, 4, 8 s after attempts of about two seconds each: gaps of about 4, 6 and
    // 10 s, where initialising at every round of the watcher gives 4 each time.
    QVERIFY2(lastGap >= firstGap + 4000 && lastGap >= 8000,
             qPrintable(QStringLiteral("%1 %2").arg(firstGap).arg(lastGap)));

    // Its frames come: ready with its reading, and the next loss is asked about at once again.
    QVERIFY(sim.command(QStringLiteral("fault 0 none")));
    QTRY_VERIFY_WITH_TIMEOUT(detect->IsReady(), 3000);
    QVERIFY(qAbs(detect->Value() - 3.0f) < 0.05f);
    QCOMPARE(serial->SilentRetryMs(), 0);

    watcher.stop();
    detect->Release();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QTEST_MAIN(TstFaultsSilent)
#include "tst_faultssilent.moc"

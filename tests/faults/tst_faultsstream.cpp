#include "bepvtdetect.h"
#include "faultsupport.h"
#include "krvtdetect.h"
#include "logger.h"
#include "simprocess.h"
#include "telvosettings.h"

#include <QDir>
#include <QtTest>

#include <memory>

// Broken lines under a converter sensor and an indicator head: noise, torn and split frames,
// a line that floods at full speed, and identification records that are cut or damaged. The
// event loop goes on, no invented reading gets through, readings come back when the line
// heals, memory stays bounded; a damaged record leaves the sensor unidentified.
class TstFaultsStream : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void identification_data();
    void identification();
    void streamFaults_data();
    void streamFaults();

private:
    static std::unique_ptr<TelvoAbstractDetect> makeDriver(const QString &kind,
                                                           const QString &path);
    QObject *owner = nullptr;
};

void TstFaultsStream::initTestCase()
{
    owner = new QObject(this);
    QVERIFY(Logger::instance(owner));
    TelvoSettings::setInstance(
        new TelvoSettings(QDir::current().filePath(QStringLiteral("telvo.ini")), owner));
}

std::unique_ptr<TelvoAbstractDetect> TstFaultsStream::makeDriver(const QString &kind,
                                                                 const QString &path)
{
    if (kind == QLatin1String("converter"))
        return std::make_unique<BepVTDetect>(path, nullptr);
    return std::make_unique<KrVTDetect>(path, nullptr);
}

void TstFaultsStream::identification_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("serial");
    QTest::newRow("sound record") << "none" << 6161;
    QTest::newRow("truncated record") << "truncated-init" << 0;
    QTest::newRow("stray 0xDD before the marker") << "stray-dd" << 0;
    QTest::newRow("equal neighbouring counts") << "equal-counts" << 0;
    QTest::newRow("garbage before the record") << "garbage" << 6161;
    QTest::newRow("record in two parts") << "split" << 6161;
}

void TstFaultsStream::identification()
{
    QFETCH(QString, fault);
    QFETCH(int, serial);
    SimProcess sim;
    QVERIFY2(sim.start(QStringLiteral("devicesim"),
                       {"--converter", "serial=6161,motion=fixed:3", "--fault", fault}),
             qPrintable(sim.errorString()));
    GapWatch watch;
    watch.start();
    auto d = makeDriver(QStringLiteral("converter"), sim.path(0));
    d->Init();
    watch.stop();
    QCOMPARE(d->SerialNumber(), serial);
    QVERIFY2(watch.longestGapMs() < 750, qPrintable(QString::number(watch.longestGapMs())));
    if (serial == 0) {
        // An unidentified sensor shows nothing either.
        QSignalSpy readings(d.get(), &TelvoAbstractDetect::NewMeasure);
        QTRY_VERIFY_WITH_TIMEOUT(!d->IsReady(), 2500); // the watchdog's second after the marker
        QCOMPARE(readings.count(), 0);
    }
    d->Release();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    d.release(); // deleted by Release
}

void TstFaultsStream::streamFaults_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<float>("reading");
    // The head reports hundredths of a millimetre as micrometres.
    for (const QString kind : {QStringLiteral("converter"), QStringLiteral("head")}) {
        const float reading = kind == QLatin1String("converter") ? 3.0f : 40.0f;
        for (const QString fault : {QStringLiteral("garbage"), QStringLiteral("torn"),
                                    QStringLiteral("split"), QStringLiteral("flood")})
            QTest::newRow(qPrintable(kind + " " + fault)) << kind << fault << reading;
    }
}

void TstFaultsStream::streamFaults()
{
    QFETCH(QString, kind);
    QFETCH(QString, fault);
    QFETCH(float, reading);
    const QString device = kind == QLatin1String("converter")
                               ? QStringLiteral("serial=6262,motion=fixed:3")
                               : QStringLiteral("serial=21062,rate=10,motion=fixed:40");
    SimProcess sim;
    QVERIFY2(sim.start(QStringLiteral("devicesim"), {"--" + kind, device}),
             qPrintable(sim.errorString()));
    auto d = makeDriver(kind, sim.path(0));
    d->Init();
    QVERIFY(d->SerialNumber() != 0);
    QTRY_VERIFY_WITH_TIMEOUT(d->IsReady(), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(d->Value() - reading) < 0.05f, 3000);

    QList<float> values;
    connect(d.get(), &TelvoAbstractDetect::NewMeasure, this, [&values](float v) { values << v; });
    const long rssBefore = residentKb();
    GapWatch watch;
    watch.start();
    QVERIFY(sim.command("fault 0 " + fault));
    QTest::qWait(4000);
    watch.stop();
    const long rssDuring = residentKb();
    const int duringFault = values.size();
    QVERIFY(sim.command(QStringLiteral("fault 0 none")));

    // Healed: readings come again at the line's pace.
    QTRY_VERIFY_WITH_TIMEOUT(values.size() >= duringFault + 5, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(d->IsReady(), 3000);
    QVERIFY(qAbs(d->Value() - reading) < 0.05f);
    qInfo("%d readings under the fault, longest loop gap %lld ms, resident %ld -> %ld kB",
          duringFault, watch.longestGapMs(), rssBefore, rssDuring);
    QVERIFY2(watch.longestGapMs() < 750, qPrintable(QString::number(watch.longestGapMs())));
    if (kResidentSizeTells)
        QVERIFY2(rssDuring - rssBefore < 20000, "memory grows under the fault");
    // The sensor stands still: any other value came out of broken bytes.
    for (float v : qAsConst(values))
        QVERIFY2(qAbs(v - reading) < 0.05f, qPrintable(QString::number(v)));

    d->Release();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    d.release();
}

QTEST_MAIN(TstFaultsStream)
#include "tst_faultsstream.moc"

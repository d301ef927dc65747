#include "detectfactory.h"
#include "logger.h"
#include "sensorptypeer.h"
#include "simprocess.h"
#include "telvoabstractdetect.h"
#include "telvosettings.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTextCodec>
#include <QTimer>
#include <QtTest>

namespace
{

QStringList logLines()
{
    QFile f(QStringLiteral("telvo.log"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines =
        QTextCodec::codecForName("Windows-1251")->toUnicode(f.readAll()).split('\n');
    lines.removeLast();
    return lines;
}

} // namespace

// The wired search over extra ports: a converter sensor and an indicator head from the
// simulator, a silent line and a line of noise.
class TestDiscovery : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void findsBothSensorsInPortOrder();
    void nothingFoundStillSignals();

private:
    QObject *owner = nullptr;
    SimProcess sim;
    SensorPtyPeer *silent = nullptr;
    SensorPtyPeer *noisy = nullptr;
};

void TestDiscovery::initTestCase()
{
    QFile::remove(QStringLiteral("telvo.ini"));
    owner = new QObject;
    QVERIFY(Logger::instance(owner));
    QVERIFY(TelvoSettings::instance(owner));
    QVERIFY2(
        sim.start(QStringLiteral("devicesim"),
                  {QStringLiteral("--converter"), QStringLiteral("serial=12345,motion=fixed:3"),
                   QStringLiteral("--head"), QStringLiteral("serial=21005,rate=20")}),
        qPrintable(sim.errorString()));
    QCOMPARE(sim.devices().size(), 2);
    silent = new SensorPtyPeer(owner);
    noisy = new SensorPtyPeer(owner);
    QVERIFY(silent->isValid() && noisy->isValid());
    auto *noise = new QTimer(noisy);
    connect(noise, &QTimer::timeout, noisy, [this] {
        QByteArray junk(37, '\0');
        for (char &c : junk)
            c = char(QRandomGenerator::global()->bounded(256));
        noisy->send(junk);
    });
    noise->start(20);
}

void TestDiscovery::cleanupTestCase()
{
    sim.stop();
    delete owner;
}

void TestDiscovery::findsBothSensorsInPortOrder()
{
    const QStringList ports{sim.path(0), sim.path(1), silent->slavePath(), noisy->slavePath()};
    TelvoSettings::instance()->setValue(TelvoSettings::SystemPorts, false);
    TelvoSettings::instance()->setValue(TelvoSettings::ExtraPorts, ports);
    TelvoSettings::instance()->sync();
    QVERIFY(QFile::exists(QStringLiteral("telvo.ini")));

    DetectFactory *factory = DetectFactory::instance(owner);
    QSignalSpy done(factory, &DetectFactory::readyOfDetects);
    const int before = logLines().size();
    factory->findDetects();
    QCOMPARE(done.count(), 1);

    const QList<TelvoAbstractDetect *> found = factory->getDetects();
    QCOMPARE(found.size(), 2);
    QCOMPARE(found[0]->SerialNumber(), 12345);
    QCOMPARE(found[0]->PortName(), ports[0]);
    QCOMPARE(found[1]->SerialNumber(), 21005);
    QCOMPARE(found[1]->PortName(), ports[1]);
    for (TelvoAbstractDetect *d : found)
        QCOMPARE(d->parent(), owner); // the factory's parent, not the factory
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(found[0]->Value() - 3.0f) < 0.05f, 5000);

    // The search's own lines, in port order, with the verdicts.
    const QStringList lines = logLines().mid(before);
    QStringList searchLines;
    for (const QString &l : lines)
        if (l.startsWith("Поиск") || l.startsWith("Порт /") || l.startsWith("Это "))
            searchLines << l;
    const QStringList extra = searchLines.mid(searchLines.indexOf("Порт " + ports[0]));
    QCOMPARE(searchLines.first(), QStringLiteral("Поиск проводных датчиков"));
    QCOMPARE(extra, (QStringList{"Порт " + ports[0], "Это датчик USB", "Порт " + ports[1],
                                 "Это измерительная головка КР-17", "Порт " + ports[2],
                                 "Порт " + ports[3]}));
    // The converter port was left alone after it answered: not released, not reopened.
    const int from = lines.indexOf("Порт " + ports[0]);
    const int to = lines.indexOf("Порт " + ports[1]);
    const QStringList converterPart = lines.mid(from, to - from);
    QCOMPARE(converterPart.count("Открытие порта " + ports[0]), 1);
    QVERIFY(!converterPart.contains("Закрыл порт " + ports[0]));
    // The head port was tried as a converter first and released.
    QVERIFY(lines.contains("Закрыл порт " + ports[1]));
    QCOMPARE(sim.lines().filter(QRegularExpression("^EVENT 0 command INIT")).size(), 1);
}

void TestDiscovery::nothingFoundStillSignals()
{
    TelvoSettings::instance()->setValue(TelvoSettings::SystemPorts, false);
    TelvoSettings::instance()->setValue(TelvoSettings::ExtraPorts,
                                        QStringList{silent->slavePath()});
    DetectFactory *factory = DetectFactory::instance(owner);
    QSignalSpy done(factory, &DetectFactory::readyOfDetects);
    factory->findDetects();
    QCOMPARE(done.count(), 1);
    for (TelvoAbstractDetect *d : factory->getDetects())
        QVERIFY(!d->PortName().startsWith("/dev/pts")); // at most a system port
    QVERIFY(factory->getDetects().size() <= QSerialPortInfo::availablePorts().size());
}

QTEST_MAIN(TestDiscovery)
#include "tst_discovery.moc"

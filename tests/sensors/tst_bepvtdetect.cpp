#include "bepvtdetect.h"
#include "logger.h"
#include "sensorptydevices.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTextCodec>
#include <QtTest>

#include <memory>

using sensorbytes::RecordSpec;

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

// The converter driver against a scripted device on a pty, byte for byte.
class TestBepVTDetect : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void identifies();
    void identifiesPrecisionSensor();
    void identifiesSensorLeftStreaming();
    void identificationFails_data();
    void identificationFails();
    void identifiedWithoutFramesIsNotReady();
    void notReadyAtOnceWhenThePortGoes();
    void portProblems();
    void readingsFollowFrames_data();
    void readingsFollowFrames();
    void stopSendsWait();
    void writeUserName();
    void writeUserNameEmptyDoesNothing();

private:
    QObject owner;
};

void TestBepVTDetect::initTestCase()
{
    QVERIFY(Logger::instance(&owner));
}

void TestBepVTDetect::identifies()
{
    RecordSpec spec;
    spec.serial = 4711;
    spec.type = 3;
    spec.variant = 1;
    spec.accuracy = 0;
    spec.name = sensorbytes::cp1251(QStringLiteral("Стол 3"));
    ConverterPtyDevice dev(spec);
    QVERIFY(dev.isValid());
    dev.count = 1000 + 250; // between points 2 and 3: 7.5
    BepVTDetect s(dev.slavePath(), &owner);
    const int before = logLines().size();
    QElapsedTimer clock;
    clock.start();
    s.Init();
    const qint64 ms = clock.elapsed();
    qInfo("Init took %lld ms", ms);
    QVERIFY2(ms >= 1400 && ms < 2500, qPrintable(QString::number(ms)));
    QCOMPARE(s.SerialNumber(), 4711);
    QCOMPARE(s.TypeName(), QStringLiteral("Датчик с частотным преобразованием с ADG419 и RS-232"));
    QCOMPARE(s.UserName(), QStringLiteral("Стол 3"));
    QCOMPARE(s.Unit(), QStringLiteral("mkm"));
    QCOMPARE(s.ManufactureDate(), QDate(2021, 3, 15));
    QCOMPARE(s.ZeroRange(), 25);
    QCOMPARE(s.PresetRange(), 110);
    QCOMPARE(s.MeasPeriods(), 8);
    QCOMPARE(s.PointMask(), 0x1FFFFF);
    QCOMPARE(s.RangeMax(), 10);
    QCOMPARE(s.RangeMin(), -10);
    QCOMPARE(s.Points().size(), 21);
    QCOMPARE(s.Precision(), 0);
    // Init returns with the first reading of the stream that follows the record.
    QVERIFY(s.IsReady());
    QCOMPARE(s.Value(), 7.5f);
    QCOMPARE(dev.received().left(8), QByteArray("WAITINIT"));

    const QStringList lines = logLines().mid(before);
    const QString port = dev.slavePath();
    QCOMPARE(lines.mid(0, 6),
             (QStringList{"Открытие порта " + port, "Инициализация", "Отправил WAIT",
                          "Отправил INIT", "Подождал", "Прочитал буфер"}));
    QVERIFY(lines.value(6).startsWith("0xdd 0xcc 0xbb 0xaa 0x12 0x67"));
    QVERIFY(lines.contains("Ошибка порта : 0"));

    // Init again on the open port only logs.
    s.Init();
    QCOMPARE(logLines().last(), "Порт " + port + " уже используется");
}

void TestBepVTDetect::identifiesPrecisionSensor()
{
    RecordSpec spec;
    spec.type = 3;
    spec.variant = 1;
    spec.accuracy = 0x2C;
    spec.precise = true;
    auto points = sensorbytes::linearPoints(0, 100, true);
    points[1] = {345, 100};
    points[2] = {445, 200};
    spec.points = points;
    ConverterPtyDevice dev(spec);
    dev.count = 150;
    BepVTDetect s(dev.slavePath(), &owner);
    s.Init();
    QCOMPARE(s.SerialNumber(), 4711);
    QCOMPARE(s.TypeName(),
             QStringLiteral("Датчик с частотным преобразованием с ADG419 и RS-232 точный"));
    QCOMPARE(s.Precision(), 2);
    QCOMPARE(s.DisplayPoints()[1].value, 3);
    QCOMPARE(s.RangeMax(), 10);
    QSignalSpy measured(&s, &TelvoAbstractDetect::NewMeasure);
    QVERIFY(measured.wait(3000));
    QCOMPARE(s.Value(), 3.95f);
}

// Frames from before the probe (a sensor a previous session left running) must not hide
// the record.
void TestBepVTDetect::identifiesSensorLeftStreaming()
{
    ConverterPtyDevice dev{RecordSpec()};
    dev.count = 0xDD; // counters full of 0xDD bytes
    dev.frameIntervalMs = 5;
    dev.startStreaming();
    BepVTDetect s(dev.slavePath(), &owner);
    s.Init();
    QCOMPARE(s.SerialNumber(), 4711);
}

void TestBepVTDetect::identificationFails_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("answers");
    const QByteArray record = sensorbytes::record(RecordSpec());
    QTest::newRow("silent") << QByteArray() << QByteArray() << false;
    QTest::newRow("stray 0xDD before the marker") << QByteArray("\xDD", 1) << record << true;
    QTest::newRow("truncated record") << QByteArray() << record.left(170) << true;
    RecordSpec equal;
    auto points = sensorbytes::linearPoints(1000, 100);
    points[20].second = points[19].second;
    equal.points = points;
    QTest::newRow("equal neighbouring counts")
        << QByteArray() << sensorbytes::record(equal) << true;
    QTest::newRow("garbage") << QByteArray() << QByteArray(300, 'x') << true;
}

void TestBepVTDetect::identificationFails()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, reply);
    QFETCH(bool, answers);
    ConverterPtyDevice dev{RecordSpec()};
    dev.beforeReply = before;
    dev.reply = reply;
    dev.answers = answers;
    dev.streamsAfterInit = false; // frames behind a torn record would pass for its tail
    BepVTDetect s(dev.slavePath(), &owner);
    QSignalSpy measured(&s, &TelvoAbstractDetect::NewMeasure);
    s.Init();
    QCOMPARE(s.SerialNumber(), 0);
    // A record is no reading, least of all a rejected one.
    QVERIFY(!s.IsReady());
    QVERIFY(!measured.wait(400)); // no polling after a failed identification
    QSignalSpy stopped(&s, &TelvoAbstractDetect::Stopped);
    s.Release();
    QCOMPARE(stopped.count(), 1);
}

// A sensor that sends its record and then nothing has given no reading: it is identified
// (and listed) but never ready, and its value is none the sensor measured.
void TestBepVTDetect::identifiedWithoutFramesIsNotReady()
{
    ConverterPtyDevice dev{RecordSpec()};
    dev.streamsAfterInit = false;
    dev.count = 1000 + 250; // 7.5, once frames come
    BepVTDetect s(dev.slavePath(), &owner);
    QSignalSpy readyChanged(&s, &TelvoAbstractDetect::ReadyChanged);
    QSignalSpy measured(&s, &TelvoAbstractDetect::NewMeasure);
    s.Init();
    QCOMPARE(s.SerialNumber(), 4711);
    QVERIFY(!s.IsReady());
    // Longer than the watchdog: nothing came, nothing turned.
    QVERIFY(!readyChanged.wait(1500));
    QVERIFY(!s.IsReady());
    QCOMPARE(measured.count(), 0);
    QCOMPARE(s.Value(), 0.0f);

    dev.startStreaming();
    QVERIFY(readyChanged.wait(3000));
    QCOMPARE(readyChanged.first().at(0).toBool(), true);
    QVERIFY(s.IsReady());
    QCOMPARE(s.Value(), 7.5f);
}

// The device goes away: the driver knows from its port at once and does not wait for the
// watchdog's second.
void TestBepVTDetect::notReadyAtOnceWhenThePortGoes()
{
    auto dev = std::make_unique<ConverterPtyDevice>(RecordSpec());
    BepVTDetect s(dev->slavePath(), &owner);
    s.Init();
    QVERIFY(s.IsReady());
    QSignalSpy readyChanged(&s, &TelvoAbstractDetect::ReadyChanged);
    const int before = logLines().size();
    dev.reset();
    QVERIFY(readyChanged.wait(3000));
    QCOMPARE(readyChanged.first().at(0).toBool(), false);
    const QStringList lines = logLines().mid(before);
    QVERIFY(!s.IsReady());
    // The watchdog would give no reason.
    QCOMPARE(lines.filter(QStringLiteral("sensor lost: serial 4711")).size(), 1);
    QVERIFY2(lines.filter(QStringLiteral("sensor lost: serial 4711"))
                 .first()
                 .contains(QStringLiteral("port closed")),
             qPrintable(lines.join('\n')));
}

void TestBepVTDetect::portProblems()
{
    BepVTDetect missing(QStringLiteral("/dev/telvo-no-such-port"), &owner);
    missing.Init();
    QCOMPARE(missing.SerialNumber(), 0);
    QCOMPARE(logLines().mid(logLines().size() - 2),
             (QStringList{"Открытие порта /dev/telvo-no-such-port", "Порт не доступен"}));
    // Stop on a closed port does nothing.
    QSignalSpy stopped(&missing, &TelvoAbstractDetect::Stopped);
    const int before = logLines().size();
    missing.Stop();
    QCOMPARE(stopped.count(), 0);
    QCOMPARE(logLines().size(), before);
}

void TestBepVTDetect::readingsFollowFrames_data()
{
    // Faster streams than the 24-byte read buffer takes per poll, out of step with it.
    QTest::addColumn<int>("intervalMs");
    QTest::newRow("10 frames/s") << 100;
    QTest::newRow("20 frames/s") << 50;
    QTest::newRow("200 frames/s") << 5;
}

void TestBepVTDetect::readingsFollowFrames()
{
    QFETCH(int, intervalMs);
    ConverterPtyDevice dev{RecordSpec()}; // value 10 - i at count 1000 + 100 i
    dev.frameIntervalMs = intervalMs;
    dev.count = 1000 + 250; // between points 2 and 3: 7.5
    BepVTDetect s(dev.slavePath(), &owner);
    QSignalSpy counts(&s, &VT21Detect::NewDataMeas);
    s.Init();
    QCOMPARE(s.SerialNumber(), 4711);
    QTRY_COMPARE_WITH_TIMEOUT(s.Value(), 7.5f, 3000);
    QCOMPARE(counts.last().at(0).toInt(), 1250);
    dev.count = 1000 + 2100; // beyond the last point: -11
    QElapsedTimer lag;
    lag.start();
    QTRY_COMPARE_WITH_TIMEOUT(s.Value(), -11.0f, 3000);
    QVERIFY2(lag.elapsed() < 1000, qPrintable(QString::number(lag.elapsed())));
    dev.count = 1000 - 100; // before the first point: 11
    QTRY_COMPARE_WITH_TIMEOUT(s.Value(), 11.0f, 3000);
    // Readiness ends about a second after the stream stops.
    dev.stopStreaming();
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(!s.IsReady(), 10000);
    QVERIFY2(clock.elapsed() >= 800 && clock.elapsed() < 5000,
             qPrintable(QString::number(clock.elapsed())));
}

void TestBepVTDetect::stopSendsWait()
{
    ConverterPtyDevice dev{RecordSpec()};
    BepVTDetect s(dev.slavePath(), &owner);
    s.Init();
    QVERIFY(dev.streaming());
    dev.take();
    QSignalSpy stopped(&s, &TelvoAbstractDetect::Stopped);
    s.Stop();
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(logLines().last(), "Закрыл порт " + dev.slavePath());
    QVERIFY(!s.IsReady());
    QVERIFY(dev.waitFor("WAIT", 2000));
    QVERIFY(!dev.streaming());
    QSignalSpy measured(&s, &TelvoAbstractDetect::NewMeasure);
    QVERIFY(!measured.wait(400));
    s.Release();
}

void TestBepVTDetect::writeUserName()
{
    ConverterPtyDevice dev{RecordSpec()};
    BepVTDetect s(dev.slavePath(), &owner);
    s.Init();
    QCOMPARE(s.SerialNumber(), 4711);
    dev.take();
    QSignalSpy changed(&s, &TelvoAbstractDetect::UserNameChanged);
    const QString name = QStringLiteral("Станина");
    QElapsedTimer clock;
    clock.start();
    s.WriteUserName(name);
    QVERIFY(clock.elapsed() >= 1000);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(s.UserName(), name);
    QVERIFY(dev.waitFor("INIT", 2000));
    const QByteArray sent = dev.received();
    QVERIFY(sent.startsWith("WAITSAVE"));
    QCOMPARE(dev.lastSave.size(), 164);
    QCOMPARE(dev.lastSave.mid(142, 16), sensorbytes::cp1251(name) + QByteArray(9, ' '));
    QVERIFY(sent.endsWith("INIT"));
    // The stream resumes after INIT and readings go on.
    QSignalSpy measured(&s, &TelvoAbstractDetect::NewMeasure);
    QVERIFY(measured.wait(3000));
}

void TestBepVTDetect::writeUserNameEmptyDoesNothing()
{
    ConverterPtyDevice dev{RecordSpec()};
    BepVTDetect s(dev.slavePath(), &owner);
    s.Init();
    dev.take();
    QSignalSpy changed(&s, &TelvoAbstractDetect::UserNameChanged);
    s.WriteUserName(QString());
    QCOMPARE(changed.count(), 0);
    QVERIFY(!dev.waitFor("WAIT", 300));

    // Without a loaded table nothing is written: it would overwrite the calibration.
    BepVTDetect unidentified(QStringLiteral("/dev/telvo-no-such-port"), &owner);
    QSignalSpy changed2(&unidentified, &TelvoAbstractDetect::UserNameChanged);
    unidentified.WriteUserName(QStringLiteral("x"));
    QCOMPARE(changed2.count(), 0);
}

QTEST_MAIN(TestBepVTDetect)
#include "tst_bepvtdetect.moc"

#include "krvtdetect.h"
#include "logger.h"
#include "postmessagesender.h"
#include "sensorptydevices.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

// The indicator-head driver against a module scripted on a pty.
class TestKrVTDetect : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void identifiesFromStream();
    void silentOrGarbledLine_data();
    void silentOrGarbledLine();
    void frames_data();
    void frames();
    void buttonEdges();
    void pressesOfOneReadEachWithItsReading();
    void readingOnlyFromFramesSinceConnect();
    void stopChangesNothing();
    void readyFallsAfterStream();

private:
    // An identified driver whose module has gone quiet, so the test sends exact bytes.
    KrVTDetect *identified(HeadPtyDevice &dev);
    QObject owner;
};

void TestKrVTDetect::initTestCase()
{
    QVERIFY(Logger::instance(&owner));
}

KrVTDetect *TestKrVTDetect::identified(HeadPtyDevice &dev)
{
    auto *s = new KrVTDetect(dev.slavePath(), &owner);
    dev.startStreaming(40);
    s->Init();
    dev.stopStreaming();
    if (s->SerialNumber() == 0)
        return s;
    // Let what is still in flight arrive before the test's own bytes.
    QSignalSpy measured(s, &TelvoAbstractDetect::NewMeasure);
    while (measured.wait(250)) {
    }
    return s;
}

void TestKrVTDetect::identifiesFromStream()
{
    HeadPtyDevice dev;
    dev.current = HeadPtyDevice::frame('+', "1234", false, "21005");
    KrVTDetect s(dev.slavePath(), &owner);
    dev.startStreaming(40);
    QElapsedTimer clock;
    clock.start();
    s.Init();
    qInfo("Init took %lld ms", clock.elapsed());
    QVERIFY(clock.elapsed() >= 250 && clock.elapsed() < 1500);
    QCOMPARE(s.SerialNumber(), 21005);
    QCOMPARE(s.UserName(), QStringLiteral("КР-17 №21005"));
    QCOMPARE(s.ManufactureDate(), QDate(2021, 1, 1));
    QVERIFY(s.IsReady());
    // Afterwards frames are handled as they arrive.
    QSignalSpy measured(&s, &TelvoAbstractDetect::NewMeasure);
    QVERIFY(measured.wait(2000));
    QCOMPARE(measured.last().at(0).toFloat(), 123.4f);
    // Init a second time only logs.
    s.Init();
    QCOMPARE(s.SerialNumber(), 21005);
}

void TestKrVTDetect::silentOrGarbledLine_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::newRow("silent") << QByteArray();
    QTest::newRow("no marker") << QByteArray("KR1+1234F21-005 ");
    QTest::newRow("garbled serial") << HeadPtyDevice::frame('+', "1234", false, "2x005");
    QTest::newRow("serial zero") << HeadPtyDevice::frame('+', "1234", false, "00000");
}

void TestKrVTDetect::silentOrGarbledLine()
{
    QFETCH(QByteArray, stream);
    HeadPtyDevice dev;
    dev.current = stream;
    KrVTDetect s(dev.slavePath(), &owner);
    if (!stream.isEmpty())
        dev.startStreaming(40);
    s.Init();
    QCOMPARE(s.SerialNumber(), 0);
    QSignalSpy measured(&s, &TelvoAbstractDetect::NewMeasure);
    QVERIFY(!measured.wait(300)); // not subscribed
    s.Release();
}

void TestKrVTDetect::frames_data()
{
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QList<int>>("measuredAfter"); // NewMeasure count after each write
    QTest::addColumn<float>("value");
    const QByteArray a = HeadPtyDevice::frame('<', "0005", false);
    const QByteArray b = HeadPtyDevice::frame('+', "0999", false);
    QTest::newRow("'<' 0005") << QList<QByteArray>{a} << QList<int>{1} << -0.5f;
    QTest::newRow("'=' is zero") << QList<QByteArray>{HeadPtyDevice::frame('=', "1234", false)}
                                 << QList<int>{1} << 0.0f;
    QTest::newRow("split 10 + 6") << QList<QByteArray>{a.left(10), a.mid(10)} << QList<int>{0, 1}
                                  << -0.5f;
    QTest::newRow("two frames in one read: both, in order")
        << QList<QByteArray>{a + b} << QList<int>{2} << 99.9f;
    QTest::newRow("other sign: no value")
        << QList<QByteArray>{HeadPtyDevice::frame('*', "0999", false)} << QList<int>{0} << 123.4f;
    QTest::newRow("long noise, then a frame")
        << QList<QByteArray>{QByteArray(3000, 'z'), QByteArray("KR"), b.mid(2)}
        << QList<int>{0, 0, 1} << 99.9f;
}

void TestKrVTDetect::frames()
{
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QList<int>, measuredAfter);
    QFETCH(float, value);
    HeadPtyDevice dev;
    KrVTDetect *s = identified(dev);
    QCOMPARE(s->SerialNumber(), 21005);
    QCOMPARE(s->Value(), 123.4f);
    QSignalSpy measured(s, &TelvoAbstractDetect::NewMeasure);
    for (int i = 0; i < writes.size(); ++i) {
        dev.send(writes[i]);
        if (measuredAfter[i] > measured.count())
            QVERIFY(measured.wait(2000));
        else
            QVERIFY(!measured.wait(200));
        QCOMPARE(measured.count(), measuredAfter[i]);
    }
    QCOMPARE(s->Value(), value);
    s->Release();
}

void TestKrVTDetect::buttonEdges()
{
    HeadPtyDevice dev;
    KrVTDetect *s = identified(dev);
    QStringList seen;
    QObject scope; // the sensor outlives a check that fails here
    connect(s, &TelvoAbstractDetect::PressedButton, &scope, [&] { seen << "pressed"; });
    connect(s, &TelvoAbstractDetect::HoldedButton, &scope, [&] { seen << "held"; });
    connect(s, &TelvoAbstractDetect::ReleasedButton, &scope, [&] { seen << "released"; });
    QSignalSpy measured(s, &TelvoAbstractDetect::NewMeasure);
    PostMessageSender *poster = PostMessageSender::instance(&owner);
    const int posted = poster->accepted();
    const QList<bool> presses{true, true, false, false};
    for (bool pressed : presses) {
        dev.send(HeadPtyDevice::frame('+', "0421", pressed));
        QVERIFY(measured.wait(2000));
    }
    QCOMPARE(seen, (QStringList{"pressed", "held", "released"}));
    // One press, one post.
    QCOMPARE(poster->accepted(), posted + 1);
    // A frame without value still carries the button.
    dev.send(HeadPtyDevice::frame('?', "0000", true));
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 4, 2000);
    QCOMPARE(seen.last(), "pressed");
    QCOMPARE(s->Value(), 42.1f);
    s->Release();
}

// Frames that queued on the line while the program was busy come in one read: every press
// among them is reported, stamped, with the reading of its own frame.
void TestKrVTDetect::pressesOfOneReadEachWithItsReading()
{
    HeadPtyDevice dev;
    KrVTDetect *s = identified(dev);
    QSignalSpy pressed(s, &TelvoAbstractDetect::PressedButton);
    QSignalSpy released(s, &TelvoAbstractDetect::ReleasedButton);
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    dev.send(HeadPtyDevice::frame('+', "0011", true) + HeadPtyDevice::frame('+', "0022", false) +
             HeadPtyDevice::frame('-', "0033", true) + HeadPtyDevice::frame('+', "0044", true));
    QTRY_COMPARE_WITH_TIMEOUT(pressed.count(), 2, 5000);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(released.count(), 1);
    QCOMPARE(pressed.at(0).at(1).toFloat(), 1.1f);
    QCOMPARE(pressed.at(1).at(1).toFloat(), -3.3f);
    for (const QList<QVariant> &p : qAsConst(pressed)) {
        const qint64 at = p.at(0).toLongLong();
        QVERIFY2(at >= before && at <= after, qPrintable(QString::number(at - before)));
    }
    QVERIFY(pressed.at(0).at(0).toLongLong() <= pressed.at(1).at(0).toLongLong());
    // The last frame, no new press, may come in a read of its own.
    QTRY_COMPARE_WITH_TIMEOUT(s->Value(), 4.4f, 5000);
    s->Release();
}

// A reading counts from the moment the port is (re)connected: the newest frame of the
// identification is one, what the driver held before a loss is none until a frame comes.
void TestKrVTDetect::readingOnlyFromFramesSinceConnect()
{
    HeadPtyDevice dev;
    dev.current = HeadPtyDevice::frame('+', "0123", false, "21005");
    auto *s = new KrVTDetect(dev.slavePath(), &owner);
    QVERIFY(!s->HasReading());
    dev.startStreaming(40);
    s->Init();
    QCOMPARE(s->SerialNumber(), 21005);
    QVERIFY(s->IsReady());
    QVERIFY(s->HasReading());
    QCOMPARE(s->Value(), 12.3f);
    dev.stopStreaming();
    QTRY_VERIFY_WITH_TIMEOUT(!s->IsReady(), 5000);
    QVERIFY(!s->HasReading());
    QCOMPARE(s->Value(), 12.3f); // still held, but no reading any more
    QSignalSpy measured(s, &TelvoAbstractDetect::NewMeasure);
    dev.send(HeadPtyDevice::frame('+', "0456", false, "21005"));
    QVERIFY(measured.wait(2000));
    QVERIFY(s->IsReady());
    QVERIFY(s->HasReading());
    QCOMPARE(s->Value(), 45.6f);
    s->Release();
}

void TestKrVTDetect::stopChangesNothing()
{
    HeadPtyDevice dev;
    KrVTDetect *s = identified(dev);
    QSignalSpy stopped(s, &TelvoAbstractDetect::Stopped);
    s->Stop();
    QCOMPARE(stopped.count(), 0);
    QVERIFY(dev.received().isEmpty()); // nothing is ever sent to the module
    QSignalSpy measured(s, &TelvoAbstractDetect::NewMeasure);
    dev.send(HeadPtyDevice::frame('+', "0001", false));
    QVERIFY(measured.wait(2000));
    s->Release();
}

void TestKrVTDetect::readyFallsAfterStream()
{
    HeadPtyDevice dev;
    KrVTDetect *s = identified(dev);
    QSignalSpy measured(s, &TelvoAbstractDetect::NewMeasure);
    dev.send(HeadPtyDevice::frame('+', "0001", false));
    QVERIFY(measured.wait(2000));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(s->IsReady());
    QTRY_VERIFY_WITH_TIMEOUT(!s->IsReady(), 10000);
    QVERIFY2(clock.elapsed() >= 900 && clock.elapsed() < 5000,
             qPrintable(QString::number(clock.elapsed())));
    s->Release();
}

QTEST_MAIN(TestKrVTDetect)
#include "tst_krvtdetect.moc"

#include "kr17protocol.h"
#include "sensorptydevices.h"

#include <QtTest>

class TestKr17Protocol : public QObject
{
    Q_OBJECT
private slots:
    void parseFrame_data();
    void parseFrame();
    void findFrame_data();
    void findFrame();
    void takeFrame_data();
    void takeFrame();
    void bufferStaysBounded();
};

void TestKr17Protocol::parseFrame_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("hasValue");
    QTest::addColumn<float>("value");
    QTest::addColumn<bool>("pressed");
    QTest::addColumn<int>("serial"); // 0: not a serial number
    QTest::addColumn<QDate>("date");
    QTest::newRow("+123.4 pressed")
        << QByteArray("KR17+1234F21x005") << true << 123.4f << true << 21005 << QDate(2021, 1, 1);
    QTest::newRow("'<' 0005") << QByteArray("KR17<0005 21-005") << true << -0.5f << false << 21005
                              << QDate(2021, 1, 1);
    QTest::newRow("'>' positive") << QByteArray("KR17>0010 99-123") << true << 1.0f << false
                                  << 99123 << QDate(2099, 1, 1);
    QTest::newRow("'-' largest") << QByteArray("KR17-9999f07-000") << true << -999.9f << false
                                 << 7000 << QDate(2007, 1, 1);
    QTest::newRow("'=' is zero") << QByteArray("KR17=1234 21-005") << true << 0.0f << false << 21005
                                 << QDate(2021, 1, 1);
    QTest::newRow("other sign: no value")
        << QByteArray("KR17?1234F21-005") << false << 0.0f << true << 21005 << QDate(2021, 1, 1);
    QTest::newRow("garbled digit: no value")
        << QByteArray("KR17+12:4F21-005") << false << 0.0f << true << 21005 << QDate(2021, 1, 1);
    QTest::newRow("garbled serial")
        << QByteArray("KR17+0001 21-0x5") << true << 0.1f << false << 0 << QDate(2021, 1, 1);
}

void TestKr17Protocol::parseFrame()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, hasValue);
    QFETCH(float, value);
    QFETCH(bool, pressed);
    QFETCH(int, serial);
    QFETCH(QDate, date);
    QCOMPARE(frame.size(), kr17::kFrameSize);
    const kr17::Frame f = kr17::parseFrame(frame.constData());
    QCOMPARE(f.hasValue, hasValue);
    QCOMPARE(f.value, value);
    QCOMPARE(f.buttonPressed, pressed);
    QCOMPARE(f.hasSerial, serial != 0);
    QCOMPARE(f.serialNumber, serial);
    QCOMPARE(f.manufactureDate(), date);
}

void TestKr17Protocol::findFrame_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("at");
    const QByteArray f = HeadPtyDevice::frame('+', "1234", false);
    QTest::newRow("whole frame") << f << 0;
    QTest::newRow("after noise") << QByteArray("xxKR1") + f << 5;
    QTest::newRow("15 bytes") << f.left(15) << -1;
    QTest::newRow("first marker wins") << QByteArray("KR17+12") + f << 0;
    QTest::newRow("first marker, 15 bytes") << QByteArray("KR17+12") + f.left(8) << -1;
    QTest::newRow("none") << QByteArray(64, 'K') << -1;
}

void TestKr17Protocol::findFrame()
{
    QFETCH(QByteArray, data);
    QFETCH(int, at);
    QCOMPARE(kr17::findFrame(data), at);
}

void TestKr17Protocol::takeFrame_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<int>>("handledAfter"); // chunk indexes that complete a frame
    QTest::addColumn<QList<float>>("values");
    QTest::addColumn<QByteArray>("bufferLeft");
    const QByteArray a = HeadPtyDevice::frame('+', "1234", true);
    const QByteArray b = HeadPtyDevice::frame('-', "0020", false);
    QTest::newRow("split 10 + 6") << QList<QByteArray>{a.left(10), a.mid(10)} << QList<int>{1}
                                  << QList<float>{123.4f} << QByteArray();
    QTest::newRow("two frames in one read: both, in order")
        << QList<QByteArray>{a + b} << QList<int>{0, 0} << QList<float>{123.4f, -2.0f}
        << QByteArray();
    QTest::newRow("three frames and the start of a fourth, noise between")
        << QList<QByteArray>{a + "zz" + b + a + b.left(5)} << QList<int>{0, 0, 0}
        << QList<float>{123.4f, -2.0f, 123.4f} << b.left(5);
    QTest::newRow("marker split across reads")
        << QList<QByteArray>{QByteArray("noiseK"), QByteArray("R") + a.mid(2)} << QList<int>{1}
        << QList<float>{123.4f} << QByteArray();
    QTest::newRow("noise before a partial frame is dropped")
        << QList<QByteArray>{QByteArray(100, 'z') + b.left(9)} << QList<int>{} << QList<float>{}
        << b.left(9);
    QTest::newRow("frame after handled one")
        << QList<QByteArray>{a, b.left(3), b.mid(3)} << QList<int>{0, 2}
        << QList<float>{123.4f, -2.0f} << QByteArray();
}

void TestKr17Protocol::takeFrame()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<int>, handledAfter);
    QFETCH(QList<float>, values);
    QFETCH(QByteArray, bufferLeft);
    QByteArray buffer;
    QList<int> handled;
    QList<float> got;
    for (int i = 0; i < chunks.size(); ++i) {
        kr17::Frame f;
        QByteArray received = chunks[i];
        while (kr17::takeFrame(buffer, received, f)) {
            received.clear();
            handled << i;
            got << f.value;
        }
    }
    QCOMPARE(handled, handledAfter);
    QCOMPARE(got, values);
    QCOMPARE(buffer, bufferLeft);
}

// A line that never carries the marker must not grow the buffer.
void TestKr17Protocol::bufferStaysBounded()
{
    QByteArray buffer;
    kr17::Frame f;
    for (int i = 0; i < 1000; ++i) {
        QVERIFY(!kr17::takeFrame(buffer, QByteArray(47, char('A' + i % 26)) + "KR1", f));
        QVERIFY2(buffer.size() <= 3, QByteArray::number(buffer.size()));
    }
    QCOMPARE(buffer, QByteArray("KR1"));
    QVERIFY(kr17::takeFrame(buffer,
                            QByteArray("7") + HeadPtyDevice::frame('=', "0000", false).mid(4), f));
    QVERIFY(f.hasValue);
    QCOMPARE(f.value, 0.0f);
}

QTEST_GUILESS_MAIN(TestKr17Protocol)
#include "tst_kr17protocol.moc"

#include "messageboxcatcher.h"
#include "modbusvtdetect.h"
#include "rs485bytes.h"
#include "sensorptypeer.h"
#include "serialportlocator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

using namespace rs485bytes;

namespace
{

struct Request {
    int address = 0;
    int first = 0;
    int count = 0;
    qint64 at = 0;
};

// Slaves on the far end of a pty, answering the driver's requests from their images unless
// told to keep quiet; every request is kept with its arrival time.
class PtySlave : public QObject
{
public:
    PtySlave()
    {
        clock.start();
        connect(&peer, &SensorPtyPeer::bytesReceived, this, [this](const QByteArray &b) {
            pending += b;
            while (pending.size() >= 8) {
                const QByteArray f = pending.left(8);
                pending.remove(0, 8);
                Request r{quint8(f[0]), (quint8(f[2]) << 8) | quint8(f[3]),
                          (quint8(f[4]) << 8) | quint8(f[5]), clock.elapsed()};
                requests.append(r);
                if (answering && images.contains(r.address))
                    peer.send(
                        reply(quint8(r.address), images[r.address].registers(r.first, r.count)));
            }
        });
    }
    QString path() const { return peer.slavePath(); }
    int countOf(int first, int count) const
    {
        int n = 0;
        for (const Request &r : requests)
            n += r.first == first && r.count == count;
        return n;
    }
    bool waitForRequests(int n, int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        while (requests.size() < n && t.elapsed() < timeoutMs)
            QTest::qWait(5);
        return requests.size() >= n;
    }

    SensorPtyPeer peer;
    QElapsedTimer clock;
    QByteArray pending;
    QList<Request> requests;
    QMap<int, Image> images;
    bool answering = true;
};

struct Rig {
    PtySlave slave;
    SerialPortLocator *link = nullptr;
    QPointer<ModbusVTDetect> detect;
    QObject owner;

    explicit Rig(unsigned address = 17)
    {
        link = new SerialPortLocator(slave.path(), &owner);
        detect = new ModbusVTDetect(slave.path(), &owner);
        detect->setModbusAddress(address);
        detect->setLocator(link);
    }
};

} // namespace

// The driver against slaves on a pty: start-up reads and their timing, reassembly, the
// request discipline with exceptions and time-outs, the shared line, the refusals.
class TestModbusVTDetect : public QObject
{
    Q_OBJECT
private slots:
    void startUp();
    void chunkedReplyDecodedOnce_data();
    void chunkedReplyDecodedOnce();
    void exceptionRetried();
    void lostReplyAskedAgain();
    void silentSlaveKeepsOnePoll();
    void otherAddressIgnored();
    void secondHalfBeforeFirst();
    void equalCountsNoPolling();
    void writeUserNameRefuses();
    void modbusAddress_data();
    void modbusAddress();
    void initNeedsLinkAndAddress_data();
    void initNeedsLinkAndAddress();
};

void TestModbusVTDetect::startUp()
{
    Rig rig;
    rig.slave.images[17] = sensorImage(1, 0, 100000, 1000);
    QSignalSpy raw(rig.detect.data(), &VT21Detect::NewDataMeas);
    QSignalSpy readings(rig.detect.data(), &TelvoAbstractDetect::NewMeasure);
    QCOMPARE(rig.detect->PointMask(), -1);
    const qint64 t0 = rig.slave.clock.elapsed();
    rig.detect->Init();
    QVERIFY(rig.slave.waitForRequests(1, 5000));
    QTRY_COMPARE_WITH_TIMEOUT(rig.detect->SerialNumber(), 12345, 5000);
    QCOMPARE(rig.detect->TypeName(), QStringLiteral("Датчик с частотным преобразованием с ADG419"));
    QCOMPARE(rig.detect->ManufactureDate(), QDate(2021, 3, 15));
    QCOMPARE(rig.detect->MeasPeriods(), 16);
    QCOMPARE(rig.detect->RangeMax(), -1000); // until the table replaces it
    QCOMPARE(rig.detect->Unit(), QStringLiteral("мкм"));
    QCOMPARE(rig.detect->UserName(), QStringLiteral("Стол 3"));
    QCOMPARE(rig.detect->ZeroRange(), 25);
    QCOMPARE(rig.detect->PresetRange(), 110);
    QCOMPARE(raw.size(), 0); // the identification reply carries only half the count
    QVERIFY(!rig.detect->IsReady()); // identified, but no reading yet

    // Identification, table, second half, then polls of the count; the second half and
    // the first poll fall due at the same moment, so their order is free.
    QVERIFY(rig.slave.waitForRequests(5, 10000));
    const QList<Request> r = rig.slave.requests;
    const auto indexOf = [&r](int first, int count) {
        for (int i = 0; i < r.size(); ++i)
            if (r[i].first == first && r[i].count == count)
                return i;
        return -1;
    };
    QCOMPARE(indexOf(0, 38), 0);
    QCOMPARE(indexOf(48, 88), 1);
    const int half = indexOf(92, 80);
    const int poll = indexOf(37, 2);
    QVERIFY(half == 2 || half == 3);
    QVERIFY(poll == 2 || poll == 3);
    QCOMPARE(rig.slave.countOf(0, 38) + rig.slave.countOf(48, 88) + rig.slave.countOf(92, 80), 3);
    QVERIFY(r[0].at - t0 < 300);
    QVERIFY(r[1].at - t0 >= 450);
    QVERIFY(r[half].at - t0 >= 950);
    // Polls start 500 ms after the first table load (about t = 500).
    QVERIFY(r[poll].at - t0 >= 900);
    QCOMPARE(r[4].first, 37);
    QVERIFY(r[4].at - r[3].at >= 300);
    QCOMPARE(rig.detect->RangeMax(), 1000);
    QCOMPARE(rig.detect->RangeMin(), -1000);
    QCOMPARE(rig.detect->Points().size(), 21);

    rig.slave.images[17].put32(37, 105500); // halfway between points 5 and 6: 450
    raw.clear();
    readings.clear();
    QVERIFY(readings.wait(3000));
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(rig.detect->Value() - 450.0f) < 0.01f, 3000);
    QVERIFY(raw.contains(QList<QVariant>{105500}));
    // Ready through the shared link, although its own port is never opened.
    QVERIFY(rig.detect->IsReady());
}

void TestModbusVTDetect::chunkedReplyDecodedOnce_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("sizes");
    QTest::newRow("identification in 1, 3, 77") << 0 << 38 << QList<int>{1, 3, 77};
    QTest::newRow("identification whole") << 0 << 38 << QList<int>{81};
    QTest::newRow("count in 1, 3, 5") << 37 << 2 << QList<int>{1, 3, 5};
    QTest::newRow("count byte by byte") << 37 << 2 << QList<int>{1, 1, 1, 1, 1, 1, 1, 1, 1};
}

void TestModbusVTDetect::chunkedReplyDecodedOnce()
{
    QFETCH(int, first);
    QFETCH(int, count);
    QFETCH(QList<int>, sizes);
    Rig rig;
    rig.slave.answering = false;
    Image image = sensorImage();
    image.put32(37, -77);
    QSignalSpy raw(rig.detect.data(), &VT21Detect::NewDataMeas);
    QSignalSpy chunks(rig.link, &SerialPortLocator::Received);
    rig.detect->enqueueRead(first, count);
    QVERIFY(rig.slave.waitForRequests(1, 5000));
    const QByteArray whole = reply(17, image.registers(first, count));
    int at = 0;
    for (int i = 0; i < sizes.size(); ++i) {
        const int before = chunks.size();
        rig.slave.peer.send(whole.mid(at, sizes[i]));
        at += sizes[i];
        QTRY_VERIFY_WITH_TIMEOUT(chunks.size() > before, 5000);
        // The driver saw the chunk (direct connection); before the last byte it waits.
        if (i + 1 < sizes.size() && at < whole.size()) {
            QCOMPARE(rig.detect->PendingReads().size(), 1);
            QCOMPARE(rig.detect->SerialNumber(), 0);
            QCOMPARE(raw.size(), 0);
        }
    }
    QCOMPARE(at, whole.size());
    QTRY_VERIFY_WITH_TIMEOUT(rig.detect->PendingReads().isEmpty(), 5000);
    if (first == 0) {
        QCOMPARE(rig.detect->SerialNumber(), 12345);
        QCOMPARE(raw.size(), 0);
    } else {
        QCOMPARE(raw.size(), 1);
        QCOMPARE(raw.first().first().toInt(), -77);
    }
    // Nothing more was asked: the reply was taken once.
    QTest::qWait(50);
    QCOMPARE(rig.slave.requests.size(), 1);
}

void TestModbusVTDetect::exceptionRetried()
{
    Rig rig;
    rig.slave.answering = false;
    QElapsedTimer t;
    t.start();
    rig.detect->enqueueRead(0, 38);
    QVERIFY(rig.slave.waitForRequests(1, 5000));
    rig.slave.peer.send(exceptionReply(17, 4));
    // The same request again after the poll period: not in a tight loop that would keep
    // the line busy, nor only after a reply time-out.
    QVERIFY(rig.slave.waitForRequests(2, 5000));
    const qint64 pause = rig.slave.requests[1].at - rig.slave.requests[0].at;
    QVERIFY2(pause >= ModbusVTDetect::kPollIntervalMs - 50 &&
                 pause < ModbusVTDetect::kReplyTimeoutMs - 100,
             qPrintable(QString::number(pause)));
    QCOMPARE(rig.slave.requests[1].first, 0);
    QCOMPARE(rig.slave.requests[1].count, 38);

    // With another read waiting, the failed one goes behind it.
    rig.detect->enqueueRead(37, 2);
    QCOMPARE(rig.slave.requests.size(), 2);
    rig.slave.peer.send(exceptionReply(17, 6));
    QVERIFY(rig.slave.waitForRequests(3, 5000));
    QCOMPARE(rig.slave.requests[2].first, 37);
    QCOMPARE(rig.detect->PendingReads(),
             (QList<QPair<int, int>>{qMakePair(37, 2), qMakePair(0, 38)}));
    rig.slave.images[17] = sensorImage();
    rig.slave.peer.send(reply(17, sensorImage().registers(37, 2)));
    QVERIFY(rig.slave.waitForRequests(4, 5000));
    QCOMPARE(rig.slave.requests[3].first, 0);
}

void TestModbusVTDetect::lostReplyAskedAgain()
{
    Rig rig;
    rig.slave.answering = false;
    rig.detect->enqueueRead(0, 38);
    QVERIFY(rig.slave.waitForRequests(1, 5000));
    // Half a reply, then nothing: the part is dropped when the time-out asks again.
    const QByteArray whole = reply(17, sensorImage().registers(0, 38));
    rig.slave.peer.send(whole.left(30));
    QVERIFY(rig.slave.waitForRequests(2, 10000));
    const qint64 gap = rig.slave.requests[1].at - rig.slave.requests[0].at;
    qInfo("request asked again %lld ms after the reply went missing", gap);
    QVERIFY(gap >= ModbusVTDetect::kReplyTimeoutMs - 100);
    QVERIFY(gap < ModbusVTDetect::kReplyTimeoutMs + 1500);
    rig.slave.peer.send(whole);
    QTRY_COMPARE_WITH_TIMEOUT(rig.detect->SerialNumber(), 12345, 5000);
}

void TestModbusVTDetect::silentSlaveKeepsOnePoll()
{
    Rig rig;
    rig.slave.images[17] = sensorImage();
    QSignalSpy readings(rig.detect.data(), &TelvoAbstractDetect::NewMeasure);
    rig.detect->Init();
    QVERIFY(readings.wait(5000));
    rig.slave.answering = false;
    const int asked = rig.slave.requests.size();
    QTest::qWait(3200); // six poll ticks and about three time-outs
    // At most one poll waits (and the second table half, if the slave fell silent first).
    const QList<QPair<int, int>> pending = rig.detect->PendingReads();
    QVERIFY2(pending.count(qMakePair(37, 2)) <= 1, qPrintable(QString::number(pending.size())));
    QVERIFY(pending.size() <= 2);
    // Still asking, about once per time-out.
    const int more = rig.slave.requests.size() - asked;
    QVERIFY(more >= 2);
    QVERIFY(more <= 5);
    // Back on the line: readings resume within a time-out and a poll.
    rig.slave.answering = true;
    readings.clear();
    QElapsedTimer t;
    t.start();
    QVERIFY(readings.wait(ModbusVTDetect::kReplyTimeoutMs + 2000));
    qInfo("readings resumed %lld ms after the slave answered again", t.elapsed());
}

void TestModbusVTDetect::otherAddressIgnored()
{
    PtySlave slave;
    QObject owner;
    auto *link = new SerialPortLocator(slave.path(), &owner);
    Image other = sensorImage();
    other.put(2, 0x02, 0x01); // serial 258
    slave.images[18] = other;
    auto *a = new ModbusVTDetect(slave.path(), &owner);
    auto *b = new ModbusVTDetect(slave.path(), &owner);
    a->setModbusAddress(17);
    b->setModbusAddress(18);
    a->setLocator(link);
    b->setLocator(link);
    // Only 18 answers: 17 sees that reply on the shared line and must not take it.
    a->enqueueRead(0, 38);
    b->enqueueRead(0, 38);
    QTRY_COMPARE_WITH_TIMEOUT(b->SerialNumber(), 258, 5000);
    QTest::qWait(100);
    QCOMPARE(a->SerialNumber(), 0);
    QCOMPARE(a->PendingReads().size(), 1);
    slave.images[17] = sensorImage();
    QTRY_COMPARE_WITH_TIMEOUT(a->SerialNumber(), 12345, ModbusVTDetect::kReplyTimeoutMs + 3000);
    QCOMPARE(b->SerialNumber(), 258);
}

void TestModbusVTDetect::secondHalfBeforeFirst()
{
    Rig rig;
    rig.slave.answering = false;
    rig.detect->enqueueRead(48, 88);
    rig.detect->enqueueRead(92, 80);
    QVERIFY(rig.slave.waitForRequests(1, 5000));
    rig.slave.peer.send(exceptionReply(17, 6)); // the table read goes behind the half
    QVERIFY(rig.slave.waitForRequests(2, 5000));
    QCOMPARE(rig.slave.requests[1].first, 92);
    const Image image = sensorImage();
    rig.slave.peer.send(reply(17, image.registers(92, 80)));
    QVERIFY(rig.slave.waitForRequests(3, 5000));
    QCOMPARE(rig.slave.requests[2].first, 48);
    QVERIFY(rig.detect->Points().isEmpty()); // half a table is never loaded
    rig.slave.peer.send(reply(17, image.registers(48, 88)));
    QTRY_COMPARE_WITH_TIMEOUT(rig.detect->Points().size(), 21, 5000);
    QCOMPARE(rig.detect->Points().first().value, 1000);
    QCOMPARE(rig.detect->Points().last().count, 120000);
    // Loaded: polling begins.
    rig.slave.answering = true;
    rig.slave.images[17] = image;
    QVERIFY(rig.slave.waitForRequests(4, 3000));
    QCOMPARE(rig.slave.requests[3].first, 37);
}

void TestModbusVTDetect::equalCountsNoPolling()
{
    Rig rig;
    Image image = sensorImage();
    image.put32(50 + 4 * 7, 100000 + 6 * 1000); // point 7 has point 6's count
    rig.slave.images[17] = image;
    rig.detect->Init();
    QTRY_COMPARE_WITH_TIMEOUT(rig.detect->SerialNumber(), 12345, 5000);
    QVERIFY(rig.slave.waitForRequests(3, 5000));
    QTest::qWait(1200); // two poll intervals after the last table reply
    QCOMPARE(rig.slave.countOf(37, 2), 0);
    QCOMPARE(rig.slave.requests.size(), 3);
}

void TestModbusVTDetect::writeUserNameRefuses()
{
    Rig rig;
    rig.slave.images[17] = sensorImage();
    rig.detect->Init();
    QTRY_COMPARE_WITH_TIMEOUT(rig.detect->UserName(), QStringLiteral("Стол 3"), 5000);
    MessageBoxCatcher boxes;
    const int asked = rig.slave.requests.size();
    rig.detect->WriteUserName(QStringLiteral("Новое имя"));
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().title, QStringLiteral("Запись имени датчика"));
    QCOMPARE(boxes.last().text, QStringLiteral("Для данного типа датчиков команда не доступна"));
    QCOMPARE(rig.detect->UserName(), QStringLiteral("Стол 3"));
    // Nothing but reads went out.
    for (int i = asked; i < rig.slave.requests.size(); ++i)
        QVERIFY(rig.slave.requests[i].first == 37 || rig.slave.requests[i].first >= 48);
}

void TestModbusVTDetect::modbusAddress_data()
{
    QTest::addColumn<QList<int>>("addresses");
    QTest::addColumn<QString>("text");
    QTest::newRow("17") << QList<int>{17} << "17";
    QTest::newRow("none set") << QList<int>{} << "0";
    QTest::newRow("0 after 5") << QList<int>{5, 0} << "0";
    QTest::newRow("255 reads as -1") << QList<int>{255} << "-1";
    QTest::newRow("256 ignored") << QList<int>{17, 256} << "17";
}

void TestModbusVTDetect::modbusAddress()
{
    QFETCH(QList<int>, addresses);
    QFETCH(QString, text);
    ModbusVTDetect detect(QStringLiteral("/dev/null"), nullptr);
    for (int a : addresses)
        detect.setModbusAddress(unsigned(a));
    QCOMPARE(detect.ModbusAddressText(), text);
}

void TestModbusVTDetect::initNeedsLinkAndAddress_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<bool>("withLink");
    QTest::addColumn<bool>("asks");
    QTest::newRow("17 with link") << 17 << true << true;
    QTest::newRow("0 with link") << 0 << true << true;
    QTest::newRow("127 with link") << 127 << true << true;
    QTest::newRow("128 with link") << 128 << true << false;
    QTest::newRow("17 without link") << 17 << false << false;
}

void TestModbusVTDetect::initNeedsLinkAndAddress()
{
    QFETCH(int, address);
    QFETCH(bool, withLink);
    QFETCH(bool, asks);
    Rig rig{unsigned(address)};
    if (!withLink)
        rig.detect->setLocator(nullptr);
    rig.detect->Init();
    if (asks) {
        QVERIFY(rig.slave.waitForRequests(1, 5000));
        QCOMPARE(rig.slave.requests[0].address, address);
    } else {
        QTest::qWait(700); // the table read would have gone out at 500 ms
        QCOMPARE(rig.slave.requests.size(), 0);
        QVERIFY(rig.detect->PendingReads().isEmpty());
    }
}

QTEST_MAIN(TestModbusVTDetect)
#include "tst_modbusvtdetect.moc"

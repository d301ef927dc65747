// Reading datagrams taken on the sensors' shared tick: none lost, none late by more than a
// tick, in the order sent; a flood is taken as it comes, and the tick takes over again after.

#include "logger.h"
#include "mbtcplocator.h"
#include "measserverprotocol.h"

#include <QElapsedTimer>
#include <QUdpSocket>
#include <QtTest>

namespace
{
const QHostAddress kAddress(QStringLiteral("127.0.9.1"));

QByteArray record(quint16 id, qint32 raw)
{
    measserver::Record r;
    r.id = id;
    r.raw = raw;
    return measserver::encodeRecord(r);
}
} // namespace

class TestDatagramTick : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void readingsOnTheTick();
    void floodTakenAsItComes();

private:
    // Sends `count` readings `gapMs` apart; the ms each was sent.
    QList<qint64> sendSpaced(int count, int gapMs, int firstRaw);
    // How late each reading sent was seen; empty when one is missing or out of order.
    QList<qint64> lateness(const QList<qint64> &sent, int firstRaw) const;
    // Readings not seen at the moment of the tick that most of them share (within 10 ms).
    int batches() const;

    QObject holder;
    MBTcpLocator *client = nullptr;
    QUdpSocket sender;
    QElapsedTimer clock;
    QList<QPair<qint64, qint32>> seen; // arrival ms, reading x 1000
};

void TestDatagramTick::initTestCase()
{
    Logger::instance(&holder);
    client = new MBTcpLocator(&holder);
    client->setConnectionParameter(QModbusDevice::NetworkAddressParameter, kAddress.toString());
    client->startInit(); // binds the listener, connected or not
    QCOMPARE(client->effectiveDatagramMode(), MBTcpLocator::DatagramMode::ServerAddress);
    connect(client, &MBTcpLocator::ReadyMeasure, this, [this](int, float meas) {
        seen.append({clock.elapsed(), qRound(meas * 1000)});
    });
    clock.start();
    // What comes before the first tick waits for it like the rest.
    sender.writeDatagram(record(4242, 7), kAddress, measserver::kDatagramPort);
    QTest::qWait(20);
    QVERIFY(seen.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 1, 500);
}

QList<qint64> TestDatagramTick::sendSpaced(int count, int gapMs, int firstRaw)
{
    seen.clear();
    QList<qint64> sent;
    for (int i = 0; i < count; ++i) {
        sent << clock.elapsed();
        sender.writeDatagram(record(4242, firstRaw + i), kAddress, measserver::kDatagramPort);
        QTest::qWait(gapMs);
    }
    QTest::qWait(200);
    return sent;
}

QList<qint64> TestDatagramTick::lateness(const QList<qint64> &sent, int firstRaw) const
{
    if (seen.size() != sent.size())
        return {};
    QList<qint64> late;
    for (int i = 0; i < sent.size(); ++i) {
        if (seen[i].second != firstRaw + i)
            return {};
        late << seen[i].first - sent[i];
    }
    return late;
}

int TestDatagramTick::batches() const
{
    // Readings taken in one go arrive within a few ms of each other; a late tick on a busy
    // machine moves a batch, it does not split it.
    int count = 0;
    qint64 last = -1000;
    for (const auto &s : seen) {
        if (s.first - last > 5)
            ++count;
        last = s.first;
    }
    return count;
}

void TestDatagramTick::readingsOnTheTick()
{
    // 37 ms apart: between ticks, several to a tick.
    const QList<qint64> late = lateness(sendSpaced(20, 37, 1000), 1000);
    QCOMPARE(late.size(), 20); // all, in order
    for (qint64 ms : late)
        QVERIFY2(ms >= 0 && ms <= 130, qPrintable(QString::number(ms)));
    // Taken together at the ticks, not one by one as they came: 20 readings over 740 ms fill
    // about 8 ticks.
    QVERIFY2(batches() <= 12, qPrintable(QString::number(batches())));
}

void TestDatagramTick::floodTakenAsItComes()
{
    // More than a tick may hold back: the readings behind it still come, at once.
    seen.clear();
    const QByteArray junk(40, 'x'); // not a record: no reading
    for (int i = 0; i < 1000; ++i)
        sender.writeDatagram(junk, kAddress, measserver::kDatagramPort);
    sender.writeDatagram(record(4242, 1), kAddress, measserver::kDatagramPort);
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 1, 2000);
    // The tick that found the flood left the socket to wake the loop: the next reading comes
    // at once, not at the next tick.
    const qint64 sent = clock.elapsed();
    sender.writeDatagram(record(4242, 2), kAddress, measserver::kDatagramPort);
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, 2000);
    QVERIFY2(seen[1].first - sent <= 20, qPrintable(QString::number(seen[1].first - sent)));
    // Calm again: back on the tick, readings as before.
    QTest::qWait(250);
    const QList<qint64> late = lateness(sendSpaced(10, 37, 2000), 2000);
    QCOMPARE(late.size(), 10);
    for (qint64 ms : late)
        QVERIFY2(ms >= 0 && ms <= 130, qPrintable(QString::number(ms)));
    int onTheSpot = 0;
    for (qint64 ms : late)
        onTheSpot += ms <= 3 ? 1 : 0;
    QVERIFY2(onTheSpot <= 3, qPrintable(QString::number(onTheSpot)));
}

QTEST_GUILESS_MAIN(TestDatagramTick)
#include "tst_datagramtick.moc"

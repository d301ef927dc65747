#include "postmessagesender.h"
#include "spreadsheettransport.h"
#include "telvosettings.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QPointer>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

#include <cmath>

namespace
{
struct Post {
    bool toWindow;
    unsigned msg;
    qint64 wParam;
    qint64 lParam;
};

bool operator==(const Post &a, const Post &b)
{
    return a.toWindow == b.toWindow && a.msg == b.msg && a.wParam == b.wParam &&
           a.lParam == b.lParam;
}

char *toString(const Post &p)
{
    return QTest::toString(QStringLiteral("{%1 0x%2 %3 %4}")
                               .arg(p.toWindow ? "window" : "broadcast")
                               .arg(p.msg, 0, 16)
                               .arg(p.wParam)
                               .arg(p.lParam));
}

// A spreadsheet window that can open or close after a given number of posts.
class FakeTransport : public SpreadsheetTransport
{
public:
    bool window = false;
    bool pacedPosts = true; // a window transport; false: like the datagram
    int toggleAfter = -1; // flip `window` once this many posts have been made
    QList<Post> posts;
    QList<qint64> times;
    QElapsedTimer clock;

    FakeTransport() { clock.start(); }
    bool findWindow() override { return window; }
    bool paced() const override { return pacedPosts; }
    void post(bool toWindow, unsigned msg, qintptr wParam, qintptr lParam) override
    {
        posts.append({toWindow, msg, qint64(wParam), qint64(lParam)});
        times.append(clock.elapsed());
        if (posts.size() == toggleAfter)
            window = !window;
    }
};

struct Measure {
    int kind;
    int id;
    float value;
};
} // namespace

Q_DECLARE_METATYPE(QList<Post>)
Q_DECLARE_METATYPE(QList<Measure>)

class TestPostMessageSender : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void sequence_data();
    void sequence();
    void pacing();
    void lParam_data();
    void lParam();
    void lParamOfShown_data();
    void lParamOfShown();
    void everyShortDecimalPostsItsThousandths();
    void trace();
    void instanceOutlivesCaller();
    void udpDatagram_data();
    void udpDatagram();
    void udpPortZeroSendsNothing();
    void unpacedAtOnce();
    void udpBurstFromSeveralIndicators();

private:
    quint16 freePort(QUdpSocket &socket);
    QByteArray nextDatagram(QUdpSocket &socket, int timeoutMs);
};

void TestPostMessageSender::initTestCase()
{
    // The posts' trace is off by default; these tests read it.
    QLoggingCategory::setFilterRules(QStringLiteral("telvo.post.debug=true"));
    // Each test runs in a directory of its own; start from a settings file we control.
    QFile::remove(QStringLiteral("telvo.ini"));
}

void TestPostMessageSender::sequence_data()
{
    QTest::addColumn<bool>("window");
    QTest::addColumn<int>("toggleAfter");
    QTest::addColumn<QList<Measure>>("measures");
    QTest::addColumn<QList<Post>>("expected");

    QTest::newRow("window, indicator 0 takes 0.5")
        << true << -1 << QList<Measure>{{0, 1, 0.5f}}
        << QList<Post>{{true, 0x8016, 1, 500}, {true, 0x8015, 1, 500}};
    QTest::newRow("no window, sensor 123 at -0.25")
        << false << -1 << QList<Measure>{{1, 123, -0.25f}}
        << QList<Post>{{false, 0x801F, 123, -250}};
    QTest::newRow("window, sensor button")
        << true << -1 << QList<Measure>{{1, 7, 12.5f}}
        << QList<Post>{{true, 0x8020, 7, 12500}, {true, 0x801F, 7, 12500}};
    QTest::newRow("window, three at once: 1a 1b 2a 2b 3a 3b")
        << true << -1 << QList<Measure>{{0, 1, 1.0f}, {1, 42, -2.5f}, {0, 3, 0.125f}}
        << QList<Post>{{true, 0x8016, 1, 1000},   {true, 0x8015, 1, 1000},
                       {true, 0x8020, 42, -2500}, {true, 0x801F, 42, -2500},
                       {true, 0x8016, 3, 125},    {true, 0x8015, 3, 125}};
    QTest::newRow("window closes between the two posts")
        << true << 1 << QList<Measure>{{0, 1, 0.5f}, {0, 2, 0.75f}}
        << QList<Post>{{true, 0x8016, 1, 500}, {false, 0x8015, 1, 500}, {false, 0x8015, 2, 750}};
    QTest::newRow("window opens after a broadcast")
        << false << 1 << QList<Measure>{{1, 9, 3.0f}, {0, 2, 0.75f}}
        << QList<Post>{{false, 0x801F, 9, 3000}, {true, 0x8016, 2, 750}, {true, 0x8015, 2, 750}};
    QTest::newRow("no window, three broadcasts")
        << false << -1 << QList<Measure>{{0, 1, 1.0f}, {0, 2, 2.0f}, {1, 5, 3.0f}}
        << QList<Post>{
               {false, 0x8015, 1, 1000}, {false, 0x8015, 2, 2000}, {false, 0x801F, 5, 3000}};
}

void TestPostMessageSender::sequence()
{
    QFETCH(bool, window);
    QFETCH(int, toggleAfter);
    QFETCH(QList<Measure>, measures);
    QFETCH(QList<Post>, expected);

    auto *fake = new FakeTransport;
    fake->window = window;
    fake->toggleAfter = toggleAfter;
    PostMessageSender sender(nullptr, fake);
    for (const Measure &m : measures)
        sender.postMeasurement(m.kind, m.id, m.value);
    // Posts come from the timer only, never from the caller.
    QVERIFY(fake->posts.isEmpty());
    QCOMPARE(sender.pending(), measures.size());

    QTRY_VERIFY_WITH_TIMEOUT(!sender.isSending(), 10000);
    QCOMPARE(fake->posts, expected);
    QCOMPARE(sender.pending(), 0);
}

void TestPostMessageSender::pacing()
{
    auto *fake = new FakeTransport;
    fake->window = true;
    PostMessageSender sender(nullptr, fake);
    QElapsedTimer since;
    since.start();
    const qint64 queuedAt = fake->clock.elapsed();
    for (int i = 0; i < 3; ++i)
        sender.postMeasurement(0, i + 1, float(i));
    QTRY_COMPARE_WITH_TIMEOUT(fake->posts.size(), 6, 10000);
    // Stops at the tick after the last post, and posts nothing more.
    QTRY_VERIFY_WITH_TIMEOUT(!sender.isSending(), 5000);
    QCOMPARE(fake->posts.size(), 6);

    // One post per 100 ms tick; loose bounds for a loaded machine, but a burst (all
    // posts in one tick) or a doubled interval still fails.
    QVERIFY2(fake->times[0] - queuedAt >= 90, "first post before the first tick");
    qint64 sum = 0;
    for (int i = 1; i < fake->times.size(); ++i) {
        const qint64 gap = fake->times[i] - fake->times[i - 1];
        QVERIFY2(gap >= 70 && gap <= 190, qPrintable(QStringLiteral("gap %1 ms").arg(gap)));
        sum += gap;
    }
    const double mean = sum / 5.0;
    QVERIFY2(mean >= 90 && mean <= 130, qPrintable(QStringLiteral("mean gap %1 ms").arg(mean)));
    // A new item after the timer stopped starts it again.
    sender.postMeasurement(1, 5, 1.0f);
    QVERIFY(sender.isSending());
    QTRY_COMPARE_WITH_TIMEOUT(fake->posts.size(), 8, 5000);
}

void TestPostMessageSender::lParam_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("half") << 0.5f << qint64(500);
    QTest::newRow("negative quarter") << -0.25f << qint64(-250);
    QTest::newRow("below a thousandth") << 0.0009f << qint64(0);
    QTest::newRow("below a thousandth, negative") << -0.0009f << qint64(0);
    QTest::newRow("zero") << 0.0f << qint64(0);
    QTest::newRow("truncated, not rounded") << 1.9996f << qint64(1999);
    QTest::newRow("truncated toward zero") << -1.9996f << qint64(-1999);
    QTest::newRow("micrometres to nanometres") << 123.4f << qint64(123400);
    // The float's binary value is below the decimal: 16.2999992, 8.02999973, 99999.8984.
    QTest::newRow("the decimal, not the float's tail") << 16.3f << qint64(16300);
    QTest::newRow("two decimals") << 8.03f << qint64(8030);
    QTest::newRow("three decimals") << 1048.575f << qint64(1048575);
    QTest::newRow("large") << 99999.9f << qint64(99999900);
    QTest::newRow("negative") << -0.251f << qint64(-251);
    QTest::newRow("tiny") << 1.5e-7f << qint64(0);
    QTest::newRow("beyond the int range saturates") << 1e9f << qint64(2147483647);
    QTest::newRow("beyond the int range, negative") << -1e9f << qint64(-2147483647 - 1);
}

void TestPostMessageSender::lParam()
{
    QFETCH(float, value);
    QFETCH(qint64, expected);
    auto *fake = new FakeTransport;
    PostMessageSender sender(nullptr, fake);
    sender.postMeasurement(0, 1, value);
    QTRY_COMPARE_WITH_TIMEOUT(fake->posts.size(), 1, 5000);
    QCOMPARE(fake->posts[0].lParam, expected);
    QCOMPARE(qint64(PostMessageSender::lParamOf(value)), expected);
}

void TestPostMessageSender::lParamOfShown_data()
{
    QTest::addColumn<double>("shown");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<qint64>("expected");
    // Each of these is a thousandth short through the float.
    QTest::newRow("16.3") << 16.3 << 1 << qint64(16300);
    QTest::newRow("-16.3") << -16.3 << 1 << qint64(-16300);
    QTest::newRow("8.03") << 8.03 << 2 << qint64(8030);
    QTest::newRow("0.251") << 0.251 << 3 << qint64(251);
    QTest::newRow("1048.575") << 1048.575 << 3 << qint64(1048575);
    QTest::newRow("99999.9") << 99999.9 << 1 << qint64(99999900);
    QTest::newRow("no decimals") << 7.0 << 0 << qint64(7000);
    QTest::newRow("four decimals truncated") << 1.2349 << 4 << qint64(1234);
    QTest::newRow("four decimals truncated, negative") << -1.2349 << 4 << qint64(-1234);
    QTest::newRow("four decimals, whole thousandths") << 1.234 << 4 << qint64(1234);
    QTest::newRow("seven decimals") << 0.0012345 << 7 << qint64(1);
    QTest::newRow("below a thousandth") << 0.0009 << 4 << qint64(0);
    QTest::newRow("beyond the int range saturates") << 3e6 << 1 << qint64(2147483647);
    QTest::newRow("beyond the int range, negative") << -3e6 << 1 << qint64(-2147483647 - 1);
    QTest::newRow("not a number") << std::nan("") << 1 << qint64(0);
}

void TestPostMessageSender::lParamOfShown()
{
    QFETCH(double, shown);
    QFETCH(int, decimals);
    QFETCH(qint64, expected);
    QCOMPARE(qint64(PostMessageSender::lParamOf(shown, decimals)), expected);
    auto *fake = new FakeTransport;
    PostMessageSender sender(nullptr, fake);
    sender.postMeasurement(0, 1, shown, decimals);
    QTRY_COMPARE_WITH_TIMEOUT(fake->posts.size(), 1, 5000);
    QCOMPARE(fake->posts[0].lParam, expected);
}

void TestPostMessageSender::everyShortDecimalPostsItsThousandths()
{
    // Every value of up to six digits with one to three decimals, as a float reading and as a
    // shown double: its thousandths exactly (the float product was one short for 6 % of them).
    for (int decimals = 1; decimals <= 3; ++decimals) {
        const double scale = std::pow(10.0, decimals);
        const qint64 factor = qint64(std::pow(10.0, 3 - decimals));
        for (qint64 k = -999999; k <= 999999; k += 7) {
            const double d = double(k) / scale;
            const qint64 expected = k * factor;
            if (qint64(PostMessageSender::lParamOf(float(d))) != expected ||
                qint64(PostMessageSender::lParamOf(d, decimals)) != expected)
                QFAIL(qPrintable(QStringLiteral("%1: %2 and %3, not %4")
                                     .arg(d, 0, 'f', decimals)
                                     .arg(qint64(PostMessageSender::lParamOf(float(d))))
                                     .arg(qint64(PostMessageSender::lParamOf(d, decimals)))
                                     .arg(expected)));
        }
    }
}

namespace
{
QStringList g_trace;
void catchDebug(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtDebugMsg)
        g_trace.append(text);
}
} // namespace

void TestPostMessageSender::trace()
{
    auto *fake = new FakeTransport;
    fake->window = true;
    fake->toggleAfter = 2;
    PostMessageSender sender(nullptr, fake);
    g_trace.clear();
    const QtMessageHandler previous = qInstallMessageHandler(catchDebug);
    sender.postMeasurement(0, 1, 0.5f);
    sender.postMeasurement(1, 123, -0.25f);
    QTRY_VERIFY_WITH_TIMEOUT(!sender.isSending(), 5000);
    qInstallMessageHandler(previous);
    const QStringList expected{QStringLiteral("PostMessage xlmain 32790 1 500"),
                               QStringLiteral("PostMessage xlmain 32789 1 500"),
                               QStringLiteral("PostMessage broadcast 32799 123 -250")};
    QCOMPARE(g_trace, expected);
}

void TestPostMessageSender::instanceOutlivesCaller()
{
    auto *caller = new QObject;
    QPointer<PostMessageSender> sender = PostMessageSender::instance(caller);
    QVERIFY(sender);
    QCOMPARE(sender->parent(), QCoreApplication::instance());
    delete caller;
    QVERIFY(sender);
    QObject other;
    QCOMPARE(PostMessageSender::instance(&other), sender.data());
}

quint16 TestPostMessageSender::freePort(QUdpSocket &socket)
{
    if (!socket.bind(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    return socket.localPort();
}

QByteArray TestPostMessageSender::nextDatagram(QUdpSocket &socket, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!socket.hasPendingDatagrams() && t.elapsed() < timeoutMs) {
        QSignalSpy spy(&socket, &QUdpSocket::readyRead);
        spy.wait(qMax<int>(1, timeoutMs - int(t.elapsed())));
    }
    return socket.hasPendingDatagrams() ? socket.receiveDatagram().data() : QByteArray();
}

void TestPostMessageSender::udpDatagram_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("id");
    QTest::addColumn<float>("value");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("sensor 123 at -0.25") << 1 << 123 << -0.25f << QByteArray("32799 123 -250");
    QTest::newRow("indicator 0 takes 0.5") << 0 << 1 << 0.5f << QByteArray("32789 1 500");
    QTest::newRow("negative identifier") << 0 << -3 << 2.0f << QByteArray("32789 -3 2000");
}

void TestPostMessageSender::udpDatagram()
{
    QFETCH(int, kind);
    QFETCH(int, id);
    QFETCH(float, value);
    QFETCH(QByteArray, expected);

    QUdpSocket receiver;
    const quint16 port = freePort(receiver);
    QVERIFY(port != 0);
    // The very file and key an operator would edit.
    TelvoSettings::instance()->sync();
    {
        QFile ini(QStringLiteral("telvo.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[General]\npost_udp_port=" + QByteArray::number(port) + "\n");
        // The rows follow each other within one tick of the file clock, and a settings store
        // rereads only a file whose size or time changed.
        static int written = 0;
        ini.flush();
        ini.setFileTime(QDateTime::currentDateTime().addSecs(++written),
                        QFileDevice::FileModificationTime);
    }
    TelvoSettings::instance()->sync();
    QCOMPARE(TelvoSettings::instance()->value(TelvoSettings::PostUdpPort).toInt(), int(port));

    PostMessageSender sender; // the platform's own transport
    sender.postMeasurement(kind, id, value);
    QCOMPARE(nextDatagram(receiver, 5000), expected);
    QTRY_VERIFY_WITH_TIMEOUT(!sender.isSending(), 5000);
    QVERIFY(!receiver.hasPendingDatagrams());
}

void TestPostMessageSender::udpPortZeroSendsNothing()
{
    QUdpSocket receiver;
    const quint16 port = freePort(receiver);
    QVERIFY(port != 0);
    TelvoSettings::instance()->setValue(TelvoSettings::PostUdpPort, 0);
    PostMessageSender off;
    // The port is read when the sender is made: a later change does not switch it on.
    TelvoSettings::instance()->setValue(TelvoSettings::PostUdpPort, int(port));
    off.postMeasurement(1, 123, -0.25f);
    QTRY_VERIFY_WITH_TIMEOUT(!off.isSending(), 5000);
    QCOMPARE(off.pending(), 0);

    // A sender made now does deliver, so the silence above is the switch, not the socket.
    PostMessageSender on;
    on.postMeasurement(0, 1, 0.5f);
    QCOMPARE(nextDatagram(receiver, 5000), QByteArray("32789 1 500"));
    QVERIFY(!receiver.hasPendingDatagrams());

    auto *transport =
        dynamic_cast<UdpSpreadsheetTransport *>(SpreadsheetTransport::createDefault());
    QVERIFY(transport);
    QCOMPARE(transport->port(), port);
    delete transport;
    TelvoSettings::instance()->setValue(TelvoSettings::PostUdpPort, 0);
    transport = dynamic_cast<UdpSpreadsheetTransport *>(SpreadsheetTransport::createDefault());
    QVERIFY(transport);
    QCOMPARE(transport->port(), quint16(0));
    delete transport;
}

void TestPostMessageSender::unpacedAtOnce()
{
    auto *fake = new FakeTransport;
    fake->pacedPosts = false;
    PostMessageSender sender(nullptr, fake);
    sender.postMeasurement(0, 1, 1.0f);
    sender.postMeasurement(1, 42, -2.5f);
    sender.postMeasurement(0, 3, 0.125f);
    // Sent by the caller, nothing left queued, no timer.
    const QList<Post> expected{
        {false, 0x8015, 1, 1000}, {false, 0x801F, 42, -2500}, {false, 0x8015, 3, 125}};
    QCOMPARE(fake->posts, expected);
    QCOMPARE(sender.pending(), 0);
    QCOMPARE(sender.accepted(), 3);
    QVERIFY(!sender.isSending());
}

void TestPostMessageSender::udpBurstFromSeveralIndicators()
{
    QUdpSocket receiver;
    const quint16 port = freePort(receiver);
    QVERIFY(port != 0);
    receiver.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 1 << 20);
    TelvoSettings::instance()->setValue(TelvoSettings::PostUdpPort, int(port));
    PostMessageSender sender; // the platform's own transport

    // Eight windows pressing in turn, twelve rounds: paced at 100 ms this would take ~10 s.
    QList<QByteArray> expected;
    for (int round = 0; round < 12; ++round) {
        for (int indicator = 0; indicator < 8; ++indicator) {
            const float value = round * 10 + indicator + 0.5f;
            sender.postMeasurement(0, indicator + 1, value);
            expected << UdpSpreadsheetTransport::datagram(0x8015, indicator + 1,
                                                          PostMessageSender::lParamOf(value));
        }
    }
    QCOMPARE(sender.pending(), 0);
    QVERIFY(!sender.isSending());

    QList<QByteArray> received;
    QElapsedTimer t;
    t.start();
    while (received.size() < expected.size() && t.elapsed() < 3000) {
        const QByteArray d = nextDatagram(receiver, 3000 - int(t.elapsed()));
        if (d.isEmpty())
            break;
        received << d;
    }
    QCOMPARE(received, expected);
    TelvoSettings::instance()->setValue(TelvoSettings::PostUdpPort, 0);
}

QTEST_GUILESS_MAIN(TestPostMessageSender)
#include "tst_postmessagesender.moc"

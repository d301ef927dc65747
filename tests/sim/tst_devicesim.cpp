// The simulator as a driver sees it: through QSerialPort on its ptys.
#include "simprocess.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QTextCodec>
#include <QtTest>

#include <functional>
#include <memory>

namespace
{
const QByteArray kRecordMarker("\xDD\xCC\xBB\xAA", 4);
const QByteArray kFrameMarker("\xBF\xB5\xD5\xBD", 4);

quint32 be(const QByteArray &b, int at, int width)
{
    quint32 v = 0;
    for (int i = 0; i < width; ++i)
        v = (v << 8) | quint8(b.at(at + i));
    return v;
}

QByteArray cp1251(const QString &s, int width)
{
    QByteArray b = QTextCodec::codecForName("Windows-1251")->fromUnicode(s);
    return b + QByteArray(width - b.size(), ' ');
}

QString text1251(const QByteArray &b)
{
    return QTextCodec::codecForName("Windows-1251")->toUnicode(b).trimmed();
}

// A straight table: point k holds 10*(10-k) units at count 5000 + 100 per unit.
QString straightTable(bool hundredths)
{
    QStringList pts;
    for (int k = 0; k < 21; ++k) {
        const int v = 10 * (10 - k);
        pts << QStringLiteral("%1:%2").arg(hundredths ? v * 100 : v).arg(5000 + 100 * v);
    }
    return pts.join(QLatin1Char('/'));
}

std::unique_ptr<QSerialPort> openPort(const QString &path, qint32 baud)
{
    auto port = std::make_unique<QSerialPort>(path);
    if (!port->open(QIODevice::ReadWrite))
        return nullptr;
    port->setBaudRate(baud);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
    return port;
}

// Reads until done(data) or the timeout; returns what came.
QByteArray readUntil(QSerialPort &port, const std::function<bool(const QByteArray &)> &done,
                     int timeoutMs)
{
    QByteArray data;
    QElapsedTimer t;
    t.start();
    while (!done(data) && t.elapsed() < timeoutMs) {
        if (port.bytesAvailable() > 0 || port.waitForReadyRead(50))
            data += port.readAll();
    }
    return data;
}

QByteArray readFor(QSerialPort &port, int ms)
{
    return readUntil(
        port, [](const QByteArray &) { return false; }, ms);
}

void command(QSerialPort &port, const QByteArray &bytes)
{
    port.write(bytes);
    port.waitForBytesWritten(1000);
}

// Everything from the record marker to the first frame after it.
QByteArray recordAfterInit(QSerialPort &port, int *frameAt = nullptr)
{
    command(port, "INIT");
    const QByteArray data = readUntil(
        port,
        [](const QByteArray &d) {
            const int r = d.indexOf(kRecordMarker);
            return r >= 0 && d.indexOf(kFrameMarker, r) >= 0 &&
                   d.size() >= d.indexOf(kFrameMarker, r) + 12;
        },
        5000);
    const int r = data.indexOf(kRecordMarker);
    if (frameAt)
        *frameAt = r < 0 ? -1 : data.indexOf(kFrameMarker, r) - r;
    return r < 0 ? data : data.mid(r);
}
} // namespace

class TestDeviceSim : public QObject
{
    Q_OBJECT
private slots:
    void converterRecord_data();
    void converterRecord();
    void converterWaitStopsStream();
    void converterSaveRoundTrip();
    void converterFaults_data();
    void converterFaults();
    void converterWrongBaud();
    void streamFaults_data();
    void streamFaults();
    void reopenedManyTimes();
    void headFrames_data();
    void headFrames();
    void headPressAndRate();
    void unplugAndReplug();
    void badArguments_data();
    void badArguments();
};

void TestDeviceSim::converterRecord_data()
{
    QTest::addColumn<QString>("extra");
    QTest::addColumn<bool>("hundredths");
    QTest::addColumn<int>("length");
    QTest::newRow("whole units") << QString() << false << 176;
    QTest::newRow("precise type 3")
        << QStringLiteral(",type=3,variant=1,accuracy=0x2C") << true << 218;
    QTest::newRow("precision=2") << QStringLiteral(",precision=2") << true << 218;
    QTest::newRow("type 5 head on converter") << QStringLiteral(",type=5") << true << 218;
}

void TestDeviceSim::converterRecord()
{
    QFETCH(QString, extra);
    QFETCH(bool, hundredths);
    QFETCH(int, length);
    SimProcess sim;
    QVERIFY2(sim.start(QStringLiteral("devicesim"),
                       {QStringLiteral("--converter"),
                        QStringLiteral("serial=54321,name=Вал,date=31.02.2021,motion=fixed:12.5,"
                                       "zerorange=25,presetrange=110,mask=0x1FFFFE,table=") +
                            straightTable(hundredths) + extra}),
             qPrintable(sim.errorString()));
    QCOMPARE(sim.devices().size(), 1);
    QCOMPARE(sim.devices()[0].kind, QStringLiteral("converter"));
    auto port = openPort(sim.path(0), 38400);
    QVERIFY(port);
    command(*port, "WAIT");
    int frameAt = -1;
    const QByteArray r = recordAfterInit(*port, &frameAt);
    QVERIFY2(r.startsWith(kRecordMarker), r.toHex().constData());
    QCOMPARE(frameAt, length);
    const int T = hundredths ? 168 : 126;
    QCOMPARE(be(r, 4, 2), 54321u);
    QCOMPARE(int(r[12]), 31);
    QCOMPARE(int(r[13]), 2);
    QCOMPARE(int(r[14]) * 100 + int(r[15]), 2021);
    QCOMPARE(be(r, 20, 2), 25u);
    QCOMPARE(be(r, 22, 2), 110u);
    QCOMPARE(text1251(r.mid(24, 4)), QStringLiteral("мкм"));
    const int w = hundredths ? 4 : 2;
    for (int k = 0; k < 21; ++k) {
        const int at = 28 + k * (w + 4);
        const qint32 v = w == 2 ? qint16(be(r, at, 2)) : qint32(be(r, at, 4));
        QCOMPARE(v, 10 * (10 - k) * (hundredths ? 100 : 1));
        QCOMPARE(qint32(be(r, at + w, 4)), 5000 + 1000 * (10 - k));
    }
    QCOMPARE(r.mid(28 + T, 16), cp1251(QStringLiteral("Вал"), 16));
    QCOMPARE(be(r, 44 + T, 4), 0x1FFFFEu);
    QCOMPARE(r.mid(48 + T, 2), QByteArray("\x55\x55"));

    // Frames: the displacement 12.5 back through the table is count 6250.
    const QByteArray frame = r.mid(length, 12);
    QCOMPARE(frame.left(4), kFrameMarker);
    QCOMPARE(qint32(be(frame, 4, 4) - be(frame, 8, 4)), 6250);
    const QByteArray more = readFor(*port, 300);
    const int last = more.lastIndexOf(kFrameMarker);
    QVERIFY(last >= 0 && more.size() >= last + 12);
    QCOMPARE(qint32(be(more, last + 4, 4) - be(more, last + 8, 4)), 6250);
    QVERIFY(!sim.waitForLine(QStringLiteral("EVENT 0 command INIT")).isEmpty());
}

void TestDeviceSim::converterWaitStopsStream()
{
    SimProcess sim;
    QVERIFY2(sim.start(QStringLiteral("devicesim"), {"--converter", "rate=100"}),
             qPrintable(sim.errorString()));
    auto port = openPort(sim.path(0), 38400);
    QVERIFY(port);
    // Nothing before INIT: a sensor at rest is quiet.
    QCOMPARE(readFor(*port, 300).size(), 0);
    recordAfterInit(*port);
    QElapsedTimer t;
    t.start();
    const QByteArray second = readFor(*port, 1000);
    // About 100 frames a second; loose bounds for a loaded machine.
    QVERIFY2(second.count(kFrameMarker) >= 50 && second.count(kFrameMarker) <= 130,
             qPrintable(QString::number(second.count(kFrameMarker))));
    command(*port, "WAIT");
    QVERIFY(!sim.waitForLine(QStringLiteral("EVENT 0 command WAIT")).isEmpty());
    readFor(*port, 100); // what was already on its way
    QCOMPARE(readFor(*port, 400).size(), 0);
}

void TestDeviceSim::converterSaveRoundTrip()
{
    SimProcess sim;
    QVERIFY2(sim.start(QStringLiteral("devicesim"), {"--converter", "serial=777,name=Старое"}),
             qPrintable(sim.errorString()));
    auto port = openPort(sim.path(0), 38400);
    QVERIFY(port);
    const QByteArray r = recordAfterInit(*port);
    QVERIFY(r.size() >= 176);
    const int T = 126;
    command(*port, "WAIT");
    readFor(*port, 200);

    // The block as the program builds it: the record from offset 16, range in word 18,
    // a changed table point, the new name.
    QByteArray block = "SAVE" + r.mid(16, 12 + T) + cp1251(QStringLiteral("Шпиндель 2"), 16) +
                       r.mid(44 + T, 4) + QByteArray("\x55\x55");
    QCOMPARE(block.size(), 164);
    block[6] = 0x01; // rangeMax word: 0x0123
    block[7] = 0x23;
    block[16 + 10 * 6 + 2] = 0x7F; // count of point 0
    // Written in two pieces: the sensor joins them.
    command(*port, block.left(50));
    command(*port, block.mid(50));
    QCOMPARE(sim.waitForLine(QStringLiteral("EVENT 0 saved")),
             QStringLiteral("EVENT 0 saved Шпиндель 2"));
    const QByteArray again = recordAfterInit(*port);
    QCOMPARE(again.size() >= 176, true);
    QCOMPARE(again.mid(28 + T, 16), cp1251(QStringLiteral("Шпиндель 2"), 16));
    QCOMPARE(be(again, 18, 2), 0x0123u);
    QCOMPARE(again.mid(16, 2), r.mid(16, 2));
    QCOMPARE(again.mid(28, T), block.mid(16, T));
    QCOMPARE(be(again, 4, 2), 777u);
}

void TestDeviceSim::converterFaults_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("runtime");
    QTest::addColumn<QString>("expect");
    const QStringList conv{"--converter", "serial=100"};
    QTest::newRow("stray 0xDD, command line")
        << (conv + QStringList{"--fault", "stray-dd"}) << QString() << "stray";
    QTest::newRow("stray 0xDD, at run time") << conv << "fault 0 stray-dd"
                                             << "stray";
    QTest::newRow("truncated record") << conv << "fault 0 truncated-init"
                                      << "truncated";
    QTest::newRow("equal counts") << conv << "fault 0 equal-counts"
                                  << "equal";
    QTest::newRow("record length given")
        << QStringList{"--converter", "recordlen=24"} << QString() << "short24";
    QTest::newRow("silence") << conv << "fault 0 silence"
                             << "silent";
}

void TestDeviceSim::converterFaults()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, runtime);
    QFETCH(QString, expect);
    SimProcess sim;
    QVERIFY2(sim.start(QStringLiteral("devicesim"), arguments), qPrintable(sim.errorString()));
    if (!runtime.isEmpty())
        QVERIFY2(sim.command(runtime), qPrintable(sim.errorString()));
    auto port = openPort(sim.path(0), 38400);
    QVERIFY(port);
    command(*port, "INIT");
    const QByteArray d = readFor(*port, 700);
    const int r = d.indexOf(kRecordMarker);
    const int f = d.indexOf(kFrameMarker, qMax(0, r));
    if (expect == QLatin1String("silent")) {
        QCOMPARE(d.size(), 0);
        return;
    }
    QVERIFY2(r >= 0 && f > r, d.toHex().constData());
    if (expect == QLatin1String("stray")) {
        QCOMPARE(d.indexOf('\xDD'), r - 1);
        QCOMPARE(f - r, 176);
    } else if (expect == QLatin1String("truncated")) {
        QCOMPARE(f - r, 28 + 63);
    } else if (expect == QLatin1String("short24")) {
        QCOMPARE(f - r, 24);
    } else {
        QCOMPARE(f - r, 176);
        QCOMPARE(be(d, r + 28 + 10 * 6 + 2, 4), be(d, r + 28 + 11 * 6 + 2, 4));
        QVERIFY(be(d, r + 28 + 9 * 6 + 2, 4) != be(d, r + 28 + 10 * 6 + 2, 4));
    }
}

void TestDeviceSim::converterWrongBaud()
{
    SimProcess sim;
    QVERIFY2(sim.start(QStringLiteral("devicesim"), {"--converter", ""}),
             qPrintable(sim.errorString()));
    auto port = openPort(sim.path(0), 9600);
    QVERIFY(port);
    command(*port, "INIT");
    QVERIFY(!sim.waitForLine(QStringLiteral("EVENT 0 noise")).isEmpty());
    QVERIFY(readFor(*port, 300).indexOf(kRecordMarker) < 0);
    port->setBaudRate(38400);
    QVERIFY(recordAfterInit(*port).startsWith(kRecordMarker));
}

void TestDeviceSim::streamFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("garbage") << QStringLiteral("garbage:3");
    QTest::newRow("torn") << QStringLiteral("torn:1");
    QTest::newRow("split") << QStringLiteral("split:1");
    QTest::newRow("flood") << QStringLiteral("flood");
}

void TestDeviceSim::streamFaults()
{
    QFETCH(QString, fault);
    const QString name = fault.section(QLatin1Char(':'), 0, 0);
    SimProcess sim;
    QVERIFY2(sim.start(QStringLiteral("devicesim"), {"--converter", "rate=50,link=devicesim-link"}),
             qPrintable(sim.errorString()));
    QCOMPARE(sim.path(0), QDir::current().absoluteFilePath(QStringLiteral("devicesim-link")));
    auto port = openPort(sim.path(0), 38400);
    QVERIFY(port);
    recordAfterInit(*port);
    readFor(*port, 100);
    QVERIFY(sim.command(QStringLiteral("fault 0 ") + fault));
    const QByteArray d = readFor(*port, 800);
    QList<int> gaps; // distances between successive frame markers
    for (int at = d.indexOf(kFrameMarker), next; at >= 0; at = next) {
        next = d.indexOf(kFrameMarker, at + 1);
        if (next > 0)
            gaps << next - at;
    }
    QVERIFY(gaps.size() > 5);
    const int odd = int(std::count_if(gaps.begin(), gaps.end(), [](int g) { return g != 12; }));
    if (name == QLatin1String("garbage")) {
        QVERIFY2(odd >= 1 && odd <= 3, qPrintable(QString::number(odd)));
        QVERIFY(d.size() % 12 != 0 || odd > 0);
    } else if (name == QLatin1String("torn")) {
        QCOMPARE(odd, 1);
        QVERIFY(gaps.contains(6));
    } else if (name == QLatin1String("split")) {
        QCOMPARE(odd, 0); // joined again on the reader's side, no bytes lost
        QVERIFY(!sim.command(QStringLiteral("fault 0 split:x")));
    } else {
        // Far beyond the 50 frames a second of the normal stream.
        QVERIFY2(gaps.size() > 400, qPrintable(QString::number(gaps.size())));
        QCOMPARE(odd, 0);
        QVERIFY(sim.command(QStringLiteral("fault 0 none")));
    }
}

void TestDeviceSim::reopenedManyTimes()
{
    SimProcess sim;
    QVERIFY2(sim.start(QStringLiteral("devicesim"),
                       {"--converter", "serial=1", "--head", "serial=21005"}),
             qPrintable(sim.errorString()));
    QCOMPARE(sim.devices().size(), 2);
    QCOMPARE(sim.devices()[1].kind, QStringLiteral("head"));
    for (int round = 0; round < 5; ++round) {
        auto conv = openPort(sim.path(0), 38400);
        QVERIFY(conv);
        QVERIFY2(recordAfterInit(*conv).startsWith(kRecordMarker),
                 qPrintable(QString::number(round)));
        // Closed without WAIT, as a crashed program would.
        conv.reset();
        auto head = openPort(sim.path(1), 9600);
        QVERIFY(head);
        const QByteArray d = readUntil(
            *head, [](const QByteArray &b) { return b.indexOf("KR17") >= 0 && b.size() >= 40; },
            3000);
        QVERIFY2(d.contains("21-005"), d.constData());
    }
    QVERIFY(sim.isRunning());
}

void TestDeviceSim::headFrames_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("positive") << "serial=21005,motion=fixed:123.4"
                              << QByteArray("KR17+1234021-005");
    QTest::newRow("negative half")
        << "serial=21005,motion=fixed:-0.5" << QByteArray("KR17-0005021-005");
    QTest::newRow("angle signs") << "serial=99001,sign=angle,motion=fixed:-0.5"
                                 << QByteArray("KR17<0005099-001");
    QTest::newRow("angle positive")
        << "serial=5,sign=angle,sep=x,motion=fixed:7" << QByteArray("KR17>0070000x005");
    QTest::newRow("zero") << "serial=21005,motion=fixed:0.04" << QByteArray("KR17=0000021-005");
}

void TestDeviceSim::headFrames()
{
    QFETCH(QString, options);
    QFETCH(QByteArray, expected);
    SimProcess sim;
    QVERIFY2(sim.start(QStringLiteral("devicesim"), {QStringLiteral("--head"), options}),
             qPrintable(sim.errorString()));
    auto port = openPort(sim.path(0), 9600);
    QVERIFY(port);
    const QByteArray d = readUntil(
        *port,
        [](const QByteArray &b) {
            return b.indexOf("KR17") >= 0 && b.size() >= b.indexOf("KR17") + 16;
        },
        3000);
    const int at = d.indexOf("KR17");
    QVERIFY(at >= 0);
    QCOMPARE(d.mid(at, 16), expected);
}

void TestDeviceSim::headPressAndRate()
{
    SimProcess sim;
    QVERIFY2(sim.start(QStringLiteral("devicesim"), {"--head", "rate=20,motion=fixed:1"}),
             qPrintable(sim.errorString()));
    auto port = openPort(sim.path(0), 9600);
    QVERIFY(port);
    const QByteArray idle = readFor(*port, 1000);
    QVERIFY2(idle.count("KR17") >= 10 && idle.count("KR17") <= 26,
             qPrintable(QString::number(idle.count("KR17"))));
    QCOMPARE(idle.size() % 16, 0);
    QVERIFY(!idle.contains("0010F"));
    QVERIFY(sim.command(QStringLiteral("press 0 400")));
    const QByteArray pressed = readFor(*port, 1000);
    const int presses = pressed.count("KR17+0010F");
    QVERIFY2(presses >= 3 && presses <= 12, qPrintable(QString::number(presses)));
    // Released again at the end, and the press is one run of frames.
    QVERIFY(pressed.endsWith("KR17+00100") || readFor(*port, 300).contains("KR17+00100"));
    QVERIFY(sim.command(QStringLiteral("value 0 -2.5")));
    QVERIFY(readFor(*port, 400).contains("KR17-0025"));
    QVERIFY(!sim.command(QStringLiteral("fault 0 stray-dd")));
    QVERIFY(!sim.command(QStringLiteral("press 7")));
}

void TestDeviceSim::unplugAndReplug()
{
    SimProcess sim;
    QVERIFY2(sim.start(QStringLiteral("devicesim"), {"--head", "serial=21005"}),
             qPrintable(sim.errorString()));
    auto port = openPort(sim.path(0), 9600);
    QVERIFY(port);
    QVERIFY(readUntil(
                *port, [](const QByteArray &b) { return b.contains("KR17"); }, 3000)
                .contains("KR17"));
    QSignalSpy errors(port.get(), &QSerialPort::errorOccurred);
    QVERIFY(sim.command(QStringLiteral("fault 0 unplug:300")));
    QVERIFY(!sim.waitForLine(QStringLiteral("EVENT 0 unplugged")).isEmpty());
    // The program's side of the pty hangs up, as a pulled USB adapter does.
    readFor(*port, 300);
    QVERIFY(errors.count() > 0 || !port->isOpen() || port->error() != QSerialPort::NoError);
    const QString line = sim.waitForLine(QStringLiteral("DEVICE head "));
    QVERIFY(!line.isEmpty());
    const QString path = line.section(QLatin1Char(' '), 2);
    QVERIFY(!sim.waitForLine(QStringLiteral("EVENT 0 replugged ") + path).isEmpty());
    port.reset();
    auto again = openPort(path, 9600);
    QVERIFY(again);
    QVERIFY(readUntil(
                *again, [](const QByteArray &b) { return b.contains("KR17"); }, 3000)
                .contains("KR17"));
}

void TestDeviceSim::badArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no device") << QStringList{};
    QTest::newRow("unknown key") << QStringList{"--converter", "serail=1"};
    QTest::newRow("serial too big") << QStringList{"--converter", "serial=70000"};
    QTest::newRow("short table") << QStringList{"--converter", "table=1:2/3:4"};
    QTest::newRow("bad motion") << QStringList{"--head", "motion=wobble:1"};
    QTest::newRow("fault of the other kind") << QStringList{"--head", "", "--fault", "stray-dd"};
}

void TestDeviceSim::badArguments()
{
    QFETCH(QStringList, arguments);
    SimProcess sim;
    QVERIFY(!sim.start(QStringLiteral("devicesim"), arguments, 10000));
    QVERIFY2(sim.errorString().contains(QStringLiteral("before READY")),
             qPrintable(sim.errorString()));
}

QTEST_GUILESS_MAIN(TestDeviceSim)
#include "tst_devicesim.moc"

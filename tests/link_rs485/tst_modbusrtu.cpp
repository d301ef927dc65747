#include "modbusrtu.h"
#include "modbusvtmap.h"
#include "rs485bytes.h"
#include "sensorptypeer.h"
#include "testenv.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

namespace
{

const char kPython[] = "/usr/bin/python3";

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

using namespace rs485bytes;

QByteArray identData(quint8 type, quint8 variant)
{
    return sensorImage(type, variant).registers(0, 38);
}

} // namespace

class TestModbusRtu : public QObject
{
    Q_OBJECT
private slots:
    void requestFrame_data();
    void requestFrame();
    void crcAgreesWithPymodbus();
    void requestAgreesWithLibmodbus_data();
    void requestAgreesWithLibmodbus();
    void crcValidity_data();
    void crcValidity();
    void takeReply_data();
    void takeReply();
    void noiseNeverStalls();
    void identification();
    void typeText_data();
    void typeText();
    void signature_data();
    void signature();
    void rawCount_data();
    void rawCount();
    void partialFields();
    void tableGathering_data();
    void tableGathering();
};

void TestModbusRtu::requestFrame_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("address");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("crc");
    QTest::newRow("identification at 17") << 0 << 38 << 17 << hex("110300000026") << hex("c680");
    QTest::newRow("table at 17") << 48 << 88 << 17 << hex("110300300058") << QByteArray();
    QTest::newRow("second half") << 92 << 80 << 17 << hex("1103005c0050") << QByteArray();
    QTest::newRow("raw count") << 37 << 2 << 17 << hex("110300250002") << QByteArray();
    QTest::newRow("high register, address 0")
        << 0xABCD << 0x7D << 0 << hex("0003abcd007d") << QByteArray();
    QTest::newRow("address 255") << 1 << 1 << 255 << hex("ff0300010001") << QByteArray();
}

void TestModbusRtu::requestFrame()
{
    QFETCH(int, first);
    QFETCH(int, count);
    QFETCH(int, address);
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, crc);
    const QByteArray frame = modbusrtu::readRequestFrame(first, count, quint8(address));
    QCOMPARE(frame.size(), 8);
    QCOMPARE(frame.left(6), head);
    if (!crc.isEmpty())
        QCOMPARE(frame.mid(6), crc);
    QVERIFY(modbusrtu::crcValid(frame));
}

void TestModbusRtu::crcAgreesWithPymodbus()
{
    if (!QFile::exists(kPython))
        QSKIP("no /usr/bin/python3");
    QList<QByteArray> frames{hex("110300000026"), hex("01"), hex("ff"), QByteArray(256, '\xff'),
                             QByteArray(300, '\0')};
    for (int i = 0; i < 200; ++i) {
        QByteArray f(1 + QRandomGenerator::global()->bounded(260), '\0');
        for (char &c : f)
            c = char(QRandomGenerator::global()->bounded(256));
        frames << f;
    }
    QProcess py;
    py.start(kPython, {"-c", "import sys\n"
                             "from pymodbus.utilities import computeCRC\n"
                             "for line in sys.stdin:\n"
                             "    c = computeCRC(bytes.fromhex(line.strip()))\n"
                             "    print('%02x%02x' % (c >> 8, c & 0xff))\n"});
    QVERIFY(py.waitForStarted(10000));
    for (const QByteArray &f : frames)
        py.write(f.toHex() + '\n');
    py.closeWriteChannel();
    QVERIFY(py.waitForFinished(30000));
    const QList<QByteArray> lines = py.readAllStandardOutput().split('\n');
    QVERIFY2(py.exitCode() == 0, py.readAllStandardError().constData());
    QVERIFY(lines.size() >= frames.size());
    for (int i = 0; i < frames.size(); ++i) {
        // pymodbus gives the bytes in line order: low byte first.
        const quint16 ours = modbusrtu::crc16(frames[i]);
        QByteArray wire;
        wire.append(char(ours & 0xFF));
        wire.append(char(ours >> 8));
        QCOMPARE(QByteArray::fromHex(lines[i]).toHex(), wire.toHex());
        QVERIFY(modbusrtu::crcValid(frames[i] + QByteArray::fromHex(lines[i])));
    }
}

void TestModbusRtu::requestAgreesWithLibmodbus_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("count");
    QTest::newRow("identification") << 17 << 0 << 38;
    QTest::newRow("table") << 17 << 48 << 88;
    QTest::newRow("second half") << 17 << 92 << 80;
    QTest::newRow("raw count") << 17 << 37 << 2;
    QTest::newRow("address 1") << 1 << 0 << 1;
    QTest::newRow("address 247, high register") << 247 << 0x1234 << 125;
}

void TestModbusRtu::requestAgreesWithLibmodbus()
{
#ifndef TELVO_HAVE_LIBMODBUS
    QSKIP("built without libmodbus");
#else
    QFETCH(int, address);
    QFETCH(int, first);
    QFETCH(int, count);
    SensorPtyPeer peer;
    QVERIFY(peer.isValid());
    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedChannels);
    client.start(testenv::buildDir() + "/tests/modbusslave",
                 {"request", peer.slavePath(), QString::number(address), QString::number(first),
                  QString::number(count)});
    QVERIFY(client.waitForStarted(10000));
    const QByteArray ours = modbusrtu::readRequestFrame(first, count, quint8(address));
    QVERIFY2(peer.waitFor(ours.left(6), 10000), peer.received().toHex().constData());
    QTRY_VERIFY_WITH_TIMEOUT(peer.received().size() >= 8, 5000);
    QVERIFY(client.waitForFinished(10000));
    QCOMPARE(peer.received().toHex(), ours.toHex());
#endif
}

void TestModbusRtu::crcValidity_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("valid");
    QTest::newRow("request") << hex("110300000026c680") << true;
    QTest::newRow("crc bytes swapped") << hex("11030000002680c6") << false;
    QTest::newRow("one data bit") << hex("110300000027c680") << false;
    QTest::newRow("too short") << hex("11c6") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestModbusRtu::crcValidity()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, valid);
    QCOMPARE(modbusrtu::crcValid(frame), valid);
}

void TestModbusRtu::takeReply_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("count");
    // One kind per chunk (0 need more, 1 reply, 2 exception) and the frame taken.
    QTest::addColumn<QList<int>>("kinds");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("left");

    const QByteArray ident = reply(17, identData(1, 0));
    QCOMPARE(ident.size(), 81);
    QTest::newRow("chunks of 1, 3 and 77")
        << QList<QByteArray>{ident.left(1), ident.mid(1, 3), ident.mid(4)} << 17 << 38
        << QList<int>{0, 0, 1} << ident << QByteArray();
    QTest::newRow("whole") << QList<QByteArray>{ident} << 17 << 38 << QList<int>{1} << ident
                           << QByteArray();
    QTest::newRow("one byte short") << QList<QByteArray>{ident.left(80)} << 17 << 38
                                    << QList<int>{0} << QByteArray() << ident.left(80);
    const QByteArray poll = reply(17, hex("78563412"));
    QTest::newRow("lone exception") << QList<QByteArray>{exceptionReply(17, 4)} << 17 << 2
                                    << QList<int>{2} << exceptionReply(17, 4) << QByteArray();
    QTest::newRow("exception in two chunks")
        << QList<QByteArray>{exceptionReply(17, 2).left(2), exceptionReply(17, 2).mid(2)} << 17
        << 38 << QList<int>{0, 2} << exceptionReply(17, 2) << QByteArray();
    QTest::newRow("noise before the reply") << QList<QByteArray>{hex("00ff1103aa55"), poll} << 17
                                            << 2 << QList<int>{0, 1} << poll << QByteArray();
    QTest::newRow("byte 1 neither 03 nor 83")
        << QList<QByteArray>{hex("1104041122334455"), hex("1190")} << 17 << 2 << QList<int>{0, 0}
        << QByteArray() << QByteArray();
    QTest::newRow("another slave's reply first")
        << QList<QByteArray>{reply(18, hex("01020304")) + poll} << 17 << 2 << QList<int>{1} << poll
        << QByteArray();
    QTest::newRow("another slave's exception first")
        << QList<QByteArray>{exceptionReply(18, 4), poll} << 17 << 2 << QList<int>{0, 1} << poll
        << QByteArray();
    QTest::newRow("reply to another read of ours skipped")
        << QList<QByteArray>{poll, ident} << 17 << 38 << QList<int>{0, 1} << ident << QByteArray();
    QByteArray spoilt = poll;
    spoilt[5] = char(spoilt[5] ^ 0x01);
    QTest::newRow("bad crc is no reply")
        << QList<QByteArray>{spoilt} << 17 << 2 << QList<int>{0} << QByteArray() << QByteArray();
    QTest::newRow("bad crc, then the good one")
        << QList<QByteArray>{spoilt, poll} << 17 << 2 << QList<int>{0, 1} << poll << QByteArray();
    QTest::newRow("two replies in one chunk: the rest stays")
        << QList<QByteArray>{poll + poll.left(3)} << 17 << 2 << QList<int>{1} << poll
        << poll.left(3);
}

void TestModbusRtu::takeReply()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(int, address);
    QFETCH(int, count);
    QFETCH(QList<int>, kinds);
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, left);
    QByteArray buffer;
    QByteArray taken;
    for (int i = 0; i < chunks.size(); ++i) {
        buffer.append(chunks[i]);
        QByteArray got;
        const int kind = modbusrtu::takeReply(buffer, quint8(address), count, got);
        QCOMPARE(kind, kinds[i]);
        if (kind != modbusrtu::Scan::NeedMore) {
            QVERIFY(taken.isEmpty()); // taken once, when complete
            taken = got;
        }
    }
    QCOMPARE(taken.toHex(), frame.toHex());
    QCOMPARE(buffer.toHex(), left.toHex());
}

void TestModbusRtu::noiseNeverStalls()
{
    // Random noise fed in random chunks: every call returns, the buffer never grows beyond
    // the reply length, and a reply after the noise is found.
    const QByteArray poll = reply(17, hex("78563412"));
    for (int round = 0; round < 200; ++round) {
        QByteArray buffer;
        QByteArray noise(QRandomGenerator::global()->bounded(1, 400), '\0');
        for (char &c : noise)
            c = char(QRandomGenerator::global()->bounded(256));
        const QByteArray stream = noise + poll;
        QByteArray found;
        for (int at = 0; at < stream.size() && found.isEmpty();) {
            const int n = QRandomGenerator::global()->bounded(1, 40);
            buffer.append(stream.mid(at, n));
            at += n;
            QByteArray frame;
            if (modbusrtu::takeReply(buffer, 17, 2, frame) == modbusrtu::Scan::Reply)
                found = frame;
            QVERIFY(buffer.size() < modbusrtu::replyLength(2));
        }
        // Noise can only fake a reply of ours with a valid CRC; then it decodes as one.
        QVERIFY(!found.isEmpty());
        QVERIFY(modbusrtu::crcValid(found));
    }
}

void TestModbusRtu::identification()
{
    const QByteArray frame = reply(17, identData(1, 0));
    const modbusvt::Block b = modbusvt::decodeBlock(0, 38, frame);
    QVERIFY(b.hasSignature && b.signatureOk);
    QVERIFY(b.hasSerial);
    QCOMPARE(int(b.serialNumber), 12345);
    QVERIFY(b.hasDayMonth && b.hasYear);
    QCOMPARE(QDate(b.year, b.month, b.day), QDate(2021, 3, 15));
    QVERIFY(b.hasMeasPeriods);
    QCOMPARE(int(b.measPeriods), 16);
    QVERIFY(b.hasRangeMax);
    QCOMPARE(int(b.rangeMax), -1000);
    QVERIFY(b.hasUnit);
    QCOMPARE(b.unit, QStringLiteral("мкм"));
    QVERIFY(b.hasUserName);
    QCOMPARE(b.userName, QStringLiteral("Стол 3"));
    QVERIFY(b.hasZeroRange && b.hasPresetRange);
    QCOMPARE(int(b.zeroRange), 25);
    QCOMPARE(int(b.presetRange), 110);
    // Register 37 alone gives no count.
    QVERIFY(!b.hasCount);
    QVERIFY(!b.tableStart && !b.hasTableSecond);
}

void TestModbusRtu::typeText_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("variant");
    QTest::addColumn<QString>("text");
    const QString freq = QStringLiteral("Датчик с частотным преобразованием");
    QTest::newRow("1, ADG419") << 1 << 0 << freq + QStringLiteral(" с ADG419");
    QTest::newRow("3, ADG419") << 3 << 0 << freq + QStringLiteral(" с ADG419");
    QTest::newRow("2, RS-232") << 2 << 1
                               << QStringLiteral("Датчик с синхронным детектированием"
                                                 " с ADG419 и RS-232");
    QTest::newRow("4, other variant")
        << 4 << 2 << QStringLiteral("Датчик с манометрическим преобразованием");
    QTest::newRow("5, ADG419") << 5 << 0 << QStringLiteral(" с ADG419");
    QTest::newRow("0, RS-232") << 0 << 1 << QStringLiteral(" с ADG419 и RS-232");
    QTest::newRow("255, 255") << 255 << 255 << QString();
}

void TestModbusRtu::typeText()
{
    QFETCH(int, type);
    QFETCH(int, variant);
    QFETCH(QString, text);
    const modbusvt::Block b =
        modbusvt::decodeBlock(0, 38, reply(17, identData(quint8(type), quint8(variant))));
    QVERIFY(b.hasType && b.hasVariant);
    QCOMPARE(b.typeText + b.variantText, text);
}

void TestModbusRtu::signature_data()
{
    QTest::addColumn<QByteArray>("registers");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("ok");
    QTest::newRow("fe dc ba 98") << hex("fedcba98") << 2 << true;
    QTest::newRow("fe dc ba 99") << hex("fedcba99") << 2 << false;
    QTest::newRow("dc fe ba 98") << hex("dcfeba98") << 2 << false;
    QTest::newRow("first register only") << hex("fedc") << 1 << true;
}

void TestModbusRtu::signature()
{
    QFETCH(QByteArray, registers);
    QFETCH(int, count);
    QFETCH(bool, ok);
    const modbusvt::Block b = modbusvt::decodeBlock(0, count, reply(17, registers));
    QVERIFY(b.hasSignature);
    QCOMPARE(b.signatureOk, ok);
}

void TestModbusRtu::rawCount_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<QByteArray>("registers");
    QTest::addColumn<bool>("has");
    QTest::addColumn<int>("count");
    QTest::newRow("37-38") << 37 << hex("78563412") << true << 0x12345678;
    QTest::newRow("negative") << 37 << hex("feffffff") << true << -2;
    QTest::newRow("top byte only") << 37 << hex("00000080") << true << int(0x80000000);
    QTest::newRow("36-39") << 36 << hex("aaaa0100000000bb") << true << 1;
    QTest::newRow("38 alone") << 38 << hex("0100") << false << 0;
    QTest::newRow("37 alone") << 37 << hex("0100") << false << 0;
}

void TestModbusRtu::rawCount()
{
    QFETCH(int, first);
    QFETCH(QByteArray, registers);
    QFETCH(bool, has);
    QFETCH(int, count);
    const modbusvt::Block b =
        modbusvt::decodeBlock(first, registers.size() / 2, reply(17, registers));
    QCOMPARE(b.hasCount, has);
    if (has)
        QCOMPARE(int(b.count), count);
}

void TestModbusRtu::partialFields()
{
    // A block that starts inside the unit and the user name holds neither whole.
    const QByteArray data(2 * 20, 'A');
    const modbusvt::Block b = modbusvt::decodeBlock(10, 20, reply(17, data));
    QVERIFY(!b.hasUnit);
    QVERIFY(!b.hasUserName);
    // A frame cut short decodes only the registers it holds.
    const QByteArray frame = reply(17, identData(1, 0)).left(3 + 2 * 4);
    const modbusvt::Block cut = modbusvt::decodeBlock(0, 38, frame);
    QVERIFY(cut.hasSerial && cut.hasType);
    QVERIFY(!cut.hasVariant && !cut.hasUnit && !cut.hasZeroRange);
}

void TestModbusRtu::tableGathering_data()
{
    // Replies in arrival order, each (first register, count); whether each completes a table.
    QTest::addColumn<QList<int>>("firsts");
    QTest::addColumn<QList<int>>("counts");
    QTest::addColumn<QList<bool>>("loads");
    QTest::newRow("start-up order")
        << QList<int>{48, 92} << QList<int>{88, 80} << QList<bool>{true, true};
    QTest::newRow("second half first")
        << QList<int>{92, 48} << QList<int>{80, 88} << QList<bool>{false, true};
    QTest::newRow("second half alone, twice")
        << QList<int>{92, 92} << QList<int>{80, 80} << QList<bool>{false, false};
    QTest::newRow("first half alone") << QList<int>{48} << QList<int>{44} << QList<bool>{false};
    QTest::newRow("first half, then second")
        << QList<int>{48, 92} << QList<int>{44, 40} << QList<bool>{false, true};
}

void TestModbusRtu::tableGathering()
{
    QFETCH(QList<int>, firsts);
    QFETCH(QList<int>, counts);
    QFETCH(QList<bool>, loads);
    // Registers 48..171 of the sensor; the rest of the map beyond the table is zero.
    const QByteArray image = sensorImage(1, 0, 5000, 250).registers(48, 124);
    QByteArray gathered;
    for (int i = 0; i < firsts.size(); ++i) {
        const QByteArray data = image.mid(2 * (firsts[i] - 48), 2 * counts[i]);
        const modbusvt::Block b = modbusvt::decodeBlock(firsts[i], counts[i], reply(17, data));
        const bool load = modbusvt::gatherTable(gathered, b);
        QCOMPARE(load, loads[i]);
        if (load) {
            QVERIFY(gathered.size() >= modbusvt::kTableBytes);
            QCOMPARE(gathered.left(modbusvt::kTableBytes).toHex(),
                     bigEndianTable(5000, 250).toHex());
        }
    }
}

QTEST_GUILESS_MAIN(TestModbusRtu)
#include "tst_modbusrtu.moc"

// Register-cache decoding and datagram splitting of the measurement server.

#include "measserverprotocol.h"

#include <QtTest>

using namespace measserver;

Q_DECLARE_METATYPE(measserver::RegisterMap)

namespace
{
QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray out;
    for (int b : list)
        out.append(char(b));
    return out;
}

RegisterMap header(int sig1, int sig2, int version, int count)
{
    RegisterMap m;
    m.insert(1, qint16(sig1));
    m.insert(2, qint16(sig2));
    m.insert(3, qint16(version));
    m.insert(16, qint16(count));
    return m;
}

void put32(RegisterMap &m, int reg, qint32 v)
{
    m.insert(qint16(reg), qint16(quint32(v) >> 16));
    m.insert(qint16(reg + 1), qint16(quint32(v) & 0xFFFF));
}

// A text as the server stores it: two bytes per register, high byte first.
void putText(RegisterMap &m, int reg, const QByteArray &cp1251)
{
    QByteArray b = cp1251;
    if (b.size() % 2)
        b.append('\0');
    for (int k = 0; k < b.size() / 2; ++k)
        m.insert(qint16(reg + k), qint16((quint8(b[2 * k]) << 8) | quint8(b[2 * k + 1])));
}

QString recordsText(const QVector<Record> &recs)
{
    QStringList parts;
    for (const Record &r : recs)
        parts << QStringLiteral("%1/%2/%3").arg(r.id).arg(r.pressed ? 1 : 0).arg(r.raw);
    return parts.join(QLatin1Char(' '));
}
} // namespace

class TestMeasServerProtocol : public QObject
{
    Q_OBJECT
private slots:
    void datagram_data();
    void datagram();
    void recordReading_data();
    void recordReading();
    void encodeRoundTrip();
    void sensorCount_data();
    void sensorCount();
    void reading32_data();
    void reading32();
    void date_data();
    void date();
    void ranges_data();
    void ranges();
    void typeText_data();
    void typeText();
    void texts();
    void identifiers();
    void indexOutsideCache();
};

void TestMeasServerProtocol::datagram_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("expected"); // id/pressed/raw per record

    const QByteArray rec = bytes({0x39, 0x30, 0x01, 0xE8, 0x03, 0x00, 0x00});
    const QByteArray rec2 = bytes({0x3A, 0x30, 0x00, 0x0C, 0xFE, 0xFF, 0xFF});
    const QByteArray sep(6, ' ');
    QTest::newRow("one record") << rec << "12345/1/1000";
    QTest::newRow("two records in order") << rec + sep + rec2 << "12345/1/1000 12346/0/-500";
    QTest::newRow("separator at start and end") << sep + rec + sep << "12345/1/1000";
    QTest::newRow("separators side by side")
        << rec + sep + sep + rec2 << "12345/1/1000 12346/0/-500";
    QTest::newRow("six bytes ignored") << rec.left(6) << "";
    QTest::newRow("eight bytes ignored") << rec + bytes({0}) << "";
    QTest::newRow("wrong piece between good ones")
        << rec + sep + rec.left(3) + sep + rec2 << "12345/1/1000 12346/0/-500";
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("separator only") << sep << "";
    QTest::newRow("five blanks are no separator") << rec + QByteArray(5, ' ') + rec2 << "";
    QTest::newRow("seven blanks leave a one-byte piece")
        << rec + QByteArray(7, ' ') + rec2 << "12345/1/1000";
    QTest::newRow("any non-zero state is pressed")
        << bytes({0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80}) << "1/1/-2147483648";
    QTest::newRow("identifier above 32767")
        << bytes({0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0x7F}) << "65535/0/2147483647";
}

void TestMeasServerProtocol::datagram()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, expected);
    QCOMPARE(recordsText(decodeDatagram(data)), expected);
}

void TestMeasServerProtocol::recordReading_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<float>("reading");
    QTest::newRow("1000 -> 1.0") << bytes({0x39, 0x30, 0x01, 0xE8, 0x03, 0x00, 0x00}) << 1.0f;
    QTest::newRow("-500 -> -0.5") << bytes({0x39, 0x30, 0x00, 0x0C, 0xFE, 0xFF, 0xFF}) << -0.5f;
    QTest::newRow("0 -> 0") << bytes({0x39, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00}) << 0.0f;
    QTest::newRow("123456 -> 123.456")
        << bytes({0x39, 0x30, 0x00, 0x40, 0xE2, 0x01, 0x00}) << 123.456f;
}

void TestMeasServerProtocol::recordReading()
{
    QFETCH(QByteArray, data);
    QFETCH(float, reading);
    const QVector<Record> recs = decodeDatagram(data);
    QCOMPARE(recs.size(), 1);
    QCOMPARE(recs.first().reading(), reading);
}

void TestMeasServerProtocol::encodeRoundTrip()
{
    Record r;
    r.id = 40000;
    r.pressed = true;
    r.raw = -123456789;
    const QByteArray enc = encodeRecord(r);
    QCOMPARE(enc.size(), kRecordSize);
    const QVector<Record> back = decodeDatagram(enc);
    QCOMPARE(back.size(), 1);
    QCOMPARE(back[0].id, r.id);
    QCOMPARE(back[0].pressed, true);
    QCOMPARE(back[0].raw, r.raw);
}

void TestMeasServerProtocol::sensorCount_data()
{
    QTest::addColumn<RegisterMap>("regs");
    QTest::addColumn<bool>("server");
    QTest::addColumn<int>("count");
    QTest::newRow("signatures, version 1, three") << header(27941, 45431, 1, 3) << true << 3;
    QTest::newRow("version 2") << header(27941, 45431, 2, 3) << false << 0;
    QTest::newRow("first signature wrong") << header(27942, 45431, 1, 3) << false << 0;
    QTest::newRow("second signature wrong") << header(27941, 45430, 1, 3) << false << 0;
    QTest::newRow("empty cache") << RegisterMap() << false << 0;
    QTest::newRow("zero sensors") << header(27941, 45431, 1, 0) << true << 0;
    QTest::newRow("negative count") << header(27941, 45431, 1, -5) << true << 0;
    QTest::newRow("largest count kept") << header(27941, 45431, 1, 125) << true << 125;
    QTest::newRow("hostile count cut") << header(27941, 45431, 1, 32767) << true << 125;
}

void TestMeasServerProtocol::sensorCount()
{
    QFETCH(RegisterMap, regs);
    QFETCH(bool, server);
    QFETCH(int, count);
    QCOMPARE(isMeasServer(regs), server);
    QCOMPARE(measserver::sensorCount(regs), count);
}

void TestMeasServerProtocol::reading32_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<qint32>("raw");
    QTest::addColumn<float>("value");
    QTest::newRow("-1000 -> -1.0") << 0 << -1000 << -1.0f;
    QTest::newRow("low word above 32767") << 1 << 40000 << 40.0f;
    QTest::newRow("high word only") << 2 << 65536 << 65.536f;
    QTest::newRow("most negative") << 3 << qint32(0x80000000) << -2147483.648f;
}

void TestMeasServerProtocol::reading32()
{
    QFETCH(int, index);
    QFETCH(qint32, raw);
    QFETCH(float, value);
    RegisterMap m = header(27941, 45431, 1, 4);
    put32(m, 512 + 128 * index, raw);
    QCOMPARE(value32(m, 512 + 128 * index), raw);
    QCOMPARE(sensorValue(m, index), value);
}

void TestMeasServerProtocol::date_data()
{
    QTest::addColumn<int>("dayMonth");
    QTest::addColumn<int>("year");
    QTest::addColumn<QDate>("date");
    const QDate fallback(2021, 9, 1);
    QTest::newRow("15 March 2021") << ((15 << 8) | 3) << 2021 << QDate(2021, 3, 15);
    QTest::newRow("zero -> 1 September 2021") << 0 << 0 << fallback;
    QTest::newRow("offset 8 zero, year set") << 0 << 2021 << fallback;
    QTest::newRow("31 February") << ((31 << 8) | 2) << 2020 << fallback;
    QTest::newRow("29 February leap year") << ((29 << 8) | 2) << 2020 << QDate(2020, 2, 29);
    QTest::newRow("month 13") << ((1 << 8) | 13) << 2020 << fallback;
    QTest::newRow("day 255") << ((255 << 8) | 1) << 2020 << fallback;
    QTest::newRow("negative year") << ((1 << 8) | 1) << -1 << fallback;
}

void TestMeasServerProtocol::date()
{
    QFETCH(int, dayMonth);
    QFETCH(int, year);
    QFETCH(QDate, date);
    RegisterMap m = header(27941, 45431, 1, 2);
    m.insert(qint16(640 + 8), qint16(dayMonth));
    m.insert(qint16(640 + 9), qint16(year));
    QCOMPARE(sensorDate(m, 1), date);
}

void TestMeasServerProtocol::ranges_data()
{
    QTest::addColumn<qint32>("minRaw");
    QTest::addColumn<qint32>("maxRaw");
    QTest::addColumn<int>("minValue");
    QTest::addColumn<int>("maxValue");
    QTest::newRow("0/999 -> 0") << qint32(999) << qint32(0) << 0 << 0;
    QTest::newRow("-999 -> 0 towards zero") << qint32(-999) << qint32(1999) << 0 << 1;
    QTest::newRow("-1500 -> -1") << qint32(-1500) << qint32(250000) << -1 << 250;
    QTest::newRow("wide range") << qint32(-2000000) << qint32(2000000) << -2000 << 2000;
}

void TestMeasServerProtocol::ranges()
{
    QFETCH(qint32, minRaw);
    QFETCH(qint32, maxRaw);
    QFETCH(int, minValue);
    QFETCH(int, maxValue);
    RegisterMap m = header(27941, 45431, 1, 1);
    put32(m, 512 + 10, minRaw);
    put32(m, 512 + 12, maxRaw);
    m.insert(512 + 14, qint16(-7));
    m.insert(512 + 15, qint16(300));
    QCOMPARE(sensorRangeMin(m, 0), minValue);
    QCOMPARE(sensorRangeMax(m, 0), maxValue);
    QCOMPARE(sensorZeroRange(m, 0), -7);
    QCOMPARE(sensorPresetRange(m, 0), 300);
}

void TestMeasServerProtocol::typeText_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("1") << 1 << QStringLiteral("Датчик с частотным преобразованием");
    QTest::newRow("2") << 2 << QStringLiteral("Датчик с синхронным детектированием");
    QTest::newRow("3") << 3 << QStringLiteral("Датчик с частотным преобразованием с ADG419");
    QTest::newRow("4") << 4 << QStringLiteral("Датчик с манометрическим преобразованием");
    QTest::newRow("5") << 5 << QStringLiteral("Датчик для вискозиметра ЛТС-4М");
    QTest::newRow("0") << 0 << QStringLiteral("Тип не определен");
    QTest::newRow("6") << 6 << QStringLiteral("Тип не определен");
    QTest::newRow("-1") << -1 << QStringLiteral("Тип не определен");
}

void TestMeasServerProtocol::typeText()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    RegisterMap m = header(27941, 45431, 1, 3);
    m.insert(qint16(768 + 6), qint16(code));
    QCOMPARE(sensorTypeText(m, 2), text);
}

void TestMeasServerProtocol::texts()
{
    RegisterMap m = header(27941, 45431, 1, 1);
    // "mkm" in 16 bytes; a user name in Windows-1251 with an odd length, padded by zeros.
    putText(m, 512 + 16, QByteArray("mkm"));
    putText(m, 512 + 32, QByteArray("\xc4\xe0\xf2\xf7\xe8\xea 7")); // "Датчик 7"
    QCOMPARE(sensorUnit(m, 0), QStringLiteral("mkm"));
    QCOMPARE(sensorUserName(m, 0), QStringLiteral("Датчик 7"));
    // High byte first: one register 0x4142 reads "AB", not "BA".
    RegisterMap ab;
    ab.insert(10, qint16(0x4142));
    QCOMPARE(registerText(ab, 10, 1), QStringLiteral("AB"));
    // Unread registers come out empty.
    QCOMPARE(sensorUserName(header(27941, 45431, 1, 1), 0), QString());
}

void TestMeasServerProtocol::identifiers()
{
    RegisterMap m = header(27941, 45431, 1, 3);
    m.insert(256, qint16(12345));
    m.insert(257, qint16(quint16(50000)));
    m.insert(258, qint16(12345));
    QCOMPARE(sensorId(m, 1), 50000);
    QCOMPARE(indexOfId(m, 12345), 0);
    QCOMPARE(indexOfId(m, 50000), 1);
    // Compared as 16-bit numbers.
    QCOMPARE(indexOfId(m, 50000 - 65536), 1);
    QCOMPARE(indexOfId(m, 777), -1);
    // Identifiers beyond the count are not listed.
    m.insert(259, qint16(777));
    QCOMPARE(indexOfId(m, 777), -1);
    // A cache that is not a measurement server lists nothing.
    m.insert(3, qint16(2));
    QCOMPARE(indexOfId(m, 12345), -1);
}

void TestMeasServerProtocol::indexOutsideCache()
{
    RegisterMap m = header(27941, 45431, 1, 125);
    for (int r = -32768; r <= 32767; r += 7)
        m.insert(qint16(r), qint16(1));
    for (int index : {-1, 125, 1000, 100000}) {
        QCOMPARE(sensorId(m, index), 0);
        QCOMPARE(sensorValue(m, index), 0.0f);
        QCOMPARE(sensorActive(m, index), false);
        QCOMPARE(sensorDate(m, index), QDate(2021, 9, 1));
        QCOMPARE(sensorTypeText(m, index), QStringLiteral("Тип не определен"));
    }
    // The last allowed block still lies inside the cache's key range.
    QVERIFY(blockRegister(kMaxSensors - 1, kBlockReadCount - 1) <= 32767);
    QCOMPARE(registerValue(m, 40000), qint16(0));
    QCOMPARE(registerValue(m, -40000), qint16(0));
}

QTEST_GUILESS_MAIN(TestMeasServerProtocol)
#include "tst_measserverprotocol.moc"

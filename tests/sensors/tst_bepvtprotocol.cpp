#include "bepvtprotocol.h"
#include "sensorptydevices.h"

#include <QtTest>

using sensorbytes::RecordSpec;

class TestBepVTProtocol : public QObject
{
    Q_OBJECT
private slots:
    void typeAndPrecision_data();
    void typeAndPrecision();
    void fullRecord_data();
    void fullRecord();
    void manufactureDate_data();
    void manufactureDate();
    void truncatedRecord_data();
    void truncatedRecord();
    void findRecord_data();
    void findRecord();
    void newestFrame_data();
    void newestFrame();
    void saveBlock_data();
    void saveBlock();
    void saveBlockNeedsFullTable();
};

void TestBepVTProtocol::typeAndPrecision_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("variant");
    QTest::addColumn<int>("accuracy");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("precision");
    const QString freq = QStringLiteral("Датчик с частотным преобразованием");
    QTest::newRow("1") << 1 << 0 << 0x2C << freq << 0;
    QTest::newRow("2") << 2 << 0 << 0 << QStringLiteral("Датчик с синхронным детектированием") << 0;
    QTest::newRow("3 ADG419") << 3 << 0 << 0 << freq + QStringLiteral(" с ADG419") << 0;
    QTest::newRow("3 RS-232 precise")
        << 3 << 1 << 0x2C << freq + QStringLiteral(" с ADG419 и RS-232 точный") << 2;
    QTest::newRow("3 other variant precise")
        << 3 << 2 << 0x2C << freq + QStringLiteral(" точный") << 2;
    QTest::newRow("3 other variant") << 3 << 7 << 0x2B << freq << 0;
    QTest::newRow("4") << 4 << 0 << 0 << QStringLiteral("Датчик с манометрическим преобразованием")
                       << 0;
    QTest::newRow("5") << 5 << 0 << 0 << QStringLiteral("Индикаторная головка цифровая КР17") << 2;
    const QString undefined = QStringLiteral("Тип датчика не определен");
    QTest::newRow("0") << 0 << 0 << 0x2C << undefined << 0;
    QTest::newRow("6") << 6 << 0 << 0 << undefined << 0;
    QTest::newRow("255") << 255 << 1 << 0x2C << undefined << 0;
}

void TestBepVTProtocol::typeAndPrecision()
{
    QFETCH(int, type);
    QFETCH(int, variant);
    QFETCH(int, accuracy);
    QFETCH(QString, text);
    QFETCH(int, precision);
    QCOMPARE(bepvt::typeText(quint8(type), quint8(variant), quint8(accuracy)), text);
    QCOMPARE(bepvt::typePrecision(quint8(type), quint8(accuracy)), precision);
    // The same through a record, whose length follows the precision.
    RecordSpec spec;
    spec.type = quint8(type);
    spec.variant = quint8(variant);
    spec.accuracy = quint8(accuracy);
    spec.precise = precision == 2;
    const QByteArray bytes = sensorbytes::record(spec);
    QCOMPARE(bytes.size(), precision == 2 ? 218 : 176);
    const bepvt::Record rec = bepvt::parseRecord(bytes);
    QVERIFY(!rec.error);
    QCOMPARE(rec.typeName, text);
    QCOMPARE(rec.precision, precision);
    QCOMPARE(rec.table.size(), precision == 2 ? 168 : 126);
}

void TestBepVTProtocol::fullRecord_data()
{
    QTest::addColumn<bool>("precise");
    QTest::newRow("normal") << false;
    QTest::newRow("precision") << true;
}

void TestBepVTProtocol::fullRecord()
{
    QFETCH(bool, precise);
    RecordSpec spec;
    spec.serial = 54321; // above 32767: unsigned
    spec.type = precise ? 5 : 1;
    spec.precise = precise;
    spec.measPeriods = 12;
    spec.zeroRange = 30;
    spec.presetRange = 120;
    spec.unit = sensorbytes::cp1251(QStringLiteral("мкм")) + QByteArray(1, '\0');
    spec.name = sensorbytes::cp1251(QStringLiteral("  Станина 2")) + QByteArray(3, '\0');
    spec.pointMask = 0x1FFFFE;
    const QByteArray bytes = sensorbytes::record(spec) + QByteArray("trailing");
    const bepvt::Record rec = bepvt::parseRecord(bytes);
    QVERIFY(!rec.error);
    QCOMPARE(int(rec.serialNumber), 54321);
    QCOMPARE(rec.manufactureDate, QDate(2021, 3, 15));
    QCOMPARE(rec.measPeriods, 12);
    QCOMPARE(rec.zeroRange, 30);
    QCOMPARE(rec.presetRange, 120);
    QCOMPARE(rec.unit, QStringLiteral("мкм"));
    QCOMPARE(rec.userName, QStringLiteral("Станина 2"));
    QCOMPARE(rec.pointMask, 0x1FFFFE);
    QCOMPARE(rec.valueWidth(), precise ? 4 : 2);
    QCOMPARE(rec.table, bytes.mid(28, precise ? 168 : 126));
    CalibrationPoints points;
    CalibrationSegments segments;
    QVERIFY(!calibration::load(rec.table, rec.valueWidth(), 4, rec.precision, points, segments));
    QCOMPARE(points[0].value, precise ? 1000 : 10);
    QCOMPARE(points[20].count, 1000 + 20 * 100);
}

void TestBepVTProtocol::manufactureDate_data()
{
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("century");
    QTest::addColumn<int>("year");
    QTest::addColumn<QDate>("date");
    QTest::newRow("valid") << 15 << 3 << 20 << 21 << QDate(2021, 3, 15);
    QTest::newRow("31 February") << 31 << 2 << 20 << 21 << QDate(2021, 9, 1);
    QTest::newRow("29 February leap") << 29 << 2 << 20 << 24 << QDate(2024, 2, 29);
    QTest::newRow("29 February not leap") << 29 << 2 << 20 << 23 << QDate(2021, 9, 1);
    QTest::newRow("zero day") << 0 << 5 << 20 << 19 << QDate(2021, 9, 1);
    QTest::newRow("month 13") << 1 << 13 << 20 << 19 << QDate(2021, 9, 1);
    QTest::newRow("all 0xFF") << 255 << 255 << 255 << 255 << QDate(2021, 9, 1);
}

void TestBepVTProtocol::manufactureDate()
{
    QFETCH(int, day);
    QFETCH(int, month);
    QFETCH(int, century);
    QFETCH(int, year);
    QFETCH(QDate, date);
    RecordSpec spec;
    spec.day = quint8(day);
    spec.month = quint8(month);
    spec.century = quint8(century);
    spec.year = quint8(year);
    const bepvt::Record rec = bepvt::parseRecord(sensorbytes::record(spec));
    QVERIFY(!rec.error); // an invalid date is replaced, not an error
    QCOMPARE(rec.manufactureDate, date);
}

void TestBepVTProtocol::truncatedRecord_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("error");
    QTest::addColumn<QString>("present"); // letters of the fields that were read
    // s serial, t type, d date, m periods, z zero range, p preset, u unit, n name,
    // k point mask, c calibration table
    QTest::newRow("6") << 6 << true << "";
    QTest::newRow("7") << 7 << true << "s";
    QTest::newRow("9") << 9 << true << "s";
    QTest::newRow("10") << 10 << true << "st";
    QTest::newRow("16") << 16 << true << "st";
    QTest::newRow("17") << 17 << true << "std";
    QTest::newRow("19") << 19 << true << "stdm";
    QTest::newRow("23") << 23 << true << "stdmz";
    QTest::newRow("25") << 25 << true << "stdmzp";
    QTest::newRow("28") << 28 << true << "stdmzp";
    QTest::newRow("29") << 29 << true << "stdmzpu";
    QTest::newRow("153") << 153 << true << "stdmzpu";
    QTest::newRow("154") << 154 << true << "stdmzpuc";
    QTest::newRow("170") << 170 << true << "stdmzpuc";
    QTest::newRow("171") << 171 << true << "stdmzpunc";
    QTest::newRow("174") << 174 << true << "stdmzpunc";
    QTest::newRow("175") << 175 << false << "stdmzpunkc";
    QTest::newRow("176") << 176 << false << "stdmzpunkc";
}

void TestBepVTProtocol::truncatedRecord()
{
    QFETCH(int, length);
    QFETCH(bool, error);
    QFETCH(QString, present);
    const bepvt::Record rec = bepvt::parseRecord(sensorbytes::record(RecordSpec()).left(length));
    QCOMPARE(rec.error, error);
    QString got;
    got += rec.hasSerial ? "s" : "";
    got += rec.hasType ? "t" : "";
    got += rec.hasDate ? "d" : "";
    got += rec.hasMeasPeriods ? "m" : "";
    got += rec.hasZeroRange ? "z" : "";
    got += rec.hasPresetRange ? "p" : "";
    got += rec.hasUnit ? "u" : "";
    got += rec.hasUserName ? "n" : "";
    got += rec.hasPointMask ? "k" : "";
    got += rec.table.isEmpty() ? "" : "c";
    QCOMPARE(got, present);
    if (rec.hasSerial)
        QCOMPARE(int(rec.serialNumber), 4711);
}

void TestBepVTProtocol::findRecord_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("at");
    const QByteArray marker("\xDD\xCC\xBB\xAA", 4);
    QTest::newRow("at start") << marker + "rest" << 0;
    QTest::newRow("after frames") << QByteArray("\xBF\xB5\xD5\xBD\1\2\3\4", 8) + marker << 8;
    QTest::newRow("stray 0xDD before the marker") << QByteArray("\x01\xDD\x02", 3) + marker << -1;
    QTest::newRow("0xDD then partial marker") << QByteArray("\xDD\xCC\xBB", 3) << -1;
    QTest::newRow("none") << QByteArray("WAITINIT") << -1;
    QTest::newRow("empty") << QByteArray() << -1;
}

void TestBepVTProtocol::findRecord()
{
    QFETCH(QByteArray, data);
    QFETCH(int, at);
    QCOMPARE(bepvt::findRecord(data), at);
}

void TestBepVTProtocol::newestFrame_data()
{
    using sensorbytes::frame;
    QTest::addColumn<QByteArray>("batch");
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("reading");
    QTest::newRow("1 minus 3") << frame(1, 3) << true << -2;
    QTest::newRow("two frames: the second") << frame(10, 3) + frame(1000, 1) << true << 999;
    QTest::newRow("two frames and a partial third")
        << frame(10, 3) + frame(1000, 1) + frame(5, 5).left(11) << false << 0;
    QTest::newRow("garbage, then a frame")
        << QByteArray("\xDD\x00zz", 4) + frame(7, 0) << true << 7;
    QTest::newRow("marker and seven bytes") << frame(1, 2).left(11) << false << 0;
    QTest::newRow("wraps around") << frame(0, 1) << true << -1;
    QTest::newRow("largest difference") << frame(0x80000000u, 1) << true << 0x7FFFFFFF;
    QTest::newRow("counters as unsigned") << frame(0xFFFFFFFFu, 0xFFFFFFFEu) << true << 1;
    QTest::newRow("no marker") << QByteArray(40, '\xBF') << false << 0;
    QTest::newRow("record only") << sensorbytes::record(RecordSpec()) << false << 0;
    QTest::newRow("empty") << QByteArray() << false << 0;
}

void TestBepVTProtocol::newestFrame()
{
    QFETCH(QByteArray, batch);
    QFETCH(bool, found);
    QFETCH(int, reading);
    qint32 got = 12345;
    QCOMPARE(bepvt::newestFrameReading(batch, got), found);
    QCOMPARE(got, found ? reading : 12345);
}

void TestBepVTProtocol::saveBlock_data()
{
    QTest::addColumn<bool>("precise");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("nameField");
    QTest::newRow("seven Cyrillic letters")
        << false << QStringLiteral("Станина")
        << sensorbytes::cp1251(QStringLiteral("Станина")) + QByteArray(9, ' ');
    QTest::newRow("twenty characters, first 16 stored")
        << false << QStringLiteral("Шпиндель-12345678901")
        << sensorbytes::cp1251(QStringLiteral("Шпиндель-1234567"));
    QTest::newRow("precision mode")
        << true << QStringLiteral("A") << QByteArray("A") + QByteArray(15, ' ');
}

void TestBepVTProtocol::saveBlock()
{
    QFETCH(bool, precise);
    QFETCH(QString, name);
    QFETCH(QByteArray, nameField);
    RecordSpec spec;
    spec.precise = precise;
    spec.type = precise ? 5 : 1;
    spec.measPeriods = 0xFFF0; // a 16-bit word written back as it came
    spec.zeroRange = 25;
    spec.presetRange = 110;
    spec.pointMask = 0x8001FFFF;
    auto points = sensorbytes::linearPoints(-200, 37, precise);
    points[3].first = -2;
    spec.points = points;
    const QByteArray record = sensorbytes::record(spec);
    const bepvt::Record rec = bepvt::parseRecord(record);
    QVERIFY(!rec.error);
    bepvt::SaveFields f;
    f.measPeriods = rec.measPeriods;
    f.rangeMax = precise ? 10 : -300;
    f.zeroRange = rec.zeroRange;
    f.presetRange = rec.presetRange;
    f.unit = rec.unit;
    CalibrationSegments segments;
    QVERIFY(!calibration::load(rec.table, rec.valueWidth(), 4, rec.precision, f.points, segments));
    f.name = name;
    f.pointMask = rec.pointMask;
    f.precision = rec.precision;
    const QByteArray block = bepvt::buildSaveBlock(f);
    const int t = precise ? 168 : 126;
    QCOMPARE(block.size(), precise ? 206 : 164);
    QCOMPARE(block.left(4), QByteArray("SAVE"));
    QCOMPARE(block.mid(16 + t, 16), nameField);
    // The block is the record from offset 16 on, with the range word and the new name.
    QByteArray expected = record.mid(16);
    expected[2] = char(quint16(f.rangeMax) >> 8);
    expected[3] = char(quint16(f.rangeMax) & 0xFF);
    expected.replace(12 + t, 16, nameField);
    expected.replace(8, 4, QByteArray("mkm "));
    QCOMPARE(block.mid(4), expected);
}

void TestBepVTProtocol::saveBlockNeedsFullTable()
{
    bepvt::SaveFields f;
    f.name = QStringLiteral("x");
    QVERIFY(bepvt::buildSaveBlock(f).isEmpty());
    f.points.resize(20);
    QVERIFY(bepvt::buildSaveBlock(f).isEmpty());
    f.points.resize(21);
    f.unit = QStringLiteral("микрометр"); // longer than its field: cut, block length kept
    const QByteArray block = bepvt::buildSaveBlock(f);
    QCOMPARE(block.size(), 164);
    QCOMPARE(block.mid(12, 4), sensorbytes::cp1251(QStringLiteral("микр")));
}

QTEST_GUILESS_MAIN(TestBepVTProtocol)
#include "tst_bepvtprotocol.moc"

#include "calibration.h"
#include "vt21detect.h"

#include <QSignalSpy>
#include <QtTest>

#include <limits>

namespace
{

using Points = QVector<QPair<qint32, qint32>>;

QByteArray tableBytes(const Points &points, int valueWidth, int countWidth = 4)
{
    QByteArray b;
    for (const auto &p : points) {
        for (int i = valueWidth - 1; i >= 0; --i)
            b.append(char(quint32(p.first) >> (8 * i)));
        for (int i = countWidth - 1; i >= 0; --i)
            b.append(char(quint32(p.second) >> (8 * i)));
    }
    return b;
}

// Values +10 .. -10, counts spaced unevenly so that every segment has its own slope.
Points unevenTable(bool rising)
{
    Points points;
    for (int i = 0; i < 21; ++i) {
        const qint32 c = 5000 + i * 100 + i * i * 7;
        points.append({10 - i, rising ? c : 20000 - c});
    }
    return points;
}

double interpolate(const Points &p, int k, double x)
{
    return p[k].first + (x - p[k].second) * (double(p[k + 1].first) - p[k].first) /
                            (double(p[k + 1].second) - p[k].second);
}

} // namespace

class TestCalibration : public QObject
{
    Q_OBJECT
private slots:
    void convert_data();
    void convert();
    void sharedPointBelongsToEarlierSegment_data();
    void sharedPointBelongsToEarlierSegment();
    void precisionTable();
    void sixteenBitValuesAreSigned();
    void rangeTruncatesTowardZero_data();
    void rangeTruncatesTowardZero();
    void rejectsUnusableTables_data();
    void rejectsUnusableTables();
    void sensorSignals();
    void extremeCountsDoNotOverflow();
};

void TestCalibration::convert_data()
{
    QTest::addColumn<bool>("rising");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("segment");
    for (bool rising : {true, false}) {
        const Points p = unevenTable(rising);
        const char *dir = rising ? "rising" : "falling";
        const int step = rising ? 1 : -1;
        QTest::addRow("%s inside segment 0", dir) << rising << p[0].second + step * 30 << 0;
        QTest::addRow("%s inside segment 7", dir) << rising << p[7].second + step * 50 << 7;
        QTest::addRow("%s inside segment 19", dir) << rising << p[19].second + step * 10 << 19;
        QTest::addRow("%s before the first point", dir) << rising << p[0].second - step * 400 << 0;
        QTest::addRow("%s beyond the last point", dir) << rising << p[20].second + step * 900 << 19;
        QTest::addRow("%s first point", dir) << rising << p[0].second << 0;
        QTest::addRow("%s last point", dir) << rising << p[20].second << 19;
    }
}

void TestCalibration::convert()
{
    QFETCH(bool, rising);
    QFETCH(int, count);
    QFETCH(int, segment);
    const Points p = unevenTable(rising);
    CalibrationPoints points;
    CalibrationSegments segments;
    QVERIFY(!calibration::load(tableBytes(p, 2), 2, 4, 0, points, segments));
    QCOMPARE(points.size(), 21);
    QCOMPARE(segments.size(), 20);
    QCOMPARE(calibration::segmentFor(segments, count), segment);
    float value = 0;
    QVERIFY(calibration::convert(segments, count, value));
    QVERIFY2(qAbs(value - interpolate(p, segment, count)) < 1e-4,
             qPrintable(QString::number(value)));
}

void TestCalibration::sharedPointBelongsToEarlierSegment_data()
{
    QTest::addColumn<bool>("rising");
    QTest::addColumn<int>("k");
    for (bool rising : {true, false})
        for (int k : {1, 10, 19})
            QTest::addRow("%s point %d", rising ? "rising" : "falling", k) << rising << k;
}

void TestCalibration::sharedPointBelongsToEarlierSegment()
{
    QFETCH(bool, rising);
    QFETCH(int, k);
    const Points p = unevenTable(rising);
    CalibrationPoints points;
    CalibrationSegments segments;
    QVERIFY(!calibration::load(tableBytes(p, 2), 2, 4, 0, points, segments));
    QCOMPARE(calibration::segmentFor(segments, p[k].second), k - 1);
    float value = 0;
    QVERIFY(calibration::convert(segments, p[k].second, value));
    QCOMPARE(value, float(p[k].first));
    // Rising and falling tables agree inside the table.
    const Points other = unevenTable(!rising);
    CalibrationSegments otherSegments;
    QVERIFY(!calibration::load(tableBytes(other, 2), 2, 4, 0, points, otherSegments));
    float otherValue = 0;
    QVERIFY(calibration::convert(otherSegments, other[k].second, otherValue));
    QCOMPARE(otherValue, value);
}

void TestCalibration::precisionTable()
{
    Points p;
    for (int i = 0; i < 21; ++i)
        p.append({(10 - i) * 100, i * 100});
    p[1].first = 345;
    p[2].first = 445;
    p[0].first = 1099;
    p[20].first = -1099;
    CalibrationPoints points;
    CalibrationSegments segments;
    QVERIFY(!calibration::load(tableBytes(p, 4), 4, 4, 2, points, segments));
    float value = 0;
    QVERIFY(calibration::convert(segments, 100, value));
    QCOMPARE(value, 3.45f);
    QVERIFY(calibration::convert(segments, 200, value));
    QCOMPARE(value, 4.45f);
    QVERIFY(calibration::convert(segments, 150, value));
    QCOMPARE(value, 3.95f);
    // Points keep the raw hundredths; the display shows whole units.
    QCOMPARE(points[1].value, 345);
    const CalibrationPoints shown = calibration::displayPoints(points, 2);
    QCOMPARE(shown[1].value, 3);
    QCOMPARE(shown[2].value, 4);
    QCOMPARE(shown[20].value, -10);
    QCOMPARE(shown[1].count, 100);
    QCOMPARE(calibration::displayPoints(points, 0)[1].value, 345);
    QCOMPARE(calibration::rangeMax(points, 100), 10);
    QCOMPARE(calibration::rangeMin(points, 100), -10);
}

void TestCalibration::sixteenBitValuesAreSigned()
{
    Points p = unevenTable(true);
    p[0].first = 65535;
    p[1].first = 32768;
    p[2].first = 32767;
    CalibrationPoints points;
    CalibrationSegments segments;
    QVERIFY(!calibration::load(tableBytes(p, 2), 2, 4, 0, points, segments));
    QCOMPARE(points[0].value, -1);
    QCOMPARE(points[1].value, -32768);
    QCOMPARE(points[2].value, 32767);
    QCOMPARE(points[0][0], -1);
    QCOMPARE(points[0][1], p[0].second);
}

void TestCalibration::rangeTruncatesTowardZero_data()
{
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("bottom");
    QTest::addColumn<int>("divisor");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("min");
    QTest::newRow("whole units") << 10 << -10 << 1 << 10 << -10;
    QTest::newRow("hundredths truncated") << 1099 << -1099 << 100 << 10 << -10;
    QTest::newRow("negative divisor uses its size") << 1099 << -1099 << -100 << 10 << -10;
    QTest::newRow("zero divisor leaves it") << 1099 << -1099 << 0 << 1099 << -1099;
    QTest::newRow("all negative") << -5 << -399 << 100 << 0 << -3;
}

void TestCalibration::rangeTruncatesTowardZero()
{
    QFETCH(int, top);
    QFETCH(int, bottom);
    QFETCH(int, divisor);
    QFETCH(int, max);
    QFETCH(int, min);
    CalibrationPoints points;
    for (int i = 0; i < 21; ++i)
        points.append({i == 0 ? top : (i == 20 ? bottom : qBound(bottom, 0, top)), i});
    QCOMPARE(calibration::rangeMax(points, divisor), max);
    QCOMPARE(calibration::rangeMin(points, divisor), min);
}

void TestCalibration::rejectsUnusableTables_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("valueWidth");
    QTest::addColumn<int>("countWidth");
    QTest::addColumn<int>("pointsLeft");
    Points equal = unevenTable(true);
    equal[6].second = equal[5].second;
    QTest::newRow("equal neighbouring counts") << tableBytes(equal, 2) << 2 << 4 << 5;
    Points firstEqual = unevenTable(false);
    firstEqual[1].second = firstEqual[0].second;
    QTest::newRow("equal first counts") << tableBytes(firstEqual, 2) << 2 << 4 << 0;
    QTest::newRow("one byte short") << tableBytes(unevenTable(true), 2).chopped(1) << 2 << 4 << 0;
    QTest::newRow("empty") << QByteArray() << 4 << 4 << 0;
    QTest::newRow("value width 3") << QByteArray(200, '\1') << 3 << 4 << 0;
    QTest::newRow("count width 0") << QByteArray(200, '\1') << 2 << 0 << 0;
}

void TestCalibration::rejectsUnusableTables()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, valueWidth);
    QFETCH(int, countWidth);
    QFETCH(int, pointsLeft);
    CalibrationPoints points{{1, 2}};
    CalibrationSegments segments{{1, 2, 3, 4}};
    QVERIFY(calibration::load(bytes, valueWidth, countWidth, 0, points, segments));
    QCOMPARE(points.size(), pointsLeft);
    QCOMPARE(segments.size(), pointsLeft);
    float value = 42;
    QVERIFY(!calibration::convert(segments, 0, value));
    QCOMPARE(value, 42.0f);
    QCOMPARE(calibration::segmentFor(segments, 0), -1);
}

// Through the sensor class: NewDataMeas for every count, NewMeasure only with a table.
void TestCalibration::sensorSignals()
{
    VT21Detect sensor(QStringLiteral("/nonexistent/tty"), nullptr);
    QStringList order;
    connect(&sensor, &VT21Detect::NewDataMeas, this,
            [&](int c) { order << QStringLiteral("count %1").arg(c); });
    connect(&sensor, &TelvoAbstractDetect::NewMeasure, this,
            [&](float v) { order << QStringLiteral("value %1").arg(double(v)); });
    sensor.ConvertReading(5000);
    QCOMPARE(order, QStringList{QStringLiteral("count 5000")});

    Points equal = unevenTable(true);
    equal[3].second = equal[4].second;
    QVERIFY(sensor.LoadCalibration(tableBytes(equal, 2), 2, 4));
    order.clear();
    sensor.ConvertReading(5000);
    QCOMPARE(order, QStringList{QStringLiteral("count 5000")});
    QCOMPARE(sensor.Value(), 0.0f);

    const Points p = unevenTable(true);
    QVERIFY(!sensor.LoadCalibration(tableBytes(p, 2), 2, 4));
    sensor.UpdateRangeMax(1);
    sensor.UpdateRangeMin(1);
    QCOMPARE(sensor.RangeMax(), 10);
    QCOMPARE(sensor.RangeMin(), -10);
    order.clear();
    sensor.ConvertReading(p[10].second);
    QCOMPARE(order, (QStringList{QStringLiteral("count %1").arg(p[10].second),
                                 QStringLiteral("value 0")}));
    sensor.ConvertReading(p[3].second);
    QCOMPARE(sensor.Value(), 7.0f);
    QCOMPARE(sensor.DisplayPoints().size(), 21);
}

// Counts at the ends of the 32-bit range: the difference does not fit in 32 bits.
void TestCalibration::extremeCountsDoNotOverflow()
{
    Points p = unevenTable(true);
    p[0].second = std::numeric_limits<qint32>::min();
    p[1].second = std::numeric_limits<qint32>::max();
    for (int i = 2; i < 21; ++i)
        p[i].second = std::numeric_limits<qint32>::max() - 21 + i;
    CalibrationPoints points;
    CalibrationSegments segments;
    QVERIFY(!calibration::load(tableBytes(p, 2), 2, 4, 0, points, segments));
    float value = 0;
    QVERIFY(calibration::convert(segments, 0, value));
    QVERIFY(qAbs(value - interpolate(p, 0, 0)) < 1e-3);
}

QTEST_GUILESS_MAIN(TestCalibration)
#include "tst_calibration.moc"

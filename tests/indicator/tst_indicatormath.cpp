#include "indicatormath.h"

#include <QtTest>

#include <cmath>

namespace
{
const QString intError =
    QStringLiteral("Содержимое поля ввода не соответствует\n формату целого числа");
const QString uintError =
    QStringLiteral("Содержимое поля ввода не соответствует\n формату целого числа без знака");
QString decError(int n)
{
    return QStringLiteral("Содержимое поля ввода не соответствует\n формату десятичной "
                          "дроби.\nДолжно быть не более %1 знаков после запятой")
        .arg(n);
}
QString udecError(int n)
{
    return QStringLiteral("Содержимое поля ввода не соответствует\n формату десятичной дроби "
                          "без знака.\nДолжно быть не более %1 знаков после запятой")
        .arg(n);
}
} // namespace

class TstIndicatorMath : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void convert_data();
    void convert();
    void channelAndFormula_data();
    void channelAndFormula();
    void decimals_data();
    void decimals();
    void averageCount_data();
    void averageCount();
    void averageRamp();
    void averageWindowSlides();
    void limits_data();
    void limits();
    void resolution_data();
    void resolution();
    void typedNumbers_data();
    void typedNumbers();
    void storedFieldText_data();
    void storedFieldText();
};

void TstIndicatorMath::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("maxDecimals");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("intValue");
    QTest::addColumn<float>("realValue");

    const int si = int(InputFormat::SignedInteger), ui = int(InputFormat::UnsignedInteger);
    const int sd = int(InputFormat::SignedDecimal), ud = int(InputFormat::UnsignedDecimal);
    const QString empty = QStringLiteral("Поле ввода пусто");

    QTest::newRow("empty") << "" << sd << 3 << empty << 0 << 0.0f;
    QTest::newRow("blanks only") << "   " << si << 7 << empty << 0 << 0.0f;
    QTest::newRow("int plain") << "42" << si << 7 << QString() << 42 << 42.0f;
    QTest::newRow("int signs") << " -17 " << si << 7 << QString() << -17 << -17.0f;
    QTest::newRow("int plus") << "+5" << si << 7 << QString() << 5 << 5.0f;
    QTest::newRow("int fraction") << "1.5" << si << 7 << intError << 0 << 0.0f;
    QTest::newRow("int letters") << "12a" << si << 7 << intError << 0 << 0.0f;
    QTest::newRow("int huge saturates")
        << "99999999999999" << si << 7 << QString() << INT_MAX << float(INT_MAX);
    QTest::newRow("uint plain") << "100000" << ui << 7 << QString() << 100000 << 100000.0f;
    QTest::newRow("uint sign") << "-1" << ui << 7 << uintError << 0 << 0.0f;
    QTest::newRow("uint plus") << "+1" << ui << 7 << uintError << 0 << 0.0f;
    QTest::newRow("dec comma") << "0,001" << sd << 3 << QString() << 0 << 0.001f;
    QTest::newRow("dec negative") << "-2.125" << sd << 3 << QString() << 0 << -2.125f;
    QTest::newRow("dec four of three") << "1.2345" << sd << 3 << decError(3) << 0 << 0.0f;
    QTest::newRow("dec leading point") << ".5" << sd << 3 << decError(3) << 0 << 0.0f;
    QTest::newRow("dec trailing point") << "5." << sd << 3 << QString() << 0 << 5.0f;
    QTest::newRow("dec letters") << "abc" << sd << 3 << decError(3) << 0 << 0.0f;
    QTest::newRow("dec exponent") << "1e3" << sd << 7 << decError(7) << 0 << 0.0f;
    QTest::newRow("dec two points") << "1.2.3" << sd << 7 << decError(7) << 0 << 0.0f;
    QTest::newRow("dec beyond float")
        << QString(60, QLatin1Char('9')) << sd << 3 << decError(3) << 0 << 0.0f;
    QTest::newRow("udec seven of six") << "0.0000001" << ud << 6 << udecError(6) << 0 << 0.0f;
    QTest::newRow("udec six") << "0.000001" << ud << 6 << QString() << 0 << 0.000001f;
    QTest::newRow("udec sign") << "-0.5" << ud << 6 << udecError(6) << 0 << 0.0f;
    QTest::newRow("udec zero") << "0" << ud << 6 << QString() << 0 << 0.0f;
}

void TstIndicatorMath::parse()
{
    QFETCH(QString, text);
    QFETCH(int, format);
    QFETCH(int, maxDecimals);
    QFETCH(QString, error);
    QFETCH(int, intValue);
    QFETCH(float, realValue);
    const InputFieldValue v = parseInputField(text, InputFormat(format), maxDecimals);
    QCOMPARE(v.error, error);
    QCOMPARE(v.intValue, intValue);
    QCOMPARE(v.realValue, realValue);
}

void TstIndicatorMath::convert_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<float>("value");
    QTest::addColumn<double>("expected");

    QTest::newRow("mkm") << 0 << 12.5f << 12.5;
    QTest::newRow("mm") << 1 << 12.5f << 0.0125;
    QTest::newRow("inch") << 2 << 254.0f << 0.01;
    // 1 mm over a metre is an angle of about 206.26 arc seconds.
    QTest::newRow("arc seconds") << 3 << 1000.0f << std::atan(0.001) * 3600 * 180 / M_PI;
    QTest::newRow("unknown code") << 7 << 12.5f << 12.5;
    QTest::newRow("initial -1") << -1 << -3.0f << -3.0;
}

void TstIndicatorMath::convert()
{
    QFETCH(int, code);
    QFETCH(float, value);
    QFETCH(double, expected);
    QVERIFY2(std::fabs(convertUnit(value, code) - expected) <= std::fabs(expected) * 1e-6,
             qPrintable(QString::number(convertUnit(value, code), 'g', 10)));
}

void TstIndicatorMath::channelAndFormula_data()
{
    QTest::addColumn<bool>("bound1");
    QTest::addColumn<float>("reading1");
    QTest::addColumn<bool>("bound2");
    QTest::addColumn<float>("reading2");
    QTest::addColumn<int>("code");
    QTest::addColumn<float>("divider");
    QTest::addColumn<float>("preset");
    QTest::addColumn<float>("expected");

    // factor1 2, increment1 0.5, factor2 1, increment2 0.25 in every row.
    QTest::newRow("one sensor mkm")
        << true << 10.0f << false << 0.0f << 0 << 1.0f << 0.0f << 20.5f + 0.25f;
    QTest::newRow("one sensor mm")
        << true << 10.0f << false << 0.0f << 1 << 1.0f << 0.0f << 0.52f + 0.25f;
    QTest::newRow("only channel 2")
        << false << 99.0f << true << 4.0f << 0 << 1.0f << 0.0f << 0.5f + 4.25f;
    QTest::newRow("no sensors") << false << 0.0f << false << 0.0f << 0 << 1.0f << 0.0f << 0.75f;
    QTest::newRow("divider then preset")
        << true << 10.0f << true << 1.0f << 0 << 2.0f << 3.0f << (20.5f + 1.25f) / 2.0f + 3.0f;
}

void TstIndicatorMath::channelAndFormula()
{
    QFETCH(bool, bound1);
    QFETCH(float, reading1);
    QFETCH(bool, bound2);
    QFETCH(float, reading2);
    QFETCH(int, code);
    QFETCH(float, divider);
    QFETCH(float, preset);
    QFETCH(float, expected);
    const float c1 = channelValue(bound1, reading1, 0, 2.0, 0.5, code);
    const float c2 = channelValue(bound2, reading2, 0, 1.0, 0.25, code);
    QCOMPARE(formulaResult(c1, c2, divider, preset), expected);
}

void TstIndicatorMath::decimals_data()
{
    QTest::addColumn<float>("f");
    QTest::addColumn<int>("decimals");
    QTest::newRow("5") << 5.0f << 0;
    QTest::newRow("1") << 1.0f << 0;
    QTest::newRow("0.5") << 0.5f << 1;
    QTest::newRow("0.25") << 0.25f << 2;
    QTest::newRow("0.05") << 0.05f << 2;
    QTest::newRow("0.001") << 0.001f << 3;
    QTest::newRow("0.0002") << 0.0002f << 4;
    QTest::newRow("0.00001") << 0.00001f << 5;
    QTest::newRow("0.000001 rounds to 0") << 0.000001f << 0;
    QTest::newRow("12.75") << 12.75f << 2;
    QTest::newRow("huge") << 1e30f << 0;
}

void TstIndicatorMath::decimals()
{
    QFETCH(float, f);
    QFETCH(int, decimals);
    QCOMPARE(divisionDecimals(f), decimals);
}

void TstIndicatorMath::averageCount_data()
{
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("count");
    QTest::newRow("0") << 0 << 1;
    QTest::newRow("49") << 49 << 1;
    QTest::newRow("50") << 50 << 1;
    QTest::newRow("100") << 100 << 2;
    QTest::newRow("149") << 149 << 2;
    QTest::newRow("100000") << 100000 << 2000;
    QTest::newRow("beyond") << 250000 << 2000;
}

void TstIndicatorMath::averageCount()
{
    QFETCH(int, period);
    QFETCH(int, count);
    MovingAverage a;
    a.setPeriod(period);
    QCOMPARE(a.count(), count);
    // A full buffer of the same value gives that value.
    float v = 0;
    for (int i = 0; i < count; ++i)
        v = a.push(3.0f);
    QCOMPARE(v, 3.0f);
    if (count == 1)
        QCOMPARE(a.push(-8.0f), -8.0f);
}

void TstIndicatorMath::averageRamp()
{
    MovingAverage a;
    a.setPeriod(0);
    for (int i = 0; i < 30; ++i)
        a.push(7.0f);
    // The new period clears the buffer: the mean is over what came since, never over zeros
    // nobody measured, until the window is full and slides.
    a.setPeriod(500);
    QCOMPARE(a.count(), 10);
    for (int tick = 1; tick <= 10; ++tick)
        QCOMPARE(a.push(10.0f), 10.0f);
    float sum = 100;
    for (int tick = 1; tick <= 10; ++tick) {
        sum += 20.0f - 10.0f;
        QCOMPARE(a.push(20.0f), sum / 10.0f);
    }
    a.clear();
    QCOMPARE(a.with(4.0f), 4.0f);
    QCOMPARE(a.push(4.0f), 4.0f);
    QCOMPARE(a.push(8.0f), 6.0f);
    QCOMPARE(a.with(0.0f), 4.0f);
}

void TstIndicatorMath::averageWindowSlides()
{
    MovingAverage a;
    a.setPeriod(150); // 3 results
    a.push(3);
    a.push(6);
    QCOMPARE(a.push(9), 6.0f);
    // A result between two ticks is what the next push would publish, and takes nothing in.
    QCOMPARE(a.with(0), 5.0f);
    QCOMPARE(a.with(0.3f), (0.3f + (9.0f + 6.0f)) / 3.0f);
    QCOMPARE(a.push(0), 5.0f); // 3 dropped out
    QCOMPARE(a.push(0), 3.0f);
    QCOMPARE(a.push(0), 0.0f);
    a.setPeriod(0);
    a.push(1);
    QCOMPARE(a.with(-2.5f), -2.5f);
    // The largest count shifts the whole buffer without leaving it.
    a.setPeriod(100000);
    float v = 0;
    for (int i = 0; i < 2000; ++i)
        v = a.push(i < 1000 ? 2.0f : 4.0f);
    QCOMPARE(v, 3.0f);
    for (int i = 0; i < 1000; ++i)
        v = a.push(4.0f);
    QCOMPARE(v, 4.0f);
}

void TstIndicatorMath::limits_data()
{
    QTest::addColumn<bool>("upperOk");
    QTest::addColumn<float>("upper");
    QTest::addColumn<bool>("lowerOk");
    QTest::addColumn<float>("lower");
    QTest::addColumn<bool>("store");
    QTest::addColumn<bool>("equal");
    QTest::addColumn<bool>("reversed");
    QTest::addColumn<float>("storedUpper");
    QTest::addColumn<float>("storedLower");

    QTest::newRow("normal") << true << 50.0f << true << -50.0f << true << false << false << 50.0f
                            << -50.0f;
    QTest::newRow("equal") << true << 10.0f << true << 10.0f << false << true << false << 10.0f
                           << 10.0f;
    QTest::newRow("both zero") << true << 0.0f << true << 0.0f << false << true << false << 0.0f
                               << 0.0f;
    QTest::newRow("nearly equal, upper above") << true << 100000.5f << true << 100000.0f << true
                                               << true << false << 100000.5f << 100000.0f;
    QTest::newRow("reversed") << true << 5.0f << true << 10.0f << false << false << true << 5.0f
                              << 10.0f;
    QTest::newRow("upper unreadable")
        << false << 0.0f << true << -5.0f << true << false << false << 2147483648.0f << -5.0f;
    QTest::newRow("lower unreadable")
        << true << 5.0f << false << 0.0f << true << false << false << 5.0f << -2147483648.0f;
}

void TstIndicatorMath::limits()
{
    QFETCH(bool, upperOk);
    QFETCH(float, upper);
    QFETCH(bool, lowerOk);
    QFETCH(float, lower);
    const LimitDecision d = decideLimits(upperOk, upper, lowerOk, lower);
    QTEST(d.store, "store");
    QTEST(d.equal, "equal");
    QTEST(d.reversed, "reversed");
    QTEST(d.upper, "storedUpper");
    QTEST(d.lower, "storedLower");
}

void TstIndicatorMath::resolution_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("accuracy");
    QTest::addColumn<int>("indexFromAccuracy");
    QTest::addColumn<int>("foreignAccuracy");
    QTest::addColumn<int>("indexFromForeign");

    const QStringList mkm{"1", "0.1", "0.01", "0.001"};
    QTest::newRow("mkm") << 0 << mkm << "mkm" << 2 << 2 << 2 << 5 << 1;
    QTest::newRow("mm") << 1 << QStringList{"0.001", "0.0001", "0.00001"} << "mm" << 1 << 4 << 1
                        << 1 << 0;
    QTest::newRow("inch") << 2 << QStringList{"0.000001", "0.0000001"} << "inch" << 1 << 7 << 1 << 3
                          << 0;
    QTest::newRow("arc") << 3 << QStringList{"1", "0.1"} << "angle seconds" << 1 << 1 << 1 << 3
                         << 0;
    QTest::newRow("other code") << 9 << mkm << "mkm" << 3 << 3 << 3 << -1 << 1;
}

void TstIndicatorMath::resolution()
{
    QFETCH(int, unit);
    QFETCH(int, index);
    QFETCH(int, accuracy);
    QTEST(resolutionEntries(unit), "entries");
    QTEST(resolutionKey(unit), "key");
    QCOMPARE(accuracyForIndex(unit, index, 99), accuracy);
    QCOMPARE(accuracyForIndex(unit, -1, 4), 4);
    QTEST(indexForAccuracy(unit, accuracy), "indexFromAccuracy");
    QFETCH(int, foreignAccuracy);
    QTEST(indexForAccuracy(unit, foreignAccuracy), "indexFromForeign");
}

// A typed decimal keeps its double value and comes back as the same text.
void TstIndicatorMath::typedNumbers_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("maxDecimals");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("limit 20.1") << "20.1" << 7 << 20.1 << "20.1";
    QTest::newRow("boundary 0.1") << "0.1" << 7 << 0.1 << "0.1";
    QTest::newRow("division 0.005") << "0.005" << 6 << 0.005 << "0.005";
    QTest::newRow("comma") << "-0,3" << 7 << -0.3 << "-0.3";
    QTest::newRow("seven decimals") << "0.0000001" << 7 << 1e-7 << "0.0000001";
    QTest::newRow("six decimals") << "0.000001" << 6 << 1e-6 << "0.000001";
    QTest::newRow("integer") << "-50" << 7 << -50.0 << "-50";
    QTest::newRow("trailing point") << "5." << 7 << 5.0 << "5";
    QTest::newRow("large") << "123456.7" << 7 << 123456.7 << "123456.7";
}

void TstIndicatorMath::typedNumbers()
{
    QFETCH(QString, typed);
    QFETCH(int, maxDecimals);
    QFETCH(double, value);
    const InputFieldValue v = parseInputField(typed, InputFormat::SignedDecimal, maxDecimals);
    QCOMPARE(v.error, QString());
    QCOMPARE(v.typedValue, value);
    QCOMPARE(v.realValue, float(value));
    QTEST(decimalText(v.typedValue, maxDecimals), "text");
}

void TstIndicatorMath::storedFieldText_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("maxDecimals");
    QTest::addColumn<QString>("text");
    QTest::newRow("boundary widened from float") << "0.10000000149011612" << 7 << "0.1";
    QTest::newRow("division widened from float") << "0.004999999888241291" << 6 << "0.005";
    QTest::newRow("limit widened from float") << "20.100000381469727" << 7 << "20.1";
    QTest::newRow("negative widened") << "-0.30000001192092896" << 7 << "-0.3";
    QTest::newRow("exponent") << "1e-06" << 6 << "0.000001";
    QTest::newRow("exponent seven") << "1e-07" << 7 << "0.0000001";
    QTest::newRow("large widened from float") << "123456.703125" << 7 << "123456.7";
    QTest::newRow("typed seven decimals stay") << "12.1234567" << 7 << "12.1234567";
    QTest::newRow("exact float typed short stays") << "0.375" << 7 << "0.375";
    QTest::newRow("plain stays") << "1.5" << 7 << "1.5";
    QTest::newRow("comma stays") << "0,25" << 7 << "0,25";
    QTest::newRow("integer stays") << "5" << 6 << "5";
    QTest::newRow("not a number stays") << "abc" << 7 << "abc";
    QTest::newRow("empty stays") << "" << 7 << "";
}

void TstIndicatorMath::storedFieldText()
{
    QFETCH(QString, stored);
    QFETCH(int, maxDecimals);
    QTEST(typedFieldText(stored, maxDecimals), "text");
}

QTEST_GUILESS_MAIN(TstIndicatorMath)
#include "tst_indicatormath.moc"

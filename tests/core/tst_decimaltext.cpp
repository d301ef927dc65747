// What a record keeps of a value shown with n decimals: the double that the digits denote,
// never the binary tail of the single-precision result behind them.
#include "decimaltext.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <cstring>

namespace
{

// Equal as doubles and in the sign of zero: 17.3 and 17.299999237 are not "fuzzy equal" here.
bool same(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

QString shortest(double v)
{
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

// The number the shown text stands for, read back from the text itself.
bool textValue(const QString &text, double *v)
{
    bool ok = false;
    *v = text.toDouble(&ok);
    return ok;
}

} // namespace

class TstDecimalText : public QObject
{
    Q_OBJECT
private slots:
    void typedValueComesBack_data();
    void typedValueComesBack();
    void agreesWithTheShownText_data();
    void agreesWithTheShownText();
    void everyShortDecimalComesBack();
    void floatReadingAsItsDecimal_data();
    void floatReadingAsItsDecimal();
};

void TstDecimalText::typedValueComesBack_data()
{
    // A text as the operator types it or the digits show it; the program holds it as a float.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("decimals");
    const QList<QPair<const char *, int>> rows = {
        {"17.3", 1},     {"-0.8", 1},     {"0.1", 1},      {"99999.9", 1},  {"-99999.9", 1},
        {"16.3", 1},     {"8.03", 2},     {"0.251", 3},    {"1048.575", 3}, {"0.0001", 4},
        {"-0.00001", 5}, {"0.000001", 6}, {"1.234567", 6}, {"7", 0},        {"-12", 0},
        {"65535", 0},    {"0.3", 1},      {"-0.35", 2},    {"2.675", 3},    {"1.005", 3},
    };
    for (const auto &r : rows)
        QTest::newRow(qPrintable(QStringLiteral("%1 / %2").arg(r.first).arg(r.second)))
            << QString::fromLatin1(r.first) << r.second;
}

void TstDecimalText::typedValueComesBack()
{
    QFETCH(QString, text);
    QFETCH(int, decimals);
    const float held = text.toFloat();
    const double expected = text.toDouble();
    const double shown = shownValue(held, decimals);
    QCOMPARE(shortest(shown), shortest(expected));
    QVERIFY(same(shown, expected));
    QCOMPARE(round10(held, decimals), text);
    QCOMPARE(round10(shown, decimals), text);
    // Recording what was recorded changes nothing.
    QVERIFY(same(shownValue(shown, decimals), shown));
}

void TstDecimalText::agreesWithTheShownText_data()
{
    // A value as the program computed it (a float reading, or a double) and its decimals.
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("text");   // round10
    QTest::addColumn<QString>("record"); // shortest text of the recorded double
    struct Row {
        const char *name;
        double value;
        int decimals;
        const char *text;
        const char *record;
    };
    const Row rows[] = {
        {"half up", 2.5, 0, "3", "3"},
        {"negative half towards +inf", -2.5, 0, "-2", "-2"},
        {"half at one decimal", double(0.25f), 1, "0.3", "0.3"},
        {"negative half at one decimal", double(-0.25f), 1, "-0.2", "-0.2"},
        {"float just below a half", double(0.35f), 1, "0.3", "0.3"},
        {"float just below a half, negative", double(-0.35f), 1, "-0.3", "-0.3"},
        {"float just above a half", double(0.15f), 1, "0.2", "0.2"},
        // 2.675 * 100 is 267.49999999999997, and + 0.5 is 268 in binary, in the scene as here.
        {"double just below a half", 2.675, 2, "2.68", "2.68"},
        {"-0.04 is 0, not -0", -0.04, 1, "0.0", "0"},
        {"-0 is 0", -0.0, 2, "0.00", "0"},
        {"-0.4 without decimals is 0", -0.4, 0, "0", "0"},
        {"negative decimals as none", 12.6, -1, "13", "13"},
        {"large", double(99999.9f), 1, "99999.9", "99999.9"},
        {"large, float steps", double(1234567.8f), 1, "1234567.8", "1234567.8"},
        {"six decimals", double(12.345678f), 6, "12.345678", "12.345678"},
        {"seven decimals", double(0.1234567f), 7, "0.1234567", "0.1234567"},
        {"below a millionth, not 5e-7", double(5e-7f), 7, "0.0000005", "5e-07"},
        {"below a millionth, negative", double(-1.5e-7f), 7, "-0.0000002", "-2e-07"},
        {"beyond 2^53 unchanged", 1e21, 2, "1e+21.00", "1e+21"},
        {"2^53 unchanged", 9007199254740992.0, 0, "9007199254740992", "9007199254740992"},
    };
    for (const Row &r : rows)
        QTest::newRow(r.name) << r.value << r.decimals << QString::fromLatin1(r.text)
                              << QString::fromLatin1(r.record);
}

void TstDecimalText::agreesWithTheShownText()
{
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, text);
    QFETCH(QString, record);
    QCOMPARE(round10(value, decimals), text);
    const double shown = shownValue(value, decimals);
    QCOMPARE(shortest(shown), record);
    double fromText = 0;
    if (textValue(text, &fromText))
        QVERIFY2(same(shown, fromText), qPrintable(shortest(fromText)));
    QVERIFY(!std::signbit(shown) || shown < 0);
}

void TstDecimalText::everyShortDecimalComesBack()
{
    // Random floats and doubles of every size at every resolution the display offers: the
    // recorded double is what the text reads as, to the last bit.
    QRandomGenerator rng(17);
    for (int i = 0; i < 200000; ++i) {
        const int decimals = rng.bounded(0, 8);
        const double magnitude = std::pow(10.0, rng.bounded(-7, 8));
        const double d = (rng.generateDouble() - 0.5) * magnitude;
        const double value = i % 2 ? double(float(d)) : d;
        const QString text = round10(value, decimals);
        double fromText = 0;
        QVERIFY2(!text.contains(QLatin1Char('e')), qPrintable(text));
        QVERIFY(textValue(text, &fromText));
        const double shown = shownValue(value, decimals);
        if (!same(shown, fromText))
            QFAIL(qPrintable(QStringLiteral("%1 / %2: text %3, recorded %4")
                                 .arg(shortest(value))
                                 .arg(decimals)
                                 .arg(text)
                                 .arg(shortest(shown))));
    }
}

void TstDecimalText::floatReadingAsItsDecimal_data()
{
    QTest::addColumn<float>("reading");
    QTest::addColumn<QString>("text"); // shortest text of the double published
    QTest::newRow("17.3") << 17.3f << "17.3";
    QTest::newRow("-0.8") << -0.8f << "-0.8";
    QTest::newRow("0.1") << 0.1f << "0.1";
    QTest::newRow("99999.9") << 99999.9f << "99999.9";
    QTest::newRow("whole") << 12.0f << "12";
    QTest::newRow("smallest float step") << 1.0000001f << "1.0000001";
    QTest::newRow("tiny") << -1.5e-7f << "-1.5e-07";
}

void TstDecimalText::floatReadingAsItsDecimal()
{
    QFETCH(float, reading);
    QFETCH(QString, text);
    const double d = floatDecimal(reading);
    QCOMPARE(shortest(d), text);
    // The same float, nothing lost.
    QVERIFY(float(d) == reading);
    QVERIFY(std::isnan(floatDecimal(std::nanf(""))));
}

QTEST_APPLESS_MAIN(TstDecimalText)
#include "tst_decimaltext.moc"

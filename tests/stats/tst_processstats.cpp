// Process figures against Python's statistics module, histogram bins, I-MR limits and the
// Western Electric rules against hand-checked tables.
#include "processstats.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <cmath>
#include <numeric>
#include <vector>

using stats::Accumulator;
using stats::Figures;
using stats::Limits;

Q_DECLARE_METATYPE(std::vector<double>)
Q_DECLARE_METATYPE(std::vector<int>)
Q_DECLARE_METATYPE(stats::Limits)

namespace {

Limits twoSided(double low, double high)
{
    Limits l;
    l.tolerance = true;
    l.low = low;
    l.high = high;
    return l;
}

Limits upperOnly(double high)
{
    Limits l;
    l.tolerance = true;
    l.upperOnly = true;
    l.high = high;
    return l;
}

// The reference figures of one data set, or an empty object when python3 failed.
QJsonObject reference(const std::vector<double> &x, const Limits &l)
{
    QJsonArray values;
    for (double v : x)
        values.append(v);
    QJsonObject c{{"values", values},
                  {"tolerance", l.tolerance},
                  {"upperOnly", l.upperOnly},
                  {"low", std::isfinite(l.low) ? l.low : 0.0},
                  {"high", std::isfinite(l.high) ? l.high : 0.0}};
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(REFERENCE_SCRIPT)});
    if (!py.waitForStarted())
        return {};
    py.write(QJsonDocument(QJsonArray{c}).toJson(QJsonDocument::Compact));
    py.closeWriteChannel();
    if (!py.waitForFinished(20000) || py.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(py.readAllStandardOutput()).array().at(0).toObject();
}

// Equal within a relative tolerance, or both undefined (NaN here, null or absent there).
bool agrees(double got, const QJsonValue &want, double absTol = 1e-12)
{
    if (want.isNull() || want.isUndefined())
        return std::isnan(got);
    const double w = want.toDouble();
    return std::fabs(got - w) <= absTol + 1e-9 * std::fabs(w);
}

void compareFigures(const Figures &f, const QJsonObject &r, const char *what)
{
    const QByteArray w(what);
    QCOMPARE(qint64(f.n), qint64(r.value("n").toInt()));
    const struct {
        const char *name;
        double got;
        double absTol;
    } fields[] = {
        {"mean", f.mean, 1e-12},         {"min", f.min, 0},
        {"max", f.max, 0},               {"range", f.range, 1e-12},
        {"sigmaOverall", f.sigmaOverall, 1e-12}, {"sigmaWithin", f.sigmaWithin, 1e-12},
        {"mrMean", f.mrMean, 1e-12},     {"cp", f.cp, 1e-9},
        {"cpk", f.cpk, 1e-9},            {"pp", f.pp, 1e-9},
        {"ppk", f.ppk, 1e-9},            {"cpu", f.cpu, 1e-9},
        {"ppu", f.ppu, 1e-9},            {"outPercent", f.outPercent, 1e-9},
        // The reference takes 1 - cdf: its own rounding is about 1e-10 ppm.
        {"ppm", f.ppm, 1e-6},
    };
    for (const auto &field : fields)
        QVERIFY2(agrees(field.got, r.value(field.name), field.absTol),
                 (w + " " + field.name + ": " + QByteArray::number(field.got, 'g', 17) +
                  " vs " + QJsonDocument(QJsonArray{r.value(field.name)}).toJson())
                     .constData());
    QCOMPARE(qint64(f.outCount), qint64(r.value("outCount").toInt()));
}

} // namespace

class TestProcessStats : public QObject
{
    Q_OBJECT
private slots:
    void figures_data();
    void figures();
    void undefinedFigures();
    void removalAndLimits();
    void rangeVerdict_data();
    void rangeVerdict();
    void rangeOutCountAndCpu();
    void binRule_data();
    void binRule();
    void histogram_data();
    void histogram();
    void histogramOnReadingSteps_data();
    void histogramOnReadingSteps();
    void controlLimits();
    void rules_data();
    void rules();
    void rulesOfTables_data();
    void rulesOfTables();
    void nelsonRules_data();
    void nelsonRules();
    void subgroupsRunningAgreeWithBatch_data();
    void subgroupsOfPresses_data();
    void subgroupsOfPresses();
    void subgroupsRunningAgreeWithBatch();
    void conditionsOfCapability();
};

void TestProcessStats::figures_data()
{
    QTest::addColumn<std::vector<double>>("x");
    QTest::addColumn<Limits>("limits");
    QTest::newRow("25 values, limits +-2, one at the lower limit")
        << std::vector<double>{0.3, -0.5, 0.8, 0.1,  -0.2, 1.1, -0.9, 0.4, 0.0,
                               -0.6, 0.7, 0.2, -1.3, 0.5,  -0.1, 0.9, -0.4, 0.6,
                               -0.8, 0.3, 1.9, -2.0, 0.2,  -0.3, 0.1}
        << twoSided(-2, 2);
    QTest::newRow("constant") << std::vector<double>(25, 0.1) << twoSided(-2, 2);
    QTest::newRow("n = 1") << std::vector<double>{1.5} << twoSided(-2, 2);
    QTest::newRow("n = 2") << std::vector<double>{1.5, -0.5} << twoSided(-2, 2);
    QTest::newRow("range mode, upper limit 5")
        << std::vector<double>{3.2, 2.8, 3.5, 4.1, 2.9, 3.0, 3.7, 5.2, 3.3, 2.6, 3.9, 3.1}
        << upperOnly(5);
    QTest::newRow("a point beyond UCL")
        << std::vector<double>{10.0, 10.2, 9.9, 10.1, 9.8,  10.0, 10.3, 9.9,
                               14.0, 10.1, 9.9, 10.0, 10.2, 9.8,  10.0}
        << twoSided(8, 12);
    QTest::newRow("run of 9 above the centre")
        << std::vector<double>{-1.0, 1.0, -1.0, 1.0, -0.5, 0.3, 0.4,  0.5, 0.3,
                               0.6,  0.4, 0.5,  0.3, 0.4,  -1.2, 1.1, -0.9, -1.0}
        << twoSided(-2, 2);
    QTest::newRow("1e-4 mm")
        << std::vector<double>{1.2e-4, 0.8e-4, 1.1e-4, 0.9e-4, 1.05e-4, 0.95e-4, 1.0e-4, 1.15e-4}
        << twoSided(0.5e-4, 1.5e-4);
    QTest::newRow("1e3 um")
        << std::vector<double>{1000.2, 999.8, 1000.1, 1000.4, 999.7, 1000.0, 1000.3, 999.9}
        << twoSided(999, 1001);
    QTest::newRow("tolerance off") << std::vector<double>{1.0, 2.0, 4.0} << Limits();
    QTest::newRow("mean outside the tolerance")
        << std::vector<double>{3.0, 3.4, 2.8, 3.1} << twoSided(-2, 2);
}

void TestProcessStats::figures()
{
    QFETCH(std::vector<double>, x);
    QFETCH(Limits, limits);
    const QJsonObject r = reference(x, limits);
    QVERIFY2(!r.isEmpty(), "python3 reference failed");

    compareFigures(stats::computeFigures(x.data(), x.size(), limits), r, "batch");

    // The accumulator fed one value at a time, with the limits set first and set last.
    Accumulator a;
    a.setLimits(limits);
    for (double v : x)
        a.add(v);
    compareFigures(a.figures(), r, "incremental");
    Accumulator b;
    for (double v : x)
        b.add(v);
    b.setLimits(limits);
    compareFigures(b.figures(), r, "limits after");
}

void TestProcessStats::undefinedFigures()
{
    // Never inf or NaN disguised as a number: undefined is NaN, shown as a dash.
    const Figures empty = stats::computeFigures(nullptr, 0, twoSided(-1, 1));
    QVERIFY(std::isnan(empty.mean) && std::isnan(empty.outPercent) && std::isnan(empty.cp));

    std::vector<double> c(10, 0.1);
    const Figures f = stats::computeFigures(c.data(), c.size(), twoSided(-2, 2));
    QCOMPARE(f.sigmaOverall, 0.0);
    QCOMPARE(f.sigmaWithin, 0.0);
    QCOMPARE(f.mean, 0.1);
    QVERIFY(std::isnan(f.cp) && std::isnan(f.cpk) && std::isnan(f.pp) && std::isnan(f.ppk));
    QVERIFY(std::isnan(f.ppm));
    QCOMPARE(f.outPercent, 0.0);

    Accumulator a;
    a.setLimits(twoSided(-2, 2));
    for (double v : c)
        a.add(v);
    const Figures g = a.figures();
    QCOMPARE(g.sigmaOverall, 0.0);
    QVERIFY(std::isnan(g.cp) && std::isnan(g.ppk));
    QVERIFY(!std::isinf(g.cpk) && !std::isinf(g.pp));
}

void TestProcessStats::removalAndLimits()
{
    std::vector<double> x{0.3, -0.5, 0.8, 0.1, -0.2, 1.1, -0.9, 2.4, 0.0, -0.6, 0.7, -2.2};
    const Limits l = twoSided(-2, 2);
    Accumulator a;
    a.setLimits(l);
    for (double v : x)
        a.add(v);
    QCOMPARE(a.figures().outCount, std::size_t(2));

    // Removing in the middle: every figure as if the value had never been there, moving
    // ranges joined across the gap.
    a.removeAt(7);
    x.erase(x.begin() + 7);
    const Figures want = stats::computeFigures(x.data(), x.size(), l);
    const Figures got = a.figures();
    QCOMPARE(got.n, want.n);
    QCOMPARE(got.outCount, std::size_t(1));
    QVERIFY(qFuzzyCompare(got.mean, want.mean));
    QVERIFY(qFuzzyCompare(got.mrMean, want.mrMean));
    QVERIFY(qFuzzyCompare(got.sigmaOverall, want.sigmaOverall));
    QCOMPARE(got.max, 1.1);
    a.removeAt(100); // out of range: nothing
    QCOMPARE(a.size(), x.size());

    // New limits recount what is outside.
    a.setLimits(twoSided(-0.55, 0.75));
    QCOMPARE(a.figures().outCount, std::size_t(5)); // 0.8, 1.1, -0.9, -0.6, -2.2
    a.clear();
    QCOMPARE(a.figures().n, std::size_t(0));
    QVERIFY(a.histogram().counts.empty());
}

void TestProcessStats::rangeVerdict_data()
{
    // Position limits -2..5; the spread's bound as given (NaN: the upper limit 5).
    QTest::addColumn<double>("spreadHigh");
    QTest::addColumn<bool>("positions");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<bool>("out");
    const double none = stats::none();
    QTest::newRow("spread below the upper limit") << none << false << 1.0 << 5.1 << false;
    QTest::newRow("spread at the upper limit") << none << false << 1.0 << 6.0 << true;
    QTest::newRow("zero spread") << none << false << 3.0 << 3.0 << false;
    QTest::newRow("own bound, spread below") << 2.0 << false << 1.0 << 2.9 << false;
    QTest::newRow("own bound, spread at it") << 2.0 << false << 1.0 << 3.0 << true;
    QTest::newRow("own bound above the limit") << 8.0 << false << 0.0 << 7.0 << false;
    QTest::newRow("extreme beyond, positions off") << none << false << -2.5 << -1.0 << false;
    QTest::newRow("max beyond, positions on") << none << true << 4.0 << 5.0 << true;
    QTest::newRow("min at the lower limit, positions on") << none << true << -2.0 << 0.0 << true;
    QTest::newRow("inside, positions on") << none << true << -1.9 << 1.0 << false;
    QTest::newRow("spread out, positions inside") << 1.0 << true << 0.0 << 1.0 << true;
}

void TestProcessStats::rangeVerdict()
{
    QFETCH(double, spreadHigh);
    QFETCH(bool, positions);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(bool, out);
    Limits l = twoSided(-2, 5);
    l.upperOnly = true;
    l.spreadHigh = spreadHigh;
    l.checkPositions = positions;
    QCOMPARE(l.outsideRange(min, max, max - min), out);
    // The accumulator and the two-pass figures count the part the same way.
    Accumulator a;
    a.setLimits(l);
    a.addRange(max - min, min, max);
    QCOMPARE(a.figures().outCount, std::size_t(out));
    const double x[] = {max - min};
    const Figures f = stats::computeFiguresOf(
        1, [&](std::size_t) { return x[0]; }, l,
        [&](std::size_t) { return l.outsideRange(min, max, x[0]); });
    QCOMPARE(f.outCount, std::size_t(out));
    l.tolerance = false;
    QVERIFY(!l.outsideRange(min, max, max - min));
}

void TestProcessStats::rangeOutCountAndCpu()
{
    // Spreads of parts whose extremes stray below the lower limit now and then.
    const std::vector<double> mins{0.0, -2.5, 0.5, 0.2, -3.0, 0.1};
    const std::vector<double> spreads{1.2, 0.8, 1.5, 2.1, 0.9, 1.0};
    Limits l = twoSided(-2, 5);
    l.upperOnly = true;
    l.spreadHigh = 2.0;
    Accumulator a;
    a.setLimits(l);
    for (std::size_t i = 0; i < mins.size(); ++i)
        a.addRange(spreads[i], mins[i], mins[i] + spreads[i]);
    QCOMPARE(a.figures().outCount, std::size_t(1)); // the spread 2.1
    // Cpu against the spread's own bound, no lower index.
    const Figures f = a.figures();
    QVERIFY(qFuzzyCompare(f.cpu, (2.0 - f.mean) / (3 * f.sigmaWithin)));
    QVERIFY(std::isnan(f.cp) && std::isnan(f.cpk));
    const double z = (2.0 - f.mean) / f.sigmaOverall;
    QVERIFY(qFuzzyCompare(f.ppm, 0.5 * std::erfc(z / std::sqrt(2.0)) * 1e6));
    // The position check on: the two strays count as well; off again, they go.
    l.checkPositions = true;
    a.setLimits(l);
    QCOMPARE(a.figures().outCount, std::size_t(3));
    a.removeAt(1);
    QCOMPARE(a.figures().outCount, std::size_t(2));
    l.checkPositions = false;
    a.setLimits(l);
    QCOMPARE(a.figures().outCount, std::size_t(1));
}

void TestProcessStats::binRule_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("bins");
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("1") << 1 << 5;
    QTest::newRow("25") << 25 << 5;
    QTest::newRow("26") << 26 << 6;
    QTest::newRow("100") << 100 << 10;
    QTest::newRow("841") << 841 << 29;
    QTest::newRow("842") << 842 << 30;
    QTest::newRow("100000") << 100000 << 30;
}

void TestProcessStats::binRule()
{
    QFETCH(int, n);
    QFETCH(int, bins);
    QCOMPARE(stats::binCount(std::size_t(n)), bins);
}

void TestProcessStats::histogram_data()
{
    QTest::addColumn<std::vector<double>>("x");
    std::vector<double> uniform, spread, drift;
    for (int i = 0; i < 1000; ++i)
        uniform.push_back(std::sin(i * 0.7) * 3.0);
    QTest::newRow("1000 values") << uniform;
    QTest::newRow("25 values") << std::vector<double>{
        0.3, -0.5, 0.8, 0.1, -0.2, 1.1, -0.9, 0.4, 0.0, -0.6, 0.7, 0.2, -1.3,
        0.5, -0.1, 0.9, -0.4, 0.6, -0.8, 0.3, 1.9, -2.0, 0.2, -0.3, 0.1};
    // A narrow start and then values a million times farther: the grid widens many times.
    spread = {1.0, 1.0001, 1.0002};
    for (int i = 0; i < 60; ++i)
        spread.push_back(i % 2 ? 1e6 + i : -1e6 - i);
    QTest::newRow("widening") << spread;
    for (int i = 0; i < 500; ++i)
        drift.push_back(-0.001 * i);
    QTest::newRow("falling drift") << drift;
    QTest::newRow("1e3 um") << std::vector<double>{1000.2, 999.8, 1000.1, 1000.4, 999.7, 1000.0};
    QTest::newRow("1e-4 mm") << std::vector<double>{1.2e-4, 0.8e-4, 1.1e-4, 0.9e-4, 1.05e-4};
    QTest::newRow("constant") << std::vector<double>(7, 0.1);
    QTest::newRow("one") << std::vector<double>{-3.0};
}

void TestProcessStats::histogram()
{
    QFETCH(std::vector<double>, x);
    Accumulator a;
    for (double v : x)
        a.add(v);
    const stats::Histogram h = a.histogram();
    const int bins = int(h.counts.size());
    QCOMPARE(int(h.edges.size()), bins + 1);
    QCOMPARE(bins, stats::binCount(x.size()));
    for (int i = 0; i < bins; ++i)
        QVERIFY(h.edges[i] < h.edges[i + 1]);
    const double lo = *std::min_element(x.begin(), x.end());
    const double hi = *std::max_element(x.begin(), x.end());
    QVERIFY(h.edges.front() <= lo);
    QVERIFY(h.edges.back() > hi);
    // Counted again here, value by value, from the edges given.
    std::vector<std::size_t> counts(std::size_t(bins), 0);
    for (double v : x) {
        const auto it = std::upper_bound(h.edges.begin(), h.edges.end(), v);
        QVERIFY(it != h.edges.begin() && it != h.edges.end());
        ++counts[std::size_t(it - h.edges.begin() - 1)];
    }
    QCOMPARE(h.counts, counts);
    // The bins are not much wider than the span calls for.
    if (hi > lo)
        QVERIFY((h.edges.back() - h.edges.front()) < (hi - lo) * 1.05);
}

void TestProcessStats::histogramOnReadingSteps_data()
{
    QTest::addColumn<std::vector<double>>("x");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<bool>("dense"); // every step between min and max taken
    // A bell of tenths: sums of uniform tenths, 1000 values over some 40 steps.
    std::vector<double> bell, wide, hundredths;
    std::uint32_t seed = 12345;
    auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (int i = 0; i < 1000; ++i) {
        int k = 0;
        for (int j = 0; j < 4; ++j)
            k += int(next() % 11);
        bell.push_back(17.3 + (k - 20) / 10.0);
    }
    QTest::newRow("1000 tenths, bell") << bell << 1 << true;
    for (int i = 0; i < 1000; ++i)
        wide.push_back((int(next() % 2001) - 1000) / 10.0);
    QTest::newRow("1000 tenths, 2000 steps") << wide << 1 << false;
    for (int i = 0; i < 300; ++i)
        hundredths.push_back(-0.37 + (i % 7) / 100.0);
    QTest::newRow("seven hundredths") << hundredths << 2 << true;
    QTest::newRow("constant") << std::vector<double>(50, 2.5) << 1 << true;
    QTest::newRow("25 tenths") << std::vector<double>{0.3,  -0.5, 0.8,  0.1, -0.2, 1.1,  -0.9,
                                                      0.4,  0.0,  -0.6, 0.7, 0.2,  -1.3, 0.5,
                                                      -0.1, 0.9,  -0.4, 0.6, -0.8, 0.3,  1.9,
                                                      -2.0, 0.2,  -0.3, 0.1}
                               << 1 << false;
    QTest::newRow("whole units") << std::vector<double>{3, 7, 5, 5, 6, 4, 5, 6} << 0 << true;
}

void TestProcessStats::histogramOnReadingSteps()
{
    QFETCH(std::vector<double>, x);
    QFETCH(int, decimals);
    QFETCH(bool, dense);
    const double step = std::pow(10.0, -decimals);
    Accumulator a;
    a.setDecimals(decimals);
    for (double v : x)
        a.add(v);
    const stats::Histogram h = a.histogram();
    const int bins = int(h.counts.size());
    QVERIFY(bins >= 1 && bins <= stats::binCount(x.size()));
    QCOMPARE(int(h.edges.size()), bins + 1);
    // Equal widths of whole steps.
    const double width = h.edges[1] - h.edges[0];
    const double steps = width / step;
    QVERIFY2(std::fabs(steps - std::round(steps)) < 1e-6 && std::round(steps) >= 1,
             qPrintable(QString::number(steps)));
    for (int i = 0; i < bins; ++i)
        QVERIFY(std::fabs(h.edges[i + 1] - h.edges[i] - width) < step * 1e-6);
    // Each value in one bin, at least half a step from both of its edges.
    std::vector<std::size_t> counts(std::size_t(bins), 0);
    for (double v : x) {
        const auto it = std::upper_bound(h.edges.begin(), h.edges.end(), v);
        QVERIFY(it != h.edges.begin() && it != h.edges.end());
        const auto b = std::size_t(it - h.edges.begin() - 1);
        QVERIFY2(v - h.edges[b] > step * 0.49 && h.edges[b + 1] - v > step * 0.49,
                 qPrintable(QString::number(v, 'g', 17)));
        ++counts[b];
    }
    QCOMPARE(counts, h.counts);
    // No comb: where every step is taken, every bin is.
    if (dense)
        for (std::size_t c : h.counts)
            QVERIFY(c > 0);
    // A change of the readings' decimals regrids what is held.
    a.setDecimals(decimals + 1);
    const stats::Histogram finer = a.histogram();
    QCOMPARE(std::accumulate(finer.counts.begin(), finer.counts.end(), std::size_t(0)), x.size());
}

void TestProcessStats::controlLimits()
{
    // Hand-checked: mean 10.28, mean moving range 11 / 14 = 0.785714...
    Accumulator a;
    for (double v : {10.0, 10.2, 9.9, 10.1, 9.8, 10.0, 10.3, 9.9, 14.0, 10.1, 9.9, 10.0, 10.2,
                     9.8, 10.0})
        a.add(v);
    const stats::ImrLimits l = a.controlLimits();
    QVERIFY(std::fabs(l.centre - 10.28) < 1e-12);
    QVERIFY(std::fabs(l.mrCentre - 11.0 / 14) < 1e-12);
    QVERIFY(std::fabs(l.ucl - 12.37) < 1e-9);
    QVERIFY(std::fabs(l.lcl - 8.19) < 1e-9);
    QVERIFY(std::fabs(l.mrUcl - 3.267 * 11 / 14) < 1e-12);

    Accumulator one;
    one.add(5);
    QCOMPARE(one.controlLimits().centre, 5.0);
    QVERIFY(std::isnan(one.controlLimits().ucl));
    QVERIFY(one.rules(0) == std::vector<std::uint8_t>{0});
}

void TestProcessStats::rules_data()
{
    // Centre 0, sigma 1; hand-checked flags per point.
    QTest::addColumn<std::vector<double>>("x");
    QTest::addColumn<std::vector<int>>("flags");
    const int r1 = stats::RuleBeyond3, r2 = stats::Rule2of3, r3 = stats::Rule4of5,
              r4 = stats::RuleRun8;
    QTest::newRow("beyond 3 sigma, then 2 of 3 above 2")
        << std::vector<double>{0, 3.5, -3.1, 2.9} << std::vector<int>{0, r1, r1, r2};
    QTest::newRow("2 of 3 beyond 2 sigma, each side")
        << std::vector<double>{2.5, 0, 2.1, -2.5, -2.2} << std::vector<int>{0, 0, r2, 0, r2};
    QTest::newRow("2 of 3 on opposite sides is not")
        << std::vector<double>{2.5, -2.1, -1.0, 2.2} << std::vector<int>{0, 0, 0, 0};
    QTest::newRow("4 of 5 beyond 1 sigma")
        << std::vector<double>{1.5, 1.2, 0.5, 1.1, 1.3, -0.2}
        << std::vector<int>{0, 0, 0, 0, r3, 0};
    QTest::newRow("3 of 5 is not")
        << std::vector<double>{1.5, 0.2, 0.5, 1.1, 1.3} << std::vector<int>{0, 0, 0, 0, 0};
    QTest::newRow("8 in a row above, then 9")
        << std::vector<double>{-0.5, 0.2, 0.3, 0.1, 0.4, 0.2, 0.5, 0.3, 0.1, 0.2, -0.1}
        << std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, r4, r4, 0};
    QTest::newRow("8 below")
        << std::vector<double>{-0.1, -0.2, -0.1, -0.3, -0.1, -0.2, -0.1, -0.2}
        << std::vector<int>{0, 0, 0, 0, 0, 0, 0, r4};
    QTest::newRow("a point on the centre breaks the run")
        << std::vector<double>{0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0, 0.2}
        << std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0};
    QTest::newRow("several at once")
        << std::vector<double>{1.2, 1.5, 1.1, 2.5, 3.2}
        << std::vector<int>{0, 0, 0, r3, r1 | r2 | r3};
}

void TestProcessStats::rules()
{
    QFETCH(std::vector<double>, x);
    QFETCH(std::vector<int>, flags);
    const std::vector<std::uint8_t> got = stats::westernElectric(x.data(), x.size(), 0, 1, 0);
    QCOMPARE(std::vector<int>(got.begin(), got.end()), flags);
    // Only the tail evaluated: the same flags, the earlier points as context.
    if (x.size() > 3) {
        const std::vector<std::uint8_t> tail =
            stats::westernElectric(x.data(), x.size(), 0, 1, x.size() - 2);
        QCOMPARE(std::vector<int>(tail.begin(), tail.end()),
                 std::vector<int>(flags.end() - 2, flags.end()));
    }
}

void TestProcessStats::rulesOfTables_data()
{
    // Against the table's own I-MR limits, hand-checked (see the figures rows).
    QTest::addColumn<std::vector<double>>("x");
    QTest::addColumn<std::vector<int>>("flagged");
    QTest::addColumn<std::vector<int>>("flags");
    // UCL 12.37: only 14.0 is beyond; no run reaches 8 below 10.28.
    QTest::newRow("a point beyond UCL")
        << std::vector<double>{10.0, 10.2, 9.9, 10.1, 9.8,  10.0, 10.3, 9.9,
                               14.0, 10.1, 9.9, 10.0, 10.2, 9.8,  10.0}
        << std::vector<int>{8} << std::vector<int>{stats::RuleBeyond3};
    // Centre 0.0667: points 5..13 are above it; the run is flagged from its eighth point.
    QTest::newRow("run of 9")
        << std::vector<double>{-1.0, 1.0, -1.0, 1.0, -0.5, 0.3, 0.4,  0.5, 0.3,
                               0.6,  0.4, 0.5,  0.3, 0.4,  -1.2, 1.1, -0.9, -1.0}
        << std::vector<int>{12, 13} << std::vector<int>{stats::RuleRun8, stats::RuleRun8};
    QTest::newRow("constant") << std::vector<double>(12, 0.1) << std::vector<int>{}
                              << std::vector<int>{};
}

void TestProcessStats::rulesOfTables()
{
    QFETCH(std::vector<double>, x);
    QFETCH(std::vector<int>, flagged);
    QFETCH(std::vector<int>, flags);
    Accumulator a;
    for (double v : x)
        a.add(v);
    const std::vector<std::uint8_t> got = a.rules(0);
    std::vector<int> gotIdx, gotFlags;
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i]) {
            gotIdx.push_back(int(i));
            gotFlags.push_back(got[i]);
        }
    QCOMPARE(gotIdx, flagged);
    QCOMPARE(gotFlags, flags);
}

void TestProcessStats::nelsonRules_data()
{
    // Centre 0, sigma 1; hand-checked flags of rules 5-8 (the mask leaves 1-4 out).
    QTest::addColumn<std::vector<double>>("x");
    QTest::addColumn<std::vector<int>>("flagged");
    QTest::addColumn<int>("rule");
    QTest::newRow("six rising") << std::vector<double>{0.5, -0.2, -0.1, 0, 0.1, 0.2, 0.3, 0.1}
                                << std::vector<int>{6} << int(stats::RuleTrend6);
    QTest::newRow("five rising and a flat step is not")
        << std::vector<double>{-0.2, -0.1, 0, 0, 0.1, 0.2} << std::vector<int>{}
        << int(stats::RuleTrend6);
    QTest::newRow("six falling, seven") << std::vector<double>{0.3, 0.2, 0.1, 0, -0.1, -0.2, -0.3}
                                        << std::vector<int>{5, 6} << int(stats::RuleTrend6);
    std::vector<double> alt;
    for (int i = 0; i < 15; ++i)
        alt.push_back(i % 2 ? 0.5 : -0.5);
    QTest::newRow("fourteen alternating, fifteen")
        << alt << std::vector<int>{13, 14} << int(stats::RuleAlternate14);
    alt[7] = alt[6];
    QTest::newRow("alternation broken") << alt << std::vector<int>{} << int(stats::RuleAlternate14);
    std::vector<double> hug(16, 0.2);
    hug[3] = -0.9;
    QTest::newRow("fifteen within 1 sigma")
        << hug << std::vector<int>{14, 15} << int(stats::RuleWithin15);
    hug[10] = 1.2;
    QTest::newRow("one outside 1 sigma breaks it")
        << hug << std::vector<int>{} << int(stats::RuleWithin15);
    QTest::newRow("eight beyond 1 sigma on both sides")
        << std::vector<double>{0, 1.5, -1.5, 2, -2, 1.2, -1.1, 1.9, -1.3, 0.2}
        << std::vector<int>{8} << int(stats::RuleOutside8);
    QTest::newRow("eight beyond 1 sigma on one side is not rule 8")
        << std::vector<double>{1.5, 1.5, 2, 2, 1.2, 1.1, 1.9, 1.3} << std::vector<int>{}
        << int(stats::RuleOutside8);
}

void TestProcessStats::nelsonRules()
{
    QFETCH(std::vector<double>, x);
    QFETCH(std::vector<int>, flagged);
    QFETCH(int, rule);
    const std::vector<std::uint8_t> got =
        stats::controlRules(x.data(), x.size(), 0, 1, 0, unsigned(rule));
    std::vector<int> idx;
    for (std::size_t i = 0; i < got.size(); ++i) {
        QVERIFY((got[i] & ~rule) == 0);
        if (got[i])
            idx.push_back(int(i));
    }
    QCOMPARE(idx, flagged);
    // Western Electric alone never shows them.
    for (std::uint8_t f : stats::westernElectric(x.data(), x.size(), 0, 1, 0))
        QVERIFY((f & rule) == 0);
}

void TestProcessStats::subgroupsRunningAgreeWithBatch_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("useS");
    QTest::newRow("R, 2") << 2 << false;
    QTest::newRow("R, 5") << 5 << false;
    QTest::newRow("S, 5") << 5 << true;
    QTest::newRow("S, 10") << 10 << true;
}

void TestProcessStats::subgroupsRunningAgreeWithBatch()
{
    QFETCH(int, size);
    QFETCH(bool, useS);
    std::vector<double> x;
    for (int i = 0; i < 53; ++i)
        x.push_back(std::sin(i * 1.3) + 0.01 * i);
    Limits l = twoSided(-3, 3);
    l.subgroup = size;
    l.subgroupS = useS;
    const Figures batch = stats::computeFigures(x.data(), x.size(), l);
    const stats::SubgroupChart c = stats::subgroupChart(x.data(), x.size(), size, useS);
    QCOMPARE(batch.subgroupCount, x.size() / std::size_t(size));
    QCOMPARE(batch.sigmaWithin, c.sigmaWithin);
    QVERIFY(qFuzzyCompare(batch.cp, 6 / (6 * c.sigmaWithin)));
    // Fed one at a time, and with the size set after the values: the same sigma.
    Accumulator a;
    a.setLimits(l);
    for (double v : x)
        a.add(v);
    QCOMPARE(a.figures().sigmaWithin, batch.sigmaWithin);
    Accumulator b;
    for (double v : x)
        b.add(v);
    b.setLimits(l);
    QCOMPARE(b.figures().sigmaWithin, batch.sigmaWithin);
    // A removal regroups what follows it.
    a.removeAt(0);
    x.erase(x.begin());
    QCOMPARE(a.figures().sigmaWithin, stats::computeFigures(x.data(), x.size(), l).sigmaWithin);
    // Fewer values than a subgroup: no within sigma, no Cp.
    const Figures few = stats::computeFigures(x.data(), std::size_t(size - 1), l);
    QVERIFY(std::isnan(few.sigmaWithin) && std::isnan(few.cp));
}

void TestProcessStats::subgroupsOfPresses_data()
{
    // Groups as "a b|c d e"; expected figures by hand from the definitions (d2 = 2/sqrt(pi)
    // and 3/sqrt(pi) for 2 and 3, c4 by the gamma function).
    QTest::addColumn<QString>("groups");
    QTest::addColumn<bool>("useS");
    QTest::addColumn<int>("leftOut");
    QTest::addColumn<int>("size"); // the commonest size, whose constants the scalars use
    QTest::addColumn<double>("sigmaWithin");
    QTest::addColumn<double>("centre");
    QTest::addColumn<double>("firstUcl"); // X-bar UCL of the first kept group
    QTest::addColumn<double>("lastSpreadUcl");
    QTest::newRow("equal, R") << "1 3|2 5|4 4.5" << false << 0 << 2 << 1.6247493633300565 << 3.25
                              << 6.696613877617626 << 5.9886420156701785;
    QTest::newRow("equal, S") << "1 3|2 5|4 4.5" << true << 0 << 2 << 1.624749363330057 << 3.25
                              << 6.696613877617627 << 4.234609263667346;
    QTest::newRow("unequal, S") << "1 2 4|3 5|2 2.5 3" << true << 0 << 3 << 1.3534236943540259
                                << 2.8125 << 5.156698602788744 << 3.0803666822985605;
    QTest::newRow("unequal, R, a press of one left out")
        << "1 2 4|7|3 5|2 2.5 3" << false << 1 << 3 << 1.3785752173709567 << 2.8125
        << 5.200262318541807 << 6.00737965944954;
    QTest::newRow("only presses of one")
        << "1|2|3" << false << 3 << 0 << qQNaN() << qQNaN() << qQNaN() << qQNaN();
}

void TestProcessStats::subgroupsOfPresses()
{
    QFETCH(QString, groups);
    QFETCH(bool, useS);
    QFETCH(int, leftOut);
    QFETCH(int, size);
    QFETCH(double, sigmaWithin);
    QFETCH(double, centre);
    QFETCH(double, firstUcl);
    QFETCH(double, lastSpreadUcl);
    std::vector<std::vector<double>> g;
    for (const QString &part : groups.split('|')) {
        g.emplace_back();
        for (const QString &v : part.split(' '))
            g.back().push_back(v.toDouble());
    }
    const stats::GroupChart c = stats::groupChart(g, useS);
    QCOMPARE(int(c.leftOut), leftOut);
    QCOMPARE(c.chart.size, size);
    QCOMPARE(c.sizes.size() + c.leftOut, g.size());
    QCOMPARE(c.chart.means.size(), c.sizes.size());
    auto near = [](double got, double want) {
        return std::isnan(want) ? std::isnan(got) : std::fabs(got - want) <= 1e-6 * std::fabs(want);
    };
    QVERIFY2(near(c.chart.sigmaWithin, sigmaWithin),
             qPrintable(QString::number(c.chart.sigmaWithin, 'g', 17)));
    QVERIFY(near(c.chart.centre, centre));
    if (c.sizes.empty())
        return;
    QVERIFY2(near(c.ucls.front(), firstUcl), qPrintable(QString::number(c.ucls.front(), 'g', 17)));
    QVERIFY2(near(c.spreadUcls.back(), lastSpreadUcl),
             qPrintable(QString::number(c.spreadUcls.back(), 'g', 17)));
    // Each group's limits from its own size: wider for a smaller group.
    for (std::size_t i = 0; i < c.sizes.size(); ++i)
        QVERIFY(near(c.ucls[i] - c.chart.centre, 3 * sigmaWithin / std::sqrt(double(c.sizes[i]))));
    // Equal sizes: the chart of consecutive subgroups, the same numbers.
    if (c.equalSizes()) {
        std::vector<double> flat;
        for (const auto &v : g)
            flat.insert(flat.end(), v.begin(), v.end());
        const stats::SubgroupChart s = stats::subgroupChart(flat.data(), flat.size(), size, useS);
        QVERIFY(near(c.chart.ucl, s.ucl) && near(c.chart.lcl, s.lcl));
        QVERIFY(near(c.chart.spreadUcl, s.spreadUcl) && near(c.chart.spreadCentre, s.spreadCentre));
        QVERIFY(near(c.chart.sigmaWithin, s.sigmaWithin));
    }
}

void TestProcessStats::conditionsOfCapability()
{
    // Two values: Cp is a number, its bounds are very wide and it is flagged as few.
    const std::vector<double> two{1.5, -0.5};
    const Figures f2 = stats::computeFigures(two.data(), two.size(), twoSided(-2, 2));
    QVERIFY(f2.fewValues());
    // chi2(0.025, 1) = 0.000982, chi2(0.975, 1) = 5.0239
    QVERIFY(std::fabs(f2.cpLower95 / f2.cp - std::sqrt(0.00098207)) < 1e-6);
    QVERIFY(std::fabs(f2.cpUpper95 / f2.cp - std::sqrt(5.0238862)) < 1e-6);
    QVERIFY(std::isnan(f2.adP)); // below 8 values
    // Hand-checked chi-square bounds at n = 25: chi2(0.025, 24) = 12.4012, chi2(0.975, 24) =
    // 39.3641.
    std::vector<double> x{0.3, -0.5, 0.8, 0.1,  -0.2, 1.1,  -0.9, 0.4, 0.0,  -0.6, 0.7,  0.2, -1.3,
                          0.5, -0.1, 0.9, -0.4, 0.6,  -0.8, 0.3,  1.9, -2.0, 0.2,  -0.3, 0.1};
    const Figures f = stats::computeFigures(x.data(), x.size(), twoSided(-3, 3));
    QVERIFY(!f.fewValues());
    QVERIFY(std::fabs(f.cpLower95 / f.cp - std::sqrt(12.4012 / 24)) < 1e-5);
    QVERIFY(std::fabs(f.cpUpper95 / f.cp - std::sqrt(39.3641 / 24)) < 1e-5);
    // Cpm equals Pp at the mid-tolerance nominal up to the mean's offset; off the tolerance none.
    QVERIFY(f.cpm <= f.pp && f.cpm > 0.95 * f.pp);
    Limits off = twoSided(-3, 3);
    off.nominal = 3.5;
    QVERIFY(std::isnan(stats::computeFigures(x.data(), x.size(), off).cpm));
    // A point beyond the limits makes the process unstable.
    x.push_back(6);
    QVERIFY(stats::computeFigures(x.data(), x.size(), twoSided(-8, 8)).ruleBreaks >= 1);
    // The running figures leave the value checks out; fullFigures has them.
    Accumulator a;
    a.setLimits(twoSided(-8, 8));
    for (double v : x)
        a.add(v);
    QVERIFY(!a.figures().valuesChecked);
    QCOMPARE(a.fullFigures().ruleBreaks,
             stats::computeFigures(x.data(), x.size(), twoSided(-8, 8)).ruleBreaks);
}

QTEST_GUILESS_MAIN(TestProcessStats)
#include "tst_processstats.moc"

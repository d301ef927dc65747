#include "gaugestudy.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <cmath>
#include <random>

using namespace stats;

Q_DECLARE_METATYPE(GaugeData)

namespace
{

// The reference manual's worked example: 10 parts, appraisers A, B, C, 3 trials, by
// appraiser and trial, parts 1..10.
const double manual[3][3][10] = {
    {{0.29, -0.56, 1.34, 0.47, -0.80, 0.02, 0.59, -0.31, 2.26, -1.36},
     {0.41, -0.68, 1.17, 0.50, -0.92, -0.11, 0.75, -0.20, 1.99, -1.25},
     {0.64, -0.58, 1.27, 0.64, -0.84, -0.21, 0.66, -0.17, 2.01, -1.31}},
    {{0.08, -0.47, 1.19, 0.01, -0.56, -0.20, 0.47, -0.63, 1.80, -1.68},
     {0.25, -1.22, 0.94, 1.03, -1.20, 0.22, 0.55, 0.08, 2.12, -1.62},
     {0.07, -0.68, 1.34, 0.20, -1.28, 0.06, 0.83, -0.34, 2.19, -1.50}},
    {{0.04, -1.38, 0.88, 0.14, -1.46, -0.29, 0.02, -0.46, 1.77, -1.49},
     {-0.11, -1.13, 1.09, 0.20, -1.07, -0.67, 0.01, -0.56, 1.45, -1.77},
     {-0.15, -0.96, 0.67, 0.11, -1.45, -0.49, 0.21, -0.49, 1.87, -2.16}}};

GaugeData manualData()
{
    GaugeData d(10, 3, 3);
    for (int a = 0; a < 3; ++a)
        for (int t = 0; t < 3; ++t)
            for (int p = 0; p < 10; ++p)
                d.set(p, a, t, manual[a][t][p]);
    return d;
}

// A study of n parts with true values part(p), appraiser offsets, an interaction and noise.
GaugeData simulated(int n, int k, int r, unsigned seed, double partSd, double offsetSd,
                    double noiseSd, double base = 0, double farOff = 0, double interSd = 0)
{
    std::mt19937 gen(seed);
    std::normal_distribution<double> z(0, 1);
    std::vector<double> part(n), off(k);
    for (double &v : part)
        v = base + partSd * z(gen);
    for (double &v : off)
        v = offsetSd * z(gen);
    off[k - 1] += farOff;
    GaugeData d(n, k, r);
    for (int a = 0; a < k; ++a)
        for (int p = 0; p < n; ++p) {
            const double cell = part[p] + off[a] + interSd * z(gen);
            for (int t = 0; t < r; ++t)
                d.set(p, a, t, cell + noiseSd * z(gen));
        }
    return d;
}

QJsonValue num(double v)
{
    return std::isfinite(v) ? QJsonValue(v) : QJsonValue();
}

QJsonObject figuresJson(const GrrFigures &g)
{
    return {{"ev", num(g.ev)},
            {"av", num(g.av)},
            {"grr", num(g.grr)},
            {"pv", num(g.pv)},
            {"tv", num(g.tv)},
            {"percent_ev_tv", num(g.percentEvTv)},
            {"percent_av_tv", num(g.percentAvTv)},
            {"percent_grr_tv", num(g.percentGrrTv)},
            {"percent_pv_tv", num(g.percentPvTv)},
            {"percent_grr_tol", num(g.percentGrrTol)},
            {"ndc", num(g.ndc)}};
}

QJsonObject runReference(const QJsonObject &request)
{
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(GAUGE_REFERENCE_SCRIPT)});
    if (!py.waitForStarted())
        return {};
    py.write(QJsonDocument(request).toJson(QJsonDocument::Compact));
    py.closeWriteChannel();
    if (!py.waitForFinished(60000) || py.exitCode() != 0) {
        qWarning() << py.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(py.readAllStandardOutput()).object();
}

// Equal within a relative 1e-9 (absolute near zero), or both undefined.
bool same(const QJsonValue &mine, const QJsonValue &ref)
{
    if (mine.isNull() || ref.isNull())
        return mine.isNull() && ref.isNull();
    if (mine.isBool() || ref.isBool())
        return mine == ref;
    const double a = mine.toDouble(), b = ref.toDouble();
    return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b));
}

void compareObjects(const QJsonObject &mine, const QJsonObject &ref, const QString &where)
{
    for (auto it = ref.begin(); it != ref.end(); ++it) {
        if (it.value().isArray() || it.value().isObject())
            continue;
        QVERIFY2(mine.contains(it.key()), qPrintable(where + " lacks " + it.key()));
        QVERIFY2(same(mine.value(it.key()), it.value()),
                 qPrintable(QStringLiteral("%1 %2: %3, reference %4")
                                .arg(where, it.key())
                                .arg(mine.value(it.key()).toVariant().toString(),
                                     it.value().toVariant().toString())));
    }
}

} // namespace

class TestGaugeStudy : public QObject
{
    Q_OBJECT
private slots:
    void manualExample();
    void againstReference_data();
    void againstReference();
    void type1_data();
    void type1();
    void incompleteBetaAgainstScipy();
    void incompleteDesign();
    void verdictBands();
    void controlCharts_data();
    void controlCharts();
};

void TestGaugeStudy::manualExample()
{
    const GaugeData d = manualData();
    QVERIFY(d.complete());
    // The manual's figures, printed to its precision.
    const GrrFigures ar = grrAverageRange(d, std::nan(""));
    QCOMPARE(std::round(ar.ev * 1e4) / 1e4, 0.2019);
    QCOMPARE(std::round(ar.av * 1e3) / 1e3, 0.230);
    QCOMPARE(std::round(ar.grr * 1e3) / 1e3, 0.306);
    QCOMPARE(std::round(ar.pv * 1e4) / 1e4, 1.1046);
    QCOMPARE(std::round(ar.tv * 1e3) / 1e3, 1.146);
    QCOMPARE(std::round(ar.percentEvTv * 10) / 10, 17.6);
    QCOMPARE(std::round(ar.percentAvTv * 10) / 10, 20.0);
    QCOMPARE(std::round(ar.percentGrrTv * 10) / 10, 26.7);
    QCOMPARE(std::round(ar.percentPvTv * 10) / 10, 96.4);
    QCOMPARE(ar.ndc, 5.0);
    QVERIFY(std::isnan(ar.percentGrrTol));

    const GrrAnova an = grrAnova(d, 6.0);
    QCOMPARE(int(an.table.size()), 5);
    const AnovaRow &part = an.table[0], &appr = an.table[1], &inter = an.table[2],
                   &rep = an.table[3], &total = an.table[4];
    QCOMPARE(part.df, 9);
    QCOMPARE(appr.df, 2);
    QCOMPARE(inter.df, 18);
    QCOMPARE(total.df, 89);
    QCOMPARE(std::round(part.ss * 1e4) / 1e4, 88.3619);
    QCOMPARE(std::round(appr.ss * 1e4) / 1e4, 3.1673);
    QCOMPARE(std::round(inter.ss * 1e4) / 1e4, 0.3590);
    QCOMPARE(std::round(total.ss * 1e4) / 1e4, 94.6471);
    QCOMPARE(std::round(inter.f * 1e3) / 1e3, 0.434);
    // The interaction is far from significant: pooled, repeatability over 78 degrees.
    QVERIFY(an.interactionPooled);
    QVERIFY(an.pInteraction > 0.95 && an.pInteraction < 0.99);
    QCOMPARE(rep.df, 78);
    QCOMPARE(std::round(rep.ms * 1e5) / 1e5, 0.03997);
    QCOMPARE(std::round(an.figures.ev * 1e4) / 1e4, 0.1999);
    QCOMPARE(std::round(an.figures.av * 1e4) / 1e4, 0.2268);
    QCOMPARE(std::round(an.figures.grr * 1e4) / 1e4, 0.3024);
    QCOMPARE(std::round(an.figures.pv * 1e4) / 1e4, 1.0423);
    QCOMPARE(std::round(an.figures.tv * 1e4) / 1e4, 1.0853);
    QCOMPARE(std::round(an.figures.percentGrrTv * 10) / 10, 27.9);
    QCOMPARE(an.figures.ndc, 4.0);
    QCOMPARE(std::round(an.figures.percentGrrTol * 10) / 10, 30.2);
    QCOMPARE(grrVerdict(an.figures.percentGrrTv), GrrVerdict::Conditional);
}

void TestGaugeStudy::againstReference_data()
{
    QTest::addColumn<GaugeData>("data");
    QTest::addColumn<double>("tolerance");
    QTest::newRow("manual") << manualData() << 6.0;
    QTest::newRow("balanced 10x3x3") << simulated(10, 3, 3, 1, 1.0, 0.1, 0.1) << 8.0;
    QTest::newRow("smallest 2x2x2") << simulated(2, 2, 2, 2, 1.0, 0.2, 0.1) << 4.0;
    QTest::newRow("largest 15x4x3") << simulated(15, 4, 3, 3, 1.0, 0.1, 0.2) << 5.0;
    QTest::newRow("one appraiser far off") << simulated(10, 3, 2, 4, 1.0, 0.05, 0.1, 0, 2.0) << 8.0;
    QTest::newRow("interaction kept") << simulated(6, 3, 3, 5, 1.0, 0.05, 0.02, 0, 0, 0.3) << 8.0;
    QTest::newRow("zero part variation") << simulated(5, 3, 3, 6, 0.0, 0.05, 0.1) << 2.0;
    QTest::newRow("zero repeatability") << simulated(5, 3, 2, 7, 1.0, 0.1, 0.0, 0, 0, 0.05) << 2.0;
    QTest::newRow("negative values") << simulated(8, 2, 3, 8, 0.01, 0.002, 0.001, -52.3) << 0.08;
    GaugeData flat(3, 2, 2);
    std::fill(flat.values.begin(), flat.values.end(), 1.25);
    QTest::newRow("all readings equal") << flat << 1.0;
    QTest::newRow("no tolerance") << simulated(4, 2, 3, 9, 1.0, 0.1, 0.1) << std::nan("");
}

void TestGaugeStudy::againstReference()
{
    QFETCH(GaugeData, data);
    QFETCH(double, tolerance);
    QJsonArray values;
    for (int a = 0; a < data.appraisers; ++a)
        for (int p = 0; p < data.parts; ++p)
            for (int t = 0; t < data.trials; ++t)
                values.append(data.at(p, a, t));
    const QJsonObject ref =
        runReference({{"grr", QJsonArray{QJsonObject{{"parts", data.parts},
                                                     {"appraisers", data.appraisers},
                                                     {"trials", data.trials},
                                                     {"values", values},
                                                     {"tolerance", num(tolerance)}}}}});
    QVERIFY2(!ref.isEmpty(), "the reference script did not run");
    const QJsonObject r = ref.value("grr").toArray().at(0).toObject();

    compareObjects(figuresJson(grrAverageRange(data, tolerance)),
                   r.value("average_range").toObject(), "average and range");

    const GrrAnova an = grrAnova(data, tolerance);
    QJsonObject mine = figuresJson(an.figures);
    mine["interaction_pooled"] = an.interactionPooled;
    mine["p_interaction"] = num(an.pInteraction);
    const QJsonObject refAnova = r.value("anova").toObject();
    compareObjects(mine, refAnova, "anova");
    const QJsonArray table = refAnova.value("table").toArray();
    QCOMPARE(int(an.table.size()), table.size());
    for (int i = 0; i < table.size(); ++i) {
        const AnovaRow &row = an.table[i];
        const QJsonObject mineRow{
            {"source", anovaSourceName(row.source)},
            {"df", row.df},
            {"ss", num(row.ss)},
            {"ms", row.source == AnovaRow::Total ? QJsonValue() : num(row.ms)},
            {"f", num(row.f)},
            {"p", num(row.p)}};
        const QJsonObject refRow = table.at(i).toObject();
        QCOMPARE(mineRow.value("source").toString(), refRow.value("source").toString());
        compareObjects(mineRow, refRow, QStringLiteral("anova row ") + anovaSourceName(row.source));
    }
}

void TestGaugeStudy::type1_data()
{
    QTest::addColumn<QVector<double>>("values");
    QTest::addColumn<double>("reference");
    QTest::addColumn<double>("tolerance");
    QTest::addColumn<double>("cgShare");
    QTest::addColumn<double>("cgSpread");
    QTest::addColumn<double>("resolution");
    QTest::addColumn<bool>("resolutionOk");
    QTest::addColumn<bool>("capable");
    auto series = [](int n, double base, double sd, double step, unsigned seed) {
        std::mt19937 gen(seed);
        std::normal_distribution<double> z(0, 1);
        QVector<double> v;
        for (int i = 0; i < n; ++i)
            v.append(std::round((base + sd * z(gen)) / step) * step);
        return v;
    };
    QTest::newRow("capable 50") << series(50, 10.0002, 0.0004, 0.0001, 11) << 10.0 << 0.02 << 0.2
                                << 6.0 << 0.0001 << true << true;
    QTest::newRow("biased 25") << series(25, 10.0015, 0.0004, 0.0001, 12) << 10.0 << 0.02 << 0.2
                               << 6.0 << 0.0001 << true << false;
    QTest::newRow("coarse step") << series(30, 5.0, 0.02, 0.01, 13) << 5.0 << 0.1 << 0.2 << 6.0
                                 << 0.01 << false << false;
    QTest::newRow("negative, 15 % and 4 s") << series(40, -3.2, 0.001, 0.0005, 14) << -3.2 << 0.05
                                            << 0.15 << 4.0 << 0.0005 << true << true;
}

void TestGaugeStudy::type1()
{
    QFETCH(QVector<double>, values);
    QFETCH(double, reference);
    QFETCH(double, tolerance);
    QFETCH(double, cgShare);
    QFETCH(double, cgSpread);
    QFETCH(double, resolution);
    QFETCH(bool, resolutionOk);
    QFETCH(bool, capable);
    Type1Params p;
    p.reference = reference;
    p.tolerance = tolerance;
    p.cgShare = cgShare;
    p.cgSpread = cgSpread;
    p.cgkShare = cgShare / 2;
    p.cgkSpread = cgSpread / 2;
    const std::vector<double> v(values.begin(), values.end());
    const Type1Result r = type1Study(v, p);
    QJsonArray jv;
    for (double x : v)
        jv.append(x);
    const QJsonObject ref =
        runReference({{"type1", QJsonArray{QJsonObject{{"values", jv},
                                                       {"reference", reference},
                                                       {"tolerance", tolerance},
                                                       {"cgShare", p.cgShare},
                                                       {"cgSpread", p.cgSpread},
                                                       {"cgkShare", p.cgkShare},
                                                       {"cgkSpread", p.cgkSpread}}}}});
    QVERIFY2(!ref.isEmpty(), "the reference script did not run");
    compareObjects({{"n", r.n},
                    {"mean", r.mean},
                    {"s", r.s},
                    {"bias", r.bias},
                    {"cg", num(r.cg)},
                    {"cgk", num(r.cgk)}},
                   ref.value("type1").toArray().at(0).toObject(), "type 1");
    // The step read from the data is the rounding step.
    QVERIFY(std::fabs(r.resolution - resolution) < 1e-9);
    QCOMPARE(r.resolutionOk, resolutionOk);
    QCOMPARE(r.capable, capable);
    QCOMPARE(r.capable, r.cg >= 1.33 && r.cgk >= 1.33);
}

void TestGaugeStudy::incompleteBetaAgainstScipy()
{
    const double cases[][3] = {{0.5, 0.5, 0.3}, {1, 1, 0.42},     {2, 3, 0.1},     {9, 39, 0.05},
                               {39, 9, 0.95},   {0.5, 30, 0.999}, {100, 100, 0.5}, {4.5, 1, 0.9},
                               {30, 0.5, 1e-3}, {1, 9, 0.0},      {3, 3, 1.0}};
    QJsonArray req;
    for (const auto &c : cases)
        req.append(QJsonArray{c[0], c[1], c[2]});
    const QJsonArray ref = runReference({{"beta", req}}).value("beta").toArray();
    QCOMPARE(ref.size(), int(std::size(cases)));
    for (int i = 0; i < ref.size(); ++i) {
        const double mine = incompleteBeta(cases[i][0], cases[i][1], cases[i][2]);
        QVERIFY2(std::fabs(mine - ref.at(i).toDouble()) < 1e-12 * std::max(1.0, mine),
                 qPrintable(QStringLiteral("I(%1, %2, %3) = %4, scipy %5")
                                .arg(cases[i][0])
                                .arg(cases[i][1])
                                .arg(cases[i][2])
                                .arg(mine, 0, 'g', 17)
                                .arg(ref.at(i).toDouble(), 0, 'g', 17)));
    }
    QCOMPARE(fUpperTail(0, 2, 10), 1.0);
    QCOMPARE(fUpperTail(INFINITY, 2, 10), 0.0);
    QVERIFY(std::isnan(incompleteBeta(-1, 2, 0.5)));
    QVERIFY(std::isnan(incompleteBeta(1, 2, 1.5)));
}

void TestGaugeStudy::incompleteDesign()
{
    GaugeData d = manualData();
    d.set(4, 1, 2, std::nan(""));
    QVERIFY(!d.complete());
    QVERIFY(std::isnan(grrAverageRange(d, 1).grr));
    QVERIFY(grrAnova(d, 1).table.empty());
    QVERIFY(!GaugeData(1, 3, 3).complete());
    QVERIFY(std::isnan(grrK1(4)));
    QVERIFY(std::isnan(grrK2(5)));
    QVERIFY(std::isnan(grrK3(16)));
    QVERIFY(std::isnan(type1Study({}, Type1Params{}).mean));
}

void TestGaugeStudy::verdictBands()
{
    QCOMPARE(grrVerdict(9.99), GrrVerdict::Acceptable);
    QCOMPARE(grrVerdict(10.0), GrrVerdict::Conditional);
    QCOMPARE(grrVerdict(30.0), GrrVerdict::Conditional);
    QCOMPARE(grrVerdict(30.01), GrrVerdict::NotAcceptable);
    QCOMPARE(grrVerdict(std::nan("")), GrrVerdict::Undefined);
}

void TestGaugeStudy::controlCharts_data()
{
    QTest::addColumn<int>("trials");
    QTest::addColumn<int>("missing"); // a cell left unmeasured (-1: none)
    QTest::addColumn<double>("d4");
    QTest::addColumn<double>("a2");
    // The manual's table constants: D4 3.267 / 2.574, A2 1.880 / 1.023, D3 0.
    QTest::newRow("manual, 3 trials") << 3 << -1 << 2.574 << 1.023;
    QTest::newRow("first 2 trials") << 2 << -1 << 3.267 << 1.880;
    QTest::newRow("a cell missing") << 3 << 40 << 2.574 << 1.023;
}

void TestGaugeStudy::controlCharts()
{
    QFETCH(int, trials);
    QFETCH(int, missing);
    QFETCH(double, d4);
    QFETCH(double, a2);
    GaugeData d(10, 3, trials);
    for (int a = 0; a < 3; ++a)
        for (int t = 0; t < trials; ++t)
            for (int p = 0; p < 10; ++p)
                d.set(p, a, t, manual[a][t][p]);
    if (missing >= 0)
        d.values[std::size_t(missing)] = std::nan("");
    const GrrCharts c = grrCharts(d);
    QCOMPARE(int(c.ranges.size()), 30);
    // By hand: a part's range and average only with all its trials.
    double rSum = 0, xSum = 0;
    int defined = 0;
    for (int a = 0; a < 3; ++a)
        for (int p = 0; p < 10; ++p) {
            double lo = INFINITY, hi = -INFINITY, sum = 0;
            for (int t = 0; t < trials; ++t) {
                lo = std::min(lo, d.at(p, a, t));
                hi = std::max(hi, d.at(p, a, t));
                sum += d.at(p, a, t);
            }
            if (std::isnan(sum)) {
                QVERIFY(std::isnan(c.range(p, a)) && std::isnan(c.average(p, a)));
                continue;
            }
            QVERIFY(std::fabs(c.range(p, a) - (hi - lo)) < 1e-12);
            QVERIFY(std::fabs(c.average(p, a) - sum / trials) < 1e-12);
            rSum += hi - lo;
            xSum += sum / trials;
            ++defined;
        }
    QCOMPARE(defined, missing >= 0 ? 29 : 30);
    QVERIFY(std::fabs(c.rBar - rSum / defined) < 1e-12);
    QVERIFY(std::fabs(c.xBarBar - xSum / defined) < 1e-12);
    // The constants to the table's three decimals.
    QVERIFY(std::fabs(c.rUcl - d4 * c.rBar) < 1e-3 * c.rBar);
    QCOMPARE(c.rLcl, 0.0);
    QVERIFY(std::fabs(c.xUcl - (c.xBarBar + a2 * c.rBar)) < 1e-3 * c.rBar);
    QVERIFY(std::fabs(c.xLcl - (c.xBarBar - a2 * c.rBar)) < 1e-3 * c.rBar);
    if (trials == 3 && missing < 0) {
        // As the manual prints them.
        QCOMPARE(std::round(c.rBar * 1e4) / 1e4, 0.3417);
        QCOMPARE(std::round(c.xBarBar * 1e4) / 1e4, 0.0014);
        QCOMPARE(std::round(c.xUcl * 1e3) / 1e3, 0.351);
        QCOMPARE(std::round(c.xLcl * 1e3) / 1e3, -0.348);
    }
    // Nothing measured: no centre, no limits.
    const GrrCharts empty = grrCharts(GaugeData(10, 3, 3));
    QVERIFY(std::isnan(empty.rBar) && std::isnan(empty.xUcl) && std::isnan(empty.range(0, 0)));
}

QTEST_APPLESS_MAIN(TestGaugeStudy)
#include "tst_gaugestudy.moc"

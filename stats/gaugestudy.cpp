#include "gaugestudy.h"

#include "processstats.h"

#include <algorithm>

namespace stats
{

namespace
{

constexpr double nan()
{
    return std::numeric_limits<double>::quiet_NaN();
}

// Continued fraction of the incomplete beta function (modified Lentz), good for
// x < (a + 1) / (a + b + 2).
double betaFraction(double a, double b, double x)
{
    constexpr double tiny = 1e-300;
    constexpr double eps = 1e-15;
    const double qab = a + b, qap = a + 1, qam = a - 1;
    double c = 1, d = 1 - qab * x / qap;
    if (std::fabs(d) < tiny)
        d = tiny;
    d = 1 / d;
    double h = d;
    for (int m = 1; m <= 10000; ++m) {
        const int m2 = 2 * m;
        double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
        d = 1 + aa * d;
        if (std::fabs(d) < tiny)
            d = tiny;
        c = 1 + aa / c;
        if (std::fabs(c) < tiny)
            c = tiny;
        d = 1 / d;
        h *= d * c;
        aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
        d = 1 + aa * d;
        if (std::fabs(d) < tiny)
            d = tiny;
        c = 1 + aa / c;
        if (std::fabs(c) < tiny)
            c = tiny;
        d = 1 / d;
        const double del = d * c;
        h *= del;
        if (std::fabs(del - 1) < eps)
            break;
    }
    return h;
}

double sq(double x)
{
    return x * x;
}

double percent(double part, double whole)
{
    return whole > 0 ? 100.0 * part / whole : nan();
}

void finish(GrrFigures &g, double tolerance)
{
    g.grr = std::sqrt(sq(g.ev) + sq(g.av));
    g.tv = std::sqrt(sq(g.grr) + sq(g.pv));
    g.percentEvTv = percent(g.ev, g.tv);
    g.percentAvTv = percent(g.av, g.tv);
    g.percentGrrTv = percent(g.grr, g.tv);
    g.percentPvTv = percent(g.pv, g.tv);
    g.percentGrrTol =
        std::isfinite(tolerance) && tolerance > 0 ? 100.0 * 6 * g.grr / tolerance : nan();
    // A tiny relative epsilon keeps 1.41 PV / GRR = 5 (in decimal) from flooring to 4.
    g.ndc = g.grr > 0 ? std::floor(1.41 * g.pv / g.grr * (1 + 1e-12)) : nan();
}

} // namespace

double incompleteBeta(double a, double b, double x)
{
    if (!(a > 0) || !(b > 0) || !(x >= 0) || !(x <= 1))
        return nan();
    if (x == 0 || x == 1)
        return x;
    const double lnFront =
        std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log1p(-x);
    const double front = std::exp(lnFront);
    if (x < (a + 1) / (a + b + 2))
        return front * betaFraction(a, b, x) / a;
    return 1 - front * betaFraction(b, a, 1 - x) / b;
}

double fUpperTail(double f, double d1, double d2)
{
    if (std::isnan(f) || !(d1 > 0) || !(d2 > 0))
        return nan();
    if (f <= 0)
        return 1;
    if (std::isinf(f))
        return 0;
    // P(F > f) = I_{d2 / (d2 + d1 f)}(d2 / 2, d1 / 2), taken directly for the small tail.
    return incompleteBeta(d2 / 2, d1 / 2, d2 / (d2 + d1 * f));
}

Type1Result type1Study(const std::vector<double> &values, const Type1Params &p)
{
    Type1Result r;
    r.n = int(values.size());
    if (values.empty())
        return r;
    double sum = 0;
    for (double v : values)
        sum += v;
    r.mean = sum / r.n;
    if (r.n >= 2) {
        double ss = 0;
        for (double v : values)
            ss += sq(v - r.mean);
        r.s = std::sqrt(ss / (r.n - 1));
    }
    r.bias = r.mean - p.reference;
    if (r.s > 0 && p.tolerance > 0) {
        r.cg = p.cgShare * p.tolerance / (p.cgSpread * r.s);
        r.cgk = (p.cgkShare * p.tolerance - std::fabs(r.bias)) / (p.cgkSpread * r.s);
    }
    r.resolution = p.resolution;
    if (std::isnan(r.resolution)) {
        std::vector<double> sorted(values);
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t i = 1; i < sorted.size(); ++i) {
            const double step = sorted[i] - sorted[i - 1];
            // Differences below the printing noise of a decimal reading are the same value.
            if (step > 1e-9 * std::max(1.0, std::fabs(sorted[i])) && !(step >= r.resolution))
                r.resolution = step;
        }
    }
    // No step seen (all readings equal) says nothing against the gauge's resolution.
    r.resolutionOk = p.tolerance > 0 &&
                     (std::isnan(r.resolution) || r.resolution <= 0.05 * p.tolerance * (1 + 1e-12));
    r.capable = r.cg >= gaugeCapable && r.cgk >= gaugeCapable;
    return r;
}

bool GaugeData::complete() const
{
    if (parts < 2 || appraisers < 2 || trials < 2 ||
        values.size() != std::size_t(parts) * appraisers * trials)
        return false;
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

double grrK1(int trials)
{
    switch (trials) {
    case 2:
        return 0.8862;
    case 3:
        return 0.5908;
    default:
        return nan();
    }
}

double grrK2(int appraisers)
{
    switch (appraisers) {
    case 2:
        return 0.7071;
    case 3:
        return 0.5231;
    case 4:
        return 0.4467;
    default:
        return nan();
    }
}

double grrK3(int parts)
{
    // 1 / d2* for one range of n values; the manual prints 2..10, the rest follow its d2* table.
    static const double k3[] = {0.7071, 0.5231, 0.4467, 0.4030, 0.3742, 0.3534, 0.3375,
                                0.3249, 0.3146, 0.3059, 0.2985, 0.2921, 0.2864, 0.2814};
    if (parts < 2 || parts > 15)
        return nan();
    return k3[parts - 2];
}

GrrFigures grrAverageRange(const GaugeData &d, double tolerance)
{
    GrrFigures g;
    if (!d.complete())
        return g;
    const int n = d.parts, k = d.appraisers, r = d.trials;
    double rangeSum = 0;
    std::vector<double> appraiserMean(k, 0.0), partMean(n, 0.0);
    for (int a = 0; a < k; ++a) {
        for (int p = 0; p < n; ++p) {
            double lo = d.at(p, a, 0), hi = lo;
            for (int t = 0; t < r; ++t) {
                const double v = d.at(p, a, t);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                appraiserMean[a] += v;
                partMean[p] += v;
            }
            rangeSum += hi - lo;
        }
    }
    for (double &m : appraiserMean)
        m /= n * r;
    for (double &m : partMean)
        m /= k * r;
    const double rBar = rangeSum / (n * k);
    const auto xr = std::minmax_element(appraiserMean.begin(), appraiserMean.end());
    const auto pr = std::minmax_element(partMean.begin(), partMean.end());
    const double xDiff = *xr.second - *xr.first;
    const double rp = *pr.second - *pr.first;
    g.ev = rBar * grrK1(r);
    const double av2 = sq(xDiff * grrK2(k)) - sq(g.ev) / (n * r);
    g.av = av2 > 0 ? std::sqrt(av2) : 0.0;
    g.pv = rp * grrK3(n);
    finish(g, tolerance);
    return g;
}

GrrCharts grrCharts(const GaugeData &d)
{
    GrrCharts c;
    c.parts = std::max(0, d.parts);
    c.appraisers = std::max(0, d.appraisers);
    c.trials = std::max(0, d.trials);
    const std::size_t cells = std::size_t(c.parts) * std::size_t(c.appraisers);
    c.ranges.assign(cells, std::numeric_limits<double>::quiet_NaN());
    c.averages.assign(cells, std::numeric_limits<double>::quiet_NaN());
    if (d.values.size() != cells * std::size_t(c.trials) || c.trials < 1)
        return c;
    double rangeSum = 0, meanSum = 0;
    int defined = 0;
    for (int a = 0; a < c.appraisers; ++a)
        for (int p = 0; p < c.parts; ++p) {
            double lo = d.at(p, a, 0), hi = lo, sum = 0;
            bool all = true;
            for (int t = 0; t < c.trials && all; ++t) {
                const double v = d.at(p, a, t);
                all = std::isfinite(v);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                sum += v;
            }
            if (!all)
                continue;
            const std::size_t i = std::size_t(a * c.parts + p);
            c.ranges[i] = hi - lo;
            c.averages[i] = sum / c.trials;
            rangeSum += hi - lo;
            meanSum += c.averages[i];
            ++defined;
        }
    if (defined == 0)
        return c;
    c.rBar = rangeSum / defined;
    c.xBarBar = meanSum / defined;
    const SubgroupConstants k = subgroupConstants(c.trials);
    if (std::isfinite(k.a2)) {
        c.rUcl = k.d4Factor * c.rBar;
        c.rLcl = k.d3Factor * c.rBar;
        c.xUcl = c.xBarBar + k.a2 * c.rBar;
        c.xLcl = c.xBarBar - k.a2 * c.rBar;
    }
    return c;
}

GrrAnova grrAnova(const GaugeData &d, double tolerance)
{
    GrrAnova out;
    if (!d.complete())
        return out;
    const int n = d.parts, k = d.appraisers, r = d.trials;
    std::vector<double> cell(std::size_t(n) * k, 0.0), am(k, 0.0), pm(n, 0.0);
    double grand = 0;
    for (int a = 0; a < k; ++a)
        for (int p = 0; p < n; ++p) {
            for (int t = 0; t < r; ++t)
                cell[a * n + p] += d.at(p, a, t);
            am[a] += cell[a * n + p];
            pm[p] += cell[a * n + p];
            grand += cell[a * n + p];
            cell[a * n + p] /= r;
        }
    for (double &m : am)
        m /= n * r;
    for (double &m : pm)
        m /= k * r;
    grand /= double(n) * k * r;

    double ssA = 0, ssP = 0, ssAP = 0, ssE = 0, ssT = 0;
    for (int a = 0; a < k; ++a)
        ssA += sq(am[a] - grand);
    ssA *= n * r;
    for (int p = 0; p < n; ++p)
        ssP += sq(pm[p] - grand);
    ssP *= k * r;
    for (int a = 0; a < k; ++a)
        for (int p = 0; p < n; ++p) {
            ssAP += sq(cell[a * n + p] - am[a] - pm[p] + grand);
            for (int t = 0; t < r; ++t) {
                ssE += sq(d.at(p, a, t) - cell[a * n + p]);
                ssT += sq(d.at(p, a, t) - grand);
            }
        }
    ssAP *= r;
    const int dfA = k - 1, dfP = n - 1, dfAP = dfA * dfP, dfE = n * k * (r - 1);
    const double msA = ssA / dfA, msP = ssP / dfP, msAP = ssAP / dfAP, msE = ssE / dfE;

    auto ratio = [](double num, double den) {
        if (den > 0)
            return num / den;
        return num > 0 ? std::numeric_limits<double>::infinity() : nan();
    };
    const double fAP = ratio(msAP, msE);
    out.pInteraction = fUpperTail(fAP, dfAP, dfE);
    out.interactionPooled = out.pInteraction > interactionPoolAbove;

    AnovaRow part{AnovaRow::Part, dfP, ssP, msP};
    AnovaRow appr{AnovaRow::Appraiser, dfA, ssA, msA};
    AnovaRow inter{AnovaRow::Interaction, dfAP, ssAP, msAP, fAP, out.pInteraction};
    AnovaRow rep{AnovaRow::Repeatability, dfE, ssE, msE};
    double varE, varAP, varA, varP;
    if (out.interactionPooled) {
        rep.df = dfAP + dfE;
        rep.ss = ssAP + ssE;
        rep.ms = rep.ss / rep.df;
        part.f = ratio(msP, rep.ms);
        appr.f = ratio(msA, rep.ms);
        varE = rep.ms;
        varAP = 0;
        varA = (msA - rep.ms) / (n * r);
        varP = (msP - rep.ms) / (k * r);
    } else {
        part.f = ratio(msP, msAP);
        appr.f = ratio(msA, msAP);
        varE = msE;
        varAP = (msAP - msE) / r;
        varA = (msA - msAP) / (n * r);
        varP = (msP - msAP) / (k * r);
    }
    const int denDf = out.interactionPooled ? rep.df : dfAP;
    part.p = fUpperTail(part.f, dfP, denDf);
    appr.p = fUpperTail(appr.f, dfA, denDf);
    AnovaRow total{AnovaRow::Total, n * k * r - 1, ssT};
    out.table = {part, appr, inter, rep, total};

    // A negative variance estimate is a zero component.
    varAP = std::max(varAP, 0.0);
    varA = std::max(varA, 0.0);
    varP = std::max(varP, 0.0);
    out.appraiser = std::sqrt(varA);
    out.interaction = std::sqrt(varAP);
    out.figures.ev = std::sqrt(std::max(varE, 0.0));
    out.figures.av = std::sqrt(varA + varAP);
    out.figures.pv = std::sqrt(varP);
    finish(out.figures, tolerance);
    return out;
}

GrrVerdict grrVerdict(double percentGrr)
{
    if (std::isnan(percentGrr))
        return GrrVerdict::Undefined;
    if (percentGrr < 10)
        return GrrVerdict::Acceptable;
    if (percentGrr <= 30)
        return GrrVerdict::Conditional;
    return GrrVerdict::NotAcceptable;
}

const char *anovaSourceName(AnovaRow::Source s)
{
    switch (s) {
    case AnovaRow::Part:
        return "part";
    case AnovaRow::Appraiser:
        return "appraiser";
    case AnovaRow::Interaction:
        return "interaction";
    case AnovaRow::Repeatability:
        return "repeatability";
    case AnovaRow::Total:
        return "total";
    }
    return "";
}

} // namespace stats

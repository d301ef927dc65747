#include "processstats.h"

#include "distributions.h"

#include <algorithm>

namespace stats {

namespace {

bool positive(double v)
{
    return std::isfinite(v) && v > 0;
}

// floor(a / 2) for negative numbers too.
std::int64_t halfDown(std::int64_t a)
{
    return a >= 0 ? a / 2 : -((-a + 1) / 2);
}

} // namespace

double normalPpmOutside(double mean, double sigma, const Limits &limits)
{
    if (!limits.tolerance || !positive(sigma) || !std::isfinite(mean))
        return none();
    // Tails through erfc keep their precision far out, where 1 - cdf would round to 0.
    const double high = limits.upperOnly ? limits.spreadLimit() : limits.high;
    double p = 0.5 * std::erfc((high - mean) / (sigma * std::sqrt(2.0)));
    if (!limits.upperOnly)
        p += 0.5 * std::erfc((mean - limits.low) / (sigma * std::sqrt(2.0)));
    return p * 1e6;
}

namespace {

// 95 % two-sided bounds of a capability index.
struct Bounds {
    double lower = none(), upper = none();
};

// Cp-like (spread only): sigma's chi-square interval on n - 1 degrees of freedom.
Bounds chiSquareBounds(double index, std::size_t n)
{
    Bounds b;
    if (!std::isfinite(index) || n < 2)
        return b;
    const double df = double(n - 1);
    b.lower = index * std::sqrt(chiSquareQuantile(0.025, df) / df);
    b.upper = index * std::sqrt(chiSquareQuantile(0.975, df) / df);
    return b;
}

// Cpk-like (spread and centre): Bissell's normal approximation.
Bounds bissellBounds(double index, std::size_t n)
{
    Bounds b;
    if (!std::isfinite(index) || n < 2)
        return b;
    const double z = normalQuantile(0.975);
    const double se = std::sqrt(1 / (9.0 * double(n)) + index * index / (2.0 * double(n - 1)));
    b.lower = index - z * se;
    b.upper = index + z * se;
    return b;
}

// Folded normal by moments: the mean of |X| over the root of its second moment fixes
// theta = mu / sigma (from 2/pi at theta 0 up to 1), the second moment then sigma.
void fitFoldedNormal(Figures &f)
{
    if (f.n < 2 || !positive(f.sigmaOverall))
        return;
    const double n = double(f.n);
    const double m = f.mean;
    if (!(m > 0))
        return;
    const double second = ((n - 1) * f.sigmaOverall * f.sigmaOverall + n * m * m) / n;
    const double r = m * m / second;
    auto ratio = [](double t) {
        const double g = foldedNormalMean(t);
        return g * g / (1 + t * t);
    };
    double theta = 0;
    if (r > 2 / M_PI) {
        double lo = 0, hi = 1;
        while (ratio(hi) < r && hi < 1e8)
            hi *= 2;
        for (int i = 0; i < 200 && hi - lo > 1e-15 * hi; ++i) {
            const double mid = 0.5 * (lo + hi);
            (ratio(mid) < r ? lo : hi) = mid;
        }
        theta = 0.5 * (lo + hi);
    }
    f.foldSigma = std::sqrt(second / (1 + theta * theta));
    f.foldMu = theta * f.foldSigma;
}

} // namespace

void completeFigures(Figures &f, const Limits &limits)
{
    if (!limits.tolerance || f.n == 0)
        return;
    f.outPercent = 100.0 * double(f.outCount) / double(f.n);
    f.ppm = normalPpmOutside(f.mean, f.sigmaOverall, limits);
    const double usl = limits.high;
    const double lsl = limits.low;
    if (limits.upperOnly) {
        // The spread against its own tolerance; 0 is a natural bound, so no lower index.
        const double usl = limits.spreadLimit();
        if (positive(f.sigmaWithin))
            f.cpu = (usl - f.mean) / (3 * f.sigmaWithin);
        if (positive(f.sigmaOverall))
            f.ppu = (usl - f.mean) / (3 * f.sigmaOverall);
        Bounds b = bissellBounds(f.cpu, f.n);
        f.cpuLower95 = b.lower;
        f.cpuUpper95 = b.upper;
        b = bissellBounds(f.ppu, f.n);
        f.ppuLower95 = b.lower;
        f.ppuUpper95 = b.upper;
        fitFoldedNormal(f);
        if (std::isfinite(f.foldSigma)) {
            f.foldPpm = foldedNormalUpper(usl, f.foldMu, f.foldSigma) * 1e6;
            const double median = foldedNormalQuantile(0.5, f.foldMu, f.foldSigma);
            const double top = foldedNormalQuantile(normalCdf(3), f.foldMu, f.foldSigma);
            if (top > median)
                f.foldPpu = (usl - median) / (top - median);
        }
        return;
    }
    if (positive(f.sigmaWithin)) {
        f.cp = (usl - lsl) / (6 * f.sigmaWithin);
        f.cpk = std::min(usl - f.mean, f.mean - lsl) / (3 * f.sigmaWithin);
    }
    if (positive(f.sigmaOverall)) {
        f.pp = (usl - lsl) / (6 * f.sigmaOverall);
        f.ppk = std::min(usl - f.mean, f.mean - lsl) / (3 * f.sigmaOverall);
    }
    Bounds b = chiSquareBounds(f.cp, f.n);
    f.cpLower95 = b.lower;
    f.cpUpper95 = b.upper;
    b = chiSquareBounds(f.pp, f.n);
    f.ppLower95 = b.lower;
    f.ppUpper95 = b.upper;
    b = bissellBounds(f.cpk, f.n);
    f.cpkLower95 = b.lower;
    f.cpkUpper95 = b.upper;
    b = bissellBounds(f.ppk, f.n);
    f.ppkLower95 = b.lower;
    f.ppkUpper95 = b.upper;

    f.target = limits.target();
    if (f.n >= 2 && std::isfinite(f.sigmaOverall) && f.target > lsl && f.target < usl) {
        const double n = double(f.n);
        const double off = f.mean - f.target;
        const double tau = std::sqrt(f.sigmaOverall * f.sigmaOverall + n / (n - 1) * off * off);
        if (positive(tau))
            f.cpm = std::min(usl - f.target, f.target - lsl) / (3 * tau);
    }
}

double andersonDarling(const double *x, std::size_t n, double mean, double sigma)
{
    if (n < 2 || !positive(sigma) || !std::isfinite(mean))
        return none();
    std::vector<double> z(x, x + n);
    std::sort(z.begin(), z.end());
    for (double &v : z)
        v = (v - mean) / sigma;
    // ln(1 - Phi(z)) as ln Phi(-z): the upper tail keeps its digits.
    double s = 0;
    for (std::size_t i = 0; i < n; ++i)
        s += double(2 * i + 1) * (logNormalCdf(z[i]) + logNormalCdf(-z[n - 1 - i]));
    return -double(n) - s / double(n);
}

double andersonDarlingP(double a2, std::size_t n)
{
    if (!std::isfinite(a2) || n < 8)
        return none();
    const double nn = double(n);
    const double a = a2 * (1 + 0.75 / nn + 2.25 / (nn * nn));
    double p;
    if (a >= 0.6)
        p = std::exp(1.2937 - 5.709 * a + 0.0186 * a * a);
    else if (a >= 0.34)
        p = std::exp(0.9177 - 4.279 * a - 1.38 * a * a);
    else if (a >= 0.2)
        p = 1 - std::exp(-8.318 + 42.796 * a - 59.938 * a * a);
    else
        p = 1 - std::exp(-13.436 + 101.14 * a - 223.73 * a * a);
    return std::clamp(p, 0.0, 1.0);
}

void completeFromValues(Figures &f, const double *x, std::size_t n, const Limits &limits)
{
    f.valuesChecked = true;
    f.adStatistic = andersonDarling(x, n, f.mean, f.sigmaOverall);
    f.adP = andersonDarlingP(f.adStatistic, n);
    f.ruleBreaks = 0;
    if (n == 0)
        return;
    if (limits.subgroups()) {
        const SubgroupChart c = subgroupChart(x, n, limits.subgroup, limits.subgroupS);
        const std::vector<std::uint8_t> flags =
            controlRules(c.means.data(), c.means.size(), c.centre, c.zone(), 0, limits.rules);
        for (std::size_t g = 0; g < flags.size(); ++g)
            f.ruleBreaks += flags[g] || c.spreads[g] > c.spreadUcl ||
                            (c.spreadLcl > 0 && c.spreads[g] < c.spreadLcl);
        return;
    }
    const ImrLimits l = imrLimits(f.mean, f.mrMean);
    const std::vector<std::uint8_t> flags = controlRules(x, n, l.centre, l.zone(), 0, limits.rules);
    for (std::size_t i = 0; i < n; ++i)
        f.ruleBreaks +=
            flags[i] || (i > 0 && std::isfinite(l.mrUcl) && std::fabs(x[i] - x[i - 1]) > l.mrUcl);
}

SubgroupConstants subgroupConstants(int m)
{
    const double nan = none();
    if (m < 2 || m > 10)
        return {nan, nan, nan, nan, nan, nan, nan, nan, nan};
    // d2 and d3: mean and sigma of the range of m standard normal values.
    static const double d2s[] = {1.128379, 1.692569, 2.058751, 2.325929, 2.534413,
                                 2.704357, 2.847201, 2.970026, 3.077505};
    static const double d3s[] = {0.852502, 0.888368, 0.879808, 0.864082, 0.848040,
                                 0.833205, 0.819831, 0.807834, 0.797051};
    SubgroupConstants c;
    c.d2 = d2s[m - 2];
    c.d3 = d3s[m - 2];
    c.c4 = std::sqrt(2.0 / (m - 1)) * std::exp(std::lgamma(m / 2.0) - std::lgamma((m - 1) / 2.0));
    c.a2 = 3 / (c.d2 * std::sqrt(double(m)));
    c.d3Factor = std::max(0.0, 1 - 3 * c.d3 / c.d2);
    c.d4Factor = 1 + 3 * c.d3 / c.d2;
    c.a3 = 3 / (c.c4 * std::sqrt(double(m)));
    const double k = 3 * std::sqrt(1 - c.c4 * c.c4) / c.c4;
    c.b3 = std::max(0.0, 1 - k);
    c.b4 = 1 + k;
    return c;
}

SubgroupChart subgroupChart(const double *x, std::size_t n, int m, bool useS)
{
    SubgroupChart c;
    c.size = m;
    c.useS = useS;
    if (m < 2 || m > 10)
        return c;
    const std::size_t groups = n / std::size_t(m);
    double meanSum = 0, spreadSum = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        const double *v = x + g * std::size_t(m);
        double sum = 0, lo = v[0], hi = v[0];
        for (int j = 0; j < m; ++j) {
            sum += v[j];
            lo = std::min(lo, v[j]);
            hi = std::max(hi, v[j]);
        }
        const double mean = sum / m;
        double spread = hi - lo;
        if (useS) {
            double ss = 0;
            for (int j = 0; j < m; ++j)
                ss += (v[j] - mean) * (v[j] - mean);
            spread = lo == hi ? 0 : std::sqrt(ss / (m - 1));
        }
        c.means.push_back(lo == hi ? lo : mean);
        c.spreads.push_back(spread);
        meanSum += c.means.back();
        spreadSum += spread;
    }
    if (groups == 0)
        return c;
    const SubgroupConstants k = subgroupConstants(m);
    c.centre = meanSum / double(groups);
    c.spreadCentre = spreadSum / double(groups);
    const double half = (useS ? k.a3 : k.a2) * c.spreadCentre;
    c.ucl = c.centre + half;
    c.lcl = c.centre - half;
    c.spreadUcl = (useS ? k.b4 : k.d4Factor) * c.spreadCentre;
    c.spreadLcl = (useS ? k.b3 : k.d3Factor) * c.spreadCentre;
    c.sigmaWithin = c.spreadCentre / (useS ? k.c4 : k.d2);
    return c;
}

GroupChart groupChart(const std::vector<std::vector<double>> &groups, bool useS)
{
    GroupChart g;
    g.chart.useS = useS;
    double total = 0, sigmaSum = 0;
    std::map<int, std::size_t> bySize;
    for (const std::vector<double> &v : groups) {
        const int m = int(v.size());
        if (m < 2 || m > 10) {
            ++g.leftOut;
            continue;
        }
        const SubgroupChart one = subgroupChart(v.data(), v.size(), m, useS);
        const SubgroupConstants k = subgroupConstants(m);
        g.sizes.push_back(m);
        g.chart.means.push_back(one.means[0]);
        g.chart.spreads.push_back(one.spreads[0]);
        sigmaSum += one.spreads[0] / (useS ? k.c4 : k.d2);
        for (double x : v)
            total += x;
        g.values += v.size();
        ++bySize[m];
    }
    const std::size_t kept = g.sizes.size();
    if (kept == 0)
        return g;
    const bool equal = g.equalSizes();
    // With equal sizes the mean of the means, as subgroupChart() takes it, to give its bits.
    double meanSum = 0;
    for (double m : g.chart.means)
        meanSum += m;
    g.chart.centre = equal ? meanSum / double(kept) : total / double(g.values);
    const double sigma = sigmaSum / double(kept);
    g.chart.sigmaWithin = sigma;
    for (int m : g.sizes) {
        const SubgroupConstants k = subgroupConstants(m);
        const double half = 3 * sigma / std::sqrt(double(m));
        g.ucls.push_back(g.chart.centre + half);
        g.lcls.push_back(g.chart.centre - half);
        const double centre = (useS ? k.c4 : k.d2) * sigma;
        g.spreadCentres.push_back(centre);
        g.spreadUcls.push_back((useS ? k.b4 : k.d4Factor) * centre);
        g.spreadLcls.push_back((useS ? k.b3 : k.d3Factor) * centre);
    }
    // The scalar limits: those of the commonest size, the larger on a tie.
    int common = 0;
    std::size_t most = 0;
    for (const auto &e : bySize)
        if (e.second >= most) {
            most = e.second;
            common = e.first;
        }
    const std::size_t at =
        std::size_t(std::find(g.sizes.begin(), g.sizes.end(), common) - g.sizes.begin());
    g.chart.size = common;
    g.chart.ucl = g.ucls[at];
    g.chart.lcl = g.lcls[at];
    g.chart.spreadCentre = g.spreadCentres[at];
    g.chart.spreadUcl = g.spreadUcls[at];
    g.chart.spreadLcl = g.spreadLcls[at];
    return g;
}

SubgroupChart baselineGroups(const double *x, std::size_t n, std::size_t first, std::size_t last,
                             const std::vector<bool> &excluded, int m, bool useS)
{
    std::vector<double> kept;
    if (m >= 2 && m <= 10) {
        const std::size_t size = std::size_t(m);
        for (std::size_t g = (first + size - 1) / size; (g + 1) * size - 1 <= last; ++g) {
            if ((g + 1) * size > n)
                break;
            bool out = false;
            for (std::size_t i = g * size; i < (g + 1) * size; ++i)
                out = out || (i < excluded.size() && excluded[i]);
            if (!out)
                kept.insert(kept.end(), x + g * size, x + (g + 1) * size);
        }
    }
    SubgroupChart c = subgroupChart(kept.data(), kept.size(), m, useS);
    if (c.means.size() < 2) {
        c.centre = c.ucl = c.lcl = none();
        c.spreadCentre = c.spreadUcl = c.spreadLcl = c.sigmaWithin = none();
    }
    return c;
}

Figures computeFigures(const double *x, std::size_t n, const Limits &limits)
{
    return computeFiguresOf(
        n, [x](std::size_t i) { return x[i]; }, limits);
}

int binCount(std::size_t n)
{
    if (n == 0)
        return 0;
    const int k = int(std::ceil(std::sqrt(double(n))));
    return std::min(30, std::max(5, k));
}

ImrLimits imrLimits(double mean, double mrMean)
{
    ImrLimits l;
    l.centre = mean;
    if (!std::isfinite(mrMean))
        return l;
    l.ucl = mean + imrFactor * mrMean;
    l.lcl = mean - imrFactor * mrMean;
    l.mrCentre = mrMean;
    l.mrUcl = mrFactor * mrMean;
    return l;
}

ImrLimits baselineLimits(const double *x, std::size_t n, const std::vector<bool> &excluded)
{
    double sum = 0, mr = 0, previous = 0;
    std::size_t kept = 0, ranges = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (i < excluded.size() && excluded[i])
            continue;
        sum += x[i];
        if (kept > 0) {
            mr += std::fabs(x[i] - previous);
            ++ranges;
        }
        previous = x[i];
        ++kept;
    }
    if (kept < 2)
        return ImrLimits();
    return imrLimits(sum / double(kept), mr / double(ranges));
}

std::vector<std::uint8_t> westernElectric(const double *x, std::size_t n, double centre,
                                          double sigma, std::size_t from)
{
    return controlRules(x, n, centre, sigma, from, westernElectricRules);
}

std::vector<std::uint8_t> controlRules(const double *x, std::size_t n, double centre, double sigma,
                                       std::size_t from, unsigned mask)
{
    std::vector<std::uint8_t> flags(from < n ? n - from : 0, 0);
    if (!std::isfinite(centre))
        return flags;
    const bool zones = positive(sigma);
    // Side of a point beyond k sigma: +1 above, -1 below, 0 inside.
    auto beyond = [&](std::size_t j, double k) {
        const double d = x[j] - centre;
        return d > k * sigma ? 1 : (d < -k * sigma ? -1 : 0);
    };
    for (std::size_t i = from; i < n; ++i) {
        std::uint8_t f = 0;
        if (zones) {
            if (beyond(i, 3) != 0)
                f |= RuleBeyond3;
            const int s2 = beyond(i, 2);
            if (s2 != 0) {
                int same = 0;
                for (std::size_t j = i >= 2 ? i - 2 : 0; j <= i; ++j)
                    same += beyond(j, 2) == s2;
                if (same >= 2)
                    f |= Rule2of3;
            }
            const int s1 = beyond(i, 1);
            if (s1 != 0) {
                int same = 0;
                for (std::size_t j = i >= 4 ? i - 4 : 0; j <= i; ++j)
                    same += beyond(j, 1) == s1;
                if (same >= 4)
                    f |= Rule4of5;
            }
        }
        if (i >= 7) {
            int above = 0, below = 0;
            for (std::size_t j = i - 7; j <= i; ++j) {
                above += x[j] > centre;
                below += x[j] < centre;
            }
            if (above == 8 || below == 8)
                f |= RuleRun8;
        }
        // Six rising (or falling) in a row: five steps of one sign, none flat.
        if (i >= 5) {
            int up = 0, down = 0;
            for (std::size_t j = i - 4; j <= i; ++j) {
                up += x[j] > x[j - 1];
                down += x[j] < x[j - 1];
            }
            if (up == 5 || down == 5)
                f |= RuleTrend6;
        }
        if (i >= 13) {
            bool alternate = true;
            for (std::size_t j = i - 11; j <= i && alternate; ++j) {
                const double a = x[j - 1] - x[j - 2], b = x[j] - x[j - 1];
                alternate = (a < 0 && b > 0) || (a > 0 && b < 0);
            }
            if (alternate)
                f |= RuleAlternate14;
        }
        if (zones && i >= 14) {
            bool within = true;
            for (std::size_t j = i - 14; j <= i && within; ++j)
                within = std::fabs(x[j] - centre) < sigma;
            if (within)
                f |= RuleWithin15;
        }
        if (zones && i >= 7) {
            bool outside = true;
            int above = 0;
            for (std::size_t j = i - 7; j <= i && outside; ++j) {
                outside = beyond(j, 1) != 0;
                above += beyond(j, 1) > 0;
            }
            if (outside && above > 0 && above < 8)
                f |= RuleOutside8;
        }
        flags[i - from] = std::uint8_t(f & mask);
    }
    return flags;
}

void Accumulator::clear()
{
    xs.clear();
    mins.clear();
    maxs.clear();
    mean = m2 = minV = maxV = mrSum = 0;
    outCount = 0;
    groupRSum = groupSSum = 0;
    groups = 0;
    gridSet = false;
    gridExp = 0;
    gridBase = 0;
    grid.clear();
    steps.clear();
    stepsValid = true;
}

void Accumulator::setDecimals(int d)
{
    d = std::min(d, 15);
    if (d == decimals)
        return;
    decimals = d;
    stepScale = d >= 0 ? std::pow(10.0, d) : 1;
    steps.clear();
    stepsValid = true;
    if (d >= 0)
        for (double x : xs)
            stepAdd(x);
}

void Accumulator::stepAdd(double x)
{
    if (decimals < 0 || !std::isfinite(x))
        return;
    // Multiplied, not divided by 10^-d: 17.3 * 10 is 173 where 17.3 / 0.1 is 172.99...
    const double k = std::round(x * stepScale);
    if (std::fabs(k) > 0x1p52) {
        stepsValid = false;
        steps.clear();
        return;
    }
    if (stepsValid)
        ++steps[std::int64_t(k)];
}

Histogram Accumulator::stepHistogram() const
{
    Histogram h;
    const std::int64_t first = steps.begin()->first;
    const std::int64_t span = steps.rbegin()->first - first + 1;
    const std::int64_t k = binCount(xs.size());
    // Bins of whole steps: as few steps each as keeps within the rule's number of bins.
    const std::int64_t per = (span + k - 1) / k;
    const std::int64_t bins = (span + per - 1) / per;
    h.counts.assign(std::size_t(bins), 0);
    for (std::int64_t b = 0; b <= bins; ++b)
        h.edges.push_back((double(first + b * per) - 0.5) / stepScale);
    for (const auto &c : steps)
        h.counts[std::size_t((c.first - first) / per)] += c.second;
    return h;
}

void Accumulator::add(double x)
{
    xs.push_back(x);
    const std::size_t n = xs.size();
    // Welford's update: no cancellation with large values of small spread.
    const double delta = x - mean;
    mean += delta / double(n);
    m2 += delta * (x - mean);
    if (n == 1) {
        minV = maxV = x;
    } else {
        minV = std::min(minV, x);
        maxV = std::max(maxV, x);
        mrSum += std::fabs(x - xs[n - 2]);
    }
    if (lim.outside(x))
        ++outCount;
    gridAdd(x);
    stepAdd(x);
    groupsAdd();
}

void Accumulator::groupsAdd()
{
    if (!lim.subgroups() || xs.size() % std::size_t(lim.subgroup) != 0)
        return;
    const SubgroupChart c = stats::subgroupChart(xs.data() + xs.size() - std::size_t(lim.subgroup),
                                                 std::size_t(lim.subgroup), lim.subgroup, false);
    const SubgroupChart s = stats::subgroupChart(xs.data() + xs.size() - std::size_t(lim.subgroup),
                                                 std::size_t(lim.subgroup), lim.subgroup, true);
    groupRSum += c.spreads.front();
    groupSSum += s.spreads.front();
    ++groups;
}

void Accumulator::regroup()
{
    groupRSum = groupSSum = 0;
    groups = 0;
    if (!lim.subgroups())
        return;
    const SubgroupChart c = stats::subgroupChart(xs.data(), xs.size(), lim.subgroup, false);
    const SubgroupChart s = stats::subgroupChart(xs.data(), xs.size(), lim.subgroup, true);
    for (std::size_t g = 0; g < c.spreads.size(); ++g) {
        groupRSum += c.spreads[g];
        groupSSum += s.spreads[g];
    }
    groups = c.spreads.size();
}

void Accumulator::addRange(double x, double min, double max)
{
    // Rows added before without extremes have none to be judged by.
    mins.resize(xs.size(), none());
    maxs.resize(xs.size(), none());
    mins.push_back(min);
    maxs.push_back(max);
    const std::size_t before = outCount;
    add(x);
    if (outCount == before && partOut(xs.size() - 1))
        ++outCount;
}

bool Accumulator::partOut(std::size_t i) const
{
    if (i < mins.size())
        return lim.outsideRange(mins[i], maxs[i], xs[i]);
    return lim.outside(xs[i]);
}

void Accumulator::removeAt(std::size_t i)
{
    if (i >= xs.size())
        return;
    xs.erase(xs.begin() + std::ptrdiff_t(i));
    if (i < mins.size()) {
        mins.erase(mins.begin() + std::ptrdiff_t(i));
        maxs.erase(maxs.begin() + std::ptrdiff_t(i));
    }
    rebuild();
}

void Accumulator::setLimits(const Limits &limits)
{
    const bool regrouped = limits.subgroup != lim.subgroup;
    lim = limits;
    outCount = 0;
    for (std::size_t i = 0; i < xs.size(); ++i)
        outCount += partOut(i);
    if (regrouped)
        regroup();
}

void Accumulator::rebuild()
{
    std::vector<double> old, oldMins, oldMaxs;
    old.swap(xs);
    oldMins.swap(mins);
    oldMaxs.swap(maxs);
    clear();
    xs.reserve(old.size());
    for (std::size_t i = 0; i < old.size(); ++i) {
        if (i < oldMins.size())
            addRange(old[i], oldMins[i], oldMaxs[i]);
        else
            add(old[i]);
    }
}

Figures Accumulator::figures() const
{
    Figures f;
    const std::size_t n = xs.size();
    f.n = n;
    f.outCount = outCount;
    if (n == 0)
        return f;
    const bool constant = minV == maxV;
    f.mean = constant ? minV : mean;
    f.min = minV;
    f.max = maxV;
    f.range = maxV - minV;
    if (n >= 2) {
        f.sigmaOverall = constant ? 0 : std::sqrt(std::max(0.0, m2) / double(n - 1));
        f.mrMean = constant ? 0 : mrSum / double(n - 1);
        f.sigmaWithin = f.mrMean / d2;
    }
    if (lim.subgroups()) {
        // The same sum the two-pass chart makes, so both give the same sigma.
        const SubgroupConstants k = subgroupConstants(lim.subgroup);
        f.subgroupCount = groups;
        f.sigmaWithin = groups == 0 ? none()
                                    : (lim.subgroupS ? groupSSum / double(groups) / k.c4
                                                     : groupRSum / double(groups) / k.d2);
    }
    completeFigures(f, lim);
    return f;
}

Figures Accumulator::fullFigures() const
{
    Figures f = figures();
    completeFromValues(f, xs.data(), xs.size(), lim);
    return f;
}

SubgroupChart Accumulator::subgroupChart() const
{
    SubgroupChart c = stats::subgroupChart(xs.data(), xs.size(), lim.subgroup, lim.subgroupS);
    if (frozenGroupsApply()) {
        c.centre = frozenGroups.centre;
        c.ucl = frozenGroups.ucl;
        c.lcl = frozenGroups.lcl;
        c.spreadCentre = frozenGroups.spreadCentre;
        c.spreadUcl = frozenGroups.spreadUcl;
        c.spreadLcl = frozenGroups.spreadLcl;
    }
    return c;
}

ImrLimits Accumulator::controlLimits() const
{
    if (hasFrozen)
        return frozen;
    const Figures f = figures();
    return imrLimits(f.mean, f.mrMean);
}

std::vector<std::uint8_t> Accumulator::rules(std::size_t from, std::size_t end) const
{
    const ImrLimits l = controlLimits();
    return controlRules(xs.data(), std::min(end, xs.size()), l.centre, l.zone(), from, lim.rules);
}

void Accumulator::gridAdd(double x)
{
    if (!std::isfinite(x))
        return;
    if (!gridSet) {
        if (minV == maxV)
            return; // one value so far: no width to grid by
        // Cells of the largest power of two that puts the span on about half the grid, so
        // display bins always take many cells each.
        const double span = maxV - minV;
        gridExp = int(std::ceil(std::log2(span / double(gridCells / 2))));
        const double reach = std::max(std::fabs(minV), std::fabs(maxV));
        while (std::ldexp(reach, -gridExp) > 0x1p60)
            ++gridExp;
        gridBase = std::int64_t(std::floor(std::ldexp(minV, -gridExp)));
        const auto top = std::int64_t(std::floor(std::ldexp(maxV, -gridExp)));
        grid.assign(std::size_t(top - gridBase + 1), 0);
        gridSet = true;
        for (double v : xs)
            if (std::isfinite(v))
                ++grid[std::size_t(std::int64_t(std::floor(std::ldexp(v, -gridExp))) - gridBase)];
        return;
    }
    double k = std::floor(std::ldexp(x, -gridExp));
    auto spanWith = [&](double kk) {
        const double top = double(gridBase) + double(grid.size()) - 1;
        return std::max(kk, top) - std::min(kk, double(gridBase)) + 1;
    };
    while (spanWith(k) > double(gridCells)) {
        gridCoarsen();
        k = std::floor(std::ldexp(x, -gridExp));
    }
    const auto cell = std::int64_t(k);
    if (cell < gridBase) {
        grid.insert(grid.begin(), std::size_t(gridBase - cell), 0);
        gridBase = cell;
    } else if (cell >= gridBase + std::int64_t(grid.size())) {
        grid.resize(std::size_t(cell - gridBase + 1), 0);
    }
    ++grid[std::size_t(cell - gridBase)];
}

void Accumulator::gridCoarsen()
{
    const std::int64_t base = halfDown(gridBase);
    const std::int64_t top = halfDown(gridBase + std::int64_t(grid.size()) - 1);
    std::vector<std::size_t> merged(std::size_t(top - base + 1), 0);
    for (std::size_t i = 0; i < grid.size(); ++i)
        merged[std::size_t(halfDown(gridBase + std::int64_t(i)) - base)] += grid[i];
    grid.swap(merged);
    gridBase = base;
    ++gridExp;
}

Histogram Accumulator::histogram() const
{
    Histogram h;
    const std::size_t n = xs.size();
    const int k = binCount(n);
    if (k == 0 || !std::isfinite(minV) || !std::isfinite(maxV))
        return h;
    if (decimals >= 0 && stepsValid && !steps.empty())
        return stepHistogram();
    if (!gridSet) {
        // Equal values: the fewest bins, the value in the middle one.
        const double u = minV != 0 ? std::fabs(minV) * 0.01 : 1.0;
        for (int j = 0; j <= 5; ++j)
            h.edges.push_back(minV + (j - 2.5) * u);
        h.counts.assign(5, 0);
        h.counts[2] = n;
        return h;
    }
    std::size_t first = 0, last = grid.size() - 1;
    while (first < last && grid[first] == 0)
        ++first;
    while (last > first && grid[last] == 0)
        --last;
    const auto cells = std::int64_t(last - first + 1);
    const std::int64_t per = (cells + k - 1) / k;
    const std::int64_t bins = (cells + per - 1) / per;
    const std::int64_t lo = gridBase + std::int64_t(first);
    h.counts.assign(std::size_t(bins), 0);
    for (std::int64_t b = 0; b <= bins; ++b)
        h.edges.push_back(std::ldexp(double(lo + b * per), gridExp));
    for (std::size_t i = first; i <= last; ++i)
        h.counts[std::size_t(std::int64_t(i - first) / per)] += grid[i];
    return h;
}

} // namespace stats

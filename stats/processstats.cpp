#include "processstats.h"

#include <algorithm>

namespace stats {

namespace {

bool positive(double v) { return std::isfinite(v) && v > 0; }

// floor(a / 2) for negative numbers too.
std::int64_t halfDown(std::int64_t a) { return a >= 0 ? a / 2 : -((-a + 1) / 2); }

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
}

Figures computeFigures(const double *x, std::size_t n, const Limits &limits)
{
    return computeFiguresOf(n, [x](std::size_t i) { return x[i]; }, limits);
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

std::vector<std::uint8_t> westernElectric(const double *x, std::size_t n, double centre,
                                          double sigma, std::size_t from)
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
        flags[i - from] = f;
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
    lim = limits;
    outCount = 0;
    for (std::size_t i = 0; i < xs.size(); ++i)
        outCount += partOut(i);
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
    completeFigures(f, lim);
    return f;
}

ImrLimits Accumulator::controlLimits() const
{
    const Figures f = figures();
    return imrLimits(f.mean, f.mrMean);
}

std::vector<std::uint8_t> Accumulator::rules(std::size_t from, std::size_t end) const
{
    const ImrLimits l = controlLimits();
    return westernElectric(xs.data(), std::min(end, xs.size()), l.centre, l.zone(), from);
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

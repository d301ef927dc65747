#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <vector>

// Process statistics of a measurement table: capability indices, the normal model's expected
// share outside the tolerance, histogram bins and the individuals / moving-range control chart
// with the first four Western Electric rules. Plain functions and one accumulator that takes a
// measurement in constant time; no Qt, no I/O.
namespace stats {

constexpr double none()
{
    return std::numeric_limits<double>::quiet_NaN();
}

// d2 of a moving range of two consecutive values; the I-MR chart factors that follow from it.
constexpr double d2 = 1.128;
constexpr double imrFactor = 2.66; // 3 / d2, rounded as the charts print it
constexpr double mrFactor = 3.267; // D4 for n = 2

// The tolerance the figures are judged against. In range mode a part is judged by its spread
// max - min, which has a tolerance of its own from 0 (a natural bound, not judged) to
// spreadLimit(); min and max are judged against the position limits only where that check
// is on. A part is out when any check it is under fails. A value at a limit is outside, as
// the indicator shows it.
struct Limits {
    bool tolerance = false; // tolerance control on
    bool upperOnly = false; // range mode: the figures are spreads
    double low = none();
    double high = none();
    double spreadHigh = none();  // range mode: the spread's upper bound; NaN: the upper limit
    bool checkPositions = false; // range mode: min and max against low and high as well
    double nominal = none();     // Cpm's target; NaN: the middle of the tolerance
    // How the process is charted, which the figures depend on too: subgroups of this many
    // consecutive values (1: individuals, I-MR), their spread by s rather than R, and the
    // rules a point is judged by (bits of Rule).
    int subgroup = 1;
    bool subgroupS = false;
    unsigned rules = 0x0F;

    double target() const { return std::isfinite(nominal) ? nominal : (low + high) / 2; }
    bool subgroups() const { return subgroup >= 2 && subgroup <= 10; }

    double spreadLimit() const { return std::isfinite(spreadHigh) ? spreadHigh : high; }
    // The figure alone: a single reading, or a spread in range mode.
    bool outside(double x) const
    {
        if (!tolerance)
            return false;
        if (upperOnly)
            return x >= spreadLimit();
        return x >= high || x <= low;
    }
    // A range measurement: its spread and, where the check is on, its extremes.
    bool outsideRange(double min, double max, double spread) const
    {
        if (!tolerance)
            return false;
        if (spread >= spreadLimit())
            return true;
        return checkPositions && (min <= low || max >= high);
    }
};

// Every figure is NaN where it is undefined (n < 2, sigma 0, tolerance control off).
struct Figures {
    std::size_t n = 0;
    double mean = none();
    double min = none();
    double max = none();
    double range = none();        // max - min
    double sigmaOverall = none(); // sample standard deviation (n - 1)
    double mrMean = none();       // mean moving range of consecutive values
    double sigmaWithin = none();  // mrMean / d2
    double cp = none(), cpk = none(), pp = none(), ppk = none(); // two-sided tolerance
    double cpu = none(), ppu = none();                           // upper limit only
    std::size_t outCount = 0;
    double outPercent = none();
    double ppm = none(); // expected parts per million outside, normal model with sigmaOverall

    // Two-sided 95 % confidence bounds: Cp and Pp by the chi-square interval of sigma on n - 1
    // degrees of freedom, Cpk, Ppk, Cpu and Ppu by Bissell's approximation.
    double cpLower95 = none(), cpUpper95 = none(), cpkLower95 = none(), cpkUpper95 = none();
    double ppLower95 = none(), ppUpper95 = none(), ppkLower95 = none(), ppkUpper95 = none();
    double cpuLower95 = none(), cpuUpper95 = none(), ppuLower95 = none(), ppuUpper95 = none();
    // Taguchi's index against the target (Limits::target()), with the overall spread about it:
    // min(USL - T, T - LSL) / (3 sqrt(sum (x - T)^2 / (n - 1))). NaN with T outside the
    // tolerance or in range mode.
    double cpm = none();
    double target = none();

    // Range mode: the spread from a folded normal |X|, X ~ N(foldMu, foldSigma), fitted by its
    // first two moments; its expected share above the bound and Ppu by the percentile method
    // on that model, (USL - x50) / (x99.865 - x50).
    double foldMu = none(), foldSigma = none(), foldPpm = none(), foldPpu = none();

    // Figures that need the values themselves (set by computeFigures and
    // Accumulator::fullFigures, NaN or unset in Accumulator::figures).
    double adStatistic = none(); // Anderson-Darling A^2 against the fitted normal
    double adP = none();         // its p-value (D'Agostino and Stephens), n >= 8
    bool valuesChecked = false;  // ruleBreaks and the fields above were computed
    std::size_t ruleBreaks = 0;  // points breaking a rule in force, or a range above its UCL
    // Subgroups: how many complete subgroups gave sigmaWithin.
    std::size_t subgroupCount = 0;

    // Too few values for the indices to mean much.
    bool fewValues() const { return n < minCapabilityValues; }
    static constexpr std::size_t minCapabilityValues = 25;
};

// Capability indices and the normal model from the moments; fills the fields after the
// moments (mean, sigmaOverall, sigmaWithin) and outCount are set.
void completeFigures(Figures &f, const Limits &limits);

// The figures that need the values (rule breaks, normality), x in table order.
void completeFromValues(Figures &f, const double *x, std::size_t n, const Limits &limits);

// Anderson-Darling A^2 of x against a normal of the given mean and sigma, and the p-value of
// the test with both estimated (NaN below 8 values or with sigma 0).
double andersonDarling(const double *x, std::size_t n, double mean, double sigma);
double andersonDarlingP(double a2, std::size_t n);

// Subgroup constants for size m in 2..10 (NaN elsewhere).
struct SubgroupConstants {
    double d2, d3, c4, a2, d3Factor, d4Factor, a3, b3, b4;
};
SubgroupConstants subgroupConstants(int m);

// X-bar and R or S chart of consecutive subgroups of size m; an incomplete last one is left out.
struct SubgroupChart {
    int size = 0;
    bool useS = false;
    std::vector<double> means, spreads;                 // per subgroup: mean and R (or s)
    double centre = none(), ucl = none(), lcl = none(); // X-bar
    double spreadCentre = none(), spreadUcl = none(), spreadLcl = none(); // R or S
    double sigmaWithin = none(); // R-bar / d2 or s-bar / c4
    double zone() const { return (ucl - centre) / 3; }
};
SubgroupChart subgroupChart(const double *x, std::size_t n, int m, bool useS);
// X-bar and R or S chart of subgroups given as they were taken, whose sizes may differ: one
// press of record-in-all is one subgroup, the rows of every indicator of one characteristic,
// and an indicator that missed a press leaves its group smaller. Groups outside 2..10 values
// are left out and counted. Each group is charted with the constants of its own size: sigma
// within is the mean of R_i / d2(n_i) (s_i / c4(n_i) for S), group i's X-bar limits are
// centre -+ 3 sigma / sqrt(n_i), its spread's centre d2(n_i) sigma (c4(n_i) sigma) with
// D3, D4 (B3, B4) of n_i. The centre is the mean of all values kept. With equal sizes this is
// subgroupChart()'s chart; chart.size and its scalar limits are those of the commonest size
// (the larger on a tie).
struct GroupChart {
    SubgroupChart chart;
    std::vector<int> sizes;         // per kept group
    std::vector<double> ucls, lcls; // X-bar limits per kept group
    std::vector<double> spreadCentres, spreadUcls, spreadLcls;
    std::size_t leftOut = 0; // groups of fewer than 2 (or more than 10) values
    std::size_t values = 0;  // values in the kept groups
    bool equalSizes() const
    {
        return std::adjacent_find(sizes.begin(), sizes.end(), std::not_equal_to<int>()) ==
               sizes.end();
    }
};
GroupChart groupChart(const std::vector<std::vector<double>> &groups, bool useS);
// Limits of the subgroup chart frozen from a baseline, points first..last (positions in x,
// grouped from 0 as the chart groups them): of the subgroups that lie wholly within it and
// hold no excluded point (excluded[i] for position i). Limits NaN below two such subgroups.
SubgroupChart baselineGroups(const double *x, std::size_t n, std::size_t first, std::size_t last,
                             const std::vector<bool> &excluded, int m, bool useS);

// All figures of a table in two passes: the reference the accumulator must agree with.
Figures computeFigures(const double *x, std::size_t n, const Limits &limits);
// The same over values read where they are kept: x(i) is value i. The same arithmetic in
// the same order, so both give the same bits.
template <typename At> Figures computeFiguresOf(std::size_t n, At &&x, const Limits &limits);
// The same with the verdict of each part given: out(i) is true when part i is out (a range
// measurement judged by its extremes too).
template <typename At, typename Out>
Figures computeFiguresOf(std::size_t n, At &&x, const Limits &limits, Out &&out);

// Expected share outside the limits in ppm for a normal distribution; NaN when sigma is not
// positive or tolerance control is off.
double normalPpmOutside(double mean, double sigma, const Limits &limits);

// Number of histogram bins: the square-root rule, bounded to 5..30.
int binCount(std::size_t n);

struct Histogram {
    std::vector<double> edges; // bins + 1 increasing edges; bin i is [edges[i], edges[i+1])
    std::vector<std::size_t> counts;
};

struct ImrLimits {
    double centre = none(), ucl = none(), lcl = none(); // individuals
    double mrCentre = none(), mrUcl = none();           // moving ranges (LCL 0)
    // One sigma of the individuals chart's zones: a third of UCL - centre.
    double zone() const { return (ucl - centre) / 3; }
};
ImrLimits imrLimits(double mean, double mrMean);
// Limits frozen from a baseline of n points: the mean and MR̄ of the points not excluded,
// each moving range taken between consecutive kept points. NaN limits below two kept points.
ImrLimits baselineLimits(const double *x, std::size_t n, const std::vector<bool> &excluded);

// Western Electric rules, as bits of a point's flags.
// Rules 5-8 are Nelson's that Western Electric lacks.
enum Rule : std::uint8_t {
    RuleBeyond3 = 1,      // 1: a point beyond a control limit
    Rule2of3 = 2,         // 2: two of three consecutive points beyond 2 sigma on one side
    Rule4of5 = 4,         // 3: four of five consecutive points beyond 1 sigma on one side
    RuleRun8 = 8,         // 4: eight consecutive points on one side of the centre line
    RuleTrend6 = 16,      // 5: six points in a row steadily rising or falling
    RuleAlternate14 = 32, // 6: fourteen points in a row alternating up and down
    RuleWithin15 = 64,    // 7: fifteen points in a row within 1 sigma of the centre
    RuleOutside8 = 128,   // 8: eight points in a row beyond 1 sigma, on both sides
};
constexpr unsigned westernElectricRules = 0x0F;
constexpr unsigned allRules = 0xFF;
// The rules in `mask` on points [from, n), as westernElectric() does for rules 1-4.
std::vector<std::uint8_t> controlRules(const double *x, std::size_t n, double centre, double sigma,
                                       std::size_t from, unsigned mask);
// Flags of points [from, n) of x against the centre line and zone sigma; the points before
// `from` are the rules' context. A point is flagged when it completes a pattern and is itself
// part of it. Returns n - from flags.
std::vector<std::uint8_t> westernElectric(const double *x, std::size_t n, double centre,
                                          double sigma, std::size_t from);

// Keeps a table's figures current: add() is constant time, whatever the table's size.
// Removal in the middle and a change of the limits are rare operator actions and rebuild.
class Accumulator
{
public:
    void clear();
    void add(double x);
    // A range measurement: its spread x and its extremes, which its verdict may need.
    void addRange(double x, double min, double max);
    void removeAt(std::size_t i);
    void setLimits(const Limits &limits);
    const Limits &limits() const { return lim; }
    // Decimals of the readings (their step is 10^-decimals); below 0: not known. With a step
    // the histogram's bins are whole steps wide and their edges half a step off the values.
    void setDecimals(int decimals);

    std::size_t size() const { return xs.size(); }
    const std::vector<double> &values() const { return xs; }
    Figures figures() const;
    // figures() with what needs a pass over the values: rule breaks, normality (a sort).
    Figures fullFigures() const;
    // The chart's limits: the table's own, or those frozen from a baseline once set.
    ImrLimits controlLimits() const;
    // The subgroup chart of the values (Limits::subgroup of 2..10), a pass over them.
    SubgroupChart subgroupChart() const;
    void setFrozenLimits(const ImrLimits &l)
    {
        frozen = l;
        hasFrozen = true;
    }
    void clearFrozenLimits() { hasFrozen = false; }
    bool hasFrozenLimits() const { return hasFrozen; }
    // A subgroup chart's limits frozen from a baseline: subgroupChart() is judged by them
    // while the chart is of their size and kind (R or S).
    void setFrozenGroups(const SubgroupChart &l)
    {
        frozenGroups = l;
        hasFrozenGroups = true;
    }
    void clearFrozenGroups() { hasFrozenGroups = false; }
    bool frozenGroupsApply() const
    {
        return hasFrozenGroups && frozenGroups.size == lim.subgroup &&
               frozenGroups.useS == lim.subgroupS;
    }
    // At most binCount(n) bins over the data, exact counts. With the readings' step known,
    // each bin is a whole number of steps and every value lies a half step or more inside
    // its bin; a pass over the distinct values. Otherwise binCount(n) bins over a fine grid
    // (a few thousand cells). Never a pass over the table.
    Histogram histogram() const;
    // Rule flags (the rules in force) of points [from, end) against the I chart's limits.
    std::vector<std::uint8_t> rules(std::size_t from, std::size_t end = SIZE_MAX) const;

private:
    void rebuild();
    void gridAdd(double x);
    void gridCoarsen();

    Limits lim;
    bool partOut(std::size_t i) const;
    ImrLimits frozen;
    bool hasFrozen = false;
    SubgroupChart frozenGroups;
    bool hasFrozenGroups = false;

    std::vector<double> xs;
    // Extremes of range measurements, parallel to xs; empty for single readings.
    std::vector<double> mins, maxs;
    double mean = 0, m2 = 0, minV = 0, maxV = 0, mrSum = 0;
    std::size_t outCount = 0;
    // Sums of the complete subgroups' R and s, kept as they complete.
    double groupRSum = 0, groupSSum = 0;
    std::size_t groups = 0;
    void groupsAdd();
    void regroup();

    // Histogram grid: fine cells of width 2^exp anchored at 0, cell k = [k w, (k + 1) w).
    // Widened by doubling so it never spans more than gridCells; display bins are unions of
    // cells, so their counts are exact.
    static constexpr std::int64_t gridCells = 4096;
    bool gridSet = false;
    int gridExp = 0;
    std::int64_t gridBase = 0;
    std::vector<std::size_t> grid;

    // Counts per reading step k (the value k / stepScale) while the step is known.
    int decimals = -1;
    double stepScale = 1;
    bool stepsValid = true; // false once a value lay too far out to count in steps
    std::map<std::int64_t, std::size_t> steps;
    void stepAdd(double x);
    Histogram stepHistogram() const;
};

template <typename At> Figures computeFiguresOf(std::size_t n, At &&x, const Limits &limits)
{
    return computeFiguresOf(n, x, limits, [&](std::size_t i) { return limits.outside(x(i)); });
}

template <typename At, typename Out>
Figures computeFiguresOf(std::size_t n, At &&x, const Limits &limits, Out &&out)
{
    Figures f;
    f.n = n;
    if (n == 0)
        return f;
    double sum = 0;
    f.min = f.max = x(0);
    for (std::size_t i = 0; i < n; ++i) {
        const double v = x(i);
        sum += v;
        f.min = std::min(f.min, v);
        f.max = std::max(f.max, v);
        if (out(i))
            ++f.outCount;
    }
    f.mean = sum / double(n);
    f.range = f.max - f.min;
    if (n >= 2) {
        double ss = 0, mr = 0;
        double previous = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double v = x(i);
            ss += (v - f.mean) * (v - f.mean);
            if (i > 0)
                mr += std::fabs(v - previous);
            previous = v;
        }
        // Equal values give exactly 0, not the rounding residue of the mean.
        const bool constant = f.min == f.max;
        f.sigmaOverall = constant ? 0 : std::sqrt(ss / double(n - 1));
        f.mrMean = constant ? 0 : mr / double(n - 1);
        f.sigmaWithin = f.mrMean / d2;
        if (constant)
            f.mean = f.min;
    }
    std::vector<double> values(n);
    for (std::size_t i = 0; i < n; ++i)
        values[i] = x(i);
    if (limits.subgroups()) {
        const SubgroupChart c = subgroupChart(values.data(), n, limits.subgroup, limits.subgroupS);
        f.sigmaWithin = c.sigmaWithin;
        f.subgroupCount = c.means.size();
    }
    completeFigures(f, limits);
    completeFromValues(f, values.data(), n, limits);
    return f;
}

} // namespace stats

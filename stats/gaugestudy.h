#pragma once

#include <cmath>
#include <limits>
#include <string>
#include <vector>

// Measurement-system studies: the type 1 study of one gauge on a reference part and the crossed
// gauge R&R by the average-and-range method and by two-way ANOVA with interaction. Plain
// functions, no Qt, no I/O. A figure that is not defined by the data (a zero divisor) is NaN.
namespace stats
{

// The regularized incomplete beta function I_x(a, b), a, b > 0, 0 <= x <= 1.
double incompleteBeta(double a, double b, double x);
// Upper tail P(F > f) of the F distribution with d1, d2 degrees of freedom; 0 for f = +inf.
double fUpperTail(double f, double d1, double d2);

struct Type1Params {
    double reference = std::numeric_limits<double>::quiet_NaN(); // xm
    double tolerance = std::numeric_limits<double>::quiet_NaN(); // T, the width
    double cgShare = 0.2;   // share of T against the gauge's spread in Cg
    double cgSpread = 6.0;  // Cg's spread in s
    double cgkShare = 0.1;  // share of T around xm in Cgk
    double cgkSpread = 3.0; // Cgk's spread in s
    // The reading step; NaN: the smallest step between distinct values read.
    double resolution = std::numeric_limits<double>::quiet_NaN();
};

struct Type1Result {
    int n = 0;
    double mean = std::numeric_limits<double>::quiet_NaN();
    double s = std::numeric_limits<double>::quiet_NaN();
    double bias = std::numeric_limits<double>::quiet_NaN();
    double cg = std::numeric_limits<double>::quiet_NaN();
    double cgk = std::numeric_limits<double>::quiet_NaN();
    double resolution = std::numeric_limits<double>::quiet_NaN(); // the step judged
    bool resolutionOk = false;                                    // step <= 5 % of T
    bool capable = false;                                         // Cg and Cgk >= 1.33
};

constexpr double gaugeCapable = 1.33;

Type1Result type1Study(const std::vector<double> &values, const Type1Params &p);

// A crossed study: every appraiser measures every part the same number of times.
struct GaugeData {
    int parts = 0;
    int appraisers = 0;
    int trials = 0;
    std::vector<double> values; // by appraiser, then part, then trial; NaN: not measured

    GaugeData() = default;
    GaugeData(int n, int k, int r)
        : parts(n), appraisers(k), trials(r),
          values(std::size_t(n > 0 && k > 0 && r > 0 ? n * k * r : 0),
                 std::numeric_limits<double>::quiet_NaN())
    {
    }
    std::size_t index(int part, int appraiser, int trial) const
    {
        return (std::size_t(appraiser) * parts + part) * trials + trial;
    }
    double at(int part, int appraiser, int trial) const
    {
        return values[index(part, appraiser, trial)];
    }
    void set(int part, int appraiser, int trial, double v)
    {
        values[index(part, appraiser, trial)] = v;
    }
    // Every cell holds a finite value and the design has at least 2 parts, appraisers, trials.
    bool complete() const;
};

// The figures both methods give. ev, av, grr, pv, tv are standard deviations (1 sigma);
// percentages of TV and of the tolerance's width against 6 sigma.
struct GrrFigures {
    double ev = std::numeric_limits<double>::quiet_NaN();
    double av = std::numeric_limits<double>::quiet_NaN();
    double grr = std::numeric_limits<double>::quiet_NaN();
    double pv = std::numeric_limits<double>::quiet_NaN();
    double tv = std::numeric_limits<double>::quiet_NaN();
    double percentEvTv = std::numeric_limits<double>::quiet_NaN();
    double percentAvTv = std::numeric_limits<double>::quiet_NaN();
    double percentGrrTv = std::numeric_limits<double>::quiet_NaN();
    double percentPvTv = std::numeric_limits<double>::quiet_NaN();
    double percentGrrTol = std::numeric_limits<double>::quiet_NaN();
    double ndc = std::numeric_limits<double>::quiet_NaN(); // floor(1.41 PV / GRR)
};

// K1 (by trials), K2 (by appraisers), K3 (by parts) of the reference manual; NaN outside its
// table.
double grrK1(int trials);
double grrK2(int appraisers);
double grrK3(int parts);

// Average-and-range method; tolerance NaN or <= 0: no percentage of tolerance.
GrrFigures grrAverageRange(const GaugeData &d, double tolerance);

struct AnovaRow {
    enum Source { Part, Appraiser, Interaction, Repeatability, Total };
    Source source;
    int df = 0;
    double ss = 0;
    double ms = std::numeric_limits<double>::quiet_NaN();
    double f = std::numeric_limits<double>::quiet_NaN();
    double p = std::numeric_limits<double>::quiet_NaN();
};

constexpr double interactionPoolAbove = 0.25;

struct GrrAnova {
    GrrFigures figures; // av: reproducibility, appraiser and interaction together
    double appraiser = std::numeric_limits<double>::quiet_NaN();   // sigma of appraisers alone
    double interaction = std::numeric_limits<double>::quiet_NaN(); // sigma of the interaction
    double pInteraction = std::numeric_limits<double>::quiet_NaN();
    bool interactionPooled = false; // p > 0.25: interaction taken into repeatability
    // Part, appraiser, interaction, repeatability (pooled with the interaction when pooled:
    // its df and SS are the sum), total.
    std::vector<AnovaRow> table;
};

GrrAnova grrAnova(const GaugeData &d, double tolerance);

// The average-and-range study's control charts by appraiser: per appraiser and part the range
// and the average of its trials (NaN while a trial is missing), R-bar over the defined ranges,
// the R chart's limits D3 R-bar, D4 R-bar and the X-bar chart's X-double-bar -/+ A2 R-bar, with
// the constants of a subgroup of the trials. Drawn for a study still being filled as well.
struct GrrCharts {
    int parts = 0, appraisers = 0, trials = 0;
    std::vector<double> ranges, averages; // by appraiser, then part
    double rBar = std::numeric_limits<double>::quiet_NaN();
    double rUcl = std::numeric_limits<double>::quiet_NaN();
    double rLcl = std::numeric_limits<double>::quiet_NaN();
    double xBarBar = std::numeric_limits<double>::quiet_NaN();
    double xUcl = std::numeric_limits<double>::quiet_NaN();
    double xLcl = std::numeric_limits<double>::quiet_NaN();
    double range(int part, int appraiser) const
    {
        return ranges[std::size_t(appraiser * parts + part)];
    }
    double average(int part, int appraiser) const
    {
        return averages[std::size_t(appraiser * parts + part)];
    }
};

GrrCharts grrCharts(const GaugeData &d);

enum class GrrVerdict { Acceptable, Conditional, NotAcceptable, Undefined };
// < 10 % acceptable, 10-30 % conditional, > 30 % not acceptable.
GrrVerdict grrVerdict(double percentGrr);

const char *anovaSourceName(AnovaRow::Source s);

} // namespace stats

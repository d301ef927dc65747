#include "distributions.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace stats
{

namespace
{

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
const double sqrt2 = std::sqrt(2.0);
const double pi = std::acos(-1.0);

// Series of P(a, x), good for x < a + 1.
double gammaSeries(double a, double x)
{
    double term = 1 / a, sum = term;
    for (int k = 1; k < 100000; ++k) {
        term *= x / (a + k);
        sum += term;
        if (std::fabs(term) < std::fabs(sum) * 1e-17)
            break;
    }
    return sum * std::exp(-x + a * std::log(x) - std::lgamma(a));
}

// Continued fraction of Q(a, x) (modified Lentz), good for x >= a + 1.
double gammaFraction(double a, double x)
{
    const double tiny = 1e-300;
    double b = x + 1 - a, c = 1 / tiny, d = 1 / b, h = d;
    for (int i = 1; i < 100000; ++i) {
        const double an = -i * (i - a);
        b += 2;
        d = an * d + b;
        if (std::fabs(d) < tiny)
            d = tiny;
        c = b + an / c;
        if (std::fabs(c) < tiny)
            c = tiny;
        d = 1 / d;
        const double delta = d * c;
        h *= delta;
        if (std::fabs(delta - 1) < 1e-17)
            break;
    }
    return std::exp(-x + a * std::log(x) - std::lgamma(a)) * h;
}

} // namespace

double normalCdf(double z)
{
    return 0.5 * std::erfc(-z / sqrt2);
}
double normalUpper(double z)
{
    return 0.5 * std::erfc(z / sqrt2);
}

double logNormalCdf(double z)
{
    if (z > -30)
        return std::log(normalCdf(z));
    // Mills' ratio beyond where erfc underflows.
    const double r = 1 / (z * z);
    return -0.5 * z * z - std::log(-z) - 0.5 * std::log(2 * pi) +
           std::log(1 - r + 3 * r * r - 15 * r * r * r);
}

double normalQuantile(double p)
{
    if (!(p >= 0 && p <= 1))
        return nan;
    if (p == 0)
        return -inf;
    if (p == 1)
        return inf;
    // Acklam's rational approximation (relative error 1e-9), then Halley steps on erfc.
    static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,
                               -2.759285104469687e+02, 1.383577518672690e+02,
                               -3.066479806614716e+01, 2.506628277459239e+00};
    static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02,
                               -1.556989798598866e+02, 6.680131188771972e+01,
                               -1.328068155288572e+01};
    static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01,
                               -2.400758277161838e+00, -2.549732539343734e+00,
                               4.374664141464968e+00,  2.938163982698783e+00};
    static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                               3.754408661907416e+00};
    const double low = 0.02425;
    double x;
    if (p < low) {
        const double q = std::sqrt(-2 * std::log(p));
        x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
            ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
    } else if (p <= 1 - low) {
        const double q = p - 0.5, r = q * q;
        x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
            (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
    } else {
        const double q = std::sqrt(-2 * std::log1p(-p));
        x = -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
            ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
    }
    for (int i = 0; i < 2; ++i) {
        // The error in the tail it is measured in, so that tiny p keep their digits.
        const double e = p < 0.5 ? normalCdf(x) - p : (1 - p) - normalUpper(x);
        const double u = e * std::sqrt(2 * pi) * std::exp(x * x / 2);
        x -= u / (1 + x * u / 2);
    }
    return x;
}

double gammaP(double a, double x)
{
    if (!(a > 0) || !(x >= 0))
        return nan;
    if (x == 0)
        return 0;
    if (x == inf)
        return 1;
    return x < a + 1 ? gammaSeries(a, x) : 1 - gammaFraction(a, x);
}

double gammaQ(double a, double x)
{
    if (!(a > 0) || !(x >= 0))
        return nan;
    if (x == 0)
        return 1;
    if (x == inf)
        return 0;
    return x < a + 1 ? 1 - gammaSeries(a, x) : gammaFraction(a, x);
}

double gammaPInverse(double a, double p)
{
    if (!(a > 0) || !(p >= 0 && p <= 1))
        return nan;
    if (p == 0)
        return 0;
    if (p == 1)
        return inf;
    // A start from Wilson-Hilferty, only a start: at small a it is far off.
    const double z = normalQuantile(p);
    const double t = 1 / (9 * a);
    double x = a * std::pow(std::max(1e-3, 1 - t + z * std::sqrt(t)), 3);
    if (!(x > 0) || !std::isfinite(x))
        x = a;
    // The bracket [lo, hi] holds the root; a Newton step that leaves it becomes a bisection.
    double lo = 0, hi = inf;
    const bool upper = p > 0.5; // solve on the smaller tail for precision
    const double target = upper ? 1 - p : p;
    const double lga = std::lgamma(a);
    for (int i = 0; i < 400; ++i) {
        const double f = upper ? target - gammaQ(a, x) : gammaP(a, x) - target;
        // f rises with x in both forms.
        if (f < 0)
            lo = x;
        else
            hi = x;
        if (f == 0)
            return x;
        const double density = std::exp(-x + (a - 1) * std::log(x) - lga);
        double next = density > 0 ? x - f / density : nan;
        if (!(next > lo && next < hi))
            next = hi == inf ? std::max(2 * x, lo * 2 + 1) : 0.5 * (lo + hi);
        if (std::fabs(next - x) <= 1e-15 * x)
            return next;
        x = next;
    }
    return x;
}

double chiSquareQuantile(double p, double df)
{
    if (!(df > 0))
        return nan;
    return 2 * gammaPInverse(df / 2, p);
}

double foldedNormalCdf(double y, double mu, double sigma)
{
    if (y <= 0)
        return 0;
    return 1 - foldedNormalUpper(y, mu, sigma);
}

double foldedNormalUpper(double y, double mu, double sigma)
{
    if (y <= 0)
        return 1;
    return normalUpper((y - mu) / sigma) + normalUpper((y + mu) / sigma);
}

double foldedNormalQuantile(double p, double mu, double sigma)
{
    if (!(p >= 0 && p < 1) || !(sigma > 0))
        return nan;
    if (p == 0)
        return 0;
    // Bisection on the upper tail: monotone, and exact to the last bits in a hundred steps.
    const double q = 1 - p;
    double lo = 0, hi = std::fabs(mu) + sigma;
    while (foldedNormalUpper(hi, mu, sigma) > q)
        hi *= 2;
    for (int i = 0; i < 200 && hi - lo > 1e-15 * hi; ++i) {
        const double m = 0.5 * (lo + hi);
        (foldedNormalUpper(m, mu, sigma) > q ? lo : hi) = m;
    }
    return 0.5 * (lo + hi);
}

double foldedNormalMean(double theta)
{
    return std::sqrt(2 / pi) * std::exp(-theta * theta / 2) + theta * (1 - 2 * normalUpper(theta));
}

} // namespace stats

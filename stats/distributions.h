#pragma once

// Distribution functions the capability figures need, in double precision and without
// external libraries: the normal distribution, the regularized incomplete gamma function and
// the chi-square quantile through its inverse, and the folded normal distribution.
namespace stats
{

// Standard normal CDF and its upper tail, accurate far into the tails (through erfc).
double normalCdf(double z);
double normalUpper(double z);
// ln Phi(z), finite however far below zero z lies.
double logNormalCdf(double z);
// Standard normal quantile: Phi(z) = p for 0 < p < 1; -inf/+inf at 0 and 1, NaN outside.
double normalQuantile(double p);

// Regularized lower incomplete gamma P(a, x) and its complement Q = 1 - P, a > 0, x >= 0.
double gammaP(double a, double x);
double gammaQ(double a, double x);
// x with P(a, x) = p: Newton steps kept inside a shrinking bracket, to full precision.
double gammaPInverse(double a, double p);
// Quantile of the chi-square distribution with df degrees of freedom.
double chiSquareQuantile(double p, double df);

// Folded normal |X|, X ~ N(mu, sigma): CDF, upper tail and quantile.
double foldedNormalCdf(double y, double mu, double sigma);
double foldedNormalUpper(double y, double mu, double sigma);
double foldedNormalQuantile(double p, double mu, double sigma);
// Mean of |X| for X ~ N(theta, 1).
double foldedNormalMean(double theta);

} // namespace stats

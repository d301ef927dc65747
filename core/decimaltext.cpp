#include "decimaltext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

void appendJsNumber(QByteArray &out, double v)
{
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v > 0 ? "Infinity" : "-Infinity";
        return;
    }
    if (v == 0) {
        out += '0';
        return;
    }
    if (v < 0) {
        out += '-';
        v = -v;
    }
    // Shortest digits that read back to the same double, as JavaScript prints them.
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof(buf) - 1, v, std::chars_format::scientific);
    *r.ptr = '\0'; // to_chars does not end the text; atoi below must stop at the exponent
    const char *end = r.ptr;
    const char *e = std::find(static_cast<const char *>(buf), end, 'e');
    char digits[24];
    int k = 0;
    for (const char *c = buf; c < e; ++c)
        if (*c != '.')
            digits[k++] = *c;
    int exp10 = std::atoi(e + 1);
    const int n = exp10 + 1; // position of the decimal point after the first n digits
    if (k <= n && n <= 21) {
        out.append(digits, k);
        out.append(n - k, '0');
    } else if (0 < n && n <= 21) {
        out.append(digits, n);
        out += '.';
        out.append(digits + n, k - n);
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(-n, '0');
        out.append(digits, k);
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits + 1, k - 1);
        }
        out += 'e';
        out += n - 1 >= 0 ? '+' : '-';
        out += QByteArray::number(std::abs(n - 1));
    }
}

namespace
{
// round10 before the text: Math.round of the scaled value, scaled back.
double roundedLikeScript(double value, int n)
{
    const double p = n >= 1 ? std::pow(10.0, n) : 1.0;
    const double x = value * p;
    // Past 2^53 a double has no fraction left to round (as the scene's round10).
    if (std::fabs(x) >= 9007199254740992.0)
        return value;
    // Math.round: halves towards positive infinity, the sign of zero kept.
    return std::copysign(std::floor(x + 0.5), x) / p;
}
} // namespace

double shownValue(double value, int decimals)
{
    const double v = roundedLikeScript(value, decimals);
    // The text of -0 is "0"; the shortest digits of any other v read back as v.
    return v == 0 ? 0.0 : v;
}

void appendRound10(QByteArray &out, double value, int n)
{
    const double v = roundedLikeScript(value, n);
    // A value below 1e-6 would read "5e-7" and then get its zeros after the exponent.
    if (n > 0 && v != 0 && std::fabs(v) < 1e-6) {
        out += QByteArray::number(v, 'f', n);
        return;
    }
    const int start = out.size();
    appendJsNumber(out, v);
    if (n > 0) {
        const int dot = out.lastIndexOf('.');
        if (dot >= start) {
            const int have = out.size() - dot - 1;
            if (have < n)
                out.append(n - have, '0');
        } else {
            out += '.';
            out.append(n, '0');
        }
    }
}

QString round10(double value, int n)
{
    QByteArray b;
    appendRound10(b, value, n);
    return QString::fromLatin1(b);
}

double floatDecimal(float value)
{
    if (!std::isfinite(value))
        return double(value);
    char buf[32];
    const auto written = std::to_chars(buf, buf + sizeof(buf), value);
    double d = double(value);
    std::from_chars(buf, written.ptr, d);
    return d;
}

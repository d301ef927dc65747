#include "motion.h"

#include <QStringList>
#include <cmath>

namespace
{
bool toDouble(const QString &s, double *out)
{
    bool ok = false;
    *out = s.toDouble(&ok);
    return ok && std::isfinite(*out);
}
} // namespace

bool Motion::parse(const QString &text, QString *error)
{
    const QStringList f = text.split(QLatin1Char(':'));
    auto fail = [&] {
        if (error)
            *error = QStringLiteral("bad motion '%1'").arg(text);
        return false;
    };
    const QString k = f.value(0);
    if (k == QLatin1String("fixed") && f.size() == 2) {
        if (!toDouble(f[1], &a))
            return fail();
        kind = Fixed;
    } else if (k == QLatin1String("sine") && (f.size() == 3 || f.size() == 4)) {
        if (!toDouble(f[1], &a) || !toDouble(f[2], &b) || b < 0)
            return fail();
        c = 0;
        if (f.size() == 4 && !toDouble(f[3], &c))
            return fail();
        kind = Sine;
    } else if (k == QLatin1String("steps") && f.size() == 3) {
        steps.clear();
        for (const QString &v : f[1].split(QLatin1Char('/'))) {
            double d;
            if (!toDouble(v, &d))
                return fail();
            steps.append(d);
        }
        if (!toDouble(f[2], &a) || a <= 0 || steps.isEmpty())
            return fail();
        kind = Steps;
    } else if (k == QLatin1String("ramp") && f.size() == 4) {
        if (!toDouble(f[1], &a) || !toDouble(f[2], &b) || !toDouble(f[3], &c) || c < 0)
            return fail();
        kind = Ramp;
    } else {
        return fail();
    }
    return true;
}

double Motion::at(qint64 ms) const
{
    const double t = ms / 1000.0;
    switch (kind) {
    case Fixed:
        return a;
    case Sine:
        return c + a * std::sin(2 * M_PI * b * t);
    case Steps:
        return steps[int((ms / qint64(a)) % steps.size())];
    case Ramp:
        return (c <= 0 || t >= c) ? b : a + (b - a) * t / c;
    }
    return 0;
}

void Motion::setFixed(double v)
{
    kind = Fixed;
    a = v;
}

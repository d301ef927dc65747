#include "simoptions.h"

#include <cmath>

bool SimOptions::parse(const QString &text, const QStringList &known, QString *error)
{
    values.clear();
    if (text.isEmpty())
        return true;
    for (const QString &pair : text.split(QLatin1Char(','))) {
        const int eq = pair.indexOf(QLatin1Char('='));
        const QString key = (eq < 0 ? pair : pair.left(eq)).trimmed().toLower();
        if (eq < 0 || !known.contains(key)) {
            if (error)
                *error = QStringLiteral("unknown or malformed option '%1'").arg(pair);
            return false;
        }
        values.insert(key, pair.mid(eq + 1));
    }
    return true;
}

QString SimOptions::text(const QString &key, const QString &fallback) const
{
    return values.value(key, fallback);
}

bool SimOptions::integer(const QString &key, qint64 fallback, qint64 min, qint64 max, qint64 *out,
                         QString *error) const
{
    if (!values.contains(key)) {
        *out = fallback;
        return true;
    }
    const QString v = values.value(key).trimmed();
    bool ok = false;
    const qint64 n = v.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                         ? v.mid(2).toLongLong(&ok, 16)
                         : v.toLongLong(&ok, 10);
    if (!ok || n < min || n > max) {
        if (error)
            *error = QStringLiteral("option %1=%2: expected a number from %3 to %4")
                         .arg(key, v)
                         .arg(min)
                         .arg(max);
        return false;
    }
    *out = n;
    return true;
}

bool SimOptions::real(const QString &key, double fallback, double *out, QString *error) const
{
    if (!values.contains(key)) {
        *out = fallback;
        return true;
    }
    bool ok = false;
    const double d = values.value(key).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(d)) {
        if (error)
            *error = QStringLiteral("option %1: expected a number").arg(key);
        return false;
    }
    *out = d;
    return true;
}

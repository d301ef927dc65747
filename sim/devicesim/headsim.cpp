#include "headsim.h"

#include "simoptions.h"

#include <cmath>

QStringList HeadSim::keys()
{
    return commonKeys() + QStringList{"serial", "press", "sign", "sep"};
}

bool HeadSim::configure(const SimOptions &o, QString *error)
{
    rateDefault(10);
    if (!SimDevice::configure(o, error))
        return false;
    qint64 n;
    if (!o.integer(QStringLiteral("serial"), serial, 0, 99999, &n, error))
        return false;
    serial = int(n);
    if (o.has(QStringLiteral("press"))) {
        const QString p = o.text(QStringLiteral("press"));
        bool ok1 = true, ok2 = true;
        pressEvery = p.section(QLatin1Char(':'), 0, 0).toLongLong(&ok1);
        if (p.contains(QLatin1Char(':')))
            pressFor = p.section(QLatin1Char(':'), 1, 1).toLongLong(&ok2);
        if (!ok1 || !ok2 || pressEvery < 0 || pressFor <= 0 ||
            (pressEvery > 0 && pressFor >= pressEvery)) {
            *error = QStringLiteral("press must be EVERY_MS[:HOLD_MS] with HOLD_MS < EVERY_MS");
            return false;
        }
    }
    const QString sign = o.text(QStringLiteral("sign"), QStringLiteral("plus"));
    if (sign != QLatin1String("plus") && sign != QLatin1String("angle")) {
        *error = QStringLiteral("sign must be plus or angle");
        return false;
    }
    angleSigns = sign == QLatin1String("angle");
    const QString sep = o.text(QStringLiteral("sep"), QStringLiteral("-"));
    if (sep.size() != 1 || sep[0].unicode() > 126) {
        *error = QStringLiteral("sep must be one ASCII character");
        return false;
    }
    separator = char(sep[0].unicode());
    return true;
}

bool HeadSim::press(int ms, QString *error)
{
    if (ms <= 0) {
        *error = QStringLiteral("press needs a positive duration");
        return false;
    }
    pressedUntil = now() + ms;
    return true;
}

bool HeadSim::pressedAt(qint64 ms) const
{
    if (ms < pressedUntil)
        return true;
    return pressEvery > 0 && ms >= pressEvery && ms % pressEvery < pressFor;
}

QByteArray HeadSim::frame(qint64 ms)
{
    const qint64 tenths = qBound<qint64>(-9999, std::llround(motion.at(ms) * 10), 9999);
    char sign = '=';
    if (tenths > 0)
        sign = angleSigns ? '>' : '+';
    else if (tenths < 0)
        sign = angleSigns ? '<' : '-';
    QByteArray f("KR17");
    f.append(sign);
    f.append(QByteArray::number(qAbs(tenths)).rightJustified(4, '0'));
    f.append(pressedAt(ms) ? 'F' : '0');
    f.append(QByteArray::number(serial / 1000).rightJustified(2, '0'));
    f.append(separator);
    f.append(QByteArray::number(serial % 1000).rightJustified(3, '0'));
    return f;
}

#include "timeofday.h"

#include <QDateTime>

int LocalClock::msOfDay(qint64 utcMs)
{
    const qint64 hour = utcMs / 3600000;
    if (hour != cachedHour) {
        cachedHour = hour;
        offsetMs = qint64(QDateTime::fromMSecsSinceEpoch(utcMs).offsetFromUtc()) * 1000;
    }
    qint64 local = (utcMs + offsetMs) % 86400000;
    if (local < 0)
        local += 86400000;
    return int(local);
}

void appendTimeOfDay(QByteArray &out, int ms)
{
    char t[12];
    auto two = [](char *p, int v) {
        p[0] = char('0' + v / 10);
        p[1] = char('0' + v % 10);
    };
    two(t, ms / 3600000);
    t[2] = ':';
    two(t + 3, ms / 60000 % 60);
    t[5] = ':';
    two(t + 6, ms / 1000 % 60);
    t[8] = '.';
    const int z = ms % 1000;
    t[9] = char('0' + z / 100);
    two(t + 10, z % 100);
    out.append(t, 12);
}

#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <limits>

// Local time of day of an instant; the offset from UTC is looked up once per hour of
// recording, not per line (a time-zone lookup per line would take a second a million lines).
class LocalClock
{
public:
    int msOfDay(qint64 utcMs);

private:
    qint64 cachedHour = std::numeric_limits<qint64>::min();
    qint64 offsetMs = 0;
};

// "hh:mm:ss.zzz" of a time of day given in ms.
void appendTimeOfDay(QByteArray &out, int msOfDay);

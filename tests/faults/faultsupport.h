#pragma once

#include "telvoabstractdetect.h"

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <sys/resource.h>

// A 10 ms timer that records the longest wait between two of its ticks: a hang or a busy
// loop in any handler shows up as a long gap.
class GapWatch : public QObject
{
    Q_OBJECT
public:
    explicit GapWatch(QObject *parent = nullptr) : QObject(parent)
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            longest = std::max(longest, clock.restart());
            ++ticks;
        });
    }
    void start()
    {
        longest = 0;
        ticks = 0;
        clock.start();
        timer.start(10);
    }
    void stop()
    {
        timer.stop();
        longest = std::max(longest, clock.elapsed());
    }
    qint64 longestGapMs() const { return longest; }
    int tickCount() const { return ticks; }

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 longest = 0;
    int ticks = 0;
};

// CPU time (user and system) this process has used, in seconds.
inline double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

// Under AddressSanitizer freed blocks wait in its quarantine: the resident size grows with
// every allocation and tells nothing about memory kept.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizeTells = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kResidentSizeTells = false;
#else
constexpr bool kResidentSizeTells = true;
#endif
#else
constexpr bool kResidentSizeTells = true;
#endif

// Resident memory of this process in kB.
inline long residentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

#include "devprobe.h"

#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace
{
FILE *probeFile()
{
    static FILE *file = [] {
        const char *path = std::getenv("TELVO_PROBE");
        FILE *f = path && *path ? std::fopen(path, "a") : nullptr;
        if (f)
            std::setvbuf(f, nullptr, _IOLBF, 0);
        return f;
    }();
    return file;
}
} // namespace

bool DevProbe::enabled()
{
    return probeFile() != nullptr;
}

double DevProbe::nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

void DevProbe::line(const char *kind, const QByteArray &text)
{
    if (FILE *f = probeFile())
        std::fprintf(f, "%s %.3f %s\n", kind, nowMs(), text.constData());
}

void DevProbe::watchLoop()
{
    if (!enabled())
        return;
    constexpr int periodMs = 2;
    auto *timer = new QTimer;
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(periodMs);
    auto last = std::make_shared<double>(-1);
    QObject::connect(timer, &QTimer::timeout, [last] {
        const double now = nowMs();
        // The first turn follows the start-up before the loop ran: not a block of the loop.
        if (*last >= 0 && now - *last > periodMs + 3)
            line("block", QByteArray::number(now - *last - periodMs, 'f', 2));
        *last = now;
    });
    timer->start();
}

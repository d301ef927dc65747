#include "polltick.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QTimer>

#include <algorithm>
#include <numeric>

// The one timer behind every PollTick: armed for the earliest tick due, it calls every
// period whose tick has come, so ticks that coincide on the grid cost one wake-up.
class TickClock : public QObject
{
public:
    static TickClock *instance()
    {
        static QPointer<TickClock> clock;
        if (!clock)
            clock = new TickClock;
        return clock;
    }

    // On the system's monotonic clock, where Qt's own coarse timers also prefer whole
    // tenths of a second: the grid's ticks then coincide with theirs.
    static qint64 now()
    {
        QElapsedTimer t;
        t.start();
        return t.msecsSinceReference();
    }
    // Longer periods first: at a shared moment the sensors have read before the 50 ms
    // results are computed from them.
    void add(PollTick *lane)
    {
        auto at = std::find_if(lanes.begin(), lanes.end(), [lane](const QPointer<PollTick> &l) {
            return l && l->periodMs < lane->periodMs;
        });
        lanes.insert(at, lane);
    }

    // A lane's first tick: one period on, then up to the next step of its grid.
    static qint64 firstDue(qint64 now, int period)
    {
        const qint64 grid = std::gcd(period, 100);
        return (now + period + grid - 1) / grid * grid;
    }

    void arm()
    {
        qint64 next = -1;
        for (const QPointer<PollTick> &lane : lanes) {
            if (lane && !lane->members.empty() && (next < 0 || lane->nextDueMs < next))
                next = lane->nextDueMs;
        }
        if (next < 0)
            timer.stop();
        else
            timer.start(int(std::max<qint64>(0, next - now())));
    }

private:
    TickClock() : QObject(QCoreApplication::instance())
    {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, this, &TickClock::fire);
    }

    void fire()
    {
        const qint64 t = now();
        for (const QPointer<PollTick> &lane : lanes) {
            // A millisecond early is on time: no wake-up of its own for the rest.
            if (!lane || lane->members.empty() || lane->nextDueMs > t + 1)
                continue;
            // Ticks missed while the loop was held up are not made up for.
            const int period = lane->periodMs;
            lane->nextDueMs += period;
            if (lane->nextDueMs <= t)
                lane->nextDueMs += ((t - lane->nextDueMs) / period + 1) * period;
            lane->markDue();
        }
        // Armed before the members run: one of them may keep the event loop spinning, and
        // the fires inside that then call whoever is still waiting for this one.
        arm();
        const std::vector<QPointer<PollTick>> now = lanes;
        for (const QPointer<PollTick> &lane : now) {
            if (lane)
                lane->serve();
        }
    }

    QTimer timer;
    std::vector<QPointer<PollTick>> lanes;
};

PollTick *PollTick::every(int ms)
{
    static QHash<int, QPointer<PollTick>> ticks;
    QPointer<PollTick> &t = ticks[ms];
    if (!t) {
        t = new PollTick(ms);
        TickClock::instance()->add(t);
    }
    return t;
}

PollTick::PollTick(int ms) : QObject(QCoreApplication::instance()), periodMs(std::max(1, ms)) {}

void PollTick::join(QObject *member, std::function<void()> onTick)
{
    for (const std::shared_ptr<Member> &m : members) {
        if (m->object == member) {
            m->onTick = std::move(onTick);
            return;
        }
    }
    auto m = std::make_shared<Member>();
    m->object = member;
    m->onTick = std::move(onTick);
    members.push_back(std::move(m));
    if (members.size() == 1) {
        TickClock *clock = TickClock::instance();
        nextDueMs = TickClock::firstDue(clock->now(), periodMs);
        clock->arm();
    }
}

void PollTick::leave(QObject *member)
{
    for (auto it = members.begin(); it != members.end(); ++it) {
        if ((*it)->object == member) {
            (*it)->left = true;
            members.erase(it);
            break;
        }
    }
    if (members.empty())
        TickClock::instance()->arm();
}

bool PollTick::has(const QObject *member) const
{
    for (const std::shared_ptr<Member> &m : members)
        if (m->object == member)
            return true;
    return false;
}

void PollTick::markDue()
{
    for (const std::shared_ptr<Member> &m : members)
        m->due = true;
}

void PollTick::serve()
{
    // A member's call may make others leave or join, or spin the event loop (and so serve
    // later ticks inside this one): work on a copy, skip whoever left or was served since.
    const std::vector<std::shared_ptr<Member>> now = members;
    for (const std::shared_ptr<Member> &m : now) {
        if (!m->due)
            continue;
        m->due = false;
        // Still in its call from an earlier tick: this tick is missed, as a timer's would be.
        if (!m->object || m->left || m->running)
            continue;
        m->running = true;
        const std::function<void()> call = m->onTick; // the member may join again meanwhile
        call();
        m->running = false;
    }
    dropGone();
}

void PollTick::dropGone()
{
    const auto before = members.size();
    members.erase(std::remove_if(members.begin(), members.end(),
                                 [](const std::shared_ptr<Member> &m) { return !m->object; }),
                  members.end());
    if (members.empty() && before != 0)
        TickClock::instance()->arm();
}

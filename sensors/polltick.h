#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

// One clock for the periodic work of the whole program: every period's members are called
// together, and the ticks of all periods lie on one grid (a tick of 500 ms falls on a tick
// of 100 ms, which falls on one of 50 ms), so the event loop wakes once for everything due
// at that moment instead of once per timer. Each member is still called once per period.
class PollTick : public QObject
{
    Q_OBJECT
public:
    // The tick of this period in milliseconds, made on first use.
    static PollTick *every(int ms);

    // member is called on every tick until it leaves or is destroyed; joining again only
    // replaces its call. The first call comes one period after the first member joined,
    // or up to one grid step (100 ms at most) later, so that it falls on the grid.
    void join(QObject *member, std::function<void()> onTick);
    void leave(QObject *member);
    bool has(const QObject *member) const;
    int period() const { return periodMs; }

private:
    friend class TickClock;
    explicit PollTick(int ms);
    void markDue();
    // Calls the members whose tick has come and who were not called for it yet.
    void serve();

    struct Member {
        QPointer<QObject> object;
        std::function<void()> onTick;
        bool due = false;     // its tick has come and it was not called for it yet
        bool running = false; // a call that spins the event loop is not entered again
        bool left = false;
    };
    void dropGone();

    std::vector<std::shared_ptr<Member>> members;
    const int periodMs;
    qint64 nextDueMs = 0; // on the clock, while members are there
};

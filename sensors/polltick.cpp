#include "polltick.h"

#include <QCoreApplication>
#include <QHash>
#include <QTimer>

#include <algorithm>

PollTick *PollTick::every(int ms)
{
    static QHash<int, QPointer<PollTick>> ticks;
    QPointer<PollTick> &t = ticks[ms];
    if (!t)
        t = new PollTick(ms);
    return t;
}

PollTick::PollTick(int ms) : QObject(QCoreApplication::instance()), timer(new QTimer(this))
{
    timer->setInterval(ms);
    connect(timer, &QTimer::timeout, this, &PollTick::tick);
}

int PollTick::period() const
{
    return timer->interval();
}

void PollTick::join(QObject *member, std::function<void()> onTick)
{
    for (Member &m : members) {
        if (m.object == member) {
            m.onTick = std::move(onTick);
            return;
        }
    }
    members.push_back({member, std::move(onTick)});
    if (!timer->isActive())
        timer->start();
}

void PollTick::leave(QObject *member)
{
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (it->object == member) {
            members.erase(it);
            break;
        }
    }
    if (members.empty())
        timer->stop();
}

bool PollTick::has(const QObject *member) const
{
    for (const Member &m : members)
        if (m.object == member)
            return true;
    return false;
}

void PollTick::tick()
{
    // A member's read may make others leave or join (or spin the event loop): work on a copy,
    // and skip whoever left meanwhile.
    const std::vector<Member> now = members;
    for (const Member &m : now) {
        if (m.object && has(m.object))
            m.onTick();
    }
    members.erase(std::remove_if(members.begin(), members.end(),
                                 [](const Member &m) { return m.object.isNull(); }),
                  members.end());
    if (members.empty())
        timer->stop();
}

#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class QTimer;

// One timer for the periodic reads of every sensor polled at the same period: the event
// loop then wakes once per period for all of them instead of once for each, and each member
// still reads once per period.
class PollTick : public QObject
{
    Q_OBJECT
public:
    // The tick of this period in milliseconds, made on first use.
    static PollTick *every(int ms);

    // member is called on every tick until it leaves or is destroyed; joining again only
    // replaces its call.
    void join(QObject *member, std::function<void()> onTick);
    void leave(QObject *member);
    bool has(const QObject *member) const;
    int period() const;

private:
    explicit PollTick(int ms);
    void tick();

    struct Member {
        QPointer<QObject> object;
        std::function<void()> onTick;
    };
    std::vector<Member> members;
    QTimer *timer;
};

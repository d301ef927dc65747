#pragma once

// Readings of a driver with their arrival times, and the request lines of rs485sim.

#include "simprocess.h"
#include "telvoabstractdetect.h"

#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QtTest>

namespace rs485test
{

// Readings of a driver with the time each arrived.
class ReadingLog : public QObject
{
public:
    explicit ReadingLog(TelvoAbstractDetect *d)
    {
        clock.start();
        connect(d, &TelvoAbstractDetect::NewMeasure, this, [this](float v) {
            stamps.append({clock.elapsed(), v});
        });
    }
    bool waitFor(int n, int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        while (stamps.size() < n && t.elapsed() < timeoutMs)
            QTest::qWait(10);
        return stamps.size() >= n;
    }
    qint64 largestGapFrom(int index) const
    {
        qint64 gap = 0;
        for (int i = qMax(1, index); i < stamps.size(); ++i)
            gap = qMax(gap, stamps[i].first - stamps[i - 1].first);
        return gap;
    }
    QElapsedTimer clock;
    QList<QPair<qint64, float>> stamps;
};

inline QStringList requestLines(const SimProcess &sim)
{
    QStringList out;
    for (const QString &l : sim.lines())
        if (l.startsWith(QLatin1String("REQ ")))
            out << l;
    return out;
}

} // namespace rs485test

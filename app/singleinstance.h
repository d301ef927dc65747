#pragma once

#include <QSharedMemory>
#include <QString>
#include <QSystemSemaphore>

// The machine-wide "one program at a time" lock: a named semaphore serialises the
// attach-or-create decision on a one-byte shared segment whose existence is the lock.
// On Linux a System V segment outlives a holder killed by a signal; a segment that nobody
// but ourselves is attached to (attach count 1 right after our attach) is such a leftover,
// and we take it over instead of refusing.
class SingleInstance
{
public:
    explicit SingleInstance(const QString &semaphoreKey = QStringLiteral("<telvo>"),
                            const QString &memoryKey = QStringLiteral("<memory_telvo>"));

    // True when this process now holds the lock (until it ends or the object goes); false
    // when another live process holds it. The semaphore is released before returning.
    bool acquire();

    // True when acquire() found a segment left behind by a dead holder and took it over.
    bool tookOverStale() const { return staleTakenOver; }

    // Processes attached to the segment, as the system counts them; -1 when unknown.
    int attachCount() const;

private:
    // Declared in this order so the segment is detached before the semaphore goes.
    QSystemSemaphore semaphore;
    QSharedMemory memory;
    bool staleTakenOver = false;
};

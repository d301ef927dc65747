#include "singleinstance.h"

#include <QFile>

#if defined(Q_OS_UNIX) && !defined(QT_POSIX_IPC)
#include <sys/ipc.h>
#include <sys/shm.h>
#define TELVO_SYSV_SHM 1
#endif

SingleInstance::SingleInstance(const QString &semaphoreKey, const QString &memoryKey)
    : semaphore(semaphoreKey, 1, QSystemSemaphore::Open), memory(memoryKey)
{
}

int SingleInstance::attachCount() const
{
#ifdef TELVO_SYSV_SHM
    // The key Qt derives for the segment: ftok on its key file with the project id 'Q'.
    const key_t key = ::ftok(QFile::encodeName(memory.nativeKey()).constData(), 'Q');
    if (key == -1)
        return -1;
    const int id = ::shmget(key, 0, 0);
    if (id == -1)
        return -1;
    struct shmid_ds ds;
    if (::shmctl(id, IPC_STAT, &ds) == -1)
        return -1;
    return int(ds.shm_nattch);
#else
    return -1;
#endif
}

bool SingleInstance::acquire()
{
    staleTakenOver = false;
    // A failure to get the semaphore is ignored: start-up goes on without serialisation.
    // Qt takes it with SEM_UNDO, so a holder killed in between gives it back.
    semaphore.acquire();
    if (memory.attach(QSharedMemory::ReadWrite)) {
        if (attachCount() == 1) {
            // Only we are attached: the holder died without detaching. Keep the segment;
            // our own detach at exit removes it as if we had created it.
            staleTakenOver = true;
            semaphore.release();
            return true;
        }
        // Do not count as a holder while the operator reads the warning.
        memory.detach();
        semaphore.release();
        return false;
    }
    memory.create(1, QSharedMemory::ReadWrite); // a failure here is ignored too
    semaphore.release();
    return true;
}

#include "sceneengine.h"

#include <QPointer>
#include <QQmlEngine>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace
{
QPointer<QQmlEngine> engine;
int users = 0;
} // namespace

QQmlEngine *SceneEngine::acquire()
{
    if (!engine)
        engine = new QQmlEngine;
    ++users;
    return engine;
}

void SceneEngine::release()
{
    if (users <= 0 || --users > 0)
        return;
    // Deferred, so that the objects the last scene leaves for deletion go first; a window
    // opened meanwhile gets a new engine.
    if (engine)
        engine->deleteLater();
    engine = nullptr;
}

void SceneEngine::releaseUnused()
{
    if (engine)
        engine->collectGarbage();
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

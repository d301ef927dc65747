#include "sceneengine.h"

#include "chartstore.h"
#include "glyphdigits.h"
#include "processitems.h"
#include "scenedecimals.h"
#include "studycharts.h"

#include <QCoreApplication>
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

void registerSceneTypes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    registerChartTypes();
    registerProcessTypes();
    registerStudyTypes();
    registerGlyphDigits();
    registerSceneDecimals();
}

void registerSceneDecimals()
{
    qmlRegisterSingletonType<SceneDecimals>(
        "Telvo.Digits", 1, 0, "Decimals",
        [](QQmlEngine *, QJSEngine *) -> QObject * { return new SceneDecimals; });
}

// Also at start-up of every program that makes the scene engine (any user of the indicator
// window), so that a scene loaded before the first window finds the types too.
Q_COREAPP_STARTUP_FUNCTION(registerSceneTypes)

#pragma once

class QQmlEngine;

// One QML engine for every indicator window: the scene's compiled components, the control
// style and the script heap are loaded once, not once per window. The windows hold it while
// they live; after the last one it goes (on the next event-loop turn, after their scenes).
namespace SceneEngine
{
QQmlEngine *acquire();
void release();
} // namespace SceneEngine

#pragma once

class QQmlEngine;

// One QML engine for every indicator window: the scene's compiled components, the control
// style and the script heap are loaded once, not once per window. The windows hold it while
// they live; after the last one it goes (on the next event-loop turn, after their scenes).
namespace SceneEngine
{
QQmlEngine *acquire();
void release();
// Hands back what the scenes let go of (a closed menu's pages): the script heap is collected
// and the allocator's free pages go back to the system, which glibc would otherwise keep.
void releaseUnused();
} // namespace SceneEngine

// Makes the C++ items of the scenes known to QML: the chart ("Telvo.Chart"), the process
// view's, the digits. Call before loading a scene; calling it again does nothing.
void registerSceneTypes();

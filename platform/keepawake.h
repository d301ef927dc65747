#pragma once

#include <QStringList>

// Keeps the machine and its display awake for the life of the process. Windows: the
// continuous execution state of the calling thread. Linux: the freedesktop inhibitors
// (screen saver on the session bus, logind idle/sleep lock on the system bus) where a bus
// answers; silently nothing where none does. The request is never withdrawn.
class KeepAwake
{
public:
    // Asks once; later calls do nothing. Never blocks for long: every bus call has a short
    // timeout, so start-up without any bus costs well under half a second.
    static void request();

    // What is held, one short line per inhibitor ("org.freedesktop.ScreenSaver cookie 7",
    // "org.freedesktop.login1 fd 12", "SetThreadExecutionState"); empty when nothing is.
    static QStringList held();
};

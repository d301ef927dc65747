#pragma once

#include <QGuiApplication>
#include <QRect>
#include <QScreen>

// A window rectangle read from a settings file, made usable: a size that no screen set-up can
// show (a hand-edited width=99999999 would give a window of gigabytes) takes the fallback
// size, and a window that lies off every screen takes the fallback position. Sensible values
// are kept exactly; without a screen nothing is changed.
inline QRect usableWindowGeometry(const QRect &stored, const QRect &fallback)
{
    if (!qGuiApp || QGuiApplication::screens().isEmpty())
        return stored;
    const QRect desktop = QGuiApplication::primaryScreen()->availableVirtualGeometry();
    QRect r = stored;
    if (r.width() < 1 || r.height() < 1 || r.width() > desktop.width() ||
        r.height() > desktop.height())
        r.setSize(fallback.size());
    // Some of the window, enough to grab it, must be on a screen.
    const QRect visible = r.intersected(desktop);
    if (visible.width() < 40 || visible.height() < 40)
        r.moveTopLeft(fallback.topLeft());
    return r;
}

#pragma once

#include <QGuiApplication>
#include <QList>
#include <QPoint>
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

// Where a new window goes so that it does not hide one already open (every window of a fresh
// set-up starts at the same centred default): moved right and down by one step until its
// top-left corner is clear of the others' corners, starting again at the top of the area,
// one step further right, when it would leave the area. The wanted place when it is clear.
inline QPoint cascadedPosition(const QRect &wanted, const QList<QPoint> &taken, const QRect &area,
                               int step = 32)
{
    const auto clear = [&taken, step](const QPoint &p) {
        for (const QPoint &t : taken) {
            if (qAbs(t.x() - p.x()) < step / 2 && qAbs(t.y() - p.y()) < step / 2)
                return false;
        }
        return true;
    };
    QPoint p = wanted.topLeft();
    int restarts = 0;
    // Bounded: a screen full of windows gives up rather than searching on.
    for (int tries = 0; tries < 256 && !clear(p); ++tries) {
        p += QPoint(step, step);
        if (area.isValid() && (p.x() + wanted.width() - 1 > area.right() ||
                               p.y() + wanted.height() - 1 > area.bottom())) {
            ++restarts;
            p = area.topLeft() + QPoint(restarts * step, 0);
            if (p.x() + wanted.width() - 1 > area.right())
                return wanted.topLeft();
        }
    }
    return clear(p) ? p : wanted.topLeft();
}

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

// Where a new window goes beside the main window rather than over it: the first place, in
// reading order from the main window outwards (to its right, then to its left, row by row
// down and then up the area), where the whole window lies on the area and overlaps neither
// the main window nor any other. An invalid point when the area has no such place.
inline QPoint besidePosition(const QSize &size, const QRect &main, const QList<QRect> &others,
                             const QRect &area, int gap = 8)
{
    if (!area.isValid() || size.isEmpty())
        return QPoint(-1, -1);
    const int w = size.width() + gap;
    const int h = size.height() + gap;
    QList<int> xs;
    for (int x = main.right() + 1 + gap; x + size.width() - 1 <= area.right(); x += w)
        xs << x;
    for (int x = main.left() - gap - size.width(); x >= area.left(); x -= w)
        xs << x;
    QList<int> ys;
    const int top =
        qBound(area.top(), main.top(), qMax(area.top(), area.bottom() - size.height() + 1));
    for (int y = top; y + size.height() - 1 <= area.bottom(); y += h)
        ys << y;
    for (int y = top - h; y >= area.top(); y -= h)
        ys << y;
    for (int y : qAsConst(ys)) {
        for (int x : qAsConst(xs)) {
            const QRect r(QPoint(x, y), size);
            if (!area.contains(r) ||
                r.intersects(main.adjusted(-gap + 1, -gap + 1, gap - 1, gap - 1)))
                continue;
            bool free = true;
            for (const QRect &o : others)
                free = free && !r.intersects(o);
            if (free)
                return r.topLeft();
        }
    }
    return QPoint(-1, -1);
}

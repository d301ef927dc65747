#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWidget>
#include <QtTest>

// Reaching a settings window's scene the way a user sees it: items by object name, clicks
// at an item's centre, pictures of what is shown.
namespace scene
{

template <typename Window> QList<Window *> openWindows()
{
    QList<Window *> found;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<Window *>(w))
            found << window;
    }
    return found;
}

// The one window of that kind that opens while action runs, or nullptr.
template <typename Window, typename Action> Window *openedBy(Action action)
{
    const QList<Window *> before = openWindows<Window>();
    action();
    Window *opened = nullptr;
    for (Window *w : openWindows<Window>()) {
        if (before.contains(w))
            continue;
        if (opened)
            return nullptr;
        opened = w;
    }
    return opened;
}

inline QQuickWidget *view(QWidget *window)
{
    return window ? window->findChild<QQuickWidget *>() : nullptr;
}

inline QObject *root(QWidget *window)
{
    QQuickWidget *v = view(window);
    return v ? v->rootObject() : nullptr;
}

inline QQuickItem *item(QWidget *window, const QString &name)
{
    QObject *r = root(window);
    return r ? r->findChild<QQuickItem *>(name) : nullptr;
}

inline QString text(QWidget *window, const QString &name)
{
    QQuickItem *i = item(window, name);
    return i ? i->property("text").toString() : QStringLiteral("<no item %1>").arg(name);
}

inline QColor color(QWidget *window, const QString &name)
{
    QQuickItem *i = item(window, name);
    return i ? i->property("color").value<QColor>() : QColor();
}

// A left click in the middle of the named item; false when it is not there or not shown.
inline bool click(QWidget *window, const QString &name)
{
    QQuickItem *i = item(window, name);
    if (!i || !i->isVisible())
        return false;
    const QPointF centre = i->mapToScene(QPointF(i->width() / 2, i->height() / 2));
    QTest::mouseClick(view(window), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    return true;
}

inline bool showAndWait(QWidget *window)
{
    window->show();
    return QTest::qWaitForWindowExposed(window, 10000);
}

// The scene as rendered now.
inline QImage grab(QWidget *window)
{
    QQuickWidget *v = view(window);
    return v ? v->grabFramebuffer() : QImage();
}

// Distinct colours in a picture: a blank or single-colour grab has one or two.
inline int colourCount(const QImage &image, int limit = 64)
{
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            seen.insert(image.pixel(x, y));
            if (seen.size() >= limit)
                return limit;
        }
    }
    return seen.size();
}

// Runs deferred deletions now, so a test sees whether a window survived.
inline void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace scene

#include "partscanner.h"

#include "traceability.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

PartScanner::PartScanner(Traceability *trace, QObject *parent) : QObject(parent), trace(trace) {}

// The system hands a key first to the window's platform window, whatever has the focus there
// (a scene item or no widget); events sent straight to the widget (a program playing keys)
// come in through the widget.
void PartScanner::watch(QWidget *window)
{
    window->installEventFilter(this);
    watchHandle(window);
}

void PartScanner::watchHandle(QWidget *window)
{
    QWindow *handle = window->windowHandle();
    if (!handle)
        return;
    // A scene in a window of its own inside the widget has the keys delivered to that window.
    QList<QWindow *> windows{handle};
    windows += handle->findChildren<QWindow *>();
    for (QWindow *w : qAsConst(windows)) {
        if (handles.contains(w))
            continue;
        handles.insert(w);
        w->installEventFilter(this);
        connect(w, &QObject::destroyed, this, [this, w] { handles.remove(w); });
    }
}

// A text field has the focus: its keys are the operator's typing, never a scan.
bool PartScanner::typingInField()
{
    QObject *focus = QGuiApplication::focusObject();
    if (!focus)
        return false;
    QInputMethodQueryEvent query(Qt::ImEnabled);
    QCoreApplication::sendEvent(focus, &query);
    return query.value(Qt::ImEnabled).toBool();
}

bool PartScanner::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress) {
        if (watched->isWidgetType() && (type == QEvent::Show || type == QEvent::WinIdChange))
            watchHandle(static_cast<QWidget *>(watched));
        return QObject::eventFilter(watched, event);
    }
    auto *k = static_cast<QKeyEvent *>(event);
    if (handles.contains(watched)) {
        seen = event;
        seenType = type;
        seenKey = k->key();
        seenStamp = k->timestamp();
    } else if (event == seen && seenType == type && seenKey == k->key() &&
               seenStamp == k->timestamp()) {
        // Passed on from the platform window: handled there already.
        return eatEnter && type == QEvent::KeyPress &&
               (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter);
    }
    return key(event) || QObject::eventFilter(watched, event);
}

// The shortcut check of every key comes before any shortcut (Enter is "Data") acts: that is
// where a scan is told apart; its Enter key press is eaten afterwards.
bool PartScanner::key(QEvent *event)
{
    auto *key = static_cast<QKeyEvent *>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (event->type() == QEvent::KeyPress) {
        if (!enter || !eatEnter)
            return false;
        eatEnter = false;
        return true;
    }
    eatEnter = false; // a new key: an Enter that never came as a key press is forgotten
    if (typingInField()) {
        typed.clear();
        return false;
    }
    // The keys' own times where the system gives them: a window busy for a moment handles
    // a scan's keys late, but they were typed as fast.
    const ulong at = key->timestamp();
    bool fast;
    if (at != 0 && lastStamp != 0 && at >= lastStamp)
        fast = at - lastStamp <= ulong(MaxGapMs);
    else
        fast = sinceKey.isValid() && sinceKey.elapsed() <= MaxGapMs;
    lastStamp = at;
    sinceKey.start();
    if (enter) {
        const QString scanned = typed;
        typed.clear();
        if (!fast || scanned.size() < MinChars)
            return false;
        trace->setPart(scanned);
        // Accepted: no shortcut acts on it; the key itself is eaten when it comes.
        key->accept();
        eatEnter = true;
        return true;
    }
    const QString text = key->text();
    const bool modifier = key->key() == Qt::Key_Shift || key->key() == Qt::Key_AltGr;
    if (modifier)
        return false; // a scanner types capitals with Shift
    const bool printable = text.size() == 1 && text.at(0).isPrint() && !text.at(0).isSpace() &&
                           !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    if (!printable) {
        typed.clear();
        return false;
    }
    if (!fast)
        typed.clear();
    if (typed.size() < Traceability::MaxChars * 4)
        typed += text;
    return false;
}

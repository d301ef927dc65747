#include "partscanner.h"

#include "traceability.h"

#include <QKeyEvent>

PartScanner::PartScanner(Traceability *trace, QObject *parent) : QObject(parent), trace(trace) {}

void PartScanner::watch(QObject *window)
{
    window->installEventFilter(this);
}

// A window sees the shortcut check of every key no control of it took, once, before any
// shortcut (Enter is "Data") acts: that is where a scan is told apart.
bool PartScanner::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && eatEnter) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            eatEnter = false;
            return true;
        }
    }
    if (event->type() != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    eatEnter = false; // a new key: an Enter that never came as a key press is forgotten
    auto *key = static_cast<QKeyEvent *>(event);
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
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        const QString scanned = typed;
        typed.clear();
        if (!fast || scanned.size() < MinChars)
            return QObject::eventFilter(watched, event);
        trace->setPart(scanned);
        // Accepted: no shortcut acts on it; the key itself is eaten when it comes.
        key->accept();
        eatEnter = true;
        return true;
    }
    const QString text = key->text();
    const bool printable = text.size() == 1 && text.at(0).isPrint() && !text.at(0).isSpace() &&
                           !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    if (!printable) {
        typed.clear();
        return QObject::eventFilter(watched, event);
    }
    if (!fast)
        typed.clear();
    if (typed.size() < Traceability::MaxChars * 4)
        typed += text;
    return QObject::eventFilter(watched, event);
}

#include "messageboxcatcher.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

MessageBoxCatcher::MessageBoxCatcher(QObject *parent) : QObject(parent), timer(new QTimer(this))
{
    timer->setInterval(10);
    connect(timer, &QTimer::timeout, this, &MessageBoxCatcher::poll);
    timer->start();
}

MessageBoxCatcher::~MessageBoxCatcher() = default;

void MessageBoxCatcher::poll()
{
    // A modal box runs its own event loop, which keeps this timer running.
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *w : widgets) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (!box || !box->isVisible() || box->property("telvoCaught").toBool())
            continue;
        box->setProperty("telvoCaught", true);
        seen.append({box->windowTitle(), box->text(), box->textFormat()});
        box->done(QMessageBox::Ok);
    }
}

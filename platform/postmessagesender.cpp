#include "postmessagesender.h"

#include "spreadsheettransport.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <limits>

namespace
{
QPointer<PostMessageSender> g_sender;

constexpr unsigned kWmApp = 0x8000;
} // namespace

PostMessageSender *PostMessageSender::instance(QObject *parent)
{
    if (!g_sender) {
        // The application object outlives every sensor and window that posts here.
        QObject *owner = QCoreApplication::instance() ? QCoreApplication::instance() : parent;
        g_sender = new PostMessageSender(owner);
    }
    return g_sender.data();
}

PostMessageSender::PostMessageSender(QObject *parent, SpreadsheetTransport *transport)
    : QObject(parent), timer(new QTimer(this)),
      transport(transport ? transport : SpreadsheetTransport::createDefault())
{
    timer->setInterval(100);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, &PostMessageSender::tick);
}

PostMessageSender::~PostMessageSender() = default;

bool PostMessageSender::isSending() const
{
    return timer->isActive();
}

void PostMessageSender::postMeasurement(int kind, int identifier, float value)
{
    queue.enqueue({kind, identifier, value});
    if (!timer->isActive())
        timer->start();
}

qintptr PostMessageSender::lParamOf(float value)
{
    const float thousandths = value * 1000.0f;
    if (std::isnan(thousandths))
        return 0;
    if (thousandths >= float(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (thousandths <= float(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return qintptr(int(thousandths));
}

void PostMessageSender::tick()
{
    if (queue.isEmpty()) {
        timer->stop();
        return;
    }
    const Item &item = queue.head();
    const qintptr lParam = lParamOf(item.value);
    const bool toWindow = transport->findWindow();
    if (toWindow) {
        if (phase == 0)
            phase = 2;
    } else {
        phase = 1;
    }
    const unsigned msg = kWmApp + (item.kind == 0 ? 20u : 30u) + unsigned(phase);
    const qintptr wParam = item.identifier;
    transport->post(toWindow, msg, wParam, lParam);
    qDebug().noquote() << QStringLiteral("PostMessage %1 %2 %3 %4")
                              .arg(toWindow ? QStringLiteral("xlmain")
                                            : QStringLiteral("broadcast"))
                              .arg(msg)
                              .arg(qint64(wParam))
                              .arg(qint64(lParam));
    if (phase-- == 1)
        queue.dequeue();
}

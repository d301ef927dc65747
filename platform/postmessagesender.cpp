#include "postmessagesender.h"

#include "spreadsheettransport.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QTimer>

#include <algorithm>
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
    queue.enqueue({kind, identifier, lParamOf(value)});
    if (!timer->isActive())
        timer->start();
}

void PostMessageSender::postMeasurement(int kind, int identifier, double shown, int decimals)
{
    queue.enqueue({kind, identifier, lParamOf(shown, decimals)});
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

qintptr PostMessageSender::lParamOf(double shown, int decimals)
{
    constexpr double intMax = std::numeric_limits<int>::max();
    constexpr double intMin = std::numeric_limits<int>::min();
    const double thousandths = shown * 1000.0;
    if (std::isnan(thousandths))
        return 0;
    if (thousandths >= intMax)
        return std::numeric_limits<int>::max();
    if (thousandths <= intMin)
        return std::numeric_limits<int>::min();
    // The shown digits as one integer (below 2^53 here), then whole thousandths of it,
    // truncated toward zero as for a float.
    const int d = std::min(std::max(decimals, 0), 9);
    static const qint64 powers[] = {1,      10,      100,      1000,      10000,
                                    100000, 1000000, 10000000, 100000000, 1000000000};
    const qint64 digits = std::llround(shown * double(powers[d]));
    const qint64 t = d <= 3 ? digits * powers[3 - d] : digits / powers[d - 3];
    return qintptr(std::min<qint64>(std::max<qint64>(t, qint64(intMin)), qint64(intMax)));
}

void PostMessageSender::tick()
{
    if (queue.isEmpty()) {
        timer->stop();
        return;
    }
    const Item &item = queue.head();
    const qintptr lParam = item.lParam;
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

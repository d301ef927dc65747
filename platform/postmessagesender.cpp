#include "postmessagesender.h"

#include "spreadsheettransport.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

// One line per post is a developer's trace: off unless QT_LOGGING_RULES="telvo.post.debug=true".
Q_LOGGING_CATEGORY(postTrace, "telvo.post", QtInfoMsg)

namespace
{
QPointer<PostMessageSender> g_sender;

constexpr unsigned kWmApp = 0x8000;

constexpr qint64 kPowers[] = {
    1,           10,           100,           1000,           10000,
    100000,      1000000,      10000000,      100000000,      1000000000,
    10000000000, 100000000000, 1000000000000, 10000000000000, 100000000000000};
constexpr int kMaxPower = int(sizeof(kPowers) / sizeof(kPowers[0])) - 1;

// mantissa x 10^exp10 in whole thousandths, truncated toward zero; the caller has checked that
// the value is inside the int range.
qintptr thousandthsOf(qint64 mantissa, int exp10)
{
    const int shift = exp10 + 3;
    if (shift >= 0)
        return qintptr(mantissa * kPowers[std::min(shift, kMaxPower)]);
    return -shift > kMaxPower ? 0 : qintptr(mantissa / kPowers[-shift]);
}

// A value a post cannot carry as it is: NaN goes as 0, one beyond the int range as its end.
bool saturated(double value, qintptr *lParam)
{
    const double thousandths = value * 1000.0;
    if (std::isnan(thousandths)) {
        *lParam = 0;
        return true;
    }
    if (thousandths >= double(std::numeric_limits<int>::max())) {
        *lParam = std::numeric_limits<int>::max();
        return true;
    }
    if (thousandths <= double(std::numeric_limits<int>::min())) {
        *lParam = std::numeric_limits<int>::min();
        return true;
    }
    return false;
}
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
    send();
}

void PostMessageSender::postMeasurement(int kind, int identifier, double shown, int decimals)
{
    queue.enqueue({kind, identifier, lParamOf(shown, decimals)});
    send();
}

void PostMessageSender::send()
{
    ++acceptedCount;
    if (!transport->paced()) {
        // Nothing waits in memory where nothing needs pacing: a kill loses no post.
        while (!queue.isEmpty())
            postFront();
        return;
    }
    if (!timer->isActive())
        timer->start();
}

qintptr PostMessageSender::lParamOf(float value)
{
    qintptr lParam = 0;
    if (saturated(value, &lParam))
        return lParam;
    // From the float's shortest decimal, the digits the device sent: 16.3 is 16300 thousandths,
    // although the float's own binary value is 16.2999992.
    char buf[32];
    const auto written =
        std::to_chars(buf, buf + sizeof(buf) - 1, value, std::chars_format::scientific);
    *written.ptr = '\0';
    const char *c = buf;
    const bool negative = *c == '-';
    if (negative)
        ++c;
    qint64 mantissa = 0;
    int digits = 0;
    for (; *c && *c != 'e'; ++c) {
        if (*c != '.') {
            mantissa = mantissa * 10 + (*c - '0');
            ++digits;
        }
    }
    const int exp10 = (*c == 'e' ? std::atoi(c + 1) : 0) - (digits - 1);
    const qintptr t = thousandthsOf(mantissa, exp10);
    return negative ? -t : t;
}

qintptr PostMessageSender::lParamOf(double shown, int decimals)
{
    qintptr lParam = 0;
    if (saturated(shown, &lParam))
        return lParam;
    // The shown digits as one integer (below 2^53 inside the int range), then its thousandths.
    const int d = std::min(std::max(decimals, 0), 9);
    return thousandthsOf(std::llround(shown * double(kPowers[d])), -d);
}

void PostMessageSender::tick()
{
    if (queue.isEmpty()) {
        timer->stop();
        return;
    }
    postFront();
}

void PostMessageSender::postFront()
{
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
    qCDebug(postTrace).noquote() << QStringLiteral("PostMessage %1 %2 %3 %4")
                              .arg(toWindow ? QStringLiteral("xlmain")
                                            : QStringLiteral("broadcast"))
                              .arg(msg)
                              .arg(qint64(wParam))
                              .arg(qint64(lParam));
    if (phase-- == 1)
        queue.dequeue();
}

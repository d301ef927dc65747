#include "keepawake.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <unistd.h>
#endif

namespace {
bool g_requested = false;
QStringList g_held;

#ifndef Q_OS_WIN
const QString kAppName = QStringLiteral("telvo");
const QString kReason = QStringLiteral("Измерения: станция не засыпает");
// Each call gets at most this long; there are at most four of them (two look-ups, two
// inhibits), and a bus that is not there fails at once on connect.
constexpr int kCallTimeoutMs = 120;

bool hasService(const QDBusConnection &bus, const QString &name)
{
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask << name;
    const QDBusMessage reply = bus.call(ask, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    if (reply.arguments().first().toBool())
        return true;
    // Activatable services (started on demand) count too.
    QDBusMessage list = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames"));
    const QDBusMessage names = bus.call(list, QDBus::Block, kCallTimeoutMs);
    return names.type() == QDBusMessage::ReplyMessage && !names.arguments().isEmpty() &&
           names.arguments().first().toStringList().contains(name);
}

void inhibitScreenSaver()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QStringLiteral("org.freedesktop.ScreenSaver");
    if (!bus.isConnected() || !hasService(bus, service))
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/ScreenSaver"),
                                       service, QStringLiteral("Inhibit"));
    call << kAppName << kReason;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        g_held << service + QStringLiteral(" cookie ") +
                      QString::number(reply.arguments().first().toUInt());
}

void inhibitSleep()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    const QString service = QStringLiteral("org.freedesktop.login1");
    if (!bus.isConnected() || !hasService(bus, service))
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("idle:sleep") << kAppName << kReason << QStringLiteral("block");
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return;
    const auto fd = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
    if (!fd.isValid())
        return;
    // The lock lasts while a descriptor of it is open: keep a copy until the process ends.
    const int kept = ::dup(fd.fileDescriptor());
    if (kept >= 0)
        g_held << service + QStringLiteral(" fd ") + QString::number(kept);
}
#endif
} // namespace

void KeepAwake::request()
{
    if (g_requested)
        return;
    g_requested = true;
#ifdef Q_OS_WIN
    // ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED
    if (SetThreadExecutionState(EXECUTION_STATE(0x80000003)))
        g_held << QStringLiteral("SetThreadExecutionState");
#else
    inhibitScreenSaver();
    inhibitSleep();
#endif
}

QStringList KeepAwake::held()
{
    return g_held;
}

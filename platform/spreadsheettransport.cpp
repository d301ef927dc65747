#include "spreadsheettransport.h"

#include "telvosettings.h"

#include <QHostAddress>
#include <QUdpSocket>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

SpreadsheetTransport::~SpreadsheetTransport() = default;

SpreadsheetTransport *SpreadsheetTransport::createDefault()
{
#ifdef Q_OS_WIN
    return new WindowsSpreadsheetTransport;
#else
    bool ok = false;
    const int port = TelvoSettings::instance()->value(TelvoSettings::PostUdpPort).toInt(&ok);
    // A value that is no port switches the datagrams off rather than guessing one.
    return new UdpSpreadsheetTransport(ok && port > 0 && port <= 65535 ? quint16(port) : 0);
#endif
}

UdpSpreadsheetTransport::UdpSpreadsheetTransport(quint16 port) : udpPort(port)
{
    if (udpPort != 0)
        socket = std::make_unique<QUdpSocket>();
}

UdpSpreadsheetTransport::~UdpSpreadsheetTransport() = default;

QByteArray UdpSpreadsheetTransport::datagram(unsigned msg, qintptr wParam, qintptr lParam)
{
    return QByteArray::number(msg) + ' ' + QByteArray::number(qint64(wParam)) + ' ' +
           QByteArray::number(qint64(lParam));
}

void UdpSpreadsheetTransport::post(bool toWindow, unsigned msg, qintptr wParam, qintptr lParam)
{
    Q_UNUSED(toWindow)
    if (!socket)
        return;
    // Nobody listening is normal (no receiver started); the datagram is simply lost.
    socket->writeDatagram(datagram(msg, wParam, lParam), QHostAddress(QHostAddress::LocalHost),
                          udpPort);
}

#ifdef Q_OS_WIN
bool WindowsSpreadsheetTransport::findWindow()
{
    window = FindWindowW(L"XLMAIN", nullptr);
    return window != nullptr;
}

void WindowsSpreadsheetTransport::post(bool toWindow, unsigned msg, qintptr wParam, qintptr lParam)
{
    HWND target = toWindow && window ? static_cast<HWND>(window) : HWND_BROADCAST;
    PostMessageW(target, msg, WPARAM(wParam), LPARAM(lParam));
}
#endif

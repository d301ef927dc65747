#pragma once

#include <QtGlobal>

#include <memory>

class QUdpSocket;

// Where the spreadsheet poster's messages go. On Windows: the spreadsheet's main window,
// or every top-level window when it is not open. Elsewhere there is no such window and
// each post becomes a loopback datagram that a macro or script can pick up.
class SpreadsheetTransport
{
public:
    virtual ~SpreadsheetTransport();

    // Looks the spreadsheet window up afresh; a later post(true, ...) goes to it.
    virtual bool findWindow() = 0;
    // toWindow false: to all top-level windows (broadcast).
    virtual void post(bool toWindow, unsigned msg, qintptr wParam, qintptr lParam) = 0;
    // True where posts must be spread out in time: a spreadsheet drops window messages that
    // arrive in a burst. A datagram needs no pacing and is sent as soon as it is queued.
    virtual bool paced() const { return true; }

    // The transport of this platform; on Linux the port comes from telvo.ini.
    static SpreadsheetTransport *createDefault();
};

// One datagram per post to 127.0.0.1:port, text "msg wParam lParam"; port 0 sends nothing.
class UdpSpreadsheetTransport : public SpreadsheetTransport
{
public:
    explicit UdpSpreadsheetTransport(quint16 port);
    ~UdpSpreadsheetTransport() override;

    bool findWindow() override { return false; }
    void post(bool toWindow, unsigned msg, qintptr wParam, qintptr lParam) override;
    bool paced() const override { return false; }
    quint16 port() const { return udpPort; }

    static QByteArray datagram(unsigned msg, qintptr wParam, qintptr lParam);

private:
    quint16 udpPort;
    std::unique_ptr<QUdpSocket> socket;
};

#ifdef Q_OS_WIN
// Application messages posted to the window of class "XLMAIN" or broadcast.
class WindowsSpreadsheetTransport : public SpreadsheetTransport
{
public:
    bool findWindow() override;
    void post(bool toWindow, unsigned msg, qintptr wParam, qintptr lParam) override;

private:
    void *window = nullptr;
};
#endif

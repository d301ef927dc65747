#pragma once

#include <QByteArray>
#include <QObject>
#include <QSerialPortInfo>
#include <QString>

class QSerialPort;

// One serial port shared by every RS-485 sensor driver on it: a byte pipe without framing
// or addressing. Each driver sees all bytes of the line through Received.
class SerialPortLocator : public QObject
{
    Q_OBJECT
public:
    SerialPortLocator(const QSerialPortInfo &info, QObject *parent);
    // For a device path the system does not list (a pty): portName() is the path as given.
    SerialPortLocator(const QString &devicePath, QObject *parent);
    ~SerialPortLocator() override;

    bool isOpen() const;
    QString portName() const { return name; }
    // Writes the whole frame and pushes it out at once; nothing when the port is closed.
    void send(const QByteArray &message);
    // Closes the port now and deletes the link from the event loop.
    void closeAndDelete();
    // Opens the port again after the device went away; true when it is open. A port whose
    // lock file another live program holds stays closed.
    bool reopen();
    // The last open was refused by another program's lock on the port.
    bool lockRefused() const { return refusedByLock; }
    // While on, a port that went away is tried again every two seconds.
    void setAutoReopen(bool on);
    static constexpr int kReopenIntervalMs = 2000;

signals:
    void Received(QByteArray message);
    // The port is open again after it went away.
    void Reopened();
    // The port went away (a read or resource error) and was closed.
    void Lost();

private slots:
    void readAvailable();
    void onError(int error);

private:
    void openPort();
    void connectPort();
    void sendHeld();

    QSerialPort *port = nullptr;
    QString name;
    QString location; // the device path, looked at before each attempt to reopen
    class QTimer *reopenTimer = nullptr;
    qint64 lastAttemptMs = 0;
    bool autoReopen = false;
    bool closing = false;
    bool refusedByLock = false;
    // A freshly opened line is left alone for a moment without holding the event loop: what
    // is sent meanwhile waits here until then.
    qint64 settledAtMs = 0;
    QByteArray held;
};

#pragma once

#include "telvoabstractdetect.h"

#include <QElapsedTimer>
#include <QSerialPortInfo>

class QSerialPort;
class QTimer;

// A sensor on a serial port of its own. Drivers open the port in their Init and apply
// the line parameters that they override here.
class VTDetect : public TelvoAbstractDetect
{
    Q_OBJECT
public:
    VTDetect(const QSerialPortInfo &info, QObject *parent);
    // For a device path the system does not list (a pty): PortName() is the path as given.
    VTDetect(const QString &devicePath, QObject *parent);
    ~VTDetect() override;

    // The last open was refused: the port is locked or held by another program.
    bool PortRefused() const;
    // A port found held by another program is tried again no sooner than this.
    static constexpr int kRefusedRetryMs = 10000;
    // A port that is there but brings no reading is initialised again after this long, then
    // after twice as long each time, up to the last: a sensor that identifies itself and sends
    // nothing must not keep the port (and a search that waits for it) busy every round.
    static constexpr int kSilentRetryFirstMs = 2000;
    static constexpr int kSilentRetryLastMs = 32000;
    // How long Reconnect waits now before it initialises a silent port again; 0: at once.
    int SilentRetryMs() const { return silentWaitMs; }

public slots:
    void Release() override;
    QString PortName() override;
    bool IsReady() override;
    QString ModbusAddressText() override;
    void Reconnect() override;

    virtual int BaudRate();
    virtual int BaudDirections();
    virtual int Parity();
    virtual int DataBits();
    virtual int StopBits();
    virtual int ReadBufferSize(int phase);
    virtual int FlowControl();

protected:
    // Opens the port unless another live program holds its lock file; a refusal is logged
    // once and shows in PortRefused().
    bool OpenPort();
    // Line parameters, applied to the freshly opened port in the order the drivers need.
    void ApplyPortSettings();
    // Data-terminal-ready on; a pty has no modem lines, which is no port fault.
    void SetDataTerminalReady();
    // Marks a reading: ready, and the watchdog starts counting again. Nothing else makes a
    // serial sensor ready: an identification alone carries no reading.
    void MarkFrame();
    void Log(const QString &text) const;
    QString readyLogSubject() const;
    void LogHex(const QByteArray &bytes) const;
    // Keeps the event loop running (without spinning the CPU) for ms milliseconds.
    static void WaitWithEvents(int ms);
    // Keeps the event loop running until the port has data or ms milliseconds passed.
    void WaitForData(int ms);
    // Stops reading the port before it is closed for a new identification.
    virtual void StopReading() {}
    // While not 0, Init identifies only this serial number: another sensor answering on
    // the port is left alone and the fields keep what they held.
    qint32 expectedSerial = 0;
    // Init's log lines are not repeated at every attempt to reconnect.
    bool muteLog = false;
    // Set by Init when the sensor (the expected one, when one is expected) answered.
    bool initFound = false;

    QSerialPort *port = nullptr;
    qint8 modbusAddress = 0;
    QTimer *watchdog = nullptr;

private:
    void setUp();
    void onPortError(int error);
    void resetSilentRetry();
    QString deviceLocation() const;

    QString portLabel;
    QElapsedTimer refusedClock; // runs while the port is refused to us
    bool lockRefused = false;
    QElapsedTimer silentClock; // since the last initialisation that brought no reading
    int silentWaitMs = 0;
    QString deviceStamp; // the device behind the port at the last attempt
};

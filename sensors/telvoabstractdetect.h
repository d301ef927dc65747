#pragma once

#include <QDate>
#include <QObject>
#include <QString>

// What the rest of the program knows of a sensor: its identity record, its last reading
// and a few status flags. Drivers derive from it; callers hold only this type.
class TelvoAbstractDetect : public QObject
{
    Q_OBJECT
public:
    explicit TelvoAbstractDetect(QObject *parent = nullptr);
    ~TelvoAbstractDetect() override;

    float Value() const { return value; }
    int SerialNumber() const { return serialNumber; }
    QString TypeName() const { return typeName; }
    QString Unit() const { return unit; }
    QString UserName() const { return userName; }
    QDate ManufactureDate() const { return manufactureDate; }
    int RangeMax() const { return rangeMax; }
    int RangeMin() const { return rangeMin; }
    int ZeroRange() const { return zeroRange; }
    int PresetRange() const { return presetRange; }
    QString ActiveText() const;
    bool TakeStatusChanged();
    // The button's or pedal's state as the frame just parsed carries it: a press is stamped
    // with this moment and this reading.
    void SetButtonState(bool pressed);
    // A reading has arrived since the sensor was (re)connected or lost: before that, Value()
    // holds nothing this link measured (0, or what it read before it was lost).
    bool HasReading() const { return hasReading; }

signals:
    void NewMeasure(float value);
    void Stopped();
    void UserNameChanged();
    void ReleasedButton();
    // pressedAtMs: when the driver parsed the frame with the press (ms since the epoch);
    // value: the reading at that moment.
    void PressedButton(qint64 pressedAtMs, float value);
    void HoldedButton();
    // Readiness turned; the same object carries on when its sensor comes back.
    void ReadyChanged(bool ready);

public slots:
    virtual void Init();
    virtual void Stop();
    virtual void Release();
    virtual QString PortName();
    virtual void ShowSettings();
    virtual void WriteUserName(QString name);
    virtual bool IsReady();
    virtual QString ModbusAddressText();
    virtual void WriteCommand(int code);
    // Opens the link again and checks that the same sensor answers there; drivers that
    // recover by themselves (bus and server sensors) do nothing.
    virtual void Reconnect();

protected:
    // Every change of `ready` goes through here: one log line when an identified sensor
    // is lost (with why, when given; a reason also reports a sensor not ready yet) and one
    // when it is back, and ReadyChanged.
    void setReady(bool on, const QString &why = QString());
    // A stopped sensor falls silent on purpose: that is no loss.
    void setQuiet(bool on) { quiet = on; }
    bool isQuiet() const { return quiet; }
    // The link goes away or is opened anew: the next reading is the first one again.
    void forgetReading() { hasReading = false; }

    float value = 0;
    qint32 serialNumber = 0;
    QString typeName;
    QDate manufactureDate;
    QString unit;
    QString userName;
    qint32 rangeMax = 0;
    qint32 rangeMin = 0;
    qint32 zeroRange = 0;
    qint32 presetRange = 0;
    bool ready = false;
    bool active = true;
    bool statusChanged = false;
    bool buttonPressed = false;
    bool hasReading = false;

private:
    bool quiet = false;
    bool lost = false;
};

#pragma once

#include "detectregistry.h"
#include "telvoabstractdetect.h"

#include <QList>
#include <QPointer>

// A sensor whose reading and status the test sets directly.
class IndFakeDetect : public TelvoAbstractDetect
{
    Q_OBJECT
public:
    IndFakeDetect(int serial, const QString &name, const QString &unitText = QStringLiteral("mkm"),
                  QObject *parent = nullptr)
        : TelvoAbstractDetect(parent)
    {
        serialNumber = serial;
        userName = name;
        unit = unitText;
        rangeMin = -1000;
        rangeMax = 1000;
        zeroRange = 200;
        ready = true;
        hasReading = true;
    }

    // A reading the sensor holds, as after its first frame.
    void setReading(float v)
    {
        value = v;
        hasReading = true;
    }
    // A reading as a driver delivers it.
    void deliver(float v)
    {
        value = v;
        emit NewMeasure(v);
    }
    // As after a (re)connection: nothing read yet.
    void dropReading() { forgetReading(); }
    void setRange(int min, int max)
    {
        rangeMin = min;
        rangeMax = max;
    }
    void setZeroRange(int z) { zeroRange = z; }
    void setReady(bool r) { ready = r; }
    void setUnitText(const QString &u) { unit = u; }
};

// The main window's sensor list as an indicator sees it; records deleteIndicator calls.
class IndFakeRegistry : public DetectRegistry
{
    Q_OBJECT
public:
    QList<QPointer<TelvoAbstractDetect>> detects;
    QList<int> deleted;

    TelvoAbstractDetect *getDetectBySerial(int serial) override
    {
        for (const auto &d : qAsConst(detects))
            if (d && d->SerialNumber() == serial)
                return d;
        return nullptr;
    }
    TelvoAbstractDetect *getDetectByName(const QString &name) override
    {
        for (const auto &d : qAsConst(detects))
            if (d && d->UserName() == name)
                return d;
        return nullptr;
    }
    QStringList getDetectNames() override
    {
        QStringList names;
        for (const auto &d : qAsConst(detects))
            if (d)
                names << d->UserName();
        return names;
    }
    QList<int> getDetectSerials() override
    {
        QList<int> serials;
        for (const auto &d : qAsConst(detects))
            if (d)
                serials << d->SerialNumber();
        return serials;
    }
    void announce() { emit sigFindDetect(); }

public slots:
    void deleteIndicator(int number) { deleted << number; }
};

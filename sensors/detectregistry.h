#pragma once

#include "telvoabstractdetect.h"

#include <QList>
#include <QStringList>
#include <QWidget>

// The main window as indicator windows see it: the sensor lookups and the signal that
// the sensor list changed. The main window implements it.
class DetectRegistry : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;

    virtual TelvoAbstractDetect *getDetectBySerial(int serial) = 0;
    virtual TelvoAbstractDetect *getDetectByName(const QString &name) = 0;
    virtual QStringList getDetectNames() = 0;
    // The serial numbers of the listed sensors, in the order of getDetectNames(): names may
    // repeat, serial numbers do not. A registry of unique names may leave it as it is.
    virtual QList<int> getDetectSerials()
    {
        QList<int> serials;
        for (const QString &name : getDetectNames()) {
            const TelvoAbstractDetect *d = getDetectByName(name);
            serials << (d ? d->SerialNumber() : 0);
        }
        return serials;
    }

signals:
    void sigFindDetect();
};

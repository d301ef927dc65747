#pragma once

#include <QStringList>
#include <QWidget>

class TelvoAbstractDetect;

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

signals:
    void sigFindDetect();
};

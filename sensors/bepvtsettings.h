#pragma once

#include "settingsscene.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QQuickWidget;
class SensorSettingsModel;
class TelvoAbstractDetect;
class VT21Detect;

// Settings, calibration table and identity of a sensor with a calibration table, with its
// live raw count and the one thing the user may change: the sensor's name. A top-level
// window; it deletes itself when its sensor stops, and closing it only hides it.
class BepVTSettings : public QWidget
{
    Q_OBJECT
public:
    explicit BepVTSettings(VT21Detect *detect);
    ~BepVTSettings() override;

public slots:
    void setNewUserName();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fillPages();
    void showCount(int count);

    QQuickWidget *quickWidget = nullptr;
    QObject *root = nullptr;
    SensorSettingsModel *model = nullptr;
    // A bus sensor is deleted without stopping first; the window must not call into it then.
    QPointer<VT21Detect> detect;
    bool writingName = false;
};

#pragma once

#include <QWidget>

class QQuickWidget;
class SensorSettingsModel;
class TelvoAbstractDetect;

// Read-only information on a sensor without a calibration table of its own (the
// indicator-head module, a measurement-server channel): its ranges and its identity.
// A top-level window; it deletes itself when its sensor stops, closing it only hides it.
class KrVTSettings : public QWidget
{
    Q_OBJECT
public:
    // logoMode 0: the indicator-head module's logo; 1: the measurement server's.
    KrVTSettings(TelvoAbstractDetect *detect, int logoMode);
    ~KrVTSettings() override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fill();

    QQuickWidget *quickWidget = nullptr;
    QObject *root = nullptr;
    SensorSettingsModel *model = nullptr;
    qint32 logoMode = 0;
    // Read only while the window is built; the window never calls into the sensor later.
    TelvoAbstractDetect *detect = nullptr;
};

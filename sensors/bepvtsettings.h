#pragma once

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

class QQuickWidget;
class TelvoAbstractDetect;
class VT21Detect;

// What the two sensor settings windows share: how they are placed, titled and loaded, and
// how their range texts read.
namespace settingswindow
{
// The smaller of the two ends, " ... ", then the larger.
QString rangeText(int a, int b);
// "±" followed by the number.
QString plusMinusText(int value);
// Size 320 x 480 centred on the primary screen, title "Датчик <name>", not keeping the
// program running by itself, the scene loaded
// into quickWidget and quickWidget alone in a margin-less layout. The scene's root, or
// nullptr (with a warning) when the scene did not load.
QObject *setUp(QWidget *window, QQuickWidget *quickWidget, const QUrl &scene,
               const QString &userName);
// The scene object of that name, or nullptr with a warning naming the window's scene.
QObject *findItem(QObject *root, const char *name);
// Sets the "text" property of the named scene object, when there is one.
void setText(QObject *root, const char *name, const QString &text);
// The scene root's scaleX and scaleY follow the window.
void followSize(QObject *root, const QWidget *window);
} // namespace settingswindow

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
    QObject *modbusAddressItem = nullptr;
    QObject *currentCountItem = nullptr;
    // A bus sensor is deleted without stopping first; the window must not call into it then.
    QPointer<VT21Detect> detect;
    bool writingName = false;
};

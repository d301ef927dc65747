#pragma once

#include <QString>
#include <QUrl>

class QObject;
class QQuickWidget;
class QWidget;
class SensorSettingsModel;

// What the two sensor settings windows share: how they are placed, titled and loaded, how
// their range texts read, and the one place where they reach their scenes by name. What they
// show of the sensor is in their SensorSettingsModel, which the scene binds to; the name
// field is the scene's own, written once and read back when the operator saves it.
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
// The scene follows the model from now on; false (warned of) when the scene takes no model.
bool attach(QObject *root, SensorSettingsModel *model);
// The scene object of that name, or nullptr with a warning naming the window's scene.
QObject *findItem(QObject *root, const char *name);
// Sets the "text" property of the named scene object, when there is one.
void setText(QObject *root, const char *name, const QString &text);
// The "text" of the named scene object; empty when there is none.
QString text(QObject *root, const char *name);
// The scene root's scaleX and scaleY follow the window.
void followSize(QObject *root, const QWidget *window);
} // namespace settingswindow

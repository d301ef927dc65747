#pragma once

#include <QString>

class QObject;
class TelvoModel;

// The one place where the main window's C++ reaches its scene by property name: the model the
// scene binds to, the row protocol of its sensor list (root properties and a command the scene
// resets to 0) and its size. The window's own state is in its TelvoModel.
namespace TelvoScene
{

// The scene follows the model from now on; false (warned of) when the scene takes no model.
bool attach(QObject *root, TelvoModel *model);

// One row of the sensor list, in the texts the scene shows.
struct Row {
    QString serialNumber;
    QString name;
    QString activity;
    QString type;
    QString manufactured;
    QString port;
    QString modbusAddress;
};

void clearRows(QObject *root);
void appendRow(QObject *root, const Row &row);
// The activity text of the row of that serial number.
void setActivity(QObject *root, const QString &serialNumber, const QString &activity);
void setSize(QObject *root, int width, int height);

} // namespace TelvoScene

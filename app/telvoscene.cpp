#include "telvoscene.h"

#include "telvomodel.h"

#include <QObject>
#include <QVariant>

namespace TelvoScene
{
namespace
{
// The scene's handler runs inside this write and resets the command to 0.
void command(QObject *root, int code)
{
    root->setProperty("iCommand", code);
}
} // namespace

bool attach(QObject *root, TelvoModel *model)
{
    if (!root)
        return false;
    if (!root->property("telvoModel").isValid()) {
        qWarning("Telvo: the scene has no property \"telvoModel\"");
        return false;
    }
    root->setProperty("telvoModel", QVariant::fromValue<QObject *>(model));
    return true;
}

void clearRows(QObject *root)
{
    if (root)
        command(root, 1);
}

void appendRow(QObject *root, const Row &row)
{
    if (!root)
        return;
    root->setProperty("strSerialNumber", row.serialNumber);
    root->setProperty("strNameDetect", row.name);
    root->setProperty("strActive", row.activity);
    root->setProperty("strTypeDetect", row.type);
    root->setProperty("strDataManuf", row.manufactured);
    root->setProperty("strPort", row.port);
    root->setProperty("strModbusAddress", row.modbusAddress);
    command(root, 2);
}

void setActivity(QObject *root, const QString &serialNumber, const QString &activity)
{
    if (!root)
        return;
    root->setProperty("strSerialNumber", serialNumber);
    root->setProperty("strActive", activity);
    command(root, 4);
}

void setSize(QObject *root, int width, int height)
{
    if (!root)
        return;
    root->setProperty("scaleX", width);
    root->setProperty("scaleY", height);
}

} // namespace TelvoScene

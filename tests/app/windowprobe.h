#pragma once

// What the window tests read from a main window: its scene objects, the rows of its list,
// and the indicator windows it keeps.

#include "indicator.h"
#include "telvo.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSettings>
#include <QStringList>
#include <QUdpSocket>
#include <QWidget>

namespace windowprobe
{

inline QObject *sceneObject(const Telvo *window, const char *name)
{
    QObject *root = window->sceneRoot();
    if (!root)
        return nullptr;
    if (root->objectName() == QLatin1String(name))
        return root;
    return root->findChild<QObject *>(QLatin1String(name));
}

inline QString comment(const Telvo *window)
{
    return sceneObject(window, "textComment")->property("text").toString();
}

inline bool enabled(const Telvo *window, const char *name)
{
    return sceneObject(window, name)->property("enabled").toBool();
}

// One text per row: serialNumber|nameDetect|activeState|typeDetect|dataManuf|port|modbusAddress
inline QStringList rows(const Telvo *window)
{
    auto *model = qobject_cast<QAbstractItemModel *>(sceneObject(window, "lmDetect"));
    if (!model)
        return {QStringLiteral("<no lmDetect>")};
    const auto roles = model->roleNames();
    QStringList out;
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList fields;
        for (const char *role : {"serialNumber", "nameDetect", "activeState", "typeDetect",
                                 "dataManuf", "port", "modbusAddress"})
            fields << model->data(model->index(r, 0), roles.key(role)).toString();
        out << fields.join(QLatin1Char('|'));
    }
    return out;
}

inline QStringList serialsListed(const Telvo *window)
{
    QStringList out;
    for (const QString &row : rows(window))
        out << row.section(QLatin1Char('|'), 0, 0);
    return out;
}

// telvo.ini in the working directory, [General] keys as given. Searches stay off the machine's
// own serial ports and, unless a test names one, off every measurement server that other tests
// run (nothing listens on the address used here).
inline bool writeIni(QMap<QString, QString> keys)
{
    if (!keys.contains(QStringLiteral("system_ports")))
        keys.insert(QStringLiteral("system_ports"), QStringLiteral("false"));
    if (!keys.contains(QStringLiteral("list_mb_addr")))
        keys.insert(QStringLiteral("list_mb_addr"), QStringLiteral("127.0.9.250"));
    QFile file(QStringLiteral("telvo.ini"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray text("[General]\n");
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        text += it.key().toUtf8() + '=' + it.value().toUtf8() + '\n';
    return file.write(text) == text.size();
}

inline QString iniText()
{
    QFile file(QStringLiteral("telvo.ini"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The "indicators" key as the program stored it.
inline QStringList storedIndicators()
{
    QSettings ini(QStringLiteral("telvo.ini"), QSettings::IniFormat);
    return ini.value(QStringLiteral("indicators")).toStringList();
}

inline QList<int> indicatorNumbers(const Telvo *window)
{
    QList<int> out;
    for (const Indicator *indicator : window->openIndicators())
        out << indicator->Number();
    return out;
}

inline int measurementsOf(const Indicator *indicator)
{
    QObject *root = indicator->SceneWidget()->rootObject();
    auto *model =
        root ? root->findChild<QAbstractItemModel *>(QStringLiteral("lmMeasData")) : nullptr;
    return model ? model->rowCount() : -1;
}

// Every visible top-level window except the main window.
inline QList<QWidget *> otherWindows(const QWidget *mainWindow)
{
    QList<QWidget *> out;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w != mainWindow && w->isVisible())
            out << w;
    }
    return out;
}

// The datagrams the spreadsheet poster sends, as their texts.
class PostListener : public QObject
{
public:
    PostListener()
    {
        socket.bind(QHostAddress(QHostAddress::LocalHost), 0);
        connect(&socket, &QUdpSocket::readyRead, this, [this] {
            while (socket.hasPendingDatagrams()) {
                QByteArray data(int(socket.pendingDatagramSize()), 0);
                socket.readDatagram(data.data(), data.size());
                received << QString::fromLatin1(data);
            }
        });
    }
    quint16 port() const { return socket.localPort(); }
    QStringList received;

private:
    QUdpSocket socket;
};

} // namespace windowprobe

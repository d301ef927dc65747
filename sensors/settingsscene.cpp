#include "settingsscene.h"

#include "sensorsettingsmodel.h"

#include <QGuiApplication>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWidget>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace settingswindow
{

QString rangeText(int a, int b)
{
    return QString::number(qMin(a, b)) + QStringLiteral(" ... ") + QString::number(qMax(a, b));
}

QString plusMinusText(int value)
{
    return QStringLiteral("±") + QString::number(value);
}

QObject *setUp(QWidget *window, QQuickWidget *quickWidget, const QUrl &scene,
               const QString &userName)
{
    window->resize(320, 480);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - QPoint(160, 240));
    window->setWindowTitle(QStringLiteral("Датчик ") + userName);
    // A sensor that never stops leaves its window open; the program still ends when the
    // main window closes.
    window->setAttribute(Qt::WA_QuitOnClose, false);

    quickWidget->setResizeMode(QQuickWidget::SizeRootObjectToView);
    quickWidget->setSource(scene);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(quickWidget);

    QObject *root = quickWidget->rootObject();
    if (quickWidget->status() != QQuickWidget::Ready || !root) {
        qWarning("Sensor settings: the scene %s did not load", qPrintable(scene.toString()));
        for (const QQmlError &e : quickWidget->errors())
            qWarning("Sensor settings: %s", qPrintable(e.toString()));
        return nullptr;
    }
    followSize(root, window);
    return root;
}

bool attach(QObject *root, SensorSettingsModel *model)
{
    if (!root)
        return false;
    if (!root->property("settingsModel").isValid()) {
        qWarning("Sensor settings: the scene has no property \"settingsModel\"");
        return false;
    }
    root->setProperty("settingsModel", QVariant::fromValue<QObject *>(model));
    return true;
}

QObject *findItem(QObject *root, const char *name)
{
    if (!root)
        return nullptr;
    QObject *item = root->findChild<QObject *>(QLatin1String(name));
    if (!item)
        qWarning("Sensor settings: the scene has no object \"%s\"", name);
    return item;
}

void setText(QObject *root, const char *name, const QString &text)
{
    if (QObject *item = findItem(root, name))
        item->setProperty("text", text);
}

QString text(QObject *root, const char *name)
{
    const QObject *item = findItem(root, name);
    return item ? item->property("text").toString() : QString();
}

void followSize(QObject *root, const QWidget *window)
{
    if (!root)
        return;
    root->setProperty("scaleX", double(window->width()));
    root->setProperty("scaleY", double(window->height()));
}

} // namespace settingswindow

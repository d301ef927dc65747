#include "bepvtsettings.h"

#include "calibration.h"
#include "vt21detect.h"

#include <QGuiApplication>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWidget>
#include <QResizeEvent>
#include <QScreen>
#include <QVBoxLayout>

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

void followSize(QObject *root, const QWidget *window)
{
    if (!root)
        return;
    root->setProperty("scaleX", double(window->width()));
    root->setProperty("scaleY", double(window->height()));
}

} // namespace settingswindow

namespace
{
// Scene names of the value and count items of point i (0 is row "10", 20 is row "-10").
QByteArray valueItemName(int i)
{
    if (i < 10)
        return "tfMP" + QByteArray::number(10 - i);
    if (i == 10)
        return "tfMZERO";
    return "tfMM" + QByteArray::number(i - 10);
}

QByteArray countItemName(int i)
{
    if (i < 10)
        return "tfP" + QByteArray::number(10 - i);
    if (i == 10)
        return "tfZERO";
    return "tfM" + QByteArray::number(i - 10);
}
} // namespace

BepVTSettings::BepVTSettings(VT21Detect *sensor) : QWidget(nullptr), detect(sensor)
{
    quickWidget = new QQuickWidget(this);
    if (detect)
        connect(detect, &TelvoAbstractDetect::Stopped, this, &QObject::deleteLater);
    root = settingswindow::setUp(this, quickWidget, QUrl(QStringLiteral("qrc:/bepvtsettings.qml")),
                                 detect ? detect->UserName() : QString());
    modbusAddressItem = settingswindow::findItem(root, "tModbusAddress");
    currentCountItem = settingswindow::findItem(root, "txtCurrent");
    fillPages();
    if (detect)
        connect(detect, &VT21Detect::NewDataMeas, this, &BepVTSettings::showCount);
    if (root)
        connect(root, SIGNAL(saveUserName()), this, SLOT(setNewUserName()));
}

BepVTSettings::~BepVTSettings() = default;

void BepVTSettings::fillPages()
{
    if (!root || !detect)
        return;
    using settingswindow::setText;
    setText(root, "tfName", detect->UserName());
    setText(root, "txtSerialNum", QString::number(detect->SerialNumber()));
    setText(root, "txtType", detect->TypeName());
    setText(root, "txtConnect", detect->PortName());
    if (modbusAddressItem)
        modbusAddressItem->setProperty("text", detect->ModbusAddressText());
    setText(root, "txtData", detect->ManufactureDate().toString(QStringLiteral("dd.MM.yyyy")));

    setText(root, "tfCP", QString::number(detect->MeasPeriods()));
    setText(root, "tfRange", settingswindow::rangeText(detect->RangeMin(), detect->RangeMax()));
    setText(root, "tfSetZero", settingswindow::plusMinusText(detect->ZeroRange()));
    setText(root, "tfPreSet", settingswindow::plusMinusText(detect->PresetRange()));
    setText(root, "tfUM", detect->Unit());

    const CalibrationPoints points = detect->DisplayPoints();
    const int mask = detect->PointMask();
    for (int i = 0; i < calibration::kPointCount; ++i) {
        QObject *valueItem = settingswindow::findItem(root, valueItemName(i).constData());
        QObject *countItem = settingswindow::findItem(root, countItemName(i).constData());
        if (!(mask & (1 << i))) {
            if (valueItem)
                valueItem->setProperty("color", QStringLiteral("grey"));
            if (countItem)
                countItem->setProperty("color", QStringLiteral("grey"));
        }
        // A table that was not read completely shows only the points it has; the other
        // rows stay empty rather than showing numbers the sensor never sent.
        if (i >= points.size())
            continue;
        if (valueItem)
            valueItem->setProperty("text", QString::number(points[i][0]));
        if (countItem)
            countItem->setProperty("text", QString::number(points[i][1]));
    }
}

void BepVTSettings::showCount(int count)
{
    if (currentCountItem)
        currentCountItem->setProperty("text", QString::number(count));
}

void BepVTSettings::setNewUserName()
{
    // Writing keeps the event loop running for about a second; a second press meanwhile
    // would send a second block into the middle of the first exchange.
    if (!detect || writingName)
        return;
    QObject *nameItem = settingswindow::findItem(root, "tfName");
    if (!nameItem)
        return;
    const QString name = nameItem->property("text").toString();
    QPointer<BepVTSettings> self(this);
    writingName = true;
    detect->WriteUserName(name);
    if (self)
        writingName = false;
}

void BepVTSettings::resizeEvent(QResizeEvent *event)
{
    settingswindow::followSize(root, this);
    QWidget::resizeEvent(event);
}

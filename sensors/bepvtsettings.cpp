#include "bepvtsettings.h"

#include "calibration.h"
#include "vt21detect.h"

#include <QQuickItem>
#include <QQuickWidget>
#include <QResizeEvent>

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
        settingswindow::setItemText(modbusAddressItem, detect->ModbusAddressText());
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
            settingswindow::setGrey(valueItem);
            settingswindow::setGrey(countItem);
        }
        // A table that was not read completely shows only the points it has; the other
        // rows stay empty rather than showing numbers the sensor never sent.
        if (i >= points.size())
            continue;
        settingswindow::setItemText(valueItem, QString::number(points[i][0]));
        settingswindow::setItemText(countItem, QString::number(points[i][1]));
    }
}

void BepVTSettings::showCount(int count)
{
    settingswindow::setItemText(currentCountItem, QString::number(count));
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
    const QString name = settingswindow::itemText(nameItem);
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

#include "bepvtsettings.h"

#include "calibration.h"
#include "sensorsettingsmodel.h"
#include "vt21detect.h"

#include <QQuickItem>
#include <QQuickWidget>
#include <QResizeEvent>

BepVTSettings::BepVTSettings(VT21Detect *sensor) : QWidget(nullptr), detect(sensor)
{
    quickWidget = new QQuickWidget(this);
    if (detect)
        connect(detect, &TelvoAbstractDetect::Stopped, this, &QObject::deleteLater);
    root = settingswindow::setUp(this, quickWidget, QUrl(QStringLiteral("qrc:/bepvtsettings.qml")),
                                 detect ? detect->UserName() : QString());
    model = new SensorSettingsModel(this);
    settingswindow::attach(root, model);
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
    settingswindow::setText(root, "tfName", detect->UserName());
    SensorSettingsModel::Texts texts;
    texts.serialNumber = QString::number(detect->SerialNumber());
    texts.typeName = detect->TypeName();
    texts.port = detect->PortName();
    texts.manufactured = detect->ManufactureDate().toString(QStringLiteral("dd.MM.yyyy"));
    texts.modbusAddress = detect->ModbusAddressText();
    texts.periods = QString::number(detect->MeasPeriods());
    texts.range = settingswindow::rangeText(detect->RangeMin(), detect->RangeMax());
    texts.zeroRange = settingswindow::plusMinusText(detect->ZeroRange());
    texts.presetRange = settingswindow::plusMinusText(detect->PresetRange());
    texts.unit = detect->Unit();
    // A table that was not read completely shows only the points it has; the other rows stay
    // empty rather than showing numbers the sensor never sent.
    const CalibrationPoints points = detect->DisplayPoints();
    for (int i = 0; i < qMin(int(points.size()), calibration::kPointCount); ++i) {
        texts.values << QString::number(points[i][0]);
        texts.counts << QString::number(points[i][1]);
    }
    texts.pointMask = detect->PointMask();
    model->fill(texts);
}

void BepVTSettings::showCount(int count)
{
    model->setCurrentCount(QString::number(count));
}

void BepVTSettings::setNewUserName()
{
    // Writing keeps the event loop running for about a second; a second press meanwhile
    // would send a second block into the middle of the first exchange.
    if (!detect || writingName)
        return;
    if (!root)
        return;
    const QString name = settingswindow::text(root, "tfName");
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

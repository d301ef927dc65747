#include "krvtsettings.h"

#include "sensorsettingsmodel.h"
#include "settingsscene.h"
#include "telvoabstractdetect.h"

#include <QQuickWidget>
#include <QResizeEvent>

KrVTSettings::KrVTSettings(TelvoAbstractDetect *sensor, int mode)
    : QWidget(nullptr), logoMode(mode), detect(sensor)
{
    quickWidget = new QQuickWidget(this);
    if (detect)
        connect(detect, &TelvoAbstractDetect::Stopped, this, &QObject::deleteLater);
    root = settingswindow::setUp(this, quickWidget, QUrl(QStringLiteral("qrc:/krvtsettings.qml")),
                                 detect ? detect->UserName() : QString());
    fill();
}

KrVTSettings::~KrVTSettings() = default;

void KrVTSettings::fill()
{
    if (!root)
        return;
    model = new SensorSettingsModel(this);
    settingswindow::attach(root, model);
    if (logoMode == 1)
        model->setLogo(QStringLiteral("qrc:/logoOrb.bmp"));
    if (!detect)
        return;
    SensorSettingsModel::Texts texts;
    texts.serialNumber = QString::number(detect->SerialNumber());
    texts.typeName = detect->TypeName();
    texts.port = detect->PortName();
    texts.manufactured = detect->ManufactureDate().toString(QStringLiteral("dd.MM.yyyy"));
    texts.range = settingswindow::rangeText(detect->RangeMin(), detect->RangeMax());
    texts.zeroRange = settingswindow::plusMinusText(detect->ZeroRange());
    texts.presetRange = settingswindow::plusMinusText(detect->PresetRange());
    texts.unit = detect->Unit();
    model->fill(texts);
}

void KrVTSettings::resizeEvent(QResizeEvent *event)
{
    settingswindow::followSize(root, this);
    QWidget::resizeEvent(event);
}

#include "krvtsettings.h"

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
    if (logoMode == 1) {
        settingswindow::setSource(settingswindow::findItem(root, "imLogo"),
                                  QStringLiteral("qrc:/logoOrb.bmp"));
    }
    if (!detect)
        return;
    using settingswindow::setText;
    setText(root, "txtSerialNum", QString::number(detect->SerialNumber()));
    setText(root, "txtType", detect->TypeName());
    setText(root, "txtConnect", detect->PortName());
    setText(root, "txtData", detect->ManufactureDate().toString(QStringLiteral("dd.MM.yyyy")));
    setText(root, "tfRange", settingswindow::rangeText(detect->RangeMin(), detect->RangeMax()));
    setText(root, "tfSetZero", settingswindow::plusMinusText(detect->ZeroRange()));
    setText(root, "tfPreSet", settingswindow::plusMinusText(detect->PresetRange()));
    setText(root, "tfUM", detect->Unit());
}

void KrVTSettings::resizeEvent(QResizeEvent *event)
{
    settingswindow::followSize(root, this);
    QWidget::resizeEvent(event);
}

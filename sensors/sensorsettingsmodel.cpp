#include "sensorsettingsmodel.h"

SensorSettingsModel::SensorSettingsModel(QObject *parent) : QObject(parent) {}

void SensorSettingsModel::fill(const Texts &texts)
{
    t = texts;
    emit filled();
}

void SensorSettingsModel::setCurrentCount(const QString &value)
{
    if (value == count)
        return;
    count = value;
    emit currentCountChanged();
}

void SensorSettingsModel::setLogo(const QString &url)
{
    if (url == logoUrl)
        return;
    logoUrl = url;
    emit logoChanged();
}

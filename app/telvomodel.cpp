#include "telvomodel.h"

TelvoModel::TelvoModel(QObject *parent) : QObject(parent) {}

void TelvoModel::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    emit searchTextChanged();
}

void TelvoModel::setSearchProgress(double share)
{
    if (share == m_searchProgress)
        return;
    m_searchProgress = share;
    emit searchProgressChanged();
}

void TelvoModel::setFindEnabled(bool on)
{
    if (on == m_findEnabled)
        return;
    m_findEnabled = on;
    emit findEnabledChanged();
}

void TelvoModel::setIndicatorEnabled(bool on)
{
    if (on == m_indicatorEnabled)
        return;
    m_indicatorEnabled = on;
    emit indicatorEnabledChanged();
}

void TelvoModel::setNetState(const QString &text)
{
    if (text == m_netState)
        return;
    m_netState = text;
    emit netStateChanged();
}

void TelvoModel::setNetGood(bool good)
{
    if (good == m_netGood)
        return;
    m_netGood = good;
    emit netGoodChanged();
}

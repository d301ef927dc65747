#include "indicatormodel.h"

#include <QStringList>

#include <cmath>

namespace
{

template <typename T> bool same(const T &a, const T &b)
{
    return a == b;
}

// An unset limit or nominal is NaN, which equals nothing; it is the same as another unset one.
template <> bool same(const double &a, const double &b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

template <> bool same(const float &a, const float &b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

} // namespace

IndicatorModel::IndicatorModel(QObject *parent) : QObject(parent) {}

QStringList IndicatorModel::bridgeLinks() const
{
    // Not the reading: it changes with every result, and the scene binds it itself, by a
    // binding of its own rather than one looked up by name.
    static const QStringList names{QStringLiteral("enableSetZero"),
                                   QStringLiteral("messUnitDetect"),
                                   QStringLiteral("noLinkText"),
                                   QStringLiteral("blOverRange1"),
                                   QStringLiteral("blOverRange2"),
                                   QStringLiteral("blDetect1EnableInput"),
                                   QStringLiteral("blDetect2EnableInput"),
                                   QStringLiteral("blDetect1WorkInput"),
                                   QStringLiteral("blDetect2WorkInput"),
                                   QStringLiteral("highLimit"),
                                   QStringLiteral("lowLimit"),
                                   QStringLiteral("priemka"),
                                   QStringLiteral("unitPoint"),
                                   QStringLiteral("accurDivision"),
                                   QStringLiteral("accuracy"),
                                   QStringLiteral("transGauge"),
                                   QStringLiteral("beforeSet"),
                                   QStringLiteral("dopusk"),
                                   QStringLiteral("messUnit"),
                                   QStringLiteral("spreadLimit"),
                                   QStringLiteral("rangeCheckPositions"),
                                   QStringLiteral("nominal"),
                                   QStringLiteral("subgroupSize"),
                                   QStringLiteral("subgroupS"),
                                   QStringLiteral("chartRules"),
                                   QStringLiteral("subgroupPresses")};
    return names;
}

QStringList IndicatorModel::rootLinks() const
{
    static const QStringList names{
        QStringLiteral("statusText"),    QStringLiteral("statusWarning"),
        QStringLiteral("refusalText"),   QStringLiteral("characteristic"),
        QStringLiteral("deviationMode"), QStringLiteral("journalId"),
        QStringLiteral("setZero"),       QStringLiteral("sendData")};
    return names;
}

QStringList IndicatorModel::shownOnly() const
{
    static const QStringList names{QStringLiteral("messReal"),
                                   QStringLiteral("enableSetZero"),
                                   QStringLiteral("messUnitDetect"),
                                   QStringLiteral("noLinkText"),
                                   QStringLiteral("blOverRange1"),
                                   QStringLiteral("blOverRange2"),
                                   QStringLiteral("blDetect1EnableInput"),
                                   QStringLiteral("blDetect2EnableInput"),
                                   QStringLiteral("blDetect1WorkInput"),
                                   QStringLiteral("blDetect2WorkInput"),
                                   QStringLiteral("refusalText")};
    return names;
}

void IndicatorModel::setMessReal(float v)
{
    if (same(m_messReal, v))
        return;
    m_messReal = v;
    emit messRealChanged();
}

void IndicatorModel::setEnableSetZero(bool v)
{
    if (same(m_enableSetZero, v))
        return;
    m_enableSetZero = v;
    emit enableSetZeroChanged();
}

void IndicatorModel::setMessUnitDetect(const QString &v)
{
    if (same(m_messUnitDetect, v))
        return;
    m_messUnitDetect = v;
    emit messUnitDetectChanged();
}

void IndicatorModel::setNoLinkText(const QString &v)
{
    if (same(m_noLinkText, v))
        return;
    m_noLinkText = v;
    emit noLinkTextChanged();
}

void IndicatorModel::setBlOverRange1(bool v)
{
    if (same(m_blOverRange1, v))
        return;
    m_blOverRange1 = v;
    emit blOverRange1Changed();
}

void IndicatorModel::setBlOverRange2(bool v)
{
    if (same(m_blOverRange2, v))
        return;
    m_blOverRange2 = v;
    emit blOverRange2Changed();
}

void IndicatorModel::setBlDetect1EnableInput(bool v)
{
    if (same(m_blDetect1EnableInput, v))
        return;
    m_blDetect1EnableInput = v;
    emit blDetect1EnableInputChanged();
}

void IndicatorModel::setBlDetect2EnableInput(bool v)
{
    if (same(m_blDetect2EnableInput, v))
        return;
    m_blDetect2EnableInput = v;
    emit blDetect2EnableInputChanged();
}

void IndicatorModel::setBlDetect1WorkInput(bool v)
{
    if (same(m_blDetect1WorkInput, v))
        return;
    m_blDetect1WorkInput = v;
    emit blDetect1WorkInputChanged();
}

void IndicatorModel::setBlDetect2WorkInput(bool v)
{
    if (same(m_blDetect2WorkInput, v))
        return;
    m_blDetect2WorkInput = v;
    emit blDetect2WorkInputChanged();
}

void IndicatorModel::setHighLimit(double v)
{
    if (same(m_highLimit, v))
        return;
    m_highLimit = v;
    emit highLimitChanged();
}

void IndicatorModel::setLowLimit(double v)
{
    if (same(m_lowLimit, v))
        return;
    m_lowLimit = v;
    emit lowLimitChanged();
}

void IndicatorModel::setPriemka(double v)
{
    if (same(m_priemka, v))
        return;
    m_priemka = v;
    emit priemkaChanged();
}

void IndicatorModel::setUnitPoint(double v)
{
    if (same(m_unitPoint, v))
        return;
    m_unitPoint = v;
    emit unitPointChanged();
}

void IndicatorModel::setAccurDivision(int v)
{
    if (same(m_accurDivision, v))
        return;
    m_accurDivision = v;
    emit accurDivisionChanged();
}

void IndicatorModel::setAccuracy(int v)
{
    if (same(m_accuracy, v))
        return;
    m_accuracy = v;
    emit accuracyChanged();
}

void IndicatorModel::setTransGauge(int v)
{
    if (same(m_transGauge, v))
        return;
    m_transGauge = v;
    emit transGaugeChanged();
}

void IndicatorModel::setBeforeSet(double v)
{
    if (same(m_beforeSet, v))
        return;
    m_beforeSet = v;
    emit beforeSetChanged();
}

void IndicatorModel::setDopusk(bool v)
{
    if (same(m_dopusk, v))
        return;
    m_dopusk = v;
    emit dopuskChanged();
}

void IndicatorModel::setMessUnit(const QString &v)
{
    if (same(m_messUnit, v))
        return;
    m_messUnit = v;
    emit messUnitChanged();
}

void IndicatorModel::setSpreadLimit(double v)
{
    if (same(m_spreadLimit, v))
        return;
    m_spreadLimit = v;
    emit spreadLimitChanged();
}

void IndicatorModel::setRangeCheckPositions(bool v)
{
    if (same(m_rangeCheckPositions, v))
        return;
    m_rangeCheckPositions = v;
    emit rangeCheckPositionsChanged();
}

void IndicatorModel::setNominal(double v)
{
    if (same(m_nominal, v))
        return;
    m_nominal = v;
    emit nominalChanged();
}

void IndicatorModel::setSubgroupSize(int v)
{
    if (same(m_subgroupSize, v))
        return;
    m_subgroupSize = v;
    emit subgroupSizeChanged();
}

void IndicatorModel::setSubgroupS(bool v)
{
    if (same(m_subgroupS, v))
        return;
    m_subgroupS = v;
    emit subgroupSChanged();
}

void IndicatorModel::setSubgroupPresses(bool v)
{
    if (same(m_subgroupPresses, v))
        return;
    m_subgroupPresses = v;
    emit subgroupPressesChanged();
}

void IndicatorModel::setChartRules(int v)
{
    if (same(m_chartRules, v))
        return;
    m_chartRules = v;
    emit chartRulesChanged();
}

void IndicatorModel::setStatusText(const QString &v)
{
    if (same(m_statusText, v))
        return;
    m_statusText = v;
    emit statusTextChanged();
}

void IndicatorModel::setStatusWarning(bool v)
{
    if (same(m_statusWarning, v))
        return;
    m_statusWarning = v;
    emit statusWarningChanged();
}

void IndicatorModel::setRefusalText(const QString &v)
{
    if (same(m_refusalText, v))
        return;
    m_refusalText = v;
    emit refusalTextChanged();
}

void IndicatorModel::setCharacteristic(const QString &v)
{
    if (same(m_characteristic, v))
        return;
    m_characteristic = v;
    emit characteristicChanged();
}

void IndicatorModel::setDeviationMode(bool v)
{
    if (same(m_deviationMode, v))
        return;
    m_deviationMode = v;
    emit deviationModeChanged();
}

void IndicatorModel::setJournalId(double v)
{
    if (same(m_journalId, v))
        return;
    m_journalId = v;
    emit journalIdChanged();
}

void IndicatorModel::setSetZero(bool v)
{
    if (same(m_setZero, v))
        return;
    m_setZero = v;
    emit setZeroChanged();
}

void IndicatorModel::setSendData(double v)
{
    if (same(m_sendData, v))
        return;
    m_sendData = v;
    emit sendDataChanged();
}

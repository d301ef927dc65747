#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtNumeric>

// The state of one indicator window, owned by the window: the reading it publishes, the
// channels' lamps, the limits, unit and decimals, the mode and the status line. The scene
// binds to it (its bridge and root properties follow these by name, and what the operator
// changes there comes back here); the window, the journal and the settings file read and
// write it here, never the scene. A setter that gives the same value signals nothing.
class IndicatorModel : public QObject
{
    Q_OBJECT
    // What the scene links, by name: its bridge's properties, its root's, and those of them
    // only the window writes (nothing of the scene comes back for them).
    Q_PROPERTY(QStringList bridgeLinks READ bridgeLinks CONSTANT)
    Q_PROPERTY(QStringList rootLinks READ rootLinks CONSTANT)
    Q_PROPERTY(QStringList shownOnly READ shownOnly CONSTANT)
    Q_PROPERTY(float messReal READ messReal WRITE setMessReal NOTIFY messRealChanged)
    Q_PROPERTY(
        bool enableSetZero READ enableSetZero WRITE setEnableSetZero NOTIFY enableSetZeroChanged)
    Q_PROPERTY(QString messUnitDetect READ messUnitDetect WRITE setMessUnitDetect NOTIFY
                   messUnitDetectChanged)
    Q_PROPERTY(QString noLinkText READ noLinkText WRITE setNoLinkText NOTIFY noLinkTextChanged)
    Q_PROPERTY(bool blOverRange1 READ blOverRange1 WRITE setBlOverRange1 NOTIFY blOverRange1Changed)
    Q_PROPERTY(bool blOverRange2 READ blOverRange2 WRITE setBlOverRange2 NOTIFY blOverRange2Changed)
    Q_PROPERTY(bool blDetect1EnableInput READ blDetect1EnableInput WRITE setBlDetect1EnableInput
                   NOTIFY blDetect1EnableInputChanged)
    Q_PROPERTY(bool blDetect2EnableInput READ blDetect2EnableInput WRITE setBlDetect2EnableInput
                   NOTIFY blDetect2EnableInputChanged)
    Q_PROPERTY(bool blDetect1WorkInput READ blDetect1WorkInput WRITE setBlDetect1WorkInput NOTIFY
                   blDetect1WorkInputChanged)
    Q_PROPERTY(bool blDetect2WorkInput READ blDetect2WorkInput WRITE setBlDetect2WorkInput NOTIFY
                   blDetect2WorkInputChanged)
    Q_PROPERTY(double highLimit READ highLimit WRITE setHighLimit NOTIFY highLimitChanged)
    Q_PROPERTY(double lowLimit READ lowLimit WRITE setLowLimit NOTIFY lowLimitChanged)
    Q_PROPERTY(double priemka READ priemka WRITE setPriemka NOTIFY priemkaChanged)
    Q_PROPERTY(double unitPoint READ unitPoint WRITE setUnitPoint NOTIFY unitPointChanged)
    Q_PROPERTY(
        int accurDivision READ accurDivision WRITE setAccurDivision NOTIFY accurDivisionChanged)
    Q_PROPERTY(int accuracy READ accuracy WRITE setAccuracy NOTIFY accuracyChanged)
    Q_PROPERTY(int transGauge READ transGauge WRITE setTransGauge NOTIFY transGaugeChanged)
    Q_PROPERTY(double beforeSet READ beforeSet WRITE setBeforeSet NOTIFY beforeSetChanged)
    Q_PROPERTY(bool dopusk READ dopusk WRITE setDopusk NOTIFY dopuskChanged)
    Q_PROPERTY(QString messUnit READ messUnit WRITE setMessUnit NOTIFY messUnitChanged)
    Q_PROPERTY(double spreadLimit READ spreadLimit WRITE setSpreadLimit NOTIFY spreadLimitChanged)
    Q_PROPERTY(bool rangeCheckPositions READ rangeCheckPositions WRITE setRangeCheckPositions NOTIFY
                   rangeCheckPositionsChanged)
    Q_PROPERTY(double nominal READ nominal WRITE setNominal NOTIFY nominalChanged)
    Q_PROPERTY(int subgroupSize READ subgroupSize WRITE setSubgroupSize NOTIFY subgroupSizeChanged)
    Q_PROPERTY(bool subgroupS READ subgroupS WRITE setSubgroupS NOTIFY subgroupSChanged)
    Q_PROPERTY(int chartRules READ chartRules WRITE setChartRules NOTIFY chartRulesChanged)
    Q_PROPERTY(bool subgroupPresses READ subgroupPresses WRITE setSubgroupPresses NOTIFY
                   subgroupPressesChanged)
    Q_PROPERTY(QString statusText READ statusText WRITE setStatusText NOTIFY statusTextChanged)
    Q_PROPERTY(
        bool statusWarning READ statusWarning WRITE setStatusWarning NOTIFY statusWarningChanged)
    Q_PROPERTY(QString refusalText READ refusalText WRITE setRefusalText NOTIFY refusalTextChanged)
    Q_PROPERTY(QString characteristic READ characteristic WRITE setCharacteristic NOTIFY
                   characteristicChanged)
    Q_PROPERTY(
        bool deviationMode READ deviationMode WRITE setDeviationMode NOTIFY deviationModeChanged)
    Q_PROPERTY(double journalId READ journalId WRITE setJournalId NOTIFY journalIdChanged)
    Q_PROPERTY(bool setZero READ setZero WRITE setSetZero NOTIFY setZeroChanged)
    Q_PROPERTY(double sendData READ sendData WRITE setSendData NOTIFY sendDataChanged)

public:
    explicit IndicatorModel(QObject *parent = nullptr);

    QStringList bridgeLinks() const;
    QStringList rootLinks() const;
    QStringList shownOnly() const;

    float messReal() const { return m_messReal; }
    bool enableSetZero() const { return m_enableSetZero; }
    QString messUnitDetect() const { return m_messUnitDetect; }
    QString noLinkText() const { return m_noLinkText; }
    bool blOverRange1() const { return m_blOverRange1; }
    bool blOverRange2() const { return m_blOverRange2; }
    bool blDetect1EnableInput() const { return m_blDetect1EnableInput; }
    bool blDetect2EnableInput() const { return m_blDetect2EnableInput; }
    bool blDetect1WorkInput() const { return m_blDetect1WorkInput; }
    bool blDetect2WorkInput() const { return m_blDetect2WorkInput; }
    double highLimit() const { return m_highLimit; }
    double lowLimit() const { return m_lowLimit; }
    double priemka() const { return m_priemka; }
    double unitPoint() const { return m_unitPoint; }
    int accurDivision() const { return m_accurDivision; }
    int accuracy() const { return m_accuracy; }
    int transGauge() const { return m_transGauge; }
    double beforeSet() const { return m_beforeSet; }
    bool dopusk() const { return m_dopusk; }
    QString messUnit() const { return m_messUnit; }
    double spreadLimit() const { return m_spreadLimit; }
    bool rangeCheckPositions() const { return m_rangeCheckPositions; }
    double nominal() const { return m_nominal; }
    int subgroupSize() const { return m_subgroupSize; }
    bool subgroupS() const { return m_subgroupS; }
    int chartRules() const { return m_chartRules; }
    bool subgroupPresses() const { return m_subgroupPresses; }
    QString statusText() const { return m_statusText; }
    bool statusWarning() const { return m_statusWarning; }
    QString refusalText() const { return m_refusalText; }
    QString characteristic() const { return m_characteristic; }
    bool deviationMode() const { return m_deviationMode; }
    double journalId() const { return m_journalId; }
    bool setZero() const { return m_setZero; }
    double sendData() const { return m_sendData; }

    void setMessReal(float v);
    void setEnableSetZero(bool v);
    void setMessUnitDetect(const QString &v);
    void setNoLinkText(const QString &v);
    void setBlOverRange1(bool v);
    void setBlOverRange2(bool v);
    void setBlDetect1EnableInput(bool v);
    void setBlDetect2EnableInput(bool v);
    void setBlDetect1WorkInput(bool v);
    void setBlDetect2WorkInput(bool v);
    void setHighLimit(double v);
    void setLowLimit(double v);
    void setPriemka(double v);
    void setUnitPoint(double v);
    void setAccurDivision(int v);
    void setAccuracy(int v);
    void setTransGauge(int v);
    void setBeforeSet(double v);
    void setDopusk(bool v);
    void setMessUnit(const QString &v);
    void setSpreadLimit(double v);
    void setRangeCheckPositions(bool v);
    void setNominal(double v);
    void setSubgroupSize(int v);
    void setSubgroupS(bool v);
    void setChartRules(int v);
    void setSubgroupPresses(bool v);
    void setStatusText(const QString &v);
    void setStatusWarning(bool v);
    void setRefusalText(const QString &v);
    void setCharacteristic(const QString &v);
    void setDeviationMode(bool v);
    void setJournalId(double v);
    void setSetZero(bool v);
    void setSendData(double v);

signals:
    void messRealChanged();
    void enableSetZeroChanged();
    void messUnitDetectChanged();
    void noLinkTextChanged();
    void blOverRange1Changed();
    void blOverRange2Changed();
    void blDetect1EnableInputChanged();
    void blDetect2EnableInputChanged();
    void blDetect1WorkInputChanged();
    void blDetect2WorkInputChanged();
    void highLimitChanged();
    void lowLimitChanged();
    void priemkaChanged();
    void unitPointChanged();
    void accurDivisionChanged();
    void accuracyChanged();
    void transGaugeChanged();
    void beforeSetChanged();
    void dopuskChanged();
    void messUnitChanged();
    void spreadLimitChanged();
    void rangeCheckPositionsChanged();
    void nominalChanged();
    void subgroupSizeChanged();
    void subgroupSChanged();
    void chartRulesChanged();
    void subgroupPressesChanged();
    void statusTextChanged();
    void statusWarningChanged();
    void refusalTextChanged();
    void characteristicChanged();
    void deviationModeChanged();
    void journalIdChanged();
    void setZeroChanged();
    void sendDataChanged();

private:
    float m_messReal = 0;
    bool m_enableSetZero = true;
    QString m_messUnitDetect = QString();
    QString m_noLinkText = QString();
    bool m_blOverRange1 = false;
    bool m_blOverRange2 = false;
    bool m_blDetect1EnableInput = false;
    bool m_blDetect2EnableInput = false;
    bool m_blDetect1WorkInput = true;
    bool m_blDetect2WorkInput = true;
    double m_highLimit = 50;
    double m_lowLimit = -50;
    double m_priemka = 0;
    double m_unitPoint = 5;
    int m_accurDivision = 0;
    int m_accuracy = 1;
    int m_transGauge = -1;
    double m_beforeSet = 0;
    bool m_dopusk = true;
    QString m_messUnit = QString();
    double m_spreadLimit = qQNaN();
    bool m_rangeCheckPositions = false;
    double m_nominal = qQNaN();
    int m_subgroupSize = 1;
    bool m_subgroupS = false;
    int m_chartRules = 15;
    bool m_subgroupPresses = false;
    QString m_statusText = QString();
    bool m_statusWarning = false;
    QString m_refusalText = QString();
    QString m_characteristic = QString();
    bool m_deviationMode = false;
    double m_journalId = 0;
    bool m_setZero = false;
    double m_sendData = 0;
};

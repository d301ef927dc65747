// The indicator's own settings file: read while the window is built, written when it closes.
// Loading checks nothing: the values go straight into the fields and the scene, and the
// formula is judged by the setFormula that construction runs afterwards.

#include "indicator.h"
#include "measurementkeeper.h"

#include "processitems.h"
#include "processlink.h"

#include "indicatormodel.h"
#include "indsettings.h"
#include "resultsaver.h"
#include "scenebinding.h"
#include "windowgeometry.h"

#include "processstats.h"

#include <QQuickItem>
#include <QQuickWidget>

namespace
{

// Field texts are kept as the operator left them; numbers read from them as the framework
// converts text, where a text that is not a number gives 0.
QString asText(const QVariant &v)
{
    return v.toString();
}

// A limit is typed with a point or a decimal comma, as the field takes it.
double limitValue(const QString &text)
{
    return QString(text).replace(QLatin1Char(','), QLatin1Char('.')).toDouble();
}

} // namespace

QObject *Indicator::sceneObject(const char *name) const
{
    return SceneBinding::find(root, name, number);
}

void Indicator::restoreGeometry()
{
    const int h = settings->value(IndSettings::Height).toInt();
    const int w = settings->value(IndSettings::Width).toInt();
    const int y = settings->value(IndSettings::Y).toInt();
    const int x = settings->value(IndSettings::X).toInt();
    setGeometry(usableWindowGeometry(
        QRect(x, y, w, h), QRect(IndSettings::defaultValue(IndSettings::X).toInt(),
                                 IndSettings::defaultValue(IndSettings::Y).toInt(),
                                 IndSettings::defaultValue(IndSettings::Width).toInt(),
                                 IndSettings::defaultValue(IndSettings::Height).toInt())));
}

void Indicator::bindFromSettings(int channel, int serial)
{
    // The serial number stays bound even while no listed sensor has it: the sensor may be
    // found later, and closing the window must not forget it.
    Binding &b = bound[channel == 1 ? 0 : 1];
    b.serial = serial;
    b.name.clear();
    TelvoAbstractDetect *d = nullptr;
    if (serial != 0 && mainWindow)
        d = mainWindow->getDetectBySerial(serial);
    if (d)
        b.name = d->UserName();
    // The button is connected by the setFormula that construction runs next.
    (channel == 1 ? detect1 : detect2) = d;
    setComboListDetect();
}

void Indicator::loadIndicatorSettings()
{
    tfHiLevelF = sceneObject("tfHiLevelF");
    tfLoLevelF = sceneObject("tfLoLevelF");
    countGroupsF = sceneObject("countGroupsF");
    cbSortFormula = sceneObject("cbSortFormula");
    automaticSave = sceneObject("automaticSave");
    timerSave = sceneObject("timerSave");
    tfAutoSave = sceneObject("tfAutoSave");

    auto value = [this](int key) { return settings->value(key); };
    auto setText = [](QObject *field, const QString &text) { SceneBinding::setText(field, text); };

    const QVariant scale1 = value(IndSettings::Scale1);
    factor1 = scale1.toDouble();
    setText(tfFactor1, asText(scale1));
    bindFromSettings(1, value(IndSettings::Detect1).toInt());
    const QVariant increment1v = value(IndSettings::Increment1);
    increment1 = increment1v.toDouble();
    setText(tfIncert1, asText(increment1v));
    const QVariant scale2 = value(IndSettings::Scale2);
    factor2 = scale2.toDouble();
    setText(tfFactor2, asText(scale2));
    bindFromSettings(2, value(IndSettings::Detect2).toInt());
    const QVariant increment2v = value(IndSettings::Increment2);
    increment2 = increment2v.toDouble();
    setText(tfIncert2, asText(increment2v));
    const QVariant dividerv = value(IndSettings::Divider);
    divider = dividerv.toFloat();
    setText(tfDivider, asText(dividerv));
    model->setBeforeSet(value(IndSettings::BeforeSet).toDouble());
    model->setDopusk(value(IndSettings::Dopusk).toBool());

    period = value(IndSettings::Period).toInt();
    if (period > MovingAverage::maxPeriod)
        period = MovingAverage::maxPeriod;
    average.clear();
    average.setPeriod(period);
    setText(tfPeriod, QString::number(period));

    // Numbers stored from the scene, unlike field texts, may carry a float tail from older
    // files; they load as the number the operator typed.
    const QString unitPoint = typedFieldText(asText(value(IndSettings::UnitPoint)), 6);
    model->setUnitPoint(unitPoint.toDouble());
    setText(tfUnitPoint, unitPoint);
    // The scene copies a limit field's text into its level field and the bridge as it
    // changes; the stored number is written after it so that the bridge ends with it.
    const QVariant high = value(IndSettings::HighLimit);
    setText(tfHiLimit, asText(high));
    setText(tfHiLevelF, asText(high));
    model->setHighLimit(limitValue(asText(high)));
    const QVariant low = value(IndSettings::LowLimit);
    setText(tfLoLimit, asText(low));
    setText(tfLoLevelF, asText(low));
    model->setLowLimit(limitValue(asText(low)));
    // Absent, empty or not a number: the spread is judged against the upper limit.
    bool spreadSet = false;
    const double spreadLimit = QString(asText(value(IndSettings::SpreadLimit)))
                                   .replace(QLatin1Char(','), QLatin1Char('.'))
                                   .toDouble(&spreadSet);
    model->setSpreadLimit(spreadSet && std::isfinite(spreadLimit) ? spreadLimit : stats::none());
    model->setRangeCheckPositions(value(IndSettings::RangeCheckPositions).toBool());
    bool nominalSet = false;
    const double nominal = QString(asText(value(IndSettings::Nominal)))
                               .replace(QLatin1Char(','), QLatin1Char('.'))
                               .toDouble(&nominalSet);
    model->setNominal(nominalSet && std::isfinite(nominal) ? nominal : stats::none());
    const int subgroup = value(IndSettings::SubgroupSize).toInt();
    model->setSubgroupSize(subgroup >= 2 && subgroup <= 10 ? subgroup : 1);
    model->setSubgroupS(value(IndSettings::SubgroupS).toBool());
    model->setSubgroupPresses(value(IndSettings::SubgroupPresses).toBool());
    bool rulesSet = false;
    const int rules = value(IndSettings::ChartRules).toInt(&rulesSet);
    model->setChartRules(rulesSet ? (rules & 0xFF) : 15);
    const QString priemka = typedFieldText(asText(value(IndSettings::Priemka)), 7);
    model->setPriemka(priemka.toDouble());
    setText(tfPriemka, priemka);
    model->setAccuracy(qMax(0, value(IndSettings::Accuracy).toInt()));
    model->setAccurDivision(value(IndSettings::AccurDivision).toInt());
    model->setDeviationMode(value(IndSettings::MeasMode).toBool());
    setName(value(IndSettings::FormulaName).toString());
    // "Ø20 h7, чертёж 123-45" typed into the file reads as a list: taken whole.
    const QVariant characteristic = value(IndSettings::Characteristic);
    keeper->setCharacteristic(characteristic.type() == QVariant::StringList
                                  ? characteristic.toStringList().join(QStringLiteral(", "))
                                  : characteristic.toString());
    model->setCharacteristic(keeper->characteristic());
    transGauge = value(IndSettings::TransGauge).toInt();
    model->setTransGauge(transGauge);

    // Files of earlier versions keep 0 for "not set", which sorts nothing.
    const int groups = value(IndSettings::GroupsF).toInt();
    setText(countGroupsF,
            QString::number(groups >= 1 ? qMin(groups, 100)
                                        : IndSettings::defaultValue(IndSettings::GroupsF).toInt()));
    SceneBinding::setFlag(cbSortFormula, "checked", value(IndSettings::Scf).toBool());
    const bool autoSave = value(IndSettings::AutoSaveEnable).toBool();
    SceneBinding::setFlag(automaticSave, "checked", autoSave);
    SceneBinding::setFlag(timerSave, "running", autoSave);
    setText(tfAutoSave, asText(value(IndSettings::AutoSavePeriod)));
    saver->autoSaveFile = value(IndSettings::AutoSaveFile).toString();
    if (process && process->processData())
        process->processData()->setRuleAlarm(value(IndSettings::RuleAlarm).toBool());
}

void Indicator::saveIndicatorSettings()
{
    auto text = [this](QObject *field) { return fieldText(field); };
    auto checked = [](QObject *box) { return SceneBinding::flag(box, "checked"); };
    auto set = [this](int key, const QVariant &v) { settings->setValue(key, v); };

    const QRect g = geometry();
    set(IndSettings::X, g.left());
    set(IndSettings::Y, g.top());
    set(IndSettings::Width, g.width());
    set(IndSettings::Height, g.height());
    set(IndSettings::FormulaName, formulaName);
    set(IndSettings::Scale1, text(tfFactor1));
    set(IndSettings::Detect1, bound[0].serial);
    set(IndSettings::Increment1, text(tfIncert1));
    set(IndSettings::Scale2, text(tfFactor2));
    set(IndSettings::Detect2, bound[1].serial);
    set(IndSettings::Increment2, text(tfIncert2));
    set(IndSettings::Divider, text(tfDivider));
    set(IndSettings::BeforeSet, model->beforeSet());
    set(IndSettings::Dopusk, model->dopusk());
    set(IndSettings::Period, text(tfPeriod).toInt());
    // As decimals: the store would write a small number as 1e-06, which no field takes.
    set(IndSettings::UnitPoint, decimalText(model->unitPoint(), 6));
    set(IndSettings::HighLimit, text(tfHiLimit));
    set(IndSettings::LowLimit, text(tfLoLimit));
    set(IndSettings::Priemka, decimalText(model->priemka(), 7));
    set(IndSettings::Accuracy, model->accuracy());
    set(IndSettings::AccurDivision, model->accurDivision());
    set(IndSettings::MeasMode, model->deviationMode());
    set(IndSettings::TransGauge, transGauge);
    set(IndSettings::Scf, checked(cbSortFormula));
    set(IndSettings::GroupsF, text(countGroupsF).toInt());
    set(IndSettings::AutoSaveEnable, checked(automaticSave));
    set(IndSettings::AutoSavePeriod, text(tfAutoSave).toInt());
    set(IndSettings::AutoSaveFile, saver->autoSaveFile);
    // An unset nominal is left out: the middle of whatever tolerance is set then.
    const double nominal = model->nominal();
    set(IndSettings::Nominal, std::isfinite(nominal) ? decimalText(nominal, 7) : QString());
    set(IndSettings::SubgroupSize, model->subgroupSize());
    set(IndSettings::SubgroupS, model->subgroupS());
    if (model->subgroupPresses() || settings->contains(IndSettings::SubgroupPresses))
        set(IndSettings::SubgroupPresses, model->subgroupPresses());
    set(IndSettings::ChartRules, model->chartRules());
    // After the keys of old: those are written in their order as ever.
    set(IndSettings::Characteristic, keeper->characteristic());
    // Beyond the file's usual keys: written once the operator switched it on.
    const bool ruleAlarm = process && process->processData() && process->processData()->ruleAlarm();
    if (ruleAlarm || settings->contains(IndSettings::RuleAlarm))
        set(IndSettings::RuleAlarm, ruleAlarm);
    settings->sync();
}

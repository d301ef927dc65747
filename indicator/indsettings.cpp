#include "indsettings.h"

#include "iniutf8.h"
#include "logger.h"
#include "telvosettings.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

namespace {
// Computed at each lookup: the screen set-up may have changed. The top-left corner that
// centres a 320 x 480 window; 0, 0 without a screen.
QPoint centredCorner()
{
    if (!qGuiApp)
        return {};
    const auto screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return {};
    const QRect r = screens.first()->availableGeometry();
    return {(r.left() + r.right()) / 2 - 160, (r.top() + r.bottom()) / 2 - 240};
}


QVariant none() { return QVariant(); }
} // namespace

IndSettings::IndSettings(const QString &fileName, QObject *parent)
    : QObject(parent), settings(new QSettings(fileName, QSettings::IniFormat, this))
{
    iniutf8::adoptHandEdits(settings, fileName);
}

QString IndSettings::fileNameFor(int number)
{
    return QStringLiteral("indicator%1.ini").arg(number);
}

QString IndSettings::keyName(int key)
{
    static const char *const names[] = {
        "x",         "y",         "width",      "height",    "formula_name",  "scale1",
        "detect1",   "increment1", "scale2",    "detect2",   "increment2",    "divider",
        "beforeset", "dopusk",    "unitpoint",  "highlimit", "lowlimit",      "priemka",
        "accuracy",  "period",    "accur_division", "meas_mode", "transGauge", "groupsf",
        "scf",       nullptr,     "auto_save_enable", "auto_save_file", "auto_save_period",
        "spread_limit", "range_check_positions", "nominal", "subgroup_size", "subgroup_s",
        "chart_rules", "characteristic", "rule_alarm", "subgroup_presses",
    };
    if (key < 0 || key >= int(sizeof(names) / sizeof(names[0])) || !names[key])
        return QString();
    return QString::fromLatin1(names[key]);
}

QVariant IndSettings::defaultValue(int key)
{
    switch (key) {
    case X: return centredCorner().x();
    case Y: return centredCorner().y();
    case Width: return 320;
    case Height: return 480;
    case FormulaName: return QStringLiteral("Индикатор");
    case Scale1: return 1;
    case Detect1: return 0;
    case Increment1: return 0;
    case Scale2: return 1;
    case Detect2: return 0;
    case Increment2: return 0;
    case Divider: return 1;
    case Dopusk: return true;
    case UnitPoint: return 5;
    case HighLimit: return 50;
    case LowLimit: return -50;
    case Priemka: return 0;
    case Accuracy: return 1;
    case Period: return 0;
    case AccurDivision: return 0;
    case MeasMode: return false;
    case TransGauge: return 0;
    case AutoSaveEnable: return false;
    case AutoSaveFile: return QStringLiteral("indicator.xlsx");
    case AutoSavePeriod: return 10;
    case RangeCheckPositions: return false;
    case SubgroupSize: return 1;
    case SubgroupS: return false;
    case ChartRules: return 15;
    case Characteristic: return QString();
    case GroupsF: return 4; // a count that sorts: none would put every part in group 0
    case RuleAlarm: return false;
    case SubgroupPresses: return false;
    default: return none(); // beforeset, scf, spread_limit, nominal: no default
    }
}

bool IndSettings::contains(int key) const
{
    const QString name = keyName(key);
    return !name.isEmpty() && settings->contains(name);
}

QVariant IndSettings::value(int key) const
{
    const QString name = keyName(key);
    if (name.isEmpty())
        return QVariant();
    if (!settings->contains(name))
        return defaultValue(key);
    const QVariant v = settings->value(name);
    // A damaged file: a name or field text of megabytes would reach the title and the scene.
    if (v.type() == QVariant::String && v.toString().size() > TelvoSettings::MaxValueChars) {
        if (Logger *log = Logger::instance())
            log->writeLine(QStringLiteral("Настройка ") + name +
                           QStringLiteral(": значение длиной %1 знаков отброшено")
                               .arg(v.toString().size()));
        return defaultValue(key);
    }
    return v;
}

void IndSettings::setValue(int key, const QVariant &value)
{
    const QString name = keyName(key);
    if (name.isEmpty())
        return;
    settings->setValue(name, value);
    writes.append(key);
}

void IndSettings::sync()
{
    settings->sync();
}

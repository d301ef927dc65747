#include "telvosettings.h"

#include "iniutf8.h"
#include "logger.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QStringList>
#include <QSysInfo>

namespace {
QPointer<TelvoSettings> g_settings;

// The defaults of "x" and "y": a 320 x 480 window centred on the primary screen's available
// area, or 0 and 0 without a screen. Taken once, at the first default lookup.
struct DefaultPosition {
    int x = 0;
    int y = 0;
};

const DefaultPosition &defaultPosition()
{
    static const DefaultPosition position = [] {
        DefaultPosition p;
        if (qGuiApp) {
            const auto screens = QGuiApplication::screens();
            if (!screens.isEmpty()) {
                const QRect r = screens.first()->availableGeometry();
                p.x = (r.left() + r.right()) / 2 - 160;
                p.y = (r.top() + r.bottom()) / 2 - 240;
            }
        }
        return p;
    }();
    return position;
}

enum class Type { Int, Bool, List, Text, Invalid };

// A hand-edited or damaged file must not make a search of a million addresses or a thousand
// windows: lists are read up to these many entries and so many characters, texts up to
// MaxValueChars.
int maxEntries(TelvoSettings::Key key)
{
    switch (key) {
    case TelvoSettings::Indicators: return TelvoSettings::MaxReopenedIndicators;
    case TelvoSettings::ListMbAddr: return TelvoSettings::MaxServerAddresses;
    case TelvoSettings::ExtraPorts: return TelvoSettings::MaxExtraPorts;
    default: return TelvoSettings::MaxServerAddresses;
    }
}

Type typeOf(TelvoSettings::Key key)
{
    switch (key) {
    case TelvoSettings::X:
    case TelvoSettings::Y:
    case TelvoSettings::Width:
    case TelvoSettings::Height:
    case TelvoSettings::PostUdpPort:
    case TelvoSettings::MqttPort:
    case TelvoSettings::JournalDays:
    case TelvoSettings::PartNext:
    case TelvoSettings::PartStep:
        return Type::Int;
    case TelvoSettings::EnRs485:
    case TelvoSettings::EnModbusTcp:
    case TelvoSettings::RecordingInAllIndicators:
    case TelvoSettings::SystemPorts:
    case TelvoSettings::MqttEnable:
    case TelvoSettings::MqttTls:
    case TelvoSettings::MqttReadings:
    case TelvoSettings::AutoSearch:
    case TelvoSettings::AskTrace:
    case TelvoSettings::PartAuto:
        return Type::Bool;
    case TelvoSettings::Indicators:
    case TelvoSettings::ListMbAddr:
    case TelvoSettings::ExtraPorts:
        return Type::List;
    case TelvoSettings::SceneBackend:
    case TelvoSettings::MqttHost:
    case TelvoSettings::Station:
    case TelvoSettings::MqttCaFile:
    case TelvoSettings::MqttUser:
    case TelvoSettings::MqttPasswordFile:
    case TelvoSettings::Operator:
    case TelvoSettings::Lot:
        return Type::Text;
    }
    return Type::Invalid;
}
} // namespace

TelvoSettings *TelvoSettings::instance(QObject *parent)
{
    if (!g_settings)
        g_settings = new TelvoSettings(QStringLiteral("telvo.ini"), parent);
    return g_settings.data();
}

void TelvoSettings::setInstance(TelvoSettings *settings)
{
    g_settings = settings;
}

TelvoSettings::TelvoSettings(const QString &fileName, QObject *parent)
    : QObject(parent), settings(new QSettings(fileName, QSettings::IniFormat, this))
{
    iniutf8::adoptHandEdits(settings, fileName);
}

TelvoSettings::~TelvoSettings()
{
    if (g_settings == this)
        g_settings = nullptr;
}

QString TelvoSettings::keyName(Key key)
{
    switch (key) {
    case X: return QStringLiteral("x");
    case Y: return QStringLiteral("y");
    case Width: return QStringLiteral("width");
    case Height: return QStringLiteral("height");
    case Indicators: return QStringLiteral("indicators");
    case EnRs485: return QStringLiteral("en_rs_485");
    case EnModbusTcp: return QStringLiteral("en_modbus_tcp");
    case ListMbAddr: return QStringLiteral("list_mb_addr");
    case RecordingInAllIndicators: return QStringLiteral("recording_in_all_indicators");
    case ExtraPorts: return QStringLiteral("extra_ports");
    case PostUdpPort: return QStringLiteral("post_udp_port");
    case SceneBackend: return QStringLiteral("scene_backend");
    case SystemPorts: return QStringLiteral("system_ports");
    case MqttEnable: return QStringLiteral("mqtt_enable");
    case MqttHost: return QStringLiteral("mqtt_host");
    case MqttPort: return QStringLiteral("mqtt_port");
    case Station: return QStringLiteral("station");
    case MqttTls: return QStringLiteral("mqtt_tls");
    case MqttCaFile: return QStringLiteral("mqtt_ca_file");
    case MqttUser: return QStringLiteral("mqtt_user");
    case MqttPasswordFile: return QStringLiteral("mqtt_password_file");
    case MqttReadings: return QStringLiteral("mqtt_readings");
    case AutoSearch: return QStringLiteral("auto_search");
    case JournalDays: return QStringLiteral("journal_days");
    case Operator: return QStringLiteral("operator");
    case Lot: return QStringLiteral("lot");
    case AskTrace: return QStringLiteral("ask_operator");
    case PartAuto: return QStringLiteral("part_auto");
    case PartNext: return QStringLiteral("part_next");
    case PartStep: return QStringLiteral("part_step");
    }
    return QString();
}

QVariant TelvoSettings::defaultValue(Key key)
{
    switch (key) {
    case X: return defaultPosition().x;
    case Y: return defaultPosition().y;
    case Width: return 320;
    case Height: return 480;
    case Indicators: return QStringList();
    case EnRs485: return false;
    case EnModbusTcp: return false;
    case ListMbAddr: return QStringList{QStringLiteral("127.0.0.1")};
    case RecordingInAllIndicators: return false;
    case ExtraPorts: return QStringList();
    case PostUdpPort: return 50102;
    case SceneBackend: return QStringLiteral("auto");
    case SystemPorts: return true;
    case MqttEnable: return false;
    case MqttHost: return QStringLiteral("127.0.0.1");
    case MqttPort: return 1883;
    case Station: return QSysInfo::machineHostName();
    case MqttTls: return false;
    case MqttCaFile: return QString();
    case MqttUser: return QString();
    case MqttPasswordFile: return QString();
    case MqttReadings: return false;
    case AutoSearch: return true;
    case JournalDays: return 0;
    case Operator: return QString();
    case Lot: return QString();
    case AskTrace: return false;
    case PartAuto: return false;
    case PartNext: return 1;
    case PartStep: return 1;
    }
    return QVariant();
}

QVariant TelvoSettings::value(Key key) const
{
    const QString name = keyName(key);
    if (name.isEmpty())
        return QVariant();
    if (!settings->contains(name))
        return defaultValue(key);
    const QVariant v = settings->value(name);
    switch (typeOf(key)) {
    case Type::Int:
        return v.toInt(); // not a number reads 0
    case Type::Bool:
        return v.toBool();
    case Type::List: {
        // A single entry reads as a one-entry list, the invalid marker as an empty list, and
        // so does a hand-edited "key=" with nothing after it.
        const QStringList list = v.toStringList();
        if (list.size() == 1 && list.first().trimmed().isEmpty())
            return QStringList();
        const int limit = maxEntries(key);
        QStringList kept;
        int chars = 0;
        for (const QString &entry : list) {
            chars += entry.size() + 2;
            if (kept.size() >= limit || chars > MaxValueChars)
                break;
            kept << entry;
        }
        if (kept.size() < list.size()) {
            reportDropped(name, QStringLiteral("прочитано %1 из %2 значений, остальные отброшены")
                                    .arg(kept.size())
                                    .arg(list.size()));
            capped.insert(name, kept);
        }
        return kept;
    }
    case Type::Text: {
        // A hand-edited "Иванов, смена 2" reads as a list: the operator's and the lot's
        // texts are taken whole.
        const bool whole = (key == Operator || key == Lot) && v.type() == QVariant::StringList;
        const QString text = whole ? v.toStringList().join(QStringLiteral(", ")) : v.toString();
        if (text.size() <= MaxValueChars)
            return text;
        reportDropped(name, QStringLiteral("значение длиной %1 знаков отброшено").arg(text.size()));
        capped.insert(name, defaultValue(key));
        return defaultValue(key);
    }
    case Type::Invalid:
        break;
    }
    return QVariant();
}

void TelvoSettings::setValue(Key key, const QVariant &value)
{
    const QString name = keyName(key);
    if (name.isEmpty())
        return;
    // What was dropped on reading would be lost from the file for good.
    const auto was = capped.constFind(name);
    if (was != capped.constEnd()) {
        const bool same = typeOf(key) == Type::List ? was->toStringList() == value.toStringList()
                                                     : was->toString() == value.toString();
        if (same)
            return;
        capped.erase(was);
    }
    if (typeOf(key) == Type::List) {
        const QStringList list = value.toStringList();
        // The store writes an empty list as its invalid marker and reads it back empty.
        settings->setValue(name, list.isEmpty() ? QVariant() : QVariant(list));
        return;
    }
    settings->setValue(name, value);
}

// One line per key and run for what a cap dropped; values are read again and again.
void TelvoSettings::reportDropped(const QString &name, const QString &what) const
{
    Logger *log = Logger::instance();
    if (!log || reported.contains(name))
        return;
    reported.insert(name);
    log->writeLine(QStringLiteral("Настройка ") + name + QStringLiteral(": ") + what);
}

void TelvoSettings::sync()
{
    settings->sync();
}

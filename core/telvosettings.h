#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>

class QSettings;

// Program-wide settings in "telvo.ini" (INI format, general section). Values are not
// cached: every read asks the store, so a change is seen by the next reader at once.
class TelvoSettings : public QObject
{
    Q_OBJECT
public:
    enum Key {
        X = 0,
        Y = 1,
        Width = 2,
        Height = 3,
        Indicators = 4,
        EnRs485 = 5,
        EnModbusTcp = 6,
        ListMbAddr = 7,
        RecordingInAllIndicators = 8,
        // Linux additions: device paths probed after the system's ports, the UDP port the
        // spreadsheet poster delivers to, and the scene-graph backend choice.
        ExtraPorts = 9,
        PostUdpPort = 10,
        SceneBackend = 11,
        // false limits the search to extra_ports (a bench PC whose own ports are no sensors).
        SystemPorts = 12,
        // Publishing measurements to an MQTT broker; the password lives in a file of its own.
        MqttEnable = 30,
        MqttHost = 31,
        MqttPort = 32,
        Station = 33,
        MqttTls = 34,
        MqttCaFile = 35,
        MqttUser = 36,
        MqttPasswordFile = 37,
        MqttReadings = 38,
        // Lost sensors are reconnected and new ports searched without the operator.
        AutoSearch = 13,
        // Days a measurement a file holds stays in the journal; 0 keeps everything.
        JournalDays = 20,
        // Traceability: the station's operator and order, asked at start when wanted, and the
        // part numbers counted up (the next one and the step).
        Operator = 40,
        Lot = 41,
        AskTrace = 42,
        PartAuto = 43,
        PartNext = 44,
        PartStep = 45,
    };
    Q_ENUM(Key)

    // What a read takes of a damaged or hostile file at most; the rest is dropped with one
    // log line.
    static constexpr int MaxServerAddresses = 64;
    static constexpr int MaxExtraPorts = 64;
    static constexpr int MaxReopenedIndicators = 32;
    static constexpr int MaxValueChars = 64 * 1024;

    static TelvoSettings *instance(QObject *parent = nullptr);
    // Makes an existing object the process's instance (tests point it at their own file).
    static void setInstance(TelvoSettings *settings);

    TelvoSettings(const QString &fileName, QObject *parent);
    ~TelvoSettings() override;

    QVariant value(Key key) const;
    // Writing back what a capped read gave (the main window's indicators at close, say) leaves
    // the file's whole value alone; any other value replaces it.
    void setValue(Key key, const QVariant &value);
    // The file's value of the key was cut when it was read, and nothing else was written since.
    bool isCapped(Key key) const { return capped.contains(keyName(key)); }
    void sync();

    static QString keyName(Key key);
    static QVariant defaultValue(Key key);

private:
    void reportDropped(const QString &name, const QString &what) const;

    QSettings *settings;
    mutable QSet<QString> reported;
    // Key name -> what a read of it gave after a cap cut the file's value.
    mutable QHash<QString, QVariant> capped;
};

#include "stationnetwork.h"

#include "decimaltext.h"
#include "telvo.h"
#include "telvoabstractdetect.h"
#include "telvosettings.h"

#include <QPointer>

StationNetwork::StationNetwork(Telvo *window, Journal *journal)
    : QObject(window), window(window), pub(new MqttPublisher(journal, this))
{
    connect(pub, &MqttPublisher::stateChanged, this, &StationNetwork::showState);
    connect(window, &DetectRegistry::sigFindDetect, this, &StationNetwork::followSensors);
    applySettings();
}

PublisherConfig StationNetwork::configFromSettings()
{
    TelvoSettings *s = TelvoSettings::instance();
    PublisherConfig c;
    c.host = s->value(TelvoSettings::MqttHost).toString().trimmed();
    c.port = s->value(TelvoSettings::MqttPort).toInt();
    c.station = s->value(TelvoSettings::Station).toString().trimmed();
    c.tls = s->value(TelvoSettings::MqttTls).toBool();
    c.caFile = s->value(TelvoSettings::MqttCaFile).toString().trimmed();
    c.user = s->value(TelvoSettings::MqttUser).toString();
    c.passwordFile = s->value(TelvoSettings::MqttPasswordFile).toString().trimmed();
    c.readings = s->value(TelvoSettings::MqttReadings).toBool();
    return c;
}

static bool sameConfig(const PublisherConfig &a, const PublisherConfig &b)
{
    return a.host == b.host && a.port == b.port && a.station == b.station && a.tls == b.tls &&
           a.caFile == b.caFile && a.user == b.user && a.passwordFile == b.passwordFile &&
           a.readings == b.readings;
}

void StationNetwork::applySettings()
{
    const bool wanted = TelvoSettings::instance()->value(TelvoSettings::MqttEnable).toBool();
    const PublisherConfig config = configFromSettings();
    if (!wanted) {
        if (enabled)
            pub->stop();
        enabled = false;
        showState();
        return;
    }
    // A settings change that leaves the connection as it was does not drop it.
    if (enabled && sameConfig(config, applied) && pub->state() != MqttPublisher::State::Off)
        return;
    enabled = true;
    applied = config;
    pub->start(config);
    showState();
}

void StationNetwork::followSensors()
{
    for (TelvoAbstractDetect *detect : window->listedDetects()) {
        if (followed.contains(detect))
            continue;
        followed.insert(detect);
        connect(detect, &QObject::destroyed, this, [this, detect] { followed.remove(detect); });
        QPointer<TelvoAbstractDetect> guard(detect);
        connect(detect, &TelvoAbstractDetect::NewMeasure, this, [this, guard](float value) {
            if (guard)
                pub->publishReading(guard->SerialNumber(), floatDecimal(value));
        });
    }
}

void StationNetwork::showState()
{
    if (QObject *root = window->sceneRoot()) {
        root->setProperty("strNetState", pub->stateText());
        root->setProperty("bNetGood", pub->state() == MqttPublisher::State::Connected);
    }
}

#include "stationnetwork.h"

#include "decimaltext.h"
#include "indicator.h"
#include "indsettings.h"
#include "journal.h"
#include "telvo.h"
#include "telvoabstractdetect.h"
#include "telvomodel.h"
#include "telvosettings.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

StationNetwork::StationNetwork(Telvo *window, Journal *journal)
    : QObject(window), window(window), pub(new MqttPublisher(journal, this)),
      metaTimer(new QTimer(this))
{
    connect(pub, &MqttPublisher::stateChanged, this, &StationNetwork::showState);
    connect(pub, &MqttPublisher::unconfirmedChanged, this, &StationNetwork::showState);
    // Indicators' names, units and limits have no change signal of their own: looked at
    // again now and then and at every measurement; only a change is published.
    metaTimer->setInterval(5000);
    connect(metaTimer, &QTimer::timeout, this, &StationNetwork::refreshMeta);
    metaTimer->start();
    if (journal)
        connect(journal, &Journal::appended, this, &StationNetwork::refreshMeta);
    connect(pub, &MqttPublisher::stateChanged, this, [this](MqttPublisher::State s) {
        if (s == MqttPublisher::State::Connecting)
            refreshMeta();
    });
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

StationMeta StationNetwork::describe() const
{
    StationMeta m;
    m.version = QStringLiteral(TELVO_VERSION);
    for (Indicator *ind : window->openIndicators()) {
        IndicatorMeta i;
        i.indicator = ind->Number();
        i.name = ind->FormulaName();
        // As the indicator's scene names it: the unit switch, else the sensor's own unit.
        switch (ind->TransGauge()) {
        case 1:
            i.unit = QStringLiteral("мм");
            break;
        case 2:
            i.unit = QStringLiteral("inch");
            break;
        case 3:
            i.unit = QStringLiteral("угл. сек.");
            break;
        default:
            if (ind->Detect1())
                i.unit = ind->Detect1()->Unit();
            if (i.unit.isEmpty() && ind->Detect2())
                i.unit = ind->Detect2()->Unit();
        }
        if (IndSettings *s = ind->Settings()) {
            if (s->value(IndSettings::Dopusk).toBool()) {
                i.lowLimit = s->value(IndSettings::LowLimit).toDouble();
                i.highLimit = s->value(IndSettings::HighLimit).toDouble();
            }
        }
        m.indicators << i;
    }
    std::sort(
        m.indicators.begin(), m.indicators.end(),
        [](const IndicatorMeta &a, const IndicatorMeta &b) { return a.indicator < b.indicator; });
    return m;
}

void StationNetwork::refreshMeta()
{
    if (enabled)
        pub->setMeta(describe());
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
    TelvoModel *model = window->stateModel();
    model->setNetState(pub->stateText());
    model->setNetGood(pub->state() == MqttPublisher::State::Connected &&
                      !pub->acknowledgementsOverdue());
}

#pragma once

#include "mqttpublisher.h"

#include <QObject>
#include <QSet>

class Journal;
class QTimer;
class TelvoAbstractDetect;
class Telvo;

// Publishing of this station as the main window sees it: the publisher built from the
// settings in telvo.ini, its state shown in the window's scene, live readings of the listed
// sensors when they are asked for.
class StationNetwork : public QObject
{
    Q_OBJECT
public:
    StationNetwork(Telvo *window, Journal *journal);

    static PublisherConfig configFromSettings();
    // The station and its open indicators as the meta message tells them.
    StationMeta describe() const;
    MqttPublisher *publisher() const { return pub; }

public slots:
    // Starts, restarts or stops publishing after the settings changed.
    void applySettings();
    // Follows the live readings of sensors the list gained.
    void followSensors();

private:
    void showState();
    void refreshMeta();

    Telvo *window;
    MqttPublisher *pub;
    QSet<TelvoAbstractDetect *> followed;
    QTimer *metaTimer;
    PublisherConfig applied;
    bool enabled = false;
};

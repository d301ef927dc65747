#pragma once

#include <QObject>
#include <QQueue>

class QTimer;
class SpreadsheetTransport;

// Queues measurements for a spreadsheet program and posts them one per 100 ms.
class PostMessageSender : public QObject
{
    Q_OBJECT
public:
    // The first call creates the sender; it is parented to the application object so that
    // it outlives every caller (a sensor released by a search may have been the first).
    static PostMessageSender *instance(QObject *parent = nullptr);

    // kind 1: sensor button press (identifier = serial number); kind 0: indicator
    // measurement (identifier = indicator number + 1).
    void postMeasurement(int kind, int identifier, float value);

    struct Item {
        int kind;
        int identifier;
        float value;
    };

    explicit PostMessageSender(QObject *parent = nullptr, SpreadsheetTransport *transport = nullptr);
    ~PostMessageSender() override;

    int pending() const { return queue.size(); }

private slots:
    void tick();

private:
    QQueue<Item> queue;
    QTimer *timer;
    SpreadsheetTransport *transport;
};

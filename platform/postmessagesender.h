#pragma once

#include <QObject>
#include <QQueue>

#include <memory>

class QTimer;
class SpreadsheetTransport;

// Queues measurements for a spreadsheet program and posts them one per 100 ms to its window;
// a transport that needs no pacing (the datagram) gets each one at once.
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
    // A value as the operator was shown it with that many decimals: its thousandths come from
    // the digits, not from the binary fraction (16.3 is 16300, where the float gives 16299).
    void postMeasurement(int kind, int identifier, double shown, int decimals);

    struct Item {
        int kind;
        int identifier;
        qintptr lParam;
    };

    // Takes ownership of transport; none given: the platform's own (see SpreadsheetTransport).
    explicit PostMessageSender(QObject *parent = nullptr,
                               SpreadsheetTransport *transport = nullptr);
    ~PostMessageSender() override;

    int pending() const { return queue.size(); }
    // Measurements handed in since the sender was made, sent or still queued.
    int accepted() const { return acceptedCount; }
    bool isSending() const;

    // The value in thousandths, truncated toward zero (saturated beyond the int range), of the
    // float's shortest decimal: the digits a device sent, not the float's binary tail.
    static qintptr lParamOf(float value);
    // The same for a value shown with that many decimals.
    static qintptr lParamOf(double shown, int decimals);

private slots:
    void tick();

private:
    // Counts the item just queued; posts at once where no pacing is needed, else starts the
    // timer.
    void send();
    void postFront();

    QQueue<Item> queue;
    QTimer *timer;
    std::unique_ptr<SpreadsheetTransport> transport;
    // How many posts the front item still needs; 0 while the front item is fresh.
    int phase = 0;
    int acceptedCount = 0;
};

#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include "mqttpayload.h"

#include <atomic>
#include <memory>

class Journal;
class QTimer;
struct JournalRow;
struct mosquitto;
struct mosquitto_message;

// Where and as whom a station publishes.
struct PublisherConfig {
    QString host = QStringLiteral("127.0.0.1");
    int port = 1883;
    QString station;
    bool tls = false;
    QString caFile;       // empty with TLS: the system's certificate directory
    QString user;         // empty: no login
    QString passwordFile; // read at every connection attempt, never kept in the settings
    bool readings = false;
    int keepAliveS = 15;
    // Rows the broker acknowledged that no collector's receipt named for this long are
    // counted as waiting for the database (shown) and sent again, then less and less often.
    int receiptCheckMs = 60000;
};

// Publishes every journal row to an MQTT broker and marks what the broker acknowledged, so a
// broker outage loses nothing: unacknowledged rows go again, in id order, after every
// (re)connection. A row is at the plant only once a collector's receipt names it (a broker
// may lose its store): rows acknowledged but named by no receipt of this journal for a while
// go again, first after receiptCheckMs, then after twice as long each time up to
// LastResendMs, while no receipt comes for them. A thread of each connection does the
// network, from the name lookup and the connect on; its callbacks come back to this object's
// thread as queued calls, so the journal is touched from the GUI thread only and the GUI
// never waits for a resolver or a broker.
class MqttPublisher : public QObject
{
    Q_OBJECT
public:
    enum class State {
        Off,        // not started
        Connecting, // the first attempt after a start
        Connected,
        Disconnected, // no connection (lost, or the broker cannot be reached); retrying
        AuthRefused,  // wrong user name or password
        Refused,      // the broker refused for another reason
        TlsFailed,    // handshake or certificate check failed
        BadSettings,  // station name, CA or password file unusable
    };
    Q_ENUM(State)

    static constexpr int FirstRetryMs = 1000;
    static constexpr int LastRetryMs = 30000;
    static constexpr int Window = 100;       // measurements in flight at once
    static constexpr int ReadingGapMs = 200; // at most 5 readings a second per sensor
    // Acknowledgements are marked in the journal together, at most this long after the first
    // of them or once this many have come: one synchronous commit instead of one per row. A
    // mark lost in a crash only means that the row is sent again.
    static constexpr int MarkDelayMs = 1000;
    static constexpr int MarkBatch = 1000;
    static constexpr int LastResendMs = 30 * 60 * 1000;
    // Connected, but measurements in flight and no acknowledgement for this long: the title
    // says so rather than "connected" (a broker that holds the link but takes nothing).
    static constexpr int AckOverdueMs = 10000;

    explicit MqttPublisher(Journal *journal, QObject *parent = nullptr);
    ~MqttPublisher() override; // stops cleanly: "offline", then a disconnect

    void start(const PublisherConfig &config);
    void stop();

    State state() const { return current; }
    // Why the state is what it is, in Russian (empty when connected or off).
    QString detail() const { return why; }
    // One short line for the main window.
    QString stateText() const;
    int retryDelayMs() const { return retryMs; }
    const PublisherConfig &config() const { return cfg; }

    // What the station is, published retained on "telvo/<station>/meta" after every
    // connection and whenever it changes.
    void setMeta(const StationMeta &meta);
    const StationMeta &meta() const { return description; }

    // A live reading; dropped unless connected, readings are on and the sensor's previous
    // one left at least ReadingGapMs ago.
    void publishReading(int serial, double value);

    // Connections of all publishers whose thread has not ended yet, given up ones included.
    static int linksAlive();

    // Rows the broker acknowledged that have waited at least receiptCheckMs for a receipt.
    qint64 unconfirmedCount() const { return unconfirmedRows; }
    qint64 receiptCount() const { return receipts; }
    // The broker took this connection's subscription to the station's receipts.
    bool receivingReceipts() const { return subscribed; }
    qint64 resentCount() const { return resent; }

    // Reasons for measurements the broker acknowledged since the start.
    qint64 annotationsAcknowledged() const { return notesAcked; }
    qint64 acknowledgedCount() const { return acked; }
    qint64 sentCount() const { return sent; }
    int inFlight() const { return int(inflight.size()); }
    // Connected, with measurements in flight that no acknowledgement answered for a while.
    bool acknowledgementsOverdue() const { return ackOverdue; }
    void setAckOverdueMs(int ms) { ackOverdueMs = ms; } // tests shorten it

signals:
    void stateChanged(MqttPublisher::State state);
    void rowAcknowledged(qint64 id);
    void unconfirmedChanged(qint64 rows);
    // A receipt of this journal came (its rows are marked with the acknowledgements).
    void receiptMarked();
    void receiptsSubscribed();

private:
    struct Sent {
        qint64 id = 0;
        bool deleted = false;
        bool stale = false; // the row was deleted after this state of it left
    };

    void attempt();
    void teardown();
    void failed(State state, const QString &reason);
    void scheduleRetry();
    void setState(State state, const QString &reason);
    void pump();
    QString connectionText() const;
    bool send(const JournalRow &row);
    // The reasons the broker has not acknowledged, those not in flight already.
    void sendAnnotations();
    void onAppended(const JournalRow &row);
    void onDeleted(qint64 id);
    void markAcknowledged();
    void publishMeta();
    void checkReceipts();
    void setUnconfirmed(const QList<qint64> &ranges);

    // Queued from the network thread; `generation` drops calls of a torn-down connection.
    void handleStartFailed(unsigned generation, int rc, int err);
    void handleConnect(unsigned generation, int rc);
    void handleDisconnect(unsigned generation, int rc);
    void handlePublished(unsigned generation, int mid);
    void handleLog(unsigned generation, const QString &text);
    void handleReceipt(unsigned generation, const QByteArray &payload);
    void handleSubscribed(unsigned generation, bool granted);

    struct Link;
    static void runLink(std::shared_ptr<Link> link, QByteArray host, int port, int keepAlive);
    static void connectCallback(mosquitto *, void *link, int rc);
    static void disconnectCallback(mosquitto *, void *link, int rc);
    static void publishCallback(mosquitto *, void *link, int mid);
    static void logCallback(mosquitto *, void *link, int level, const char *text);
    static void messageCallback(mosquitto *, void *link, const mosquitto_message *message);
    static void subscribeCallback(mosquitto *, void *link, int mid, int count, const int *granted);

    QPointer<Journal> journal;
    PublisherConfig cfg;
    bool running = false;
    std::shared_ptr<Link> link; // the connection and its thread; may outlive this object
    mosquitto *mosq = nullptr;  // link's client, for publishing from this thread
    unsigned generation = 0;
    State current = State::Off;
    QString why;
    QString lastLibError;
    QTimer *retryTimer;
    QTimer *connectWatchdog;
    QTimer *markTimer;
    QTimer *ackWatch;
    QElapsedTimer lastAck; // since the last acknowledgement, or the first row in flight
    bool ackOverdue = false;
    int ackOverdueMs = AckOverdueMs;
    void checkAcknowledgements();
    QList<qint64> toMark; // acknowledged, not yet marked in the journal
    QList<qint64> toStore; // ranges receipts named, not yet marked in the journal
    QList<qint64> toStoreDeleted;
    QTimer *receiptTimer;
    QList<qint64> awaitingBefore; // ranges waiting for a receipt at the last check
    QList<qint64> unconfirmed;    // ranges waiting since the check before it, at least
    QList<qint64> resending;      // ranges sent again that no receipt named yet
    qint64 unconfirmedRows = 0;
    int resendMs = 0;
    QElapsedTimer sinceResend; // invalid: nothing was sent again since the start
    qint64 receipts = 0;
    bool subscribed = false;
    qint64 resent = 0;
    QString foreignJournal; // the last other journal a receipt named, logged once
    int retryMs = FirstRetryMs;
    QHash<int, Sent> inflight;
    // Reasons in flight by message id: the measurement and the note's time, which names the
    // state of the reason the acknowledgement is for.
    QHash<int, QPair<qint64, QString>> notesInFlight;
    QHash<qint64, QString> noteSent; // measurement -> the note in flight
    qint64 notesAcked = 0;
    qint64 cursor = 0;
    bool caughtUp = false;
    qint64 acked = 0;
    qint64 sent = 0;
    QHash<int, QElapsedTimer> lastReading;
    StationMeta description;
    QByteArray metaSent; // what this connection published as meta
};

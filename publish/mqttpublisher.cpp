#include "mqttpublisher.h"

#include "idranges.h"
#include "journal.h"
#include "logger.h"
#include "mqttpayload.h"
#include "secretfile.h"

#include <QMetaObject>
#include <QTimer>

#include <mosquitto.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace
{
void logLine(const QString &text)
{
    if (Logger *log = Logger::instance())
        log->writeLine(QStringLiteral("MQTT: ") + text);
}

void libraryInit()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

QString endpoint(const PublisherConfig &c)
{
    return QStringLiteral("%1:%2").arg(c.host).arg(c.port);
}

// How long a connection given up still tries to get its last packets (the "offline" status,
// the DISCONNECT) out before its thread drops it.
constexpr auto FarewellTime = std::chrono::seconds(2);

std::atomic<int> alive{0};
} // namespace

// One connection: the client and the thread that resolves, connects and runs its network
// loop. The publisher lets go of it at teardown without waiting for a name lookup or a
// connect that hangs; the thread then ends by itself and the last owner destroys the client.
struct MqttPublisher::Link {
    mosquitto *mosq = nullptr;
    unsigned generation = 0;
    std::thread thread;
    std::mutex mutex;               // guards owner and looping
    MqttPublisher *owner = nullptr; // null once given up: nothing more is posted
    bool looping = false;           // the connect call returned and the loop runs
    std::atomic<bool> abandoned{false};

    Link() { ++alive; }
    ~Link()
    {
        --alive;
        if (mosq)
            mosquitto_destroy(mosq);
    }

    // Runs `call` on the publisher's thread, unless the publisher let go of this link.
    void post(std::function<void(MqttPublisher *)> call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (MqttPublisher *self = owner)
            QMetaObject::invokeMethod(
                self, [self, call] { call(self); }, Qt::QueuedConnection);
    }
};

MqttPublisher::MqttPublisher(Journal *journal, QObject *parent)
    : QObject(parent), journal(journal), retryTimer(new QTimer(this)),
      connectWatchdog(new QTimer(this)), markTimer(new QTimer(this)), ackWatch(new QTimer(this)),
      receiptTimer(new QTimer(this))
{
    libraryInit();
    connect(receiptTimer, &QTimer::timeout, this, &MqttPublisher::checkReceipts);
    ackWatch->setInterval(500);
    connect(ackWatch, &QTimer::timeout, this, &MqttPublisher::checkAcknowledgements);
    ackWatch->start();
    markTimer->setSingleShot(true);
    markTimer->setInterval(MarkDelayMs);
    connect(markTimer, &QTimer::timeout, this, &MqttPublisher::markAcknowledged);
    retryTimer->setSingleShot(true);
    connect(retryTimer, &QTimer::timeout, this, &MqttPublisher::attempt);
    connectWatchdog->setSingleShot(true);
    connect(connectWatchdog, &QTimer::timeout, this, [this] {
        // A connection that neither comes up nor fails (a silent network) is given up.
        teardown();
        failed(State::Disconnected, QStringLiteral("брокер %1 не отвечает").arg(endpoint(cfg)));
    });
    if (journal) {
        // Queued: the measurement goes on to its table before anything is published.
        connect(journal, &Journal::appended, this, &MqttPublisher::onAppended,
                Qt::QueuedConnection);
        // Direct: a pending mark of the row's old state is dropped before it can be written.
        connect(journal, &Journal::rowDeleted, this, &MqttPublisher::onDeleted);
        connect(journal, &Journal::reasonChanged, this, &MqttPublisher::sendAnnotations,
                Qt::QueuedConnection);
        // Another file may be another journal: the description names the one written now.
        connect(journal, &Journal::fileReplaced, this, &MqttPublisher::publishMeta);
        // Ids of another file are other rows.
        connect(journal, &Journal::fileReplaced, this, [this] {
            toStore.clear();
            toStoreDeleted.clear();
            awaitingBefore.clear();
            resending.clear();
            setUnconfirmed({});
        });
    }
}

MqttPublisher::~MqttPublisher()
{
    stop();
}

int MqttPublisher::linksAlive()
{
    return alive;
}

void MqttPublisher::start(const PublisherConfig &config)
{
    stop();
    cfg = config;
    running = true;
    retryMs = FirstRetryMs;
    const QString problem = MqttPayload::stationProblem(cfg.station);
    if (!problem.isEmpty()) {
        setState(State::BadSettings, problem);
        return; // nothing to retry until the settings change
    }
    setState(State::Connecting, QString());
    // Rows that waited for a receipt before this start have waited at least since then.
    awaitingBefore = journal ? journal->awaitingReceipt() : QList<qint64>();
    resending.clear();
    resendMs = cfg.receiptCheckMs;
    sinceResend.invalidate();
    receiptTimer->start(cfg.receiptCheckMs);
    attempt();
}

void MqttPublisher::stop()
{
    retryTimer->stop();
    connectWatchdog->stop();
    if (mosq && current == State::Connected) {
        // A clean goodbye: the broker keeps no last will for a disconnect, so say it here.
        const QByteArray topic = MqttPayload::statusTopic(cfg.station).toUtf8();
        mosquitto_publish(mosq, nullptr, topic.constData(), 7, "offline", 1, true);
    }
    teardown();
    running = false;
    receiptTimer->stop();
    awaitingBefore.clear();
    resending.clear();
    setUnconfirmed({});
    if (current != State::Off) {
        setState(State::Off, QString());
    }
}

void MqttPublisher::teardown()
{
    connectWatchdog->stop();
    markAcknowledged();
    if (!link)
        return;
    bool looping;
    {
        std::lock_guard<std::mutex> lock(link->mutex);
        link->owner = nullptr;
        looping = link->looping;
    }
    // Makes the loop leave instead of reconnecting by itself; the queued packets (the
    // "offline" status) go out before the DISCONNECT, which is queued before the loop is told
    // to finish. During the connect call the client belongs to its thread alone, which sees
    // that it was given up once the call returns.
    if (looping)
        mosquitto_disconnect(mosq);
    link->abandoned = true;
    // An open session says goodbye at once; anything else (a lookup, a connect that hangs)
    // is not waited for.
    if (looping && current == State::Connected)
        link->thread.join();
    else
        link->thread.detach();
    // Calls still queued from the old thread carry the old generation and are dropped.
    ++generation;
    link.reset();
    mosq = nullptr;
    subscribed = false;
    inflight.clear();
    notesInFlight.clear();
    noteSent.clear();
}

void MqttPublisher::attempt()
{
    if (!running)
        return;
    teardown();
    lastLibError.clear();

    QByteArray password;
    if (!cfg.passwordFile.isEmpty()) {
        QString reason;
        if (!SecretFile::read(cfg.passwordFile, &password, &reason)) {
            failed(State::BadSettings, reason);
            return;
        }
    }
    auto l = std::make_shared<Link>();
    l->generation = generation;
    l->owner = this;
    const QByteArray clientId = MqttPayload::clientId(cfg.station).toUtf8();
    l->mosq = mosquitto_new(clientId.constData(), false, l.get()); // persistent session
    if (!l->mosq) {
        failed(State::BadSettings, QStringLiteral("не удалось создать клиента MQTT"));
        return;
    }
    mosquitto_threaded_set(l->mosq, true);
    mosquitto_int_option(l->mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_int_option(l->mosq, MOSQ_OPT_SEND_MAXIMUM, Window);
    mosquitto_connect_callback_set(l->mosq, &MqttPublisher::connectCallback);
    mosquitto_disconnect_callback_set(l->mosq, &MqttPublisher::disconnectCallback);
    mosquitto_publish_callback_set(l->mosq, &MqttPublisher::publishCallback);
    mosquitto_log_callback_set(l->mosq, &MqttPublisher::logCallback);
    mosquitto_message_callback_set(l->mosq, &MqttPublisher::messageCallback);
    mosquitto_subscribe_callback_set(l->mosq, &MqttPublisher::subscribeCallback);
    const QByteArray status = MqttPayload::statusTopic(cfg.station).toUtf8();
    mosquitto_will_set(l->mosq, status.constData(), 7, "offline", 1, true);
    if (!cfg.user.isEmpty()) {
        const QByteArray user = cfg.user.toUtf8();
        mosquitto_username_pw_set(l->mosq, user.constData(),
                                  cfg.passwordFile.isEmpty() ? nullptr : password.constData());
    }
    if (cfg.tls) {
        const QByteArray ca = cfg.caFile.toLocal8Bit();
        const int rc =
            cfg.caFile.isEmpty()
                ? mosquitto_tls_set(l->mosq, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr)
                : mosquitto_tls_set(l->mosq, ca.constData(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            failed(State::BadSettings,
                   QStringLiteral("файл сертификата CA \"%1\" не читается").arg(cfg.caFile));
            return;
        }
    }
    // The library resolves the name (TLS checks the certificate against it) and connects on
    // the link's thread: a slow resolver or broker holds up that thread only.
    link = l;
    mosq = l->mosq;
    l->thread =
        std::thread(&MqttPublisher::runLink, l, cfg.host.toUtf8(), cfg.port, cfg.keepAliveS);
    connectWatchdog->start(2 * cfg.keepAliveS * 1000);
}

void MqttPublisher::runLink(std::shared_ptr<Link> l, QByteArray host, int port, int keepAlive)
{
    const int rc = mosquitto_connect_async(l->mosq, host.constData(), port, keepAlive);
    const int err = errno;
    const unsigned gen = l->generation;
    {
        std::lock_guard<std::mutex> lock(l->mutex);
        if (!l->owner)
            return; // given up meanwhile
        if (rc != MOSQ_ERR_SUCCESS) {
            MqttPublisher *self = l->owner;
            QMetaObject::invokeMethod(
                self, [self, gen, rc, err] { self->handleStartFailed(gen, rc, err); },
                Qt::QueuedConnection);
            return;
        }
        l->looping = true;
    }
    // Our own loop rather than the library's: it must not reconnect by itself (the back-off
    // is the publisher's), and a link given up stops after its farewell or a short while.
    std::chrono::steady_clock::time_point deadline;
    bool farewell = false;
    int lrc;
    for (;;) {
        lrc = mosquitto_loop(l->mosq, farewell ? 100 : 1000, 1);
        if (lrc != MOSQ_ERR_SUCCESS)
            break;
        if (l->abandoned) {
            const auto now = std::chrono::steady_clock::now();
            if (!farewell) {
                farewell = true;
                deadline = now + FarewellTime;
            }
            if (!mosquitto_want_write(l->mosq) || now >= deadline)
                break;
        }
    }
    // A failed handshake ends the loop without a disconnect callback.
    l->post([gen, lrc](MqttPublisher *self) { self->handleDisconnect(gen, lrc); });
}

void MqttPublisher::handleStartFailed(unsigned gen, int rc, int err)
{
    if (gen != generation || !mosq)
        return;
    teardown();
    if (rc == MOSQ_ERR_TLS)
        failed(State::TlsFailed,
               lastLibError.isEmpty() ? QStringLiteral("ошибка TLS") : lastLibError);
    else if (rc == MOSQ_ERR_EAI)
        failed(State::Disconnected, QStringLiteral("адрес брокера %1 не найден").arg(cfg.host));
    else
        failed(State::Disconnected,
               QStringLiteral("брокер %1 недоступен: %2")
                   .arg(endpoint(cfg), rc == MOSQ_ERR_ERRNO
                                           ? QString::fromLocal8Bit(std::strerror(err))
                                           : QString::fromUtf8(mosquitto_strerror(rc))));
}

void MqttPublisher::failed(State state, const QString &reason)
{
    // Repeated failures of one kind are one state: logged once, retried quietly, even when
    // the library words the same failure differently from one attempt to the next.
    if (state == current)
        why = reason;
    else
        setState(state, reason);
    scheduleRetry();
}

void MqttPublisher::scheduleRetry()
{
    if (!running)
        return;
    retryTimer->start(retryMs);
    retryMs = qMin(retryMs * 2, LastRetryMs);
}

void MqttPublisher::setState(State state, const QString &reason)
{
    if (state == current && reason == why)
        return;
    const State before = current;
    current = state;
    why = reason;
    ackOverdue = false;
    switch (state) {
    case State::Off:
        logLine(QStringLiteral("публикация остановлена"));
        break;
    case State::Connecting:
        logLine(QStringLiteral("подключение к брокеру %1 как станция %2")
                    .arg(endpoint(cfg), cfg.station));
        break;
    case State::Connected:
        logLine(QStringLiteral("подключено к брокеру %1").arg(endpoint(cfg)));
        break;
    case State::Disconnected:
        logLine(before == State::Connected
                    ? QStringLiteral("связь с брокером %1 потеряна: %2").arg(endpoint(cfg), reason)
                    : QStringLiteral("нет связи с брокером: %1").arg(reason));
        break;
    case State::AuthRefused:
        logLine(QStringLiteral("брокер %1 отказал: неверное имя пользователя или пароль (%2)")
                    .arg(endpoint(cfg), reason));
        break;
    case State::Refused:
        logLine(QStringLiteral("брокер %1 отказал: %2").arg(endpoint(cfg), reason));
        break;
    case State::TlsFailed:
        logLine(QStringLiteral("ошибка TLS с брокером %1: %2").arg(endpoint(cfg), reason));
        break;
    case State::BadSettings:
        logLine(QStringLiteral("ошибка настроек: %1").arg(reason));
        break;
    }
    emit stateChanged(state);
}

void MqttPublisher::checkAcknowledgements()
{
    const bool overdue = current == State::Connected && !inflight.isEmpty() && lastAck.isValid() &&
                         lastAck.elapsed() >= ackOverdueMs;
    if (overdue == ackOverdue)
        return;
    ackOverdue = overdue;
    logLine(overdue ? QStringLiteral("брокер %1 не подтверждает измерения").arg(endpoint(cfg))
                    : QStringLiteral("брокер %1 снова подтверждает измерения").arg(endpoint(cfg)));
    emit stateChanged(current);
}

QString MqttPublisher::stateText() const
{
    QString text = connectionText();
    if (!text.isEmpty() && unconfirmedRows > 0)
        text += QStringLiteral(", не подтверждено базой: %1").arg(unconfirmedRows);
    return text;
}

QString MqttPublisher::connectionText() const
{
    if (current == State::Connected && ackOverdue)
        return QStringLiteral("Сеть: нет подтверждений");
    switch (current) {
    case State::Off:
        return QString();
    case State::Connecting:
        return QStringLiteral("Сеть: подключение…");
    case State::Connected:
        return QStringLiteral("Сеть: подключено");
    case State::Disconnected:
        return QStringLiteral("Сеть: нет связи");
    case State::AuthRefused:
        return QStringLiteral("Сеть: неверный пароль");
    case State::Refused:
        return QStringLiteral("Сеть: отказ брокера");
    case State::TlsFailed:
        return QStringLiteral("Сеть: ошибка TLS");
    case State::BadSettings:
        return QStringLiteral("Сеть: ошибка настроек");
    }
    return QString();
}

void MqttPublisher::handleConnect(unsigned gen, int rc)
{
    if (gen != generation || !mosq)
        return;
    if (rc != 0) {
        // The disconnect that follows a refusal comes too; the refusal is what counts.
        teardown();
        const QString code = QStringLiteral("код %1").arg(rc);
        failed(rc == 4 || rc == 5 ? State::AuthRefused : State::Refused,
               rc == 5 ? code + QStringLiteral(", нет доступа") : code);
        return;
    }
    connectWatchdog->stop();
    retryMs = FirstRetryMs;
    setState(State::Connected, QString());
    const QByteArray topic = MqttPayload::statusTopic(cfg.station).toUtf8();
    mosquitto_publish(mosq, nullptr, topic.constData(), 6, "online", 1, true);
    // The session is persistent: receipts committed while the station was away come now.
    const QByteArray receipts = MqttPayload::receiptTopic(cfg.station).toUtf8();
    mosquitto_subscribe(mosq, nullptr, receipts.constData(), 1);
    metaSent.clear();
    publishMeta();
    // Everything the broker has not acknowledged goes again, oldest first.
    markAcknowledged();
    inflight.clear();
    notesInFlight.clear();
    noteSent.clear();
    cursor = 0;
    caughtUp = false;
    pump();
    sendAnnotations();
}

void MqttPublisher::handleDisconnect(unsigned gen, int rc)
{
    if (gen != generation || !mosq)
        return;
    const bool wasConnected = current == State::Connected;
    teardown();
    if (!running)
        return;
    if (rc == MOSQ_ERR_TLS || (!wasConnected && lastLibError.contains(QLatin1String("SSL")))) {
        failed(State::TlsFailed,
               lastLibError.isEmpty() ? QStringLiteral("рукопожатие не удалось") : lastLibError);
        return;
    }
    QString reason = rc == MOSQ_ERR_KEEPALIVE ? QStringLiteral("брокер не отвечает")
                     : rc == MOSQ_ERR_CONN_LOST ? QStringLiteral("соединение разорвано")
                                                : QString::fromUtf8(mosquitto_strerror(rc));
    if (!wasConnected)
        reason = QStringLiteral("брокер %1 недоступен: %2").arg(endpoint(cfg), reason);
    failed(State::Disconnected, reason);
}

void MqttPublisher::handlePublished(unsigned gen, int mid)
{
    if (gen != generation)
        return;
    const auto note = notesInFlight.find(mid);
    if (note != notesInFlight.end()) {
        const QPair<qint64, QString> n = note.value();
        notesInFlight.erase(note);
        if (noteSent.value(n.first) == n.second)
            noteSent.remove(n.first);
        ++notesAcked;
        // A reason changed meanwhile is not marked: its new note goes too. Unmarked (the
        // journal cannot write), it goes again after the next connection, not at once.
        if (journal && journal->markReasonPublished(n.first, n.second))
            sendAnnotations();
        return;
    }
    const auto it = inflight.find(mid);
    if (it == inflight.end())
        return; // the status message
    const Sent s = it.value();
    inflight.erase(it);
    ++acked;
    lastAck.restart();
    checkAcknowledgements();
    if (!s.stale && journal) {
        toMark << s.id;
        if (toMark.size() >= MarkBatch)
            markAcknowledged();
        else if (!markTimer->isActive())
            markTimer->start();
        emit rowAcknowledged(s.id);
    }
    if (!caughtUp)
        pump();
}

void MqttPublisher::handleLog(unsigned gen, const QString &text)
{
    if (gen != generation)
        return;
    lastLibError = text;
    // A failed handshake ends the library's thread without a disconnect callback; its error
    // line is all that tells of it.
    if (mosq && current != State::Connected && text.contains(QLatin1String("OpenSSL Error"))) {
        teardown();
        failed(State::TlsFailed, text);
    }
}

void MqttPublisher::handleReceipt(unsigned gen, const QByteArray &payload)
{
    Q_UNUSED(gen) // a receipt holds for the rows whichever connection brought it
    if (!journal)
        return;
    MqttPayload::Receipt r;
    QString reason;
    if (!MqttPayload::parseReceipt(payload, &r, &reason)) {
        logLine(QStringLiteral("квитанция коллектора не прочитана: %1").arg(reason));
        return;
    }
    // Stations may share a name (a cloned PC): only this journal's receipts name its rows.
    if (r.station != cfg.station || r.journal != journal->identity()) {
        if (r.journal != foreignJournal) {
            foreignJournal = r.journal;
            logLine(QStringLiteral("квитанция для другого журнала (%1) пропущена")
                        .arg(r.journal.left(64)));
        }
        return;
    }
    // Marked with the acknowledgements: a collector answers every batch, each a commit here.
    // A mark lost with a crash or a fault of the journal only means the rows go again.
    toStore = IdRanges::united(toStore, r.ids);
    toStoreDeleted = IdRanges::united(toStoreDeleted, r.deleted);
    if (toStore.size() + toStoreDeleted.size() >= 2 * MarkBatch)
        markAcknowledged();
    else if (!markTimer->isActive())
        markTimer->start();
    ++receipts;
    const QList<qint64> named = IdRanges::united(r.ids, r.deleted);
    resending = IdRanges::subtracted(resending, named);
    setUnconfirmed(IdRanges::subtracted(unconfirmed, named));
    emit receiptMarked();
}

void MqttPublisher::handleSubscribed(unsigned gen, bool granted)
{
    if (gen != generation)
        return;
    if (!granted) {
        // Rows then wait for receipts that never come: said once per connection.
        logLine(QStringLiteral("брокер не даёт читать квитанции коллектора (%1)")
                    .arg(MqttPayload::receiptTopic(cfg.station)));
        return;
    }
    subscribed = true;
    emit receiptsSubscribed();
}

void MqttPublisher::checkReceipts()
{
    if (!journal)
        return;
    markAcknowledged();
    // Rows sent again and not acknowledged yet are still waiting.
    const QList<qint64> awaiting = IdRanges::united(journal->awaitingReceipt(), resending);
    const QList<qint64> waited = IdRanges::intersected(awaiting, awaitingBefore);
    awaitingBefore = awaiting;
    setUnconfirmed(waited);
    if (waited.isEmpty()) {
        resendMs = cfg.receiptCheckMs;
        return;
    }
    if (sinceResend.isValid() && sinceResend.elapsed() < resendMs)
        return;
    // Acknowledged by a broker that may have lost them since: sent again, the collector
    // ignores a repeat of what it holds. Less often while no receipt comes (the collector may
    // be away, and every repeat waits in the broker for it).
    if (!journal->markUnpublished(waited))
        return;
    resending = IdRanges::united(resending, waited);
    resent += unconfirmedRows;
    logLine(QStringLiteral("измерений без подтверждения базой: %1, отправляются снова")
                .arg(unconfirmedRows));
    sinceResend.start();
    resendMs = int(qMin<qint64>(qint64(resendMs) * 2, LastResendMs));
    caughtUp = false;
    cursor = 0;
    pump();
}

void MqttPublisher::setUnconfirmed(const QList<qint64> &ranges)
{
    unconfirmed = ranges;
    const qint64 n = IdRanges::count(ranges);
    if (n == unconfirmedRows)
        return;
    unconfirmedRows = n;
    emit unconfirmedChanged(n);
}

void MqttPublisher::pump()
{
    if (!journal || !mosq || current != State::Connected)
        return;
    while (!caughtUp && inflight.size() < Window) {
        const int want = Window - int(inflight.size());
        const QList<JournalRow> rows = journal->unpublished(cursor, want);
        for (const JournalRow &row : rows) {
            if (!send(row))
                return;
            cursor = row.id;
        }
        if (rows.size() < want)
            caughtUp = true;
    }
}

bool MqttPublisher::send(const JournalRow &row)
{
    const QByteArray topic = MqttPayload::measurementTopic(cfg.station, row.indicator).toUtf8();
    const QByteArray payload = MqttPayload::measurement(
        cfg.station, row, journal ? journal->identity() : QString(),
        journal && !row.deleted ? journal->groupVerdict(row.group, row.id) : QString());
    int mid = 0;
    const int rc = mosquitto_publish(mosq, &mid, topic.constData(), payload.size(),
                                     payload.constData(), 1, false);
    if (rc != MOSQ_ERR_SUCCESS)
        return false; // the disconnect callback follows; the row stays unpublished
    Sent s;
    s.id = row.id;
    s.deleted = row.deleted;
    if (inflight.isEmpty())
        lastAck.restart(); // the wait for an answer starts with the first row in flight
    inflight.insert(mid, s);
    ++sent;
    return true;
}

void MqttPublisher::sendAnnotations()
{
    if (!journal || !mosq || current != State::Connected)
        return;
    // Few: an operator's notes. At most a window of them at once, the rest after.
    const int room = Window - int(notesInFlight.size());
    if (room <= 0)
        return;
    const QString identity = journal->identity();
    for (const JournalReason &r : journal->unpublishedReasons(Window + int(noteSent.size()))) {
        if (notesInFlight.size() >= Window)
            break;
        if (noteSent.value(r.measurement) == r.notedAt)
            continue;
        const QByteArray topic = MqttPayload::annotationTopic(cfg.station, r.indicator).toUtf8();
        const QByteArray payload = MqttPayload::annotation(cfg.station, r, identity);
        int mid = 0;
        if (mosquitto_publish(mosq, &mid, topic.constData(), payload.size(), payload.constData(), 1,
                              false) != MOSQ_ERR_SUCCESS)
            return; // the disconnect callback follows; the reason stays unpublished
        notesInFlight.insert(mid, {r.measurement, r.notedAt});
        noteSent.insert(r.measurement, r.notedAt);
    }
}

void MqttPublisher::onAppended(const JournalRow &row)
{
    if (!mosq || current != State::Connected)
        return;
    if (caughtUp && row.id > cursor && inflight.size() < Window) {
        if (send(row))
            cursor = row.id;
    } else {
        caughtUp = false;
        pump();
    }
}

void MqttPublisher::markAcknowledged()
{
    markTimer->stop();
    if (journal && !toMark.isEmpty())
        journal->markPublished(toMark);
    toMark.clear();
    // A mark of a row's old state cannot land on its deletion: the journal marks only rows
    // whose deleted flag is the one the receipt named.
    if (journal && (!toStore.isEmpty() || !toStoreDeleted.isEmpty()))
        journal->markStored(toStore, toStoreDeleted);
    toStore.clear();
    toStoreDeleted.clear();
}

void MqttPublisher::onDeleted(qint64 id)
{
    // An acknowledgement of the row as it was must not mark its deletion as sent.
    toMark.removeAll(id);
    if (!mosq || current != State::Connected || !journal)
        return;
    for (auto it = inflight.begin(); it != inflight.end(); ++it) {
        if (it->id == id && !it->deleted)
            it->stale = true;
    }
    if (id > cursor) {
        caughtUp = false; // the scan reaches it, already as a deletion
        pump();
        return;
    }
    const JournalRow row = journal->row(id);
    if (row.id == id && row.deleted)
        send(row);
}

void MqttPublisher::setMeta(const StationMeta &meta)
{
    description = meta;
    publishMeta();
}

void MqttPublisher::publishMeta()
{
    if (!mosq || current != State::Connected)
        return;
    const QByteArray payload =
        MqttPayload::meta(cfg.station, description, journal ? journal->identity() : QString());
    if (payload == metaSent)
        return;
    const QByteArray topic = MqttPayload::metaTopic(cfg.station).toUtf8();
    if (mosquitto_publish(mosq, nullptr, topic.constData(), payload.size(), payload.constData(), 1,
                          true) == MOSQ_ERR_SUCCESS)
        metaSent = payload;
}

void MqttPublisher::publishReading(int serial, double value)
{
    if (!cfg.readings || !mosq || current != State::Connected)
        return;
    QElapsedTimer &last = lastReading[serial];
    if (last.isValid() && last.elapsed() < ReadingGapMs)
        return;
    last.start();
    const QByteArray topic = MqttPayload::readingTopic(cfg.station, serial).toUtf8();
    const QByteArray payload = MqttPayload::reading(serial, value, QDateTime::currentDateTime());
    mosquitto_publish(mosq, nullptr, topic.constData(), payload.size(), payload.constData(), 0,
                      false);
}

// ---- network thread ------------------------------------------------------------------------

void MqttPublisher::connectCallback(mosquitto *, void *obj, int rc)
{
    auto *l = static_cast<Link *>(obj);
    const unsigned gen = l->generation;
    l->post([gen, rc](MqttPublisher *self) { self->handleConnect(gen, rc); });
}

void MqttPublisher::disconnectCallback(mosquitto *m, void *obj, int rc)
{
    auto *l = static_cast<Link *>(obj);
    const unsigned gen = l->generation;
    // Ends the loop: reconnection, with its back-off, is ours.
    if (rc != 0)
        mosquitto_disconnect(m);
    l->post([gen, rc](MqttPublisher *self) { self->handleDisconnect(gen, rc); });
}

void MqttPublisher::publishCallback(mosquitto *, void *obj, int mid)
{
    auto *l = static_cast<Link *>(obj);
    const unsigned gen = l->generation;
    l->post([gen, mid](MqttPublisher *self) { self->handlePublished(gen, mid); });
}

void MqttPublisher::logCallback(mosquitto *, void *obj, int level, const char *text)
{
    if (!(level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)))
        return;
    auto *l = static_cast<Link *>(obj);
    const unsigned gen = l->generation;
    const QString line = QString::fromUtf8(text);
    l->post([gen, line](MqttPublisher *self) { self->handleLog(gen, line); });
}

void MqttPublisher::messageCallback(mosquitto *, void *obj, const mosquitto_message *message)
{
    auto *l = static_cast<Link *>(obj);
    const unsigned gen = l->generation;
    // The only subscription is the station's receipt topic; a receipt is a few bytes a range.
    if (message->payloadlen > 16 * MqttPayload::MaxReceiptRanges * 2)
        return;
    const QByteArray payload(static_cast<const char *>(message->payload), message->payloadlen);
    l->post([gen, payload](MqttPublisher *self) { self->handleReceipt(gen, payload); });
}

void MqttPublisher::subscribeCallback(mosquitto *, void *obj, int, int count, const int *granted)
{
    auto *l = static_cast<Link *>(obj);
    const unsigned gen = l->generation;
    const bool ok = count == 1 && granted[0] >= 0 && granted[0] <= 2;
    l->post([gen, ok](MqttPublisher *self) { self->handleSubscribed(gen, ok); });
}

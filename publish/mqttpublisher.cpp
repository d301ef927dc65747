#include "mqttpublisher.h"

#include "journal.h"
#include "logger.h"
#include "mqttpayload.h"
#include "secretfile.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QMetaObject>
#include <QTimer>

#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <mutex>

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
} // namespace

MqttPublisher::MqttPublisher(Journal *journal, QObject *parent)
    : QObject(parent), journal(journal), retryTimer(new QTimer(this)),
      connectWatchdog(new QTimer(this)), markTimer(new QTimer(this))
{
    libraryInit();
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
    }
}

MqttPublisher::~MqttPublisher()
{
    stop();
}

void MqttPublisher::start(const PublisherConfig &config)
{
    stop();
    cfg = config;
    running = true;
    retryMs = FirstRetryMs;
    if (!MqttPayload::validStation(cfg.station)) {
        setState(State::BadSettings,
                 QStringLiteral("имя станции \"%1\" не годится для MQTT (пусто, длиннее 64 "
                                "знаков или содержит / + #)")
                     .arg(cfg.station));
        return; // nothing to retry until the settings change
    }
    setState(State::Connecting, QString());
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
    if (current != State::Off) {
        setState(State::Off, QString());
    }
}

void MqttPublisher::teardown()
{
    connectWatchdog->stop();
    markAcknowledged();
    if (!mosq)
        return;
    // Makes the network thread leave its loop instead of reconnecting by itself; the queued
    // packets (the "offline" status) go out before the DISCONNECT.
    mosquitto_disconnect(mosq);
    if (threadStarted)
        mosquitto_loop_stop(mosq, false);
    threadStarted = false;
    // Calls still queued from the old thread carry the old generation and are dropped.
    ++generation;
    mosquitto_destroy(mosq);
    mosq = nullptr;
    inflight.clear();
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
    const unsigned gen = generation;
    // The name is resolved off this thread; libmosquitto would block in getaddrinfo().
    QHostInfo::lookupHost(cfg.host, this, [this, gen, password](const QHostInfo &info) {
        if (!running || gen != generation || mosq)
            return;
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            failed(State::Disconnected, QStringLiteral("адрес брокера %1 не найден").arg(cfg.host));
            return;
        }
        const QByteArray clientId = cfg.station.toUtf8();
        mosq = mosquitto_new(clientId.constData(), false, this); // persistent session
        if (!mosq) {
            failed(State::BadSettings, QStringLiteral("не удалось создать клиента MQTT"));
            return;
        }
        mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_int_option(mosq, MOSQ_OPT_SEND_MAXIMUM, Window);
        mosquitto_connect_callback_set(mosq, &MqttPublisher::connectCallback);
        mosquitto_disconnect_callback_set(mosq, &MqttPublisher::disconnectCallback);
        mosquitto_publish_callback_set(mosq, &MqttPublisher::publishCallback);
        mosquitto_log_callback_set(mosq, &MqttPublisher::logCallback);
        const QByteArray status = MqttPayload::statusTopic(cfg.station).toUtf8();
        mosquitto_will_set(mosq, status.constData(), 7, "offline", 1, true);
        if (!cfg.user.isEmpty()) {
            const QByteArray user = cfg.user.toUtf8();
            mosquitto_username_pw_set(mosq, user.constData(),
                                      cfg.passwordFile.isEmpty() ? nullptr : password.constData());
        }
        QByteArray host = cfg.host.toUtf8();
        if (cfg.tls) {
            const QByteArray ca = cfg.caFile.toLocal8Bit();
            const int rc =
                cfg.caFile.isEmpty()
                    ? mosquitto_tls_set(mosq, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr)
                    : mosquitto_tls_set(mosq, ca.constData(), nullptr, nullptr, nullptr, nullptr);
            if (rc != MOSQ_ERR_SUCCESS) {
                teardown();
                failed(State::BadSettings,
                       QStringLiteral("файл сертификата CA \"%1\" не читается").arg(cfg.caFile));
                return;
            }
        } else {
            // Without TLS no name is checked: connect to the address found, so that the
            // library does not look the name up again on this thread.
            host = info.addresses().first().toString().toUtf8();
        }
        const int rc = mosquitto_connect_async(mosq, host.constData(), cfg.port, cfg.keepAliveS);
        if (rc != MOSQ_ERR_SUCCESS) {
            const int err = errno;
            teardown();
            if (rc == MOSQ_ERR_TLS)
                failed(State::TlsFailed,
                       lastLibError.isEmpty() ? QStringLiteral("ошибка TLS") : lastLibError);
            else
                failed(State::Disconnected,
                       QStringLiteral("брокер %1 недоступен: %2")
                           .arg(endpoint(cfg), rc == MOSQ_ERR_ERRNO
                                                   ? QString::fromLocal8Bit(std::strerror(err))
                                                   : QString::fromUtf8(mosquitto_strerror(rc))));
            return;
        }
        if (mosquitto_loop_start(mosq) != MOSQ_ERR_SUCCESS) {
            teardown();
            failed(State::BadSettings, QStringLiteral("не удалось запустить поток MQTT"));
            return;
        }
        threadStarted = true;
        connectWatchdog->start(2 * cfg.keepAliveS * 1000);
    });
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

QString MqttPublisher::stateText() const
{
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
    // Everything the broker has not acknowledged goes again, oldest first.
    markAcknowledged();
    inflight.clear();
    cursor = 0;
    caughtUp = false;
    pump();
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
    const auto it = inflight.find(mid);
    if (it == inflight.end())
        return; // the status message
    const Sent s = it.value();
    inflight.erase(it);
    ++acked;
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
    const QByteArray payload = MqttPayload::measurement(cfg.station, row);
    int mid = 0;
    const int rc = mosquitto_publish(mosq, &mid, topic.constData(), payload.size(),
                                     payload.constData(), 1, false);
    if (rc != MOSQ_ERR_SUCCESS)
        return false; // the disconnect callback follows; the row stays unpublished
    Sent s;
    s.id = row.id;
    s.deleted = row.deleted;
    inflight.insert(mid, s);
    ++sent;
    return true;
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
    auto *self = static_cast<MqttPublisher *>(obj);
    const unsigned gen = self->generation;
    QMetaObject::invokeMethod(
        self, [self, gen, rc] { self->handleConnect(gen, rc); }, Qt::QueuedConnection);
}

void MqttPublisher::disconnectCallback(mosquitto *m, void *obj, int rc)
{
    auto *self = static_cast<MqttPublisher *>(obj);
    const unsigned gen = self->generation;
    // Ends the thread's loop: reconnection, with its back-off, is ours.
    if (rc != 0)
        mosquitto_disconnect(m);
    QMetaObject::invokeMethod(
        self, [self, gen, rc] { self->handleDisconnect(gen, rc); }, Qt::QueuedConnection);
}

void MqttPublisher::publishCallback(mosquitto *, void *obj, int mid)
{
    auto *self = static_cast<MqttPublisher *>(obj);
    const unsigned gen = self->generation;
    QMetaObject::invokeMethod(
        self, [self, gen, mid] { self->handlePublished(gen, mid); }, Qt::QueuedConnection);
}

void MqttPublisher::logCallback(mosquitto *, void *obj, int level, const char *text)
{
    if (!(level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)))
        return;
    auto *self = static_cast<MqttPublisher *>(obj);
    const unsigned gen = self->generation;
    const QString line = QString::fromUtf8(text);
    QMetaObject::invokeMethod(
        self, [self, gen, line] { self->handleLog(gen, line); }, Qt::QueuedConnection);
}

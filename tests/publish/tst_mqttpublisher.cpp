#include "brokerfixture.h"
#include "journal.h"
#include "logger.h"
#include "mqttpayload.h"
#include "mqttpublisher.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QTimer>
#include <QtTest>

#include <csignal>

using State = MqttPublisher::State;
Q_DECLARE_METATYPE(MqttPublisher::State)

namespace
{
const QString kStation = QStringLiteral("st-1");

JournalRow makeRow(int indicator, double value)
{
    JournalRow r;
    r.indicator = indicator;
    r.formulaName = QStringLiteral("Вал Ø20");
    r.takenAt = QDateTime::currentDateTime();
    r.value = value;
    r.unit = QStringLiteral("мкм");
    r.lowLimit = -5;
    r.highLimit = 5;
    r.verdict = std::abs(value) < 5 ? QStringLiteral("in") : QStringLiteral("out");
    return r;
}

QList<qint64> idsOf(const QStringList &payloads, bool deletions = false)
{
    QList<qint64> ids;
    for (const QString &p : payloads) {
        const QJsonObject o = QJsonDocument::fromJson(p.toUtf8()).object();
        if (o.value(QStringLiteral("deleted")).toBool() == deletions)
            ids << qint64(o.value(QStringLiteral("id")).toDouble());
    }
    return ids;
}

// The event log is Windows-1251.
QString readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly)
               ? QTextCodec::codecForName("Windows-1251")->toUnicode(f.readAll())
               : QString();
}

bool writeSecret(const QString &path, const QByteArray &content, QFile::Permissions perms)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(content);
    f.close();
    return f.setPermissions(perms);
}
} // namespace

class TstMqttPublisher : public QObject
{
    Q_OBJECT
    QObject *logOwner = nullptr;
    QTemporaryDir tmp;
    int journalNo = 0;

    Journal *freshJournal(QObject *owner)
    {
        auto *j = new Journal(owner);
        const QString path = tmp.filePath(QStringLiteral("j%1.sqlite").arg(++journalNo));
        if (!j->open(path))
            qFatal("journal %s does not open", qPrintable(path));
        return j;
    }

    static QList<qint64> appendRows(Journal *j, int n, int indicator = 1)
    {
        QList<qint64> ids;
        for (int i = 0; i < n; ++i) {
            JournalRow r = makeRow(indicator, 0.25 * i);
            if (!j->append(r))
                qFatal("append failed");
            ids << r.id;
        }
        return ids;
    }

    static PublisherConfig configFor(const BrokerFixture &broker)
    {
        PublisherConfig c;
        c.host = QStringLiteral("127.0.0.1");
        c.port = broker.port();
        c.station = kStation;
        c.keepAliveS = 5;
        return c;
    }

    static QString measurementPrefix()
    {
        return QStringLiteral("telvo/") + kStation + "/indicator/";
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<MqttPublisher::State>();
        QFile::remove(QStringLiteral("telvo.log"));
        logOwner = new QObject;
        Logger::instance(logOwner);
        QVERIFY(tmp.isValid());
    }

    void cleanupTestCase() { delete logOwner; }

    // A collector's receipt as it would come, through the broker.
    static bool sendReceipt(BrokerFixture &broker, const QString &journal, const QList<qint64> &ids,
                            const QList<qint64> &deleted = {}, const QString &station = kStation)
    {
        MqttPayload::Receipt r;
        r.station = station;
        r.journal = journal;
        r.ids = ids;
        r.deleted = deleted;
        return sendRaw(broker, MqttPayload::receipt(r));
    }

    static bool sendRaw(BrokerFixture &broker, const QByteArray &payload)
    {
        return broker.run(QStringLiteral("mosquitto_pub"),
                          {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                           QString::number(broker.plainPort()), QStringLiteral("-q"),
                           QStringLiteral("1"), QStringLiteral("-t"),
                           MqttPayload::receiptTopic(kStation), QStringLiteral("-m"),
                           QString::fromUtf8(payload)});
    }

    static QList<qint64> storedIds(Journal *j, const QList<qint64> &ids)
    {
        QList<qint64> stored;
        for (qint64 id : ids) {
            if (j->row(id).stored)
                stored << id;
        }
        return stored;
    }

    // Receipts mark rows stored: only those of this station's own journal (a station of the
    // same name elsewhere has another), and only the state they name (a row deleted since
    // waits for the receipt of its deletion). Rows no receipt names go again after the
    // check interval and are told in the state line until a receipt comes.
    void receiptsMarkStoredAndTheRestGoesAgain()
    {
        BrokerFixture broker;
        QVERIFY2(broker.start({}), qPrintable(broker.error()));
        Subscriber sub;
        QVERIFY(sub.start(broker.plainPort(), MqttPayload::measurementFilter()));
        QObject owner;
        Journal *j = freshJournal(&owner);
        const QList<qint64> ids = appendRows(j, 10, 1);
        const qint64 a = ids.first();

        MqttPublisher pub(j);
        PublisherConfig c = configFor(broker);
        c.receiptCheckMs = 10 * 60 * 1000; // no check during the first part
        pub.start(c);
        QTRY_VERIFY_WITH_TIMEOUT(pub.receivingReceipts(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(j->unpublished(0, 100).isEmpty(), 10000);
        QVERIFY(j->markDeleted(a + 5));
        QTRY_VERIFY_WITH_TIMEOUT(j->unpublished(0, 100).isEmpty(), 10000);
        QCOMPARE(j->awaitingReceipt(), (QList<qint64>{a, a + 9}));

        // Another journal's, another station's and an unreadable receipt change nothing; the
        // receipt after them shows they were read.
        QVERIFY(sendReceipt(broker, QStringLiteral("0a0b-other"), {a, a + 9}, {a, a + 9}));
        QVERIFY(sendReceipt(broker, j->identity(), {a, a + 9}, {a, a + 9}, QStringLiteral("st-2")));
        QVERIFY(sendRaw(broker, "{\"schema\":1,\"ids\":[[1,"));
        QVERIFY(sendReceipt(broker, j->identity(), {a, a}));
        QTRY_COMPARE_WITH_TIMEOUT(storedIds(j, ids), (QList<qint64>{a}), 10000);
        QCOMPARE(pub.receiptCount(), 1);
        // a+5 named as a measurement: deleted since, it stays waiting until its deletion is.
        QVERIFY(sendReceipt(broker, j->identity(), {a + 1, a + 5}));
        QTRY_COMPARE_WITH_TIMEOUT(storedIds(j, ids), (QList<qint64>{a, a + 1, a + 2, a + 3, a + 4}),
                                  10000);
        QVERIFY(sendReceipt(broker, j->identity(), {}, {a + 5, a + 5}));
        QTRY_VERIFY_WITH_TIMEOUT(j->row(a + 5).stored, 10000);
        QCOMPARE(j->awaitingReceipt(), (QList<qint64>{a + 6, a + 9}));
        QCOMPARE(pub.unconfirmedCount(), 0);
        QCOMPARE(pub.stateText(), QStringLiteral("Сеть: подключено"));

        // With a short check: the four without a receipt waited since the start, so the first
        // check counts them and sends them again.
        const int sentBefore = idsOf(sub.payloads(measurementPrefix())).size();
        QSignalSpy unconfirmed(&pub, &MqttPublisher::unconfirmedChanged);
        c.receiptCheckMs = 300;
        pub.start(c);
        QTRY_COMPARE_WITH_TIMEOUT(pub.unconfirmedCount(), 4, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(
            pub.stateText(), QStringLiteral("Сеть: подключено, не подтверждено базой: 4"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(pub.receivingReceipts(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(pub.resentCount() >= 4, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            idsOf(sub.payloads(measurementPrefix())).mid(sentBefore).count(a + 9) >= 1, 10000);
        const QList<qint64> again = idsOf(sub.payloads(measurementPrefix())).mid(sentBefore);
        for (qint64 id = a + 6; id <= a + 9; ++id)
            QVERIFY2(again.contains(id), qPrintable(QString::number(id)));
        QVERIFY(!again.contains(a)); // stored rows are not sent again
        QVERIFY(sendReceipt(broker, j->identity(), {a + 6, a + 9}));
        QTRY_COMPARE_WITH_TIMEOUT(pub.unconfirmedCount(), 0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(storedIds(j, ids), ids, 10000);
        QVERIFY(j->awaitingReceipt().isEmpty());
        QCOMPARE(pub.stateText(), QStringLiteral("Сеть: подключено"));
        QVERIFY(!unconfirmed.isEmpty());
        QCOMPARE(unconfirmed.last().at(0).toLongLong(), 0);
        QVERIFY(readFile(QStringLiteral("telvo.log"))
                    .contains(QStringLiteral("квитанция для другого журнала (0a0b-other)")));
    }

    // Rows taken while no broker was configured go first, in id order, then live ones; every
    // acknowledged row is marked in the journal; the retained status follows the session.
    void backlogThenLiveInOrder()
    {
        BrokerFixture broker;
        QVERIFY2(broker.start({}), qPrintable(broker.error()));
        Subscriber sub;
        QVERIFY(sub.start(broker.plainPort(), QStringLiteral("telvo/#")));
        QObject owner;
        Journal *j = freshJournal(&owner);
        QList<qint64> ids = appendRows(j, 30, 2);

        MqttPublisher pub(j);
        pub.start(configFor(broker));
        QTRY_COMPARE_WITH_TIMEOUT(pub.state(), State::Connected, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(idsOf(sub.payloads(measurementPrefix())).size(), 30, 10000);
        ids += appendRows(j, 30, 2);
        QTRY_COMPARE_WITH_TIMEOUT(idsOf(sub.payloads(measurementPrefix())), ids, 10000);
        QTRY_VERIFY(j->unpublished(0, 1000).isEmpty());

        const QString topic = MqttPayload::measurementTopic(kStation, 2);
        QVERIFY(sub.lines().first().startsWith(topic + QLatin1Char(' ')) ||
                sub.lines().contains(QStringLiteral("telvo/st-1/status online")));
        const QJsonObject first =
            QJsonDocument::fromJson(sub.payloads(topic).first().toUtf8()).object();
        QCOMPARE(first.value("station").toString(), kStation);
        QCOMPARE(first.value("indicator").toInt(), 2);
        QCOMPARE(first.value("name").toString(), QStringLiteral("Вал Ø20"));
        QCOMPARE(first.value("mode").toString(), QStringLiteral("single"));
        QCOMPARE(first.value("unit").toString(), QStringLiteral("мкм"));
        QCOMPARE(first.value("low_limit").toDouble(), -5.0);
        QCOMPARE(first.value("verdict").toString(), QStringLiteral("in"));
        QCOMPARE(qint64(first.value("id").toDouble()), ids.first());

        QVERIFY(sub.lines().contains(QStringLiteral("telvo/st-1/status online")));
        pub.stop();
        QTRY_VERIFY(sub.lines().contains(QStringLiteral("telvo/st-1/status offline")));
        QCOMPARE(pub.state(), State::Off);
    }

    // Broker stopped while rows keep coming, started again: every row arrives (duplicates
    // are allowed, losses are not), one log line per state change.
    void brokerOutageLosesNothing()
    {
        BrokerFixture broker;
        QVERIFY2(broker.start({}), qPrintable(broker.error()));
        Subscriber sub;
        QVERIFY(sub.start(broker.plainPort(), MqttPayload::measurementFilter(),
                          QStringLiteral("outage-sub")));
        QObject owner;
        Journal *j = freshJournal(&owner);
        MqttPublisher pub(j);
        QList<qint64> ids;
        QTimer press;
        press.setInterval(40);
        connect(&press, &QTimer::timeout, [&] { ids += appendRows(j, 1, 3); });
        const qint64 logStart = readFile(QStringLiteral("telvo.log")).size();
        pub.start(configFor(broker));
        QTRY_COMPARE_WITH_TIMEOUT(pub.state(), State::Connected, 10000);
        press.start();
        QTRY_VERIFY_WITH_TIMEOUT(idsOf(sub.payloads(measurementPrefix())).size() >= 20, 10000);

        broker.stop(SIGTERM);
        QTRY_COMPARE_WITH_TIMEOUT(pub.state(), State::Disconnected, 10000);
        const int atLoss = ids.size();
        QTRY_VERIFY_WITH_TIMEOUT(ids.size() >= atLoss + 40, 10000); // 1.6 s of rows offline
        QVERIFY(!j->unpublished(0, 1000).isEmpty());
        QVERIFY2(broker.restart(), qPrintable(broker.error()));
        QTRY_COMPARE_WITH_TIMEOUT(pub.state(), State::Connected, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(ids.size() >= atLoss + 80, 10000);
        press.stop();

        QTRY_VERIFY_WITH_TIMEOUT(j->unpublished(0, 100000).isEmpty(), 10000);
        const QList<qint64> got = idsOf(sub.payloads(measurementPrefix()));
        const QSet<qint64> gotSet(got.begin(), got.end());
        for (qint64 id : qAsConst(ids))
            QVERIFY2(gotSet.contains(id), qPrintable(QStringLiteral("id %1 missing").arg(id)));
        // In order apart from resent ones: the first time each id shows up, it is the next one.
        QList<qint64> firsts;
        QSet<qint64> seen;
        for (qint64 id : got) {
            if (!seen.contains(id))
                firsts << id;
            seen.insert(id);
        }
        QCOMPARE(firsts, ids);

        const QString log = readFile(QStringLiteral("telvo.log")).mid(int(logStart));
        QCOMPARE(log.count(QStringLiteral("потеряна")), 1);
        QCOMPARE(log.count(QStringLiteral("MQTT: подключено к брокеру")), 2);
        QCOMPARE(log.count(QStringLiteral("нет связи с брокером")), 0); // one state, one line
    }

    // A broker that keeps the link but stops acknowledging: the state says so while rows wait,
    // and "connected" again once the acknowledgements come back; nothing is lost.
    void silentBrokerTold()
    {
        BrokerFixture broker;
        QVERIFY2(broker.start({}), qPrintable(broker.error()));
        QObject owner;
        Journal *j = freshJournal(&owner);
        MqttPublisher pub(j);
        pub.setAckOverdueMs(1500);
        PublisherConfig c = configFor(broker);
        c.keepAliveS = 60; // the silence is told by the missing acknowledgements, not the link
        pub.start(c);
        QTRY_COMPARE_WITH_TIMEOUT(pub.state(), State::Connected, 10000);
        QList<qint64> ids = appendRows(j, 3);
        QTRY_VERIFY_WITH_TIMEOUT(j->unpublished(0, 100).isEmpty(), 10000);
        QCOMPARE(pub.stateText(), QStringLiteral("Сеть: подключено"));
        QVERIFY(!pub.acknowledgementsOverdue());

        broker.pause(true);
        QSignalSpy changes(&pub, &MqttPublisher::stateChanged);
        ids += appendRows(j, 3);
        QTRY_VERIFY_WITH_TIMEOUT(pub.acknowledgementsOverdue(), 10000);
        QCOMPARE(pub.state(), State::Connected);
        QCOMPARE(pub.stateText(), QStringLiteral("Сеть: нет подтверждений"));
        QVERIFY(changes.count() >= 1);
        QVERIFY(!j->unpublished(0, 100).isEmpty());

        broker.pause(false);
        QTRY_VERIFY_WITH_TIMEOUT(!pub.acknowledgementsOverdue(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(j->unpublished(0, 100).isEmpty(), 10000);
        QCOMPARE(pub.stateText(), QStringLiteral("Сеть: подключено"));
        const QString log = readFile(QStringLiteral("telvo.log"));
        QVERIFY(log.contains(QStringLiteral("не подтверждает измерения")));
        QVERIFY(log.contains(QStringLiteral("снова подтверждает измерения")));
        pub.stop();
    }

    void refusedThenCorrected_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("login");
        QTest::addColumn<int>("refusedAs");
        QTest::addColumn<QString>("logged");
        QTest::newRow("wrong password")
            << false << true << int(State::AuthRefused)
            << QStringLiteral("отказал: неверное имя пользователя или пароль");
        QTest::newRow("wrong CA") << true << false << int(State::TlsFailed)
                                  << QStringLiteral("ошибка TLS с брокером");
        QTest::newRow("wrong CA and password")
            << true << true << int(State::TlsFailed) << QStringLiteral("ошибка TLS с брокером");
    }

    // Refused: a clear state and log line, nothing marked; corrected: everything delivered.
    void refusedThenCorrected()
    {
        QFETCH(bool, tls);
        QFETCH(bool, login);
        QFETCH(int, refusedAs);
        QFETCH(QString, logged);
        BrokerFixture broker;
        BrokerFixture::Options o;
        o.tls = tls;
        if (login) {
            o.user = QStringLiteral("station1");
            o.password = QStringLiteral("s3cret-Пароль");
        }
        QVERIFY2(broker.start(o), qPrintable(broker.error()));
        Subscriber sub;
        QVERIFY(sub.start(broker.plainPort(), MqttPayload::measurementFilter()));
        QObject owner;
        Journal *j = freshJournal(&owner);
        const QList<qint64> ids = appendRows(j, 5);

        const QString pwFile = broker.dir() + QStringLiteral("/station.pw");
        PublisherConfig c = configFor(broker);
        if (login) {
            c.user = o.user;
            c.passwordFile = pwFile;
            QVERIFY(writeSecret(pwFile, "wrong-one\n", QFile::ReadOwner | QFile::WriteOwner));
        }
        if (tls) {
            c.tls = true;
            c.host = QStringLiteral("localhost");
            c.caFile = broker.otherCaFile();
        }
        const qint64 logStart = readFile(QStringLiteral("telvo.log")).size();
        MqttPublisher pub(j);
        pub.start(c);
        QTRY_VERIFY2_WITH_TIMEOUT(int(pub.state()) == refusedAs, qPrintable(pub.detail()), 10000);
        QVERIFY(!pub.detail().isEmpty());
        QVERIFY(!pub.stateText().isEmpty());
        // A second refused attempt (after 1 s) stays in the state and writes no new line.
        QTest::qWait(1500);
        QCOMPARE(int(pub.state()), refusedAs);
        QString log = readFile(QStringLiteral("telvo.log")).mid(int(logStart));
        QCOMPARE(log.count(logged), 1);
        QCOMPARE(j->unpublished(0, 100).size(), 5);
        QVERIFY(idsOf(sub.payloads(measurementPrefix())).isEmpty());

        if (login)
            QVERIFY(writeSecret(pwFile, o.password.toUtf8() + "\n",
                                QFile::ReadOwner | QFile::WriteOwner));
        if (tls)
            c.caFile = broker.caFile();
        pub.start(c);
        QTRY_COMPARE_WITH_TIMEOUT(pub.state(), State::Connected, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(idsOf(sub.payloads(measurementPrefix())), ids, 10000);
        QTRY_VERIFY(j->unpublished(0, 100).isEmpty());
        log = readFile(QStringLiteral("telvo.log"));
        QVERIFY(!log.contains(o.password.isEmpty() ? QStringLiteral("\x01") : o.password));
        QVERIFY(!log.contains(QStringLiteral("wrong-one")));
    }

    void passwordFileMustBeOwnerOnly_data()
    {
        QTest::addColumn<int>("perms");
        QTest::newRow("group readable")
            << int(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        QTest::newRow("world readable") << int(QFile::ReadOwner | QFile::ReadOther);
    }

    // A password others can read is not used at all: no connection is tried with it.
    void passwordFileMustBeOwnerOnly()
    {
        QFETCH(int, perms);
        BrokerFixture broker;
        BrokerFixture::Options o;
        o.user = QStringLiteral("station1");
        o.password = QStringLiteral("pw-visible");
        QVERIFY2(broker.start(o), qPrintable(broker.error()));
        QObject owner;
        Journal *j = freshJournal(&owner);
        appendRows(j, 2);
        const QString pwFile = broker.dir() + QStringLiteral("/open.pw");
        QVERIFY(writeSecret(pwFile, "pw-visible\n", QFile::Permissions(perms)));
        PublisherConfig c = configFor(broker);
        c.user = o.user;
        c.passwordFile = pwFile;
        MqttPublisher pub(j);
        pub.start(c);
        QTRY_COMPARE(pub.state(), State::BadSettings);
        QVERIFY2(pub.detail().contains(QStringLiteral("600")), qPrintable(pub.detail()));
        QTest::qWait(1200);
        QVERIFY2(!broker.log().contains(kStation), qPrintable(broker.log()));
        QCOMPARE(j->unpublished(0, 10).size(), 2);
        QVERIFY(!readFile(QStringLiteral("telvo.log")).contains(QStringLiteral("pw-visible")));
    }

    // A broker that accepts and drops every connection: attempts 1 s, 2 s, 4 s apart.
    void retriesBackOffDoubling()
    {
        QTcpServer dropper;
        QVERIFY(dropper.listen(QHostAddress::LocalHost, 0));
        QList<qint64> at;
        QElapsedTimer clock;
        clock.start();
        connect(&dropper, &QTcpServer::newConnection, [&] {
            while (QTcpSocket *s = dropper.nextPendingConnection()) {
                at << clock.elapsed();
                s->abort();
                s->deleteLater();
            }
        });
        QObject owner;
        Journal *j = freshJournal(&owner);
        MqttPublisher pub(j);
        PublisherConfig c;
        c.port = dropper.serverPort();
        c.station = kStation;
        pub.start(c);
        QTRY_VERIFY_WITH_TIMEOUT(at.size() >= 4, 15000);
        QCOMPARE(pub.state(), State::Disconnected);
        const qint64 expected[] = {1000, 2000, 4000};
        for (int i = 0; i < 3; ++i) {
            const qint64 gap = at[i + 1] - at[i];
            // A coarse timer may fire up to 5 % early.
            QVERIFY2(gap >= expected[i] * 95 / 100 - 20 && gap <= expected[i] + 600,
                     qPrintable(QStringLiteral("gap %1: %2 ms").arg(i).arg(gap)));
        }
        pub.stop();
    }

    // A deletion is published as {"id": n, "deleted": true} and acknowledged like a row.
    void deletionPublished()
    {
        BrokerFixture broker;
        QVERIFY2(broker.start({}), qPrintable(broker.error()));
        Subscriber sub;
        QVERIFY(sub.start(broker.plainPort(), MqttPayload::measurementFilter()));
        QObject owner;
        Journal *j = freshJournal(&owner);
        MqttPublisher pub(j);
        pub.start(configFor(broker));
        QTRY_COMPARE_WITH_TIMEOUT(pub.state(), State::Connected, 10000);
        const QList<qint64> ids = appendRows(j, 3);
        QTRY_VERIFY(j->unpublished(0, 10).isEmpty());
        QVERIFY(j->markDeleted(ids[1]));
        QTRY_COMPARE(idsOf(sub.payloads(measurementPrefix()), true), QList<qint64>{ids[1]});
        QTRY_VERIFY(j->unpublished(0, 10).isEmpty());
        const QString deletion = sub.payloads(measurementPrefix()).last();
        const QJsonObject d = QJsonDocument::fromJson(deletion.toUtf8()).object();
        QCOMPARE(d.keys(),
                 (QStringList{"deleted", "id", "indicator", "journal", "schema", "station"}));
        QCOMPARE(d.value("station").toString(), kStation);
        QCOMPARE(d.value("journal").toString(), j->identity());
        QCOMPARE(d.value("indicator").toInt(), 1);

        // Deleted right after the broker took it, before the journal was told, and stopped
        // before the deletion's acknowledgement: the deletion is still to be sent.
        QSignalSpy acked(&pub, &MqttPublisher::rowAcknowledged);
        const qint64 late = appendRows(j, 1).first();
        QVERIFY(acked.wait(5000));
        QCOMPARE(acked.last().at(0).toLongLong(), late);
        QVERIFY(j->markDeleted(late));
        pub.stop();
        QVERIFY(!j->row(late).published);
        pub.start(configFor(broker));
        QTRY_VERIFY(idsOf(sub.payloads(measurementPrefix()), true).contains(late));
        QTRY_VERIFY(j->unpublished(0, 10).isEmpty());
    }

    // A reason given to a measurement goes as an annotation naming the row (station, journal,
    // id) and the time of the note; given while no broker takes it, it waits in the journal
    // and goes once one does. A change and a reason taken back go too, each acknowledged.
    void reasonPublishedAsAnnotation()
    {
        BrokerFixture broker;
        QVERIFY2(broker.start({}), qPrintable(broker.error()));
        const QString filter = QStringLiteral("telvo/+/indicator/+/annotation");
        Subscriber sub;
        QVERIFY(sub.start(broker.plainPort(), filter, QStringLiteral("annotation-sub")));
        QObject owner;
        Journal *j = freshJournal(&owner);
        const QList<qint64> ids = appendRows(j, 3, 2);
        QVERIFY(j->setReason(ids[1], QStringLiteral("смена инструмента")));
        QCOMPARE(j->unpublishedReasons(10).size(), 1);
        MqttPublisher pub(j);
        pub.start(configFor(broker));
        QTRY_COMPARE_WITH_TIMEOUT(pub.state(), State::Connected, 10000);
        const QString prefix = measurementPrefix() + QStringLiteral("2/annotation");
        QTRY_COMPARE(sub.payloads(prefix).size(), 1);
        QTRY_VERIFY(j->unpublishedReasons(10).isEmpty());
        const QJsonObject a =
            QJsonDocument::fromJson(sub.payloads(prefix).first().toUtf8()).object();
        QCOMPARE(a.keys(), (QStringList{"id", "indicator", "journal", "noted_at", "reason",
                                        "schema", "station"}));
        QCOMPARE(a.value("id").toDouble(), double(ids[1]));
        QCOMPARE(a.value("indicator").toInt(), 2);
        QCOMPARE(a.value("journal").toString(), j->identity());
        QCOMPARE(a.value("station").toString(), kStation);
        QCOMPARE(a.value("reason").toString(), QStringLiteral("смена инструмента"));
        QVERIFY(QDateTime::fromString(a.value("noted_at").toString(), Qt::ISODateWithMs).isValid());
        QCOMPARE(pub.annotationsAcknowledged(), 1);

        // Changed and taken back while connected: both states go, the last one stands.
        QVERIFY(j->setReason(ids[1], QStringLiteral("наладка")));
        QTRY_COMPARE(sub.payloads(prefix).size(), 2);
        QVERIFY(j->setReason(ids[1], QString()));
        QTRY_COMPARE(sub.payloads(prefix).size(), 3);
        QTRY_VERIFY(j->unpublishedReasons(10).isEmpty());
        QCOMPARE(QJsonDocument::fromJson(sub.payloads(prefix).at(1).toUtf8())
                     .object()
                     .value("reason")
                     .toString(),
                 QStringLiteral("наладка"));
        QCOMPARE(QJsonDocument::fromJson(sub.payloads(prefix).at(2).toUtf8())
                     .object()
                     .value("reason")
                     .toString(),
                 QString());
        QVERIFY(j->row(ids[1]).reason.isEmpty());

        // The broker goes away with a note unsent: it waits and goes after the reconnection.
        broker.stop(SIGTERM);
        QTRY_COMPARE_WITH_TIMEOUT(pub.state(), State::Disconnected, 10000);
        QVERIFY(j->setReason(ids[2], QStringLiteral("заготовка с другого станка")));
        QCOMPARE(j->unpublishedReasons(10).size(), 1);
        QVERIFY2(broker.restart(), qPrintable(broker.error()));
        QTRY_COMPARE_WITH_TIMEOUT(pub.state(), State::Connected, 40000);
        QTRY_VERIFY_WITH_TIMEOUT(j->unpublishedReasons(10).isEmpty(), 20000);
        QTRY_VERIFY(sub.payloads(prefix).last().contains(QStringLiteral("другого станка")));
        pub.stop();
    }

    // A station named like a collector's client id connects with an id of its own: the
    // collector's persistent session stays where it is and keeps receiving, and the rows the
    // journal holds from before go out under the new id.
    void stationSessionOfItsOwn()
    {
        BrokerFixture broker;
        QVERIFY2(broker.start({}), qPrintable(broker.error()));
        const QString station = QStringLiteral("telvo-collector-1");
        Subscriber collector;
        QVERIFY(collector.start(broker.plainPort(), QStringLiteral("telvo/+/indicator/#"), station,
                                false));
        QObject owner;
        Journal *j = freshJournal(&owner);
        QList<qint64> ids = appendRows(j, 5);
        MqttPublisher pub(j);
        PublisherConfig c = configFor(broker);
        c.station = station;
        pub.start(c);
        QTRY_COMPARE_WITH_TIMEOUT(pub.state(), State::Connected, 10000);
        ids += appendRows(j, 5);
        const QString prefix = QStringLiteral("telvo/") + station + "/indicator/";
        QTRY_COMPARE_WITH_TIMEOUT(idsOf(collector.payloads(prefix)), ids, 10000);
        QTRY_VERIFY(j->unpublished(0, 100).isEmpty());
        const QString log = broker.log();
        QVERIFY2(log.contains(QStringLiteral("as telvo-station-telvo-collector-1")),
                 qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("already connected")), qPrintable(log));
    }

    // The station's description is retained: a subscriber that comes later gets it at once;
    // a change goes out, the same description again does not.
    void metaRetained()
    {
        BrokerFixture broker;
        QVERIFY2(broker.start({}), qPrintable(broker.error()));
        QObject owner;
        Journal *j = freshJournal(&owner);
        MqttPublisher pub(j);
        StationMeta m;
        m.version = QStringLiteral("9.9.9");
        IndicatorMeta i;
        i.indicator = 2;
        i.name = QStringLiteral("Вал");
        i.unit = QStringLiteral("мм");
        m.indicators << i;
        pub.setMeta(m); // before the connection: kept for it
        pub.start(configFor(broker));
        QTRY_COMPARE_WITH_TIMEOUT(pub.state(), State::Connected, 10000);
        const QString topic = MqttPayload::metaTopic(kStation);
        Subscriber late;
        QVERIFY(late.start(broker.plainPort(), topic));
        QTRY_COMPARE(late.payloads(topic).size(), 1);
        QJsonObject o = QJsonDocument::fromJson(late.payloads(topic).first().toUtf8()).object();
        QCOMPARE(o.value("version").toString(), QStringLiteral("9.9.9"));
        QCOMPARE(o.value("journal").toString(), j->identity());
        QCOMPARE(o.value("indicators").toArray().first().toObject().value("unit_code").toString(),
                 QStringLiteral("mm"));
        pub.setMeta(m);
        m.indicators.first().lowLimit = -1;
        m.indicators.first().highLimit = 1;
        pub.setMeta(m);
        QTRY_COMPARE(late.payloads(topic).size(), 2);
        o = QJsonDocument::fromJson(late.payloads(topic).last().toUtf8()).object();
        QCOMPARE(o.value("indicators").toArray().first().toObject().value("high_limit").toDouble(),
                 1.0);
        // A reconnection says it again (retained, so a broker that lost it has it back).
        pub.start(configFor(broker));
        QTRY_COMPARE_WITH_TIMEOUT(late.payloads(topic).size(), 3, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(pub.state(), State::Connected, 10000);

        // Another journal file put in its place: the description names the new journal.
        const QString path = j->path(), before = j->identity();
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
        QString replacement;
        {
            Journal other;
            QVERIFY(other.open(path));
            replacement = other.identity();
        }
        QVERIFY(replacement != before);
        QVERIFY(!j->checkFile());
        QTRY_COMPARE(late.payloads(topic).size(), 4);
        o = QJsonDocument::fromJson(late.payloads(topic).last().toUtf8()).object();
        QCOMPARE(o.value("journal").toString(), replacement);
    }

    // A name that looks like another station's, made with an invisible character, is a
    // settings fault: said in the state and the log, and no connection is tried.
    void lookAlikeStationRefused()
    {
        BrokerFixture broker;
        QVERIFY2(broker.start({}), qPrintable(broker.error()));
        QObject owner;
        Journal *j = freshJournal(&owner);
        appendRows(j, 2);
        const qint64 logStart = readFile(QStringLiteral("telvo.log")).size();
        MqttPublisher pub(j);
        PublisherConfig c = configFor(broker);
        c.station = QStringLiteral("st1\u200b");
        pub.start(c);
        QCOMPARE(pub.state(), State::BadSettings);
        QCOMPARE(pub.stateText(), QStringLiteral("Сеть: ошибка настроек"));
        QVERIFY2(pub.detail().contains(QStringLiteral("невидимый знак U+200B")),
                 qPrintable(pub.detail()));
        QTest::qWait(1500); // no retry either
        QCOMPARE(pub.state(), State::BadSettings);
        QVERIFY2(!broker.log().contains(QStringLiteral("New client")), qPrintable(broker.log()));
        QCOMPARE(j->unpublished(0, 10).size(), 2);
        const QString log = readFile(QStringLiteral("telvo.log")).mid(int(logStart));
        QCOMPARE(log.count(QStringLiteral("MQTT: ошибка настроек: имя станции содержит "
                                          "невидимый знак U+200B")),
                 1);
    }

    void readingsAtMostFivePerSecond_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }

    void readingsAtMostFivePerSecond()
    {
        QFETCH(bool, enabled);
        BrokerFixture broker;
        QVERIFY2(broker.start({}), qPrintable(broker.error()));
        Subscriber sub;
        QVERIFY(sub.start(broker.plainPort(), QStringLiteral("telvo/+/sensor/+/reading")));
        QObject owner;
        MqttPublisher pub(freshJournal(&owner));
        PublisherConfig c = configFor(broker);
        c.readings = enabled;
        pub.start(c);
        QTRY_COMPARE_WITH_TIMEOUT(pub.state(), State::Connected, 10000);
        QElapsedTimer t;
        t.start();
        int calls = 0;
        while (t.elapsed() < 1000) {
            pub.publishReading(4101, 1.5 + calls);
            pub.publishReading(4102, -2.0);
            ++calls;
            QTest::qWait(10);
        }
        const QString a = QStringLiteral("telvo/st-1/sensor/4101/reading");
        const QString b = QStringLiteral("telvo/st-1/sensor/4102/reading");
        if (enabled) {
            QTRY_VERIFY(sub.payloads(a).size() >= 4 && sub.payloads(b).size() >= 4);
            QTest::qWait(300);
            QVERIFY2(sub.payloads(a).size() <= 6,
                     qPrintable(QString::number(sub.payloads(a).size())));
            QVERIFY(sub.payloads(b).size() <= 6);
            const QJsonObject o =
                QJsonDocument::fromJson(sub.payloads(a).first().toUtf8()).object();
            QCOMPARE(o.value("serial").toInt(), 4101);
            QCOMPARE(o.value("value").toDouble(), 1.5);
        } else {
            QTest::qWait(500);
            QVERIFY(sub.payloads(QStringLiteral("telvo/")).isEmpty());
        }
        QVERIFY(calls > 30);
    }
};

QTEST_GUILESS_MAIN(TstMqttPublisher)
#include "tst_mqttpublisher.moc"

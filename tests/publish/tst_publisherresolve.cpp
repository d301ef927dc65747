#include "brokerfixture.h"
#include "journal.h"
#include "mqttpublisher.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using State = MqttPublisher::State;

// The name server (tests/publish/slowdns.py) as a process; its lines kept.
class SlowResolver
{
public:
    bool start(int delayMs)
    {
        proc.setProcessChannelMode(QProcess::MergedChannels);
        proc.start(QStringLiteral("python3"),
                   {QFINDTESTDATA("slowdns.py"), QStringLiteral("broker.test"),
                    QStringLiteral("127.0.0.1"), QString::number(delayMs / 1000.0)});
        return proc.waitForStarted(10000) && waitFor(QStringLiteral("READY"), 10000);
    }
    ~SlowResolver()
    {
        proc.kill();
        proc.waitForFinished(5000);
    }
    bool waitFor(const QString &line, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!output().contains(line)) {
            if (deadline.hasExpired() || proc.state() != QProcess::Running)
                return false;
            QTest::qWait(20);
        }
        return true;
    }
    QString output()
    {
        text += QString::fromUtf8(proc.readAll());
        return text;
    }

private:
    QProcess proc;
    QString text;
};

// How long the event loop of this thread went without running a timer, at most.
class LoopWatch
{
public:
    LoopWatch()
    {
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [this] { worst = qMax(worst, since.restart()); });
        since.start();
        tick.start();
    }
    qint64 worstGapMs() const { return worst; }

private:
    QTimer tick;
    QElapsedTimer since;
    qint64 worst = 0;
};

// With TLS the broker's name must reach the library (the certificate is checked against it);
// a resolver that takes 2 s must not hold up the GUI thread for those 2 s.
class TstPublisherResolve : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    static constexpr int DelayMs = 2000;
    // A 10 ms timer late by this much was blocked, not merely scheduled late on a busy
    // machine; blocking for the resolver would show the whole 2 s.
    static constexpr int BlockedMs = 500;

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("TELVO_TEST_RESOLVER"))
            QSKIP("needs a resolv.conf of the test's own (network and mount namespaces)");
        QVERIFY(tmp.isValid());
    }

    void slowNameDoesNotBlockTheLoop()
    {
        BrokerFixture broker;
        BrokerFixture::Options o;
        o.tls = true;
        QVERIFY2(broker.start(o), qPrintable(broker.error()));
        SlowResolver dns;
        QVERIFY(dns.start(DelayMs));
        Journal journal;
        QVERIFY(journal.open(tmp.filePath(QStringLiteral("a.sqlite"))));
        JournalRow row;
        row.indicator = 1;
        row.takenAt = QDateTime::currentDateTime();
        row.value = 1.5;
        QVERIFY(journal.append(row));

        PublisherConfig c;
        c.host = QStringLiteral("broker.test");
        c.port = broker.port();
        c.station = QStringLiteral("st-dns");
        c.tls = true;
        c.caFile = broker.caFile();
        c.keepAliveS = 10;
        MqttPublisher pub(&journal);
        LoopWatch watch;
        QElapsedTimer attempt;
        attempt.start();
        pub.start(c);
        QTRY_COMPARE_WITH_TIMEOUT(pub.state(), State::Connected, 60000);
        const qint64 took = attempt.elapsed();
        QTRY_VERIFY_WITH_TIMEOUT(journal.unpublished(0, 10).isEmpty(), 10000);
        qInfo("connection through a %d ms resolver took %lld ms; the loop's worst gap %lld ms",
              DelayMs, took, watch.worstGapMs());
        QVERIFY2(dns.output().contains(QStringLiteral("ANSWERED broker.test 1")),
                 qPrintable(dns.output()));
        QVERIFY2(took >= DelayMs * 9 / 10, qPrintable(QString::number(took)));
        QVERIFY2(watch.worstGapMs() < BlockedMs, qPrintable(QString::number(watch.worstGapMs())));
        // Resolved once, not once by the program and again by the library.
        QCOMPARE(dns.output().count(QStringLiteral("QUERY broker.test 1")), 1);
    }

    // Stopped, and destroyed, while the lookup still runs: neither waits for it, and the
    // connection's thread ends by itself once the answer comes.
    void stopWhileResolving()
    {
        SlowResolver dns;
        QVERIFY(dns.start(DelayMs));
        Journal journal;
        QVERIFY(journal.open(tmp.filePath(QStringLiteral("b.sqlite"))));
        PublisherConfig c;
        c.host = QStringLiteral("broker.test");
        c.port = BrokerFixture::freePort();
        c.station = QStringLiteral("st-dns");
        c.tls = true;
        LoopWatch watch;
        auto *pub = new MqttPublisher(&journal);
        pub->start(c);
        QVERIFY(dns.waitFor(QStringLiteral("QUERY broker.test"), 20000));
        QCOMPARE(MqttPublisher::linksAlive(), 1);
        QElapsedTimer t;
        t.start();
        pub->stop();
        const qint64 stopMs = t.elapsed();
        QCOMPARE(pub->state(), State::Off);
        pub->start(c); // a new attempt beside the one still resolving
        QTRY_VERIFY_WITH_TIMEOUT(dns.output().count(QStringLiteral("QUERY broker.test 1")) >= 2,
                                 20000);
        QCOMPARE(MqttPublisher::linksAlive(), 2);
        t.restart();
        delete pub;
        const qint64 deleteMs = t.elapsed();
        QVERIFY2(stopMs < BlockedMs, qPrintable(QString::number(stopMs)));
        QVERIFY2(deleteMs < BlockedMs, qPrintable(QString::number(deleteMs)));
        QTRY_COMPARE_WITH_TIMEOUT(MqttPublisher::linksAlive(), 0, 30000);
        QVERIFY2(watch.worstGapMs() < BlockedMs, qPrintable(QString::number(watch.worstGapMs())));
    }
};

QTEST_GUILESS_MAIN(TstPublisherResolve)
#include "tst_publisherresolve.moc"

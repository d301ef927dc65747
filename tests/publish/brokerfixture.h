#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A real Mosquitto broker for one test: its own configuration in a temporary directory, a
// free port on 127.0.0.1, optionally TLS (a test CA and a server certificate made with
// openssl now) and a password file. A second, plain listener lets the test's own
// subscriber in whatever the publisher's listener demands.
class BrokerFixture : public QObject
{
    Q_OBJECT
public:
    struct Options {
        bool tls = false;
        QString user; // with a user: no anonymous publisher, this user and password
        QString password;
    };

    explicit BrokerFixture(QObject *parent = nullptr);
    ~BrokerFixture() override;

    bool start(const Options &options);
    bool restart();             // same ports, same persistence
    void stop(int signal = 15); // SIGTERM: the broker saves its state
    // Stopped (SIGSTOP) or let go on (SIGCONT): its links stay open but nothing is answered.
    void pause(bool paused);
    bool isRunning() const { return process.state() == QProcess::Running; }

    int port() const { return mainPort; } // what the publisher uses
    int plainPort() const { return subscriberPort; }
    QString dir() const { return tmp.path(); }
    QString caFile() const { return tmp.filePath(QStringLiteral("ca.crt")); }
    // A CA that did not sign the broker's certificate.
    QString otherCaFile() const { return tmp.filePath(QStringLiteral("other-ca.crt")); }
    QString error() const { return why; }
    QString log() const;

    static int freePort();
    // Runs a tool to its end; false (and the output in why) when it failed.
    bool run(const QString &program, const QStringList &args);

private:
    bool makeCertificates();
    bool waitForPort(int port, int timeoutMs);

    QTemporaryDir tmp;
    QProcess process;
    Options opts;
    int mainPort = 0;
    int subscriberPort = 0;
    QString why;
};

// mosquitto_sub on the broker's plain listener with a persistent session; collects
// "topic payload" lines.
class Subscriber : public QObject
{
    Q_OBJECT
public:
    explicit Subscriber(QObject *parent = nullptr);
    ~Subscriber() override;
    bool start(int port, const QString &topic, const QString &clientId = QString(),
               bool retainedToo = true);
    void stop();
    // Received lines, oldest first.
    QStringList lines();
    // Payloads of messages on topics that match the filter's literal prefix.
    QStringList payloads(const QString &topicPrefix);

private:
    QProcess process;
    QStringList received;
    QByteArray partial;
};

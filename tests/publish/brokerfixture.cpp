#include "brokerfixture.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <unistd.h>

BrokerFixture::BrokerFixture(QObject *parent) : QObject(parent)
{
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(tmp.filePath(QStringLiteral("mosquitto.out")), QIODevice::Append);
}

BrokerFixture::~BrokerFixture()
{
    stop(SIGKILL);
}

int BrokerFixture::freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

bool BrokerFixture::run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setWorkingDirectory(tmp.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        why = program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(": ") +
              QString::fromLocal8Bit(p.readAll());
        return false;
    }
    return true;
}

bool BrokerFixture::makeCertificates()
{
    const QString ext = tmp.filePath(QStringLiteral("server.ext"));
    QFile f(ext);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write("subjectAltName=DNS:localhost,DNS:broker.test,IP:127.0.0.1\n");
    f.close();
    for (const QString &name : {QStringLiteral("ca"), QStringLiteral("other-ca")}) {
        if (!run(QStringLiteral("openssl"),
                 {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                  QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                  QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=Test ") + name,
                  QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"),
                  name + QStringLiteral(".crt")}))
            return false;
    }
    return run(QStringLiteral("openssl"),
               {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                QStringLiteral("-nodes"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                QStringLiteral("server.csr")}) &&
           run(QStringLiteral("openssl"),
               {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.crt"),
                QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                QStringLiteral("-extfile"), ext, QStringLiteral("-out"),
                QStringLiteral("server.crt")});
}

bool BrokerFixture::start(const Options &options)
{
    opts = options;
    if (!tmp.isValid()) {
        why = QStringLiteral("no temporary directory");
        return false;
    }
    if (opts.tls && !makeCertificates())
        return false;
    mainPort = freePort();
    subscriberPort = freePort();
    QString conf;
    // Run as root (tests in CI are), the broker would switch to its own user otherwise.
    conf += QStringLiteral("user root\nper_listener_settings true\n");
    conf += QStringLiteral("persistence true\npersistence_location %1/\n").arg(tmp.path());
    conf += QStringLiteral("autosave_interval 1\nmax_queued_messages 0\n");
    conf += QStringLiteral("log_type error\nlog_type warning\nlog_type notice\n"
                           "log_type information\nconnection_messages true\n");
    conf += QStringLiteral("log_dest file %1\n").arg(tmp.filePath(QStringLiteral("broker.log")));
    conf += QStringLiteral("\nlistener %1 127.0.0.1\n").arg(mainPort);
    if (!opts.user.isEmpty()) {
        if (!run(QStringLiteral("mosquitto_passwd"),
                 {QStringLiteral("-c"), QStringLiteral("-b"), QStringLiteral("passwd"), opts.user,
                  opts.password}))
            return false;
        conf += QStringLiteral("allow_anonymous false\npassword_file %1\n")
                    .arg(tmp.filePath(QStringLiteral("passwd")));
    } else {
        conf += QStringLiteral("allow_anonymous true\n");
    }
    if (opts.tls) {
        conf += QStringLiteral("cafile %1\ncertfile %2\nkeyfile %3\n")
                    .arg(caFile(), tmp.filePath(QStringLiteral("server.crt")),
                         tmp.filePath(QStringLiteral("server.key")));
    }
    conf += QStringLiteral("\nlistener %1 127.0.0.1\nallow_anonymous true\n").arg(subscriberPort);
    QFile f(tmp.filePath(QStringLiteral("mosquitto.conf")));
    if (!f.open(QIODevice::WriteOnly)) {
        why = QStringLiteral("cannot write the broker's configuration");
        return false;
    }
    f.write(conf.toUtf8());
    f.close();
    return restart();
}

bool BrokerFixture::restart()
{
    process.setWorkingDirectory(tmp.path());
    process.start(QStringLiteral("mosquitto"),
                  {QStringLiteral("-c"), tmp.filePath(QStringLiteral("mosquitto.conf"))});
    if (!process.waitForStarted(10000)) {
        why = QStringLiteral("mosquitto did not start: ") + process.errorString();
        return false;
    }
    if (!waitForPort(mainPort, 10000) || !waitForPort(subscriberPort, 10000)) {
        why = QStringLiteral("mosquitto does not listen: ") + log();
        return false;
    }
    return true;
}

void BrokerFixture::pause(bool paused)
{
    if (process.state() != QProcess::NotRunning)
        ::kill(pid_t(process.processId()), paused ? SIGSTOP : SIGCONT);
}

void BrokerFixture::stop(int signal)
{
    if (process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(process.processId()), signal);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool BrokerFixture::waitForPort(int port, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (process.state() == QProcess::NotRunning)
            return false;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        if (socket.waitForConnected(200))
            return true;
        QThread::msleep(20); // nothing to wait for but the broker's listen()
    }
    return false;
}

QString BrokerFixture::log() const
{
    QFile f(tmp.filePath(QStringLiteral("broker.log")));
    QString text;
    if (f.open(QIODevice::ReadOnly))
        text = QString::fromUtf8(f.readAll());
    QFile out(tmp.filePath(QStringLiteral("mosquitto.out")));
    if (out.open(QIODevice::ReadOnly))
        text += QString::fromUtf8(out.readAll());
    return text;
}

Subscriber::Subscriber(QObject *parent) : QObject(parent)
{
    connect(&process, &QProcess::readyReadStandardOutput, this, [this] {
        partial += process.readAllStandardOutput();
        int nl;
        while ((nl = partial.indexOf('\n')) >= 0) {
            received << QString::fromUtf8(partial.left(nl));
            partial.remove(0, nl + 1);
        }
    });
}

Subscriber::~Subscriber()
{
    stop();
}

bool Subscriber::start(int port, const QString &topic, const QString &clientId, bool retainedToo)
{
    QStringList args = {QStringLiteral("-h"),  QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                        QString::number(port), QStringLiteral("-q"),        QStringLiteral("1"),
                        QStringLiteral("-v"),  QStringLiteral("-t"),        topic};
    if (!clientId.isEmpty())
        args << QStringLiteral("-c") << QStringLiteral("-i") << clientId;
    if (!retainedToo)
        args << QStringLiteral("-R");
    const QString probe = QStringLiteral("probe/") + QString::number(quintptr(this));
    args << QStringLiteral("-t") << probe;
    process.start(QStringLiteral("mosquitto_sub"), args);
    if (!process.waitForStarted(10000))
        return false;
    // Subscribed once a probe of our own comes back.
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        QProcess::execute(QStringLiteral("mosquitto_pub"),
                          {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                           QString::number(port), QStringLiteral("-t"), probe, QStringLiteral("-m"),
                           QStringLiteral("probe")});
        QDeadlineTimer wait(300);
        while (!wait.hasExpired()) {
            process.waitForReadyRead(50);
            for (const QString &line : qAsConst(received)) {
                if (line.startsWith(probe))
                    return true;
            }
        }
    }
    return false;
}

void Subscriber::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished(5000);
}

QStringList Subscriber::lines()
{
    return received;
}

QStringList Subscriber::payloads(const QString &topicPrefix)
{
    QStringList out;
    for (const QString &line : qAsConst(received)) {
        const int space = line.indexOf(QLatin1Char(' '));
        if (space > 0 && line.left(space).startsWith(topicPrefix))
            out << line.mid(space + 1);
    }
    return out;
}

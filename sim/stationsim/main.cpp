// stationsim: simulated stations publishing through MqttPublisher.
//
//   stationsim --dir DIR --port P [--host H] [--stations N] [--name PREFIX] [--rate R]
//              [--count C | --duration S] [--indicators M] [--delete-every K] [--tls --ca F]
//              [--user U --password-file F] [--no-publish] [--wait-acks S]
//              [--receipt-check MS] [--wait-stored]
//
// Station i is named PREFIX-i (PREFIX alone with one station) and keeps its journal in
// DIR/<name>/measurements.sqlite, so a second run on the same directory goes on with the
// same journals (and sends what the first run left unacknowledged). Prints "READY" once
// every station is connected, "DONE <name> appended=.. acked=.. unpublished=.. unstored=.."
// per station (unstored: rows no collector's receipt named; with --wait-stored the end waits
// for them too, and the status counts them)
// at the end, a "CPU" line with the process's user and system time and a "THREADS" line with
// the CPU time of the event-loop thread and of the network threads. Exit status 0 when
// every row was acknowledged.
#include "journal.h"
#include "mqttpublisher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
struct Station {
    QString name;
    Journal *journal = nullptr;
    MqttPublisher *publisher = nullptr;
    qint64 appended = 0;
    qint64 firstId = 0;
};

double seconds(const timeval &t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// CPU seconds of this process's threads from /proc: the main (event-loop) thread and the
// others together (libmosquitto's network threads, one per station).
struct ThreadCpu {
    double main = 0;
    double others = 0;
};

ThreadCpu threadCpu()
{
    ThreadCpu t;
    const double tick = double(::sysconf(_SC_CLK_TCK));
    const QString self = QString::number(::getpid());
    const QStringList tasks =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &tid : tasks) {
        QFile f(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = f.readAll();
        // Fields after the command name in parentheses: utime and stime are the 12th and 13th.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            continue;
        const double cpu = (fields.at(11).toDouble() + fields.at(12).toDouble()) / tick;
        (tid == self ? t.main : t.others) += cpu;
    }
    return t;
}

int g_quitPipe[2] = {-1, -1};
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] auto n = ::write(g_quitPipe[1], &c, 1);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser cl;
    cl.addHelpOption();
    const QStringList valued = {"dir",  "host",  "port",          "stations",   "name",
                                "rate", "count", "duration",      "indicators", "delete-every",
                                "ca",   "user",  "password-file", "wait-acks",  "receipt-check"};
    for (const QString &o : valued)
        cl.addOption(QCommandLineOption(o, o, o));
    cl.addOption(QCommandLineOption("tls", "TLS"));
    cl.addOption(QCommandLineOption("no-publish", "journal only"));
    cl.addOption(QCommandLineOption("wait-stored", "end once receipts named every row"));
    cl.process(app);

    const QString dir = cl.value("dir");
    if (dir.isEmpty() || !QDir().mkpath(dir)) {
        std::fprintf(stderr, "stationsim: --dir is needed\n");
        return 2;
    }
    const int stations = qMax(1, cl.value("stations").toInt());
    const QString prefix = cl.isSet("name") ? cl.value("name") : QStringLiteral("station");
    const double rate = cl.isSet("rate") ? cl.value("rate").toDouble() : 10.0;
    const qint64 count = cl.isSet("count") ? cl.value("count").toLongLong() : -1;
    const double duration = cl.isSet("duration") ? cl.value("duration").toDouble() : -1;
    const int indicators = qMax(1, cl.value("indicators").toInt());
    const int deleteEvery = cl.value("delete-every").toInt();
    const double waitAcks = cl.isSet("wait-acks") ? cl.value("wait-acks").toDouble() : 30.0;
    const bool publish = !cl.isSet("no-publish");
    const bool waitStored = cl.isSet("wait-stored");

    PublisherConfig base;
    base.host = cl.isSet("host") ? cl.value("host") : QStringLiteral("127.0.0.1");
    base.port = cl.value("port").toInt();
    base.tls = cl.isSet("tls");
    base.caFile = cl.value("ca");
    base.user = cl.value("user");
    base.passwordFile = cl.value("password-file");
    if (cl.isSet("receipt-check"))
        base.receiptCheckMs = cl.value("receipt-check").toInt();

    std::vector<std::unique_ptr<Station>> all;
    for (int i = 1; i <= stations; ++i) {
        auto s = std::make_unique<Station>();
        s->name = stations == 1 ? prefix : QStringLiteral("%1-%2").arg(prefix).arg(i);
        QDir().mkpath(dir + QLatin1Char('/') + s->name);
        s->journal = new Journal(&app);
        if (!s->journal->open(dir + QLatin1Char('/') + s->name + "/measurements.sqlite")) {
            std::fprintf(stderr, "stationsim: journal of %s: %s\n", qPrintable(s->name),
                         qPrintable(s->journal->lastError()));
            return 2;
        }
        if (publish) {
            s->publisher = new MqttPublisher(s->journal, &app);
            PublisherConfig c = base;
            c.station = s->name;
            s->publisher->start(c);
        }
        all.push_back(std::move(s));
    }

    ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_quitPipe);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    bool stopAppending = false;
    QSocketNotifier quit(g_quitPipe[0], QSocketNotifier::Read);
    QObject::connect(&quit, &QSocketNotifier::activated, [&] { stopAppending = true; });

    QElapsedTimer clock;
    QTimer tick;
    tick.setInterval(5);
    qint64 deletedTotal = 0;
    QTimer ready;
    ready.setInterval(20);
    QObject::connect(&ready, &QTimer::timeout, [&] {
        for (const auto &s : all) {
            if (s->publisher && s->publisher->state() != MqttPublisher::State::Connected)
                return;
        }
        ready.stop();
        std::printf("READY\n");
        std::fflush(stdout);
        clock.start();
        tick.start();
    });
    ready.start();

    bool measuring = false;
    rusage startUsage = {};
    ThreadCpu startThreads;
    QElapsedTimer wall;
    wall.start();
    bool appendingDone = false;
    QElapsedTimer sinceDone;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (!appendingDone) {
            if (!measuring) {
                measuring = true;
                getrusage(RUSAGE_SELF, &startUsage);
                startThreads = threadCpu();
            }
            const double t = clock.elapsed() / 1000.0;
            const qint64 due = qint64(std::floor(t * rate));
            bool every = count >= 0;
            for (const auto &s : all) {
                const qint64 target = count >= 0 ? qMin(due, count) : due;
                while (!stopAppending && s->appended < target) {
                    JournalRow r;
                    r.indicator = int(s->appended % indicators);
                    r.formulaName = QStringLiteral("Деталь %1").arg(r.indicator);
                    r.takenAt = QDateTime::currentDateTime();
                    r.value = std::sin(double(s->appended) / 7.0) * 12.5;
                    r.unit = QStringLiteral("мкм");
                    r.lowLimit = -10;
                    r.highLimit = 10;
                    r.verdict = std::abs(r.value) < 10 ? QStringLiteral("in") : QStringLiteral("out");
                    if (!s->journal->append(r))
                        break;
                    ++s->appended;
                    if (deleteEvery > 0 && s->appended % deleteEvery == 0) {
                        s->journal->markDeleted(r.id);
                        ++deletedTotal;
                    }
                }
                every = every && s->appended >= count;
            }
            const bool allDone = stopAppending || every || (duration > 0 && t >= duration);
            if (allDone) {
                appendingDone = true;
                sinceDone.start();
            }
            return;
        }
        bool flushed = true;
        for (const auto &s : all)
            flushed = flushed &&
                      (!s->publisher || (s->journal->unpublished(0, 1).isEmpty() &&
                                         (!waitStored || s->journal->awaitingReceipt().isEmpty())));
        if (!flushed && sinceDone.elapsed() < waitAcks * 1000)
            return;
        tick.stop();
        rusage end = {};
        getrusage(RUSAGE_SELF, &end);
        int failures = 0;
        for (const auto &s : all) {
            const int left = s->journal->unpublished(0, 1000000).size();
            const QList<qint64> awaiting = s->journal->awaitingReceipt();
            qint64 unstored = 0;
            for (int i = 0; i + 1 < awaiting.size(); i += 2)
                unstored += awaiting.at(i + 1) - awaiting.at(i) + 1;
            failures += (left > 0 || (waitStored && unstored > 0)) && s->publisher ? 1 : 0;
            std::printf("DONE %s appended=%lld acked=%lld sent=%lld unpublished=%d "
                        "unstored=%lld receipts=%lld resent=%lld\n",
                        qPrintable(s->name), s->appended,
                        s->publisher ? s->publisher->acknowledgedCount() : 0LL,
                        s->publisher ? s->publisher->sentCount() : 0LL, left, unstored,
                        s->publisher ? s->publisher->receiptCount() : 0LL,
                        s->publisher ? s->publisher->resentCount() : 0LL);
        }
        std::printf("CPU user=%.3f sys=%.3f wall=%.3f appending=%.3f stations=%d deleted=%lld\n",
                    seconds(end.ru_utime) - seconds(startUsage.ru_utime),
                    seconds(end.ru_stime) - seconds(startUsage.ru_stime), wall.elapsed() / 1000.0,
                    clock.elapsed() / 1000.0 - sinceDone.elapsed() / 1000.0, stations, deletedTotal);
        const ThreadCpu threads = threadCpu();
        std::printf("THREADS main=%.3f others=%.3f\n", threads.main - startThreads.main,
                    threads.others - startThreads.others);
        std::fflush(stdout);
        for (const auto &s : all) {
            if (s->publisher)
                s->publisher->stop();
        }
        app.exit(failures == 0 ? 0 : 1);
    });
    return app.exec();
}

// Runs the server search against the simulator with many fast sensors, holds the sensors the
// search returns, and prints what reached them, the process CPU time and the Modbus traffic
// the simulator counted.
//
//   measserver_bench [--seconds 30] [--sensors 32] [--rate 100] [--address 127.0.30.1]

#include "detectfactory.h"
#include "logger.h"
#include "measserverdetect.h"
#include "telvosettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>

namespace
{
double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

class Sim
{
public:
    bool start(const QString &program, const QStringList &args)
    {
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc.start(program, args);
        if (!proc.waitForStarted(10000))
            return false;
        return !waitLine("READY").isEmpty();
    }

    QByteArray waitLine(const QByteArray &prefix, int timeoutMs = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            while (proc.canReadLine()) {
                const QByteArray line = proc.readLine().trimmed();
                if (line.startsWith(prefix))
                    return line;
            }
            if (proc.state() == QProcess::NotRunning)
                return {};
            // Keeps the program's own events (datagrams, timers) flowing meanwhile.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            proc.waitForReadyRead(5);
        }
        return {};
    }

    void command(const QByteArray &line)
    {
        proc.write(line + '\n');
        waitLine("OK " + line);
    }

    QMap<QByteArray, QByteArray> stats()
    {
        proc.write("stats\n");
        const QList<QByteArray> w = waitLine("STATS ").split(' ');
        QMap<QByteArray, QByteArray> out;
        for (int i = 1; i + 1 < w.size(); i += 2)
            out.insert(w[i], w[i + 1]);
        return out;
    }

    void quit()
    {
        proc.closeWriteChannel();
        if (!proc.waitForFinished(5000))
            proc.kill();
    }

private:
    QProcess proc;
};

quint64 sumList(const QByteArray &list)
{
    quint64 sum = 0;
    for (const QByteArray &v : list.split(','))
        sum += v.toULongLong();
    return sum;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption secondsOpt("seconds", "Measuring time.", "s", "30");
    const QCommandLineOption sensorsOpt("sensors", "Sensors on the server.", "n", "32");
    const QCommandLineOption rateOpt("rate", "Readings per second per sensor.", "r", "100");
    const QCommandLineOption addressOpt("address", "Server address.", "addr", "127.0.30.1");
    parser.addOptions({secondsOpt, sensorsOpt, rateOpt, addressOpt});
    parser.addHelpOption();
    parser.process(app);
    const int seconds = parser.value(secondsOpt).toInt();
    const int sensors = parser.value(sensorsOpt).toInt();
    const double rate = parser.value(rateOpt).toDouble();
    const QString address = parser.value(addressOpt);

    // Log and settings files go to a directory of their own.
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    QObject holder;
    Logger::instance(&holder);
    TelvoSettings::instance(&holder);
    TelvoSettings::instance()->setValue(TelvoSettings::ListMbAddr, QStringList{address});
    TelvoSettings::instance()->setValue(TelvoSettings::EnModbusTcp, true);

    Sim sim;
    const QString simPath = QCoreApplication::applicationDirPath() + "/../sim/measserversim";
    if (!sim.start(simPath, {"--address", address, "--sensors", QString::number(sensors), "--rate",
                             QString::number(rate), "--paused", "--stdin-quit"})) {
        std::printf("simulator did not start\n");
        return 1;
    }

    DetectFactory factory(&holder);
    QElapsedTimer searchClock;
    searchClock.start();
    factory.findDetects();
    const qint64 searchMs = searchClock.elapsed();
    QList<MeasServerDetect *> detects;
    for (TelvoAbstractDetect *d : factory.getDetects()) {
        if (auto *m = qobject_cast<MeasServerDetect *>(d))
            detects.append(m);
    }
    QVector<quint64> received(detects.size(), 0);
    for (int i = 0; i < detects.size(); ++i)
        QObject::connect(detects[i], &TelvoAbstractDetect::NewMeasure, &holder,
                         [&received, i](float) { ++received[i]; });

    // With many sensors the initialisation runs on long after the search: (N + 2) x 500 ms.
    // The steady traffic is counted only once it is over.
    QElapsedTimer initClock;
    initClock.start();
    auto initDone = []() {
        QFile log(QStringLiteral("telvo.log"));
        return log.open(QIODevice::ReadOnly) && log.readAll().contains("Init timer stopped");
    };
    while (!initDone() && initClock.elapsed() < 120000)
        spin(100);
    const qint64 initMs = searchMs + initClock.elapsed();
    const auto initStats = sim.stats();
    spin(1000);
    const auto before = sim.stats();
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    sim.command("resume");
    spin(seconds * 1000);
    const double flowSeconds = wall.elapsed() / 1000.0;
    int readyCount = 0;
    for (MeasServerDetect *d : detects)
        readyCount += d->IsReady() ? 1 : 0;
    sim.command("pause");
    spin(500); // what is still in the socket
    const double cpu1 = cpuSeconds();
    const double wallSeconds = wall.elapsed() / 1000.0;
    const auto after = sim.stats();
    sim.quit();

    const quint64 sent = sumList(after.value("sent")) - sumList(before.value("sent"));
    quint64 got = 0;
    quint64 minGot = ~0ull;
    quint64 maxGot = 0;
    for (quint64 n : received) {
        got += n;
        minGot = qMin(minGot, n);
        maxGot = qMax(maxGot, n);
    }
    if (received.isEmpty())
        minGot = 0;
    auto delta = [&](const char *key) {
        return after.value(key).toDouble() - before.value(key).toDouble();
    };
    const double reads = delta("reads");
    const double readRegs = delta("readregs");
    const double writes = delta("writes");
    const double other = delta("other");
    const double cpu = cpu1 - cpu0;

    std::printf("measurement-server benchmark\n");
    std::printf("  search:            %lld ms, %d sensors found of %d\n", searchMs,
                int(detects.size()), sensors);
    std::printf("  initialisation:    about %lld ms, %s reads of %s registers in all\n", initMs,
                initStats.value("reads").constData(), initStats.value("readregs").constData());
    std::printf("  datagram flow:     %d sensors x %.0f readings/s for %.1f s\n", sensors, rate,
                flowSeconds);
    std::printf("  readings sent:     %llu (%.0f per second)\n", (unsigned long long)sent,
                sent / flowSeconds);
    std::printf("  readings received: %llu at the sensor objects, lost %lld\n",
                (unsigned long long)got, (long long)sent - (long long)got);
    std::printf("  per sensor:        min %llu, max %llu\n", (unsigned long long)minGot,
                (unsigned long long)maxGot);
    std::printf("  ready at the end:  %d of %d\n", readyCount, int(detects.size()));
    std::printf("  CPU:               %.2f s in %.1f s = %.1f %% of one core (goal < 15 %%)\n", cpu,
                wallSeconds, 100.0 * cpu / wallSeconds);
    std::printf("  Modbus reads:      %.2f per second (%.2f registers each); expected 5 of 1\n",
                reads / wallSeconds, reads > 0 ? readRegs / reads : 0.0);
    std::printf("  Modbus writes:     %.2f per second; expected %d (2 per sensor)\n",
                writes / wallSeconds, 2 * int(detects.size()));
    std::printf("  other requests:    %.0f\n", other);
    return 0;
}

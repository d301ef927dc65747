// The main window with eight simulated sensors (four converters, two indicator heads, two
// RS-485 lines) after its first search:
//  1. idle CPU of the whole process, alternately with auto_search on and off, and the cost
//     of one round of the watcher measured on its own;
//  2. replugs of a converter, a head and an RS-485 line bound to open indicators: the time
//     from the plug to the first reading of the sensor and to the indicator showing it again,
//     median and worst.
//
//   bench_watch [--idle-seconds S] [--replugs N]     (run offscreen: QT_QPA_PLATFORM=offscreen)

#include "detectwatcher.h"
#include "indicator.h"
#include "simprocess.h"
#include "telvo.h"
#include "telvoabstractdetect.h"
#include "telvosettings.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>

namespace
{
// Waits in the event loop, asleep between events, as the program's own loop does.
void spin(qint64 ms)
{
    QEventLoop loop;
    QTimer::singleShot(int(ms), &loop, &QEventLoop::quit);
    loop.exec();
}

bool spinUntil(const std::function<bool()> &done, qint64 ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        spin(5);
    return done();
}

double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

TelvoAbstractDetect *listed(Telvo *w, int serial)
{
    for (TelvoAbstractDetect *d : w->listedDetects())
        if (d->SerialNumber() == serial)
            return d;
    return nullptr;
}

bool lamp(Indicator *ind)
{
    QObject *input =
        ind->SceneWidget()->rootObject()->findChild<QObject *>(QStringLiteral("inputIndicator"));
    return input && input->property("blDetect1WorkInput").toBool();
}

struct Kind {
    const char *name;
    SimProcess *sim;
    QString removeCommand;
    QString plugCommand;
    int serial;
};
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QUICK_BACKEND",
            qgetenv("QT_QUICK_BACKEND").isEmpty() ? "software" : qgetenv("QT_QUICK_BACKEND"));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto option = [&args](const char *name, int fallback) {
        const int at = args.indexOf(QLatin1String(name));
        return at > 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
    };
    const int idleSeconds = option("--idle-seconds", 20);
    const int replugs = option("--replugs", 20);

    QTemporaryDir dir;
    dir.setAutoRemove(qEnvironmentVariableIsEmpty("BENCH_KEEP"));
    QDir::setCurrent(dir.path());
    const QString link = dir.filePath(QStringLiteral("%1"));
    QStringList specs;
    for (int i = 0; i < 4; ++i)
        specs << "--converter"
              << QStringLiteral("serial=%1,motion=sine:20:0.2,link=%2")
                     .arg(4101 + i)
                     .arg(link.arg(QStringLiteral("conv%1").arg(i)));
    for (int i = 0; i < 2; ++i)
        specs << "--head"
              << QStringLiteral("serial=%1,rate=10,motion=sine:2:0.3,link=%2")
                     .arg(21005 + i)
                     .arg(link.arg(QStringLiteral("head%1").arg(i)));
    SimProcess devices;
    if (!devices.start(QStringLiteral("devicesim"), specs)) {
        std::fprintf(stderr, "devicesim: %s\n", qPrintable(devices.errorString()));
        return 1;
    }
    SimProcess lines[2];
    for (int i = 0; i < 2; ++i) {
        if (!lines[i].start(QStringLiteral("rs485sim"),
                            {"--slave", QStringLiteral("address=17,serial=%1").arg(5501 + i),
                             "--link", link.arg(QStringLiteral("line%1").arg(i))})) {
            std::fprintf(stderr, "rs485sim: %s\n", qPrintable(lines[i].errorString()));
            return 1;
        }
    }
    QStringList ports;
    for (const auto &d : devices.devices())
        ports << d.path;
    ports << lines[0].path(0) << lines[1].path(0);
    QFile ini(QStringLiteral("telvo.ini"));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write("[General]\nsystem_ports=false\nen_rs_485=true\nlist_mb_addr=127.0.9.250\n"
              "extra_ports=" +
              ports.join(QStringLiteral(", ")).toUtf8() + "\n");
    ini.close();

    auto *window = new Telvo;
    window->show();
    if (!spinUntil([window] { return !window->isFirstSearch(); }, 180000)) {
        std::fprintf(stderr, "the first search did not end\n");
        return 1;
    }
    std::printf("sensors listed after the first search: %d\n", int(window->listedDetects().size()));
    spin(2000);

    // 1. Idle: nothing changes; the two settings alternate so that drift shows.
    TelvoSettings *settings = TelvoSettings::instance();
    std::printf("\nidle, %d s per phase    CPU %% of one core\n", idleSeconds);
    double sum[2] = {0, 0};
    for (int round = 0; round < 4; ++round) {
        const bool on = round % 2 == 0;
        settings->setValue(TelvoSettings::AutoSearch, on);
        spin(1000);
        const double cpu0 = processCpuSeconds();
        QElapsedTimer t;
        t.start();
        spin(idleSeconds * 1000);
        const double pct = 100.0 * (processCpuSeconds() - cpu0) / (t.elapsed() / 1000.0);
        sum[on ? 1 : 0] += pct / 2;
        std::printf("  auto_search=%-5s     %6.2f\n", on ? "true" : "false", pct);
        std::fflush(stdout);
    }
    std::printf("  mean with %.2f, without %.2f, difference %.3f\n", sum[1], sum[0],
                sum[1] - sum[0]);
    settings->setValue(TelvoSettings::AutoSearch, true);
    spin(1000);
    // One round of the watcher (every 2 s) with eight listed sensors and nothing to do.
    DetectWatcher *watcher = window->detectWatcher();
    const int rounds = 500;
    const double c0 = threadCpuSeconds();
    for (int i = 0; i < rounds; ++i)
        watcher->watchNow();
    const double perRoundUs = 1e6 * (threadCpuSeconds() - c0) / rounds;
    std::printf("  one watcher round: %.1f us CPU, every %d ms: %.4f %% of a core\n", perRoundUs,
                DetectWatcher::kIntervalMs,
                perRoundUs / 1e4 / (DetectWatcher::kIntervalMs / 1000.0));
    std::fflush(stdout);

    // 2. Replugs with an indicator bound to each of the three sensors.
    Kind kinds[] = {
        {"converter", &devices, QStringLiteral("fault 0 remove"), QStringLiteral("fault 0 plug"),
         4101},
        {"indicator head", &devices, QStringLiteral("fault 4 remove"),
         QStringLiteral("fault 4 plug"), 21005},
        {"RS-485 line", &lines[0], QStringLiteral("remove"), QStringLiteral("plug"), 5501},
    };
    std::printf("\nreplug to reading, %d replugs each   first reading (ms)        indicator shows "
                "it (ms)\n",
                replugs);
    std::printf("%-16s %8s %8s %8s %10s %8s %8s %7s\n", "kind", "median", "worst", "best", "median",
                "worst", "best", "failed");
    for (const Kind &k : kinds) {
        TelvoAbstractDetect *detect = listed(window, k.serial);
        if (!detect) {
            std::printf("%-16s not listed\n", k.name);
            continue;
        }
        const int before = window->openIndicators().size();
        window->createNewIndicator(QString::number(k.serial));
        if (window->openIndicators().size() != before + 1) {
            std::printf("%-16s no indicator\n", k.name);
            continue;
        }
        Indicator *ind = window->openIndicators().last();
        spinUntil([ind] { return lamp(ind); }, 5000);
        QList<qint64> first, shown;
        int failed = 0;
        for (int i = 0; i < replugs; ++i) {
            k.sim->command(k.removeCommand);
            spinUntil([detect] { return !detect->IsReady(); }, 5000);
            spinUntil([ind] { return !lamp(ind); }, 5000);
            spin(300);
            int readings = 0;
            QElapsedTimer clock;
            qint64 firstAt = -1;
            const auto c = QObject::connect(detect, &TelvoAbstractDetect::NewMeasure, [&] {
                if (firstAt < 0)
                    firstAt = clock.elapsed();
                ++readings;
            });
            k.sim->command(k.plugCommand);
            clock.start();
            const bool ok = spinUntil([&] { return firstAt >= 0 && lamp(ind); }, 15000);
            QObject::disconnect(c);
            if (!ok || ind->Detect1() != detect) {
                ++failed;
                continue;
            }
            first << firstAt;
            shown << clock.elapsed();
            spin(500);
        }
        std::sort(first.begin(), first.end());
        std::sort(shown.begin(), shown.end());
        if (first.isEmpty()) {
            std::printf("%-16s every replug failed\n", k.name);
            continue;
        }
        std::printf("%-16s %8lld %8lld %8lld %10lld %8lld %8lld %7d\n", k.name,
                    first.at(first.size() / 2), first.last(), first.first(),
                    shown.at(shown.size() / 2), shown.last(), shown.first(), failed);
        std::fflush(stdout);
    }
    window->close();
    delete window;
    return 0;
}

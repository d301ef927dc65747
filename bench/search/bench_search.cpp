// Searches of the main window over simulated sensors: the measured duration of each search
// against the progress bar's estimate, and the worst lateness of a 10 ms timer meanwhile (the
// longest the event loop was held up: what the operator feels as a frozen window), with the
// number of times it was held up longer than 20 ms.
//
//   bench_search [--rounds N]     (run offscreen: QT_QPA_PLATFORM=offscreen)
//
// Set-ups: the demo's sensors (two converters, an indicator head, an RS-485 sensor) alone;
// the same with the machine's own serial ports; no serial port and one measurement server.

#include "detectfactory.h"
#include "simprocess.h"
#include "telvo.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QQuickItem>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace
{
constexpr qint64 kBlockMs = 20; // longer than this the operator sees the window stick

struct Search {
    qint64 ms = 0;
    int estimateMs = 0;
    int ports = 0;
    int found = 0;
    qint64 worstLateMs = 0;
    qint64 p99LateMs = 0;
    int ticks = 0;
    int blocksOver20 = 0;
};

bool writeIni(const QByteArray &text)
{
    QFile f(QStringLiteral("telvo.ini"));
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// Builds a window in the current directory, lets its first search run, runs `rounds` more
// from the search button, and returns every search measured.
QList<Search> measureWindow(int rounds)
{
    QList<Search> out;
    auto *window = new Telvo;
    auto *button = qobject_cast<QQuickItem *>(
        window->sceneRoot()->findChild<QObject *>(QStringLiteral("btFind")));
    if (!button) {
        std::fprintf(stderr, "no btFind in the scene\n");
        delete window;
        return out;
    }
    QElapsedTimer clock;
    QElapsedTimer sinceTick;
    QList<qint64> late;
    bool searching = false;
    int estimate = 0, ports = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (searching)
            late << std::max<qint64>(0, sinceTick.elapsed() - 10);
        sinceTick.restart();
    });
    // btFind is switched off first and on again last in a search.
    QObject::connect(button, &QQuickItem::enabledChanged, [&] {
        if (!button->isEnabled()) {
            DetectFactory *factory = DetectFactory::instance(window);
            ports = factory->countPorts();
            estimate = factory->searchTimeEstimate();
            late.clear();
            searching = true;
            clock.start();
            sinceTick.restart();
        } else if (searching) {
            searching = false;
            Search s;
            s.ms = clock.elapsed();
            s.estimateMs = estimate;
            s.ports = ports;
            s.found = window->listedDetects().size();
            s.ticks = late.size();
            s.blocksOver20 = int(
                std::count_if(late.begin(), late.end(), [](qint64 ms) { return ms > kBlockMs; }));
            std::sort(late.begin(), late.end());
            if (!late.isEmpty()) {
                s.worstLateMs = late.last();
                s.p99LateMs = late.at(int(late.size() * 0.99));
            }
            out << s;
        }
    });
    ticker.start();
    window->show();
    QElapsedTimer wait;
    wait.start();
    while (window->isFirstSearch() && wait.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer pause; // the list settles between searches
        pause.start();
        while (pause.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QMetaObject::invokeMethod(window->sceneRoot(), "sigFindDetect");
    }
    ticker.stop();
    window->close();
    delete window;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return out;
}

void print(const char *setup, const QList<Search> &searches)
{
    int n = 0;
    for (const Search &s : searches) {
        std::printf("%-34s %-6s %5d %9d %9lld %6.2f %6d %10lld %8lld %8d %6d\n", setup,
                    n == 0 ? "first" : "again", s.ports, s.estimateMs, s.ms,
                    s.estimateMs > 0 ? double(s.ms) / s.estimateMs : 0.0, s.found, s.worstLateMs,
                    s.p99LateMs, s.blocksOver20, s.ticks);
        ++n;
    }
    std::fflush(stdout);
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QUICK_BACKEND",
            qgetenv("QT_QUICK_BACKEND").isEmpty() ? "software" : qgetenv("QT_QUICK_BACKEND"));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QApplication app(argc, argv);
    int rounds = 2;
    const QStringList args = app.arguments();
    const int at = args.indexOf(QStringLiteral("--rounds"));
    if (at > 0 && at + 1 < args.size())
        rounds = args.at(at + 1).toInt();

    SimProcess devices;
    if (!devices.start(QStringLiteral("devicesim"),
                       {"--converter", "serial=4101,name=Станина,motion=sine:20:0.2", "--converter",
                        "serial=4102,precision=2,name=Шпиндель,motion=sine:2.5:0.1", "--head",
                        "serial=21005,motion=steps:1.5/2.5/-0.8:3000"})) {
        std::fprintf(stderr, "devicesim: %s\n", qPrintable(devices.errorString()));
        return 1;
    }
    SimProcess line;
    if (!line.start(QStringLiteral("rs485sim"), {"--slave", "address=17,serial=5501"})) {
        std::fprintf(stderr, "rs485sim: %s\n", qPrintable(line.errorString()));
        return 1;
    }
    // The server on a loopback address of its own, away from 127.0.0.1:502.
    SimProcess server;
    const bool haveServer =
        server.start(QStringLiteral("measserversim"), {"--address", "127.0.9.7", "--sensors", "3"});
    const QByteArray ports =
        (devices.path(0) + ", " + devices.path(1) + ", " + devices.path(2) + ", " + line.path(0))
            .toUtf8();

    std::printf("%-34s %-6s %5s %9s %9s %6s %6s %10s %8s %8s %6s\n", "set-up", "search", "ports",
                "estimate", "measured", "ratio", "found", "worst late", "p99 late", ">20 ms",
                "ticks");
    const struct {
        const char *name;
        QByteArray ini;
        bool needsServer;
    } setups[] = {
        {"demo sensors (4 ptys)",
         "[General]\nsystem_ports=false\nen_rs_485=true\nlist_mb_addr=127.0.9.250\nextra_ports=" +
             ports + "\n",
         false},
        {"demo sensors + machine's ports",
         "[General]\nsystem_ports=true\nen_rs_485=true\nlist_mb_addr=127.0.9.250\nextra_ports=" +
             ports + "\n",
         false},
        {"no serial port, one server", "[General]\nsystem_ports=false\nlist_mb_addr=127.0.9.7\n",
         true},
    };
    for (const auto &setup : setups) {
        if (setup.needsServer && !haveServer) {
            std::printf("%-34s skipped: %s\n", setup.name, qPrintable(server.errorString()));
            continue;
        }
        QTemporaryDir dir;
        QDir::setCurrent(dir.path());
        if (!writeIni(setup.ini))
            return 1;
        print(setup.name, measureWindow(rounds));
    }
    return 0;
}

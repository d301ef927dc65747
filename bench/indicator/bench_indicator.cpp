// Opens N indicators and prints the CPU time per second and the resident memory per window.
// By default these are real Indicator windows bound to fake sensors whose reading moves like a
// converter sensor's (1 Hz sine, 0.1 um noise, 100 frames/s); --scene drives the bare scene at
// 20 results per second instead, as the indicator's result timer would.
#include "detectregistry.h"
#include "indicator.h"
#include "telvoabstractdetect.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtMath>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace
{

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double residentMiB()
{
    QFile f("/proc/self/statm");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.value(1).toDouble() * 4096.0 / (1024.0 * 1024.0);
}

// The X server's share matters too: on the workshop PC it competes for the same cores.
// Under xvfb-run it is the Xvfb process serving our $DISPLAY.
QString xServerStat()
{
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return QString();
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
        if (pid.toInt() <= 0)
            continue;
        QFile cmd("/proc/" + pid + "/cmdline");
        if (!cmd.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> args = cmd.readAll().split('\0');
        if (args.isEmpty() || !args[0].endsWith("Xvfb") || !args.contains(display))
            continue;
        return "/proc/" + pid + "/stat";
    }
    return QString();
}

double processSeconds(const QString &statPath)
{
    if (statPath.isEmpty())
        return -1;
    QFile f(statPath);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray s = f.readAll();
    // fields after the parenthesised command name; utime and stime are fields 14 and 15
    const QList<QByteArray> rest = s.mid(s.lastIndexOf(')') + 2).split(' ');
    if (rest.size() < 13)
        return -1;
    return (rest[11].toDouble() + rest[12].toDouble()) / sysconf(_SC_CLK_TCK);
}

// Voluntary context switches of the GUI thread: each is a return from the event loop's wait.
long long guiWakeups()
{
    QFile f(QStringLiteral("/proc/self/task/%1/status").arg(getpid()));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(24).trimmed().toLongLong();
    return 0;
}

// Runs the event loop idle for a while, as the program's loop would.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class BenchDetect : public TelvoAbstractDetect
{
public:
    BenchDetect(int serial, const QString &name)
    {
        serialNumber = serial;
        userName = name;
        unit = QStringLiteral("мкм");
        rangeMin = -1000;
        rangeMax = 1000;
        zeroRange = 200;
        ready = true;
        hasReading = true;
    }
    bool IsReady() override { return ready; }
    void setReading(float v) { value = v; }
};

class BenchRegistry : public DetectRegistry
{
public:
    std::vector<std::unique_ptr<BenchDetect>> detects;

    TelvoAbstractDetect *getDetectBySerial(int serial) override
    {
        for (const auto &d : detects)
            if (d->SerialNumber() == serial)
                return d.get();
        return nullptr;
    }
    TelvoAbstractDetect *getDetectByName(const QString &name) override
    {
        for (const auto &d : detects)
            if (d->UserName() == name)
                return d.get();
        return nullptr;
    }
    QStringList getDetectNames() override
    {
        QStringList names;
        for (const auto &d : detects)
            names << d->UserName();
        return names;
    }
};

// One open indicator: either a real window or a bare scene the benchmark drives itself.
struct Open {
    QPointer<Indicator> window;
    std::unique_ptr<QQuickWidget> view;
    QObject *root = nullptr;
    QObject *bridge = nullptr;
    QWidget *widget() const { return window ? static_cast<QWidget *>(window) : view.get(); }
};

// Frames the scenes rendered, the figure the CPU cost follows.
long long framesRendered = 0;

void countFrames(QQuickWindow *w)
{
    if (w)
        QObject::connect(w, &QQuickWindow::afterRendering, [] { ++framesRendered; });
}

void chooseView(QObject *root, bool digits)
{
    QObject *box = root ? root->findChild<QObject *>(digits ? "cbZifra" : "cbStrelka") : nullptr;
    if (box)
        box->setProperty("checked", true);
    else
        fprintf(stderr, "the scene has no view check box\n");
}

Open openScene(bool digits, int index)
{
    Open s;
    s.view.reset(new QQuickWidget);
    s.view->setResizeMode(QQuickWidget::SizeViewToRootObject);
    s.view->setSource(Indicator::sceneSource());
    if (s.view->status() != QQuickWidget::Ready) {
        for (const auto &e : s.view->errors())
            fprintf(stderr, "%s\n", qPrintable(e.toString()));
        return s;
    }
    QQuickItem *root = s.view->rootObject();
    s.root = root;
    // the window's minimum size, the scene follows it
    root->setProperty("scaleX", 374);
    root->setProperty("scaleY", 458);
    s.view->resize(374, 458);
    s.view->move(30 + 40 * index, 30 + 20 * index);
    s.bridge = root->findChild<QObject *>("inputIndicator");
    s.bridge->setProperty("blDetect1EnableInput", true);
    s.bridge->setProperty("messUnitDetect", "мкм");
    s.bridge->setProperty("transGauge", 0);
    chooseView(root, digits);
    countFrames(s.view->quickWindow());
    s.view->show();
    return s;
}

Open openWindow(BenchRegistry *registry, bool digits, int index)
{
    Open s;
    TelvoAbstractDetect *detect = registry->detects[size_t(index)].get();
    s.window = new Indicator(registry, index, detect);
    s.window->resize(374, 458); // the minimum size
    s.window->move(30 + 40 * index, 30 + 20 * index);
    s.root = s.window->SceneWidget()->rootObject();
    s.bridge = s.root ? s.root->findChild<QObject *>("inputIndicator") : nullptr;
    if (!s.window->FormulaValid() || s.window->Detect1() != detect)
        fprintf(stderr, "indicator %d is not bound to its sensor\n", index + 1);
    chooseView(s.root, digits);
    countFrames(s.window->SceneWidget());
    return s;
}

// The operator's tour of the menu: every page opened once, then back to the measurement screen.
void visitMenu(QObject *root)
{
    QObject *tabs = root ? root->findChild<QObject *>("tabBar") : nullptr;
    if (!tabs) {
        fprintf(stderr, "the scene has no tab bar\n");
        return;
    }
    QMetaObject::invokeMethod(root, "openMenu");
    for (int page = 1; page <= 5; ++page) {
        tabs->setProperty("currentIndex", page);
        spin(150);
    }
    tabs->setProperty("currentIndex", 0);
    spin(150);
}

void closeAll(std::vector<Open> &open)
{
    for (Open &o : open) {
        if (o.window)
            o.window->close(); // deletes itself later, as in the program
    }
    open.clear();
    spin(500);
}

struct Figures {
    double fps = 0;   // frames per second, all windows
    double cpu = 0;   // % of one core, whole process
    double xcpu = -1; // % of one core, X server
    double wakes = 0; // GUI thread wake-ups per second
    double rss = 0;
    double rssStart = 0;
    double maxRss = 0;
    std::vector<std::pair<double, double>> samples; // seconds, MiB
};

Figures measure(int seconds, int sample, const QString &xstat)
{
    Figures f;
    f.rssStart = residentMiB();
    f.maxRss = f.rssStart;
    const double c0 = cpuSeconds();
    const double x0 = processSeconds(xstat);
    const long long frames0 = framesRendered;
    const long long wakes0 = guiWakeups();
    QElapsedTimer wall;
    wall.start();
    int nextSample = sample;
    f.samples.emplace_back(0.0, f.rssStart);
    while (wall.elapsed() < seconds * 1000) {
        spin(200);
        const double r = residentMiB();
        f.maxRss = qMax(f.maxRss, r);
        if (sample > 0 && wall.elapsed() >= nextSample * 1000) {
            f.samples.emplace_back(wall.elapsed() / 1000.0, r);
            printf("  t=%5llds RSS %.1f MiB\n", wall.elapsed() / 1000, r);
            fflush(stdout);
            nextSample += sample;
        }
    }
    const double s = wall.elapsed() / 1000.0;
    f.cpu = (cpuSeconds() - c0) / s * 100.0;
    f.fps = (framesRendered - frames0) / s;
    f.wakes = (guiWakeups() - wakes0) / s;
    const double x1 = processSeconds(xstat);
    if (x0 >= 0 && x1 >= 0)
        f.xcpu = (x1 - x0) / s * 100.0;
    f.rss = residentMiB();
    f.samples.emplace_back(s, f.rss);
    return f;
}

// Least-squares slope of the samples, in MiB per hour.
double slopePerHour(const std::vector<std::pair<double, double>> &p)
{
    if (p.size() < 2)
        return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto &q : p) {
        sx += q.first;
        sy += q.second;
        sxx += q.first * q.first;
        sxy += q.first * q.second;
    }
    const double n = double(p.size());
    const double d = n * sxx - sx * sx;
    return d == 0 ? 0 : (n * sxy - sx * sy) / d * 3600.0;
}

} // namespace

int main(int argc, char **argv)
{
    QQuickStyle::setStyle("Material");
    QApplication app(argc, argv);
    QCommandLineParser p;
    p.addHelpOption();
    p.addOption({"windows", "Comma-separated window counts.", "list", "1,4,8"});
    p.addOption({"views", "dial, digits or both.", "views", "both"});
    p.addOption({"seconds", "Measured seconds per case.", "s", "20"});
    p.addOption({"warmup", "Seconds before measuring.", "s", "3"});
    p.addOption({"sample", "Memory sample period in seconds during a case.", "s", "0"});
    p.addOption({"long",
                 "One memory-growth run of this many seconds (default 4 dials, samples "
                 "every 30 s).",
                 "s"});
    p.addOption({"scene", "Drive bare scenes instead of real indicator windows."});
    p.addOption({"reading",
                 "moving (50 um sine at 1 Hz plus noise), noise (a constant reading "
                 "plus noise) or still (constant: the idle floor).",
                 "kind", "moving"});
    p.addOption({"qml-dir",
                 "Load the scene files from this folder instead of the compiled-in "
                 "ones (to compare variants).",
                 "dir"});
    p.addOption({"menu", "Visit every menu page of each window after opening it."});
    p.addOption(
        {"shot", "Save a picture of one scene per view to this prefix and quit.", "prefix"});
    p.process(app);

    const bool longRun = p.isSet("long");
    std::vector<int> counts;
    const QString windows = longRun && !p.isSet("windows") ? QString("4") : p.value("windows");
    for (const QString &c : windows.split(','))
        counts.push_back(c.toInt());
    QStringList views;
    const QString v = longRun && !p.isSet("views") ? QString("dial") : p.value("views");
    if (v == "both")
        views = QStringList{"dial", "digits"};
    else
        views = QStringList{v};
    const int seconds = longRun ? p.value("long").toInt() : p.value("seconds").toInt();
    const int warmup = p.value("warmup").toInt();
    const int sample = longRun && !p.isSet("sample") ? 30 : p.value("sample").toInt();
    const bool sceneOnly = p.isSet("scene");
    const QString reading = p.value("reading");
    if (reading != "moving" && reading != "noise" && reading != "still") {
        fprintf(stderr, "--reading is moving, noise or still\n");
        return 2;
    }
    const double amplitude = reading == "moving" ? 1.0 : 0.0;
    const float noiseLevel = reading == "still" ? 0.0f : 0.1f;
    const double offset = reading == "moving" ? 0.0 : 12.3;

    if (p.isSet("qml-dir"))
        Indicator::setSceneSource(
            QUrl::fromLocalFile(QDir(p.value("qml-dir")).absoluteFilePath("indicator.qml")));

    // Indicator windows keep their settings and tables in the working directory.
    QTemporaryDir work;
    if (!sceneOnly && (!work.isValid() || !QDir::setCurrent(work.path()))) {
        fprintf(stderr, "no temporary working directory\n");
        return 1;
    }

    const int maxWindows = *std::max_element(counts.begin(), counts.end());
    BenchRegistry registry;
    for (int i = 0; i < qMax(1, maxWindows); ++i)
        registry.detects.emplace_back(new BenchDetect(1001 + i, QString("Датчик %1").arg(i + 1)));

    QElapsedTimer clock;
    clock.start();
    // The sensors: a new reading every 10 ms, a 50 um sine at 1 Hz with 0.1 um noise.
    std::mt19937 rng(12345);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    QTimer sensorTimer;
    sensorTimer.setInterval(10);
    QObject::connect(&sensorTimer, &QTimer::timeout, [&] {
        const double t = clock.elapsed() / 1000.0;
        for (size_t i = 0; i < registry.detects.size(); ++i)
            registry.detects[i]->setReading(float(
                offset + amplitude * 50.0 * qSin(2 * M_PI * t + i) + noiseLevel * noise(rng)));
    });

    // For bare scenes, the tick of the indicator: a value every 50 ms, activity every 100 ms.
    std::vector<Open> open;
    int tick = 0;
    QTimer resultTimer;
    resultTimer.setInterval(50);
    QObject::connect(&resultTimer, &QTimer::timeout, [&] {
        const double t = clock.elapsed() / 1000.0;
        ++tick;
        for (size_t i = 0; i < open.size(); ++i) {
            // moving: the figures of the first version of this benchmark
            const double val = amplitude * (60.0 * qSin(t * 0.7 + i) + 3.0 * qSin(t * 9.0)) + 1.0 +
                               (reading == "noise" ? offset + noiseLevel * noise(rng) : 0.0);
            open[i].bridge->setProperty("messReal", val);
            if (tick % 2 == 0)
                open[i].bridge->setProperty("blDetect1WorkInput", true);
        }
    });
    auto start = [&] {
        if (sceneOnly)
            resultTimer.start();
        else
            sensorTimer.start();
    };
    auto stop = [&] {
        resultTimer.stop();
        sensorTimer.stop();
    };
    const bool menu = p.isSet("menu");
    auto openOne = [&](const QString &view, int i) {
        open.push_back(sceneOnly ? openScene(view == "digits", i)
                                 : openWindow(&registry, view == "digits", i));
        if (menu) {
            visitMenu(open.back().root);
            chooseView(open.back().root, view == "digits");
        }
    };

    if (p.isSet("shot")) {
        for (const QString &view : views) {
            openOne(view, 0);
            start();
            spin(1500);
            open.back().widget()->grab().save(p.value("shot") + "-" + view + ".png");
            if (view == "dial") {
                QObject *root = open.back().root;
                root->setProperty("deviationMode", true);
                spin(300);
                open.back().widget()->grab().save(p.value("shot") + "-range.png");
                QMetaObject::invokeMethod(root, "openMenu");
                for (int page = 1; page <= 5; ++page) {
                    root->findChild<QObject *>("tabBar")->setProperty("currentIndex", page);
                    spin(400);
                    open.back().widget()->grab().save(p.value("shot") +
                                                      QString("-page%1.png").arg(page));
                }
            }
            stop();
            closeAll(open);
        }
        return 0;
    }

    const QString xstat = xServerStat();
    const char *backend = qgetenv("QT_QUICK_BACKEND").isEmpty() ? "opengl" : "software";
    printf("platform %s, backend %s, scene %s, %s, %d s per case%s%s\n",
           qPrintable(QGuiApplication::platformName()), backend,
           qPrintable(Indicator::sceneSource().toString()),
           sceneOnly ? "bare scenes driven at 20 Hz" : "indicator windows on fake sensors", seconds,
           qPrintable(", reading " + reading), menu ? ", every menu page visited" : "");
    printf("%-7s %3s %8s %9s %9s %9s %9s %8s %9s %10s %8s %7s\n", "view", "N", "fps/wnd",
           "cpu% all", "cpu%/wnd", "X cpu%", "X %/wnd", "RSS MiB", "MiB/wnd", "MiB/extra",
           "growth", "wake/s");
    fflush(stdout);
    spin(200);
    const double baseRss = residentMiB();

    // The floor: the event loop with the sensors running and no indicator open.
    if (!longRun) {
        start();
        spin(1000);
        const Figures f = measure(qMin(seconds, 5), 0, xstat);
        stop();
        printf("%-7s %3d %8s %9.2f %9s %9.2f %9s %8.1f %9s %10s %8.2f %7.1f\n", "none", 0, "-",
               f.cpu, "-", f.xcpu, "-", f.rss, "-", "-", f.rss - f.rssStart, f.wakes);
        fflush(stdout);
    }

    for (const QString &view : views) {
        double firstRss = 0; // with one window open: engine, style and shared caches loaded
        for (int n : counts) {
            for (int i = 0; i < n; ++i)
                openOne(view, i);
            start();
            spin(warmup * 1000);
            const Figures f = measure(seconds, sample, xstat);
            if (n == 1)
                firstRss = f.rss;
            const QString extra = n > 1 && firstRss > 0
                                      ? QString::number((f.rss - firstRss) / (n - 1), 'f', 2)
                                      : QString("-");
            printf("%-7s %3d %8.1f %9.2f %9.2f %9.2f %9.2f %8.1f %9.2f %10s %8.2f %7.1f\n",
                   qPrintable(view), n, f.fps / n, f.cpu, f.cpu / n, f.xcpu, f.xcpu / n, f.rss,
                   (f.rss - baseRss) / n, qPrintable(extra), f.rss - f.rssStart, f.wakes);
            if (longRun)
                printf(
                    "  RSS from %.1f to %.1f MiB (max %.1f), slope %.2f MiB/h over %zu samples\n",
                    f.rssStart, f.rss, f.maxRss, slopePerHour(f.samples), f.samples.size());
            fflush(stdout);
            stop();
            closeAll(open);
        }
    }
    return 0;
}

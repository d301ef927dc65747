// Opens N indicator scenes, drives each at 20 results per second like the indicator window
// does, and prints the process CPU time per second and the resident memory per window.
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWidget>
#include <QTimer>
#include <QtMath>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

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

// Runs the event loop idle for a while, as the program's loop would.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Scene {
    std::unique_ptr<QQuickWidget> view;
    QObject *bridge = nullptr;
    QObject *root = nullptr;
};

Scene openScene(bool digits, int index)
{
    Scene s;
    s.view.reset(new QQuickWidget);
    s.view->setResizeMode(QQuickWidget::SizeViewToRootObject);
    s.view->setSource(QUrl("qrc:/indicator.qml"));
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
    if (digits)
        root->findChild<QObject *>("cbZifra")->setProperty("checked", true);
    s.view->show();
    return s;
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
    p.addOption({"still", "Write a constant value (no animation): the idle floor."});
    p.addOption({"shot", "Save a picture of one scene per view to this prefix and quit.", "prefix"});
    p.process(app);

    std::vector<int> counts;
    for (const QString &c : p.value("windows").split(','))
        counts.push_back(c.toInt());
    QStringList views;
    if (p.value("views") == "both")
        views = QStringList{"dial", "digits"};
    else
        views = QStringList{p.value("views")};
    const int seconds = p.value("seconds").toInt();
    const int warmup = p.value("warmup").toInt();
    const int sample = p.value("sample").toInt();
    const double amplitude = p.isSet("still") ? 0.0 : 1.0;

    // the tick of the indicator: a changing value every 50 ms, activity every 100 ms
    std::vector<Scene> scenes;
    QElapsedTimer clock;
    clock.start();
    int tick = 0;
    QTimer resultTimer;
    resultTimer.setInterval(50);
    QObject::connect(&resultTimer, &QTimer::timeout, [&] {
        const double t = clock.elapsed() / 1000.0;
        ++tick;
        for (size_t i = 0; i < scenes.size(); ++i) {
            const double v = amplitude * (60.0 * qSin(t * 0.7 + i) + 3.0 * qSin(t * 9.0)) + 1.0;
            scenes[i].bridge->setProperty("messReal", v);
            if (tick % 2 == 0)
                scenes[i].bridge->setProperty("blDetect1WorkInput", true);
        }
    });

    if (p.isSet("shot")) {
        for (const QString &view : views) {
            scenes.push_back(openScene(view == "digits", 0));
            resultTimer.start();
            spin(1500);
            scenes.back().view->grab().save(p.value("shot") + "-" + view + ".png");
            if (view == "dial") {
                QObject *root = scenes.back().root;
                root->setProperty("deviationMode", true);
                spin(300);
                scenes.back().view->grab().save(p.value("shot") + "-range.png");
                QMetaObject::invokeMethod(root, "openMenu");
                for (int page = 1; page <= 5; ++page) {
                    root->findChild<QObject *>("tabBar")->setProperty("currentIndex", page);
                    spin(400);
                    scenes.back().view->grab().save(
                        p.value("shot") + QString("-page%1.png").arg(page));
                }
            }
            scenes.clear();
        }
        return 0;
    }

    const char *backend = qgetenv("QT_QUICK_BACKEND").isEmpty() ? "opengl" : "software";
    printf("platform %s, backend %s, %d s per case%s\n",
           qPrintable(QGuiApplication::platformName()), backend, seconds,
           amplitude == 0.0 ? ", constant value" : ", value changing at 20 Hz");
    printf("%-7s %3s %12s %14s %10s %12s %14s %12s\n", "view", "N", "cpu% all", "cpu% per wnd",
           "RSS MiB", "MiB per wnd", "MiB per extra", "RSS growth");
    fflush(stdout);
    spin(200);
    const double baseRss = residentMiB();
    double firstRss = 0; // with one window open: engine, style and shared caches loaded
    for (const QString &view : views) {
        for (int n : counts) {
            for (int i = 0; i < n; ++i)
                scenes.push_back(openScene(view == "digits", i));
            resultTimer.start();
            spin(warmup * 1000);
            const double rssStart = residentMiB();
            const double c0 = cpuSeconds();
            QElapsedTimer wall;
            wall.start();
            double maxRss = rssStart;
            int nextSample = sample;
            while (wall.elapsed() < seconds * 1000) {
                spin(200);
                maxRss = qMax(maxRss, residentMiB());
                if (sample > 0 && wall.elapsed() >= nextSample * 1000) {
                    printf("  t=%5llds RSS %.1f MiB\n", wall.elapsed() / 1000, residentMiB());
                    fflush(stdout);
                    nextSample += sample;
                }
            }
            const double cpu = (cpuSeconds() - c0) / (wall.elapsed() / 1000.0) * 100.0;
            const double rss = residentMiB();
            if (n == 1)
                firstRss = rss;
            const QString extra = n > 1 && firstRss > 0
                                      ? QString::number((rss - firstRss) / (n - 1), 'f', 2)
                                      : QString("-");
            printf("%-7s %3d %12.2f %14.2f %10.1f %12.2f %14s %12.2f\n", qPrintable(view), n, cpu,
                   cpu / n, rss, (rss - baseRss) / n, qPrintable(extra), rss - rssStart);
            fflush(stdout);
            resultTimer.stop();
            scenes.clear();
            spin(500);
        }
    }
    return 0;
}

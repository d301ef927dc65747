// The statistics chart with 10 000, 100 000 and 1 000 000 recorded points (100 ms apart,
// window 100 s): repaint, append, memory and the CSV/XLSX export through the saving writers.
// Each size runs in a process of its own so that its memory figures are its own.
//
//   bench_chart                 all sizes, one table
//   bench_chart --points N      one size (what the table runs)

#include "chartplot.h"
#include "chartstore.h"
#include "resultsaver.h"
#if __has_include("tablesource.h")
#include "sceneengine.h"
#include "tablesource.h"
#define HAVE_TABLE_SOURCE 1
#endif

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{

double residentMiB()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / 1048576 : 0;
}

double peakMiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

int runOne(int points)
{
    QQuickWidget view;
    view.setResizeMode(QQuickWidget::SizeRootObjectToView);
    view.resize(800, 500);
    view.setSource(QUrl(QStringLiteral("qrc:/StatChart.qml")));
    if (view.status() != QQuickWidget::Ready) {
        std::fprintf(stderr, "the chart did not load\n");
        return 1;
    }
    view.show();
    QCoreApplication::processEvents();
    QObject *chart = view.rootObject();
    auto *store = chart->findChild<ChartStore *>(QStringLiteral("lmDataChart"));
    auto *plot = chart->findChild<ChartPlot *>(QStringLiteral("chartPlot"));
    chart->setProperty("enabled", true);
    chart->setProperty("accuracy", 3);
    chart->setProperty("txFormula", QStringLiteral("Вал : 2 * Д1"));
    chart->setProperty("strMessUnit", QStringLiteral("мкм"));
    view.grabFramebuffer(); // first frame: fonts, icons, caches
    const double rssEmpty = residentMiB();

    // Recorded points: 100 ms apart, ending now.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 start = now - qint64(points - 1) * 100;
    double maxV = -65535, minV = 65535;
    for (int i = 0; i < points; ++i) {
        const double v = 40 * std::sin(i / 50.0) + (i % 7) * 0.125;
        store->appendAt(double(start + qint64(i) * 100), v);
        maxV = std::max(maxV, v);
        minV = std::min(minV, v);
    }
    chart->setProperty("countMess", points);
    chart->setProperty("maxMess", maxV);
    chart->setProperty("minMess", minV);
    plot->setNowTime(double(now));
    QCoreApplication::processEvents();
    const double rssFilled = residentMiB();

    // Repaint: the item's own drawing, and a whole frame of the software renderer.
    QImage canvas(int(plot->width()), int(plot->height()), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> paintMs, frameMs;
    for (int i = 0; i < 60; ++i) {
        QPainter p(&canvas);
        QElapsedTimer t;
        t.start();
        plot->paint(&p);
        paintMs.push_back(msSince(t));
    }
    for (int i = 0; i < 30; ++i) {
        plot->setNowTime(double(now) + i); // a new "now" as the manual timer gives it
        QElapsedTimer t;
        t.start();
        view.grabFramebuffer();
        frameMs.push_back(msSince(t));
    }
    const int drawn = plot->lastDrawn() - plot->firstDrawn() + 1;
    // The widest window the page allows: ten times the points on screen.
    chart->setProperty("maxSizeMess", 1000);
    std::vector<double> wideMs;
    for (int i = 0; i < 30; ++i) {
        QPainter p(&canvas);
        QElapsedTimer t;
        t.start();
        plot->paint(&p);
        wideMs.push_back(msSince(t));
    }
    const int drawnWide = plot->lastDrawn() - plot->firstDrawn() + 1;
    chart->setProperty("maxSizeMess", 100);

    // Appending: the store alone, and the chart's command path (one point per command).
    std::vector<double> appendMs, commandMs;
    for (int i = 0; i < 2000; ++i) {
        QElapsedTimer t;
        t.start();
        store->appendAt(double(now + 100 + i), 1.0);
        appendMs.push_back(msSince(t));
    }
    double commandMax = 0;
    const int beforeCommands = store->count();
    for (int i = 0; i < 500; ++i) {
        chart->setProperty("inputDataChart", double(i % 13));
        QElapsedTimer t;
        t.start();
        chart->setProperty("inputDataCommand", 1);
        commandMs.push_back(msSince(t));
        commandMax = std::max(commandMax, commandMs.back());
    }
    if (store->count() != beforeCommands + 500) {
        std::fprintf(stderr, "the command path recorded %d points, not 500\n",
                     store->count() - beforeCommands);
        return 1;
    }
    double appendMax = *std::max_element(appendMs.begin(), appendMs.end());

    // Export as the window does it: streamed from the store where this build can, else the
    // table text first, then the saving writer.
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/bench-chart-XXXXXX"));
    ResultSaver saver(nullptr);
    QElapsedTimer t;
#ifdef HAVE_TABLE_SOURCE
    auto exportTo = [&](bool xlsx) {
        QVariant header;
        QMetaObject::invokeMethod(chart, "tableHeader", Q_RETURN_ARG(QVariant, header));
        ChartTableSource table(header.toString(), store, chart->property("accuracy").toInt());
        const QString file = dir.filePath(xlsx ? "chart.xlsx" : "chart.csv");
        xlsx ? saver.saveToXLS(file, false, &table) : saver.saveToCSV(file, false, &table);
    };
    t.start();
    exportTo(false);
    const double textMs = 0;
    const double csvMs = msSince(t);
    const double rssText = residentMiB();
    t.restart();
    exportTo(true);
    const double xlsMs = msSince(t);
#else
    t.start();
    QMetaObject::invokeMethod(chart, "fillTextCSV");
    QString text = chart->property("textcsv").toString();
    const double textMs = msSince(t);
    saver.pendingTables << text;
    saver.saveToCSV(dir.filePath(QStringLiteral("chart.csv")), false);
    const double csvMs = msSince(t);
    const double rssText = residentMiB();
    t.restart();
    QMetaObject::invokeMethod(chart, "fillTextCSV");
    text = chart->property("textcsv").toString();
    saver.pendingTables << text;
    saver.saveToXLS(dir.filePath(QStringLiteral("chart.xlsx")), false);
    const double xlsMs = msSince(t);
    // The window lets go of the text once the writer has it.
    text.clear();
    chart->setProperty("textcsv", QString());
#endif
    view.engine()->collectGarbage();
    QCoreApplication::processEvents();
    const double rssAfter = residentMiB();

    std::printf(
        "%9d %7d %8.2f %8.2f %7d %8.2f %9.4f %8.4f %9.3f %8.3f %9.1f %9.2f %9.1f %9.1f %9.1f "
        "%9.1f %9.1f %8.1f\n",
        points, drawn, median(paintMs), median(frameMs), drawnWide, median(wideMs),
        median(appendMs), appendMax, median(commandMs), commandMax, rssFilled - rssEmpty,
        double(store->memoryBytes()) / 1048576, rssText - rssEmpty, rssAfter - rssEmpty, textMs,
        csvMs, xlsMs, peakMiB());
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QApplication app(argc, argv);
    registerSceneTypes();
    const QStringList args = app.arguments();
    const int at = args.indexOf(QStringLiteral("--points"));
    if (at >= 0 && at + 1 < args.size())
        return runOne(args[at + 1].toInt());

    std::printf("Statistics chart, 800 x 500, window 100 s, points 100 ms apart, software "
                "Quick backend.\n"
                "paint: the chart item's drawing; frame: a whole software-rendered frame with "
                "read-back;\ndrawn: points inside a window of 100 s and of 1000 s (the "
                "widest);\nappend: store alone / chart command path; memory: resident growth "
                "over the empty chart (store's own bytes);\n"
                "+text: resident growth while the chart holds its table text, after: once it is "
                "let go;\nexport times include building the table text (text 0: streamed from the store); peak: the process's "
                "peak resident size.\n\n");
    std::printf("%9s %7s %8s %8s %7s %8s %9s %8s %9s %8s %9s %9s %9s %9s %9s %9s %9s %8s\n",
                "points", "drawn", "paint", "frame", "drawn", "paint", "append", "app.max",
                "command", "cmd.max", "memory", "store", "+text", "after", "text", "CSV", "XLSX",
                "peak");
    std::printf("%9s %7s %8s %8s %7s %8s %9s %8s %9s %8s %9s %9s %9s %9s %9s %9s %9s %8s\n", "",
                "100 s", "ms", "ms", "1000 s", "ms", "ms", "ms", "ms", "ms", "MiB", "MiB", "MiB",
                "MiB", "ms", "ms", "ms", "MiB");
    std::fflush(stdout);
    for (int n : {10000, 100000, 1000000}) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(app.applicationFilePath(), {QStringLiteral("--points"), QString::number(n)});
        p.waitForFinished(-1);
        if (p.exitCode() != 0)
            return 1;
    }
    return 0;
}

// The process view of an indicator scene with 1 000 and 100 000 measurements in its table:
// CPU time of one more measurement (table append, figures, histogram and chart data, the
// bindings that show them) and the repaint of the view (the histogram and I-MR chart painted,
// and the whole scene frame) at 374 x 480 and 1280 x 1000.
//
//   bench_process                          the table of figures
//   bench_process --case W H TAB N          one line of it (TAB -1: the dial)
//   bench_process --shot W H file.png [N [tab [m]]]  the view after N (default 25) demo
//                                          presses, small windows on the given tab, saved;
//                                          m of 2..10: the X-bar-R chart of subgroups of m
//   bench_process --shot-frozen W H file.png [tab [m]]  40 measurements, limits frozen on the
//                                          first 20 (the 8th left out), a shift after the
//                                          25th, a reason given to the 26th; X-bar-R of m (5)

#include "chartstore.h"
#include "processitems.h"
#include "sceneengine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWidget>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{

double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// A process with a little drift and noise, reproducible.
double sample(int i)
{
    const double noise = std::sin(i * 12.9898) * 43758.5453;
    return 0.6 * (noise - std::floor(noise) - 0.5) * 2 + 0.2 * std::sin(i * 0.05);
}

struct Scene {
    std::unique_ptr<QQuickWidget> view;
    QQuickItem *root = nullptr;

    bool load(int w, int h)
    {
        view = std::make_unique<QQuickWidget>();
        view->setResizeMode(QQuickWidget::SizeViewToRootObject);
        view->setSource(QUrl(QStringLiteral("qrc:/indicator.qml")));
        if (view->status() != QQuickWidget::Ready)
            return false;
        root = view->rootObject();
        root->setProperty("scaleX", w);
        root->setProperty("scaleY", h);
        view->resize(w, h);
        view->show();
        QCoreApplication::processEvents();
        return true;
    }
    QVariant js(const QString &code)
    {
        QQmlExpression e(qmlContext(root), root, code);
        const QVariant v = e.evaluate();
        if (e.hasError())
            std::fprintf(stderr, "%s\n", qPrintable(e.error().toString()));
        return v;
    }
    QObject *find(const char *name) { return root->findChild<QObject *>(QLatin1String(name)); }
};

// The table filled through the same append the scene uses, in one script call.
void fill(Scene &s, int n)
{
    s.js(QStringLiteral("(function(){ var t = new Date(); for (var i = 0; i < %1; ++i) {"
                        " var x = Math.sin(i * 12.9898) * 43758.5453;"
                        " lmMeasData.append({time: t, meas: 0.6 * (x - Math.floor(x) - 0.5) * 2"
                        " + 0.2 * Math.sin(i * 0.05), jid: 0}) } })()")
             .arg(n));
}

struct Figures {
    double updateMedian = 0, updateP99 = 0, paintMs = 0, frameMs = 0;
};

// One window size, table size and panel: tab -1 is the dial (process view off), 0..3 the
// panels of a small window; a big window shows them all whatever the tab.
Figures measure(int n, int w, int h, int tab)
{
    Figures out;
    Scene s;
    if (!s.load(w, h))
        return out;
    s.js(QStringLiteral("tfHiLimit.text = '2'; tfLoLimit.text = '-2'"));
    // The table as a long run leaves it; then the view is opened on it.
    fill(s, n);
    s.js(QStringLiteral("cbProcess.checked = %1").arg(tab >= 0 ? "true" : "false"));
    if (QObject *tabs = s.find("tabProcess"))
        tabs->setProperty("currentIndex", std::max(0, tab));
    QCoreApplication::processEvents();
    s.view->grabFramebuffer();

    QObject *bridge = s.find("inputIndicator");
    // One measurement: the press as the Data button makes it, then the events it posts.
    std::vector<double> updates;
    for (int i = 0; i < 300; ++i) {
        bridge->setProperty("mTranformFormulaReal", sample(n + i));
        const double t0 = cpuMs();
        QMetaObject::invokeMethod(s.root, "releaseData");
        QCoreApplication::sendPostedEvents();
        updates.push_back(cpuMs() - t0);
    }
    out.updateMedian = median(updates);
    out.updateP99 = percentile(updates, 0.99);

    // The process view's own painting: histogram and I-MR chart into images of their size.
    QList<QQuickPaintedItem *> items;
    for (auto *it : s.root->findChildren<QQuickPaintedItem *>())
        if (qobject_cast<ProcessHistogram *>(it) || qobject_cast<ProcessChart *>(it))
            if (it->isVisible() && it->width() > 0)
                items << it;
    if (!items.isEmpty()) {
        std::vector<double> paints;
        for (int i = 0; i < 100; ++i) {
            double total = 0;
            for (QQuickPaintedItem *it : items) {
                QImage img(int(it->width()), int(it->height()), QImage::Format_ARGB32_Premultiplied);
                img.fill(Qt::white);
                QPainter p(&img);
                p.setRenderHint(QPainter::Antialiasing);
                const double t0 = cpuMs();
                it->paint(&p);
                total += cpuMs() - t0;
            }
            paints.push_back(total);
        }
        out.paintMs = median(paints);
    }
    // A whole frame of the scene after a measurement (software renderer): what the operator
    // waits for.
    std::vector<double> frames;
    for (int i = 0; i < 40; ++i) {
        bridge->setProperty("mTranformFormulaReal", sample(n + 300 + i));
        QMetaObject::invokeMethod(s.root, "releaseData");
        QCoreApplication::sendPostedEvents();
        const double t0 = cpuMs();
        s.view->grabFramebuffer();
        frames.push_back(cpuMs() - t0);
    }
    out.frameMs = median(frames);
    return out;
}

int shot(int w, int h, const QString &file, int presses, int tab, int subgroup)
{
    Scene s;
    if (!s.load(w, h))
        return 1;
    s.js(QStringLiteral("tfHiLimit.text = '2'; tfLoLimit.text = '-2'"));
    s.js(QStringLiteral("cbProcess.checked = true"));
    QObject *bridge = s.find("inputIndicator");
    bridge->setProperty("messUnit", QStringLiteral("мкм"));
    bridge->setProperty("subgroupSize", subgroup);
    for (int i = 0; i < presses; ++i) {
        bridge->setProperty("mTranformFormulaReal", std::round(sample(i) * 20) / 10);
        QMetaObject::invokeMethod(s.root, "releaseData");
    }
    if (QObject *tabs = s.find("tabProcess"))
        tabs->setProperty("currentIndex", tab);
    QCoreApplication::processEvents();
    const QImage img = s.view->grabFramebuffer();
    return img.save(file) ? 0 : 1;
}

int shotFrozen(int w, int h, const QString &file, int tab, int subgroup)
{
    Scene s;
    if (!s.load(w, h))
        return 1;
    s.js(QStringLiteral("tfHiLimit.text = '2'; tfLoLimit.text = '-2'"));
    s.js(QStringLiteral("cbProcess.checked = true"));
    QObject *bridge = s.find("inputIndicator");
    bridge->setProperty("messUnit", QStringLiteral("мкм"));
    bridge->setProperty("subgroupSize", subgroup);
    const int n = 40;
    std::vector<double> x;
    for (int i = 0; i < n; ++i) {
        x.push_back(std::round((sample(i) + (i >= 25 ? 0.7 : 0)) * 20) / 10);
        bridge->setProperty("mTranformFormulaReal", x.back());
        QMetaObject::invokeMethod(s.root, "releaseData");
    }
    auto *data = qobject_cast<ProcessData *>(s.find("processData"));
    if (!data)
        return 1;
    // The run as a journal would give it, with the operator's reason at the shift.
    QList<JournalRow> rows;
    const QDateTime start = QDateTime::currentDateTime().addSecs(-n * 20);
    for (int i = 0; i < n; ++i) {
        JournalRow r;
        r.id = i + 1;
        r.value = x[size_t(i)];
        r.takenAt = start.addSecs(i * 20);
        r.unit = QStringLiteral("мкм");
        r.lowLimit = -2;
        r.highLimit = 2;
        if (i == 25)
            r.reason = QStringLiteral("смена инструмента");
        rows << r;
    }
    data->showRows(rows);
    std::vector<bool> out(size_t(n), false);
    out[7] = true;
    FrozenLimits l;
    l.id = 1;
    l.frozenAt = start.addSecs(20 * 20);
    l.firstId = 1;
    l.lastId = 20;
    l.excluded = {{8, QStringLiteral("наладка")}};
    if (subgroup >= 2) {
        const stats::SubgroupChart g =
            stats::baselineGroups(x.data(), x.size(), 0, 19, out, subgroup, false);
        l.subgroup = subgroup;
        l.centre = g.centre;
        l.ucl = g.ucl;
        l.lcl = g.lcl;
        l.mrCentre = g.spreadCentre;
        l.mrUcl = g.spreadUcl;
        l.spreadLcl = g.spreadLcl;
        l.n = int(g.means.size()) * subgroup;
    } else {
        const stats::ImrLimits b = stats::baselineLimits(x.data(), 20, out);
        l.centre = b.centre;
        l.ucl = b.ucl;
        l.lcl = b.lcl;
        l.mrCentre = b.mrCentre;
        l.mrUcl = b.mrUcl;
        l.n = 19;
    }
    data->setFrozenLimits(l);
    if (QObject *tabs = s.find("tabProcess"))
        tabs->setProperty("currentIndex", tab);
    QCoreApplication::processEvents();
    const QImage img = s.view->grabFramebuffer();
    return img.save(file) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QUICK_BACKEND", "software");
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QApplication app(argc, argv);
    registerSceneTypes();
    const QStringList args = app.arguments();
    if (args.size() >= 5 && args[1] == QLatin1String("--shot"))
        return shot(args[2].toInt(), args[3].toInt(), args[4],
                    args.size() > 5 ? args[5].toInt() : 25, args.size() > 6 ? args[6].toInt() : 0,
                    args.size() > 7 ? args[7].toInt() : 1);

    if (args.size() >= 5 && args[1] == QLatin1String("--shot-frozen"))
        return shotFrozen(args[2].toInt(), args[3].toInt(), args[4],
                          args.size() > 5 ? args[5].toInt() : 2,
                          args.size() > 6 ? args[6].toInt() : 5);
    if (args.size() == 6 && args[1] == QLatin1String("--case")) {
        const Figures f = measure(args[5].toInt(), args[2].toInt(), args[3].toInt(), args[4].toInt());
        std::printf("update p50 %.3f p99 %.3f paint %.2f frame %.2f\n", f.updateMedian,
                    f.updateP99, f.paintMs, f.frameMs);
        return 0;
    }
    std::printf("process view: one measurement (press, figures, histogram, chart, list, "
                "bindings) and the repaint after it, CPU ms\n");
    std::printf("%-8s %-10s %-12s %10s %8s %14s %12s\n", "table", "window", "view", "update p50",
                "p99", "paint hist+IMR", "scene frame");
    const char *names[] = {"dial", "figures", "histogram", "I-MR", "list"};
    struct Case {
        QSize size;
        int tab;
    };
    const Case cases[] = {{{374, 480}, -1}, {{374, 480}, 0}, {{374, 480}, 1}, {{374, 480}, 2},
                          {{374, 480}, 3},  {{1280, 1000}, -1}, {{1280, 1000}, 0}};
    for (const Case &c : cases) {
        double frame1000 = 0;
        for (int n : {1000, 100000}) {
            const Figures f = measure(n, c.size.width(), c.size.height(), c.tab);
            const bool wide = c.size.width() > 700 && c.tab >= 0;
            QString view = wide ? QStringLiteral("all") : QString::fromLatin1(names[c.tab + 1]);
            std::printf("%-8d %4dx%-5d %-12s %10.3f %8.3f %14s %12.2f", n, c.size.width(),
                        c.size.height(), qPrintable(view), f.updateMedian, f.updateP99,
                        f.paintMs > 0 ? qPrintable(QString::number(f.paintMs, 'f', 2)) : "-",
                        f.frameMs);
            if (n == 1000)
                frame1000 = f.frameMs;
            else if (frame1000 > 0)
                std::printf("   frame %.2fx of 1000", f.frameMs / frame1000);
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    return 0;
}

#include "sceneengine.h"
#include "gaugestudymodel.h"
#include "journal.h"
#include "studycharts.h"
#include "studyfiles.h"
#include "studypdf.h"

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <numeric>

namespace
{

// 3 parts, appraisers A and B, 2 trials, by appraiser and trial, parts 1..3. By hand:
// ranges A 0.2 0.1 0.4, B 0.3 0.1 0.1, R-bar 0.2; averages A 1.1 2.05 3.2, B 1.25 2.25 2.95,
// X-double-bar 12.8 / 6. D4 (2 trials) 3.267, A2 1.880.
const double small[2][2][3] = {{{1.0, 2.0, 3.0}, {1.2, 2.1, 3.4}},
                               {{1.1, 2.3, 2.9}, {1.4, 2.2, 3.0}}};
const double rBar = 0.2, xBarBar = 12.8 / 6;

StudyRecord smallStudy()
{
    StudyRecord s;
    s.kind = StudyRecord::GaugeRR;
    s.parts = 3;
    s.trials = 2;
    s.appraisers = QStringList{"A", "B"};
    s.tolerance = 2;
    return s;
}

QVector<double> smallValues(const StudyRecord &s)
{
    QVector<double> v(s.cellCount());
    for (int a = 0; a < 2; ++a)
        for (int t = 0; t < 2; ++t)
            for (int p = 0; p < 3; ++p)
                v[s.cellIndex(p, a, t)] = small[a][t][p];
    return v;
}

// The reference manual's 10 parts x 3 appraisers x 3 trials, in the order they are taken.
const double manual[3][3][10] = {
    {{0.29, -0.56, 1.34, 0.47, -0.80, 0.02, 0.59, -0.31, 2.26, -1.36},
     {0.41, -0.68, 1.17, 0.50, -0.92, -0.11, 0.75, -0.20, 1.99, -1.25},
     {0.64, -0.58, 1.27, 0.64, -0.84, -0.21, 0.66, -0.17, 2.01, -1.31}},
    {{0.08, -0.47, 1.19, 0.01, -0.56, -0.20, 0.47, -0.63, 1.80, -1.68},
     {0.25, -1.22, 0.94, 1.03, -1.20, 0.22, 0.55, 0.08, 2.12, -1.62},
     {0.07, -0.68, 1.34, 0.20, -1.28, 0.06, 0.83, -0.34, 2.19, -1.50}},
    {{0.04, -1.38, 0.88, 0.14, -1.46, -0.29, 0.02, -0.46, 1.77, -1.49},
     {-0.11, -1.13, 1.09, 0.20, -1.07, -0.67, 0.01, -0.56, 1.45, -1.77},
     {-0.15, -0.96, 0.67, 0.11, -1.45, -0.49, 0.21, -0.49, 1.87, -2.16}}};

// The item as the page paints it.
QImage render(StudyPlot &item, const QSize &size)
{
    item.setSize(size);
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    item.paint(&p);
    return image;
}

// Some pixel of the row (or the one above or below it) in the middle of the plot is of this
// colour's hue family: reddish or greenish.
bool lineAt(const QImage &image, const QRectF &plot, double y, bool red)
{
    for (int dy = -1; dy <= 1; ++dy)
        for (int x = int(plot.left() + plot.width() * 0.3); x < int(plot.right() - 4); ++x) {
            const QColor c = image.pixelColor(x, int(std::lround(y)) + dy);
            if (red ? (c.red() > 150 && c.green() < 90 && c.blue() < 90)
                    : (c.green() > 90 && c.red() < 80 && c.blue() < 80))
                return true;
        }
    return false;
}

QString pdfText(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!p.waitForFinished(60000))
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

class TestStudyCharts : public QObject
{
    Q_OBJECT
private slots:
    void chartsDrawTheFigures_data();
    void chartsDrawTheFigures();
    void interactionLinePerAppraiser();
    void readingsFarFromZero();
    void runChartBandIsTheStudysShare_data();
    void runChartBandIsTheStudysShare();
    void pageHoldsTheStudy_data();
    void pageHoldsTheStudy();
    void viewShowsTheCharts_data();
    void viewShowsTheCharts();
};

void TestStudyCharts::chartsDrawTheFigures_data()
{
    QTest::addColumn<bool>("ranges");
    QTest::addColumn<QSize>("size");
    QTest::newRow("R, narrow") << true << QSize(362, 220);
    QTest::newRow("R, wide") << true << QSize(630, 390);
    QTest::newRow("X-bar, narrow") << false << QSize(362, 220);
    QTest::newRow("X-bar, wide") << false << QSize(630, 390);
}

void TestStudyCharts::chartsDrawTheFigures()
{
    QFETCH(bool, ranges);
    QFETCH(QSize, size);
    GaugeStudyModel model(nullptr, 0);
    const StudyRecord s = smallStudy();
    model.show(s, smallValues(s));
    std::unique_ptr<StudyPlot> chart(ranges ? static_cast<StudyPlot *>(new StudyRangeChart)
                                            : new StudyAverageChart);
    chart->setStudy(&model);
    const QImage image = render(*chart, size);
    const QRectF plot = chart->plotArea();
    QVERIFY(plot.width() > size.width() * 0.6 && plot.height() > size.height() * 0.5);

    // The levels: UCL (and LCL) by the table's constants, the centre line; nothing else.
    QMap<QString, double> expected;
    if (ranges) {
        expected = {{"UCL", 3.267 * rBar}, {"R̄", rBar}};
    } else {
        expected = {
            {"UCL", xBarBar + 1.880 * rBar}, {"X̿", xBarBar}, {"LCL", xBarBar - 1.880 * rBar}};
    }
    const QVariantList levels = chart->levels();
    QCOMPARE(levels.size(), expected.size());
    for (const QVariant &l : levels) {
        const QVariantMap m = l.toMap();
        const QString name = m["label"].toString().section(' ', 0, 0);
        QVERIFY2(expected.contains(name), qPrintable(name));
        const double v = m["value"].toDouble();
        QVERIFY2(std::fabs(v - expected[name]) < 1e-3 * rBar, qPrintable(name));
        // The label shows the value the line is at.
        QVERIFY(m["label"].toString().endsWith(QString::number(v, 'f', 2)));
        const double y = m["y"].toDouble();
        QVERIFY(y > plot.top() && y < plot.bottom());
        QVERIFY2(lineAt(image, plot, y, name != "R̄" && name != "X̿"), qPrintable(name));
    }

    // A point per appraiser and part, A's parts before B's, higher values higher up.
    const QVariantList points = chart->points();
    QCOMPARE(points.size(), 6);
    for (int i = 0; i < points.size(); ++i) {
        const QVariantMap m = points[i].toMap();
        const int a = i / 3, p = i % 3;
        QCOMPARE(m["series"].toString(), QString(QChar('A' + a)));
        QCOMPARE(m["slot"].toInt(), i);
        const double t0 = small[a][0][p], t1 = small[a][1][p];
        const double want = ranges ? std::fabs(t1 - t0) : (t0 + t1) / 2;
        QVERIFY(std::fabs(m["value"].toDouble() - want) < 1e-12);
        QVERIFY(plot.contains(QPointF(m["x"].toDouble(), m["y"].toDouble())));
        if (i > 0) {
            const QVariantMap before = points[i - 1].toMap();
            QVERIFY(m["x"].toDouble() > before["x"].toDouble());
            const double dv = m["value"].toDouble() - before["value"].toDouble();
            const double dy = m["y"].toDouble() - before["y"].toDouble();
            QVERIFY(std::fabs(dv) < 1e-12 ? std::fabs(dy) < 1e-6 : (dv > 0) == (dy < 0));
        }
    }

    // A study still being filled: what is measured is drawn, no more.
    QVector<double> part = smallValues(s);
    part[s.cellIndex(2, 1, 1)] = NAN;
    model.show(s, part);
    QCOMPARE(chart->points().size(), 5);
}

void TestStudyCharts::interactionLinePerAppraiser()
{
    GaugeStudyModel model(nullptr, 0);
    const StudyRecord s = smallStudy();
    model.show(s, smallValues(s));
    StudyInteractionPlot plot;
    plot.setStudy(&model);
    render(plot, QSize(362, 220));
    QVERIFY(plot.levels().isEmpty());
    const QVariantList points = plot.points();
    QCOMPARE(points.size(), 6);
    for (int i = 0; i < 6; ++i) {
        const QVariantMap m = points[i].toMap();
        const int a = i / 3, p = i % 3;
        QCOMPARE(m["series"].toString(), QString(QChar('A' + a)));
        QCOMPARE(m["slot"].toInt(), p); // over the parts, the appraisers on the same places
        QVERIFY(std::fabs(m["value"].toDouble() - (small[a][0][p] + small[a][1][p]) / 2) < 1e-12);
    }
    // Part 3: A's average (3.2) above B's (2.95), the same x.
    const QVariantMap a3 = points[2].toMap(), b3 = points[5].toMap();
    QCOMPARE(a3["x"].toDouble(), b3["x"].toDouble());
    QVERIFY(a3["y"].toDouble() < b3["y"].toDouble());
}

void TestStudyCharts::readingsFarFromZero()
{
    // A step of the scale far below the readings' precision: the grid must still end.
    StudyRecord s = smallStudy();
    QVector<double> v = smallValues(s);
    for (double &x : v)
        x = 1e12 + x * 1e-5;
    GaugeStudyModel model(nullptr, 0);
    model.show(s, v);
    StudyRangeChart range;
    StudyAverageChart average;
    StudyInteractionPlot interaction;
    for (StudyPlot *chart : std::initializer_list<StudyPlot *>{&range, &average, &interaction}) {
        chart->setStudy(&model);
        render(*chart, QSize(362, 220));
        QCOMPARE(chart->points().size(), 6);
    }
}

void TestStudyCharts::runChartBandIsTheStudysShare_data()
{
    QTest::addColumn<double>("share");
    QTest::newRow("0.1 T") << 0.1;
    QTest::newRow("0.15 T") << 0.15;
}

void TestStudyCharts::runChartBandIsTheStudysShare()
{
    QFETCH(double, share);
    StudyRecord s;
    s.kind = StudyRecord::Type1;
    s.parts = 1;
    s.trials = 25;
    s.appraisers = QStringList{"A"};
    s.reference = 10;
    s.tolerance = 2;
    s.cgkShare = share;
    QVector<double> v;
    for (int i = 0; i < 25; ++i)
        v << 10.0 + ((i * 7) % 5 - 2) * 0.05;
    GaugeStudyModel model(nullptr, 0);
    model.show(s, v);
    StudyRunChart run;
    run.setStudy(&model);
    const QImage image = render(run, QSize(362, 240));
    const QRectF plot = run.plotArea();
    const double mean = std::accumulate(v.begin(), v.end(), 0.0) / v.size();
    const QVector<double> want{10 + share * 2, 10, 10 - share * 2, mean};
    const QVariantList levels = run.levels();
    QCOMPARE(levels.size(), 4);
    for (int i = 0; i < 4; ++i) {
        const QVariantMap m = levels[i].toMap();
        QVERIFY2(std::fabs(m["value"].toDouble() - want[i]) < 1e-12,
                 qPrintable(m["label"].toString()));
        if (i != 1 && i != 3)
            QVERIFY(lineAt(image, plot, m["y"].toDouble(), true));
    }
    QVERIFY(levels[0].toMap()["label"].toString().startsWith(
        QStringLiteral("xm+%1T").arg(QString::number(share).replace('.', ','))));
    QVERIFY(lineAt(image, plot, levels[1].toMap()["y"].toDouble(), false));
    QCOMPARE(run.points().size(), 25);
    // An R&R's charts have nothing to draw of a type 1 study, and the reverse.
    StudyRangeChart range;
    range.setStudy(&model);
    QVERIFY(range.points().isEmpty());
    const StudyRecord rr = smallStudy();
    model.show(rr, smallValues(rr));
    QVERIFY(run.points().isEmpty() && run.levels().isEmpty());
}

void TestStudyCharts::pageHoldsTheStudy_data()
{
    QTest::addColumn<bool>("type1");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("R&R") << false
                         << QStringList{"Страница R&R",
                                        "Система измерений",
                                        "Метод средних и размахов",
                                        "Дисперсионный анализ",
                                        "Взаимодействие",
                                        "Карта средних X̄ по операторам",
                                        "Карта размахов R по операторам",
                                        "Взаимодействие оператор × деталь",
                                        "UCL 0.65"};
    QTest::newRow("type 1") << true
                            << QStringList{"Страница типа 1", "средство измерения", "Cgk",
                                           "Исследование типа 1: замеры по порядку",
                                           "xm+0,1T 10.200"};
}

void TestStudyCharts::pageHoldsTheStudy()
{
    QFETCH(bool, type1);
    QFETCH(QStringList, texts);
    QTemporaryDir dir;
    GaugeStudyModel model(nullptr, 0);
    if (type1) {
        StudyRecord s;
        s.kind = StudyRecord::Type1;
        s.parts = 1;
        s.trials = 25;
        s.appraisers = QStringList{"A"};
        s.reference = 10;
        s.tolerance = 2;
        QVector<double> v;
        for (int i = 0; i < 25; ++i)
            v << 10.0 + ((i * 3) % 7 - 3) * 0.01;
        model.show(s, v);
    } else {
        const StudyRecord s = smallStudy();
        model.show(s, smallValues(s));
    }
    const QString path = dir.filePath("study.pdf");
    QString error;
    QVERIFY(writeStudyPdf(&model, texts.first(), path, &error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().startsWith("%PDF"));
    const QString text = pdfText(path);
    for (const QString &t : texts)
        QVERIFY2(text.contains(t), qPrintable(t + " not in:\n" + text));
    // The figures as the screen shows them.
    QString verdict;
    const QList<StudyFigure> figures = studyFigures(model.record(), model.values(), &verdict);
    QVERIFY(!figures.isEmpty());
    QVERIFY(text.simplified().contains(verdict.simplified().left(30)));
    for (const StudyFigure &f : figures)
        if (!f.heading && std::isfinite(f.value))
            QVERIFY2(text.contains(QString::number(f.value, 'f', f.decimals)), qPrintable(f.label));

    QVERIFY(!writeStudyPdf(&model, texts.first(), dir.filePath("no/such/study.pdf"), &error));
    QVERIFY(error.contains("study.pdf"));
}

void TestStudyCharts::viewShowsTheCharts_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("type1");
    QTest::newRow("R&R 374x480") << QSize(374, 480) << false;
    QTest::newRow("R&R 1280x1000") << QSize(1280, 1000) << false;
    QTest::newRow("type 1 374x480") << QSize(374, 480) << true;
}

void TestStudyCharts::viewShowsTheCharts()
{
    QFETCH(QSize, size);
    QFETCH(bool, type1);
    registerSceneTypes();
    QTemporaryDir dir;
    Journal journal;
    QVERIFY(journal.open(dir.filePath("measurements.sqlite")));
    GaugeStudyModel model(&journal, 0);
    if (type1) {
        model.plan(true, 1, "A", 1, 25, false);
        QVERIFY(model.start(10, 2, "мм"));
        for (int i = 0; i < 25; ++i)
            QVERIFY(model.take(10.0 + ((i * 3) % 7 - 3) * 0.02));
    } else {
        model.plan(false, 10, "A, B, C", 3, 3, false);
        QVERIFY(model.start(NAN, 8, "мм"));
        for (int a = 0; a < 3; ++a)
            for (int t = 0; t < 3; ++t)
                for (int p = 0; p < 10; ++p)
                    QVERIFY(model.take(manual[a][t][p]));
    }
    QVERIFY(model.complete());

    QQuickWidget view;
    view.setResizeMode(QQuickWidget::SizeViewToRootObject);
    view.setSource(QUrl("qrc:/indicator.qml"));
    QCOMPARE(view.status(), QQuickWidget::Ready);
    QQuickItem *root = view.rootObject();
    root->setProperty("scaleX", size.width());
    root->setProperty("scaleY", size.height());
    view.resize(size);
    root->setProperty("studyModel", QVariant::fromValue<QObject *>(&model));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    auto item = [&](const char *name) { return root->findChild<QQuickItem *>(name); };
    QQuickItem *results = item("flStudyResults");
    QVERIFY(results);
    QTRY_VERIFY(results->isVisible());
    const QStringList shown =
        type1 ? QStringList{"itStudyRunChart"}
              : QStringList{"itStudyAverageChart", "itStudyRangeChart", "itStudyInteraction"};
    const QStringList all{"itStudyRunChart", "itStudyAverageChart", "itStudyRangeChart",
                          "itStudyInteraction"};
    for (const QString &name : all) {
        QQuickItem *chart = item(qPrintable(name));
        QVERIFY2(chart, qPrintable(name));
        QCOMPARE(chart->isVisible(), shown.contains(name));
        if (!shown.contains(name))
            continue;
        // Inside the view's width, tall enough to read, the study's points drawn.
        const QRectF r =
            chart->mapRectToItem(results, QRectF(0, 0, chart->width(), chart->height()));
        QVERIFY2(r.left() >= 0 && r.right() <= results->width() + 0.5, qPrintable(name));
        QVERIFY2(chart->height() >= 200 && chart->width() >= 300, qPrintable(name));
        QVERIFY(chart->property("fontSize").toInt() >= 11);
        const int points = qobject_cast<StudyPlot *>(chart)->points().size();
        QCOMPARE(points, type1 ? 25 : 30);
    }
    if (size.width() >= 1000) {
        // Two abreast: the R chart beside the X-bar chart.
        QCOMPARE(item("itStudyRangeChart")->y(), item("itStudyAverageChart")->y());
        QVERIFY(item("itStudyRangeChart")->property("fontSize").toInt() >= 14);
    }

    // The window's page: the indicator's title over the study.
    const QString page = dir.filePath("view.pdf");
    QVERIFY(model.savePdf(page));
    const QString text = pdfText(page);
    QVERIFY2(text.contains(model.reportTitle().section('\n', 0, 0)), qPrintable(text));
    QVERIFY(text.contains(type1 ? "Cgk" : "Карта размахов R по операторам"));
    QVERIFY(!model.savePdf(dir.filePath("no/such/view.pdf")));
    QVERIFY(model.lastError().contains("view.pdf"));

    // The button asks the window for the page.
    QSignalSpy asked(root, SIGNAL(sigStudyPdf()));
    QObject *button = root->findChild<QObject *>("btStudyPdf");
    QVERIFY(button);
    QMetaObject::invokeMethod(button, "clicked");
    QCOMPARE(asked.count(), 1);

    const QByteArray shots = qgetenv("STUDY_SHOTS");
    if (!shots.isEmpty()) {
        // Scrolled to the charts.
        QQuickItem *first = item(type1 ? "itStudyRunChart" : "itStudyAverageChart");
        auto *content = results->property("contentItem").value<QQuickItem *>();
        const double top = first->mapToItem(content, QPointF(0, 0)).y() - 60;
        const double most = results->property("contentHeight").toDouble() - results->height();
        results->setProperty("contentY", std::max(0.0, std::min(top, most)));
        view.grabFramebuffer().save(QStringLiteral("%1/h29-charts%2-%3x%4.png")
                                        .arg(QString::fromLocal8Bit(shots))
                                        .arg(type1 ? "-type1" : "")
                                        .arg(size.width())
                                        .arg(size.height()));
    }
}

QTEST_MAIN(TestStudyCharts)
#include "tst_studycharts.moc"

#include "chartplot.h"
#include "chartstore.h"
#include "resultsaver.h"
#include "sceneengine.h"

#include <QElapsedTimer>
#include <QJSEngine>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace
{

qint64 localMs(int h, int m, int s, int ms)
{
    return QDateTime(QDate(2026, 3, 2), QTime(h, m, s, ms)).toMSecsSinceEpoch();
}

} // namespace

class TstChart : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void initialProperties();
    void automaticRecordingEndsItself();
    void manualRecording();
    void captureButtonOnlyWhileRecordingByHand();
    void extremesAndClear();
    void verticalScale_data();
    void verticalScale();
    void scaleLimitedToCanvas();
    void timeGrid_data();
    void timeGrid();
    void placementBeforeAndAfterWindowFills();
    void visibleWindowFoundByTime();
    void zoomButtons_data();
    void zoomButtons();
    void wheel_data();
    void wheel();
    void fillTextCSV_data();
    void fillTextCSV();
    void exportButtonsThroughSaver();
    void zeroButton();
    void round10LikeScript_data();
    void round10LikeScript();
    void storeKeepsTimeOrder();
    void picture();

private:
    QQuickItem *item(const QString &name);
    void click(const QString &name);
    void addPoints(int n, qint64 start, int stepMs, double (*value)(int));
    void sendWheel(int angle);

    std::unique_ptr<QQuickWidget> view;
    QObject *chart = nullptr;
    QObject *host = nullptr;
    QObject *bridge = nullptr;
    ChartStore *store = nullptr;
    ChartPlot *plot = nullptr;
};

void TstChart::initTestCase()
{
    registerSceneTypes();
}

void TstChart::init()
{
    view.reset(new QQuickWidget);
    view->setResizeMode(QQuickWidget::SizeRootObjectToView);
    view->resize(640, 420);
    view->setSource(QUrl(QStringLiteral("qrc:/chartwrap.qml")));
    QCOMPARE(view->status(), QQuickWidget::Ready);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QQuickItem *root = view->rootObject();
    chart = root->findChild<QObject *>(QStringLiteral("statChart"));
    host = root;
    bridge = root->findChild<QObject *>(QStringLiteral("bridge"));
    store = root->findChild<ChartStore *>(QStringLiteral("lmDataChart"));
    plot = root->findChild<ChartPlot *>(QStringLiteral("chartPlot"));
    QVERIFY(chart && bridge && store && plot);
}

void TstChart::cleanup()
{
    view.reset();
    chart = host = bridge = nullptr;
    store = nullptr;
    plot = nullptr;
}

QQuickItem *TstChart::item(const QString &name)
{
    auto *i = view->rootObject()->findChild<QQuickItem *>(name);
    if (!i)
        qWarning() << "no item" << name;
    return i;
}

void TstChart::click(const QString &name)
{
    QQuickItem *i = item(name);
    QVERIFY(i);
    QVERIFY2(i->isVisible() && i->isEnabled(), qPrintable(name));
    const QPointF c = i->mapToScene(QPointF(i->width() / 2, i->height() / 2));
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, c.toPoint());
}

void TstChart::addPoints(int n, qint64 start, int stepMs, double (*value)(int))
{
    for (int i = 0; i < n; ++i) {
        const double v = value(i);
        store->appendAt(double(start + qint64(i) * stepMs), v);
        chart->setProperty("countMess", chart->property("countMess").toInt() + 1);
        if (v > chart->property("maxMess").toDouble())
            chart->setProperty("maxMess", v);
        if (v < chart->property("minMess").toDouble())
            chart->setProperty("minMess", v);
    }
}

void TstChart::sendWheel(int angle)
{
    const QPointF c = plot->mapToScene(QPointF(plot->width() / 2, plot->height() / 2));
    QWheelEvent e(c, view->mapToGlobal(c.toPoint()), QPoint(), QPoint(0, angle), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view.get(), &e);
}

void TstChart::initialProperties()
{
    QCOMPARE(chart->property("blRun").toBool(), false);
    QCOMPARE(chart->property("blMode").toBool(), false);
    QCOMPARE(chart->property("maxSizeMess").toInt(), 100);
    QCOMPARE(chart->property("countMess").toInt(), 0);
    QCOMPARE(chart->property("period_ms").toInt(), 1000);
    QCOMPARE(chart->property("maxLenMess").toInt(), 100000);
    QCOMPARE(chart->property("dbHiLimit").toDouble(), 30.0);
    QCOMPARE(chart->property("dbLoLimit").toDouble(), -30.0);
    QCOMPARE(chart->property("iGaugeUnit").toDouble(), 1.0);
    QCOMPARE(chart->property("strMessUnit").toString(), QStringLiteral("Не определен"));
    QCOMPARE(chart->property("txFormula").toString(), QStringLiteral("Формула не задана"));
    QCOMPARE(chart->property("maxMess").toDouble(), -65535.0);
    QCOMPARE(chart->property("minMess").toDouble(), 65535.0);
    QCOMPARE(chart->property("countFlex").toInt(), 10);
    QCOMPARE(chart->property("shiftSec").toInt(), 0);
    QCOMPARE(item("btStartStop")->property("source").toString(),
             QStringLiteral("qrc:/Play-1-Pressed-icon.png"));
    QCOMPARE(item("btStartStop")->property("tip").toString(),
             QStringLiteral("Начать построение графика"));
}

void TstChart::automaticRecordingEndsItself()
{
    chart->setProperty("blMode", true);
    chart->setProperty("period_ms", 100);
    chart->setProperty("maxLenMess", 2000);
    QObject *timer = chart->findChild<QObject *>(QStringLiteral("timerAuto"));
    QVERIFY(timer);
    QElapsedTimer clock;
    clock.start();
    click(QStringLiteral("btStartStop"));
    QCOMPARE(chart->property("blRun").toBool(), true);
    QCOMPARE(timer->property("running").toBool(), true);
    QCOMPARE(timer->property("interval").toInt(), 100);
    QCOMPARE(item("btStartStop")->property("source").toString(),
             QStringLiteral("qrc:/PauseNormal.png"));
    QTRY_VERIFY_WITH_TIMEOUT(!chart->property("blRun").toBool(), 15000);
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(chart->property("countMess").toInt(), 20);
    QCOMPARE(store->count(), 20);
    QCOMPARE(timer->property("running").toBool(), false);
    // 20 intervals of 100 ms; a loaded machine may only be late.
    QVERIFY2(elapsed >= 1900, qPrintable(QString::number(elapsed)));
    QVERIFY2(elapsed < 8000, qPrintable(QString::number(elapsed)));
    // Nothing more arrives once it has stopped.
    QTest::qWait(300);
    QCOMPARE(store->count(), 20);
}

void TstChart::manualRecording()
{
    QObject *repaint = chart->findChild<QObject *>(QStringLiteral("timerRepaint"));
    QVERIFY(repaint);
    bridge->setProperty("mess", 4.5);
    // Manual mode takes a point on command even while stopped.
    chart->setProperty("inputDataCommand", 1);
    QCOMPARE(chart->property("inputDataCommand").toInt(), 0);
    QCOMPARE(chart->property("countMess").toInt(), 1);
    QCOMPARE(store->messAt(0), 4.5);
    QVERIFY(qAbs(store->timeAt(0) - QDateTime::currentMSecsSinceEpoch()) < 1000);

    chart->setProperty("blRun", true);
    QCOMPARE(repaint->property("running").toBool(), true);
    QCOMPARE(chart->findChild<QObject *>(QStringLiteral("timerAuto"))->property("running").toBool(),
             false);
    bridge->setProperty("mess", -2.0);
    click(QStringLiteral("btCapture"));
    QCOMPARE(chart->property("countMess").toInt(), 2);
    QCOMPARE(store->messAt(1), -2.0);
    click(QStringLiteral("btStartStop"));
    QCOMPARE(chart->property("blRun").toBool(), false);
    QCOMPARE(repaint->property("running").toBool(), false);

    // Automatic mode, stopped: a command records nothing.
    chart->setProperty("blMode", true);
    chart->setProperty("inputDataCommand", 1);
    QCOMPARE(chart->property("countMess").toInt(), 2);
    QCOMPARE(chart->property("inputDataCommand").toInt(), 0);
}

void TstChart::captureButtonOnlyWhileRecordingByHand()
{
    struct Case {
        bool mode, run, shown;
    };
    for (const Case c : {Case{false, false, false}, Case{false, true, true},
                         Case{true, true, false}, Case{true, false, false}}) {
        chart->setProperty("blMode", c.mode);
        chart->setProperty("blRun", c.run);
        QCOMPARE(item("btCapture")->isVisible(), c.shown);
        QCOMPARE(item("btStartStop")->isVisible(), true);
    }
}

void TstChart::extremesAndClear()
{
    // Points are kept as the chart's one decimal shows them, without the float's tail.
    for (double v : {3.0, -7.25, 12.5, 0.0, double(17.3f)}) {
        bridge->setProperty("mess", v);
        chart->setProperty("inputDataCommand", 1);
    }
    QVERIFY(chart->property("maxMess").toDouble() == 17.3);
    QVERIFY(chart->property("minMess").toDouble() == -7.2);
    QCOMPARE(chart->property("countMess").toInt(), 5);
    QVERIFY(store->messAt(1) == -7.2);
    QVERIFY(store->messAt(4) == 17.3);
    click(QStringLiteral("btClear"));
    QCOMPARE(chart->property("countMess").toInt(), 0);
    QCOMPARE(store->count(), 0);
    QCOMPARE(chart->property("maxMess").toDouble(), -65535.0);
    QCOMPARE(chart->property("minMess").toDouble(), 65535.0);
}

void TstChart::verticalScale_data()
{
    QTest::addColumn<int>("points");
    QTest::addColumn<double>("spread");
    QTest::addColumn<bool>("flexible");
    QTest::newRow("10 points, spread 100") << 10 << 100.0 << false;
    QTest::newRow("11 points, spread 100") << 11 << 100.0 << true;
    QTest::newRow("11 points, spread 10") << 11 << 10.0 << false;
    QTest::newRow("11 points, spread 10.5") << 11 << 10.5 << true;
    QTest::newRow("500 points, spread 3") << 500 << 3.0 << false;
    QTest::newRow("1 point") << 1 << 0.0 << false;
}

void TstChart::verticalScale()
{
    QFETCH(int, points);
    QFETCH(double, spread);
    QFETCH(bool, flexible);
    chart->setProperty("iGaugeUnit", 2.0);
    static double s;
    s = spread;
    addPoints(points, QDateTime::currentMSecsSinceEpoch() - 10000, 10,
              [](int i) { return i == 0 ? 5.0 : (i == 1 ? 5.0 + s : 5.0 + s / 2); });
    QVariant ret;
    QMetaObject::invokeMethod(chart, "flexibleY", Q_RETURN_ARG(QVariant, ret));
    QCOMPARE(ret.toBool(), flexible);
    QCOMPARE(plot->flexibleY(), flexible);

    const double h = plot->height();
    const double ys = h / 12;
    if (flexible) {
        QCOMPARE(plot->calcMessToY(5.0 + spread), ys);
        QCOMPARE(plot->calcMessToY(5.0), h - ys);
        QCOMPARE(plot->calcMessToY(5.0 + spread / 2), h / 2);
        QCOMPARE(plot->calcAbcissToY(), h - ys);
    } else {
        // Plus and minus 60 divisions of 2 over the full height.
        QCOMPARE(plot->calcMessToY(0), h / 2);
        QCOMPARE(plot->calcMessToY(120), 0.0);
        QCOMPARE(plot->calcMessToY(-120), 12 * ys);
        QCOMPARE(plot->calcMessToY(60), h / 4);
        QCOMPARE(plot->calcAbcissToY(), h / 2);
    }
}

void TstChart::scaleLimitedToCanvas()
{
    const double h = plot->height();
    QCOMPARE(plot->calcMessToY(1e6), 0.0);
    QCOMPARE(plot->calcMessToY(-1e6), h);
    // A division value rounded down to 0 must not break the scale.
    chart->setProperty("iGaugeUnit", 0);
    QCOMPARE(plot->calcMessToY(0), h / 2);
}

void TstChart::timeGrid_data()
{
    QTest::addColumn<int>("window");
    QTest::addColumn<double>("lines");
    QTest::addColumn<double>("factor");
    QTest::newRow("5") << 5 << 40.0 << 0.125;
    QTest::newRow("10") << 10 << 40.0 << 0.25;
    QTest::newRow("26") << 26 << 26.0 << 1.0;
    QTest::newRow("25") << 25 << 50.0 << 0.5;
    QTest::newRow("50") << 50 << 50.0 << 1.0;
    QTest::newRow("100") << 100 << 50.0 << 2.0;
    QTest::newRow("125") << 125 << 31.25 << 4.0;
    QTest::newRow("250") << 250 << 31.25 << 8.0;
    QTest::newRow("1000") << 1000 << 31.25 << 32.0;
}

void TstChart::timeGrid()
{
    QFETCH(int, window);
    QFETCH(double, lines);
    QFETCH(double, factor);
    chart->setProperty("maxSizeMess", window);
    QCOMPARE(plot->timeGridLines(), lines);
    QCOMPARE(plot->timeGridFactor(), factor);
    // Lines x f always span the window.
    QCOMPARE(lines * factor, double(window));
}

void TstChart::placementBeforeAndAfterWindowFills()
{
    const double w = plot->width();
    const double xo = w * 3 / 40;
    const qint64 t0 = localMs(10, 0, 0, 0);
    // Window of 100 s, 60 s recorded: positions from the first point at the left margin.
    addPoints(61, t0, 1000, [](int i) { return double(i); });
    plot->setNowTime(double(t0 + 60000));
    QCOMPARE(plot->recordedSpan(), 60.0);
    QCOMPARE(plot->calcMessToX(double(t0)), xo);
    QCOMPARE(plot->calcMessToX(double(t0 + 50000)), xo + 0.5 * (w - xo));
    QCOMPARE(plot->firstDrawn(), 0);
    QCOMPARE(plot->lastDrawn(), 60);
    QVERIFY(plot->checkDrawMessX(double(t0 + 60000)));

    // 150 s recorded: the newest point at the right edge, older ones to its left.
    addPoints(90, t0 + 61000, 1000, [](int i) { return double(i); });
    plot->setNowTime(double(t0 + 150000));
    QCOMPARE(plot->calcMessToX(double(t0 + 150000)), w);
    QCOMPARE(plot->calcMessToX(double(t0 + 100000)), w - 0.5 * (w - xo));
    QVERIFY(!plot->checkDrawMessX(double(t0 + 10000)));
    QVERIFY(plot->checkDrawMessX(double(t0 + 60000)));
    // One point beyond each edge is drawn so that the lines reach the border.
    QCOMPARE(plot->firstDrawn(), 49);
    QCOMPARE(plot->lastDrawn(), 150);

    // Scrolled back 30 s: the point 30 s old sits at the right edge.
    chart->setProperty("shiftSec", 30);
    QCOMPARE(plot->calcMessToX(double(t0 + 120000)), w);
    QCOMPARE(plot->firstDrawn(), 19);
    QCOMPARE(plot->lastDrawn(), 121);
    QVERIFY(!plot->checkDrawMessX(double(t0 + 140000)));

    // The transition is continuous: at exactly one window both formulas agree.
    chart->setProperty("shiftSec", 0);
    store->clear();
    addPoints(101, t0, 1000, [](int i) { return double(i); });
    plot->setNowTime(double(t0 + 100000));
    QCOMPARE(plot->calcMessToX(double(t0)), xo);
    QCOMPARE(plot->calcMessToX(double(t0 + 100000)), w);
}

void TstChart::visibleWindowFoundByTime()
{
    const qint64 t0 = localMs(8, 0, 0, 0);
    addPoints(100000, t0, 100, [](int i) { return double(i % 50); });
    plot->setNowTime(double(t0 + 99999 * 100));
    // 100 s at 100 ms: a thousand points and one beyond each edge.
    const int first = plot->firstDrawn();
    const int last = plot->lastDrawn();
    QCOMPARE(last, 99999);
    QCOMPARE(first, 98998);
    chart->setProperty("shiftSec", 5000);
    QCOMPARE(plot->lastDrawn(), 50000);
    QCOMPARE(plot->firstDrawn(), 48998);
}

void TstChart::zoomButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("afterOne");
    QTest::addColumn<int>("limit");
    QTest::newRow(">") << "btZoomIn" << 100 << 125 << 250;
    QTest::newRow("> near the top") << "btZoomIn" << 240 << 250 << 250;
    QTest::newRow("<") << "btZoomOut" << 100 << 75 << 5;
    QTest::newRow("< near the bottom") << "btZoomOut" << 6 << 5 << 5;
}

void TstChart::zoomButtons()
{
    QFETCH(QString, button);
    QFETCH(int, start);
    QFETCH(int, afterOne);
    QFETCH(int, limit);
    chart->setProperty("maxSizeMess", start);
    click(button);
    QCOMPARE(chart->property("maxSizeMess").toInt(), afterOne);
    int previous = afterOne;
    for (int i = 0; i < 30; ++i) {
        click(button);
        const int now = chart->property("maxSizeMess").toInt();
        if (limit > start)
            QVERIFY(now <= limit && now >= previous);
        else
            QVERIFY(now >= limit && now <= previous);
        previous = now;
    }
    QCOMPARE(previous, limit);
    QVERIFY(plot->property("maxSizeMess").toDouble() == double(limit));
}

void TstChart::wheel_data()
{
    QTest::addColumn<bool>("recording");
    QTest::addColumn<int>("angle");
    QTest::addColumn<int>("notches");
    QTest::addColumn<int>("expected");
    QTest::newRow("stopped, towards the user") << false << -120 << 1 << 10;
    QTest::newRow("stopped, three notches") << false << -120 << 3 << 30;
    QTest::newRow("stopped, away at now") << false << 120 << 1 << 0;
    // Span 300 s, window 100 s: at most 300 - 95 seconds back.
    QTest::newRow("stopped, limited") << false << -120 << 40 << 205;
    QTest::newRow("recording") << true << -120 << 3 << 0;
}

void TstChart::wheel()
{
    QFETCH(bool, recording);
    QFETCH(int, angle);
    QFETCH(int, notches);
    QFETCH(int, expected);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    addPoints(301, now - 300000, 1000, [](int i) { return double(i % 7); });
    if (recording)
        chart->setProperty("blRun", true);
    else
        plot->setNowTime(double(now));
    for (int i = 0; i < notches; ++i)
        sendWheel(angle);
    QCOMPARE(chart->property("shiftSec").toInt(), expected);
    QCOMPARE(plot->property("shiftSec").toDouble(), double(expected));
    if (!recording && expected > 0) {
        // Away from the user moves back towards now.
        sendWheel(120);
        QCOMPARE(chart->property("shiftSec").toInt(), expected - 10);
    }
}

void TstChart::fillTextCSV_data()
{
    QTest::addColumn<bool>("dopusk");
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<QString>("expected");
    const QString points = QStringLiteral("Время замера;Измеренное значение\n"
                                          "10:15:02.345;12.5\n"
                                          "10:15:07.010;-3.0\n"
                                          "10:15:07.999;0.1\n");
    QTest::newRow("tolerance on, manual")
        << true << false
        << QStringLiteral("Формула;Вал : 2 * Д1\nРежим;Ручной\nЕдиница измерения;мкм\n\n"
                          "Произведено замеров;3\nВерхнее допустимое значение;50.5\n"
                          "Нижнее допустимое значение;-50\n\n") +
               points;
    QTest::newRow("tolerance off, automatic")
        << false << true
        << QStringLiteral("Формула;Вал : 2 * Д1\nРежим;Автоматический\nЕдиница измерения;мкм\n\n"
                          "Произведено замеров;3\n\n") +
               points;
}

void TstChart::fillTextCSV()
{
    QFETCH(bool, dopusk);
    QFETCH(bool, automatic);
    QFETCH(QString, expected);
    chart->setProperty("dopusk", dopusk);
    chart->setProperty("blMode", automatic);
    chart->setProperty("txFormula", QStringLiteral("Вал : 2 * Д1"));
    chart->setProperty("strMessUnit", QStringLiteral("мкм"));
    chart->setProperty("dbHiLimit", 50.5);
    chart->setProperty("dbLoLimit", -50);
    chart->setProperty("accuracy", 1);
    store->appendAt(double(localMs(10, 15, 2, 345)), 12.46);
    store->appendAt(double(localMs(10, 15, 7, 10)), -3.0);
    store->appendAt(double(localMs(10, 15, 7, 999)), 0.05);
    chart->setProperty("countMess", 3);
    QMetaObject::invokeMethod(chart, "fillTextCSV");
    QCOMPARE(chart->property("textcsv").toString(), expected);
}

void TstChart::exportButtonsThroughSaver()
{
    QSignalSpy csv(chart, SIGNAL(sigClickedSaveCSV()));
    QSignalSpy xls(chart, SIGNAL(sigClickedSaveXLS()));
    store->appendAt(double(localMs(9, 0, 0, 5)), 1.25);
    chart->setProperty("countMess", 1);
    chart->setProperty("accuracy", 2);
    click(QStringLiteral("btSaveCSV"));
    QCOMPARE(csv.count(), 1);
    QCOMPARE(xls.count(), 0);
    const QString text = chart->property("textcsv").toString();
    QVERIFY(text.endsWith(QStringLiteral("09:00:00.005;1.25\n")));

    ResultSaver saver(nullptr);
    saver.pendingTables << text;
    QVERIFY(saver.saveToCSV(QStringLiteral("chart.csv"), false));
    QFile f(QStringLiteral("chart.csv"));
    QVERIFY(f.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString written = QString::fromLocal8Bit(f.readAll());
    QVERIFY2(written.contains(QStringLiteral("09:00:00,005;1,25\n")), qPrintable(written));

    // The text is rebuilt on every press: a new point shows up in the next export.
    store->appendAt(double(localMs(9, 0, 1, 0)), 2);
    chart->setProperty("countMess", 2);
    click(QStringLiteral("btSaveXLS"));
    QCOMPARE(xls.count(), 1);
    QVERIFY(chart->property("textcsv").toString().endsWith(QStringLiteral("09:00:01.000;2.00\n")));
    QVERIFY(
        chart->property("textcsv").toString().contains(QStringLiteral("Произведено замеров;2\n")));
}

void TstChart::zeroButton()
{
    bridge->setProperty("mess", 12.0);
    QCOMPARE(item("btZeroChart")->property("text").toString(), QStringLiteral("«0»"));
    click(QStringLiteral("btZeroChart"));
    QCOMPARE(bridge->property("zeroShift").toDouble(), -12.0);
    QCOMPARE(host->property("setZero").toBool(), true);
    QCOMPARE(item("btZeroChart")->property("text").toString(), QStringLiteral("«Ø»"));
    QCOMPARE(chart->property("inputDataChart").toDouble(), 0.0);
    bridge->setProperty("mess", 15.0);
    QCOMPARE(chart->property("inputDataChart").toDouble(), 3.0);
    click(QStringLiteral("btZeroChart"));
    QCOMPARE(bridge->property("zeroShift").toDouble(), 0.0);
    QCOMPARE(host->property("setZero").toBool(), false);
    QCOMPARE(chart->property("inputDataChart").toDouble(), 15.0);
    // Not while recording.
    chart->setProperty("blRun", true);
    QCOMPARE(item("btZeroChart")->isEnabled(), false);
}

void TstChart::round10LikeScript_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("n");
    const QList<QPair<double, int>> fixed = {
        {2.5, 0},   {-2.5, 0},  {1.5, 3},         {7, 2},     {0.1 + 0.2, 2},  {1e21, 2},
        {-0.04, 1}, {-0.05, 1}, {0.000001234, 7}, {1.005, 2}, {123456.789, 1}, {-65535, 1},
        {5e-7, 7},  {0, 3},     {-0.0, 2},        {1e20, 0},  {99.95, 1},      {2.675, 2},
    };
    for (const auto &c : fixed)
        QTest::newRow(qPrintable(QStringLiteral("%1 / %2").arg(c.first, 0, 'g', 17).arg(c.second)))
            << c.first << c.second;
    QRandomGenerator rng(7);
    for (int i = 0; i < 40; ++i) {
        const double v = (rng.generateDouble() - 0.5) * std::pow(10.0, rng.bounded(-6, 9));
        const int n = rng.bounded(0, 8);
        QTest::newRow(qPrintable(QStringLiteral("random %1").arg(i))) << v << n;
    }
}

void TstChart::round10LikeScript()
{
    QFETCH(double, value);
    QFETCH(int, n);
    // The scenes' own algorithm, run by the QML engine.
    QJSEngine js;
    QJSValue fn = js.evaluate(QStringLiteral(
        "(function(value, n) { var p = n >= 1 ? Math.pow(10, n) : 1;"
        " var v = Math.abs(value * p) >= 9007199254740992 ? value : Math.round(value * p) / p;"
        " var s = v.toString();"
        " if (n > 0 && s.indexOf('e-') >= 0) return v.toFixed(n);"
        " if (n > 0) { var dot = s.lastIndexOf('.');"
        "   if (dot >= 0) { while (s.length - dot - 1 < n) s += '0'; }"
        "   else { s += '.'; for (var i = 0; i < n; ++i) s += '0'; } }"
        " return s; })"));
    const QString expected = fn.call({QJSValue(value), QJSValue(n)}).toString();
    QCOMPARE(round10(value, n), expected);
}

void TstChart::storeKeepsTimeOrder()
{
    store->appendAt(1000, 1);
    store->appendAt(3000, 2);
    store->appendAt(2000, 3); // clock set back
    QCOMPARE(store->timeAt(2), qint64(3000));
    QCOMPARE(store->lowerBound(3000), 1);
    QCOMPARE(store->upperBound(3000), 3);
    QCOMPARE(store->lowerBound(0), 0);
    QCOMPARE(store->upperBound(5000), 3);
    const QVariantMap e = store->get(1);
    QCOMPARE(e.value(QStringLiteral("mess")).toDouble(), 2.0);
    QCOMPARE(e.value(QStringLiteral("time")).toDateTime().toMSecsSinceEpoch(), qint64(3000));
    QCOMPARE(store->rowCount(), 3);
    // Crossing a block boundary keeps every point where it was put.
    for (int i = 0; i < 20000; ++i)
        store->appendAt(4000 + i, i);
    QCOMPARE(store->count(), 20003);
    QCOMPARE(store->messAt(3 + 8191), 8191.0);
    QCOMPARE(store->messAt(3 + 8192), 8192.0);
    QCOMPARE(store->lowerBound(4000 + 12345), 3 + 12345);
}

void TstChart::picture()
{
    chart->setProperty("dbHiLimit", 40);
    chart->setProperty("dbLoLimit", -20);
    chart->setProperty("strMessUnit", QStringLiteral("мкм"));
    chart->setProperty("maxSizeMess", 40);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    addPoints(50, now - 49000, 1000, [](int i) { return 30 * std::sin(i / 5.0); });
    plot->setNowTime(double(now));
    plot->refresh();
    QTest::qWait(50);
    const QImage img = view->grabFramebuffer();
    QVERIFY2(!img.isNull(), "grab");
    QVERIFY(img.save(QStringLiteral("chart.png")));
    const QPointF origin = plot->mapToScene(QPointF(0, 0));
    auto pixel = [&](double x, double y) {
        return QColor(img.pixel(int(origin.x() + x), int(origin.y() + y)));
    };
    // Tolerance lines in red on the flexible scale, across the plot.
    QVERIFY(plot->flexibleY());
    const double yHi = plot->calcMessToY(40);
    const double yLo = plot->calcMessToY(-20);
    QCOMPARE(yHi, 0.0); // above the recorded maximum: on the canvas edge
    int redRow = 0;
    for (int dy = -1; dy <= 1; ++dy)
        if (pixel(plot->width() * 0.9, yLo + dy) == QColor(0xff, 0, 0))
            redRow++;
    QVERIFY(redRow >= 1);
    // The newest point in blue at the right edge.
    const double yLast = plot->calcMessToY(store->messAt(49));
    bool blue = false;
    for (int dx = 1; dx <= 3; ++dx)
        for (int dy = -1; dy <= 1 && !blue; ++dy)
            blue = pixel(plot->width() - dx, yLast + dy) == QColor(0, 0, 0xff);
    QVERIFY(blue);
    // 49 s recorded in a 40 s window: the scroll bar covers the newer part of the span.
    auto barAt = [&](double x) {
        for (int dx = 0; dx < 5; ++dx)
            if (pixel(x + dx, plot->height() - 7) != QColor(Qt::black))
                return false;
        return true;
    };
    QVERIFY(barAt(plot->width() * 0.6));
    QVERIFY(!barAt(plot->width() * 0.1));
    chart->setProperty("maxSizeMess", 100);
    plot->refresh();
    QTest::qWait(50);
    const QImage wide = view->grabFramebuffer();
    QVERIFY(wide.save(QStringLiteral("chart-wide.png")));
    bool bar = true;
    for (int dx = 0; dx < 5; ++dx)
        bar = bar && QColor(wide.pixel(int(origin.x() + plot->width() * 0.6 + dx),
                                       int(origin.y() + plot->height() - 7))) == QColor(Qt::black);
    QVERIFY(!bar);
}

QTEST_MAIN(TstChart)
#include "tst_chart.moc"

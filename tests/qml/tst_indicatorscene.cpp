// The indicator scene driven through the names, properties, functions and signals the
// indicator window uses.
#include "chartstore.h"
#include "sceneengine.h"

#include <QDateTime>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQmlListReference>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QQuickWidget>
#include <QSignalSpy>
#include <QtMath>
#include <QtTest>
#include <memory>

// Notes when and to what a property changed.
class ChangeRecorder : public QObject
{
    Q_OBJECT
public:
    ChangeRecorder(QObject *source, const char *property) : source(source), name(property)
    {
        const QMetaObject *mo = source->metaObject();
        const QMetaMethod notify = mo->property(mo->indexOfProperty(property)).notifySignal();
        connect(source, notify, this, metaObject()->method(metaObject()->indexOfSlot("record()")));
        clock.start();
    }
    QList<QPair<qint64, double>> changes;
    QElapsedTimer clock;

public slots:
    void record() { changes.append({clock.elapsed(), source->property(name).toDouble()}); }

private:
    QObject *source;
    const char *name;
};

class TstIndicatorScene : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void objectNames_data();
    void objectNames();
    void bridgePropertyOrder();
    void bridgeFollowsMessReal();
    void messAnimationSteps();
    void needleTurnsOnlyVisibly();
    void bridgeUnitTexts_data();
    void bridgeUnitTexts();
    void toleranceStatus_data();
    void toleranceStatus();
    void exorbitantFilter_data();
    void exorbitantFilter();
    void round10_data();
    void round10();
    void singleRecording();
    void dataButtonAlsoEmitsReleaseData();
    void rangeRecording();
    void rangePauseKeepsExtremes();
    void middleButtonOnlyInRangeMode();
    void modeChangeClearsTable();
    void clearCommand();
    void alarmOncePerTransition_data();
    void alarmOncePerTransition();
    void menuRemembersLastPage();
    void leavingPageApplies_data();
    void leavingPageApplies();
    void rangeModeControls();
    void gaugeStaysSquare_data();
    void gaugeStaysSquare();
    void needleLimitedOneDivisionPastLastMark_data();
    void needleLimitedOneDivisionPastLastMark();
    void marksAndLabelsForDivisionTwo();
    void dialRedrawsOnChange_data();
    void dialRedrawsOnChange();
    void digitsFitBesideLabels_data();
    void digitsFitBesideLabels();
    void resolutionFollowsUnit();
    void csvTextSingleMode();
    void csvTextRangeMode();
    void csvTextNamesStayOneField_data();
    void csvTextNamesStayOneField();
    void csvTextEmptyTable();
    void formulaText_data();
    void formulaText();
    void saveButtonRule();
    void autoSave();

private:
    QVariant js(const QString &code);
    QObject *obj(const QString &name);
    QVariant call(QObject *o, const char *fn, const QVariant &a = QVariant(),
                  const QVariant &b = QVariant(), int argc = 0);
    void setValue(double v); // writes messReal and waits until the animated value arrives
    void clickItem(const QString &name);
    QList<QQuickItem *> allItems(QQuickItem *top);
    QObject *needleRotation();

    std::unique_ptr<QQuickWidget> view;
    QQuickItem *root = nullptr;
    QObject *bridge = nullptr;
    QQuickItem *gauge = nullptr;
};

void TstIndicatorScene::init()
{
    registerSceneTypes(); // the scene holds the statistics chart
    view.reset(new QQuickWidget);
    view->setResizeMode(QQuickWidget::SizeViewToRootObject);
    view->setSource(QUrl("qrc:/indicator.qml"));
    QCOMPARE(view->status(), QQuickWidget::Ready);
    root = view->rootObject();
    QVERIFY(root);
    root->setProperty("scaleX", 374);
    root->setProperty("scaleY", 458);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    bridge = root->findChild<QObject *>("inputIndicator");
    gauge = root->findChild<QQuickItem *>("telvoGauge");
    QVERIFY(bridge);
    QVERIFY(gauge);
}

void TstIndicatorScene::cleanup()
{
    view.reset();
    root = nullptr;
    bridge = nullptr;
    gauge = nullptr;
}

QVariant TstIndicatorScene::js(const QString &code)
{
    QQmlExpression expr(qmlContext(root), root, code);
    QVariant v = expr.evaluate();
    if (expr.hasError())
        qWarning() << "expression failed:" << code << expr.error().toString();
    return v;
}

QObject *TstIndicatorScene::obj(const QString &name)
{
    QObject *o = root->findChild<QObject *>(name);
    if (!o)
        qWarning() << "no scene object" << name;
    return o;
}

QVariant TstIndicatorScene::call(QObject *o, const char *fn, const QVariant &a, const QVariant &b,
                                 int argc)
{
    QVariant ret;
    bool ok = false;
    if (argc == 0)
        ok = QMetaObject::invokeMethod(o, fn, Q_RETURN_ARG(QVariant, ret));
    else if (argc == 1)
        ok = QMetaObject::invokeMethod(o, fn, Q_RETURN_ARG(QVariant, ret), Q_ARG(QVariant, a));
    else
        ok = QMetaObject::invokeMethod(o, fn, Q_RETURN_ARG(QVariant, ret), Q_ARG(QVariant, a),
                                       Q_ARG(QVariant, b));
    if (!ok)
        qWarning() << "cannot invoke" << fn;
    return ret;
}

void TstIndicatorScene::setValue(double v)
{
    bridge->setProperty("messReal", v);
    QTRY_COMPARE_WITH_TIMEOUT(bridge->property("mess").toDouble(), v, 2000);
}

void TstIndicatorScene::clickItem(const QString &name)
{
    // positioners lay out on the next frame, so let one pass before reading the position
    QTest::qWait(100);
    auto *item = root->findChild<QQuickItem *>(name);
    QVERIFY2(item, qPrintable(name));
    QVERIFY2(item->isVisible() && item->isEnabled(), qPrintable(name));
    QPointF c = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QVERIFY2(view->rect().contains(c.toPoint()), qPrintable(name));
    // spaced so that two clicks never make a double click
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, c.toPoint(),
                      QGuiApplication::styleHints()->mouseDoubleClickInterval() + 20);
}

QObject *TstIndicatorScene::needleRotation()
{
    QObject *needle = gauge->findChild<QObject *>("needle");
    if (!needle)
        return nullptr;
    QQmlListReference transforms(needle, "transform");
    return transforms.count() == 1 ? transforms.at(0) : nullptr;
}

QList<QQuickItem *> TstIndicatorScene::allItems(QQuickItem *top)
{
    QList<QQuickItem *> out;
    for (QQuickItem *c : top->childItems()) {
        out << c;
        out << allItems(c);
    }
    return out;
}

void TstIndicatorScene::objectNames_data()
{
    QTest::addColumn<QString>("name");
    const char *names[] = {"tfFactor1",     "cbListDetect1", "tfIncert1",    "tfFactor2",
                           "cbListDetect2", "tfIncert2",     "tfDivider",    "tfName",
                           "tfUnitPoint",   "tfHiLimit",     "tfLoLimit",    "tfPriemka",
                           "tfPeriod",      "statChart",     "inputIndicator", "cbSortFormula",
                           "countGroupsF",  "automaticSave", "timerSave",    "tfAutoSave",
                           "tfHiLevelF",    "tfLoLevelF",    "lmMeasData",   "telvoGauge",
                           "itMeasure",     "itMenu",        "itMainGauge",  "itStrelka",
                           "itZifra",       "btMenu",        "btLeft",       "btSetNull",
                           "btRight",       "btData",        "btStartPause", "btStop",
                           "cbStrelka",     "cbZifra",       "cbMode",       "btSaveOption",
                           "tfNumberCharPoint", "dopusk",    "timerBuzzer",  "messText",
                           "peekMeas",      "cbStatistic"};
    for (const char *n : names)
        QTest::newRow(n) << QString(n);
}

void TstIndicatorScene::objectNames()
{
    QFETCH(QString, name);
    QVERIFY(root->findChild<QObject *>(name) != nullptr);
}

void TstIndicatorScene::bridgePropertyOrder()
{
    const QStringList expected = {"mess",
                                  "accuracy",
                                  "lowLimit",
                                  "highLimit",
                                  "unitPoint",
                                  "messUnit",
                                  "accurDivision",
                                  "transGauge",
                                  "messUnitDetect",
                                  "messReal",
                                  "mTranformFormulaReal",
                                  "blDetect1EnableInput",
                                  "blDetect2EnableInput",
                                  "blDetect1WorkInput",
                                  "blDetect2WorkInput",
                                  "blOverRange1",
                                  "blOverRange2",
                                  "enableSetZero",
                                  "priemka",
                                  "beforeSet",
                                  "dopusk",
                                  "zeroShift",
                                  "noLinkText",
                                  "spreadLimit",
                                  "rangeCheckPositions",
                                  "nominal",
                                  "subgroupSize",
                                  "subgroupS",
                                  "subgroupPresses",
                                  "chartRules"};
    const QMetaObject *mo = bridge->metaObject();
    QStringList own;
    for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i)
        own << QString::fromLatin1(mo->property(i).name());
    QCOMPARE(own, expected);
    QCOMPARE(bridge->property("accuracy").toInt(), 1);
    QCOMPARE(bridge->property("lowLimit").toDouble(), -50.0);
    QCOMPARE(bridge->property("highLimit").toDouble(), 50.0);
    QCOMPARE(bridge->property("unitPoint").toDouble(), 5.0);
    QCOMPARE(bridge->property("messUnit").toString(), QString());
    QCOMPARE(bridge->property("transGauge").toInt(), -1);
    QCOMPARE(bridge->property("blDetect1WorkInput").toBool(), true);
    QCOMPARE(bridge->property("dopusk").toBool(), true);
}

void TstIndicatorScene::bridgeFollowsMessReal()
{
    QElapsedTimer t;
    t.start();
    bridge->setProperty("messReal", 40.0);
    QCOMPARE(bridge->property("mTranformFormulaReal").toDouble(), 40.0);
    // animated, not a jump
    QVERIFY(bridge->property("mess").toDouble() < 40.0);
    QTRY_COMPARE(bridge->property("mess").toDouble(), 40.0);
    QVERIFY2(t.elapsed() >= 150, qPrintable(QString::number(t.elapsed())));
    QVERIFY2(t.elapsed() < 600, qPrintable(QString::number(t.elapsed())));
}

void TstIndicatorScene::messAnimationSteps()
{
    // In-out quadratic over 200 ms from the value shown to the new one, in steps of 40 ms at
    // most: each step lies on that curve at the time it is taken, the last one at the target.
    const double from = 0, to = 40;
    ChangeRecorder mess(bridge, "mess");
    bridge->setProperty("messReal", to);
    QTRY_COMPARE(bridge->property("mess").toDouble(), to);
    QTest::qWait(100);
    QVERIFY(mess.changes.size() >= 2);
    QVERIFY2(mess.changes.size() <= 7, qPrintable(QString::number(mess.changes.size())));
    QCOMPARE(mess.changes.last().second, to);
    const qint64 arrived = mess.changes.last().first;
    QVERIFY2(arrived >= 195, qPrintable(QString::number(arrived)));
    double previous = from;
    for (int i = 0; i + 1 < mess.changes.size(); ++i) {
        const double f = mess.changes[i].first / 200.0;
        const double eased = f < 0.5 ? 2 * f * f : 1 - 2 * (1 - f) * (1 - f);
        const double v = mess.changes[i].second;
        QVERIFY(v > previous && v < to);
        // a few milliseconds between taking the step and noting it, at the steepest slope
        QVERIFY2(qAbs(v - (from + (to - from) * eased)) <= (to - from) * 2 * 4 / 200.0,
                 qPrintable(QString("%1 ms: %2").arg(mess.changes[i].first).arg(v)));
        if (i > 0)
            QVERIFY(mess.changes[i].first - mess.changes[i - 1].first >= 35);
        previous = v;
    }
}

void TstIndicatorScene::needleTurnsOnlyVisibly()
{
    QObject *rotation = needleRotation();
    QVERIFY(rotation);
    setValue(10.0);
    QCOMPARE(rotation->property("angle").toDouble(), gauge->property("needleAngle").toDouble());

    // 0.001 um moves the tip by far less than a pixel: one turn, on arrival, to the exact angle
    ChangeRecorder angle(rotation, "angle");
    setValue(10.001);
    QCOMPARE(angle.changes.size(), 1);
    QCOMPARE(rotation->property("angle").toDouble(), gauge->property("needleAngle").toDouble());

    // a visible move is drawn on the way
    angle.changes.clear();
    setValue(30.0);
    QVERIFY(angle.changes.size() >= 2);
    QCOMPARE(rotation->property("angle").toDouble(), gauge->property("needleAngle").toDouble());

    // not turned while the digits-only view hides the dial, set right when it shows again
    obj("cbZifra")->setProperty("checked", true);
    QTRY_VERIFY(!gauge->isVisible());
    angle.changes.clear();
    setValue(-20.0);
    QCOMPARE(angle.changes.size(), 0);
    obj("cbStrelka")->setProperty("checked", true);
    QTRY_VERIFY(gauge->isVisible());
    QCOMPARE(rotation->property("angle").toDouble(), gauge->property("needleAngle").toDouble());
    QVERIFY(qAbs(gauge->property("needleAngle").toDouble() + 20.0 / 5.0 * 150.0 / 51.0) < 1e-9);
}

void TstIndicatorScene::bridgeUnitTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("unit");
    QTest::newRow("0 sensor unit") << 0 << "мкм";
    QTest::newRow("1 mm") << 1 << "мм";
    QTest::newRow("2 inch") << 2 << "inch";
    QTest::newRow("3 arc seconds") << 3 << "угл. сек.";
    QTest::newRow("7 other") << 7 << "мкм";
}

void TstIndicatorScene::bridgeUnitTexts()
{
    QFETCH(int, code);
    QFETCH(QString, unit);
    QSignalSpy spy(bridge, SIGNAL(sigChangeTransGauge()));
    bridge->setProperty("messUnitDetect", "мкм");
    QCOMPARE(spy.count(), 0);
    bridge->setProperty("transGauge", code);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(bridge->property("messUnit").toString(), unit);
    // a new sensor unit recomputes the text without the signal
    bridge->setProperty("messUnitDetect", "mkm2");
    QCOMPARE(spy.count(), 1);
    QCOMPARE(bridge->property("messUnit").toString(), unit == "мкм" ? QString("mkm2") : unit);
}

void TstIndicatorScene::toleranceStatus_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("dopusk");
    QTest::addColumn<bool>("over1");
    QTest::addColumn<bool>("over2");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("colour");
    QTest::newRow("44.9 inside") << 44.9 << true << false << false << 0 << "black";
    QTest::newRow("45 boundary") << 45.0 << true << false << false << 3 << "orange";
    QTest::newRow("50 on limit") << 50.0 << true << false << false << 2 << "tomato";
    QTest::newRow("-45 boundary") << -45.0 << true << false << false << 3 << "orange";
    QTest::newRow("-50.1 out") << -50.1 << true << false << false << 2 << "tomato";
    QTest::newRow("0 inside") << 0.0 << true << false << false << 0 << "black";
    QTest::newRow("off 60") << 60.0 << false << false << false << 0 << "black";
    QTest::newRow("off 45") << 45.0 << false << false << false << 0 << "black";
    QTest::newRow("over2 inside") << 1.0 << true << false << true << 1 << "cyan";
    QTest::newRow("over2 tolerance off") << 60.0 << false << false << true << 1 << "cyan";
    QTest::newRow("over1 out") << 70.0 << true << true << false << 1 << "cyan";
}

void TstIndicatorScene::toleranceStatus()
{
    QFETCH(double, value);
    QFETCH(bool, dopusk);
    QFETCH(bool, over1);
    QFETCH(bool, over2);
    QFETCH(int, status);
    QFETCH(QString, colour);
    bridge->setProperty("priemka", 5.0);
    bridge->setProperty("dopusk", dopusk);
    bridge->setProperty("blOverRange1", over1);
    bridge->setProperty("blOverRange2", over2);
    setValue(value);
    QCOMPARE(call(gauge, "getColorStatus").toInt(), status);
    QCOMPARE(call(gauge, "getColorMessText").toString(), colour);
    auto *digits = root->findChild<QObject *>("messText");
    QCOMPARE(digits->property("color").value<QColor>(), QColor(colour));
    // the tolerance check box mirrors the bridge
    QCOMPARE(obj("dopusk")->property("checked").toBool(), dopusk);
}

void TstIndicatorScene::exorbitantFilter_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("over");
    QTest::addColumn<QString>("digits");
    QTest::newRow("over positive") << 12.3 << true << "+^^^";
    QTest::newRow("over negative") << -0.4 << true << "-vvv";
    QTest::newRow("over zero") << 0.0 << true << "0.0";
    QTest::newRow("normal positive") << 12.34 << false << "12.3";
    QTest::newRow("normal negative") << -7.0 << false << "-7.0";
}

void TstIndicatorScene::exorbitantFilter()
{
    QFETCH(double, value);
    QFETCH(bool, over);
    QFETCH(QString, digits);
    bridge->setProperty("blDetect2EnableInput", true);
    bridge->setProperty("blOverRange2", over);
    setValue(value);
    QCOMPARE(root->findChild<QObject *>("messText")->property("text").toString(), digits);
    obj("cbZifra")->setProperty("checked", true);
    QCOMPARE(obj("cbStrelka")->property("checked").toBool(), false);
    QCOMPARE(obj("itStrelka")->property("visible").toBool(), false);
    QCOMPARE(obj("txZifraValue")->property("text").toString(), digits);
    QCOMPARE(obj("txZifraValue")->property("color").value<QColor>(),
             QColor(over ? "cyan" : "black"));
}

void TstIndicatorScene::round10_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("text");
    QTest::newRow("2.5 half up") << 2.5 << 0 << "3";
    QTest::newRow("-2.5 half towards +inf") << -2.5 << 0 << "-2";
    QTest::newRow("1.5 three decimals") << 1.5 << 3 << "1.500";
    QTest::newRow("7 two decimals") << 7.0 << 2 << "7.00";
    QTest::newRow("0.1+0.2") << 0.1 + 0.2 << 2 << "0.30";
    QTest::newRow("1e21 exponent") << 1e21 << 2 << "1e+21.00";
    QTest::newRow("-0.04 no minus zero") << -0.04 << 1 << "0.0";
    QTest::newRow("-3 one decimal") << -3.0 << 1 << "-3.0";
    // 1.005 * 100 is 100.49999999999999 in binary
    QTest::newRow("1.005 binary value") << 1.005 << 2 << "1.00";
    QTest::newRow("12.345 two") << 12.345 << 2 << "12.35";
    QTest::newRow("negative n as none") << 12.6 << -1 << "13";
    // An inch value below a millionth, which the script would write 5e-7.
    QTest::newRow("5e-7 seven decimals") << 5e-7 << 7 << "0.0000005";
    QTest::newRow("-4e-7 seven decimals") << double(-4e-7f) << 7 << "-0.0000004";
}

void TstIndicatorScene::round10()
{
    QFETCH(double, value);
    QFETCH(int, n);
    QFETCH(QString, text);
    QCOMPARE(call(gauge, "round10", value, n, 2).toString(), text);
}

void TstIndicatorScene::singleRecording()
{
    QSignalSpy send(root, SIGNAL(sigSendMeasurementMessage()));
    QSignalSpy released(root, SIGNAL(sigReleaseData()));
    QObject *model = obj("lmMeasData");
    bridge->setProperty("messReal", 12.54);
    const QDateTime before = QDateTime::currentDateTime();
    call(root, "releaseData");
    QCOMPARE(model->property("count").toInt(), 1);
    // Kept and sent as the one decimal shows it.
    QVERIFY(js("lmMeasData.get(0).meas").toDouble() == 12.5);
    QDateTime taken = js("lmMeasData.get(0).time").toDateTime();
    QVERIFY(qAbs(taken.msecsTo(before)) < 1000);
    QVERIFY(root->property("sendData").toDouble() == 12.5);
    QCOMPARE(send.count(), 1);
    QCOMPARE(released.count(), 0);
    QCOMPARE(gauge->property("peekMeasText").toString(), QString("Запись 12.5"));
    QCOMPARE(gauge->property("peekedData").toBool(), false);
    auto *peek = root->findChild<QObject *>("peekMeas");
    QCOMPARE(peek->property("text").toString(), QString("Запись 12.5"));
    QTRY_VERIFY(peek->property("opacity").toDouble() > 0.0);
    QTRY_COMPARE_WITH_TIMEOUT(peek->property("opacity").toDouble(), 0.0, 1500);

    bridge->setProperty("messReal", -3.0);
    call(root, "releaseData");
    QCOMPARE(model->property("count").toInt(), 2);
    QCOMPARE(js("lmMeasData.get(1).meas").toDouble(), -3.0);
    QCOMPARE(send.count(), 2);
}

void TstIndicatorScene::dataButtonAlsoEmitsReleaseData()
{
    QSignalSpy send(root, SIGNAL(sigSendMeasurementMessage()));
    QSignalSpy released(root, SIGNAL(sigReleaseData()));
    bridge->setProperty("messReal", 3.0);
    clickItem("btData");
    QTRY_COMPARE(released.count(), 1);
    QCOMPARE(send.count(), 1);
    QCOMPARE(obj("lmMeasData")->property("count").toInt(), 1);
}

void TstIndicatorScene::rangeRecording()
{
    QSignalSpy send(root, SIGNAL(sigSendMeasurementMessage()));
    QObject *model = obj("lmMeasData");
    root->setProperty("deviationMode", true);
    QCOMPARE(obj("cbMode")->property("checked").toBool(), true);
    bridge->setProperty("messReal", 10.0);
    call(root, "releaseMouseClicked");
    QCOMPARE(root->property("stateMeasure").toBool(), true);
    QCOMPARE(root->property("measMin").toDouble(), 10.0);
    QCOMPARE(root->property("measMax").toDouble(), 10.0);
    bridge->setProperty("messReal", 12.0);
    bridge->setProperty("messReal", 7.0);
    // the sensor button during the run posts the spread and records nothing
    call(root, "releaseData");
    QCOMPARE(root->property("sendData").toDouble(), 5.0);
    QCOMPARE(send.count(), 1);
    QCOMPARE(model->property("count").toInt(), 0);
    bridge->setProperty("messReal", 9.0);
    call(root, "releaseMouseClicked");
    QCOMPARE(root->property("stateMeasure").toBool(), false);
    QCOMPARE(model->property("count").toInt(), 1);
    QCOMPARE(js("lmMeasData.get(0).min").toDouble(), 7.0);
    QCOMPARE(js("lmMeasData.get(0).max").toDouble(), 12.0);
    QCOMPARE(js("lmMeasData.get(0).deviation").toDouble(), 5.0);
    QCOMPARE(gauge->property("peekMeasText").toString(),
             QString("Запись min: 7.0 max: 12.0 dev: 5.0"));
    // after the stop, values no longer move the extremes
    bridge->setProperty("messReal", 30.0);
    QCOMPARE(root->property("measMax").toDouble(), 12.0);
    // starting again resets the extremes to the current value
    call(root, "releaseMouseClicked");
    QCOMPARE(root->property("measMin").toDouble(), 30.0);
    QCOMPARE(root->property("measDeviation").toDouble(), 0.0);
}

void TstIndicatorScene::rangePauseKeepsExtremes()
{
    root->setProperty("deviationMode", true);
    bridge->setProperty("messReal", 10.0);
    clickItem("btStartPause"); // start
    QTRY_VERIFY(root->property("stateMeasure").toBool());
    bridge->setProperty("messReal", 12.0);
    clickItem("btStartPause"); // pause
    QTRY_VERIFY(root->property("pauseMeasure").toBool());
    bridge->setProperty("messReal", 20.0);
    bridge->setProperty("messReal", -20.0);
    QCOMPARE(root->property("measMax").toDouble(), 12.0);
    QCOMPARE(root->property("measMin").toDouble(), 10.0);
    clickItem("btStop"); // stop from the paused state
    QTRY_COMPARE(obj("lmMeasData")->property("count").toInt(), 1);
    QCOMPARE(root->property("stateMeasure").toBool(), false);
    QCOMPARE(root->property("pauseMeasure").toBool(), false);
    QCOMPARE(js("lmMeasData.get(0).deviation").toDouble(), 2.0);
}

void TstIndicatorScene::middleButtonOnlyInRangeMode()
{
    const QPoint centre(187, 200);
    QTest::mouseClick(view.get(), Qt::MiddleButton, Qt::NoModifier, centre);
    QTest::qWait(50);
    QCOMPARE(root->property("stateMeasure").toBool(), false);
    root->setProperty("deviationMode", true);
    QTest::mouseClick(view.get(), Qt::MiddleButton, Qt::NoModifier, centre);
    QTRY_COMPARE(root->property("stateMeasure").toBool(), true);
    QTest::mouseClick(view.get(), Qt::MiddleButton, Qt::NoModifier, centre);
    QTRY_COMPARE(root->property("stateMeasure").toBool(), false);
    QCOMPARE(obj("lmMeasData")->property("count").toInt(), 1);
}

void TstIndicatorScene::modeChangeClearsTable()
{
    QObject *model = obj("lmMeasData");
    call(root, "releaseData");
    call(root, "releaseData");
    QCOMPARE(model->property("count").toInt(), 2);
    obj("cbMode")->setProperty("checked", true);
    QCOMPARE(root->property("deviationMode").toBool(), true);
    QCOMPARE(model->property("count").toInt(), 0);
    call(root, "releaseMouseClicked");
    call(root, "releaseMouseClicked");
    QCOMPARE(model->property("count").toInt(), 1);
    root->setProperty("deviationMode", false);
    QCOMPARE(obj("cbMode")->property("checked").toBool(), false);
    QCOMPARE(model->property("count").toInt(), 0);
}

void TstIndicatorScene::clearCommand()
{
    call(root, "releaseData");
    QCOMPARE(obj("lmMeasData")->property("count").toInt(), 1);
    root->setProperty("clearMeasdata", true);
    QCOMPARE(obj("lmMeasData")->property("count").toInt(), 0);
    QCOMPARE(root->property("clearMeasdata").toBool(), false);
}

void TstIndicatorScene::alarmOncePerTransition_data()
{
    QTest::addColumn<int>("sound");
    QTest::addColumn<int>("beeps");
    QTest::addColumn<int>("interval");
    QTest::newRow("off") << 0 << 0 << 500;
    QTest::newRow("short") << 1 << 2 << 500;
    QTest::newRow("long") << 2 << 2 << 1000;
}

void TstIndicatorScene::alarmOncePerTransition()
{
    QFETCH(int, sound);
    QFETCH(int, beeps);
    QFETCH(int, interval);
    QObject *buzzer = obj("timerBuzzer");
    obj("cbSoundAlert")->setProperty("currentIndex", sound);
    QCOMPARE(root->property("audioEnable").toBool(), sound > 0);
    QCOMPARE(root->property("longPlay").toBool(), sound == 2);
    int starts = 0;
    QSignalSpy running(buzzer, SIGNAL(runningChanged()));
    auto countStarts = [&] {
        starts = 0;
        // every second change is a start (false -> true)
        starts = (running.count() + 1) / 2;
    };
    setValue(60.0); // leaves the band
    if (beeps > 0) {
        QVERIFY(buzzer->property("running").toBool());
        QCOMPARE(buzzer->property("interval").toInt(), interval);
        QElapsedTimer t;
        t.start();
        QTRY_VERIFY_WITH_TIMEOUT(!buzzer->property("running").toBool(), 3000);
        QVERIFY(t.elapsed() > interval / 2);
    }
    setValue(70.0); // still out: no new beep
    QTest::qWait(100);
    QVERIFY(!buzzer->property("running").toBool());
    setValue(0.0); // back inside
    QVERIFY(!buzzer->property("running").toBool());
    setValue(47.0); // into the acceptance boundary: coloured again
    bridge->setProperty("priemka", 5.0);
    QTRY_COMPARE(call(gauge, "getColorStatus").toInt(), 3);
    countStarts();
    QCOMPARE(starts, beeps);
    QCOMPARE(buzzer->property("running").toBool(), beeps > 0);
}

void TstIndicatorScene::menuRemembersLastPage()
{
    QObject *tabs = obj("tabBar");
    clickItem("btMenu");
    QTRY_VERIFY(obj("itMenu")->property("visible").toBool());
    QCOMPARE(obj("itMeasure")->property("visible").toBool(), false);
    QCOMPARE(tabs->property("currentIndex").toInt(), 1); // first time: the formula page
    tabs->setProperty("currentIndex", 2);
    tabs->setProperty("currentIndex", 0);
    QCOMPARE(obj("itMenu")->property("visible").toBool(), false);
    QCOMPARE(obj("itMeasure")->property("visible").toBool(), true);
    QCOMPARE(root->property("currentIndexMenuNumber").toInt(), 2);
    clickItem("btMenu");
    QTRY_COMPARE(tabs->property("currentIndex").toInt(), 2);
}

void TstIndicatorScene::leavingPageApplies_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("signalsEmitted");
    QTest::newRow("formula") << 1 << QStringList{"sigChangeFormula"};
    QTest::newRow("tolerance") << 2 << QStringList{"sigChangeLimit", "sigChangeIndication"};
    QTest::newRow("display") << 3 << QStringList{"sigGetDivisionValue"};
    QTest::newRow("sorting") << 4 << QStringList{"sigChangeLimit"};
    QTest::newRow("statistics") << 5 << QStringList{};
}

void TstIndicatorScene::leavingPageApplies()
{
    QFETCH(int, page);
    QFETCH(QStringList, signalsEmitted);
    const QStringList all = {"sigChangeFormula", "sigChangeLimit", "sigChangeIndication",
                             "sigGetDivisionValue"};
    QObject *tabs = obj("tabBar");
    call(root, "openMenu");
    tabs->setProperty("currentIndex", page);
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (const QString &s : all)
        spies.emplace_back(new QSignalSpy(root, QByteArray("2" + s.toLatin1() + "()").constData()));
    obj("tfHiLimit")->setProperty("text", "12");
    obj("tfUnitPoint")->setProperty("text", "2.4");
    obj("tfNumberCharPoint")->setProperty("currentIndex", 2);
    obj("statChart")->setProperty("blRun", true);
    tabs->setProperty("currentIndex", 0);
    for (int i = 0; i < all.size(); ++i)
        QCOMPARE(spies[i]->count(), signalsEmitted.contains(all[i]) ? 1 : 0);
    QObject *chart = obj("statChart");
    if (page == 2 || page == 4)
        QCOMPARE(chart->property("dbHiLimit").toDouble(), 12.0);
    if (page == 3) {
        QCOMPARE(chart->property("iGaugeUnit").toDouble(), 2.0);
        QCOMPARE(bridge->property("accuracy").toInt(), 2);
    } else {
        QCOMPARE(bridge->property("accuracy").toInt(), 1);
    }
    QCOMPARE(chart->property("blRun").toBool(), page != 5);
    if (page == 1)
        QCOMPARE(chart->property("txFormula").toString(), QString("Индикатор ? : "));
}

void TstIndicatorScene::rangeModeControls()
{
    auto visible = [&](const char *n) { return obj(n)->property("visible").toBool(); };
    QVERIFY(visible("btData"));
    QVERIFY(!visible("btStartPause"));
    QVERIFY(!visible("btStop"));
    QVERIFY(!visible("itRange"));
    root->setProperty("deviationMode", true);
    QVERIFY(!visible("btData"));
    QVERIFY(visible("btStartPause"));
    QVERIFY(visible("btStop"));
    QVERIFY(visible("itRange"));
    QCOMPARE(obj("btStop")->property("enabled").toBool(), false);
    auto *icon = obj("imStartPause");
    QCOMPARE(icon->property("source").toUrl(), QUrl("qrc:/Play-1-Pressed-icon.png"));
    bridge->setProperty("messReal", 1.0);
    call(root, "releaseMouseClicked");
    bridge->setProperty("messReal", 3.25);
    QCOMPARE(obj("btStop")->property("enabled").toBool(), true);
    QCOMPARE(icon->property("source").toUrl(), QUrl("qrc:/PauseNormal.png"));
    root->setProperty("pauseMeasure", true);
    QCOMPARE(icon->property("source").toUrl(), QUrl("qrc:/Play-1-Pressed-icon.png"));
    QStringList texts;
    for (QQuickItem *i : allItems(root->findChild<QQuickItem *>("itRange")))
        if (i->inherits("QQuickText"))
            texts << i->property("text").toString();
    QCOMPARE(texts, (QStringList{"min : 1.0", "max : 3.3", "Δm : 2.3"}));
}

void TstIndicatorScene::gaugeStaysSquare_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::newRow("minimum") << 374 << 458;
    QTest::newRow("wide") << 900 << 400;
    QTest::newRow("tall") << 320 << 900;
}

void TstIndicatorScene::gaugeStaysSquare()
{
    QFETCH(int, w);
    QFETCH(int, h);
    view->resize(w, h);
    root->setProperty("scaleX", w);
    root->setProperty("scaleY", h);
    QCOMPARE(root->width(), qreal(w));
    QCOMPARE(root->height(), qreal(h));
    auto *area = root->findChild<QQuickItem *>("itMainGauge");
    QVERIFY(gauge->width() > 100);
    QCOMPARE(gauge->width(), gauge->height());
    QCOMPARE(gauge->width(), qMin(area->width(), area->height()));
    QPointF c = gauge->mapToItem(area, QPointF(gauge->width() / 2, gauge->height() / 2));
    QVERIFY(qAbs(c.x() - area->width() / 2) < 1);
    QVERIFY(qAbs(c.y() - area->height() / 2) < 1);
    QCOMPARE(root->property("scaleBase").toInt(), int(gauge->width()));
    // the buttons stay below the gauge
    auto *menu = root->findChild<QQuickItem *>("btMenu");
    QVERIFY(menu->mapToScene(QPointF(0, 0)).y() >= area->mapToScene(QPointF(0, area->height())).y() - 0.5);
}

void TstIndicatorScene::needleLimitedOneDivisionPastLastMark_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("angle");
    const double limit = 150.0 + 150.0 / 51.0;
    QTest::newRow("400 clamps") << 400.0 << limit;
    QTest::newRow("-400 clamps") << -400.0 << -limit;
    QTest::newRow("102 last mark") << 102.0 << 150.0;
    QTest::newRow("104 one past") << 104.0 << limit;
    QTest::newRow("50 inside") << 50.0 << 25 * 150.0 / 51.0;
    QTest::newRow("0 top") << 0.0 << 0.0;
}

void TstIndicatorScene::needleLimitedOneDivisionPastLastMark()
{
    QFETCH(double, value);
    QFETCH(double, angle);
    bridge->setProperty("unitPoint", 2.0);
    setValue(value);
    QVERIFY(qAbs(gauge->property("needleAngle").toDouble() - angle) < 1e-6);
    // the drawn tip lies on that angle, clockwise from the top
    auto *needle = gauge->findChild<QQuickItem *>("needle");
    QVERIFY(needle);
    const double b = gauge->property("needleBaseWidth").toDouble();
    QPointF tip = needle->mapToItem(gauge, QPointF(b / 2, 0));
    QPointF centre(gauge->width() / 2, gauge->height() / 2);
    double drawn = qRadiansToDegrees(qAtan2(tip.x() - centre.x(), centre.y() - tip.y()));
    QVERIFY2(qAbs(drawn - angle) < 0.01, qPrintable(QString::number(drawn)));
    QVERIFY(qAbs(QLineF(centre, tip).length() - gauge->property("needleLength").toDouble()) < 0.01);
}

void TstIndicatorScene::marksAndLabelsForDivisionTwo()
{
    bridge->setProperty("unitPoint", 2.0);
    QList<QQuickItem *> marks;
    QStringList labels;
    auto *dial = gauge->findChild<QQuickItem *>("staticDial");
    QVERIFY(dial);
    for (QQuickItem *i : allItems(gauge)) {
        if (i->property("angleMark").isValid())
            marks << i;
        else if (i->parentItem() == dial && i->inherits("QQuickText"))
            labels << i->property("text").toString();
    }
    QCOMPARE(marks.size(), 103);
    int tomato = 0;
    for (QQuickItem *m : marks) {
        const double k = m->property("angleMark").toDouble() * 51.0 / 150.0;
        const bool out = qAbs(k) > 25.0 + 1e-9;
        QCOMPARE(m->property("colorMark").value<QColor>(), QColor(out ? "tomato" : "black"));
        tomato += out;
    }
    QCOMPARE(tomato, 52);
    for (const char *l : {"-100", "-80", "-60", "-40", "-20", "0", "20", "40", "60", "80", "100"})
        QVERIFY2(labels.contains(l), l);
    // tolerance off: every mark black
    bridge->setProperty("dopusk", false);
    for (QQuickItem *m : marks)
        QCOMPARE(m->property("colorMark").value<QColor>(), QColor("black"));
}

// What the window shows of the dial, not only the properties: its marks and background are
// drawn once into a layer, which must be drawn again when they change.
void TstIndicatorScene::dialRedrawsOnChange_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("markTomato");
    QTest::addColumn<QString>("background");
    QTest::newRow("tolerance control off") << "inputIndicator.dopusk = false" << false
                                           << "seashell";
    QTest::newRow("limits widened") << "inputIndicator.highLimit = 400" << false << "seashell";
    QTest::newRow("division value") << "inputIndicator.unitPoint = 1" << false << "seashell";
    QTest::newRow("status inside the boundary")
        << "inputIndicator.priemka = 10; inputIndicator.messReal = 45" << true << "lightyellow";
}

void TstIndicatorScene::dialRedrawsOnChange()
{
    QFETCH(QString, change);
    QFETCH(bool, markTomato);
    QFETCH(QString, background);
    const double r = gauge->height() / 2;
    const QPointF centre = gauge->mapToScene(QPointF(r, r));
    // Mark +50 (tomato beyond the default limits of +-10 divisions) and empty background.
    const double a = qDegreesToRadians(50 * 150.0 / 51.0);
    const QPoint mark = (centre + QPointF(std::sin(a), -std::cos(a)) * 0.9 * r).toPoint();
    const QPoint plain = (centre + QPointF(-0.4 * r, -0.15 * r)).toPoint();
    auto isTomato = [](QRgb c) { return qRed(c) > 200 && qGreen(c) < 160 && qBlue(c) < 130; };
    auto markIsTomato = [&](const QImage &img) {
        for (int dx = -2; dx <= 2; ++dx)
            for (int dy = -2; dy <= 2; ++dy)
                if (isTomato(img.pixel(mark + QPoint(dx, dy))))
                    return true;
        return false;
    };
    // What the widget has painted: the software renderer repaints only what it knows changed,
    // while grabbing its framebuffer would render everything anew.
    auto shownImage = [this] { return view->grab().toImage(); };
    QTRY_VERIFY(markIsTomato(shownImage()));
    const QImage before = shownImage();
    QCOMPARE(QColor(before.pixel(plain)), QColor("seashell"));

    // Changed in the menu while the dial is hidden, as the operator does it.
    call(root, "openMenu");
    QTRY_VERIFY(shownImage().pixel(plain) != before.pixel(plain));
    js(change);
    // A frame of the menu is drawn between the change and the return, as on the screen.
    QSignalSpy drawn(view->quickWindow(), &QQuickWindow::afterRendering);
    view->quickWindow()->update();
    QVERIFY(drawn.wait());
    js("tabBar.currentIndex = 0");
    QVERIFY(obj("itMeasure")->property("visible").toBool());
    QTRY_COMPARE(QColor(shownImage().pixel(plain)), QColor(background));
    const QImage after = shownImage();
    QCOMPARE(markIsTomato(after), markTomato);
}

// The digits at the smallest window: whole (the minus sign not cut off at the window's edge)
// and drawn only where the dial is empty, clear of the scale labels.
void TstIndicatorScene::digitsFitBesideLabels_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("accuracy");
    QTest::addColumn<double>("unitPoint");
    QTest::addColumn<int>("accurDivision");
    QTest::addColumn<QString>("text");
    QTest::newRow("tenths beside -250") << -10.6 << 1 << 5.0 << 0 << "-10.6";
    QTest::newRow("inches, seven decimals") << -0.0002953 << 7 << 5.0 << 0 << "-0.0002953";
    QTest::newRow("out of tolerance, long") << -123456.7 << 1 << 5.0 << 0 << "-123456.7";
    QTest::newRow("long labels") << -0.00123 << 5 << 0.001 << 3 << "-0.00123";
    QTest::newRow("positive") << 42.5 << 1 << 5.0 << 0 << "42.5";
}

void TstIndicatorScene::digitsFitBesideLabels()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QFETCH(int, accuracy);
    QFETCH(double, unitPoint);
    QFETCH(int, accurDivision);
    bridge->setProperty("accuracy", accuracy);
    bridge->setProperty("unitPoint", unitPoint);
    bridge->setProperty("accurDivision", accurDivision);
    setValue(value);
    QObject *digits = obj("messText");
    QCOMPARE(digits->property("text").toString(), text);

    // The scene rendered with and without the digits: what differs is what they cover. The
    // needle passes over them by design, so it is left out.
    obj("needle")->setProperty("opacity", 0.0);
    const QImage with = view->grabFramebuffer();
    digits->setProperty("opacity", 0.0);
    const QImage without = view->grabFramebuffer();
    const double r = gauge->height() / 2;
    const QPointF centre = gauge->mapToScene(QPointF(r, r));
    const QRgb background = without.pixel((centre + QPointF(-0.4 * r, -0.15 * r)).toPoint());
    QRect drawn;
    int onSomething = 0;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x)
            if (with.pixel(x, y) != without.pixel(x, y)) {
                drawn |= QRect(x, y, 1, 1);
                if (without.pixel(x, y) != background)
                    ++onSomething;
            }
    QVERIFY(!drawn.isEmpty());
    QCOMPARE(onSomething, 0);
    QVERIFY2(drawn.left() > centre.x() - 0.9 * r && drawn.right() < centre.x() + 0.9 * r,
             qPrintable(QStringLiteral("digits at x %1..%2").arg(drawn.left()).arg(drawn.right())));
}

void TstIndicatorScene::resolutionFollowsUnit()
{
    QObject *list = obj("tfNumberCharPoint");
    bridge->setProperty("accuracy", 4);
    QVERIFY(js("unitButtons.itemAt(1).toggle(); unitButtons.itemAt(1).toggled(); true").toBool());
    QCOMPARE(bridge->property("transGauge").toInt(), 1);
    QCOMPARE(list->property("count").toInt(), 3);
    QCOMPARE(list->property("currentIndex").toInt(), 1);   // accuracy 4 -> "0.0001"
    QCOMPARE(list->property("currentText").toString(), QString("0.0001"));
    list->setProperty("currentIndex", 2);
    call(root, "applyResolution");
    QCOMPARE(bridge->property("accuracy").toInt(), 5);
    // showing the unit row again ticks the bridge's unit
    bridge->setProperty("transGauge", 3);
    call(root, "syncUnitButtons");
    QCOMPARE(js("unitButtons.itemAt(3).checked").toBool(), true);
    QCOMPARE(list->property("count").toInt(), 2);
    QCOMPARE(list->property("currentIndex").toInt(), 0);   // accuracy 5 is not offered
}

static const char *kCsvSingle =
    "Наименование индикатора;Вал\n"
    "Формула;Д1\n"
    "Режим;Ручное измерение\n"
    "Единица измерения;мкм\n"
    "\n"
    "Произведено замеров;2\n"
    "Верхнее предельное значение;50\n"
    "Нижнее предельное значение;-50\n"
    "\n"
    "Номер замера;Время замера;Измеренное значение\n"
    "1;10:15:02.345;12.5\n"
    "2;10:15:07.010;-3.0\n";

void TstIndicatorScene::csvTextSingleMode()
{
    obj("tfName")->setProperty("text", "Вал");
    obj("cbListDetect1")->setProperty("model", QStringList{"Нет", "Д1"});
    obj("cbListDetect1")->setProperty("currentIndex", 1);
    bridge->setProperty("messUnitDetect", "мкм");
    bridge->setProperty("transGauge", 0);
    js("lmMeasData.append({time: new Date(2024, 4, 6, 10, 15, 2, 345), meas: 12.5});"
       "lmMeasData.append({time: new Date(2024, 4, 6, 10, 15, 7, 10), meas: -3})");
    QCOMPARE(call(root, "fillTxtCsvForSave").toInt(), 1);
    QCOMPARE(root->property("textcsv").toString(), QString::fromUtf8(kCsvSingle));
}

void TstIndicatorScene::csvTextRangeMode()
{
    root->setProperty("deviationMode", true);
    bridge->setProperty("accuracy", 2);
    bridge->setProperty("highLimit", 7.25);
    obj("cbListDetect1")->setProperty("model", QStringList{"Нет", "Д1"});
    obj("cbListDetect1")->setProperty("currentIndex", 1);
    js("lmMeasData.append({min: 7, max: 12.5, deviation: 5.5})");
    QCOMPARE(call(root, "fillTxtCsvForSave").toInt(), 1);
    const QStringList lines = root->property("textcsv").toString().split('\n');
    QCOMPARE(lines.value(2), QString("Режим;Определение размаха"));
    QCOMPARE(lines.value(3), QString("Единица измерения;"));
    QCOMPARE(lines.value(5), QString("Произведено замеров;1"));
    QCOMPARE(lines.value(6), QString("Верхнее предельное значение;7.25"));
    QCOMPARE(lines.value(9), QString("Номер замера;MIN;MAX;MAX-MIN"));
    QCOMPARE(lines.value(10), QString("1;7.00;12.50;5.50"));
    QCOMPARE(lines.size(), 12);
    QCOMPARE(lines.last(), QString());
}

void TstIndicatorScene::csvTextNamesStayOneField_data()
{
    QTest::addColumn<QString>("name"); // the indicator name, a sensor name and a unit alike
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << "Вал 2" << "Вал 2";
    QTest::newRow("separator") << "a;b" << "\"a;b\"";
    QTest::newRow("quote") << "a\"b" << "\"a\"\"b\"";
    QTest::newRow("line feed") << "77\n12:00:00.000;999" << "\"77\n12:00:00.000;999\"";
    QTest::newRow("carriage return") << "a\rb" << "\"a\rb\"";
    QTest::newRow("formula") << "=1+1" << "'=1+1";
    QTest::newRow("at") << "@SUM(1+1)*cmd|' /C calc'!A0" << "'@SUM(1+1)*cmd|' /C calc'!A0";
    QTest::newRow("plus") << "+5" << "'+5";
    QTest::newRow("minus") << "-5 мкм" << "'-5 мкм";
    QTest::newRow("tab") << "\tx" << "'\tx";
    QTest::newRow("leading carriage return") << "\r=1" << "\"'\r=1\"";
    QTest::newRow("apostrophe before a sign") << "'=x" << "''=x";
    QTest::newRow("formula and separator") << "=a;b" << "\"'=a;b\"";
    QTest::newRow("inner sign") << "a=b" << "a=b";
}

void TstIndicatorScene::csvTextNamesStayOneField()
{
    QFETCH(QString, name);
    QFETCH(QString, field);
    obj("tfName")->setProperty("text", name);
    obj("cbListDetect1")->setProperty("model", QStringList{"Нет", name});
    obj("cbListDetect1")->setProperty("currentIndex", 1);
    bridge->setProperty("messUnitDetect", name);
    bridge->setProperty("transGauge", 0);
    bridge->setProperty("lowLimit", -50);
    js("lmMeasData.append({time: new Date(2024, 4, 6, 10, 15, 2, 345), meas: -3})");
    QCOMPARE(call(root, "fillTxtCsvForSave").toInt(), 1);
    const QString text = root->property("textcsv").toString();
    QVERIFY2(text.startsWith("Наименование индикатора;" + field + "\nФормула;" + field +
                             "\nРежим;Ручное измерение\nЕдиница измерения;" + field + "\n\n"),
             qPrintable(text));
    // Numbers we wrote stay numbers, signs and all.
    QVERIFY(text.endsWith("Нижнее предельное значение;-50\n\n"
                          "Номер замера;Время замера;Измеренное значение\n"
                          "1;10:15:02.345;-3.0\n"));
}

void TstIndicatorScene::csvTextEmptyTable()
{
    root->setProperty("textcsv", "old");
    QCOMPARE(call(root, "fillTxtCsvForSave").toInt(), 0);
    QCOMPARE(root->property("textcsv").toString(), QString("old"));
    QSignalSpy save(root, SIGNAL(sigClickedSave()));
    QCOMPARE(call(root, "saveMeasData").toInt(), 0);
    QCOMPARE(save.count(), 0);
}

void TstIndicatorScene::formulaText_data()
{
    QTest::addColumn<QStringList>("fields"); // factor1, incert1, factor2, incert2
    QTest::addColumn<int>("detect2");
    QTest::addColumn<QString>("formula");
    QTest::newRow("two sensors") << QStringList{"2", "0.5", "1", "0"} << 2 << "2 * Д1 + 0.5 + Д2";
    QTest::newRow("plain") << QStringList{"1", "0", "1", "0"} << 0 << "Д1";
    QTest::newRow("second unbound ignores its fields")
        << QStringList{"1", "0", "5", "3"} << 0 << "Д1";
    QTest::newRow("second with factor and increment")
        << QStringList{"1", "-1", "3", "-0,2"} << 1 << "Д1 + -1 + 3 * Д1 + -0,2";
}

void TstIndicatorScene::formulaText()
{
    QFETCH(QStringList, fields);
    QFETCH(int, detect2);
    QFETCH(QString, formula);
    const QStringList model{"Нет", "Д1", "Д2"};
    obj("cbListDetect1")->setProperty("model", model);
    obj("cbListDetect1")->setProperty("currentIndex", 1);
    obj("cbListDetect2")->setProperty("model", model);
    obj("cbListDetect2")->setProperty("currentIndex", detect2);
    obj("tfFactor1")->setProperty("text", fields[0]);
    obj("tfIncert1")->setProperty("text", fields[1]);
    obj("tfFactor2")->setProperty("text", fields[2]);
    obj("tfIncert2")->setProperty("text", fields[3]);
    call(root, "releaseData");
    QCOMPARE(call(root, "fillTxtCsvForSave").toInt(), 1);
    QCOMPARE(root->property("textcsv").toString().split('\n').value(1), "Формула;" + formula);
}

void TstIndicatorScene::saveButtonRule()
{
    QObject *button = obj("btSaveOption");
    QObject *autoBox = obj("automaticSave");
    QSignalSpy save(root, SIGNAL(sigClickedSave()));
    QSignalSpy peek(root, SIGNAL(sigPeekFile()));
    QCOMPARE(button->property("text").toString(), QString("  Сохранить измерения  "));
    QCOMPARE(button->property("enabled").toBool(), false);
    call(root, "releaseData");
    QCOMPARE(button->property("enabled").toBool(), true);
    call(root, "openMenu");
    QTRY_VERIFY(obj("itMenu")->property("visible").toBool());
    clickItem("btSaveOption");
    QTRY_COMPARE(save.count(), 1);
    QCOMPARE(peek.count(), 0);
    QVERIFY(!root->property("textcsv").toString().isEmpty());
    // the window clears the table after its dialog
    root->setProperty("clearMeasdata", true);
    QCOMPARE(button->property("enabled").toBool(), false);
    autoBox->setProperty("checked", true);
    QCOMPARE(button->property("text").toString(), QString("Выбрать файл выгрузки"));
    QCOMPARE(button->property("enabled").toBool(), true);
    clickItem("btSaveOption");
    QTRY_COMPARE(peek.count(), 1);
    QCOMPARE(save.count(), 1);
}

void TstIndicatorScene::autoSave()
{
    QObject *timer = obj("timerSave");
    QObject *autoBox = obj("automaticSave");
    QSignalSpy autoSig(root, SIGNAL(sigAutoSave()));
    QCOMPARE(timer->property("running").toBool(), false);
    obj("tfAutoSave")->setProperty("text", "2");
    autoBox->setProperty("checked", true);
    QCOMPARE(timer->property("running").toBool(), true);
    QCOMPARE(timer->property("interval").toInt(), 2 * 60 * 1000);
    obj("tfAutoSave")->setProperty("text", "0"); // below 1 becomes 1
    QCOMPARE(obj("tfAutoSave")->property("text").toString(), QString("1"));
    QCOMPARE(timer->property("interval").toInt(), 60 * 1000);
    // an expiry with an empty table writes nothing
    QMetaObject::invokeMethod(timer, "triggered");
    QCOMPARE(autoSig.count(), 0);
    call(root, "releaseData");
    call(root, "releaseData");
    QMetaObject::invokeMethod(timer, "triggered");
    QCOMPARE(autoSig.count(), 1);
    // The window removes the rows once the workbook holds them, not the scene.
    QCOMPARE(obj("lmMeasData")->property("count").toInt(), 2);
    // The window writes the workbook from its journal rows; the scene builds no table text.
    QCOMPARE(root->property("textcsv").toString(), QString());
    autoBox->setProperty("checked", false);
    QCOMPARE(timer->property("running").toBool(), false);
}

QTEST_MAIN(TstIndicatorScene)
#include "tst_indicatorscene.moc"

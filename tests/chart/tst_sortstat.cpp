// The sorting view and the statistics page of the real indicator scene, driven through the
// names the window uses.

#include "chartstore.h"
#include "sceneengine.h"

#include <QElapsedTimer>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWidget>
#include <QtTest>

#include <memory>

class TstSortStat : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sortGroups_data();
    void sortGroups();
    void sortViewFollowsValue();
    void interval_data();
    void interval();
    void levelsFollowLimits();
    void groupButtons_data();
    void groupButtons();
    void checkBoxesExcludeEachOther();
    void statisticsModes();
    void consistentFields_data();
    void consistentFields();
    void automaticRecordingFromThePage();
    void leavingThePage_data();
    void leavingThePage();
    void chartBindings();
    void picture();

private:
    QVariant js(const QString &code);
    QObject *obj(const QString &name);
    void setValue(double v);
    void leaveStatisticsPage();
    QQuickItem *visibleButton(const QString &type, const QString &text);
    void click(const QString &type, const QString &text);

    std::unique_ptr<QQuickWidget> view;
    QQuickItem *root = nullptr;
    QObject *bridge = nullptr;
    QObject *chart = nullptr;
};

void TstSortStat::initTestCase()
{
    registerSceneTypes();
}

void TstSortStat::init()
{
    view.reset(new QQuickWidget);
    view->setResizeMode(QQuickWidget::SizeViewToRootObject);
    view->setSource(QUrl(QStringLiteral("qrc:/indicator.qml")));
    QCOMPARE(view->status(), QQuickWidget::Ready);
    root = view->rootObject();
    QVERIFY(root);
    root->setProperty("scaleX", 480);
    root->setProperty("scaleY", 520);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    bridge = obj(QStringLiteral("inputIndicator"));
    chart = obj(QStringLiteral("statChart"));
    QVERIFY(bridge && chart);
}

void TstSortStat::cleanup()
{
    view.reset();
    root = nullptr;
    bridge = chart = nullptr;
}

QVariant TstSortStat::js(const QString &code)
{
    QQmlExpression expr(qmlContext(root), root, code);
    const QVariant v = expr.evaluate();
    if (expr.hasError())
        qWarning() << "expression failed:" << code << expr.error().toString();
    return v;
}

QObject *TstSortStat::obj(const QString &name)
{
    QObject *o = root->findChild<QObject *>(name);
    if (!o)
        qWarning() << "no scene object" << name;
    return o;
}

void TstSortStat::setValue(double v)
{
    bridge->setProperty("messReal", v);
    QCOMPARE(bridge->property("mTranformFormulaReal").toDouble(), v);
}

void TstSortStat::leaveStatisticsPage()
{
    js(QStringLiteral("root.openMenu()"));
    QObject *tabs = obj(QStringLiteral("tabBar"));
    tabs->setProperty("currentIndex", 5);
    tabs->setProperty("currentIndex", 0);
}

void TstSortStat::sortGroups_data()
{
    QTest::addColumn<QString>("count");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("group");
    const QString n = QStringLiteral("4");
    QTest::newRow("-10") << n << -10.0 << "4";
    QTest::newRow("-5") << n << -5.0 << "3";
    QTest::newRow("0") << n << 0.0 << "2";
    QTest::newRow("9.9") << n << 9.9 << "1";
    QTest::newRow("10") << n << 10.0 << "0";
    QTest::newRow("10.1") << n << 10.1 << "БРАК+";
    QTest::newRow("-10.1") << n << -10.1 << "БРАК-";
    QTest::newRow("N empty, inside") << QString() << 3.0 << "0";
    QTest::newRow("N empty, at the lower level") << QString() << -10.0 << "0";
    QTest::newRow("N empty, above") << QString() << 11.0 << "БРАК+";
    QTest::newRow("N empty, below") << QString() << -11.0 << "БРАК-";
    QTest::newRow("N 1") << QStringLiteral("1") << -3.0 << "1";
}

void TstSortStat::sortGroups()
{
    QFETCH(QString, count);
    QFETCH(double, value);
    QFETCH(QString, group);
    QVariant ret;
    QVERIFY(QMetaObject::invokeMethod(root, "getSortGroup", Q_RETURN_ARG(QVariant, ret),
                                      Q_ARG(QVariant, value), Q_ARG(QVariant, 10.0),
                                      Q_ARG(QVariant, -10.0), Q_ARG(QVariant, count)));
    QCOMPARE(ret.toString(), group);

    // The same through the view, as the operator sees it.
    obj(QStringLiteral("tfHiLimit"))->setProperty("text", QStringLiteral("10"));
    obj(QStringLiteral("tfLoLimit"))->setProperty("text", QStringLiteral("-10"));
    obj(QStringLiteral("countGroupsF"))->setProperty("text", count);
    obj(QStringLiteral("cbSortFormula"))->setProperty("checked", true);
    setValue(value);
    QCOMPARE(obj(QStringLiteral("txSortGroup"))->property("text").toString(), group);
}

void TstSortStat::sortViewFollowsValue()
{
    QCOMPARE(obj(QStringLiteral("txSortGroup"))->property("text").toString(), QStringLiteral("0"));
    auto *sortView = qobject_cast<QQuickItem *>(obj(QStringLiteral("itSortView")));
    auto *gauge = qobject_cast<QQuickItem *>(obj(QStringLiteral("itMainGauge")));
    QVERIFY(!sortView->isVisible());
    obj(QStringLiteral("cbSortFormula"))->setProperty("checked", true);
    QVERIFY(sortView->isVisible());
    QVERIFY(!gauge->isVisible());
    bridge->setProperty("accuracy", 2);
    obj(QStringLiteral("countGroupsF"))->setProperty("text", QStringLiteral("5"));
    setValue(12.345);
    QCOMPARE(obj(QStringLiteral("txSortValue"))->property("text").toString(),
             QStringLiteral("12.35"));
    QCOMPARE(obj(QStringLiteral("txSortCount"))->property("text").toString(), QStringLiteral("5"));
    // Limits 50 / -50, five groups of 20.
    QCOMPARE(obj(QStringLiteral("txSortInterval"))->property("text").toString(),
             QStringLiteral("20.00"));
    QCOMPARE(obj(QStringLiteral("txSortGroup"))->property("text").toString(), QStringLiteral("2"));
    // A new level regroups the value without waiting for it to change.
    obj(QStringLiteral("tfHiLevelF"))->setProperty("text", QStringLiteral("12"));
    QCOMPARE(obj(QStringLiteral("txSortGroup"))->property("text").toString(),
             QStringLiteral("БРАК+"));
}

void TstSortStat::interval_data()
{
    QTest::addColumn<QString>("high");
    QTest::addColumn<QString>("low");
    QTest::addColumn<QString>("count");
    QTest::addColumn<int>("accuracy");
    QTest::addColumn<QString>("interval");
    QTest::newRow("levels 10/-10, N 4") << "10"
                                        << "-10"
                                        << "4" << 0 << "5";
    QTest::newRow("N empty") << "10"
                             << "-10"
                             << "" << 0 << "20";
    QTest::newRow("N 0") << "10"
                         << "-10"
                         << "0" << 0 << "20";
    QTest::newRow("N 3, one decimal") << "10"
                                      << "-10"
                                      << "3" << 1 << "6.7";
    QTest::newRow("decimal comma") << "2,5"
                                   << "0"
                                   << "2" << 2 << "1.25";
}

void TstSortStat::interval()
{
    QFETCH(QString, high);
    QFETCH(QString, low);
    QFETCH(QString, count);
    QFETCH(int, accuracy);
    QFETCH(QString, interval);
    bridge->setProperty("accuracy", accuracy);
    obj(QStringLiteral("countGroupsF"))->setProperty("text", count);
    obj(QStringLiteral("tfHiLevelF"))->setProperty("text", high);
    obj(QStringLiteral("tfLoLevelF"))->setProperty("text", low);
    QCOMPARE(obj(QStringLiteral("intervalF"))->property("text").toString(), interval);
}

void TstSortStat::levelsFollowLimits()
{
    QObject *hiLimit = obj(QStringLiteral("tfHiLimit"));
    QObject *loLimit = obj(QStringLiteral("tfLoLimit"));
    QObject *hiLevel = obj(QStringLiteral("tfHiLevelF"));
    QObject *loLevel = obj(QStringLiteral("tfLoLevelF"));
    hiLimit->setProperty("text", QStringLiteral("12"));
    QCOMPARE(hiLevel->property("text").toString(), QStringLiteral("12"));
    QCOMPARE(bridge->property("highLimit").toDouble(), 12.0);
    hiLevel->setProperty("text", QStringLiteral("15.5"));
    QCOMPARE(hiLimit->property("text").toString(), QStringLiteral("15.5"));
    QCOMPARE(bridge->property("highLimit").toDouble(), 15.5);
    loLimit->setProperty("text", QStringLiteral("-3"));
    QCOMPARE(loLevel->property("text").toString(), QStringLiteral("-3"));
    QCOMPARE(bridge->property("lowLimit").toDouble(), -3.0);
    loLevel->setProperty("text", QStringLiteral("-7"));
    QCOMPARE(loLimit->property("text").toString(), QStringLiteral("-7"));
    QCOMPARE(bridge->property("lowLimit").toDouble(), -7.0);
    // The interval follows both ways.
    obj(QStringLiteral("countGroupsF"))->setProperty("text", QStringLiteral("2"));
    bridge->setProperty("accuracy", 2);
    hiLimit->setProperty("text", QStringLiteral("13"));
    QCOMPARE(obj(QStringLiteral("intervalF"))->property("text").toString(),
             QStringLiteral("10.00"));
}

void TstSortStat::groupButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::newRow("> at 99") << "btGroupsUp"
                             << "99"
                             << "100";
    QTest::newRow("> at 100") << "btGroupsUp"
                              << "100"
                              << "100";
    QTest::newRow("> at 4") << "btGroupsUp"
                            << "4"
                            << "5";
    QTest::newRow("> empty") << "btGroupsUp"
                             << ""
                             << "1";
    QTest::newRow("< at 1") << "btGroupsDown"
                            << "1"
                            << "1";
    QTest::newRow("< at 2") << "btGroupsDown"
                            << "2"
                            << "1";
    QTest::newRow("< at 100") << "btGroupsDown"
                              << "100"
                              << "99";
    QTest::newRow("< empty") << "btGroupsDown"
                             << ""
                             << "";
}

void TstSortStat::groupButtons()
{
    QFETCH(QString, button);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QObject *count = obj(QStringLiteral("countGroupsF"));
    count->setProperty("text", before);
    // Pressed as the operator does: the menu's tab, then the arrow on the page.
    js(QStringLiteral("root.openMenu()"));
    click(QStringLiteral("QQuickTabButton"), QStringLiteral("СОРТИРОВКА"));
    QTRY_VERIFY(visibleButton(QStringLiteral("QQuickButton"), QStringLiteral("<")));
    click(QStringLiteral("QQuickButton"), button == QLatin1String("btGroupsUp") ? QStringLiteral(">")
                                                                               : QStringLiteral("<"));
    QCOMPARE(count->property("text").toString(), after);
    // The field on the page shows it too.
    QTRY_COMPARE(visibleButton(QStringLiteral("QQuickTextField"), after) != nullptr, true);
}

QQuickItem *TstSortStat::visibleButton(const QString &type, const QString &text)
{
    // Through the items as they are drawn: a tab bar's buttons are no QObject children.
    QList<QQuickItem *> todo{root};
    while (!todo.isEmpty()) {
        QQuickItem *item = todo.takeFirst();
        if (!item->isVisible())
            continue;
        if (item->inherits(type.toLatin1()) && item->property("text").toString() == text)
            return item;
        todo << item->childItems();
    }
    return nullptr;
}

void TstSortStat::click(const QString &type, const QString &text)
{
    QQuickItem *item = nullptr;
    QTRY_VERIFY2((item = visibleButton(type, text)) != nullptr, qPrintable(text));
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

void TstSortStat::checkBoxesExcludeEachOther()
{
    QObject *sort = obj(QStringLiteral("cbSortFormula"));
    QObject *stat = obj(QStringLiteral("cbStatistic"));
    obj(QStringLiteral("cbHand"))->setProperty("checked", true);
    QCOMPARE(stat->property("checked").toBool(), true);
    sort->setProperty("checked", true);
    QCOMPARE(stat->property("checked").toBool(), false);
    stat->setProperty("checked", true);
    QCOMPARE(sort->property("checked").toBool(), false);
    // The statistics box is the page's to set, not the operator's.
    QCOMPARE(stat->property("enabled").toBool(), false);
}

void TstSortStat::statisticsModes()
{
    QObject *hand = obj(QStringLiteral("cbHand"));
    QObject *automatic = obj(QStringLiteral("cbAutomatic"));
    QObject *stat = obj(QStringLiteral("cbStatistic"));
    QCOMPARE(chart->property("enabled").toBool(), false);
    QCOMPARE(chart->property("opacity").toDouble(), 0.5);
    QCOMPARE(obj(QStringLiteral("tfSumPoint"))->property("enabled").toBool(), false);

    hand->setProperty("checked", true);
    QCOMPARE(chart->property("blMode").toBool(), false);
    QCOMPARE(chart->property("enabled").toBool(), true);
    QCOMPARE(chart->property("opacity").toDouble(), 1.0);
    QCOMPARE(stat->property("checked").toBool(), true);
    QVERIFY(qobject_cast<QQuickItem *>(chart)->isVisible());
    QCOMPARE(obj(QStringLiteral("tfSumPoint"))->property("enabled").toBool(), true);
    QCOMPARE(obj(QStringLiteral("tfStatPeriod"))->property("enabled").toBool(), false);
    QCOMPARE(obj(QStringLiteral("tfPointCount"))->property("enabled").toBool(), false);

    chart->setProperty("inputDataCommand", 1);
    QCOMPARE(chart->property("countMess").toInt(), 1);
    automatic->setProperty("checked", true);
    QCOMPARE(hand->property("checked").toBool(), false);
    QCOMPARE(chart->property("blMode").toBool(), true);
    QCOMPARE(chart->property("enabled").toBool(), true);
    QCOMPARE(chart->property("countMess").toInt(), 0); // a mode change clears
    QCOMPARE(obj(QStringLiteral("tfMeasLen"))->property("enabled").toBool(), true);

    chart->setProperty("blRun", true);
    automatic->setProperty("checked", false);
    QCOMPARE(chart->property("enabled").toBool(), false);
    QCOMPARE(chart->property("blRun").toBool(), false);
    QCOMPARE(stat->property("checked").toBool(), false);
    QVERIFY(!qobject_cast<QQuickItem *>(chart)->isVisible());
}

void TstSortStat::consistentFields_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("points");
    QTest::addColumn<QString>("duration");
    QTest::newRow("duration 2 s") << "tfMeasLen"
                                  << "2"
                                  << "20"
                                  << "2";
    QTest::newRow("duration 50 s") << "tfMeasLen"
                                   << "50"
                                   << "500"
                                   << "50";
    QTest::newRow("points 500") << "tfPointCount"
                                << "500"
                                << "500"
                                << "50";
    QTest::newRow("points 15") << "tfPointCount"
                               << "15"
                               << "15"
                               << "1.5";
    QTest::newRow("interval 300") << "tfStatPeriod"
                                  << "300"
                                  << "333"
                                  << "100";
}

void TstSortStat::consistentFields()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, points);
    QFETCH(QString, duration);
    obj(QStringLiteral("cbAutomatic"))->setProperty("checked", true);
    obj(field)->setProperty("text", text);
    QCOMPARE(obj(QStringLiteral("tfPointCount"))->property("text").toString(), points);
    QCOMPARE(obj(QStringLiteral("tfMeasLen"))->property("text").toString(), duration);
}

void TstSortStat::automaticRecordingFromThePage()
{
    obj(QStringLiteral("cbAutomatic"))->setProperty("checked", true);
    obj(QStringLiteral("tfStatPeriod"))->setProperty("text", QStringLiteral("100"));
    obj(QStringLiteral("tfMeasLen"))->setProperty("text", QStringLiteral("2"));
    QCOMPARE(obj(QStringLiteral("tfPointCount"))->property("text").toString(),
             QStringLiteral("20"));
    leaveStatisticsPage();
    QCOMPARE(chart->property("period_ms").toInt(), 100);
    QCOMPARE(chart->property("maxLenMess").toInt(), 2000);
    QElapsedTimer clock;
    clock.start();
    chart->setProperty("blRun", true);
    QTRY_VERIFY_WITH_TIMEOUT(!chart->property("blRun").toBool(), 15000);
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(chart->property("countMess").toInt(), 20);
    QVERIFY2(elapsed >= 1900 && elapsed < 8000, qPrintable(QString::number(elapsed)));
}

void TstSortStat::leavingThePage_data()
{
    QTest::addColumn<QString>("period");
    QTest::addColumn<QString>("width");
    QTest::addColumn<int>("periodMs");
    QTest::addColumn<QString>("periodField");
    QTest::addColumn<int>("window");
    QTest::addColumn<QString>("widthField");
    QTest::addColumn<bool>("cleared");
    QTest::newRow("unchanged") << "100"
                               << "100" << 100 << "100" << 100 << "100" << false;
    QTest::newRow("new width") << "250"
                               << "60" << 250 << "250" << 60 << "60" << true;
    QTest::newRow("below") << "50"
                           << "5" << 100 << "100" << 10 << "10" << true;
    QTest::newRow("above") << "20000"
                           << "5000" << 10000 << "10000" << 1000 << "1000" << true;
    QTest::newRow("empty") << ""
                           << "100" << 100 << "100" << 100 << "100" << false;
}

void TstSortStat::leavingThePage()
{
    QFETCH(QString, period);
    QFETCH(QString, width);
    QFETCH(int, periodMs);
    QFETCH(QString, periodField);
    QFETCH(int, window);
    QFETCH(QString, widthField);
    QFETCH(bool, cleared);
    obj(QStringLiteral("cbHand"))->setProperty("checked", true);
    chart->setProperty("inputDataCommand", 1);
    chart->setProperty("blRun", true);
    js(QStringLiteral("root.openMenu()"));
    QObject *tabs = obj(QStringLiteral("tabBar"));
    tabs->setProperty("currentIndex", 5);
    obj(QStringLiteral("tfStatPeriod"))->setProperty("text", period);
    obj(QStringLiteral("tfSumPoint"))->setProperty("text", width);
    tabs->setProperty("currentIndex", 0);
    QCOMPARE(chart->property("period_ms").toInt(), periodMs);
    QCOMPARE(obj(QStringLiteral("tfStatPeriod"))->property("text").toString(), periodField);
    QCOMPARE(chart->property("maxSizeMess").toInt(), window);
    QCOMPARE(obj(QStringLiteral("tfSumPoint"))->property("text").toString(), widthField);
    QCOMPARE(chart->property("countMess").toInt(), cleared ? 0 : 1);
    QCOMPARE(chart->property("blRun").toBool(), false);
}

void TstSortStat::chartBindings()
{
    QCOMPARE(chart->property("period_ms").toInt(), 100);
    QCOMPARE(chart->property("maxLenMess").toInt(), 100000);
    QCOMPARE(chart->property("dbHiLimit").toDouble(), 50.0);
    QCOMPARE(chart->property("dbLoLimit").toDouble(), -50.0);
    QCOMPARE(chart->property("iGaugeUnit").toDouble(), 5.0);
    obj(QStringLiteral("tfUnitPoint"))->setProperty("text", QStringLiteral("2,6"));
    QCOMPARE(chart->property("iGaugeUnit").toDouble(), 3.0);
    bridge->setProperty("dopusk", false);
    QCOMPARE(chart->property("dopusk").toBool(), false);
    bridge->setProperty("zeroShift", 1.5);
    QTRY_COMPARE(chart->property("inputDataChart").toDouble(),
                 bridge->property("mess").toDouble() + 1.5);
    obj(QStringLiteral("tfName"))->setProperty("text", QStringLiteral("Вал"));
    QVERIFY(chart->property("txFormula").toString().startsWith(QStringLiteral("Вал : ")));
}

void TstSortStat::picture()
{
    obj(QStringLiteral("tfName"))->setProperty("text", QStringLiteral("Вал"));
    obj(QStringLiteral("countGroupsF"))->setProperty("text", QStringLiteral("4"));
    bridge->setProperty("transGauge", 0);
    bridge->setProperty("messUnitDetect", QStringLiteral("мкм"));
    obj(QStringLiteral("cbSortFormula"))->setProperty("checked", true);
    setValue(12.3);
    QTest::qWait(50);
    QVERIFY(view->grabFramebuffer().save(QStringLiteral("sorting.png")));
    obj(QStringLiteral("cbAutomatic"))->setProperty("checked", true);
    for (int i = 0; i < 40; ++i)
        qobject_cast<ChartStore *>(obj(QStringLiteral("lmDataChart")))
            ->appendAt(double(QDateTime::currentMSecsSinceEpoch() - 40000 + i * 1000),
                       20 * std::cos(i / 4.0));
    chart->setProperty("countMess", 40);
    chart->setProperty("maxMess", 20);
    chart->setProperty("minMess", -20);
    QMetaObject::invokeMethod(chart, "repaint");
    QTest::qWait(50);
    QVERIFY(view->grabFramebuffer().save(QStringLiteral("chart-in-scene.png")));
    js(QStringLiteral("root.openMenu()"));
    obj(QStringLiteral("tabBar"))->setProperty("currentIndex", 4);
    QTest::qWait(50);
    QVERIFY(view->grabFramebuffer().save(QStringLiteral("sorting-page.png")));
    obj(QStringLiteral("tabBar"))->setProperty("currentIndex", 5);
    QTest::qWait(50);
    QVERIFY(view->grabFramebuffer().save(QStringLiteral("statistics-page.png")));
}

QTEST_MAIN(TstSortStat)
#include "tst_sortstat.moc"

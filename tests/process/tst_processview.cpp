// The process view inside the real indicator scene, driven as the operator and the window
// drive it: presses of "Data", range measurements, the menu, the deletion dialog.
#include "chartstore.h"
#include "processitems.h"
#include "sceneengine.h"

#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QtTest>

#include <memory>

using Values = QVector<double>;
using Texts = QMap<QString, QString>;
Q_DECLARE_METATYPE(Texts)

namespace
{

// 25 readings of one decimal between the limits +-2; the figures below are worked out by
// hand from them: mean 7.5 / 25 = 0.30, sample sigma 0.686, mean moving range
// 23.5 / 24 = 0.979, sigma within 0.979 / 1.128 = 0.868, Cp = 4 / (6 * 0.868) = 0.768,
// Cpk = 1.7 / (3 * 0.868) = 0.653, Pp = 4 / (6 * 0.686) = 0.972, Ppk = 1.7 / (3 * 0.686)
// = 0.826, expected outside (normal model) 7016 ppm.
const Values demo25 = {0.3, -0.5, 1.1, 0.8, -0.2, 0.0, 0.6, 1.4, -1.0, 0.4, 0.9, -0.3, 0.2,
                       1.2, -0.7, 0.5, 0.1, -0.4, 1.0, 0.7, -0.1, 0.3, 1.6, -0.6, 0.2};

} // namespace

class TstProcessView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void figures_data();
    void figures();
    void rangeModeUsesSpreadAndUpperLimit();
    void listNewestFirstWithVerdicts();
    void deletionConfirmedThenLeftToTheWindow();
    void ruleBreaksDescribed_data();
    void ruleBreaksDescribed();
    void chosenLikeTheOtherViews();
    void capabilityWithItsConditions();
    void subgroupChartAndNelsonRules();
    void bigTableConditionsCatchUp();
    void layoutUsesTheRoom_data();
    void layoutUsesTheRoom();

private:
    QVariant js(const QString &code);
    QObject *obj(const QString &name);
    QList<QQuickItem *> items(const QString &prefix);
    QString figure(const QString &key);
    void showTab(int tab);
    void press(double v);
    void pressAll(const Values &values);
    void setLimits(double low, double high);
    void resize(int w, int h);

    std::unique_ptr<QQuickWidget> view;
    QQuickItem *root = nullptr;
    QObject *bridge = nullptr;
};

void TstProcessView::init()
{
    registerSceneTypes();
    view.reset(new QQuickWidget);
    view->setResizeMode(QQuickWidget::SizeViewToRootObject);
    view->setSource(QUrl("qrc:/indicator.qml"));
    QCOMPARE(view->status(), QQuickWidget::Ready);
    root = view->rootObject();
    QVERIFY(root);
    resize(374, 480);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    bridge = obj("inputIndicator");
    QVERIFY(bridge);
    js("cbProcess.checked = true");
}

void TstProcessView::cleanup()
{
    view.reset();
    root = nullptr;
    bridge = nullptr;
}

QVariant TstProcessView::js(const QString &code)
{
    QQmlExpression expr(qmlContext(root), root, code);
    const QVariant v = expr.evaluate();
    if (expr.hasError())
        qWarning() << "expression failed:" << code << expr.error().toString();
    return v;
}

QObject *TstProcessView::obj(const QString &name)
{
    QObject *o = root->findChild<QObject *>(name);
    if (!o)
        qWarning() << "no scene object" << name;
    return o;
}

// Repeater and view delegates are items of the scene but not QObject children of it.
QList<QQuickItem *> TstProcessView::items(const QString &prefix)
{
    QList<QQuickItem *> out, todo{root};
    while (!todo.isEmpty()) {
        QQuickItem *it = todo.takeFirst();
        if (it->objectName().startsWith(prefix))
            out << it;
        todo << it->childItems();
    }
    return out;
}

QString TstProcessView::figure(const QString &key)
{
    const QList<QQuickItem *> found = items("txFigure_" + key);
    for (QQuickItem *t : found)
        if (t->objectName() == "txFigure_" + key)
            return t->property("text").toString();
    return QStringLiteral("<none>");
}

void TstProcessView::showTab(int tab)
{
    QObject *tabs = obj("tabProcess");
    QVERIFY(tabs);
    tabs->setProperty("currentIndex", tab);
}

void TstProcessView::press(double v)
{
    bridge->setProperty("mTranformFormulaReal", v);
    QMetaObject::invokeMethod(root, "releaseData");
}

void TstProcessView::pressAll(const Values &values)
{
    for (double v : values)
        press(v);
}

void TstProcessView::setLimits(double low, double high)
{
    bridge->setProperty("lowLimit", low);
    bridge->setProperty("highLimit", high);
}

void TstProcessView::resize(int w, int h)
{
    root->setProperty("scaleX", w);
    root->setProperty("scaleY", h);
    view->resize(w, h);
}

void TstProcessView::figures_data()
{
    QTest::addColumn<Values>("values");
    QTest::addColumn<bool>("tolerance");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<int>("accuracy");
    QTest::addColumn<Texts>("want");

    QTest::newRow("25 presses, limits +-2")
        << demo25 << true << -2.0 << 2.0 << 1
        << Texts{{"n", "25"},         {"mean", "0.30"},         {"min", "-1.0"},
                 {"max", "1.6"},      {"range", "2.6"},         {"sigmaOverall", "0.69"},
                 {"sigmaWithin", "0.87"}, {"cp", "0.77"},       {"cpk", "0.65"},
                 {"pp", "0.97"},      {"ppk", "0.83"},          {"outCount", "0"},
                 {"outPercent", "0.00"}, {"ppm", "7016"}};
    // sigma 0: no index, no normal model; never inf or NaN.
    QTest::newRow("constant")
        << Values(6, 0.5) << true << -2.0 << 2.0 << 1
        << Texts{{"n", "6"},  {"mean", "0.50"}, {"sigmaOverall", "0.00"}, {"sigmaWithin", "0.00"},
                 {"cp", "—"}, {"cpk", "—"},     {"pp", "—"},             {"ppk", "—"},
                 {"ppm", "—"}, {"outCount", "0"}};
    QTest::newRow("n = 1, at the upper limit")
        << Values{2.0} << true << -2.0 << 2.0 << 1
        << Texts{{"n", "1"},          {"mean", "2.00"}, {"sigmaOverall", "—"},
                 {"sigmaWithin", "—"}, {"cp", "—"},     {"cpk", "—"},
                 {"outCount", "1"},    {"outPercent", "100.00"}};
    QTest::newRow("tolerance control off")
        << Values{1.0, 2.0, 4.0} << false << -2.0 << 2.0 << 1
        << Texts{{"n", "3"},  {"mean", "2.33"}, {"cp", "—"},         {"ppk", "—"},
                 {"ppm", "—"}, {"outCount", "—"}, {"outPercent", "—"}};
    // Magnitudes: a tenth of a micrometre in mm, and a millimetre in micrometres.
    QTest::newRow("1e-4 mm")
        << Values{1.2e-4, 0.8e-4, 1.1e-4, 0.9e-4} << true << 0.5e-4 << 1.5e-4 << 5
        << Texts{{"mean", "0.000100"}, {"min", "0.00008"}, {"sigmaOverall", "0.000018"},
                 {"cp", "0.63"},       {"cpk", "0.63"},    {"pp", "0.91"}};
    QTest::newRow("1e3 um")
        << Values{1000.2, 999.8, 1000.1, 1000.3} << true << 999.0 << 1001.0 << 1
        << Texts{{"mean", "1000.10"}, {"range", "0.5"}, {"sigmaOverall", "0.22"},
                 {"sigmaWithin", "0.27"}, {"cp", "1.25"}, {"cpk", "1.13"}, {"pp", "1.54"},
                 {"ppk", "1.39"}};
}

void TstProcessView::figures()
{
    QFETCH(Values, values);
    QFETCH(bool, tolerance);
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(int, accuracy);
    QFETCH(Texts, want);
    bridge->setProperty("dopusk", tolerance);
    bridge->setProperty("accuracy", accuracy);
    setLimits(low, high);
    pressAll(values);
    for (auto it = want.cbegin(); it != want.cend(); ++it)
        QVERIFY2(figure(it.key()) == it.value(),
                 qPrintable(it.key() + ": " + figure(it.key()) + " instead of " + it.value()));
    const QList<QQuickItem *> texts = items("txFigure_");
    QVERIFY(texts.size() >= 12);
    for (QQuickItem *t : texts) {
        const QString text = t->property("text").toString();
        QVERIFY2(!text.contains("inf", Qt::CaseInsensitive) &&
                     !text.contains("nan", Qt::CaseInsensitive) && !text.isEmpty(),
                 qPrintable(t->objectName() + " = " + text));
    }
}

void TstProcessView::rangeModeUsesSpreadAndUpperLimit()
{
    js("cbMode.checked = true");
    QVERIFY(root->property("deviationMode").toBool());
    setLimits(-2, 5);
    // Each range measurement from 0 up to d: the spread is d.
    for (double d : {3.2, 2.8, 3.5, 4.1, 2.9, 3.0, 3.7, 5.2, 3.3, 2.6}) {
        bridge->setProperty("mTranformFormulaReal", 0.0);
        QMetaObject::invokeMethod(root, "releaseMouseClicked");
        bridge->setProperty("mTranformFormulaReal", d);
        QMetaObject::invokeMethod(root, "releaseMouseClicked");
    }
    QCOMPARE(obj("lmMeasData")->property("count").toInt(), 10);
    const Texts want{{"n", "10"},     {"mean", "3.43"},      {"sigmaOverall", "0.77"},
                     {"sigmaWithin", "0.77"}, {"cpu", "0.68"}, {"ppu", "0.68"},
                     {"outCount", "1"}, {"outPercent", "10.00"}, {"ppm", "20203"}};
    for (auto it = want.cbegin(); it != want.cend(); ++it)
        QVERIFY2(figure(it.key()) == it.value(),
                 qPrintable(it.key() + ": " + figure(it.key()) + " instead of " + it.value()));
    // Only the upper-limit forms: the spread has no lower limit.
    for (const char *twoSided : {"cp", "cpk", "pp", "ppk"})
        QCOMPARE(figure(twoSided), QString("<none>"));
}

void TstProcessView::listNewestFirstWithVerdicts()
{
    setLimits(-2, 2);
    pressAll({0.5, 2.0, -2.5, 1.0});
    showTab(3);
    QObject *count = obj("txMeasCount");
    QVERIFY(count);
    QCOMPARE(count->property("text").toString(), QString("Замеров: 4"));
    auto *lv = qobject_cast<QQuickItem *>(obj("lvMeasurements"));
    QVERIFY(lv);
    QTRY_VERIFY(lv->height() > 0);
    // Rows from the top: 4, 3, 2, 1; a value at a limit is outside, as the dial shows it.
    QList<QPair<double, int>> rows; // y, row
    for (QQuickItem *d : lv->property("contentItem").value<QQuickItem *>()->childItems())
        if (d->property("row").isValid() && d->isVisible())
            rows.append({d->mapToItem(lv, QPointF(0, 0)).y(), d->property("row").toInt()});
    std::sort(rows.begin(), rows.end());
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[0].second, 3);
    QCOMPARE(rows[3].second, 0);
    QMap<int, QString> byRow;
    for (QQuickItem *d : lv->property("contentItem").value<QQuickItem *>()->childItems())
        if (d->property("row").isValid())
            byRow[d->property("row").toInt()] = d->property("verdictText").toString();
    QCOMPARE(byRow.value(0), QString("в допуске"));
    QCOMPARE(byRow.value(1), QString("вне допуска"));
    QCOMPARE(byRow.value(2), QString("вне допуска"));
    QCOMPARE(byRow.value(3), QString("в допуске"));
    QCOMPARE(figure("outCount"), QString("<none>")); // the figures are on another tab
    showTab(0);
    QTRY_COMPARE(figure("outCount"), QString("2"));
}

void TstProcessView::deletionConfirmedThenLeftToTheWindow()
{
    QObject *pv = obj("processView");
    QSignalSpy asked(pv, SIGNAL(sigDeleteMeasurement(int, double)));
    pressAll(demo25);
    // Journal ids as the window gives them.
    js("for (var i = 0; i < lmMeasData.count; ++i) lmMeasData.setProperty(i, 'jid', 100 + i)");
    QCOMPARE(figure("n"), QString("25"));
    showTab(3);
    QObject *list = obj("measurementList");
    QObject *dialog = obj("dlgDeleteMeasurement");
    QVERIFY(list && dialog);

    // Cancelled: nothing asked.
    QMetaObject::invokeMethod(list, "askDelete", Q_ARG(QVariant, 24));
    QTRY_VERIFY(dialog->property("opened").toBool());
    QVERIFY(dialog->property("title").toString() == "Удаление замера");
    QMetaObject::invokeMethod(dialog, "reject");
    QTRY_VERIFY(!dialog->property("opened").toBool());
    QCOMPARE(asked.count(), 0);
    QCOMPARE(obj("lmMeasData")->property("count").toInt(), 25);

    // Confirmed: the window is asked with the row and its journal id; the table keeps the
    // element until the window removes it.
    list->setProperty("selectedRow", 8);
    QMetaObject::invokeMethod(list, "askDelete", Q_ARG(QVariant, 8));
    QTRY_VERIFY(dialog->property("opened").toBool());
    QMetaObject::invokeMethod(dialog, "accept");
    QCOMPARE(asked.count(), 1);
    QCOMPARE(asked.at(0).at(0).toInt(), 8);
    QCOMPARE(asked.at(0).at(1).toDouble(), 108.0);
    QCOMPARE(obj("lmMeasData")->property("count").toInt(), 25);

    // A refusal keeps it and says why.
    QMetaObject::invokeMethod(pv, "refuseDeletion", Q_ARG(QVariant, QString("журнал занят")));
    QCOMPARE(obj("txDeleteProblem")->property("text").toString(), QString("журнал занят"));
    QVERIFY(obj("txDeleteProblem")->property("visible").toBool());
    // A stale answer (another row by now) removes nothing.
    QVariant removed;
    QMetaObject::invokeMethod(pv, "removeMeasurement", Q_RETURN_ARG(QVariant, removed),
                              Q_ARG(QVariant, 8), Q_ARG(QVariant, 107.0));
    QCOMPARE(removed.toBool(), false);
    QMetaObject::invokeMethod(pv, "removeMeasurement", Q_RETURN_ARG(QVariant, removed),
                              Q_ARG(QVariant, 8), Q_ARG(QVariant, 108.0));
    QCOMPARE(removed.toBool(), true);
    QCOMPARE(obj("lmMeasData")->property("count").toInt(), 24);
    QCOMPARE(list->property("selectedRow").toInt(), -1);
    QCOMPARE(obj("txMeasCount")->property("text").toString(), QString("Замеров: 24"));
    QVERIFY(!obj("txDeleteProblem")->property("visible").toBool());

    // The figures follow: the 9th value (-1.0) is gone.
    Values rest = demo25;
    rest.remove(8);
    auto *data = root->findChild<ProcessData *>("processData");
    QVERIFY(data);
    const std::vector<double> x(rest.begin(), rest.end());
    const stats::Figures want = stats::computeFigures(x.data(), x.size(), data->limits());
    const stats::Figures got = data->accumulator().figures();
    QCOMPARE(got.n, size_t(24));
    QCOMPARE(got.mean, want.mean);
    QVERIFY(qFuzzyCompare(got.sigmaWithin, want.sigmaWithin));
    QVERIFY(qFuzzyCompare(got.sigmaOverall, want.sigmaOverall));

    // "Удалить последний" asks for the newest row.
    QMetaObject::invokeMethod(list, "askDelete", Q_ARG(QVariant, 23));
    QTRY_VERIFY(dialog->property("opened").toBool());
    QMetaObject::invokeMethod(dialog, "accept");
    QCOMPARE(asked.count(), 2);
    QCOMPARE(asked.at(1).at(0).toInt(), 23);
    QCOMPARE(asked.at(1).at(1).toDouble(), 124.0);
}

void TstProcessView::ruleBreaksDescribed_data()
{
    QTest::addColumn<Values>("values");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("rule");
    QTest::newRow("beyond UCL")
        << Values{10.0, 10.2, 9.9, 10.1, 9.8, 10.0, 10.3, 9.9, 14.0, 10.1, 9.9, 10.0, 10.2, 9.8,
                  10.0}
        << 8 << QString("Правило 1: точка за контрольной границей");
    QTest::newRow("run of 9 above the centre")
        << Values{-1.0, 1.0, -1.0, 1.0, -0.5, 0.3, 0.4, 0.5, 0.3, 0.6, 0.4, 0.5, 0.3, 0.4,
                  -1.2, 1.1, -0.9, -1.0}
        << 12 << QString("Правило 4: 8 точек подряд по одну сторону от средней");
}

void TstProcessView::ruleBreaksDescribed()
{
    QFETCH(Values, values);
    QFETCH(int, index);
    QFETCH(QString, rule);
    setLimits(-50, 50);
    pressAll(values);
    showTab(2);
    QQuickItem *chart = nullptr;
    QTRY_VERIFY((chart = qobject_cast<QQuickItem *>(obj("itProcessChart"))));
    QTRY_VERIFY(chart->width() > 100);
    QString text;
    QMetaObject::invokeMethod(chart, "describe", Q_RETURN_ARG(QString, text),
                              Q_ARG(int, index));
    QVERIFY2(text.contains(rule), qPrintable(text));
    // A point that breaks nothing says so by naming no rule.
    QMetaObject::invokeMethod(chart, "describe", Q_RETURN_ARG(QString, text), Q_ARG(int, 1));
    QVERIFY2(!text.contains("Правило"), qPrintable(text));

    // Pointing at the point shows the same text in the tip.
    int first = 0, end = 0;
    QMetaObject::invokeMethod(chart, "firstShown", Q_RETURN_ARG(int, first));
    QMetaObject::invokeMethod(chart, "endShown", Q_RETURN_ARG(int, end));
    QCOMPARE(first, 0);
    QCOMPARE(end, values.size());
    const double step = (chart->width() - 76) / std::max(10, end - first);
    const QPointF at = chart->mapToScene(QPointF(4 + (index + 0.5) * step, chart->height() * 0.3));
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
    QTRY_VERIFY2(obj("txRuleTip")->property("text").toString().contains(rule),
                 qPrintable(obj("txRuleTip")->property("text").toString()));
}

void TstProcessView::capabilityWithItsConditions()
{
    setLimits(-3, 3);
    auto caveat = [&] {
        const QList<QQuickItem *> found = items("txProcessConditions");
        return found.isEmpty() ? QStringLiteral("<none>")
                               : found.first()->property("text").toString();
    };
    // Two values: an index, its wide bounds and the warning beside them.
    pressAll({1.5, -0.5});
    QTRY_VERIFY(caveat().contains(QStringLiteral("мало данных")));
    QVERIFY(figure("cpBounds").contains(QStringLiteral(" … ")));
    QCOMPARE(figure("adP"), QStringLiteral("—"));
    // 25 calm values: the warning goes, a normality p and Cpm about mid-tolerance appear.
    pressAll({0.3, -0.5, 0.8, 0.1, -0.2, 1.1, -0.9, 0.4, 0.0, -0.6, 0.7, 0.2, -1.3, 0.5, -0.1, 0.9,
              -0.4, 0.6, -0.8, 0.3, 1.9, -2.0, 0.2});
    QTRY_COMPARE(figure("n"), QStringLiteral("25"));
    QTRY_COMPARE(caveat(), QString());
    QVERIFY(figure("adP") != QStringLiteral("—"));
    const QString cpmMid = figure("cpm");
    QVERIFY(cpmMid != QStringLiteral("—"));
    // A nominal off the middle lowers Cpm.
    bridge->setProperty("nominal", 1.0);
    QTRY_VERIFY(figure("cpm") != cpmMid);
    QVERIFY(figure("cpm").toDouble() < cpmMid.toDouble());
    // A point beyond the control limits: unstable.
    press(2.9);
    press(2.9);
    press(2.95);
    QTRY_VERIFY2(caveat().contains(QStringLiteral("процесс нестабилен")), qPrintable(caveat()));
}

void TstProcessView::subgroupChartAndNelsonRules()
{
    setLimits(-50, 50);
    // Six rising: rule 5 once it is chosen, not before.
    pressAll({0, 5, -5, 4, -4, 3, -3, -2, -1, 0, 1, 2, 3, 0, 1});
    showTab(2);
    QQuickItem *chart = nullptr;
    QTRY_VERIFY((chart = qobject_cast<QQuickItem *>(obj("itProcessChart"))));
    QTRY_VERIFY(chart->width() > 100);
    auto describe = [&](int i) {
        QString text;
        QMetaObject::invokeMethod(chart, "describe", Q_RETURN_ARG(QString, text), Q_ARG(int, i));
        return text;
    };
    QVERIFY2(!describe(12).contains("Правило 5"), qPrintable(describe(12)));
    bridge->setProperty("chartRules", 15 | 16);
    QTRY_VERIFY2(describe(11).contains("Правило 5"), qPrintable(describe(11)));
    QVERIFY(describe(12).contains("Правило 5"));
    // Subgroups of 5: three points, each a subgroup with its mean and range.
    bridge->setProperty("subgroupSize", 5);
    int end = 0;
    QTRY_VERIFY(QMetaObject::invokeMethod(chart, "endShown", Q_RETURN_ARG(int, end)) && end == 3);
    QVERIFY2(describe(0).startsWith(QStringLiteral("Подгруппа № 1 (замеры 1–5): x̄ 0.00, R 10")),
             qPrintable(describe(0)));
    QCOMPARE(figure("sigmaWithin"),
             ProcessData::figureText((10.0 + 6.0 + 3.0) / 3 / 2.325929, 2));
    bridge->setProperty("subgroupS", true);
    QTRY_VERIFY2(describe(2).contains(QStringLiteral(", s ")), qPrintable(describe(2)));
}

void TstProcessView::bigTableConditionsCatchUp()
{
    // Past a few thousand values the normality and rule checks come a moment after the
    // figures, then agree with the two-pass figures of the same values.
    QStandardItemModel model;
    model.setItemRoleNames({{Qt::UserRole + 1, "meas"}});
    ProcessData data;
    data.setTolerance(true);
    data.setLowLimit(-5);
    data.setHighLimit(5);
    data.setModel(&model);
    std::vector<double> x;
    QList<QStandardItem *> items;
    for (int i = 0; i < 6000; ++i) {
        x.push_back(std::round(std::sin(i * 12.9898) * 437.585) / 1000.0);
        auto *item = new QStandardItem;
        item->setData(x.back(), Qt::UserRole + 1);
        items << item;
    }
    model.invisibleRootItem()->appendRows(items);
    QCOMPARE(data.count(), 6000);
    const stats::Figures want = stats::computeFigures(x.data(), x.size(), data.limits());
    // Values of a sine are far from normal.
    QVERIFY(want.adP < 0.001);
    QTRY_COMPARE(data.figure("adP"), QStringLiteral("< 0.001"));
    QCOMPARE(data.figure("ruleBreaks"), QString::number(qulonglong(want.ruleBreaks)));
    // One value far out: a break, shown once the checks catch up.
    auto *far = new QStandardItem;
    far->setData(4.5, Qt::UserRole + 1);
    model.appendRow(far);
    QTRY_VERIFY2(data.figure("conditions").contains(QStringLiteral("процесс нестабилен")),
                 qPrintable(data.figure("conditions")));
}

void TstProcessView::chosenLikeTheOtherViews()
{
    QObject *pv = obj("processView");
    QVERIFY(pv->property("visible").toBool());
    QVERIFY(!obj("itMainGauge")->property("visible").toBool());
    // The sorting view and the chart push it out, and it pushes them out.
    js("cbSortFormula.checked = true");
    QVERIFY(!js("cbProcess.checked").toBool());
    QVERIFY(!pv->property("visible").toBool());
    js("cbProcess.checked = true");
    QVERIFY(!js("cbSortFormula.checked").toBool());
    js("cbHand.checked = true");
    QVERIFY(js("cbStatistic.checked").toBool());
    QVERIFY(!js("cbProcess.checked").toBool());
    js("cbProcess.checked = true");
    QVERIFY(!js("cbStatistic.checked").toBool());
    QVERIFY(pv->property("visible").toBool());
    // Measuring goes on while it is shown; defaults switch it off.
    QVERIFY(obj("btData")->property("visible").toBool());
    QMetaObject::invokeMethod(root, "restoreDefaults");
    QVERIFY(!js("cbProcess.checked").toBool());
}

void TstProcessView::layoutUsesTheRoom_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<bool>("wide");
    QTest::newRow("374 x 480") << 374 << 480 << false;
    QTest::newRow("1280 x 1000") << 1280 << 1000 << true;
}

void TstProcessView::layoutUsesTheRoom()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(bool, wide);
    resize(w, h);
    setLimits(-2, 2);
    pressAll(demo25);
    QObject *pv = obj("processView");
    QTRY_COMPARE(pv->property("wide").toBool(), wide);
    // Everything at once when there is room, one panel at a time when there is not.
    auto shown = [this](const char *name) {
        auto *it = qobject_cast<QQuickItem *>(root->findChild<QObject *>(name));
        return it && it->isVisible() && it->width() > 0 && it->height() > 0;
    };
    if (wide) {
        QTRY_VERIFY(shown("itProcessHistogram") && shown("itProcessChart") &&
                    shown("itProcessFigures") && shown("lvMeasurements"));
        auto *hist = qobject_cast<QQuickItem *>(obj("itProcessHistogram"));
        QVERIFY(hist->width() > 600 && hist->height() > 300);
    } else {
        for (int tab = 0; tab < 4; ++tab) {
            showTab(tab);
            const char *panel[] = {"itProcessFigures", "itProcessHistogram", "itProcessChart",
                                   "lvMeasurements"};
            QTRY_VERIFY2(shown(panel[tab]), panel[tab]);
            for (int other = 0; other < 3; ++other)
                if (other != tab)
                    QVERIFY2(!shown(panel[other]), panel[other]);
        }
    }
    // Legible: no figure text smaller than 12 pixels.
    showTab(0);
    QTRY_VERIFY(!items("txFigure_cpk").isEmpty());
    QVERIFY(items("txFigure_cpk").first()->property("font").value<QFont>().pixelSize() >= 12);
}

QTEST_MAIN(TstProcessView)
#include "tst_processview.moc"

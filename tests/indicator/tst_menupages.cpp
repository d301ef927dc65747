// What a window's scene makes only while it is shown: the menu's pages (what their controls
// hold stays in the scene, under the names the window uses, and reaches the window), the
// out-of-tolerance flash and the chart's picture.
#include "chartstore.h"
#include "indfakes.h"
#include "indicator.h"
#include "journal.h"
#include "sceneengine.h"
#include "telvosettings.h"

#include <QQuickItem>
#include <QQuickView>
#include <QQuickWidget>
#include <QSettings>
#include <QtTest>

#include <memory>

class TstMenuPages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pageOnlyWhileShown_data();
    void pageOnlyWhileShown();
    void controlFollowsValue_data();
    void controlFollowsValue();
    void typedValuesReachWindow();
    void flashOnlyOutOfTolerance_data();
    void flashOnlyOutOfTolerance();
    void hiddenChartHasNoPicture();

private:
    void load();
    QQuickItem *page(const char *name) const;
    QQuickItem *controlOf(QObject *value) const;
    void showTab(int tab);
    void click(QQuickItem *item);

    std::unique_ptr<QQuickWidget> view;
    QQuickItem *root = nullptr;
};

namespace
{

const char *const pageNames[] = {"pageFormula", "pageTolerance", "pageDisplay", "pageSorting",
                                 "pageStatistics"};

QList<QQuickItem *> allItems(QQuickItem *top)
{
    QList<QQuickItem *> out;
    for (QQuickItem *c : top->childItems())
        out << c << allItems(c);
    return out;
}

} // namespace

void TstMenuPages::initTestCase()
{
    registerSceneTypes();
    auto *settings = new TelvoSettings(QDir::current().filePath(QStringLiteral("telvo.ini")),
                                       QCoreApplication::instance());
    TelvoSettings::setInstance(settings);
}

void TstMenuPages::init()
{
    Journal *j = Journal::instance();
    j->close();
    for (const QString &f : QDir::current().entryList({QStringLiteral("measurements.sqlite*"),
                                                       QStringLiteral("indicator*.ini")}))
        QFile::remove(f);
    QVERIFY(j->open(Journal::defaultPath()));
}

void TstMenuPages::cleanup()
{
    view.reset();
    root = nullptr;
}

void TstMenuPages::load()
{
    view.reset(new QQuickWidget);
    view->setResizeMode(QQuickWidget::SizeViewToRootObject);
    view->setSource(QUrl(QStringLiteral("qrc:/indicator.qml")));
    QCOMPARE(view->status(), QQuickWidget::Ready);
    root = view->rootObject();
    root->setProperty("scaleX", 374);
    root->setProperty("scaleY", 458);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
}

QQuickItem *TstMenuPages::page(const char *name) const
{
    return root->findChild<QQuickItem *>(QLatin1String(name));
}

// The page's control that shows a value (its field, box or list).
QQuickItem *TstMenuPages::controlOf(QObject *value) const
{
    for (QQuickItem *i : allItems(root))
        for (const char *p : {"field", "box", "list"})
            if (i->isVisible() && qvariant_cast<QObject *>(i->property(p)) == value)
                return i;
    return nullptr;
}

void TstMenuPages::showTab(int tab)
{
    if (!root->findChild<QQuickItem *>(QStringLiteral("itMenu"))->isVisible())
        QVERIFY(QMetaObject::invokeMethod(root, "openMenu"));
    root->findChild<QObject *>(QStringLiteral("tabBar"))->setProperty("currentIndex", tab);
}

void TstMenuPages::click(QQuickItem *item)
{
    QTest::qWait(50); // laid out on the next polish
    const QPoint c = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, c);
}

void TstMenuPages::pageOnlyWhileShown_data()
{
    QTest::addColumn<int>("tab");
    for (int tab = 1; tab <= 5; ++tab)
        QTest::newRow(pageNames[tab - 1]) << tab;
}

void TstMenuPages::pageOnlyWhileShown()
{
    QFETCH(int, tab);
    const char *name = pageNames[tab - 1];
    load();
    for (const char *n : pageNames)
        QVERIFY2(!page(n), n);

    showTab(tab);
    QPointer<QQuickItem> shown = page(name);
    QVERIFY(shown);
    QVERIFY(shown->isVisible());
    QVERIFY(shown->height() > 100);

    // Another page replaces it.
    showTab(tab == 5 ? 1 : tab + 1);
    QTRY_VERIFY(shown.isNull());
    QVERIFY(page(pageNames[tab == 5 ? 0 : tab]));

    // The menu reopens on it; closing the menu leaves no page at all.
    showTab(tab);
    shown = page(name);
    QVERIFY(shown);
    showTab(0);
    QTRY_VERIFY(shown.isNull());
    for (const char *n : pageNames)
        QTRY_VERIFY2(!page(n), n);
    QVERIFY(QMetaObject::invokeMethod(root, "openMenu"));
    QVERIFY(page(name));
}

void TstMenuPages::controlFollowsValue_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("name");     // the value, as the window finds it
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("action");   // what the operator does: "keys:<text>", "click", "down"
    QTest::addColumn<QVariant>("typed");   // the value afterwards
    QTest::addColumn<QVariant>("written"); // what the window writes into the value then
    QTest::newRow("name") << 1 << "tfName" << "text" << "keys:Shaft" << QVariant("Shaft")
                          << QVariant("Bore");
    QTest::newRow("limit") << 2 << "tfHiLimit" << "text" << "keys:12" << QVariant("12")
                           << QVariant("7");
    QTest::newRow("resolution list") << 3 << "tfNumberCharPoint" << "currentIndex" << "down"
                                     << QVariant(2) << QVariant(0);
    QTest::newRow("sound list") << 2 << "cbSoundAlert" << "currentIndex" << "down" << QVariant(1)
                                << QVariant(2);
    QTest::newRow("check box") << 5 << "cbAutomatic" << "checked" << "click" << QVariant(true)
                               << QVariant(false);
    QTest::newRow("sorting box") << 4 << "cbSortFormula" << "checked" << "click"
                                 << QVariant(true) << QVariant(false);
}

void TstMenuPages::controlFollowsValue()
{
    QFETCH(int, tab);
    QFETCH(QString, name);
    QFETCH(QString, property);
    QFETCH(QString, action);
    QFETCH(QVariant, typed);
    QFETCH(QVariant, written);
    const QByteArray prop = property.toLatin1();
    load();
    QObject *value = root->findChild<QObject *>(name);
    QVERIFY(value);
    showTab(tab);
    QQuickItem *control = controlOf(value);
    QVERIFY(control);
    QCOMPARE(control->property(prop), value->property(prop));

    if (action == QLatin1String("click")) {
        click(control);
    } else {
        control->forceActiveFocus();
        QTRY_VERIFY(control->hasActiveFocus());
        if (action.startsWith(QLatin1String("keys:"))) {
            QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(view.get(), action.mid(5));
        } else {
            QTest::keyClick(view.get(), Qt::Key_Down);
        }
    }
    QTRY_COMPARE(value->property(prop), typed);
    QCOMPARE(control->property(prop), typed);

    value->setProperty(prop, written);
    QCOMPARE(control->property(prop), written);

    // Kept while the page is gone, and shown by the page made next time.
    QPointer<QQuickItem> gone = control;
    showTab(0);
    QTRY_VERIFY(gone.isNull());
    QCOMPARE(value->property(prop), written);
    showTab(tab);
    control = controlOf(value);
    QVERIFY(control);
    QCOMPARE(control->property(prop), written);
}

// A window reads the fields while their page is gone, and saves them at closing.
void TstMenuPages::typedValuesReachWindow()
{
    IndFakeRegistry registry;
    Indicator *ind = new Indicator(&registry, 4);
    QPointer<Indicator> alive(ind);
    QVERIFY(QTest::qWaitForWindowExposed(ind));
    QQuickView *w = ind->SceneWidget();
    QObject *scene = w->rootObject();
    QVERIFY(QMetaObject::invokeMethod(scene, "openMenu"));
    auto type = [&](const char *name, const QString &text) {
        QObject *value = scene->findChild<QObject *>(QLatin1String(name));
        QQuickItem *field = nullptr;
        for (QQuickItem *i : allItems(qobject_cast<QQuickItem *>(scene)))
            if (i->isVisible() && qvariant_cast<QObject *>(i->property("field")) == value)
                field = i;
        QVERIFY2(field, name);
        field->forceActiveFocus();
        QTRY_VERIFY(field->hasActiveFocus());
        QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
        for (const QChar c : text) // the scene is a window: no keyClicks for it
            QTest::keyClick(w, c.toLatin1());
        QTRY_COMPARE(value->property("text").toString(), text);
    };
    type("tfFactor1", QStringLiteral("2"));
    type("tfPeriod", QStringLiteral("150"));
    QObject *tabs = scene->findChild<QObject *>(QStringLiteral("tabBar"));
    tabs->setProperty("currentIndex", 2); // leaving the formula page applies the formula
    QCOMPARE(ind->Factor(1), 2.0);
    tabs->setProperty("currentIndex", 0); // and leaving the tolerance page the averaging
    QCOMPARE(ind->Period(), 150);
    QVERIFY(!scene->findChild<QQuickItem *>(QStringLiteral("pageFormula")) ||
            !scene->findChild<QQuickItem *>(QStringLiteral("pageFormula"))->isVisible());

    QVERIFY(ind->close());
    QTRY_VERIFY(alive.isNull());
    QSettings file(QStringLiteral("indicator4.ini"), QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("scale1")).toString(), QStringLiteral("2"));
    QCOMPARE(file.value(QStringLiteral("period")).toInt(), 150);
}

void TstMenuPages::flashOnlyOutOfTolerance_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("dopusk");
    QTest::addColumn<bool>("shown");
    QTest::newRow("above") << 60.0 << true << true;
    QTest::newRow("below") << -50.5 << true << true;
    QTest::newRow("on the limit") << 50.0 << true << false;
    QTest::newRow("inside") << 0.0 << true << false;
    QTest::newRow("above, no tolerance control") << 60.0 << false << false;
}

void TstMenuPages::flashOnlyOutOfTolerance()
{
    QFETCH(double, value);
    QFETCH(bool, dopusk);
    QFETCH(bool, shown);
    load();
    QObject *bridge = root->findChild<QObject *>(QStringLiteral("inputIndicator"));
    auto *gauge = root->findChild<QQuickItem *>(QStringLiteral("telvoGauge"));
    QObject *flash = root->findChild<QObject *>(QStringLiteral("itOutFlash"));
    QVERIFY(bridge && gauge && flash);
    QVERIFY(!qvariant_cast<QObject *>(flash->property("item")));
    bridge->setProperty("dopusk", dopusk);
    bridge->setProperty("messReal", value);
    QTRY_COMPARE(bridge->property("mess").toDouble(), value);
    auto *circle = qvariant_cast<QQuickItem *>(flash->property("item"));
    QCOMPARE(circle != nullptr, shown);
    if (!shown)
        return;
    // The red circle over the dial.
    QCOMPARE(circle->width(), gauge->width());
    QCOMPARE(circle->property("radius").toDouble(), gauge->width() / 2);
    QCOMPARE(circle->opacity(), 0.1);
    QCOMPARE(circle->property("color").value<QColor>(), QColor("red"));
    QCOMPARE(circle->mapToScene(QPointF(0, 0)), gauge->mapToScene(QPointF(0, 0)));
    bridge->setProperty("messReal", 0.0);
    QTRY_VERIFY(!qvariant_cast<QObject *>(flash->property("item")));
}

void TstMenuPages::hiddenChartHasNoPicture()
{
    load();
    auto *plot = root->findChild<QQuickItem *>(QStringLiteral("chartPlot"));
    QVERIFY(plot);
    QVERIFY(!plot->isVisible());
    QVERIFY(!(plot->flags() & QQuickItem::ItemHasContents));
    QObject *hand = root->findChild<QObject *>(QStringLiteral("cbHand"));
    hand->setProperty("checked", true); // manual recording shows the chart
    QTRY_VERIFY(plot->isVisible());
    QVERIFY(plot->flags() & QQuickItem::ItemHasContents);
    // Drawn: its grid lines show in the plot.
    QTest::qWait(50);
    const QImage shown = view->grabFramebuffer();
    const QRect area = plot->mapRectToScene(QRectF(0, 0, plot->width(), plot->height())).toRect();
    int dark = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            dark += qGray(shown.pixel(x, y)) < 128;
    QVERIFY2(dark > area.height(), qPrintable(QString::number(dark)));
    hand->setProperty("checked", false);
    QTRY_VERIFY(!plot->isVisible());
    QVERIFY(!(plot->flags() & QQuickItem::ItemHasContents));
}

QTEST_MAIN(TstMenuPages)
#include "tst_menupages.moc"

// The dial's static part shown as a picture of itself: taken once the window shows, taken
// again after each change of what it shows, and showing what the items would.
#include "chartstore.h"
#include "sceneengine.h"

#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWidget>
#include <QtTest>
#include <memory>

class TstDialPicture : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void pictureShowsTheItems_data();
    void pictureShowsTheItems();
    void takenAgainAfterChange_data();
    void takenAgainAfterChange();

private:
    QObject *obj(const char *name) { return root->findChild<QObject *>(name); }
    void js(const QString &code)
    {
        QQmlExpression expr(qmlContext(root), root, code);
        expr.evaluate();
        QVERIFY2(!expr.hasError(), qPrintable(expr.error().toString()));
    }
    bool pictureShown()
    {
        return obj("dialPicture")->property("visible").toBool() &&
               !obj("staticDial")->property("visible").toBool();
    }

    std::unique_ptr<QQuickWidget> view;
    QQuickItem *root = nullptr;
    QQuickItem *gauge = nullptr;
};

void TstDialPicture::init()
{
    registerSceneTypes();
    view.reset(new QQuickWidget);
    view->setResizeMode(QQuickWidget::SizeViewToRootObject);
    view->setSource(QUrl("qrc:/indicator.qml"));
    QCOMPARE(view->status(), QQuickWidget::Ready);
    root = view->rootObject();
    root->setProperty("scaleX", 374);
    root->setProperty("scaleY", 458);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    gauge = root->findChild<QQuickItem *>("telvoGauge");
    QVERIFY(gauge);
}

void TstDialPicture::cleanup()
{
    view.reset();
}

void TstDialPicture::pictureShowsTheItems_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("default") << QSize(374, 458);
    QTest::newRow("odd") << QSize(531, 647);
    QTest::newRow("wide") << QSize(900, 500);
}

// What the widget shows with the picture is what the items draw themselves, pixel for pixel.
void TstDialPicture::pictureShowsTheItems()
{
    QFETCH(QSize, size);
    root->setProperty("scaleX", size.width());
    root->setProperty("scaleY", size.height());
    QTRY_VERIFY(pictureShown());
    obj("needle")->setProperty("opacity", 0.0);
    obj("messText")->setProperty("opacity", 0.0);
    QCOMPARE(obj("dialPicture")->property("sourceSize").toSize(),
             QSize(qCeil(gauge->width()), qCeil(gauge->height())));
    const QImage picture = view->grabFramebuffer();
    obj("dialPicture")->setProperty("current", false);
    QVERIFY(!pictureShown());
    const QImage items = view->grabFramebuffer();
    const QRect box = gauge->mapRectToScene(QRectF(0, 0, gauge->width(), gauge->height())).toRect();
    int differ = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            differ += picture.pixel(x, y) != items.pixel(x, y);
    QVERIFY2(differ == 0, qPrintable(QString("%1 pixels differ").arg(differ)));
}

void TstDialPicture::takenAgainAfterChange_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("limits") << "inputIndicator.highLimit = 20";
    QTest::newRow("division value") << "inputIndicator.unitPoint = 2";
    QTest::newRow("unit") << "inputIndicator.transGauge = 1";
    QTest::newRow("window size") << "scaleX = 600; scaleY = 720";
    QTest::newRow("changed while the digits view shows")
        << "cbZifra.checked = true; inputIndicator.lowLimit = -7; cbStrelka.checked = true";
}

void TstDialPicture::takenAgainAfterChange()
{
    QFETCH(QString, change);
    QTRY_VERIFY(pictureShown());
    const int shot = gauge->property("dialShot").toInt();
    js(change);
    // the items show the change at once, a new picture of them follows
    QVERIFY(!pictureShown());
    QTRY_VERIFY(pictureShown());
    QVERIFY(gauge->property("dialShot").toInt() > shot);
    QCOMPARE(obj("dialPicture")->property("sourceSize").toSize(),
             QSize(qCeil(gauge->width()), qCeil(gauge->height())));
}

QTEST_MAIN(TstDialPicture)
#include "tst_dialpicture.moc"

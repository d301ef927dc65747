// The digits drawn from cached character pictures, side by side with the text item they
// replace.
#include "glyphdigits.h"

#include <QJSValue>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWidget>
#include <QtTest>
#include <memory>

namespace
{

// Counts the updates of its nodes: an update is what a frame with the digits costs.
class CountingDigits : public GlyphDigits
{
public:
    int paints = 0;
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *data) override
    {
        ++paints;
        return GlyphDigits::updatePaintNode(old, data);
    }
};

// Bounding box of what differs from white, in item coordinates.
QRect inkOf(const QImage &shot, const QQuickItem *item)
{
    const QRect box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toRect();
    QRect ink;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if ((shot.pixel(x, y) & 0xffffff) != 0xffffff)
                ink |= QRect(x - box.left(), y - box.top(), 1, 1);
    return ink;
}

} // namespace

class TstGlyphDigits : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void drawsAsText_data();
    void drawsAsText();
    void paintsOnlyOnChange();
    void picturesShared();

private:
    std::unique_ptr<QQuickWidget> view;
    QQuickItem *ref = nullptr;
    QQuickItem *digits = nullptr;
};

void TstGlyphDigits::init()
{
    registerGlyphDigits();
    view.reset(new QQuickWidget);
    view->setResizeMode(QQuickWidget::SizeViewToRootObject);
    QByteArray qml = R"(
import QtQuick 2.15
import Telvo.Digits 1.0
Rectangle {
    width: 420; height: 220; color: "white"
    property int align: Text.AlignRight
    Text {
        objectName: "ref"
        width: 400; height: 90
        horizontalAlignment: parent.align
        verticalAlignment: Text.AlignVCenter
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 6
        font.pixelSize: 72
    }
    GlyphDigits {
        objectName: "digits"
        y: 110
        width: 400; height: 90
        horizontalAlignment: parent.align
        minimumPixelSize: 6
        font.pixelSize: 72
    }
}
)";
    QQmlComponent component(view->engine());
    component.setData(qml, QUrl());
    QVERIFY2(component.isReady(), qPrintable(component.errorString()));
    auto *root = qobject_cast<QQuickItem *>(component.create());
    QVERIFY(root);
    view->setContent(QUrl(), &component, root);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    ref = root->findChild<QQuickItem *>("ref");
    digits = root->findChild<QQuickItem *>("digits");
    QVERIFY(ref && digits);
}

void TstGlyphDigits::cleanup()
{
    view.reset();
}

void TstGlyphDigits::drawsAsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("align");
    for (const char *t : {"12.3", "-7.0", "-0.0002953", "+^^^", "-vvv", "1,5"}) {
        QTest::newRow(QByteArray(t) + " right") << t << 400 << int(Qt::AlignRight);
        QTest::newRow(QByteArray(t) + " centred") << t << 400 << int(Qt::AlignHCenter);
        QTest::newRow(QByteArray(t) + " narrow") << t << 130 << int(Qt::AlignRight);
    }
}

// Same place, same size, same pixel size chosen to fit, and the colour asked for.
void TstGlyphDigits::drawsAsText()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(int, align);
    view->rootObject()->setProperty("align", align);
    for (QQuickItem *i : {ref, digits}) {
        i->setWidth(width);
        i->setProperty("text", text);
        i->setProperty("color", QColor("tomato"));
    }
    const QImage shot = view->grabFramebuffer();
    const QRect want = inkOf(shot, ref);
    const QRect got = inkOf(shot, digits);
    QVERIFY(!want.isEmpty());
    const QString where = QString("text ink %1,%2 %3x%4, digits ink %5,%6 %7x%8")
                              .arg(want.x())
                              .arg(want.y())
                              .arg(want.width())
                              .arg(want.height())
                              .arg(got.x())
                              .arg(got.y())
                              .arg(got.width())
                              .arg(got.height());
    QVERIFY2(qAbs(got.left() - want.left()) <= 2 && qAbs(got.right() - want.right()) <= 2 &&
                 qAbs(got.top() - want.top()) <= 2 && qAbs(got.bottom() - want.bottom()) <= 2,
             qPrintable(where));
    const int fitted = ref->property("fontInfo").value<QJSValue>().property("pixelSize").toInt();
    // no kerning pairs between the pictures ("vv" is kerned): one pixel size at most apart
    QVERIFY2(qAbs(digits->property("fittedPixelSize").toInt() - fitted) <= 1,
             qPrintable(QString("fitted %1, text %2")
                            .arg(digits->property("fittedPixelSize").toInt())
                            .arg(fitted)));
    QVERIFY(digits->property("contentWidth").toReal() <= width);
    // a column lays it out as it did the text (unshrunk, the heights agree)
    if (width > 300)
        QVERIFY2(
            qAbs(digits->implicitHeight() - ref->implicitHeight()) < 1,
            qPrintable(QString("%1 %2").arg(digits->implicitHeight()).arg(ref->implicitHeight())));
    // the darkest ink is the colour itself
    const QPoint at = digits->mapToScene(QPointF(0, 0)).toPoint();
    bool coloured = false;
    for (int y = got.top(); y <= got.bottom() && !coloured; ++y)
        for (int x = got.left(); x <= got.right() && !coloured; ++x)
            coloured = shot.pixelColor(at + QPoint(x, y)) == QColor("tomato");
    QVERIFY(coloured);
}

void TstGlyphDigits::paintsOnlyOnChange()
{
    auto *counted = new CountingDigits;
    counted->setParentItem(view->rootObject());
    counted->setSize(QSizeF(300, 90));
    QFont f;
    f.setPixelSize(70);
    counted->setFont(f);
    counted->setText("12.3");
    view->grabFramebuffer();
    QCOMPARE(counted->paints, 1);

    // the same text again, another item drawn over it, a frame for something else: no paint
    counted->setText("12.3");
    auto *over = new QQuickItem(view->rootObject());
    over->setFlag(QQuickItem::ItemHasContents);
    over->setSize(QSizeF(50, 50));
    digits->setProperty("text", "5");
    for (int i = 0; i < 3; ++i) {
        over->setX(20 * i);
        view->grabFramebuffer();
    }
    QCOMPARE(counted->paints, 1);

    counted->setText("12.4");
    view->grabFramebuffer();
    QCOMPARE(counted->paints, 2);
    counted->setColor(Qt::red);
    view->grabFramebuffer();
    QCOMPARE(counted->paints, 3);
}

// One picture per character, font and pixel size, whatever the item or colour.
void TstGlyphDigits::picturesShared()
{
    QFont f;
    f.setPixelSize(71);
    const GlyphCache::Glyph a = GlyphCache::glyph(f, 1, '7');
    const GlyphCache::Glyph b = GlyphCache::glyph(f, 1, '7');
    QVERIFY(!a.image.isNull());
    QCOMPARE(a.image.cacheKey(), b.image.cacheKey());
    QVERIFY(GlyphCache::glyph(f, 1, '1').image.cacheKey() != a.image.cacheKey());
    QVERIFY(GlyphCache::glyph(f, 2, '7').image.cacheKey() != a.image.cacheKey());
    QCOMPARE(GlyphCache::glyph(f, 2, '7').image.devicePixelRatio(), 2.0);
    f.setPixelSize(35);
    QVERIFY(GlyphCache::glyph(f, 1, '7').image.height() < a.image.height());
    QVERIFY(GlyphCache::glyph(f, 1, ' ').image.isNull()); // nothing to draw, an advance only
    QVERIFY(GlyphCache::glyph(f, 1, ' ').advance > 0);
}

QTEST_MAIN(TstGlyphDigits)
#include "tst_glyphdigits.moc"

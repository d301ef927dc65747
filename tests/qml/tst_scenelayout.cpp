// The scenes' layout as the program shows them (its controls style, the software renderer) at
// the windows' default sizes and at a large one: every text whole and inside the window.
#include "chartstore.h"
#include "sceneengine.h"

#include <QApplication>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWidget>
#include <QtTest>

#include <memory>

class TstSceneLayout : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void indicatorTextsWhole_data();
    void indicatorTextsWhole();
    void comboPopupHasBackground();
    void mainListGrowsWithWindow();

private:
    QQuickItem *load(const char *scene, const QSize &size);
    QVariant js(const QString &code);
    void checkTextsWhole(QQuickItem *screen, const QSize &size);

    std::unique_ptr<QQuickWidget> view;
    QQuickItem *root = nullptr;
};

QQuickItem *TstSceneLayout::load(const char *scene, const QSize &size)
{
    registerSceneTypes();
    view.reset(new QQuickWidget);
    view->setSource(QUrl(QString::fromLatin1(scene)));
    if (view->status() != QQuickWidget::Ready)
        return nullptr;
    root = view->rootObject();
    root->setProperty("scaleX", size.width());
    root->setProperty("scaleY", size.height());
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get()))
        return nullptr;
    return root;
}

void TstSceneLayout::cleanup()
{
    view.reset();
    root = nullptr;
}

QVariant TstSceneLayout::js(const QString &code)
{
    QQmlExpression expr(qmlContext(root), root, code);
    QVariant v = expr.evaluate();
    if (expr.hasError())
        qWarning() << "expression failed:" << code << expr.error().toString();
    return v;
}

namespace
{

QList<QQuickItem *> allItems(QQuickItem *top)
{
    QList<QQuickItem *> out;
    for (QQuickItem *c : top->childItems())
        out << c << allItems(c);
    return out;
}

// List delegates are no QObject children of the scene, only items in it.
QQuickItem *findItem(QQuickItem *top, const QString &name)
{
    for (QQuickItem *i : allItems(top))
        if (i->objectName() == name)
            return i;
    return nullptr;
}

} // namespace

// No elided word, no text or field beyond the window's edge, no list entry wider than its
// box, no tab narrower than its word.
void TstSceneLayout::checkTextsWhole(QQuickItem *screen, const QSize &size)
{
    QTest::qWait(100); // layouts settle on the next polish
    view->grabFramebuffer();
    const QRectF window(0, 0, size.width(), size.height());
    int texts = 0;
    for (QQuickItem *i : allItems(screen)) {
        if (!i->isVisible() || i->opacity() == 0)
            continue;
        const QString what = QString::fromLatin1(i->metaObject()->className()) + " " +
                             i->objectName() + " \"" + i->property("text").toString() + "\"";
        const QRectF box = i->mapRectToScene(QRectF(0, 0, i->width(), i->height()));
        if (i->inherits("QQuickText")) {
            if (i->property("text").toString().trimmed().isEmpty())
                continue;
            ++texts;
            QVERIFY2(!i->property("truncated").toBool(), qPrintable(what));
            // What is drawn of it, however it is aligned in its box.
            const QRectF drawn =
                i->mapRectToScene(QRectF(0, 0, i->property("contentWidth").toReal(), i->height()));
            QVERIFY2(box.left() >= window.left() - 0.5 &&
                         box.left() + drawn.width() <= window.right() + 0.5,
                     qPrintable(what));
        } else if (i->inherits("QQuickTextInput")) {
            QVERIFY2(i->property("contentWidth").toReal() <= i->width() + 0.5, qPrintable(what));
            QVERIFY2(box.left() >= window.left() - 0.5 && box.right() <= window.right() + 0.5,
                     qPrintable(what));
        } else if (i->inherits("QQuickTabButton")) {
            const qreal need = i->property("implicitContentWidth").toReal() +
                               i->property("leftPadding").toReal() +
                               i->property("rightPadding").toReal();
            QVERIFY2(i->width() + 0.5 >= need, qPrintable(what));
            QVERIFY2(box.left() >= window.left() - 0.5 && box.right() <= window.right() + 0.5,
                     qPrintable(what));
        }
    }
    QVERIFY(texts > 3);
}

void TstSceneLayout::indicatorTextsWhole_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("tab"); // -1: the measurement screen with the sorting view
    const char *pages[] = {"formula", "tolerance", "display", "sorting", "statistics"};
    for (const QSize &size : {QSize(374, 458), QSize(374, 480), QSize(1280, 1000)}) {
        const QByteArray at =
            QByteArray::number(size.width()) + "x" + QByteArray::number(size.height());
        QTest::newRow("sorting view " + at) << size << -1;
        for (int tab = 1; tab <= 5; ++tab)
            QTest::newRow(QByteArray(pages[tab - 1]) + " page " + at) << size << tab;
    }
}

void TstSceneLayout::indicatorTextsWhole()
{
    QFETCH(QSize, size);
    QFETCH(int, tab);
    QVERIFY(load("qrc:/indicator.qml", size));
    // The longest entries: the resolution list of inches, a sensor shown with its serial.
    js("selectUnit(2)");
    js("cbListDetect1.model = ['Нет', 'Вал (41721)']");
    QQuickItem *screen = nullptr;
    if (tab < 0) {
        js("tfName.text = 'Индикатор'; countGroupsF.text = '4'; cbSortFormula.checked = true");
        screen = root->findChild<QQuickItem *>("itSortView");
    } else {
        QVERIFY(QMetaObject::invokeMethod(root, "openMenu"));
        js(QStringLiteral("tabBar.currentIndex = %1").arg(tab));
        screen = root->findChild<QQuickItem *>("itMenu");
    }
    QVERIFY(screen && screen->isVisible());
    checkTextsWhole(screen, size);
}

// The style's pop-up background is a shadow effect that the software renderer leaves out:
// the page's texts would show through the entries.
void TstSceneLayout::comboPopupHasBackground()
{
    QVERIFY(load("qrc:/indicator.qml", QSize(374, 480)));
    QVERIFY(QMetaObject::invokeMethod(root, "openMenu"));
    js("tabBar.currentIndex = 1");
    js("cbListDetect1.model = ['Нет', 'Вал', 'Втулка', 'КР-17 №21077']");
    auto *combo = root->findChild<QQuickItem *>("cbListDetect1");
    QVERIFY(combo);
    QTest::qWait(100);
    const QImage closed = view->grabFramebuffer();
    js("cbListDetect1.popup.open()");
    QTRY_VERIFY(js("cbListDetect1.popup.opened").toBool());
    QTest::qWait(400); // the pop-up's opening transition
    auto *popup = qvariant_cast<QObject *>(combo->property("popup"));
    QVERIFY(popup);
    const QRectF at(popup->property("x").toReal(), popup->property("y").toReal(),
                    popup->property("width").toReal(), popup->property("height").toReal());
    const QRect onScreen = combo->mapRectToScene(at).toRect() & view->rect();
    const QImage open = view->grabFramebuffer();
    // Dark pixels of the page (its labels, field lines) left unchanged under the pop-up.
    int page = 0, shownThrough = 0;
    for (int y = onScreen.top(); y <= onScreen.bottom(); ++y)
        for (int x = onScreen.left(); x <= onScreen.right(); ++x) {
            const QRgb c = closed.pixel(x, y);
            if (qGray(c) > 128)
                continue;
            ++page;
            if (open.pixel(x, y) == c)
                ++shownThrough;
        }
    QVERIFY2(page > 50, "the pop-up lies over the page's texts");
    QVERIFY2(shownThrough < page / 10,
             qPrintable(
                 QStringLiteral("%1 of %2 page pixels show through").arg(shownThrough).arg(page)));
}

// The main window: its texts whole at the default size, and the list's larger in a large
// window, as its buttons are.
void TstSceneLayout::mainListGrowsWithWindow()
{
    auto sizeAt = [this](const QSize &size, qreal *number, qreal *name, qreal *row) {
        QVERIFY(load("qrc:/telvo.qml", size));
        root->setProperty("strSerialNumber", "41721");
        root->setProperty("strNameDetect", QStringLiteral("Вал"));
        root->setProperty("strTypeDetect", QStringLiteral("Датчик"));
        root->setProperty("strDataManuf", "04.08.2021");
        root->setProperty("strPort", "/dev/ttyUSB0");
        root->setProperty("iCommand", 2);
        QTRY_VERIFY(findItem(root, "textNumber"));
        QTest::qWait(100);
        auto *n = findItem(root, "textNumber");
        auto *t = findItem(root, "textName");
        auto *r = findItem(root, "itDetect");
        QVERIFY(n && t && r);
        // As drawn: the list may draw its row larger as a whole.
        auto drawnHeight = [](QQuickItem *i) {
            return i->mapRectToScene(QRectF(0, 0, i->width(), i->height())).height();
        };
        *number = drawnHeight(n);
        *name = drawnHeight(t);
        *row = drawnHeight(r);
        checkTextsWhole(root, size);
    };
    qreal n1, t1, r1, n2, t2, r2;
    sizeAt(QSize(320, 480), &n1, &t1, &r1);
    if (QTest::currentTestFailed())
        return;
    // At least the default height; taller when its lines need it.
    QVERIFY2(r1 >= 60.0, qPrintable(QString::number(r1)));
    sizeAt(QSize(1280, 1000), &n2, &t2, &r2);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(
        n2 > 1.8 * n1 && t2 > 1.8 * t1 && r2 > 1.8 * r1,
        qPrintable(
            QStringLiteral("%1 %2 %3 / %4 %5 %6").arg(n1).arg(t1).arg(r1).arg(n2).arg(t2).arg(r2)));
}

int main(int argc, char **argv)
{
    // As the program starts.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QApplication app(argc, argv);
    TstSceneLayout t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_scenelayout.moc"

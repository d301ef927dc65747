// Where a new window goes beside the ones already open.

#include "windowgeometry.h"

#include <QtTest>

class TestWindowGeometry : public QObject
{
    Q_OBJECT
private slots:
    void cascadedPosition_data();
    void cascadedPosition();
    void besidePosition_data();
    void besidePosition();
};

void TestWindowGeometry::cascadedPosition_data()
{
    QTest::addColumn<QRect>("wanted");
    QTest::addColumn<QList<QPoint>>("taken");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QPoint>("expected");
    const QRect area(0, 0, 1280, 1000);
    const QRect centred(480, 260, 320, 480);
    QTest::newRow("clear place kept")
        << centred << QList<QPoint>{{0, 0}} << area << QPoint(480, 260);
    QTest::newRow("on the main window")
        << centred << QList<QPoint>{{480, 260}} << area << QPoint(512, 292);
    QTest::newRow("a few pixels off still covers")
        << centred << QList<QPoint>{{485, 257}} << area << QPoint(512, 292);
    QTest::newRow("main window and two indicators")
        << centred << QList<QPoint>{{480, 260}, {512, 292}, {544, 324}} << area << QPoint(576, 356);
    QTest::newRow("order of the others does not matter")
        << centred << QList<QPoint>{{544, 324}, {480, 260}, {512, 292}} << area << QPoint(576, 356);
    // The next step would reach below the area: again from the top, one step to the right.
    QTest::newRow("bottom reached")
        << QRect(100, 500, 320, 480) << QList<QPoint>{{100, 500}} << area << QPoint(32, 0);
    QTest::newRow("restart place taken too")
        << QRect(100, 500, 320, 480) << QList<QPoint>{{100, 500}, {32, 0}} << area
        << QPoint(64, 32);
    // Nowhere clear: the window stays where it was wanted rather than off the screen.
    QTest::newRow("area too small")
        << QRect(0, 0, 320, 480) << QList<QPoint>{{0, 0}} << QRect(0, 0, 340, 490) << QPoint(0, 0);
    QTest::newRow("no screen") << centred << QList<QPoint>{{480, 260}} << QRect()
                               << QPoint(512, 292);
}

void TestWindowGeometry::cascadedPosition()
{
    QFETCH(QRect, wanted);
    QFETCH(QList<QPoint>, taken);
    QFETCH(QRect, area);
    QFETCH(QPoint, expected);
    QCOMPARE(::cascadedPosition(wanted, taken, area), expected);
}

void TestWindowGeometry::besidePosition_data()
{
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QList<QRect>>("others");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QPoint>("expected");
    const QRect area(0, 0, 1280, 1000);
    const QRect main(480, 260, 320, 480);
    const QSize ind(374, 480);
    QTest::newRow("first: right of the main window")
        << main << QList<QRect>{} << area << QPoint(808, 260);
    QTest::newRow("right taken: to its left")
        << main << QList<QRect>{{QPoint(808, 260), ind}} << area << QPoint(98, 260);
    // Both sides taken: the next row, below when the main window sits high enough.
    QTest::newRow("a row below")
        << QRect(480, 0, 320, 480) << QList<QRect>{{QPoint(808, 0), ind}, {QPoint(98, 0), ind}}
        << area << QPoint(808, 488);
    QTest::newRow("a row above")
        << QRect(480, 500, 320, 480)
        << QList<QRect>{{QPoint(808, 500), ind}, {QPoint(98, 500), ind}} << area << QPoint(808, 12);
    QTest::newRow("main window at the left edge: two to its right")
        << QRect(0, 0, 320, 480) << QList<QRect>{{QPoint(328, 0), ind}} << area << QPoint(710, 0);
    QTest::newRow("no room beside") << QRect(300, 60, 320, 480) << QList<QRect>{}
                                    << QRect(0, 0, 700, 600) << QPoint(-1, -1);
    QTest::newRow("no screen") << main << QList<QRect>{} << QRect() << QPoint(-1, -1);
}

void TestWindowGeometry::besidePosition()
{
    QFETCH(QRect, main);
    QFETCH(QList<QRect>, others);
    QFETCH(QRect, area);
    QFETCH(QPoint, expected);
    const QSize size(374, 480);
    const QPoint p = ::besidePosition(size, main, others, area);
    QCOMPARE(p, expected);
    if (p.x() >= 0) {
        const QRect r(p, size);
        QVERIFY(area.contains(r));
        QVERIFY(!r.intersects(main));
        for (const QRect &o : others)
            QVERIFY(!r.intersects(o));
    }
}

QTEST_GUILESS_MAIN(TestWindowGeometry)
#include "tst_windowgeometry.moc"

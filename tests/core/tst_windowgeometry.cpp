// Where a new window goes beside the ones already open.

#include "windowgeometry.h"

#include <QtTest>

class TestWindowGeometry : public QObject
{
    Q_OBJECT
private slots:
    void cascadedPosition_data();
    void cascadedPosition();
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

QTEST_GUILESS_MAIN(TestWindowGeometry)
#include "tst_windowgeometry.moc"

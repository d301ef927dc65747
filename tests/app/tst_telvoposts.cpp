// An indicator bound to a simulated indicator-head module, end to end: the module's button
// records a measurement and both posts reach the spreadsheet port; a released sensor leaves
// its indicator running on an unbound channel.

#include "indicator.h"
#include "messageboxcatcher.h"
#include "simprocess.h"
#include "telvo.h"
#include "telvoabstractdetect.h"
#include "windowprobe.h"

#include <QPointer>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

using namespace windowprobe;

class TestTelvoPosts : public QObject
{
    Q_OBJECT
private:
    QString startDir;
    QTemporaryDir dir;
    SimProcess sim;
    PostListener posts;
    Telvo *window = nullptr;
    QPointer<Indicator> indicator;

    static QString logText()
    {
        QFile log(QStringLiteral("telvo.log"));
        return log.open(QIODevice::ReadOnly)
                   ? QTextCodec::codecForName("Windows-1251")->toUnicode(log.readAll())
                   : QStringLiteral("no telvo.log");
    }

    void searchAgain()
    {
        QSignalSpy done(window, &Telvo::sigFindDetect);
        QVERIFY(QMetaObject::invokeMethod(window->sceneRoot(), "sigFindDetect"));
        QCOMPARE(done.count(), 1);
    }

private slots:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        startDir = QDir::currentPath();
        QVERIFY(dir.isValid());
        QVERIFY(QDir::setCurrent(dir.path()));
        QVERIFY(posts.port() != 0);
        QVERIFY2(
            sim.start(QStringLiteral("devicesim"), {"--head", "serial=21007,motion=fixed:12.3"}),
            qPrintable(sim.errorString()));
        QVERIFY(writeIni(
            {{"extra_ports", sim.path(0)}, {"post_udp_port", QString::number(posts.port())}}));
        window = new Telvo;
        window->show();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isFirstSearch(), 60000);
        QVERIFY2(serialsListed(window) == QStringList{"21007"}, qPrintable(logText().right(1500)));
    }

    void cleanupTestCase()
    {
        if (window) {
            window->close();
            delete window;
        }
        sim.stop();
        QDir::setCurrent(startDir);
    }

    void moduleButtonRecordsAndPostsBoth()
    {
        TelvoAbstractDetect *head = window->getDetectBySerial(21007);
        QVERIFY(head);
        // A double click on the sensor's row.
        QVERIFY(QMetaObject::invokeMethod(window->sceneRoot(), "sigNewIndicator",
                                          Q_ARG(QString, QStringLiteral("21007"))));
        QCOMPARE(window->openIndicators().size(), 1);
        indicator = window->openIndicators().first();
        QCOMPARE(indicator->Number(), 0);
        QCOMPARE(indicator->Detect1(), head);
        QObject *scene = indicator->SceneWidget()->rootObject();
        QTRY_COMPARE_WITH_TIMEOUT(scene->property("measValue").toDouble(), double(12.3f), 5000);
        QCOMPARE(measurementsOf(indicator), 0);

        posts.received.clear();
        QVERIFY(sim.command(QStringLiteral("press 0 300")));
        QTRY_COMPARE_WITH_TIMEOUT(measurementsOf(indicator), 1, 5000);
        // The sensor's press is posted first, then the indicator's measurement.
        QTRY_COMPARE_WITH_TIMEOUT(posts.received.size(), 2, 5000);
        QCOMPARE(posts.received, (QStringList{"32799 21007 12300", "32789 1 12300"}));
        QTest::qWait(500); // a held button gives no second measurement
        QCOMPARE(measurementsOf(indicator), 1);
        QCOMPARE(posts.received.size(), 2);

        // A new reading, a new press: the posts carry the new value.
        QVERIFY(sim.command(QStringLiteral("value 0 -0.5")));
        QTRY_COMPARE_WITH_TIMEOUT(scene->property("measValue").toDouble(), -0.5, 5000);
        QVERIFY(sim.command(QStringLiteral("press 0 300")));
        QTRY_COMPARE_WITH_TIMEOUT(posts.received.size(), 4, 5000);
        QCOMPARE(posts.received.mid(2), (QStringList{"32799 21007 -500", "32789 1 -500"}));
        QCOMPARE(measurementsOf(indicator), 2);
    }

    void releasedSensorLeavesItsIndicatorRunning()
    {
        QVERIFY(indicator);
        QPointer<TelvoAbstractDetect> head = window->getDetectBySerial(21007);
        QVERIFY(head);
        QVERIFY(sim.command(QStringLiteral("fault 0 silence")));
        QTRY_VERIFY_WITH_TIMEOUT(!head->IsReady(), 10000);
        searchAgain();
        QVERIFY(serialsListed(window).isEmpty());
        QTRY_VERIFY(head.isNull());
        QVERIFY(indicator);
        QVERIFY(indicator->isVisible());
        QCOMPARE(indicator->Detect1(), static_cast<TelvoAbstractDetect *>(nullptr));
        QCOMPARE(window->openIndicatorNumbers(), QSet<int>{0});
        // Still working, but its channel stays bound to the lost sensor: "Data" records
        // nothing and the digits say why.
        QCOMPARE(indicator->BoundSerial(1), 21007);
        QObject *root = indicator->SceneWidget()->rootObject();
        QObject *bridge = root->findChild<QObject *>(QStringLiteral("inputIndicator"));
        QTRY_COMPARE(bridge->property("noLinkText").toString(),
                     QStringLiteral("нет связи с датчиком КР-17 №21007 (21007)"));
        QObject *data = root->findChild<QObject *>(QStringLiteral("btData"));
        QVERIFY(data);
        const int before = measurementsOf(indicator);
        MessageBoxCatcher boxes;
        QVERIFY(QMetaObject::invokeMethod(data, "clicked"));
        QTRY_COMPARE(boxes.count(), 1);
        QCOMPARE(measurementsOf(indicator), before);

        // Back on the line: listed anew at the next search, and the indicator takes it again.
        QVERIFY(sim.command(QStringLiteral("fault 0 none")));
        searchAgain();
        QCOMPARE(serialsListed(window), QStringList{"21007"});
        QVERIFY(indicator);
        QCOMPARE(indicator->Detect1(), window->getDetectBySerial(21007));
        QTRY_COMPARE_WITH_TIMEOUT(bridge->property("noLinkText").toString(), QString(), 5000);
        QVERIFY(QMetaObject::invokeMethod(data, "clicked"));
        QTRY_COMPARE(measurementsOf(indicator), before + 1);
    }
};

QTEST_MAIN(TestTelvoPosts)
#include "tst_telvoposts.moc"

#include "indfakes.h"
#include "indicator.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWidget>
#include <QTemporaryDir>
#include <QtTest>

// Indicator windows share one QML engine; each scene still lives and dies with its window,
// and carries only what it uses.
class TestSceneEngine : public QObject
{
    Q_OBJECT

private slots:
    void alarmSoundMadeWhenFirstSounding()
    {
        QTemporaryDir tmp(QDir::currentPath() + QStringLiteral("/alarm-XXXXXX"));
        QVERIFY(tmp.isValid());
        QVERIFY(QDir::setCurrent(tmp.path()));
        IndFakeRegistry registry;
        IndFakeDetect sensor(101, QStringLiteral("А"));
        registry.detects << &sensor;
        sensor.setReading(0.0f);
        QPointer<Indicator> w = new Indicator(&registry, 0, &sensor);
        QObject *root = w->SceneWidget()->rootObject();
        QVERIFY(root);
        QObject *gauge = root->findChild<QObject *>("telvoGauge");
        QVERIFY(gauge);
        // switched on, but nothing to sound for yet
        root->setProperty("audioEnable", true);
        QVERIFY(!root->findChild<QObject *>("audioAlarm"));
        // out of tolerance: the first alarm makes the sound
        sensor.setReading(1000.0f);
        QTRY_VERIFY(gauge->property("colorStatus").toInt() != 0);
        QObject *audio = root->findChild<QObject *>("audioAlarm");
        QVERIFY(audio);
        QCOMPARE(audio->property("source").toUrl(), QUrl("qrc:/1kHz_44100Hz_16bit_05sec.wav"));
        // back in tolerance and switched off, the sound stays ready for the next alarm
        sensor.setReading(0.0f);
        QTRY_COMPARE(gauge->property("colorStatus").toInt(), 0);
        root->setProperty("audioEnable", false);
        QCOMPARE(root->findChild<QObject *>("audioAlarm"), audio);
        w->close();
        QTRY_VERIFY(!w);
    }

    void windowsShareOneEngine()
    {
        QTemporaryDir tmp(QDir::currentPath() + QStringLiteral("/engine-XXXXXX"));
        QVERIFY(tmp.isValid());
        QVERIFY(QDir::setCurrent(tmp.path()));
        IndFakeRegistry registry;
        IndFakeDetect a(101, QStringLiteral("А")), b(102, QStringLiteral("Б"));
        registry.detects << &a << &b;
        a.setReading(3.5f);
        b.setReading(-7.25f);
        auto mess = [](Indicator *w) {
            return w->SceneWidget()->rootObject()->findChild<QObject *>("inputIndicator")
                ->property("mess").toDouble();
        };

        QPointer<Indicator> first = new Indicator(&registry, 0, &a);
        QPointer<Indicator> second = new Indicator(&registry, 1, &b);
        QPointer<QQmlEngine> engine = first->SceneWidget()->engine();
        QVERIFY(engine);
        QCOMPARE(second->SceneWidget()->engine(), engine.data());
        QVERIFY(first->SceneWidget()->rootObject() != second->SceneWidget()->rootObject());
        QTRY_COMPARE(mess(first), 3.5);
        QTRY_COMPARE(mess(second), -7.25);

        // The second window goes on after the first has gone.
        first->close();
        QTRY_VERIFY(!first);
        QVERIFY(engine);
        b.setReading(12.0f);
        QTRY_COMPARE(mess(second), 12.0);

        // After the last window the engine goes; a new window gets a working one.
        second->close();
        QTRY_VERIFY(!second);
        QTRY_VERIFY(!engine);
        QPointer<Indicator> third = new Indicator(&registry, 2, &a);
        QVERIFY(third->SceneWidget()->status() == QQuickView::Ready);
        a.setReading(-1.5f);
        QTRY_COMPARE(mess(third), -1.5);
        third->close();
        QTRY_VERIFY(!third);
    }
};

QTEST_MAIN(TestSceneEngine)
#include "tst_sceneengine.moc"

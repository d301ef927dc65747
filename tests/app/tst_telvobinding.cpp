// Indicators against two simulated converters of the same name: they bind by serial number
// (settings file, a double click, the sensor lists), and a channel whose sensor falls silent
// says so, records nothing, keeps its serial number and takes the sensor again when it is back.

#include "indicator.h"
#include "messageboxcatcher.h"
#include "simprocess.h"
#include "telvo.h"
#include "telvoabstractdetect.h"
#include "windowprobe.h"

#include <QPointer>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QtTest>

using namespace windowprobe;

class TestTelvoBinding : public QObject
{
    Q_OBJECT
private:
    QString startDir;
    QTemporaryDir dir;
    SimProcess sim;
    Telvo *window = nullptr;

    static QObject *scene(Indicator *indicator) { return indicator->SceneWidget()->rootObject(); }
    static QObject *find(Indicator *indicator, const char *name)
    {
        return scene(indicator)->findChild<QObject *>(QLatin1String(name));
    }
    static QString noLink(Indicator *indicator)
    {
        return find(indicator, "inputIndicator")->property("noLinkText").toString();
    }
    static bool shows(Indicator *indicator, double value)
    {
        return qAbs(scene(indicator)->property("measValue").toDouble() - value) < 0.01;
    }
    static int storedSerial(int number, const char *key)
    {
        QSettings ini(QStringLiteral("indicator%1.ini").arg(number), QSettings::IniFormat);
        return ini.value(QLatin1String(key)).toInt();
    }
    static bool writeIndicatorIni(int number, const QByteArray &text)
    {
        QFile file(QStringLiteral("indicator%1.ini").arg(number));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write("[General]\n" + text) > 0;
    }
    QString activity(int serial) const
    {
        for (const QString &row : rows(window)) {
            if (row.section(QLatin1Char('|'), 0, 0) == QString::number(serial))
                return row.section(QLatin1Char('|'), 2, 2);
        }
        return QStringLiteral("<not listed>");
    }

    void start(const QString &indicators)
    {
        QVERIFY(writeIni(
            {{"extra_ports", sim.path(0) + ", " + sim.path(1)}, {"indicators", indicators}}));
        window = new Telvo;
        window->show();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isFirstSearch(), 60000);
        QCOMPARE(serialsListed(window), (QStringList{"4321", "4322"}));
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
        QVERIFY2(sim.start(QStringLiteral("devicesim"),
                           {"--converter", "serial=4321,name=Same,motion=fixed:12.3", "--converter",
                            "serial=4322,name=Same,motion=fixed:-7.5"}),
                 qPrintable(sim.errorString()));
    }

    void cleanup()
    {
        if (window) {
            window->close();
            delete window;
            window = nullptr;
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void cleanupTestCase()
    {
        sim.stop();
        QDir::setCurrent(startDir);
    }

    void sameNamesBindBySerial()
    {
        QVERIFY(writeIndicatorIni(0, "detect1=4322\n"));
        start(QStringLiteral("0"));
        const QStringList labels{"Нет", "Same (4321)", "Same (4322)"};

        // Reopened from its file: the second sensor, not the first of that name.
        Indicator *reopened = window->openIndicators().value(0);
        QVERIFY(reopened);
        QCOMPARE(reopened->Detect1(), window->getDetectBySerial(4322));
        QTRY_VERIFY_WITH_TIMEOUT(shows(reopened, -7.5), 5000);
        QCOMPARE(find(reopened, "cbListDetect1")->property("model").toStringList(), labels);
        QCOMPARE(find(reopened, "cbListDetect1")->property("currentIndex").toInt(), 2);

        // A double click on the 4322 row.
        QVERIFY(QMetaObject::invokeMethod(window->sceneRoot(), "sigNewIndicator",
                                          Q_ARG(QString, QStringLiteral("4322"))));
        Indicator *opened = window->openIndicators().last();
        QCOMPARE(opened->Number(), 1);
        QCOMPARE(opened->Detect1(), window->getDetectBySerial(4322));
        QCOMPARE(find(opened, "cbListDetect1")->property("currentIndex").toInt(), 2);
        // Leaving the formula page reads the list: still that sensor.
        opened->setFormula();
        QCOMPARE(opened->Detect1(), window->getDetectBySerial(4322));
        QTRY_VERIFY_WITH_TIMEOUT(shows(opened, -7.5), 5000);

        // Choosing the other entry of the same name takes the other sensor.
        find(reopened, "cbListDetect1")->setProperty("currentIndex", 1);
        reopened->setFormula();
        QCOMPARE(reopened->Detect1(), window->getDetectBySerial(4321));
        QTRY_VERIFY_WITH_TIMEOUT(shows(reopened, 12.3), 5000);

        QVERIFY(window->close());
        QTRY_VERIFY(window->openIndicators().isEmpty());
        QCOMPARE(storedSerial(0, "detect1"), 4321);
        QCOMPARE(storedSerial(1, "detect1"), 4322);
    }

    void lostChannelSaysSoAndRebinds()
    {
        // 12.3 + (-7.5): with a channel lost there is no result at all, not a plausible one.
        QVERIFY(writeIndicatorIni(0, "detect1=4321\ndetect2=4322\n"));
        start(QStringLiteral("0"));
        QPointer<Indicator> indicator = window->openIndicators().value(0);
        QVERIFY(indicator);
        QTRY_VERIFY_WITH_TIMEOUT(shows(indicator, 4.8), 5000);
        QCOMPARE(noLink(indicator), QString());
        QCOMPARE(activity(4321), QString());
        QObject *data = find(indicator, "btData");
        QVERIFY(data);
        QVERIFY(QMetaObject::invokeMethod(data, "clicked"));
        QTRY_COMPARE(measurementsOf(indicator), 1);

        QVERIFY(sim.command(QStringLiteral("fault 0 silence")));
        QTRY_COMPARE_WITH_TIMEOUT(noLink(indicator),
                                  QStringLiteral("нет связи с датчиком Same (4321)"), 5000);
        QVERIFY(find(indicator, "txNoLink")->property("visible").toBool());
        QVERIFY(!find(indicator, "messText")->property("visible").toBool());
        QVERIFY(!find(indicator, "needle")->property("visible").toBool());
        // The sorting view, shown instead of the dial, says so too and gives no group.
        find(indicator, "cbSortFormula")->setProperty("checked", true);
        QTRY_VERIFY(find(indicator, "itSortView")->property("visible").toBool());
        QCOMPARE(find(indicator, "txSortValue")->property("text").toString(), noLink(indicator));
        QCOMPARE(find(indicator, "txSortGroup")->property("text").toString(), QStringLiteral("—"));
        find(indicator, "cbSortFormula")->setProperty("checked", false);
        QTRY_COMPARE_WITH_TIMEOUT(activity(4321), QStringLiteral("(не активен)"), 5000);
        QCOMPARE(activity(4322), QString());

        // Neither the button nor the keyboard records; the operator is told once.
        {
            MessageBoxCatcher boxes;
            QVERIFY(QMetaObject::invokeMethod(data, "clicked"));
            indicator->takeMeasurement();
            indicator->RunButtonRelease();
            QTRY_COMPARE(boxes.count(), 1);
            QTest::qWait(300);
            QCOMPARE(boxes.count(), 1);
            QCOMPARE(boxes.last().title, QStringLiteral("Измерение не записано"));
            QCOMPARE(measurementsOf(indicator), 1);
        }

        // The next search lets the silent sensor go; the channel keeps its serial number.
        searchAgain();
        QCOMPARE(serialsListed(window), QStringList{"4322"});
        QCOMPARE(indicator->Detect1(), static_cast<TelvoAbstractDetect *>(nullptr));
        QCOMPARE(indicator->BoundSerial(1), 4321);
        QCOMPARE(noLink(indicator), QStringLiteral("нет связи с датчиком Same (4321)"));
        QCOMPARE(find(indicator, "cbListDetect1")->property("model").toStringList(),
                 (QStringList{"Нет", "Same", "Same (4321) — нет связи"}));
        indicator->setFormula();
        QCOMPARE(indicator->BoundSerial(1), 4321);
        QVERIFY(QMetaObject::invokeMethod(data, "clicked"));
        QTest::qWait(200);
        QCOMPARE(measurementsOf(indicator), 1);

        // Back: found by the next search and taken again by the channel.
        QVERIFY(sim.command(QStringLiteral("fault 0 none")));
        searchAgain();
        QCOMPARE(serialsListed(window), (QStringList{"4322", "4321"}));
        QCOMPARE(indicator->Detect1(), window->getDetectBySerial(4321));
        QTRY_COMPARE_WITH_TIMEOUT(noLink(indicator), QString(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(shows(indicator, 4.8), 5000);
        QVERIFY(QMetaObject::invokeMethod(data, "clicked"));
        QTRY_COMPARE(measurementsOf(indicator), 2);

        // Lost again and the program closed meanwhile: the file keeps the binding.
        QVERIFY(sim.command(QStringLiteral("fault 0 silence")));
        QTRY_VERIFY_WITH_TIMEOUT(!noLink(indicator).isEmpty(), 5000);
        searchAgain();
        QVERIFY(window->close());
        QTRY_VERIFY(indicator.isNull());
        QCOMPARE(storedSerial(0, "detect1"), 4321);
        QCOMPARE(storedSerial(0, "detect2"), 4322);
        QVERIFY(sim.command(QStringLiteral("fault 0 none")));
    }
};

QTEST_MAIN(TestTelvoBinding)
#include "tst_telvobinding.moc"

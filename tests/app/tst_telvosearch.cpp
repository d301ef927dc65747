// The main window while a search runs over simulated sensors: a sensor is listed as soon as it
// is identified, the search says what it tries, and the operator can stop it.

#include "simprocess.h"
#include "telvo.h"
#include "telvoabstractdetect.h"
#include "windowprobe.h"

#include <QQuickItem>
#include <QQuickStyle>
#include <QTextCodec>
#include <QTemporaryDir>
#include <QtTest>

using namespace windowprobe;

class TestTelvoSearch : public QObject
{
    Q_OBJECT
private:
    QString startDir;
    QTemporaryDir *dir = nullptr;
    SimProcess sim;
    Telvo *window = nullptr;
    static constexpr int kSilent = 4; // ports after the sensor where nothing answers

    // One converter on the first port, silent converters after it; each silent port costs the
    // converter, head and RS-485 probes, several seconds.
    QString extraPorts() const
    {
        QStringList paths;
        for (int i = 0; i <= kSilent; ++i)
            paths << sim.path(i);
        return paths.join(QStringLiteral(", "));
    }

    QString stepText() const
    {
        return sceneObject(window, "txSearchStep")->property("text").toString();
    }
    bool shown(const char *name) const
    {
        auto *item = qobject_cast<QQuickItem *>(sceneObject(window, name));
        return item && item->isVisible();
    }

    static QString logText()
    {
        QFile f(QStringLiteral("telvo.log"));
        return f.open(QIODevice::ReadOnly)
                   ? QTextCodec::codecForName("Windows-1251")->toUnicode(f.readAll())
                   : QString();
    }

private slots:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        startDir = QDir::currentPath();
        QStringList args{"--converter", "serial=4101,name=Станина,motion=fixed:5"};
        for (int i = 0; i < kSilent; ++i)
            args << "--converter" << QStringLiteral("serial=%1").arg(4200 + i) << "--fault"
                 << "silence";
        QVERIFY2(sim.start(QStringLiteral("devicesim"), args), qPrintable(sim.errorString()));
    }

    void init()
    {
        dir = new QTemporaryDir;
        QVERIFY(dir->isValid());
        QVERIFY(QDir::setCurrent(dir->path()));
        QVERIFY(writeIni({{"extra_ports", extraPorts()}, {"en_rs_485", "true"}}));
    }

    void cleanup()
    {
        if (window) {
            window->close();
            delete window;
            window = nullptr;
        }
        QDir::setCurrent(startDir);
        delete dir;
        dir = nullptr;
    }

    void cleanupTestCase() { sim.stop(); }

    // Sampled from inside the search, which spins the event loop itself.
    void sensorListedWhileTheSearchRuns()
    {
        window = new Telvo;
        QStringList rowsSeen, stepsSeen;
        bool stopShown = false, findShown = true;
        QTimer sampler;
        sampler.setInterval(50);
        connect(&sampler, &QTimer::timeout, this, [&] {
            if (!window->isFirstSearch() || enabled(window, "btFind"))
                return;
            rowsSeen << serialsListed(window).join(QLatin1Char(','));
            stepsSeen << stepText();
            stopShown = stopShown || shown("btStopSearch");
            findShown = findShown && shown("btFind");
        });
        sampler.start();
        window->show();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isFirstSearch(), 120000);
        sampler.stop();

        QVERIFY2(rowsSeen.contains(QStringLiteral("4101")), qPrintable(rowsSeen.join(' ')));
        // The silent ports were still being tried while the sensor was listed.
        const QString second = QStringLiteral("порт ") + sim.path(2);
        QVERIFY2(std::any_of(stepsSeen.begin(), stepsSeen.end(),
                             [&](const QString &s) { return s.contains(second); }),
                 qPrintable(stepsSeen.join('\n')));
        QVERIFY(std::any_of(stepsSeen.begin(), stepsSeen.end(), [](const QString &s) {
            return s.contains(QStringLiteral("RS-485, порт"));
        }));
        QVERIFY(stopShown);
        QVERIFY(!findShown);

        // The list at the end is the one the search built, and the buttons are back.
        QCOMPARE(serialsListed(window), QStringList{"4101"});
        QCOMPARE(comment(window), QStringLiteral(" Найдено датчиков: 1"));
        QVERIFY(shown("btFind"));
        QVERIFY(!shown("btStopSearch"));
        QVERIFY(!shown("txSearchStep"));
        QVERIFY(logText().contains(QStringLiteral("Порт ") + sim.path(kSilent)));
    }

    void stopEndsTheSearchAndKeepsWhatWasFound()
    {
        window = new Telvo;
        QElapsedTimer sinceStop;
        QTimer sampler;
        sampler.setInterval(50);
        connect(&sampler, &QTimer::timeout, this, [&] {
            if (sinceStop.isValid() || !window->isFirstSearch() ||
                !serialsListed(window).contains(QStringLiteral("4101")))
                return;
            // Pressed as the operator presses it.
            QVERIFY(shown("btStopSearch"));
            QVERIFY(QMetaObject::invokeMethod(sceneObject(window, "btStopSearch"), "clicked"));
            sinceStop.start();
        });
        sampler.start();
        window->show();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isFirstSearch(), 120000);
        sampler.stop();
        QVERIFY(sinceStop.isValid());
        qInfo("search ended %lld ms after the stop", sinceStop.elapsed());

        // The port being probed is finished; the last ones are never tried.
        const QString log = logText();
        QVERIFY(log.contains(QStringLiteral("Поиск остановлен оператором")));
        QVERIFY2(!log.contains(QStringLiteral("Порт ") + sim.path(kSilent)), qPrintable(log));

        QCOMPARE(serialsListed(window), QStringList{"4101"});
        QCOMPARE(comment(window), QStringLiteral(" Остановлен. Найдено датчиков: 1"));
        QVERIFY(enabled(window, "btFind"));
        QVERIFY(enabled(window, "btIndicator"));
        QVERIFY(shown("btFind"));
        QVERIFY(!shown("btStopSearch"));

        // The sensor found before the stop measures and takes an indicator window.
        TelvoAbstractDetect *detect = window->getDetectBySerial(4101);
        QVERIFY(detect);
        QTRY_VERIFY_WITH_TIMEOUT(detect->IsReady() && qAbs(detect->Value() - 5.0f) < 0.05f, 5000);
        window->createNewIndicator(QStringLiteral("4101"));
        QCOMPARE(window->openIndicators().size(), 1);

        // A search after a stop runs to its end again.
        QSignalSpy done(window, &Telvo::sigFindDetect);
        QVERIFY(QMetaObject::invokeMethod(window->sceneRoot(), "sigFindDetect"));
        QCOMPARE(done.count(), 1);
        QCOMPARE(comment(window), QStringLiteral(" Найдено датчиков: 1"));
    }
};

QTEST_MAIN(TestTelvoSearch)
#include "tst_telvosearch.moc"

// The main window against simulated sensors on pseudo-terminals: what its list shows after
// searches, how it treats sensors that fell silent, renames and settings requests.

#include "simprocess.h"
#include "telvo.h"
#include "telvoabstractdetect.h"
#include "telvosettings.h"
#include "windowprobe.h"

#include <QPointer>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QtTest>

using namespace windowprobe;

class TestTelvoList : public QObject
{
    Q_OBJECT
private:
    QString startDir;
    QTemporaryDir dir;
    SimProcess sim;
    Telvo *window = nullptr;
    QStringList duringFirstSearch;
    qint64 firstSearchMs = 0;

    TelvoAbstractDetect *listed(int serial) { return window->getDetectBySerial(serial); }

    // A search started the way the operator starts it, from the scene's button.
    void searchAgain()
    {
        QVERIFY(enabled(window, "btFind"));
        QSignalSpy done(window, &Telvo::sigFindDetect);
        QVERIFY(QMetaObject::invokeMethod(window->sceneRoot(), "sigFindDetect"));
        QCOMPARE(done.count(), 1); // the search is synchronous
    }

    QString row(int serial, const QString &name, const QString &type, const QString &date,
                int device)
    {
        return QStringLiteral("%1|%2||%3|%4|%5|")
            .arg(serial)
            .arg(name, type, date, sim.path(device));
    }

private slots:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        startDir = QDir::currentPath();
        QVERIFY(dir.isValid());
        QVERIFY(QDir::setCurrent(dir.path()));
        QVERIFY2(
            sim.start(QStringLiteral("devicesim"),
                      {"--converter", "serial=4101,name=Станина,date=04.08.2021,motion=fixed:5",
                       "--converter",
                       "serial=4102,precision=2,name=Шпиндель,date=12.11.2020,motion=fixed:-2.5",
                       "--head", "serial=21005,motion=fixed:1.5"}),
            qPrintable(sim.errorString()));
        QVERIFY(writeIni({{"extra_ports", sim.path(0) + ", " + sim.path(1) + ", " + sim.path(2)}}));

        window = new Telvo;
        // The search spins the event loop itself; a timer firing inside it samples the scene.
        QElapsedTimer clock;
        auto *sampler = new QTimer(this);
        sampler->setInterval(50);
        connect(sampler, &QTimer::timeout, this, [this] {
            if (window->isFirstSearch() && !enabled(window, "btFind"))
                duringFirstSearch << QStringLiteral("%1 %2 %3")
                                         .arg(enabled(window, "btFind"))
                                         .arg(enabled(window, "btIndicator"))
                                         .arg(comment(window));
        });
        sampler->start();
        clock.start();
        window->show();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isFirstSearch(), 60000);
        firstSearchMs = clock.elapsed();
        sampler->stop();
        qInfo("first search over three simulated sensors: %lld ms", firstSearchMs);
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

    void buttonsOffDuringTheFirstSearch()
    {
        QVERIFY2(!duringFirstSearch.isEmpty(), "no moment of the search was seen");
        for (const QString &moment : qAsConst(duringFirstSearch))
            QVERIFY2(moment.startsWith(QLatin1String("0 0 ")), qPrintable(moment));
        QVERIFY(duringFirstSearch.contains(QStringLiteral("0 0 Поиск датчиков")));
        QVERIFY(enabled(window, "btFind"));
        QVERIFY(enabled(window, "btIndicator"));
    }

    void oneRowPerSensorWithItsAttributes()
    {
        QCOMPARE(
            rows(window),
            (QStringList{
                row(4101, "Станина", "Датчик с частотным преобразованием", "04.08.2021", 0),
                row(4102, "Шпиндель", "Датчик с частотным преобразованием с ADG419 точный",
                    "12.11.2020", 1),
                row(21005, "КР-17 №21005", "Электронный модуль типа КР-17", "01.01.2021", 2)}));
        QCOMPARE(comment(window), QStringLiteral(" Найдено датчиков: 3"));
        QCOMPARE(sceneObject(window, "pbFind")->property("value").toDouble(), 1.0);
    }

    void secondSearchKeepsEveryRowInItsPlace()
    {
        const QList<TelvoAbstractDetect *> before = window->listedDetects();
        const QStringList rowsBefore = rows(window);
        searchAgain();
        QCOMPARE(window->listedDetects(), before);
        QCOMPARE(rows(window), rowsBefore);
        QCOMPARE(comment(window), QStringLiteral(" Найдено датчиков: 3"));
        // The kept sensors still measure after the ports were probed again.
        QVERIFY(sim.command(QStringLiteral("value 0 7.5")));
        QVERIFY(sim.command(QStringLiteral("value 2 -3.2")));
        // The converter's reading goes through its calibration table: near, not equal.
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(listed(4101)->Value() - 7.5f) < 0.05f, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(listed(21005)->Value(), -3.2f, 5000);
        for (TelvoAbstractDetect *detect : before)
            QVERIFY2(detect->IsReady(), qPrintable(QString::number(detect->SerialNumber())));
    }

    void silentSensorReleasedThenListedAnew()
    {
        QPointer<TelvoAbstractDetect> first = listed(4101);
        QVERIFY(first);
        QVERIFY(sim.command(QStringLiteral("fault 0 silence")));
        QTRY_VERIFY_WITH_TIMEOUT(!first->IsReady(), 10000);
        // Not ready: listed until the next search, which releases it.
        QCOMPARE(serialsListed(window), (QStringList{"4101", "4102", "21005"}));
        searchAgain();
        QCOMPARE(serialsListed(window), (QStringList{"4102", "21005"}));
        QCOMPARE(comment(window), QStringLiteral(" Найдено датчиков: 2"));
        QTRY_VERIFY(first.isNull()); // released, deleted by itself

        QVERIFY(sim.command(QStringLiteral("fault 0 none")));
        searchAgain();
        QCOMPARE(serialsListed(window), (QStringList{"4102", "21005", "4101"}));
        QCOMPARE(rows(window).last(),
                 row(4101, "Станина", "Датчик с частотным преобразованием", "04.08.2021", 0));
        QVERIFY(listed(4101)->IsReady());
    }

    void renamedSensorRebuildsTheList()
    {
        QSignalSpy listChanged(window, &Telvo::sigFindDetect);
        TelvoAbstractDetect *spindle = listed(4102);
        QVERIFY(spindle);
        spindle->WriteUserName(QStringLiteral("Суппорт"));
        QVERIFY(!sim.waitForLine(QStringLiteral("EVENT 1 saved")).isEmpty());
        QTRY_COMPARE(listChanged.count(), 1);
        const QStringList now = rows(window);
        QCOMPARE(now.size(), 3);
        QCOMPARE(now.at(0).section('|', 0, 1), QStringLiteral("4102|Суппорт"));
        QCOMPARE(window->getDetectNames(), (QStringList{"Суппорт", "КР-17 №21005", "Станина"}));
    }

    void settingsOnlyForAListedSerialNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kind"); // the settings window's class, none: no window
        QTest::newRow("not listed") << "99999"
                                    << "";
        QTest::newRow("not a number") << "abc"
                                      << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("no sensor") << "Нет"
                                   << "";
        QTest::newRow("converter") << "4101"
                                   << "BepVTSettings";
        QTest::newRow("indicator head") << "21005"
                                        << "KrVTSettings";
    }

    void settingsOnlyForAListedSerialNumber()
    {
        QFETCH(QString, text);
        QFETCH(QString, kind);
        const QList<QWidget *> before = otherWindows(window);
        QVERIFY(QMetaObject::invokeMethod(window->sceneRoot(), "sigSelectDetectToInit",
                                          Q_ARG(QString, text)));
        QCoreApplication::processEvents();
        QList<QWidget *> opened = otherWindows(window);
        for (QWidget *w : before)
            opened.removeAll(w);
        QCOMPARE(opened.size(), kind.isEmpty() ? 0 : 1);
        for (QWidget *w : opened) {
            QVERIFY(w->isWindow());
            QVERIFY2(w->inherits(kind.toLatin1()), w->metaObject()->className());
            w->close(); // only hides; the window goes when its sensor stops
        }
    }

    // A sensor plugged in after the search, at a path of extra_ports, joins the list by
    // itself: its row is appended and the indicators hear that the list changed.
    void sensorPluggedInLaterJoinsTheList()
    {
        const QString late = dir.filePath(QStringLiteral("late.link"));
        TelvoSettings::instance()->setValue(
            TelvoSettings::ExtraPorts, QStringList{sim.path(0), sim.path(1), sim.path(2), late});
        const QStringList serialsBefore = serialsListed(window);
        QSignalSpy listChanged(window, &Telvo::sigFindDetect);
        QTest::qWait(1000); // a look at the ports with the new path still missing
        QCOMPARE(listChanged.count(), 0);
        SimProcess later;
        QVERIFY2(later.start(QStringLiteral("devicesim"),
                             {"--converter", "serial=4103,name=Суппорт 2,date=01.02.2021,"
                                             "motion=fixed:4,link=" +
                                                 late}),
                 qPrintable(later.errorString()));
        // A round of the watcher may end while the simulator is still starting.
        QTRY_VERIFY_WITH_TIMEOUT(listChanged.count() >= 1, 10000);
        QCOMPARE(serialsListed(window), serialsBefore + QStringList{QStringLiteral("4103")});
        QCOMPARE(rows(window).last(),
                 QStringLiteral("4103|Суппорт 2||Датчик с частотным преобразованием|01.02.2021|%1|")
                     .arg(late));
        QCOMPARE(comment(window), QStringLiteral(" Найдено датчиков: 4"));
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(listed(4103)->Value() - 4.0f) < 0.05f, 3000);
    }

    // A converter that identifies itself but sends no frame is listed, and shown not active
    // for as long as no reading comes; its first frames make it active.
    void identifiedSilentSensorShownInactive()
    {
        const QString mute = dir.filePath(QStringLiteral("mute.link"));
        QStringList ports =
            TelvoSettings::instance()->value(TelvoSettings::ExtraPorts).toStringList();
        TelvoSettings::instance()->setValue(TelvoSettings::ExtraPorts, ports << mute);
        QSignalSpy listChanged(window, &Telvo::sigFindDetect);
        SimProcess later;
        QVERIFY2(later.start(QStringLiteral("devicesim"),
                             {"--converter", "serial=4104,name=Немой,motion=fixed:6,link=" + mute,
                              "--fault", "no-frames"}),
                 qPrintable(later.errorString()));
        // A round of the watcher may end while the simulator is still starting.
        QTRY_VERIFY_WITH_TIMEOUT(listChanged.count() >= 1, 15000);
        const auto rowOf = [this] {
            for (const QString &row : rows(window))
                if (row.startsWith(QLatin1String("4104|")))
                    return row;
            return QString();
        };
        QVERIFY(!rowOf().isEmpty());
        QStringList shown;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 4000) {
            shown << rowOf().section('|', 2, 2);
            QTest::qWait(100);
        }
        shown.removeDuplicates();
        QCOMPARE(shown, QStringList{QStringLiteral("(не активен)")});
        QVERIFY(!listed(4104)->IsReady());

        QVERIFY(later.command(QStringLiteral("fault 0 none")));
        QTRY_COMPARE_WITH_TIMEOUT(rowOf().section('|', 2, 2), QString(), 5000);
        QVERIFY(listed(4104)->IsReady());
        QVERIFY(qAbs(listed(4104)->Value() - 6.0f) < 0.05f);
    }
};

QTEST_MAIN(TestTelvoList)
#include "tst_telvolist.moc"

#include "journal.h"
#include "telvo.h"
#include "telvoabstractdetect.h"
#include "telvosettings.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <pty.h>
#include <unistd.h>

// A sensor whose attributes the test sets; it records what the window asks of it.
class FakeDetect : public TelvoAbstractDetect
{
    Q_OBJECT
public:
    FakeDetect(int serial, const QString &name, QStringList *journal = nullptr) : journal(journal)
    {
        serialNumber = serial;
        userName = name;
        typeName = QStringLiteral("Конвертор");
        manufactureDate = QDate(2021, 3, 5);
        ready = true;
    }
    void setActive(bool on)
    {
        active = on;
        statusChanged = true;
    }
    void rename(const QString &name)
    {
        userName = name;
        emit UserNameChanged();
    }
    void setReady(bool on) { ready = on; }

    int settingsShown = 0;
    int stops = 0;
    int releases = 0;

    QString PortName() override { return QStringLiteral("COM%1").arg(serialNumber % 10); }
    QString ModbusAddressText() override
    {
        return serialNumber > 1000 ? QStringLiteral("7") : QString();
    }
    void ShowSettings() override { ++settingsShown; }
    void Stop() override
    {
        ++stops;
        if (journal)
            *journal << QStringLiteral("stop %1").arg(serialNumber);
        TelvoAbstractDetect::Stop();
    }
    void Release() override
    {
        ++releases;
        // The object may be gone when the caller looks, so the release is also journaled.
        if (journal)
            *journal << QStringLiteral("release %1").arg(serialNumber);
        TelvoAbstractDetect::Release();
    }

private:
    QStringList *journal;
};

// The main window around its scene: construction, geometry, the sensor list, the close.
class TestTelvoWindow : public QObject
{
    Q_OBJECT
private:
    QString startDir;
    QTemporaryDir *dir = nullptr;
    Telvo *window = nullptr;

    QObject *sceneObject(const char *name) const
    {
        return window->sceneRoot()->findChild<QObject *>(QLatin1String(name));
    }
    QString comment() const { return sceneObject("textComment")->property("text").toString(); }
    bool enabled(const char *name) const { return sceneObject(name)->property("enabled").toBool(); }

    QStringList listedRows() const
    {
        auto *m = qobject_cast<QAbstractItemModel *>(sceneObject("lmDetect"));
        const auto roles = m->roleNames();
        QStringList rows;
        for (int r = 0; r < m->rowCount(); ++r) {
            QStringList fields;
            for (const char *role : {"serialNumber", "nameDetect", "activeState", "typeDetect",
                                     "dataManuf", "port", "modbusAddress"})
                fields << m->data(m->index(r, 0), roles.key(role)).toString();
            rows << fields.join('|');
        }
        return rows;
    }

    static QString fileText(const QString &name)
    {
        QFile f(name);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Every file the tests write keeps the searches off the machine's own serial ports and
    // names a server address nobody listens on, so they stay off the ports that the server
    // tests' simulators use (an empty list would mean 127.0.0.1).
    void writeIni(const QByteArray &text)
    {
        QFile f(QStringLiteral("telvo.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
        if (!text.contains("list_mb_addr="))
            f.write("list_mb_addr=127.0.9.250\n");
        if (!text.contains("system_ports="))
            f.write("system_ports=false\n");
    }

    // Builds the window and lets its first search finish.
    void openAndSearch()
    {
        window = new Telvo;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY_WITH_TIMEOUT(!window->isFirstSearch(), 60000);
    }

private slots:
    void initTestCase()
    {
        startDir = QDir::currentPath();
        QQuickStyle::setStyle(QStringLiteral("Material")); // as the program
    }

    void init()
    {
        dir = new QTemporaryDir;
        QVERIFY(dir->isValid());
        QVERIFY(QDir::setCurrent(dir->path()));
        // The journal of this test's directory: the last one went with its directory.
        Journal::instance()->open(Journal::defaultPath());
        if (qstrcmp(QTest::currentTestFunction(), "firstStartWithoutSettings") != 0)
            writeIni("[General]\n");
    }

    void cleanup()
    {
        delete window;
        window = nullptr;
        QDir::setCurrent(startDir);
        delete dir;
        dir = nullptr;
    }

    void firstStartWithoutSettings()
    {
        window = new Telvo;
        QVERIFY(window->sceneRoot());
        QCOMPARE(window->windowTitle(), QStringLiteral("ТЕЛВО  v.21.8.4"));
        QCOMPARE(window->size(), QSize(320, 480));
        QCOMPARE(window->minimumSize(), QSize(320, 480));
        const QVariant x = TelvoSettings::defaultValue(TelvoSettings::X);
        QCOMPARE(window->geometry().topLeft(),
                 QPoint(x.toInt(), TelvoSettings::defaultValue(TelvoSettings::Y).toInt()));
        QCOMPARE(comment(), QStringLiteral(" "));
        QVERIFY(listedRows().isEmpty());
        QVERIFY(window->scene()->status() == QQuickWidget::Ready);
        // The log exists from construction; the settings file only after the first write.
        QVERIFY(QFile::exists(QStringLiteral("telvo.log")));
        QVERIFY(!QFile::exists(QStringLiteral("telvo.ini")));
    }

    void storedGeometry()
    {
        writeIni("[General]\nx=40\ny=50\nwidth=700\nheight=600\n");
        window = new Telvo;
        QCOMPARE(window->geometry(), QRect(40, 50, 700, 600));
        delete window;
        // A stored size below the minimum is raised to it.
        writeIni("[General]\nx=10\ny=10\nwidth=100\nheight=200\n");
        window = new Telvo;
        QCOMPARE(window->size(), QSize(320, 480));
    }

    void resizeRescalesAndKeepsMinimum_data()
    {
        QTest::addColumn<QSize>("asked");
        QTest::addColumn<QSize>("got");
        QTest::newRow("larger") << QSize(1000, 900) << QSize(1000, 900);
        QTest::newRow("smaller than the minimum") << QSize(200, 300) << QSize(320, 480);
        QTest::newRow("narrow") << QSize(100, 800) << QSize(320, 800);
    }

    void resizeRescalesAndKeepsMinimum()
    {
        QFETCH(QSize, asked);
        QFETCH(QSize, got);
        window = new Telvo;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->resize(asked);
        QTRY_COMPARE(window->size(), got);
        QObject *root = window->sceneRoot();
        QTRY_COMPARE(root->property("scaleX").toInt(), got.width());
        QCOMPARE(root->property("scaleY").toInt(), got.height());
        auto *item = qobject_cast<QQuickItem *>(root);
        QCOMPARE(item->width(), qreal(got.width()));
        QCOMPARE(item->height(), qreal(got.height()));
        auto *find = qobject_cast<QQuickItem *>(sceneObject("btFind"));
        QCOMPARE(find->width(), got.width() / 2.0);
        QCOMPARE(find->height(), got.height() / 10.0);
    }

    // With a port to examine (a pty nobody answers on), the search runs for a while: the
    // buttons are off and the bar moves. The search spins the event loop itself, so what the
    // scene shows meanwhile is sampled by a timer that fires inside it.
    void searchStateWithAPort()
    {
        int master = -1, slave = -1;
        char name[256] = {};
        QVERIFY(::openpty(&master, &slave, name, nullptr, nullptr) == 0);
        writeIni(QByteArray("[General]\nsystem_ports=false\nextra_ports=") + QByteArray(name) +
                 QByteArray("\n"));
        QElapsedTimer clock;
        window = new Telvo;
        clock.start();
        QCOMPARE(enabled("btFind"), true);
        QStringList during;
        qint64 firstTickMs = -1;
        QObject *bar = sceneObject("pbFind");
        auto snap = [&] {
            if (firstTickMs < 0)
                firstTickMs = clock.elapsed();
            during << QStringLiteral("%1 %2 %3 %4")
                          .arg(enabled("btFind"))
                          .arg(enabled("btIndicator"))
                          .arg(comment())
                          .arg(bar->property("value").toDouble() > 0 &&
                               bar->property("value").toDouble() < 1);
        };
        QObject scope; // the window outlives a check that fails here
        auto *tick = new QTimer(window);
        tick->setInterval(50);
        connect(tick, &QTimer::timeout, &scope, [&] {
            if (!enabled("btFind"))
                snap();
        });
        tick->start();
        window->show();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isFirstSearch(), 60000);
        tick->stop();
        QVERIFY2(!during.isEmpty(), "no moment of the search was seen");
        QVERIFY2(firstTickMs >= 400 && firstTickMs <= 2000,
                 qPrintable(QString::number(firstTickMs)));
        QVERIFY2(during.contains(QStringLiteral("0 0 Поиск датчиков 1")),
                 qPrintable(during.join('\n')));
        for (const QString &moment : qAsConst(during))
            QVERIFY2(moment.startsWith(QLatin1String("0 0 ")), qPrintable(moment));
        QCOMPARE(enabled("btFind"), true);
        QCOMPARE(enabled("btIndicator"), true);
        QCOMPARE(comment(), QStringLiteral(" Найдено датчиков: 0"));
        QCOMPARE(bar->property("value").toDouble(), 1.0);
        ::close(master);
        ::close(slave);
    }

    void progressTick()
    {
        window = new Telvo;
        QMetaObject::invokeMethod(window, "indicateFindCOMDetect"); // no estimate: full bar
        QCOMPARE(comment(), QStringLiteral("Поиск датчиков"));
        QCOMPARE(sceneObject("pbFind")->property("value").toDouble(), 1.0);
    }

    void listFromMergedSensors()
    {
        openAndSearch();
        auto *a = new FakeDetect(11, QStringLiteral("Стол"));
        auto *b = new FakeDetect(2345, QStringLiteral("Стол"));
        auto *dup = new FakeDetect(11, QStringLiteral("Другой"));
        QPointer<FakeDetect> dupGuard(dup);
        window->mergeDetects({a, b});
        window->mergeDetects({dup});
        QTRY_VERIFY(dupGuard.isNull()); // a newcomer with a listed number is deleted
        QCOMPARE(window->listedDetects(), (QList<TelvoAbstractDetect *>{a, b}));
        window->reWriteDetectsToTable();
        QCOMPARE(listedRows(), (QStringList{"11|Стол||Конвертор|05.03.2021|COM1|",
                                            "2345|Стол||Конвертор|05.03.2021|COM5|7"}));
        QCOMPARE(window->getDetectBySerial(2345), b);
        QCOMPARE(window->getDetectBySerial(3), static_cast<TelvoAbstractDetect *>(nullptr));
        QCOMPARE(window->getDetectByName(QStringLiteral("Стол")), a);
        QCOMPARE(window->getDetectByName(QStringLiteral("стол")),
                 static_cast<TelvoAbstractDetect *>(nullptr));
        QCOMPARE(window->getDetectNames(), (QStringList{"Стол", "Стол"}));

        // Activity: only a sensor whose status changed is rewritten.
        b->setActive(false);
        window->changeActiveStatusToTable();
        QCOMPARE(listedRows().at(1).section('|', 2, 2), QStringLiteral("(не активен)"));
        QCOMPARE(listedRows().at(0).section('|', 2, 2), QString());
        QVERIFY(!b->TakeStatusChanged());

        // Settings window through the sensor, by the serial number text.
        window->createNewSettings(QStringLiteral("2345"));
        window->createNewSettings(QStringLiteral("nonsense"));
        window->createNewSettings(QStringLiteral("99"));
        QCOMPARE(b->settingsShown, 1);
        QCOMPARE(a->settingsShown, 0);
    }

    void searchKeepsReadySensorsAndWatchesNames()
    {
        openAndSearch();
        QStringList journal;
        auto *keep = new FakeDetect(21, QStringLiteral("Первый"), &journal);
        auto *gone = new FakeDetect(22, QStringLiteral("Второй"), &journal);
        QPointer<FakeDetect> goneGuard(gone);
        window->mergeDetects({keep, gone});
        gone->setReady(false);
        QSignalSpy listChanged(window, &Telvo::sigFindDetect);
        window->findDetect();
        QCOMPARE(listChanged.count(), 1);
        QCOMPARE(journal, (QStringList{"release 22", "stop 22"})); // released, which stops it
        QTRY_VERIFY(goneGuard.isNull());
        QCOMPARE(window->listedDetects(), (QList<TelvoAbstractDetect *>{keep}));
        QCOMPARE(listedRows().size(), 1);
        QCOMPARE(comment(), QStringLiteral(" Найдено датчиков: 1"));

        // A renamed sensor: the list is rebuilt and indicator windows are told, once.
        window->findDetect(); // a second search must not subscribe twice
        listChanged.clear();
        keep->rename(QStringLiteral("Новое имя"));
        QCOMPARE(listChanged.count(), 1);
        QCOMPARE(listedRows().first().section('|', 1, 1), QStringLiteral("Новое имя"));
    }

    void closeSequence()
    {
        writeIni("[General]\nindicators=3, 0, 300, x\n");
        openAndSearch();
        QStringList journal;
        auto *a = new FakeDetect(31, QStringLiteral("A"), &journal);
        auto *b = new FakeDetect(32, QStringLiteral("B"), &journal);
        window->mergeDetects({a, b});
        window->move(60, 70);
        window->resize(400, 500);
        QObject scope; // the window outlives a check that fails here
        connect(window, &Telvo::sigCloseSettingsWindows, &scope,
                [&] { journal << "settings windows"; });
        connect(window, &Telvo::sigCloseIndicatorWindows, &scope, [&] {
            journal << "indicator windows";
            // The settings are saved before the indicator windows go.
            QVERIFY(fileText(QStringLiteral("telvo.ini")).contains("width=400"));
        });
        connect(window, &Telvo::sigCloseGeneralWindow, &scope,
                [&] { journal << "general window"; });
        QVERIFY(window->close());
        QCOMPARE(journal, (QStringList{"settings windows", "indicator windows", "general window",
                                       "stop 31", "stop 32"}));
        const QString ini = fileText(QStringLiteral("telvo.ini"));
        QVERIFY2(ini.startsWith("[General]\n"), qPrintable(ini));
        const QRect area = window->geometry();
        QVERIFY(ini.contains(QStringLiteral("x=%1\n").arg(area.x())));
        QVERIFY(ini.contains(QStringLiteral("y=%1\n").arg(area.y())));
        QVERIFY(ini.contains("width=400\n"));
        QVERIFY(ini.contains("height=500\n"));
        // Entries outside 0 to 255 are dropped, a non-number counts as 0, ascending.
        QVERIFY2(ini.contains("indicators=0, 3\n"), qPrintable(ini));
        delete a;
        delete b;
    }

    void logStartsWithTheStartLine()
    {
        window = new Telvo;
        QFile log(QStringLiteral("telvo.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = log.readAll().split('\n');
        QVERIFY(lines.size() >= 2);
        QVERIFY(lines[0].startsWith("\xcd\xe0\xf7\xe0\xeb\xee \xe7\xe0\xef\xe8\xf1\xe8 "));
        QVERIFY2(lines[1] == "\xc3\xf0\xe0\xf4\xe8\xea\xe0: software" ||
                     lines[1] == "\xc3\xf0\xe0\xf4\xe8\xea\xe0: opengl",
                 lines[1].constData());
    }
};

QTEST_MAIN(TestTelvoWindow)
#include "tst_telvowindow.moc"

#include "krvtdetect.h"
#include "krvtsettings.h"
#include "logger.h"
#include "scenehelpers.h"
#include "simprocess.h"

#include <QDir>
#include <QPointer>
#include <QtTest>

class TestKrVTSettings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void showsHeadFields_data();
    void showsHeadFields();
    void logoByMode_data();
    void logoByMode();
    void buttonsSwitchPages_data();
    void buttonsSwitchPages();
    void sceneFollowsWindowSize();
    void headStopKeepsWindow();
    void stoppedSensorDeletesWindow();
    void openWindowLetsProgramEnd();

private:
    KrVTSettings *openForHead();

    QObject owner;
    SimProcess sim;
    KrVTDetect *head = nullptr;
};

void TestKrVTSettings::initTestCase()
{
    QVERIFY(Logger::instance(&owner));
    QVERIFY2(sim.start("devicesim", {"--head", "serial=21005,rate=20,motion=fixed:1.5"}),
             qPrintable(sim.errorString()));
    head = new KrVTDetect(sim.path(0), &owner);
    head->Init();
    QCOMPARE(head->SerialNumber(), 21005);
}

void TestKrVTSettings::cleanup()
{
    qDeleteAll(scene::openWindows<KrVTSettings>());
}

KrVTSettings *TestKrVTSettings::openForHead()
{
    return scene::openedBy<KrVTSettings>([this] { head->ShowSettings(); });
}

void TestKrVTSettings::showsHeadFields_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("expected");
    QTest::newRow("unit") << "tfUM" << QStringLiteral("мкм");
    QTest::newRow("range") << "tfRange"
                           << "-256 ... 256";
    QTest::newRow("zero range") << "tfSetZero" << QStringLiteral("±25");
    QTest::newRow("preset range") << "tfPreSet" << QStringLiteral("±110");
    QTest::newRow("serial") << "txtSerialNum"
                            << "21005";
    QTest::newRow("type") << "txtType" << QStringLiteral("Электронный модуль типа КР-17");
    QTest::newRow("date") << "txtData"
                          << "01.01.2021";
    QTest::newRow("connection") << "txtConnect" << QString(); // the pty, filled in below
}

void TestKrVTSettings::showsHeadFields()
{
    QFETCH(QString, item);
    QFETCH(QString, expected);
    if (item == QLatin1String("txtConnect"))
        expected = sim.path(0);
    KrVTSettings *w = openForHead();
    QVERIFY(w);
    QVERIFY(w->isVisible());
    QCOMPARE(w->windowTitle(), QStringLiteral("Датчик КР-17 №21005"));
    QCOMPARE(w->size(), QSize(320, 480));
    QCOMPARE(scene::text(w, item), expected);
}

void TestKrVTSettings::logoByMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("picture");
    QTest::newRow("indicator head") << 0 << "qrc:/logo.bmp"
                                    << "kr-about.png";
    QTest::newRow("measurement server") << 1 << "qrc:/logoOrb.bmp"
                                        << "kr-about-server.png";
}

void TestKrVTSettings::logoByMode()
{
    QFETCH(int, mode);
    QFETCH(QString, source);
    QFETCH(QString, picture);
    KrVTSettings w(head, mode);
    QQuickItem *logo = scene::item(&w, "imLogo");
    QVERIFY(logo);
    QCOMPARE(logo->property("source").toUrl(), QUrl(source));
    // The picture is really there: an image that failed to load has status Error (3).
    QTRY_COMPARE(logo->property("status").toInt(), 1);
    QVERIFY(logo->property("sourceSize").toSize().width() > 0);

    QVERIFY(scene::showAndWait(&w));
    QVERIFY(scene::click(&w, "btAbout"));
    QVERIFY(logo->isVisible());
    w.resize(400, 600);
    QTRY_COMPARE(scene::root(&w)->property("width").toDouble(), 400.0);
    const QImage image = scene::grab(&w);
    QCOMPARE(image.size(), QSize(400, 600));
    QVERIFY2(scene::colourCount(image) > 8, "the page looks blank");
    QVERIFY(image.save(QDir::current().filePath(picture)));
}

void TestKrVTSettings::buttonsSwitchPages_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("page");
    QTest::newRow("about") << "btAbout" << 1;
    QTest::newRow("settings") << "btSettings" << 0;
}

void TestKrVTSettings::buttonsSwitchPages()
{
    QFETCH(QString, button);
    QFETCH(int, page);
    const QStringList buttons{"btSettings", "btAbout"};
    const QStringList pages{"itSettings", "itAbout"};
    KrVTSettings *w = openForHead();
    QVERIFY(w);
    QVERIFY(scene::showAndWait(w));
    QVERIFY(scene::item(w, "itSettings")->isVisible());
    QVERIFY(!scene::item(w, "itAbout")->isVisible());
    if (page == 0)
        QVERIFY(scene::click(w, "btAbout"));
    QVERIFY(scene::click(w, button));
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(scene::item(w, pages[i])->isVisible(), i == page);
        QCOMPARE(scene::color(w, buttons[i] + "Background"),
                 QColor(i == page ? "#b5e7e7" : "#e7e7e7"));
    }
    // The two buttons share the top row between them.
    const QQuickItem *left = scene::item(w, "btSettings");
    const QQuickItem *right = scene::item(w, "btAbout");
    QCOMPARE(left->width(), 320.0 / 2 - 2);
    QCOMPARE(left->height(), 480.0 / 15 - 1);
    QVERIFY(right->x() >= left->x() + left->width());
    QVERIFY(right->x() + right->width() <= 320.0);
    QVERIFY(right->x() + right->width() >= 316.0);

    if (page == 0) {
        w->resize(400, 600);
        QTRY_COMPARE(scene::root(w)->property("width").toDouble(), 400.0);
        const QImage image = scene::grab(w);
        QVERIFY2(scene::colourCount(image) > 8, "the page looks blank");
        QVERIFY(image.save(QDir::current().filePath("kr-settings.png")));
    }
}

void TestKrVTSettings::sceneFollowsWindowSize()
{
    KrVTSettings *w = openForHead();
    QVERIFY(w);
    QObject *root = scene::root(w);
    QCOMPARE(root->property("scaleX").toDouble(), 320.0);
    QCOMPARE(root->property("scaleY").toDouble(), 480.0);
    w->resize(360, 640);
    QTRY_COMPARE(root->property("scaleX").toDouble(), 360.0);
    QCOMPARE(root->property("scaleY").toDouble(), 640.0);
    QCOMPARE(root->property("height").toDouble(), 640.0);
}

void TestKrVTSettings::headStopKeepsWindow()
{
    // The module cannot be stopped, so its window lives on; the user's close only hides it.
    QPointer<KrVTSettings> first = openForHead();
    QPointer<KrVTSettings> second = openForHead();
    QVERIFY(first && second && first != second);
    head->Stop();
    scene::flushDeletes();
    QVERIFY(first && second);
    QVERIFY(first->close());
    scene::flushDeletes();
    QVERIFY(first);
    QVERIFY(first->isHidden());
    QVERIFY(second->isVisible());
}

void TestKrVTSettings::stoppedSensorDeletesWindow()
{
    // A sensor whose Stop emits Stopped, as a measurement-server channel does.
    TelvoAbstractDetect channel;
    QPointer<KrVTSettings> w = new KrVTSettings(&channel, 1);
    w->show();
    QCOMPARE(scene::text(w, "txtType"), QStringLiteral("Не определен"));
    QCOMPARE(scene::text(w, "tfRange"), "0 ... 0");
    QCOMPARE(scene::text(w, "txtConnect"), QString());
    channel.Stop();
    QTRY_VERIFY(!w);
}

void TestKrVTSettings::openWindowLetsProgramEnd()
{
    // The module's window outlives its sensor's Stop; it must not keep the program running
    // once the main window has closed.
    QWidget mainWindow;
    mainWindow.show();
    KrVTSettings w(head, 0);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTimer::singleShot(0, &mainWindow, &QWidget::close);
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(10000);
    QCOMPARE(QCoreApplication::exec(), 0);
}

QTEST_MAIN(TestKrVTSettings)
#include "tst_krvtsettings.moc"

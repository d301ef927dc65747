#include "bepvtdetect.h"
#include "bepvtsettings.h"
#include "logger.h"
#include "scenehelpers.h"
#include "simprocess.h"

#include <QDir>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace
{
// Row labels from the top of the calibration page and the scene names of their items.
struct Row {
    QString label, valueItem, countItem;
};

QList<Row> rows()
{
    QList<Row> r;
    for (int i = 0; i < 21; ++i) {
        const int n = 10 - i;
        const QString label = n >= 0 && n < 10 ? QStringLiteral(" %1").arg(n) : QString::number(n);
        if (n > 0)
            r.append({label, QStringLiteral("tfMP%1").arg(n), QStringLiteral("tfP%1").arg(n)});
        else if (n == 0)
            r.append({label, QStringLiteral("tfMZERO"), QStringLiteral("tfZERO")});
        else
            r.append({label, QStringLiteral("tfMM%1").arg(-n), QStringLiteral("tfM%1").arg(-n)});
    }
    return r;
}

// The table the simulated sensor stores: +100 ... -100 um, counts a little uneven so that a
// row showing its neighbour's number is caught.
int tableValue(int i)
{
    return 100 - 10 * i;
}

int tableCount(int i)
{
    return 500000 + 1000 * tableValue(i) + 7 * i;
}

QString tableOption(int (*value)(int))
{
    QStringList points;
    for (int i = 0; i < 21; ++i)
        points << QStringLiteral("%1:%2").arg(value(i)).arg(tableCount(i));
    return QStringLiteral("table=") + points.join(QLatin1Char('/'));
}

// Precision mode stores hundredths; 3.45 and -3.45 um in place of 4 and -4.
int precisionValue(int i)
{
    if (i == 6)
        return 345;
    if (i == 14)
        return -345;
    return (100 - 10 * i) * 10;
}

// Bits 0 and 20 clear: the rows "10" and "-10" are not calibrated.
constexpr int kMask = 0x0FFFFE;
const QString kName = QStringLiteral("Станок 1");
} // namespace

// The converter driver, with the two fields only a bus sensor or a stranger record sets.
class TestSensor : public BepVTDetect
{
    Q_OBJECT
public:
    using BepVTDetect::BepVTDetect;
    void setModbusAddress(int address) { modbusAddress = qint8(address); }
    void setRanges(int min, int max)
    {
        rangeMin = min;
        rangeMax = max;
    }
};

class TestBepVTSettings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void showsSensorFields_data();
    void showsSensorFields();
    void showsCalibrationTable_data();
    void showsCalibrationTable();
    void precisionValuesInWholeUnits_data();
    void precisionValuesInWholeUnits();
    void rangeTextOrdersEnds_data();
    void rangeTextOrdersEnds();
    void modbusRowOnlyForBusSensors_data();
    void modbusRowOnlyForBusSensors();
    void liveCountFollowsSensor();
    void buttonsSwitchPages_data();
    void buttonsSwitchPages();
    void sceneFollowsWindowSize();
    void incompleteTableShowsOnlyWhatWasRead();
    void sensorGoneWithoutStop();
    void emptyNameWritesNothing();
    void nameReachesSensor();
    void closeHidesStopDeletes();
    void openWindowLetsProgramEnd();

private:
    BepVTSettings *openForSensor();

    QObject owner;
    SimProcess sim;
    TestSensor *sensor = nullptr;
    // A second sensor in precision mode, started by the first test that needs it.
    std::unique_ptr<SimProcess> precise;
    QPointer<BepVTDetect> preciseSensor;
};

void TestBepVTSettings::initTestCase()
{
    QVERIFY(Logger::instance(&owner));
    const QString options =
        QStringLiteral("serial=4321,type=2,date=04.08.2021,periods=120,zerorange=12,"
                       "presetrange=55,unit=мкм,mask=0x%1,name=%2,motion=fixed:0,")
            .arg(kMask, 0, 16)
            .arg(kName) +
        tableOption(tableValue);
    QVERIFY2(sim.start("devicesim", {"--converter", options}), qPrintable(sim.errorString()));
    sensor = new TestSensor(sim.path(0), &owner);
    sensor->Init();
    QCOMPARE(sensor->SerialNumber(), 4321);
}

void TestBepVTSettings::cleanupTestCase()
{
    if (preciseSensor)
        preciseSensor->Release();
    precise.reset();
}

void TestBepVTSettings::cleanup()
{
    qDeleteAll(scene::openWindows<BepVTSettings>());
}

BepVTSettings *TestBepVTSettings::openForSensor()
{
    return scene::openedBy<BepVTSettings>([this] { sensor->ShowSettings(); });
}

void TestBepVTSettings::showsSensorFields_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("expected");
    QTest::newRow("name") << "tfName" << kName;
    QTest::newRow("unit") << "tfUM" << QStringLiteral("мкм");
    QTest::newRow("periods") << "tfCP"
                             << "120";
    QTest::newRow("range") << "tfRange"
                           << "-100 ... 100";
    QTest::newRow("zero range") << "tfSetZero" << QStringLiteral("±12");
    QTest::newRow("preset range") << "tfPreSet" << QStringLiteral("±55");
    QTest::newRow("serial") << "txtSerialNum"
                            << "4321";
    QTest::newRow("type") << "txtType" << QStringLiteral("Датчик с синхронным детектированием");
    QTest::newRow("date") << "txtData"
                          << "04.08.2021";
    QTest::newRow("connection") << "txtConnect" << QString(); // the pty, filled in below
    QTest::newRow("modbus address") << "tModbusAddress"
                                    << "";
}

void TestBepVTSettings::showsSensorFields()
{
    QFETCH(QString, item);
    QFETCH(QString, expected);
    if (item == QLatin1String("txtConnect"))
        expected = sim.path(0);
    BepVTSettings *w = openForSensor();
    QVERIFY(w);
    QVERIFY(w->isVisible());
    QCOMPARE(w->windowTitle(), QStringLiteral("Датчик ") + kName);
    QCOMPARE(w->size(), QSize(320, 480));
    QCOMPARE(scene::text(w, item), expected);
}

void TestBepVTSettings::showsCalibrationTable_data()
{
    QTest::addColumn<QString>("valueItem");
    QTest::addColumn<QString>("countItem");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("grey");
    const QList<Row> r = rows();
    for (int i = 0; i < r.size(); ++i) {
        QTest::newRow(qPrintable(QStringLiteral("row %1").arg(r[i].label)))
            << r[i].valueItem << r[i].countItem << tableValue(i) << tableCount(i)
            << !(kMask & (1 << i));
    }
}

void TestBepVTSettings::showsCalibrationTable()
{
    QFETCH(QString, valueItem);
    QFETCH(QString, countItem);
    QFETCH(int, value);
    QFETCH(int, count);
    QFETCH(bool, grey);
    BepVTSettings *w = openForSensor();
    QVERIFY(w);
    QCOMPARE(scene::text(w, valueItem), QString::number(value));
    QCOMPARE(scene::text(w, countItem), QString::number(count));
    const QColor greyColour(QStringLiteral("grey"));
    QCOMPARE(scene::color(w, valueItem) == greyColour, grey);
    QCOMPARE(scene::color(w, countItem) == greyColour, grey);
}

void TestBepVTSettings::precisionValuesInWholeUnits_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("expected");
    QTest::newRow("row 10: 10.00") << "tfMP10"
                                   << "10";
    QTest::newRow("row 4: 3.45") << "tfMP4"
                                 << "3";
    QTest::newRow("row 4 count unchanged") << "tfP4" << QString::number(tableCount(6));
    QTest::newRow("row -4: -3.45 truncated toward zero") << "tfMM4"
                                                         << "-3";
    QTest::newRow("row -10: -10.00") << "tfMM10"
                                     << "-10";
    QTest::newRow("range from hundredths") << "tfRange"
                                           << "-10 ... 10";
    QTest::newRow("type") << "txtType"
                          << QStringLiteral("Датчик с частотным преобразованием с ADG419 точный");
}

void TestBepVTSettings::precisionValuesInWholeUnits()
{
    QFETCH(QString, item);
    QFETCH(QString, expected);
    if (!precise) {
        precise.reset(new SimProcess);
        QVERIFY(precise->start("devicesim", {"--converter", "serial=4322,precision=2," +
                                                                tableOption(precisionValue)}));
        preciseSensor = new BepVTDetect(precise->path(0), &owner);
        preciseSensor->Init();
    }
    QVERIFY(preciseSensor);
    QCOMPARE(preciseSensor->SerialNumber(), 4322);
    QCOMPARE(preciseSensor->Precision(), 2);
    BepVTSettings w(preciseSensor);
    QCOMPARE(scene::text(&w, item), expected);
}

void TestBepVTSettings::rangeTextOrdersEnds_data()
{
    QTest::addColumn<int>("rangeMin");
    QTest::addColumn<int>("rangeMax");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ends swapped") << 100 << -100 << "-100 ... 100";
    QTest::newRow("in order") << -250 << 300 << "-250 ... 300";
    QTest::newRow("both positive, swapped") << 80 << 20 << "20 ... 80";
    QTest::newRow("equal") << 0 << 0 << "0 ... 0";
}

void TestBepVTSettings::rangeTextOrdersEnds()
{
    QFETCH(int, rangeMin);
    QFETCH(int, rangeMax);
    QFETCH(QString, expected);
    const int oldMin = sensor->RangeMin(), oldMax = sensor->RangeMax();
    sensor->setRanges(rangeMin, rangeMax);
    BepVTSettings w(sensor);
    sensor->setRanges(oldMin, oldMax);
    QCOMPARE(scene::text(&w, "tfRange"), expected);
}

void TestBepVTSettings::modbusRowOnlyForBusSensors_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("shown");
    QTest::newRow("serial sensor") << 0 << "" << false;
    QTest::newRow("address 5") << 5 << "5" << true;
    QTest::newRow("address 17") << 17 << "17" << true;
}

void TestBepVTSettings::modbusRowOnlyForBusSensors()
{
    QFETCH(int, address);
    QFETCH(QString, expected);
    QFETCH(bool, shown);
    sensor->setModbusAddress(address);
    BepVTSettings w(sensor);
    sensor->setModbusAddress(0);
    QVERIFY(scene::showAndWait(&w));
    QCOMPARE(scene::text(&w, "tModbusAddress"), expected);
    QVERIFY(scene::item(&w, "tModbusAddress"));
    QVERIFY(scene::item(&w, "tTxtModbusAddress"));
    QCOMPARE(scene::item(&w, "tModbusAddress")->isVisible(), shown);
    QCOMPARE(scene::item(&w, "tTxtModbusAddress")->isVisible(), shown);
    // The rows that are always there stay visible either way.
    QVERIFY(scene::item(&w, "tfPreSet")->isVisible());
    QVERIFY(!scene::item(&w, "tfCP")->isVisible());
    QVERIFY(!scene::item(&w, "tfRange")->isVisible());
}

void TestBepVTSettings::liveCountFollowsSensor()
{
    BepVTSettings *w = openForSensor();
    QVERIFY(w);
    // The simulator reports exactly the table's count at a calibration point.
    const struct {
        double value;
        int point;
    } steps[] = {{0, 10}, {30, 7}, {-80, 18}, {0, 10}};
    for (const auto &s : steps) {
        QVERIFY(sim.command(QStringLiteral("value 0 %1").arg(s.value)));
        QTRY_COMPARE_WITH_TIMEOUT(scene::text(w, "txtCurrent"),
                                  QString::number(tableCount(s.point)), 5000);
    }
    // Every count the sensor hands on is shown at once, not only the calibration points.
    QSignalSpy counts(sensor, &VT21Detect::NewDataMeas);
    QVERIFY(sim.command(QStringLiteral("value 0 12.5")));
    QTRY_VERIFY_WITH_TIMEOUT(!counts.isEmpty() && counts.last().at(0).toInt() != tableCount(10),
                             5000);
    QCOMPARE(scene::text(w, "txtCurrent"), QString::number(counts.last().at(0).toInt()));
}

void TestBepVTSettings::buttonsSwitchPages_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("picture");
    QTest::newRow("calibration") << "btCalibration" << 1 << "bepvt-calibration.png";
    QTest::newRow("about") << "btAbout" << 2 << "bepvt-about.png";
    QTest::newRow("settings") << "btSettings" << 0 << "bepvt-settings.png";
}

void TestBepVTSettings::buttonsSwitchPages()
{
    QFETCH(QString, button);
    QFETCH(int, page);
    QFETCH(QString, picture);
    const QStringList buttons{"btSettings", "btCalibration", "btAbout"};
    const QStringList pages{"itSettings", "itCalibration", "itAbout"};
    BepVTSettings *w = openForSensor();
    QVERIFY(w);
    QVERIFY(scene::showAndWait(w));
    // The settings page is the one shown at start.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(scene::item(w, pages[i])->isVisible(), i == 0);
    if (page == 0)
        QVERIFY(scene::click(w, "btAbout")); // come back to it from another page
    QVERIFY(scene::click(w, button));
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(scene::item(w, pages[i])->isVisible(), i == page);
        QCOMPARE(scene::color(w, buttons[i] + "Background"),
                 QColor(i == page ? "#b5e7e7" : "#e7e7e7"));
        const QQuickItem *b = scene::item(w, buttons[i]);
        QCOMPARE(b->width(), 320.0 / 3 - 2);
        QCOMPARE(b->height(), 480.0 / 15 - 1);
    }
    // What the help pages show: the page at a comfortable size, with a live count.
    QTRY_VERIFY_WITH_TIMEOUT(!scene::text(w, "txtCurrent").isEmpty(), 5000);
    w->resize(400, 600);
    QTRY_COMPARE(scene::root(w)->property("width").toDouble(), 400.0);
    const QImage image = scene::grab(w);
    QCOMPARE(image.size(), QSize(400, 600));
    QVERIFY2(scene::colourCount(image) > 8, "the page looks blank");
    QVERIFY(image.save(QDir::current().filePath(picture)));
}

void TestBepVTSettings::sceneFollowsWindowSize()
{
    BepVTSettings *w = openForSensor();
    QVERIFY(w);
    QObject *root = scene::root(w);
    QCOMPARE(root->property("scaleX").toDouble(), 320.0);
    QCOMPARE(root->property("scaleY").toDouble(), 480.0);
    w->resize(480, 720);
    QTRY_COMPARE(root->property("scaleX").toDouble(), 480.0);
    QCOMPARE(root->property("scaleY").toDouble(), 720.0);
    QCOMPARE(root->property("width").toDouble(), 480.0);
    QCOMPARE(root->property("height").toDouble(), 720.0);
    QCOMPARE(scene::item(w, "btAbout")->width(), 480.0 / 3 - 2);
}

void TestBepVTSettings::incompleteTableShowsOnlyWhatWasRead()
{
    // Points 0 and -1 with equal counts: the table stops after the ten points above zero.
    SimProcess broken;
    QVERIFY(broken.start("devicesim",
                         {"--converter", "serial=4323,mask=0x1FFFFF", "--fault", "equal-counts"}));
    BepVTDetect partial(broken.path(0), &owner);
    partial.Init();
    QCOMPARE(partial.SerialNumber(), 0);
    QCOMPARE(partial.Points().size(), 10);
    BepVTSettings w(&partial);
    const QList<Row> r = rows();
    for (int i = 0; i < r.size(); ++i) {
        if (i < 10) {
            // The simulator's default table runs from +100 to -100 in steps of 10.
            QCOMPARE(scene::text(&w, r[i].valueItem), QString::number(100 - 10 * i));
            QCOMPARE(scene::text(&w, r[i].countItem), QString::number(partial.Points()[i].count));
        } else {
            QCOMPARE(scene::text(&w, r[i].valueItem), QString());
            QCOMPARE(scene::text(&w, r[i].countItem), QString());
        }
    }

    // A sensor never identified: no table, no mask, every row empty and grey.
    BepVTDetect blank(QStringLiteral("/nonexistent/tty"), &owner);
    BepVTSettings empty(&blank);
    for (const Row &row : r) {
        QCOMPARE(scene::text(&empty, row.valueItem), QString());
        QCOMPARE(scene::text(&empty, row.countItem), QString());
        QCOMPARE(scene::color(&empty, row.valueItem), QColor("grey"));
    }
    QCOMPARE(scene::text(&empty, "txtSerialNum"), "0");
    QCOMPARE(scene::text(&empty, "txtType"), QStringLiteral("Не определен"));
    QCOMPARE(scene::text(&empty, "txtCurrent"), QString());
}

void TestBepVTSettings::sensorGoneWithoutStop()
{
    // A sensor whose port never opened stops silently and is deleted; its window stays, and
    // its button must not reach into the deleted sensor.
    QPointer<BepVTDetect> gone = new BepVTDetect(QStringLiteral("/nonexistent/tty"), &owner);
    QPointer<BepVTSettings> w = new BepVTSettings(gone);
    gone->Release();
    scene::flushDeletes();
    QVERIFY(!gone);
    QVERIFY(w);
    scene::item(w, "tfName")->setProperty("text", "Новое имя");
    QVERIFY(QMetaObject::invokeMethod(scene::root(w), "saveUserName"));
    QVERIFY(w);
    delete w;
}

void TestBepVTSettings::emptyNameWritesNothing()
{
    BepVTSettings *w = openForSensor();
    QVERIFY(w);
    QVERIFY(scene::showAndWait(w));
    QSignalSpy changed(sensor, &TelvoAbstractDetect::UserNameChanged);
    const int seen = sim.lines().size();
    scene::item(w, "tfName")->setProperty("text", QString());
    QVERIFY(scene::click(w, "btWriteName"));
    // Nothing to wait for when nothing happens: give a write the time it would take.
    QTest::qWait(1200);
    for (const QString &line : sim.lines().mid(seen)) {
        QVERIFY2(!line.startsWith("EVENT 0 command WAIT") && !line.startsWith("EVENT 0 saved"),
                 qPrintable(line));
    }
    QCOMPARE(changed.count(), 0);
    QCOMPARE(sensor->UserName(), kName);
}

void TestBepVTSettings::nameReachesSensor()
{
    BepVTSettings *w = openForSensor();
    QVERIFY(w);
    QVERIFY(scene::showAndWait(w));
    QSignalSpy changed(sensor, &TelvoAbstractDetect::UserNameChanged);
    const QString name = QStringLiteral("Стойка №2");
    scene::item(w, "tfName")->setProperty("text", name);
    QVERIFY(scene::click(w, "btWriteName"));
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 5000);
    QCOMPARE(sim.waitForLine("EVENT 0 saved", 5000), QStringLiteral("EVENT 0 saved ") + name);
    QCOMPARE(sensor->UserName(), name);
    // The open window keeps what it showed; a window opened now shows the new name.
    QCOMPARE(w->windowTitle(), QStringLiteral("Датчик ") + kName);
    BepVTSettings *again = openForSensor();
    QVERIFY(again);
    QCOMPARE(again->windowTitle(), QStringLiteral("Датчик ") + name);
    QCOMPARE(scene::text(again, "tfName"), name);
}

void TestBepVTSettings::closeHidesStopDeletes()
{
    QPointer<BepVTSettings> first = openForSensor();
    QPointer<BepVTSettings> second = openForSensor();
    QVERIFY(first && second);
    QVERIFY(first != second);
    QVERIFY(first->isVisible() && second->isVisible());
    QVERIFY(first->close());
    scene::flushDeletes();
    QVERIFY(first);
    QVERIFY(first->isHidden());
    QVERIFY(second->isVisible());

    sensor->Stop();
    QTRY_VERIFY(!first);
    QTRY_VERIFY(!second);
    QVERIFY(scene::openWindows<BepVTSettings>().isEmpty());
}

void TestBepVTSettings::openWindowLetsProgramEnd()
{
    // A bus sensor's Stop emits nothing, so its window may still be open when the main
    // window closes; the program ends all the same.
    QWidget mainWindow;
    mainWindow.show();
    BepVTSettings w(sensor);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTimer::singleShot(0, &mainWindow, &QWidget::close);
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(10000);
    QCOMPARE(QCoreApplication::exec(), 0);
}

QTEST_MAIN(TestBepVTSettings)
#include "tst_bepvtsettings.moc"

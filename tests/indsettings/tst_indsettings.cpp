#include "indfakes.h"
#include "indicator.h"
#include "indsettings.h"
#include "messageboxcatcher.h"
#include "resultsaver.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWidget>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <memory>

// Every test runs in an empty working directory of its own, where the indicator files go.
class TstIndSettings : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void keyDefaults_data();
    void keyDefaults();
    void noFileGivesDefaults();
    void closingWritesEveryKeyInOrder();
    void reopeningRestores();
    void closingByMainWindowSaves();
    void rejectedFactorKeptAsText();
    void limitsOnLoad_data();
    void limitsOnLoad();
    void damagedFileLoads_data();
    void damagedFileLoads();
    void typedNumbersRoundTrip_data();
    void typedNumbersRoundTrip();
    void floatTailsLoadAsTyped_data();
    void floatTailsLoadAsTyped();
    void overlongTextsFallBack();
    void handEditedUtf8Loads();

private:
    Indicator *open(int number, TelvoAbstractDetect *detect = nullptr);
    QObject *scene(Indicator *ind, const char *name);
    QVariant bridge(Indicator *ind, const char *name);
    void closeAndDelete(Indicator *ind);
    void writeIni(int number, const QByteArray &text);

    std::unique_ptr<QTemporaryDir> dir;
    QString previousDir;
    std::unique_ptr<IndFakeRegistry> registry;
    std::unique_ptr<MessageBoxCatcher> boxes;
    QList<QPointer<Indicator>> opened;
};

void TstIndSettings::init()
{
    previousDir = QDir::currentPath();
    dir.reset(new QTemporaryDir(previousDir + QStringLiteral("/run-XXXXXX")));
    QVERIFY(dir->isValid());
    QVERIFY(QDir::setCurrent(dir->path()));
    registry.reset(new IndFakeRegistry);
    boxes.reset(new MessageBoxCatcher);
}

void TstIndSettings::cleanup()
{
    for (const QPointer<Indicator> &i : qAsConst(opened))
        delete i.data();
    opened.clear();
    boxes.reset();
    registry.reset();
    QDir::setCurrent(previousDir);
    dir.reset();
}

Indicator *TstIndSettings::open(int number, TelvoAbstractDetect *detect)
{
    auto *ind = new Indicator(registry.get(), number, detect);
    opened << ind;
    return ind;
}

QObject *TstIndSettings::scene(Indicator *ind, const char *name)
{
    QObject *root = ind->SceneWidget()->rootObject();
    QObject *o = root ? root->findChild<QObject *>(QLatin1String(name)) : nullptr;
    if (!o)
        qWarning("no scene object %s", name);
    return o;
}

QVariant TstIndSettings::bridge(Indicator *ind, const char *name)
{
    QObject *b = scene(ind, "inputIndicator");
    return b ? b->property(name) : QVariant();
}

void TstIndSettings::closeAndDelete(Indicator *ind)
{
    QPointer<Indicator> guard(ind);
    ind->close();
    QTRY_VERIFY(guard.isNull());
}

void TstIndSettings::writeIni(int number, const QByteArray &text)
{
    QFile f(IndSettings::fileNameFor(number));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

void TstIndSettings::keyDefaults_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("value");
    const QRect a = QGuiApplication::screens().first()->availableGeometry();
    const int cx = (a.left() + a.right()) / 2;
    const int cy = (a.top() + a.bottom()) / 2;
    QTest::newRow("0") << 0 << "x" << QVariant(cx - 160);
    QTest::newRow("1") << 1 << "y" << QVariant(cy - 240);
    QTest::newRow("2") << 2 << "width" << QVariant(320);
    QTest::newRow("3") << 3 << "height" << QVariant(480);
    QTest::newRow("4") << 4 << "formula_name" << QVariant(QStringLiteral("Индикатор"));
    QTest::newRow("5") << 5 << "scale1" << QVariant(1);
    QTest::newRow("6") << 6 << "detect1" << QVariant(0);
    QTest::newRow("7") << 7 << "increment1" << QVariant(0);
    QTest::newRow("8") << 8 << "scale2" << QVariant(1);
    QTest::newRow("9") << 9 << "detect2" << QVariant(0);
    QTest::newRow("10") << 10 << "increment2" << QVariant(0);
    QTest::newRow("11") << 11 << "divider" << QVariant(1);
    QTest::newRow("12") << 12 << "beforeset" << QVariant();
    QTest::newRow("13") << 13 << "dopusk" << QVariant(true);
    QTest::newRow("14") << 14 << "unitpoint" << QVariant(5);
    QTest::newRow("15") << 15 << "highlimit" << QVariant(50);
    QTest::newRow("16") << 16 << "lowlimit" << QVariant(-50);
    QTest::newRow("17") << 17 << "priemka" << QVariant(0);
    QTest::newRow("18") << 18 << "accuracy" << QVariant(1);
    QTest::newRow("19") << 19 << "period" << QVariant(0);
    QTest::newRow("20") << 20 << "accur_division" << QVariant(0);
    QTest::newRow("21") << 21 << "meas_mode" << QVariant(false);
    QTest::newRow("22") << 22 << "transGauge" << QVariant(0);
    QTest::newRow("23") << 23 << "groupsf" << QVariant(4);
    QTest::newRow("24") << 24 << "scf" << QVariant();
    QTest::newRow("25 unused") << 25 << "" << QVariant();
    QTest::newRow("26") << 26 << "auto_save_enable" << QVariant(false);
    QTest::newRow("27") << 27 << "auto_save_file" << QVariant(QStringLiteral("indicator.xlsx"));
    QTest::newRow("28") << 28 << "auto_save_period" << QVariant(10);
    QTest::newRow("29") << 29 << "spread_limit" << QVariant();
    QTest::newRow("30") << 30 << "range_check_positions" << QVariant(false);
    QTest::newRow("31") << 31 << "nominal" << QVariant();
    QTest::newRow("32") << 32 << "subgroup_size" << QVariant(1);
    QTest::newRow("33") << 33 << "subgroup_s" << QVariant(false);
    QTest::newRow("34") << 34 << "chart_rules" << QVariant(15);
    QTest::newRow("35") << 35 << "characteristic" << QVariant(QString());
    QTest::newRow("36") << 36 << "rule_alarm" << QVariant(false);
    QTest::newRow("37") << 37 << "subgroup_presses" << QVariant(false);
    QTest::newRow("38 beyond") << 38 << "" << QVariant();
    QTest::newRow("-1") << -1 << "" << QVariant();
}

void TstIndSettings::keyDefaults()
{
    QFETCH(int, key);
    QFETCH(QString, name);
    QFETCH(QVariant, value);
    IndSettings s(QStringLiteral("empty.ini"));
    QCOMPARE(IndSettings::keyName(key), name);
    const QVariant v = s.value(key);
    QCOMPARE(v.isValid(), value.isValid());
    if (value.isValid())
        QCOMPARE(v.toString(), value.toString());
    // A stored value wins over the default; an unnamed key stores nothing.
    s.setValue(key, QStringLiteral("7"));
    QCOMPARE(s.value(key).toString(), name.isEmpty() ? QString() : QStringLiteral("7"));
}

void TstIndSettings::noFileGivesDefaults()
{
    Indicator *ind = open(0);
    const QRect a = QGuiApplication::screens().first()->availableGeometry();
    const QRect g = ind->geometry();
    QCOMPARE(g.left(), (a.left() + a.right()) / 2 - 160);
    QCOMPARE(g.top(), (a.top() + a.bottom()) / 2 - 240);
    QCOMPARE(g.height(), 480);
    // 320 wide as stored, widened by the window's minimum width of 374.
    QCOMPARE(g.width(), qMax(320, ind->minimumWidth()));
    QCOMPARE(ind->FormulaName(), QStringLiteral("Индикатор"));
    QCOMPARE(ind->windowTitle(), QStringLiteral("Индикатор : 1"));
    QCOMPARE(scene(ind, "tfName")->property("text").toString(), QStringLiteral("Индикатор"));
    const QList<QPair<const char *, QString>> texts = {
        {"tfFactor1", "1"},    {"tfFactor2", "1"},   {"tfIncert1", "0"},   {"tfIncert2", "0"},
        {"tfDivider", "1"},    {"tfHiLimit", "50"},  {"tfLoLimit", "-50"}, {"tfHiLevelF", "50"},
        {"tfLoLevelF", "-50"}, {"tfUnitPoint", "5"}, {"tfPriemka", "0"},   {"tfPeriod", "0"},
        {"tfAutoSave", "10"},  {"countGroupsF", "4"},
    };
    for (const auto &t : texts)
        QCOMPARE(scene(ind, t.first)->property("text").toString(), t.second);
    QCOMPARE(ind->Factor(1), 1.0);
    QCOMPARE(ind->Factor(2), 1.0);
    QCOMPARE(ind->Increment(1), 0.0);
    QCOMPARE(ind->Divider(), 1.0f);
    QCOMPARE(bridge(ind, "highLimit").toDouble(), 50.0);
    QCOMPARE(bridge(ind, "lowLimit").toDouble(), -50.0);
    QCOMPARE(bridge(ind, "unitPoint").toDouble(), 5.0);
    QCOMPARE(bridge(ind, "accuracy").toInt(), 1);
    QCOMPARE(bridge(ind, "dopusk").toBool(), true);
    QCOMPARE(bridge(ind, "beforeSet").toDouble(), 0.0);
    QCOMPARE(bridge(ind, "priemka").toDouble(), 0.0);
    QCOMPARE(bridge(ind, "transGauge").toInt(), 0);
    QCOMPARE(ind->Period(), 0);
    QCOMPARE(ind->AverageCount(), 1);
    QCOMPARE(scene(ind, "automaticSave")->property("checked").toBool(), false);
    QCOMPARE(scene(ind, "timerSave")->property("running").toBool(), false);
    QCOMPARE(scene(ind, "cbSortFormula")->property("checked").toBool(), false);
    QCOMPARE(ind->SceneWidget()->rootObject()->property("deviationMode").toBool(), false);
    QCOMPARE(ind->Saver()->autoSaveFile, QStringLiteral("indicator.xlsx"));
    QVERIFY(!ind->Detect1() && !ind->Detect2());
    QCOMPARE(boxes->count(), 0);
}

namespace
{

const QList<int> savingOrder = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                19, 14, 15, 16, 17, 18, 20, 21, 22, 24, 23, 26, 28, 27,
                                31, 32, 33, 37, 34, 35};

// The set-up a test operator leaves in indicator 2.
void fillIndicator(Indicator *ind, QObject *(*find)(Indicator *, const char *))
{
    auto text = [&](const char *name, const QString &t) {
        find(ind, name)->setProperty("text", t);
    };
    QObject *b = find(ind, "inputIndicator");
    ind->setName(QStringLiteral("Вал"));
    ind->setCharacteristic(QStringLiteral("Ø20 h7, чертёж\n123-45"));
    text("tfFactor1", QStringLiteral("2"));
    text("tfIncert1", QStringLiteral("0,5"));
    text("tfFactor2", QStringLiteral("-1"));
    text("tfIncert2", QStringLiteral("0"));
    text("tfDivider", QStringLiteral("4"));
    find(ind, "cbListDetect1")->setProperty("currentIndex", 1);
    find(ind, "cbListDetect2")->setProperty("currentIndex", 2);
    ind->setFormula();
    b->setProperty("beforeSet", 0.25);
    b->setProperty("dopusk", false);
    text("tfPeriod", QStringLiteral("500"));
    b->setProperty("unitPoint", 0.5);
    text("tfHiLimit", QStringLiteral("12.5"));
    text("tfLoLimit", QStringLiteral("-7"));
    b->setProperty("priemka", 1.5);
    b->setProperty("accuracy", 3);
    b->setProperty("accurDivision", 1);
    ind->SceneWidget()->rootObject()->setProperty("deviationMode", true);
    b->setProperty("transGauge", 1);
    find(ind, "cbSortFormula")->setProperty("checked", true);
    text("countGroupsF", QStringLiteral("6"));
    find(ind, "automaticSave")->setProperty("checked", true);
    text("tfAutoSave", QStringLiteral("3"));
    ind->Saver()->autoSaveFile = QStringLiteral("shift.xlsx");
    b->setProperty("nominal", 2.75);
    b->setProperty("subgroupSize", 5);
    b->setProperty("subgroupS", true);
    b->setProperty("subgroupPresses", true);
    b->setProperty("chartRules", 15 | 16 | 128);
    ind->setGeometry(50, 60, 420, 510);
}

QObject *findIn(Indicator *ind, const char *name)
{
    return ind->SceneWidget()->rootObject()->findChild<QObject *>(QLatin1String(name));
}

} // namespace

void TstIndSettings::closingWritesEveryKeyInOrder()
{
    IndFakeDetect d1(1234, QStringLiteral("Д1")), d2(5678, QStringLiteral("Д2"));
    registry->detects << &d1 << &d2;
    Indicator *ind = open(2);
    fillIndicator(ind, findIn);
    QVERIFY(ind->FormulaValid());
    const QRect g = ind->geometry();
    QPointer<Indicator> guard(ind);
    ind->close();
    QVERIFY(guard); // deleted later: its store can still be asked
    QCOMPARE(ind->Settings()->writeLog(), savingOrder);
    QTRY_VERIFY(guard.isNull());

    QFile f(QStringLiteral("indicator2.ini"));
    QVERIFY(f.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList lines = QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.takeFirst(), QStringLiteral("[General]"));
    QMap<QString, QString> file;
    for (const QString &l : qAsConst(lines)) {
        const int eq = l.indexOf('=');
        file.insert(l.left(eq), l.mid(eq + 1));
    }
    QCOMPARE(file.size(), 34);
    const QMap<QString, QString> expected = {
        {"x", QString::number(g.left())},
        {"y", QString::number(g.top())},
        {"width", "420"},
        {"height", "510"},
        {"scale1", "2"},
        {"detect1", "1234"},
        {"increment1", "\"0,5\""},
        {"scale2", "-1"},
        {"detect2", "5678"},
        {"increment2", "0"},
        {"divider", "4"},
        {"beforeset", "0.25"},
        {"dopusk", "false"},
        {"period", "500"},
        {"unitpoint", "0.5"},
        {"highlimit", "12.5"},
        {"lowlimit", "-7"},
        {"priemka", "1.5"},
        {"accuracy", "3"},
        {"accur_division", "1"},
        {"meas_mode", "true"},
        {"transGauge", "1"},
        {"scf", "true"},
        {"groupsf", "6"},
        {"auto_save_enable", "true"},
        {"auto_save_period", "3"},
        {"auto_save_file", "shift.xlsx"},
        {"nominal", "2.75"},
        {"subgroup_size", "5"},
        {"subgroup_s", "true"},
        {"subgroup_presses", "true"},
        {"chart_rules", "159"},
    };
    for (auto it = expected.begin(); it != expected.end(); ++it)
        QCOMPARE(file.value(it.key()), it.value());
    QVERIFY(file.contains(QStringLiteral("formula_name")));
    QCOMPARE(QSettings(QStringLiteral("indicator2.ini"), QSettings::IniFormat)
                 .value(QStringLiteral("formula_name"))
                 .toString(),
             QStringLiteral("Вал"));
    // One line, taken whole when read back (a comma would otherwise make a list).
    QCOMPARE(QSettings(QStringLiteral("indicator2.ini"), QSettings::IniFormat)
                 .value(QStringLiteral("characteristic"))
                 .toString(),
             QStringLiteral("Ø20 h7, чертёж123-45"));
    QCOMPARE(boxes->count(), 0);
}

void TstIndSettings::reopeningRestores()
{
    IndFakeDetect d1(1234, QStringLiteral("Д1")), d2(5678, QStringLiteral("Д2"));
    IndFakeDetect other(99, QStringLiteral("Д0"));
    registry->detects << &d1 << &d2;
    Indicator *first = open(2);
    fillIndicator(first, findIn);
    const QRect g = first->geometry();
    closeAndDelete(first);

    // Sensor 2 has gone; another one is listed first, so sensor 1 moved in the list.
    registry->detects = {&other, &d1};
    Indicator *ind = open(2);
    QCOMPARE(ind->FormulaName(), QStringLiteral("Вал"));
    QCOMPARE(ind->windowTitle(), QStringLiteral("Вал : 3"));
    QCOMPARE(ind->geometry(), g);
    QCOMPARE(ind->Detect1(), &d1);
    QVERIFY(!ind->Detect2());
    QCOMPARE(findIn(ind, "cbListDetect1")->property("currentIndex").toInt(), 2);
    // Channel 2 keeps its serial number, shown as lost at the end of its list.
    QCOMPARE(ind->BoundSerial(2), 5678);
    QCOMPARE(findIn(ind, "cbListDetect2")->property("model").toStringList(),
             (QStringList{"Нет", "Д0", "Д1", "5678 — нет связи"}));
    QCOMPARE(findIn(ind, "cbListDetect2")->property("currentIndex").toInt(), 3);
    QCOMPARE(bridge(ind, "blDetect1EnableInput").toBool(), true);
    QCOMPARE(bridge(ind, "blDetect2EnableInput").toBool(), true);
    QTRY_COMPARE(bridge(ind, "noLinkText").toString(), QStringLiteral("нет связи с датчиком 5678"));
    // Construction's setFormula accepted the restored formula.
    QVERIFY(ind->FormulaValid());
    QCOMPARE(ind->Factor(1), 2.0);
    QCOMPARE(ind->Increment(1), 0.5);
    QCOMPARE(ind->Factor(2), -1.0);
    QCOMPARE(ind->Divider(), 4.0f);
    QCOMPARE(findIn(ind, "tfIncert1")->property("text").toString(), QStringLiteral("0,5"));
    QCOMPARE(bridge(ind, "beforeSet").toDouble(), 0.25);
    QCOMPARE(bridge(ind, "dopusk").toBool(), false);
    QCOMPARE(bridge(ind, "nominal").toDouble(), 2.75);
    QCOMPARE(bridge(ind, "subgroupSize").toInt(), 5);
    QCOMPARE(bridge(ind, "subgroupS").toBool(), true);
    QCOMPARE(bridge(ind, "subgroupPresses").toBool(), true);
    QCOMPARE(bridge(ind, "chartRules").toInt(), 15 | 16 | 128);
    QCOMPARE(ind->Period(), 500);
    QCOMPARE(ind->AverageCount(), 10);
    QCOMPARE(findIn(ind, "tfPeriod")->property("text").toString(), QStringLiteral("500"));
    QCOMPARE(bridge(ind, "unitPoint").toDouble(), 0.5);
    QCOMPARE(findIn(ind, "tfUnitPoint")->property("text").toString(), QStringLiteral("0.5"));
    QCOMPARE(bridge(ind, "highLimit").toDouble(), 12.5);
    QCOMPARE(bridge(ind, "lowLimit").toDouble(), -7.0);
    QCOMPARE(findIn(ind, "tfHiLevelF")->property("text").toString(), QStringLiteral("12.5"));
    QCOMPARE(findIn(ind, "tfLoLevelF")->property("text").toString(), QStringLiteral("-7"));
    QCOMPARE(bridge(ind, "priemka").toDouble(), 1.5);
    QCOMPARE(findIn(ind, "tfPriemka")->property("text").toString(), QStringLiteral("1.5"));
    QCOMPARE(bridge(ind, "accuracy").toInt(), 3);
    QCOMPARE(bridge(ind, "accurDivision").toInt(), 1);
    QCOMPARE(ind->SceneWidget()->rootObject()->property("deviationMode").toBool(), true);
    QCOMPARE(ind->TransGauge(), 1);
    QCOMPARE(bridge(ind, "transGauge").toInt(), 1);
    QCOMPARE(findIn(ind, "countGroupsF")->property("text").toString(), QStringLiteral("6"));
    QCOMPARE(findIn(ind, "cbSortFormula")->property("checked").toBool(), true);
    QCOMPARE(findIn(ind, "automaticSave")->property("checked").toBool(), true);
    QCOMPARE(findIn(ind, "timerSave")->property("running").toBool(), true);
    QCOMPARE(findIn(ind, "tfAutoSave")->property("text").toString(), QStringLiteral("3"));
    QCOMPARE(ind->Saver()->autoSaveFile, QStringLiteral("shift.xlsx"));
    QCOMPARE(boxes->count(), 0);
    // Closed while sensor 2 is missing: its serial number is stored, not 0.
    closeAndDelete(ind);
    QCOMPARE(QSettings(IndSettings::fileNameFor(2), QSettings::IniFormat)
                 .value(QStringLiteral("detect2"))
                 .toInt(),
             5678);

    // Another number has a file of its own.
    Indicator *fresh = open(3);
    QCOMPARE(fresh->FormulaName(), QStringLiteral("Индикатор"));
}

void TstIndSettings::closingByMainWindowSaves()
{
    Indicator *ind = open(4);
    ind->setName(QStringLiteral("Шпиндель"));
    QPointer<Indicator> guard(ind);
    ind->CloseMyIndicator();
    QTRY_VERIFY(guard.isNull());
    QCOMPARE(QSettings(QStringLiteral("indicator4.ini"), QSettings::IniFormat)
                 .value(QStringLiteral("formula_name"))
                 .toString(),
             QStringLiteral("Шпиндель"));
}

void TstIndSettings::rejectedFactorKeptAsText()
{
    IndFakeDetect d1(1234, QStringLiteral("Д1"));
    registry->detects << &d1;
    Indicator *ind = open(1);
    findIn(ind, "cbListDetect1")->setProperty("currentIndex", 1);
    ind->setFormula();
    QVERIFY(ind->FormulaValid());
    // Typed but never accepted: the text is kept as it was left.
    findIn(ind, "tfFactor1")->setProperty("text", QStringLiteral("abc"));
    closeAndDelete(ind);
    QFile f(QStringLiteral("indicator1.ini"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().contains("\nscale1=abc\n"));

    // Without the sensor no setFormula runs: the factor loads as 0 and the field shows abc.
    registry->detects.clear();
    Indicator *plain = open(1);
    QCOMPARE(plain->Factor(1), 0.0);
    QCOMPARE(findIn(plain, "tfFactor1")->property("text").toString(), QStringLiteral("abc"));
    QVERIFY(plain->FormulaValid());
    QCOMPARE(boxes->count(), 0);
    // Gone without closing, so the file keeps the sensor's serial number.
    delete plain;

    // With the sensor back, construction's setFormula rejects it.
    registry->detects << &d1;
    Indicator *bound = open(1);
    QCOMPARE(bound->Detect1(), &d1);
    QVERIFY(!bound->FormulaValid());
    QTRY_COMPARE(boxes->count(), 1);
    QCOMPARE(boxes->last().title, QStringLiteral("Множитель 1"));
    QCOMPARE(findIn(bound, "tfFactor1")->property("text").toString(), QStringLiteral("abc"));
}

void TstIndSettings::limitsOnLoad_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("averageCount");
    QTest::addColumn<QString>("periodText");
    QTest::addColumn<int>("accuracy");
    QTest::newRow("period above the limit, accuracy -3")
        << QByteArray("[General]\nperiod=250000\naccuracy=-3\n") << 100000 << 2000 << "100000" << 0;
    QTest::newRow("period at the limit")
        << QByteArray("[General]\nperiod=100000\naccuracy=2\n") << 100000 << 2000 << "100000" << 2;
    QTest::newRow("period 500") << QByteArray("[General]\nperiod=500\naccuracy=0\n") << 500 << 10
                                << "500" << 0;
    QTest::newRow("period 49") << QByteArray("[General]\nperiod=49\n") << 49 << 1 << "49" << 1;
}

void TstIndSettings::limitsOnLoad()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, period);
    QFETCH(int, averageCount);
    QFETCH(QString, periodText);
    QFETCH(int, accuracy);
    writeIni(5, ini);
    Indicator *ind = open(5);
    QCOMPARE(ind->Period(), period);
    QCOMPARE(ind->AverageCount(), averageCount);
    QCOMPARE(findIn(ind, "tfPeriod")->property("text").toString(), periodText);
    QCOMPARE(bridge(ind, "accuracy").toInt(), accuracy);
    QTest::qWait(50);
    QCOMPARE(boxes->count(), 0);
}

void TstIndSettings::damagedFileLoads_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::newRow("garbage values") << QByteArray(
        "[General]\nx=abc\ny=\nwidth=-5\nheight=zz\nformula_name=\nscale1=1e999\n"
        "detect1=notanumber\nincrement1=@Invalid()\nscale2=\"\ndetect2=-1\n"
        "divider=0\nbeforeset=nan\ndopusk=maybe\nunitpoint=#\nhighlimit=,\n"
        "lowlimit=\\x\npriemka=--1\naccuracy=\nperiod=1e9x\naccur_division=9999999999\n"
        "meas_mode=2\ntransGauge=zz\ngroupsf=abc\nscf=7\nauto_save_enable=yes\n"
        "auto_save_file=\nauto_save_period=-4\n");
    QTest::newRow("missing keys") << QByteArray("[General]\nscale2=3\n");
    const char junk[] = "\x01\x02\xff\xfe=\n==\n[\nperiod\n[Other]\nperiod=5\n\x00\x00";
    QTest::newRow("no section, binary junk") << QByteArray(junk, int(sizeof(junk)) - 1);
    QTest::newRow("empty") << QByteArray();
}

void TstIndSettings::damagedFileLoads()
{
    QFETCH(QByteArray, ini);
    IndFakeDetect d1(1, QStringLiteral("Д1"));
    registry->detects << &d1;
    writeIni(6, ini);
    Indicator *ind = open(6);
    QVERIFY(ind->isVisible());
    QVERIFY(ind->width() >= ind->minimumWidth() && ind->height() >= ind->minimumHeight());
    QVERIFY(ind->AverageCount() >= 1 && ind->AverageCount() <= 2000);
    QVERIFY(bridge(ind, "accuracy").toInt() >= 0);
    // The window keeps working and writes a sound file again.
    QTest::qWait(120);
    closeAndDelete(ind);
    QSettings back(QStringLiteral("indicator6.ini"), QSettings::IniFormat);
    QCOMPARE(back.status(), QSettings::NoError);
    QCOMPARE(back.allKeys().size() >= 28, true);
    Indicator *again = open(6);
    QVERIFY(again->isVisible());
}

namespace
{

QString fileText(const QString &name, const char *codec)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QTextCodec::codecForName(codec)->toUnicode(f.readAll());
}

} // namespace

// Limits, acceptance boundary and division value as typed reach the scene, the CSV and the
// settings file unchanged, and load again without a warning.
void TstIndSettings::typedNumbersRoundTrip_data()
{
    QTest::addColumn<QString>("high");
    QTest::addColumn<QString>("low");
    QTest::addColumn<QString>("boundary");
    QTest::addColumn<QString>("division");
    QTest::addColumn<QString>("shownBoundary");
    QTest::addColumn<QString>("fileBoundary");
    QTest::addColumn<QString>("fileDivision");
    QTest::newRow("tenths") << "20.1" << "-0.3" << "0.1" << "0.005" << "0.1" << "0.1" << "0.005";
    QTest::newRow("decimal comma")
        << "20,1" << "-0,3" << "0,1" << "0,005" << "0,1" << "0.1" << "0.005";
    QTest::newRow("smallest steps")
        << "0.0002" << "-0.0000005" << "0.0000001" << "0.000001" << "0.0000001" << "0.0000001"
        << "0.000001";
}

void TstIndSettings::typedNumbersRoundTrip()
{
    QFETCH(QString, high);
    QFETCH(QString, low);
    QFETCH(QString, boundary);
    QFETCH(QString, division);
    QFETCH(QString, shownBoundary);
    QFETCH(QString, fileBoundary);
    QFETCH(QString, fileDivision);
    const double hi = QString(high).replace(',', '.').toDouble();
    const double lo = QString(low).replace(',', '.').toDouble();

    Indicator *ind = open(7);
    findIn(ind, "tfHiLimit")->setProperty("text", high);
    findIn(ind, "tfLoLimit")->setProperty("text", low);
    findIn(ind, "tfPriemka")->setProperty("text", boundary);
    findIn(ind, "tfUnitPoint")->setProperty("text", division);
    ind->changeLimit();
    ind->getDivisionValue();
    QCOMPARE(boxes->count(), 0);
    QCOMPARE(bridge(ind, "highLimit").toDouble(), hi);
    QCOMPARE(bridge(ind, "lowLimit").toDouble(), lo);
    QCOMPARE(bridge(ind, "priemka").toDouble(), QString(boundary).replace(',', '.').toDouble());
    QCOMPARE(bridge(ind, "unitPoint").toDouble(), QString(division).replace(',', '.').toDouble());
    QCOMPARE(findIn(ind, "tfPriemka")->property("text").toString(), shownBoundary);

    // The table's header carries the limits as typed, with a decimal comma.
    QObject *root = ind->SceneWidget()->rootObject();
    QVERIFY(QMetaObject::invokeMethod(root, "releaseData"));
    QVariant filled;
    QVERIFY(QMetaObject::invokeMethod(root, "fillTxtCsvForSave", Q_RETURN_ARG(QVariant, filled)));
    ind->Saver()->pendingTables = QStringList{root->property("textcsv").toString()};
    QVERIFY(ind->Saver()->saveToCSV(QStringLiteral("table.csv"), false));
    const QString csv = fileText(QStringLiteral("table.csv"), "UTF-8");
    QVERIFY2(csv.contains(QStringLiteral("\nВерхнее предельное значение;")
                          + decimalText(hi, 7).replace('.', ',') + '\n'),
             qPrintable(csv));
    QVERIFY2(csv.contains(QStringLiteral("\nНижнее предельное значение;")
                          + decimalText(lo, 7).replace('.', ',') + '\n'),
             qPrintable(csv));

    closeAndDelete(ind);
    const QString ini = fileText(QStringLiteral("indicator7.ini"), "UTF-8");
    QVERIFY2(ini.contains(QStringLiteral("\nhighlimit=") + high + '\n')
                 || ini.contains(QStringLiteral("\nhighlimit=\"") + high + "\"\n"),
             qPrintable(ini));
    QVERIFY2(ini.contains(QStringLiteral("\npriemka=") + fileBoundary + '\n'), qPrintable(ini));
    QVERIFY2(ini.contains(QStringLiteral("\nunitpoint=") + fileDivision + '\n'), qPrintable(ini));

    Indicator *again = open(7);
    QCOMPARE(findIn(again, "tfHiLimit")->property("text").toString(), high);
    QCOMPARE(bridge(again, "highLimit").toDouble(), hi);
    QCOMPARE(bridge(again, "lowLimit").toDouble(), lo);
    again->changeLimit();
    again->getDivisionValue();
    QTest::qWait(50);
    QCOMPARE(boxes->count(), 0);
    QCOMPARE(bridge(again, "highLimit").toDouble(), hi);
}

// Files written before kept float tails in the numbers stored from the scene.
void TstIndSettings::floatTailsLoadAsTyped_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<double>("boundary");
    QTest::addColumn<QString>("boundaryText");
    QTest::addColumn<double>("division");
    QTest::addColumn<QString>("divisionText");
    QTest::addColumn<int>("divisionDecimals");
    QTest::newRow("tails") << QByteArray("[General]\npriemka=0.10000000149011612\n"
                                         "unitpoint=0.004999999888241291\naccur_division=3\n")
                           << 0.1 << "0.1" << 0.005 << "0.005" << 3;
    QTest::newRow("exponents") << QByteArray("[General]\npriemka=1e-07\nunitpoint=1e-05\n"
                                             "accur_division=5\n")
                               << 1e-7 << "0.0000001" << 1e-5 << "0.00001" << 5;
    QTest::newRow("clean") << QByteArray("[General]\npriemka=2.5\nunitpoint=0.25\n"
                                         "accur_division=2\n")
                           << 2.5 << "2.5" << 0.25 << "0.25" << 2;
}

void TstIndSettings::floatTailsLoadAsTyped()
{
    QFETCH(QByteArray, ini);
    QFETCH(double, boundary);
    QFETCH(double, division);
    writeIni(8, ini);
    Indicator *ind = open(8);
    QCOMPARE(bridge(ind, "priemka").toDouble(), boundary);
    QTEST(findIn(ind, "tfPriemka")->property("text").toString(), "boundaryText");
    QCOMPARE(bridge(ind, "unitPoint").toDouble(), division);
    QTEST(findIn(ind, "tfUnitPoint")->property("text").toString(), "divisionText");
    // Leaving the tolerance and display pages checks the fields: nothing to warn about.
    ind->changeLimit();
    ind->getDivisionValue();
    QTest::qWait(50);
    QCOMPARE(boxes->count(), 0);
    QCOMPARE(bridge(ind, "unitPoint").toDouble(), division);
    QTEST(bridge(ind, "accurDivision").toInt(), "divisionDecimals");
    closeAndDelete(ind);
    QSettings back(QStringLiteral("indicator8.ini"), QSettings::IniFormat);
    QTEST(back.value(QStringLiteral("priemka")).toString(), "boundaryText");
    QTEST(back.value(QStringLiteral("unitpoint")).toString(), "divisionText");
}

// Texts of hundreds of kilobytes (a damaged file) are not taken: the defaults are.
void TstIndSettings::overlongTextsFallBack()
{
    const QByteArray huge(100 * 1024, 'A');
    writeIni(9, "[General]\nformula_name=" + huge + "\nscale1=" + huge +
                    "\nauto_save_file=" + huge + "\nincrement1=2\n");
    Indicator *ind = open(9);
    QCOMPARE(ind->windowTitle(), QStringLiteral("Индикатор : 10"));
    QCOMPARE(scene(ind, "tfFactor1")->property("text").toString(), QStringLiteral("1"));
    QCOMPARE(scene(ind, "tfIncert1")->property("text").toString(), QStringLiteral("2"));
    QCOMPARE(ind->Saver()->autoSaveFile, QStringLiteral("indicator.xlsx"));
}

// A name and a file typed into the file in an editor (UTF-8) beside what the program wrote
// (escapes): both reach the window, and the file written at closing is escaped throughout.
void TstIndSettings::handEditedUtf8Loads()
{
    writeIni(4, "[General]\nformula_name=\xd0\x92\xd0\xb0\xd0\xbb \xe2\x84\x96"
                "2\n"
                "auto_save_file=\xd0\xa1\xd0\xbc\xd0\xb5\xd0\xbd\xd0\xb0.xlsx\n"
                "scale1=\\x431\n");
    Indicator *ind = open(4);
    QCOMPARE(ind->windowTitle(), QStringLiteral("Вал №2 : 5"));
    QCOMPARE(scene(ind, "tfName")->property("text").toString(), QStringLiteral("Вал №2"));
    QCOMPARE(ind->Saver()->autoSaveFile, QStringLiteral("Смена.xlsx"));
    QCOMPARE(scene(ind, "tfFactor1")->property("text").toString(), QStringLiteral("б"));
    closeAndDelete(ind);

    QFile f(IndSettings::fileNameFor(4));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    for (const char c : bytes)
        QVERIFY2(uchar(c) < 0x80, bytes.constData());
    QSettings plain(IndSettings::fileNameFor(4), QSettings::IniFormat);
    QCOMPARE(plain.value(QStringLiteral("formula_name")).toString(), QStringLiteral("Вал №2"));
    Indicator *again = open(4);
    QCOMPARE(again->windowTitle(), QStringLiteral("Вал №2 : 5"));
    QCOMPARE(again->Saver()->autoSaveFile, QStringLiteral("Смена.xlsx"));
}

QTEST_MAIN(TstIndSettings)
#include "tst_indsettings.moc"

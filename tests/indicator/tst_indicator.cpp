#include "helpopener.h"
#include "indfakes.h"
#include "indicator.h"
#include "indicatormodel.h"
#include "journal.h"
#include "measurementkeeper.h"
#include "messageboxcatcher.h"
#include "resultsaver.h"
#include "telvosettings.h"

#include <QFileDialog>
#include <QNetworkDatagram>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWidget>
#include <QUdpSocket>
#include <QtTest>

#include <sys/stat.h>

#include <cmath>
#include <memory>

namespace
{

const QString minimalScene = QStringLiteral("qrc:/indminimal.qml");
const QString realScene = QStringLiteral("qrc:/indicator.qml");

QString decError(int n)
{
    return QStringLiteral("Содержимое поля ввода не соответствует\n формату десятичной "
                          "дроби.\nДолжно быть не более %1 знаков после запятой")
        .arg(n);
}
QString udecError(int n)
{
    return QStringLiteral("Содержимое поля ввода не соответствует\n формату десятичной дроби "
                          "без знака.\nДолжно быть не более %1 знаков после запятой")
        .arg(n);
}
const QString uintError =
    QStringLiteral("Содержимое поля ввода не соответствует\n формату целого числа без знака");

QStringList messages;
void recordMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    messages << text;
}

} // namespace

class TstIndicator : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void titleAndName();
    void renameOnEveryKeystroke();
    void formulaResults_data();
    void formulaResults();
    void formulaWarnings_data();
    void formulaWarnings();
    void formulaKeepsParametersWhenRejected();
    void units_data();
    void units();
    void averagingPeriod_data();
    void averagingPeriod();
    void averagingRamp();
    void limits_data();
    void limits();
    void divisionValue_data();
    void divisionValue();
    void zeroShifts_data();
    void zeroShifts();
    void enableSetZero_data();
    void enableSetZero();
    void enableSetZeroFrozenWhileRejected();
    void rangeEdge_data();
    void rangeEdge();
    void comboLists_data();
    void comboLists();
    void releasedSensor();
    void refusals_data();
    void refusals();
    void silentSensorIsTheWatchdogs();
    void sensorButtonTakesMeasurement();
    void pressRecordsItsMoment();
    void oneSensorOnBothChannelsMeasuresOnce();
    void sceneDataPressForwarded();
    void keys();
    void closingByUser();
    void closingByMainWindow();
    void resizeWritesScale();
    void autoSaveForwarded();
    void autoSaveFailureOnTheStatusLine_data();
    void recentMeasurementsUnderTheReading();
    void autoSaveFailureOnTheStatusLine();
    void sceneLoadFailureReported();
    void missingNamesReported();
    void modelLinkedToScene();

private:
    Indicator *make(const QString &scene, TelvoAbstractDetect *detect = nullptr, int number = 0);
    IndFakeDetect *addDetect(int serial, const QString &name, float reading,
                             const QString &unit = QStringLiteral("mkm"));
    static QObject *root(Indicator *ind) { return ind->SceneWidget()->rootObject(); }
    static QObject *obj(Indicator *ind, const char *name)
    {
        return root(ind)->findChild<QObject *>(QLatin1String(name));
    }
    static QVariant bridge(Indicator *ind, const char *name)
    {
        return obj(ind, "inputIndicator")->property(name);
    }
    static void setBridge(Indicator *ind, const char *name, const QVariant &v)
    {
        obj(ind, "inputIndicator")->setProperty(name, v);
    }
    static void setText(Indicator *ind, const char *name, const QString &text)
    {
        obj(ind, name)->setProperty("text", text);
    }
    // Binds the channels through the scene's lists, as the operator does.
    static void choose(Indicator *ind, int index1, int index2)
    {
        obj(ind, "cbListDetect1")->setProperty("currentIndex", index1);
        obj(ind, "cbListDetect2")->setProperty("currentIndex", index2);
    }

    QString windowScene;
    std::unique_ptr<IndFakeRegistry> registry;
    QList<QPointer<Indicator>> made;
    QUdpSocket spreadsheet;
};

void TstIndicator::initTestCase()
{
    // The scene of the program when it is there, else the bare interface.
    windowScene = QFile::exists(QStringLiteral(":/indicator.qml")) ? realScene : minimalScene;
    qInfo("window tests run on %s", qPrintable(windowScene));
    QVERIFY(spreadsheet.bind(QHostAddress(QHostAddress::LocalHost), 0));
    auto *settings = new TelvoSettings(QDir::current().filePath(QStringLiteral("telvo.ini")),
                                       QCoreApplication::instance());
    TelvoSettings::setInstance(settings);
    settings->setValue(TelvoSettings::PostUdpPort, int(spreadsheet.localPort()));
}

void TstIndicator::init()
{
    registry = std::make_unique<IndFakeRegistry>();
    // Each case with an empty journal: a window would get back what an earlier case took.
    Journal *j = Journal::instance();
    j->close();
    for (const QString &f : QDir::current().entryList({QStringLiteral("measurements.sqlite*")}))
        QFile::remove(f);
    QVERIFY(j->open(Journal::defaultPath()));
}

void TstIndicator::cleanup()
{
    for (const QPointer<Indicator> &ind : qAsConst(made))
        delete ind.data();
    made.clear();
    for (const auto &d : qAsConst(registry->detects))
        delete d.data();
    registry.reset();
    Indicator::setSceneSource(QUrl(realScene));
}

Indicator *TstIndicator::make(const QString &scene, TelvoAbstractDetect *detect, int number)
{
    Indicator::setSceneSource(QUrl(scene));
    auto *ind = new Indicator(registry.get(), number, detect);
    made << ind;
    return ind;
}

IndFakeDetect *TstIndicator::addDetect(int serial, const QString &name, float reading,
                                       const QString &unit)
{
    auto *d = new IndFakeDetect(serial, name, unit);
    d->setReading(reading);
    registry->detects << d;
    return d;
}

void TstIndicator::titleAndName()
{
    auto *d = addDetect(11, QStringLiteral("Д1"), 0);
    Indicator *first = make(windowScene, d, 0);
    QCOMPARE(first->windowTitle(), QStringLiteral("Индикатор : 1"));
    QCOMPARE(obj(first, "tfName")->property("text").toString(), QStringLiteral("Индикатор"));
    QCOMPARE(first->Number(), 0);
    QVERIFY(first->isVisible());
    QVERIFY(first->parentWidget() == nullptr);
    QCOMPARE(first->minimumSize(), QSize(374, 458));

    Indicator *fifth = make(windowScene, nullptr, 4);
    fifth->setName(QStringLiteral("Вал"));
    QCOMPARE(fifth->windowTitle(), QStringLiteral("Вал : 5"));
    QCOMPARE(obj(fifth, "tfName")->property("text").toString(), QStringLiteral("Вал"));
}

void TstIndicator::renameOnEveryKeystroke()
{
    Indicator *ind = make(windowScene, nullptr, 1);
    ind->setName(QString());
    ind->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(ind));
    QMetaObject::invokeMethod(root(ind), "openMenu");
    ind->SceneWidget()->requestActivate();
    auto *field = qobject_cast<QQuickItem *>(obj(ind, "tfName"));
    QVERIFY(field);
    field->forceActiveFocus();
    QTRY_VERIFY(field->hasActiveFocus());

    const QString typed = QStringLiteral("Вал 2");
    for (int i = 0; i < typed.size(); ++i) {
        // Typed as the text of a key event; QTest's own mapping knows only ASCII.
        QTest::sendKeyEvent(QTest::Click, ind->SceneWidget(), Qt::Key_A, typed.mid(i, 1),
                            Qt::NoModifier);
        QTRY_COMPARE(ind->windowTitle(), typed.left(i + 1) + QStringLiteral(" : 2"));
        QCOMPARE(ind->FormulaName(), typed.left(i + 1));
    }
    QTest::keyClick(ind->SceneWidget(), Qt::Key_Backspace);
    QTRY_COMPARE(ind->windowTitle(), QStringLiteral("Вал  : 2"));
}

void TstIndicator::formulaResults_data()
{
    QTest::addColumn<QStringList>("fields"); // factor1, incert1, factor2, incert2, divider
    QTest::addColumn<int>("channel1");
    QTest::addColumn<int>("channel2");
    QTest::addColumn<int>("unitCode");
    QTest::addColumn<double>("preset");
    QTest::addColumn<float>("expected");

    // The sensors read 10 (Д1) and 4 (Д2) micrometres.
    const QStringList f{"2", "0,5", "1", "0", "1"};
    QTest::newRow("mkm") << f << 1 << 0 << 0 << 0.0 << 20.5f;
    QTest::newRow("mm") << f << 1 << 0 << 1 << 0.0 << 0.52f;
    QTest::newRow("only channel 2") << f << 0 << 2 << 0 << 0.0 << 4.5f;
    QTest::newRow("both, divider, preset")
        << QStringList{"2", "0.5", "-1", "0.25", "2"} << 1 << 2 << 0 << 1.5 << 9.875f;
    QTest::newRow("inch") << QStringList{"1", "0", "1", "0", "1"} << 1 << 0 << 2 << 0.0
                          << 10.0f / 25400.0f;
}

void TstIndicator::formulaResults()
{
    QFETCH(QStringList, fields);
    QFETCH(int, channel1);
    QFETCH(int, channel2);
    QFETCH(int, unitCode);
    QFETCH(double, preset);
    QFETCH(float, expected);
    addDetect(11, QStringLiteral("Д1"), 10);
    addDetect(12, QStringLiteral("Д2"), 4);
    Indicator *ind = make(minimalScene);
    ind->setComboListDetect();
    const char *names[] = {"tfFactor1", "tfIncert1", "tfFactor2", "tfIncert2", "tfDivider"};
    for (int i = 0; i < 5; ++i)
        setText(ind, names[i], fields[i]);
    choose(ind, channel1, channel2);
    setBridge(ind, "transGauge", unitCode);
    QCOMPARE(ind->TransGauge(), unitCode);
    setBridge(ind, "beforeSet", preset);
    MessageBoxCatcher catcher;
    ind->setFormula();
    QCOMPARE(catcher.count(), 0);
    QVERIFY(ind->FormulaValid());
    QCOMPARE(ind->Detect1() != nullptr, channel1 != 0);
    QCOMPARE(ind->Detect2() != nullptr, channel2 != 0);
    QCOMPARE(bridge(ind, "blDetect1EnableInput").toBool(), channel1 != 0);
    QCOMPARE(bridge(ind, "blDetect2EnableInput").toBool(), channel2 != 0);
    QCOMPARE(ind->formulaResult(), expected);
    // The timer publishes it.
    QTRY_COMPARE(bridge(ind, "messReal").toFloat(), expected);
}

void TstIndicator::formulaWarnings_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QStringList>("texts");

    const QString divider = QStringLiteral("Общий делитель");
    const QString nearZero = QStringLiteral("Недопустимое значение, близкое к 0");
    QTest::newRow("divider 0,001") << "tfDivider"
                                   << "0,001" << QStringList{divider} << QStringList{nearZero};
    QTest::newRow("divider abc") << "tfDivider"
                                 << "abc" << QStringList{divider, divider}
                                 << QStringList{decError(3), nearZero};
    QTest::newRow("divider -0,005") << "tfDivider"
                                    << "-0,005" << QStringList{divider} << QStringList{nearZero};
    QTest::newRow("factor four decimals")
        << "tfFactor1"
        << "1,2345" << QStringList{QStringLiteral("Множитель 1")} << QStringList{decError(3)};
    QTest::newRow("factor 2 empty") << "tfFactor2"
                                    << "  " << QStringList{QStringLiteral("Множитель 2")}
                                    << QStringList{QStringLiteral("Поле ввода пусто")};
    QTest::newRow("addend eight decimals")
        << "tfIncert2"
        << "0.12345678" << QStringList{QStringLiteral("Слагаемое 2")} << QStringList{decError(7)};
    QTest::newRow("addend 1 letters")
        << "tfIncert1"
        << "x1" << QStringList{QStringLiteral("Слагаемое 1")} << QStringList{decError(7)};
    QTest::newRow("divider 0.01 accepted") << "tfDivider"
                                           << "0.01" << QStringList() << QStringList();
    QTest::newRow("divider -0,5 accepted") << "tfDivider"
                                           << "-0,5" << QStringList() << QStringList();
}

void TstIndicator::formulaWarnings()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QStringList, titles);
    QFETCH(QStringList, texts);
    auto *d = addDetect(11, QStringLiteral("Д1"), 10);
    Indicator *ind = make(minimalScene, d);
    QVERIFY(ind->FormulaValid());
    QTRY_COMPARE(bridge(ind, "messReal").toFloat(), 10.0f);

    setText(ind, field.toLatin1().constData(), text);
    MessageBoxCatcher catcher;
    ind->setFormula();
    QCOMPARE(catcher.count(), titles.size());
    for (int i = 0; i < titles.size(); ++i) {
        QCOMPARE(catcher.boxes().at(i).title, titles.at(i));
        QCOMPARE(catcher.boxes().at(i).text, texts.at(i));
    }
    QCOMPARE(ind->FormulaValid(), titles.isEmpty());
    if (titles.isEmpty()) {
        QVERIFY(ind->formulaResult() != 0.0f);
    } else {
        QCOMPARE(ind->formulaResult(), 0.0f);
        QTRY_COMPARE(bridge(ind, "messReal").toFloat(), 0.0f);
    }
}

void TstIndicator::formulaKeepsParametersWhenRejected()
{
    auto *d = addDetect(11, QStringLiteral("Д1"), 10);
    Indicator *ind = make(minimalScene, d);
    setText(ind, "tfFactor1", "3");
    ind->setFormula();
    QCOMPARE(ind->formulaResult(), 30.0f);
    // A rejected formula stores none of its fields, even the good ones.
    setText(ind, "tfFactor1", "5");
    setText(ind, "tfDivider", "0");
    MessageBoxCatcher catcher;
    ind->setFormula();
    QCOMPARE(catcher.count(), 1);
    QCOMPARE(ind->formulaResult(), 0.0f);
    // The divider alone is mended: the factor 5 now comes in.
    setText(ind, "tfDivider", "1");
    ind->setFormula();
    QCOMPARE(ind->formulaResult(), 50.0f);
}

void TstIndicator::units_data()
{
    QTest::addColumn<QString>("unit1");
    QTest::addColumn<QString>("unit2");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("messUnitDetect");
    QTest::newRow("same") << "mkm"
                          << "mkm" << true << "mkm";
    QTest::newRow("different") << "mkm"
                               << "мм" << false << "";
    QTest::newRow("a sensor's blank is none") << "_____"
                                              << "мм" << true << "мм";
    QTest::newRow("first empty") << ""
                                 << "мм" << true << "мм";
    QTest::newRow("second empty") << "mkm"
                                  << "" << true << "mkm";
}

void TstIndicator::units()
{
    QFETCH(QString, unit1);
    QFETCH(QString, unit2);
    QFETCH(bool, valid);
    addDetect(11, QStringLiteral("Д1"), 1, unit1);
    addDetect(12, QStringLiteral("Д2"), 2, unit2);
    Indicator *ind = make(minimalScene);
    ind->setComboListDetect();
    choose(ind, 1, 2);
    MessageBoxCatcher catcher;
    ind->setFormula();
    // Incompatible units reject silently.
    QCOMPARE(catcher.count(), 0);
    QCOMPARE(ind->FormulaValid(), valid);
    QTEST(bridge(ind, "messUnitDetect").toString(), "messUnitDetect");
    QCOMPARE(ind->formulaResult(), valid ? 3.0f : 0.0f);
}

void TstIndicator::averagingPeriod_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("fieldAfter");

    QTest::newRow("0") << "0" << 1 << QString() << "0";
    QTest::newRow("49") << "49" << 1 << QString() << "49";
    QTest::newRow("100") << "100" << 2 << QString() << "100";
    QTest::newRow("100000") << "100000" << 2000 << QString() << "100000";
    QTest::newRow("pasted 150000")
        << "150000" << 2000 << QStringLiteral("Значение не может быть более 100000") << "100000";
    QTest::newRow("pasted too long")
        << "99999999999999" << 2000 << QStringLiteral("Значение не может быть более 100000")
        << "100000";
    // Failures leave the previous count (3, from 150 ms).
    QTest::newRow("letters") << "abc" << 3 << uintError << "abc";
    QTest::newRow("negative") << "-100" << 3 << uintError << "-100";
}

void TstIndicator::averagingPeriod()
{
    QFETCH(QString, text);
    QFETCH(int, count);
    QFETCH(QString, warning);
    Indicator *ind = make(minimalScene);
    setText(ind, "tfPeriod", "150");
    ind->changeIndication();
    QCOMPARE(ind->AverageCount(), 3);

    setText(ind, "tfPeriod", text);
    MessageBoxCatcher catcher;
    ind->changeIndication();
    QCOMPARE(ind->AverageCount(), count);
    QCOMPARE(catcher.count(), warning.isEmpty() ? 0 : 1);
    if (!warning.isEmpty()) {
        QCOMPARE(catcher.last().title, QStringLiteral("Период усреднения цифрового индикатора"));
        QCOMPARE(catcher.last().text, warning);
    }
    QTEST(obj(ind, "tfPeriod")->property("text").toString(), "fieldAfter");
}

void TstIndicator::averagingRamp()
{
    auto *d = addDetect(11, QStringLiteral("Д1"), 10);
    Indicator *ind = make(minimalScene, d);
    QTRY_COMPARE(bridge(ind, "messReal").toFloat(), 10.0f);
    setText(ind, "tfPeriod", "500");
    ind->changeIndication();
    // No event loop runs between these calls, so the timer cannot interleave. A new period
    // starts the mean again from what the sensor has, not from zeros nobody measured.
    for (int tick = 1; tick <= 11; ++tick) {
        ind->updateResult();
        QCOMPARE(bridge(ind, "messReal").toFloat(), 10.0f);
    }
    // A sensor (re)connected starts the mean again with its first reading: what came before
    // the loss is not mixed into it.
    d->setReading(0);
    d->dropReading();
    for (int tick = 0; tick < 3; ++tick)
        ind->updateResult();
    d->setReading(30);
    ind->updateResult();
    QCOMPARE(bridge(ind, "messReal").toFloat(), 30.0f);
    d->setReading(40);
    ind->updateResult();
    QCOMPARE(bridge(ind, "messReal").toFloat(), 35.0f);
}

void TstIndicator::limits_data()
{
    QTest::addColumn<QString>("high");
    QTest::addColumn<QString>("low");
    QTest::addColumn<QString>("priemka");
    QTest::addColumn<double>("highLimit");
    QTest::addColumn<double>("lowLimit");
    QTest::addColumn<double>("priemkaAfter");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QStringList>("texts");

    const QString values = QStringLiteral("Значения предельных отклонений");
    const QString equal = QStringLiteral("Предельные отклонения\n не должны иметь одинаковые "
                                         "значения");
    const QString reversed = QStringLiteral("Верхнее предельное отклонение\n не может быть "
                                            "меньше\n нижнего предельного отклонения");
    const QString boundary = QStringLiteral("Приемочная граница");
    const QString notBelow = QStringLiteral("\nЗначение должно быть не меньше 0.");
    const double big = 2147483648.0;

    // The band starts at -50..50 and the boundary at 2.
    QTest::newRow("stored") << "30,5"
                            << "-20"
                            << "1,5" << 30.5 << -20.0 << 1.5 << QStringList() << QStringList();
    QTest::newRow("equal") << "10"
                           << "10"
                           << "2" << 50.0 << -50.0 << 2.0 << QStringList{values}
                           << QStringList{equal};
    QTest::newRow("reversed") << "5"
                              << "10"
                              << "2" << 50.0 << -50.0 << 2.0 << QStringList{values}
                              << QStringList{reversed};
    QTest::newRow("upper abc") << "abc"
                               << "-5"
                               << "2" << big << -5.0 << 2.0
                               << QStringList{QStringLiteral("Верхнее предельное отклонение")}
                               << QStringList{decError(7)};
    QTest::newRow("lower empty") << "5"
                                 << ""
                                 << "2" << 5.0 << -big << 2.0
                                 << QStringList{QStringLiteral("Нижнее предельное отклонение")}
                                 << QStringList{QStringLiteral("Поле ввода пусто")};
    QTest::newRow("boundary -1") << "50"
                                 << "-50"
                                 << "-1" << 50.0 << -50.0 << 2.0 << QStringList{boundary}
                                 << QStringList{notBelow};
    QTest::newRow("boundary abc") << "50"
                                  << "-50"
                                  << "abc" << 50.0 << -50.0 << 2.0 << QStringList{boundary}
                                  << QStringList{decError(7) + notBelow};
    QTest::newRow("boundary 0") << "50"
                                << "-50"
                                << "0" << 50.0 << -50.0 << 0.0 << QStringList() << QStringList();
}

void TstIndicator::limits()
{
    QFETCH(QString, high);
    QFETCH(QString, low);
    QFETCH(QString, priemka);
    QFETCH(double, highLimit);
    QFETCH(double, lowLimit);
    QFETCH(double, priemkaAfter);
    QFETCH(QStringList, titles);
    QFETCH(QStringList, texts);
    Indicator *ind = make(minimalScene);
    setBridge(ind, "priemka", 2.0);
    setText(ind, "tfHiLimit", high);
    setText(ind, "tfLoLimit", low);
    setText(ind, "tfPriemka", priemka);
    MessageBoxCatcher catcher;
    ind->changeLimit();
    QCOMPARE(catcher.count(), titles.size());
    for (int i = 0; i < titles.size(); ++i) {
        QCOMPARE(catcher.boxes().at(i).title, titles.at(i));
        QCOMPARE(catcher.boxes().at(i).text, texts.at(i));
    }
    QCOMPARE(bridge(ind, "highLimit").toDouble(), highLimit);
    QCOMPARE(bridge(ind, "lowLimit").toDouble(), lowLimit);
    QCOMPARE(bridge(ind, "priemka").toDouble(), priemkaAfter);
    // A refused boundary puts the one in force back into the field.
    const bool refused = !titles.isEmpty() && titles.last() == QStringLiteral("Приемочная граница");
    QCOMPARE(obj(ind, "tfPriemka")->property("text").toString(),
             refused ? QStringLiteral("2") : priemka);
}

void TstIndicator::divisionValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("unitPoint");
    QTest::addColumn<int>("accurDivision");
    QTest::addColumn<QString>("warning");
    QTest::newRow("0 becomes 1") << "0" << 1.0 << 0 << QString();
    QTest::newRow("0.05") << "0.05" << 0.05 << 2 << QString();
    QTest::newRow("0,25") << "0,25" << 0.25 << 2 << QString();
    QTest::newRow("2") << "2" << 2.0 << 0 << QString();
    QTest::newRow("0.00001") << "0.00001" << 0.00001 << 5 << QString();
    // Failures keep the scene's 5 with no decimals.
    QTest::newRow("0.0000001") << "0.0000001" << 5.0 << 0 << udecError(6);
    QTest::newRow("negative") << "-1" << 5.0 << 0 << udecError(6);
}

void TstIndicator::divisionValue()
{
    QFETCH(QString, text);
    QFETCH(double, unitPoint);
    QFETCH(int, accurDivision);
    QFETCH(QString, warning);
    Indicator *ind = make(minimalScene);
    setText(ind, "tfUnitPoint", text);
    MessageBoxCatcher catcher;
    ind->getDivisionValue();
    QCOMPARE(catcher.count(), warning.isEmpty() ? 0 : 1);
    if (!warning.isEmpty()) {
        QCOMPARE(catcher.last().title, QStringLiteral("Цена деления"));
        QCOMPARE(catcher.last().text, warning);
    }
    QCOMPARE(bridge(ind, "unitPoint").toDouble(), unitPoint);
    QCOMPARE(bridge(ind, "accurDivision").toInt(), accurDivision);
}

void TstIndicator::zeroShifts_data()
{
    QTest::addColumn<int>("unitCode");
    QTest::addColumn<float>("scale");
    QTest::newRow("mkm") << 0 << 1.0f;
    QTest::newRow("mm") << 1 << 0.001f;
}

void TstIndicator::zeroShifts()
{
    QFETCH(int, unitCode);
    QFETCH(float, scale);
    auto *d1 = addDetect(11, QStringLiteral("Д1"), 120);
    auto *d2 = addDetect(12, QStringLiteral("Д2"), -30);
    Indicator *ind = make(minimalScene);
    ind->setComboListDetect();
    choose(ind, 1, 2);
    ind->setFormula();
    setBridge(ind, "transGauge", unitCode);
    QCOMPARE(ind->formulaResult(), 90.0f * scale);

    root(ind)->setProperty("setZero", true);
    ind->setZeroShifts();
    // Kept raw, in the sensors' own unit.
    QCOMPARE(ind->ZeroShift(1), 120.0f);
    QCOMPARE(ind->ZeroShift(2), -30.0f);
    QCOMPARE(ind->channelValue(1), 0.0f);
    QCOMPARE(ind->channelValue(2), 0.0f);
    d1->setReading(125);
    QCOMPARE(ind->channelValue(1), 5.0f * scale);
    // A new formula keeps the shifts.
    ind->setFormula();
    QCOMPARE(ind->channelValue(1), 5.0f * scale);

    root(ind)->setProperty("setZero", false);
    ind->setZeroShifts();
    QCOMPARE(ind->ZeroShift(1), 0.0f);
    QCOMPARE(ind->channelValue(1), 125.0f * scale);
    QCOMPARE(ind->channelValue(2), -30.0f * scale);
}

void TstIndicator::enableSetZero_data()
{
    QTest::addColumn<float>("reading1");
    QTest::addColumn<float>("reading2");
    QTest::addColumn<bool>("enabled");
    // Both sensors allow zeroing within 200.
    QTest::newRow("inside") << 150.0f << -10.0f << true;
    QTest::newRow("on the edge") << 200.0f << -200.0f << true;
    QTest::newRow("first beyond") << 200.5f << 0.0f << false;
    QTest::newRow("second beyond, negative") << 0.0f << -250.0f << false;
}

void TstIndicator::enableSetZero()
{
    QFETCH(float, reading1);
    QFETCH(float, reading2);
    QFETCH(bool, enabled);
    auto *d1 = addDetect(11, QStringLiteral("Д1"), reading1);
    auto *d2 = addDetect(12, QStringLiteral("Д2"), reading2);
    Indicator *ind = make(minimalScene);
    ind->setComboListDetect();
    choose(ind, 1, 2);
    ind->setFormula();
    ind->updateResult();
    QCOMPARE(bridge(ind, "enableSetZero").toBool(), enabled);
    // Released sensors no longer hold it back.
    delete d1;
    delete d2;
    ind->updateResult();
    QCOMPARE(bridge(ind, "enableSetZero").toBool(), true);
}

void TstIndicator::enableSetZeroFrozenWhileRejected()
{
    auto *d = addDetect(11, QStringLiteral("Д1"), 0);
    Indicator *ind = make(minimalScene, d);
    ind->updateResult();
    QCOMPARE(bridge(ind, "enableSetZero").toBool(), true);
    setText(ind, "tfFactor1", "abc");
    MessageBoxCatcher catcher;
    ind->setFormula();
    QCOMPARE(catcher.count(), 1);
    d->setReading(900);
    ind->updateResult();
    QCOMPARE(bridge(ind, "enableSetZero").toBool(), true);
    setText(ind, "tfFactor1", "1");
    ind->setFormula();
    ind->updateResult();
    QCOMPARE(bridge(ind, "enableSetZero").toBool(), false);
}

void TstIndicator::rangeEdge_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<float>("reading");
    QTest::addColumn<bool>("over");
    // Range -100..100.
    QTest::newRow("1 at max") << 1 << 100.0f << false;
    QTest::newRow("1 above max") << 1 << 101.0f << true;
    QTest::newRow("1 at min") << 1 << -100.0f << false;
    QTest::newRow("1 below min") << 1 << -100.5f << true;
    QTest::newRow("2 at max") << 2 << 100.0f << false;
    QTest::newRow("2 above max") << 2 << 101.0f << true;
}

void TstIndicator::rangeEdge()
{
    QFETCH(int, channel);
    QFETCH(float, reading);
    QFETCH(bool, over);
    auto *d = addDetect(11, QStringLiteral("Д1"), reading);
    d->setRange(-100, 100);
    d->setReady(false);
    Indicator *ind = make(minimalScene);
    ind->setComboListDetect();
    choose(ind, channel == 1 ? 1 : 0, channel == 2 ? 1 : 0);
    ind->setFormula();
    const QByteArray n = QByteArray::number(channel);
    const QByteArray other = QByteArray::number(3 - channel);
    ind->watchDogControl();
    QCOMPARE(bridge(ind, "blOverRange" + n).toBool(), over);
    QCOMPARE(bridge(ind, "blDetect" + n + "WorkInput").toBool(), false);
    QCOMPARE(bridge(ind, "blOverRange" + other).toBool(), false);
    QCOMPARE(bridge(ind, "blDetect" + other + "EnableInput").toBool(), false);
    d->setReady(true);
    ind->watchDogControl();
    QCOMPARE(bridge(ind, "blDetect" + n + "WorkInput").toBool(), true);
    QCOMPARE(bridge(ind, "blDetect" + n + "EnableInput").toBool(), true);
}

void TstIndicator::comboLists_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("bound");     // position in the registry, -1 none
    QTest::addColumn<bool>("unlisted"); // the bound sensor left the list but lives
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<int>("index");
    const QStringList three{"Д1", "Д2", "Д3"};
    QTest::newRow("second of three") << three << 1 << false
                                     << QStringList{"Нет", "Д1", "Д2", "Д3"} << 2;
    QTest::newRow("third of three") << three << 2 << false << QStringList{"Нет", "Д1", "Д2", "Д3"}
                                    << 3;
    QTest::newRow("unbound") << three << -1 << false << QStringList{"Нет", "Д1", "Д2", "Д3"} << 0;
    // The binding stays, shown at the end of the list.
    QTest::newRow("no longer listed")
        << three << 1 << true << QStringList{"Нет", "Д1", "Д3", "Д2 (22) — нет связи"} << 3;
    // Same names are told apart by serial number, and the bound one is the one chosen.
    QTest::newRow("same name twice")
        << QStringList{"Д1", "Д2", "Д2"} << 2 << false
        << QStringList{"Нет", "Д1", "Д2 (22)", "Д2 (23)"} << 3;
    QTest::newRow("no name") << QStringList{"Д1", ""} << 1 << false
                             << QStringList{"Нет", "Д1", "22"} << 2;
}

void TstIndicator::comboLists()
{
    QFETCH(QStringList, names);
    QFETCH(int, bound);
    QFETCH(bool, unlisted);
    QFETCH(QStringList, list);
    QFETCH(int, index);
    for (int i = 0; i < names.size(); ++i)
        addDetect(21 + i, names[i], 0);
    TelvoAbstractDetect *d = bound >= 0 ? registry->detects[bound].data() : nullptr;
    Indicator *ind = make(minimalScene, d);
    std::unique_ptr<TelvoAbstractDetect> keep;
    if (unlisted)
        keep.reset(registry->detects.takeAt(bound).data());
    registry->announce();
    QCOMPARE(obj(ind, "cbListDetect1")->property("model").toStringList(), list);
    // The lost entry belongs to the channel bound to it.
    QCOMPARE(obj(ind, "cbListDetect2")->property("model").toStringList(),
             unlisted ? list.mid(0, list.size() - 1) : list);
    QCOMPARE(obj(ind, "cbListDetect1")->property("currentIndex").toInt(), index);
    QCOMPARE(obj(ind, "cbListDetect2")->property("currentIndex").toInt(), 0);
    QCOMPARE(bridge(ind, "blDetect1EnableInput").toBool(), d != nullptr);
    QCOMPARE(bridge(ind, "blDetect2EnableInput").toBool(), false);
    // Leaving the formula page keeps the sensor of that serial number.
    ind->setFormula();
    QCOMPARE(ind->BoundSerial(1), d ? d->SerialNumber() : 0);
    QCOMPARE(ind->Detect1(), unlisted ? nullptr : d);
}

void TstIndicator::releasedSensor()
{
    auto *d = addDetect(11, QStringLiteral("Д1"), 10);
    Indicator *ind = make(windowScene, d);
    setText(ind, "tfIncert1", "0,5");
    ind->setFormula();
    QTRY_COMPARE(bridge(ind, "messReal").toFloat(), 10.5f);
    QTRY_VERIFY(bridge(ind, "blDetect1EnableInput").toBool());
    QCOMPARE(bridge(ind, "noLinkText").toString(), QString());
    QVERIFY(!ind->ChannelLost());

    // Discovery releases it: the channel keeps its serial number and says it has no link.
    QPointer<TelvoAbstractDetect> gone(d);
    d->Release();
    QTRY_VERIFY(gone.isNull());
    QVERIFY(ind->Detect1() == nullptr);
    QCOMPARE(ind->BoundSerial(1), 11);
    QTRY_COMPARE(bridge(ind, "noLinkText").toString(),
                 QStringLiteral("нет связи с датчиком Д1 (11)"));
    QVERIFY(ind->ChannelLost());
    QCOMPARE(bridge(ind, "blOverRange1").toBool(), false);
    QObject *digits = obj(ind, "txNoLink");
    QVERIFY(digits);
    QTRY_VERIFY(digits->property("visible").toBool());
    QCOMPARE(obj(ind, "messText")->property("visible").toBool(), false);
    registry->announce();
    QCOMPARE(obj(ind, "cbListDetect1")->property("currentIndex").toInt(), 1);
    QCOMPARE(obj(ind, "cbListDetect1")->property("model").toStringList(),
             (QStringList{"Нет", "Д1 (11) — нет связи"}));
    root(ind)->setProperty("setZero", true);
    ind->setZeroShifts();
    QCOMPARE(ind->ZeroShift(1), 0.0f);

    // Nothing is recorded; the operator is told once.
    MessageBoxCatcher boxes;
    QSignalSpy sent(root(ind), SIGNAL(sigSendMeasurementMessage()));
    for (int i = 0; i < 3; ++i)
        ind->RunButtonRelease();
    QObject *data = obj(ind, "btData");
    QVERIFY(QMetaObject::invokeMethod(data, "clicked"));
    QTest::qWait(200);
    QCOMPARE(sent.count(), 0);
    QTRY_COMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().title, QStringLiteral("Измерение не записано"));
    QVERIFY2(boxes.last().text.startsWith(QStringLiteral("Нет связи с датчиком Д1 (11).")),
             qPrintable(boxes.last().text));
    QCOMPARE(boxes.last().format, Qt::PlainText); // the sensor's name is in it

    // The sensor of that serial number is found again: the channel takes it.
    auto *back = addDetect(11, QStringLiteral("Д1"), 20);
    registry->announce();
    QCOMPARE(ind->Detect1(), back);
    QTRY_COMPARE(bridge(ind, "noLinkText").toString(), QString());
    QTRY_COMPARE(bridge(ind, "messReal").toFloat(), 20.5f);
    ind->RunButtonRelease();
    QVERIFY(sent.wait(5000));
}

enum class Refusal { NoSensor, NoReadingYet, NotReady, FormulaRejected };
Q_DECLARE_METATYPE(Refusal)

// Every way of asking for a measurement records nothing while one may not be taken, and the
// status line says why; once that is over, a press records again.
void TstIndicator::refusals_data()
{
    QTest::addColumn<Refusal>("refusal");
    QTest::addColumn<QString>("why");
    QTest::newRow("no sensor chosen")
        << Refusal::NoSensor << QStringLiteral("индикатор не связан с датчиком");
    QTest::newRow("no reading since it was connected")
        << Refusal::NoReadingYet << QStringLiteral("нет показаний датчика Д1 (11)");
    QTest::newRow("sensor not ready, its last reading just now")
        << Refusal::NotReady << QStringLiteral("нет связи с датчиком Д1 (11)");
    QTest::newRow("formula rejected")
        << Refusal::FormulaRejected << QStringLiteral("формула индикатора не принята");
}

void TstIndicator::refusals()
{
    QFETCH(Refusal, refusal);
    QFETCH(QString, why);
    IndFakeDetect *d = refusal == Refusal::NoSensor ? nullptr : addDetect(11, "Д1", 7);
    if (refusal == Refusal::NoReadingYet)
        d->dropReading();
    Indicator *ind = make(windowScene, d);
    QTRY_COMPARE(bridge(ind, "blDetect1EnableInput").toBool(), d != nullptr);
    {
        MessageBoxCatcher setUp;
        if (refusal == Refusal::FormulaRejected) {
            setText(ind, "tfDivider", "0");
            ind->setFormula();
            QTRY_COMPARE(setUp.count(), 1);
        }
    }
    if (refusal == Refusal::NotReady) {
        QTRY_COMPARE(ind->RefusalText(), QString());
        d->deliver(7);
        d->setReady(false);
    }
    // The scene's own button asks the scene's copy, refreshed with the window's watchdog.
    QTRY_COMPARE(root(ind)->property("refusalText").toString(), why);
    QCOMPARE(ind->RefusalText(), why);

    MessageBoxCatcher boxes;
    QSignalSpy sent(root(ind), SIGNAL(sigSendMeasurementMessage()));
    ind->RunButtonRelease(); // the main window: recording in all indicators
    ind->takeMeasurement();  // Space, Enter
    QVERIFY(QMetaObject::invokeMethod(obj(ind, "btData"), "clicked"));
    if (d) {
        emit d->PressedButton(QDateTime::currentMSecsSinceEpoch(), 7); // the sensor's pedal
        QCOMPARE(ind->RefusalText(), why);
    }
    QTRY_COMPARE(boxes.count(), 1); // once while it lasts
    QTest::qWait(200);
    QCOMPARE(sent.count(), 0);
    QCOMPARE(obj(ind, "lmMeasData")->property("count").toInt(), 0);
    QVERIFY(ind->Keeper()->runRows().isEmpty());
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().title, QStringLiteral("Измерение не записано"));
    QVERIFY2(boxes.last().text.startsWith(why.left(1).toUpper() + why.mid(1) + '.'),
             qPrintable(boxes.last().text));
    QCOMPARE(root(ind)->property("statusText").toString(),
             QStringLiteral("Измерение не записано: ") + why);
    QVERIFY(root(ind)->property("statusWarning").toBool());

    switch (refusal) {
    case Refusal::NoSensor:
        d = addDetect(12, "Д2", 7);
        registry->announce();
        choose(ind, 1, 0);
        ind->setFormula();
        break;
    case Refusal::NoReadingYet:
        d->deliver(7);
        break;
    case Refusal::NotReady:
        d->setReady(true);
        break;
    case Refusal::FormulaRejected:
        setText(ind, "tfDivider", "1");
        ind->setFormula();
        break;
    }
    QTRY_COMPARE(ind->RefusalText(), QString());
    QTRY_COMPARE(root(ind)->property("refusalText").toString(), QString());
    QCOMPARE(root(ind)->property("statusText").toString(), QString());
    QVERIFY(QMetaObject::invokeMethod(obj(ind, "btData"), "clicked"));
    QCOMPARE(sent.count(), 1);
    emit d->PressedButton(QDateTime::currentMSecsSinceEpoch(), 7);
    QVERIFY(sent.wait(5000));
    QCOMPARE(ind->Keeper()->runRows().size(), 2);
    for (const JournalRow &row : ind->Keeper()->runRows())
        QCOMPARE(row.value, 7.0);
    QCOMPARE(boxes.count(), 1);
}

// A sensor that still counts itself ready is live however long ago its last reading came:
// its own watchdog (or its port) says when it is lost, the indicator adds no time of its own.
void TstIndicator::silentSensorIsTheWatchdogs()
{
    auto *d = addDetect(11, QStringLiteral("Д1"), 3);
    Indicator *ind = make(windowScene, d);
    QTRY_COMPARE(ind->RefusalText(), QString());
    QTest::qWait(1800);
    QCOMPARE(ind->RefusalText(), QString());
    QSignalSpy sent(root(ind), SIGNAL(sigSendMeasurementMessage()));
    emit d->PressedButton(QDateTime::currentMSecsSinceEpoch(), 3);
    QVERIFY(sent.wait(5000));
    // Not ready: refused at once, with no grace for its last reading.
    d->deliver(4);
    d->setReady(false);
    MessageBoxCatcher boxes;
    emit d->PressedButton(QDateTime::currentMSecsSinceEpoch(), 4);
    QCOMPARE(ind->RefusalText(), QStringLiteral("нет связи с датчиком Д1 (11)"));
    QTRY_COMPARE(boxes.count(), 1);
    QCOMPARE(sent.count(), 1);
}

void TstIndicator::sensorButtonTakesMeasurement()
{
    while (spreadsheet.hasPendingDatagrams())
        spreadsheet.receiveDatagram();
    auto *d = addDetect(77, QStringLiteral("Д1"), 12.5f);
    Indicator *ind = make(windowScene, d, 2);
    QTRY_COMPARE(root(ind)->property("measValue").toFloat(), 12.5f);
    QSignalSpy sent(root(ind), SIGNAL(sigSendMeasurementMessage()));
    QSignalSpy pressed(ind, &Indicator::sigDataPressed);

    d->SetButtonState(true);
    // Queued: nothing happens while the sensor's signal is being delivered.
    QCOMPARE(sent.count(), 0);
    QVERIFY(sent.wait(5000));
    QCOMPARE(root(ind)->property("sendData").toFloat(), 12.5f);
    // A sensor's press records here only; other indicators follow the Data button.
    QCOMPARE(pressed.count(), 0);

    // Both the sensor's own post (its serial) and the indicator's (number + 1, thousandths).
    bool sensorPost = false, indicatorPost = false;
    QElapsedTimer t;
    t.start();
    while (!(sensorPost && indicatorPost) && t.elapsed() < 10000) {
        if (!spreadsheet.hasPendingDatagrams() && !spreadsheet.waitForReadyRead(200)) {
            QCoreApplication::processEvents();
            continue;
        }
        const QList<QByteArray> f = spreadsheet.receiveDatagram().data().split(' ');
        QCOMPARE(f.size(), 3);
        if (f[1] == "77" && f[2] == "12500")
            sensorPost = true;
        if (f[1] == "3" && f[2] == "12500")
            indicatorPost = true;
    }
    QVERIFY(sensorPost);
    QVERIFY(indicatorPost);
}

// Frames that queued while the window was busy reach the indicator in a burst, the published
// result unchanged between them: each press is a row of its own, with the driver's time and
// the result of its own reading.
void TstIndicator::pressRecordsItsMoment()
{
    auto *d = addDetect(31, QStringLiteral("Д3"), 1);
    auto *other = addDetect(32, QStringLiteral("Д4"), 3);
    Indicator *ind = make(windowScene, d);
    registry->announce();
    choose(ind, 1, 2);
    setText(ind, "tfFactor1", "2");
    setText(ind, "tfIncert1", "0,5");
    ind->setFormula();
    QTRY_COMPARE(bridge(ind, "messReal").toFloat(), 5.5f);
    QTRY_COMPARE(ind->RefusalText(), QString());
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch() - 5000;
    for (int i = 0; i < 4; ++i) {
        d->setReading(10 + i);
        emit d->PressedButton(t0 + 300 * i, 10 + i);
    }
    // The other channel's press takes the first channel's reading as it is.
    emit other->PressedButton(t0 + 1500, 3);
    QTRY_COMPARE(ind->Keeper()->runRows().size(), 5);
    const QList<JournalRow> rows = ind->Keeper()->runRows();
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(rows[i].value, 2.0 * (10 + i) + 0.5 + 3);
        QCOMPARE(rows[i].takenAt.toMSecsSinceEpoch(), t0 + 300 * i);
    }
    QCOMPARE(rows[4].value, 2.0 * 13 + 0.5 + 3);
    QCOMPARE(rows[4].takenAt.toMSecsSinceEpoch(), t0 + 1500);
    QCOMPARE(root(ind)->property("sendData").toDouble(), 29.5);
}

void TstIndicator::oneSensorOnBothChannelsMeasuresOnce()
{
    auto *d = addDetect(11, QStringLiteral("Д1"), 3);
    Indicator *ind = make(minimalScene);
    ind->setComboListDetect();
    choose(ind, 1, 1);
    ind->setFormula();
    QVERIFY(ind->FormulaValid());
    QSignalSpy sent(root(ind), SIGNAL(sigSendMeasurementMessage()));
    emit d->PressedButton(QDateTime::currentMSecsSinceEpoch(), d->Value());
    QVERIFY(sent.wait(5000));
    QCoreApplication::processEvents();
    QCOMPARE(sent.count(), 1);
    // Rebinding to nothing disconnects the button.
    choose(ind, 0, 0);
    ind->setFormula();
    emit d->PressedButton(QDateTime::currentMSecsSinceEpoch(), d->Value());
    QCoreApplication::processEvents();
    QCOMPARE(sent.count(), 1);
}

void TstIndicator::sceneDataPressForwarded()
{
    Indicator *ind = make(windowScene);
    QSignalSpy pressed(ind, &Indicator::sigDataPressed);
    QVERIFY(QMetaObject::invokeMethod(root(ind), "sigReleaseData"));
    QCOMPARE(pressed.count(), 1);
}

// A keyboard foot switch sends Space or Enter: "Data". Ctrl+S saves, F1 opens the help. A text
// field keeps the keys it types.
void TstIndicator::keys()
{
    auto *d = addDetect(11, QStringLiteral("Д1"), 4.5f);
    Indicator *ind = make(windowScene, d);
    ind->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(ind));
    QTRY_COMPARE(root(ind)->property("measValue").toFloat(), 4.5f);
    auto *table = obj(ind, "lmMeasData");
    QVERIFY(table);
    const auto rows = [table] { return table->property("count").toInt(); };
    QSignalSpy pressed(ind, &Indicator::sigDataPressed);
    QSignalSpy sent(root(ind), SIGNAL(sigSendMeasurementMessage()));
    int expected = 0;
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(ind->SceneWidget(), key);
        ++expected;
        QTRY_COMPARE(rows(), expected);
        // As the button: the other indicators may record too, the spreadsheet gets it.
        QCOMPARE(pressed.count(), expected);
        QCOMPARE(sent.count(), expected);
    }

    // The standard save dialog; cancelled here.
    int dialogs = 0;
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&dialogs] {
        if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            ++dialogs;
            dialog->reject();
        }
    });
    closer.start(20);
    QTest::keyClick(ind->SceneWidget(), Qt::Key_S, Qt::ControlModifier);
    QTRY_COMPARE(dialogs, 1);
    closer.stop();
    ind->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(ind));

    QList<QUrl> opened;
    HelpOpener::setHandler([&opened](const QUrl &url) {
        opened << url;
        return true;
    });
    QVERIFY(QDir().mkpath(QStringLiteral("build/html")));
    QFile page(QStringLiteral("build/html/index.html"));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.close();
    QTest::keyClick(ind->SceneWidget(), Qt::Key_F1);
    HelpOpener::setHandler({});
    QVERIFY(QDir(QStringLiteral("build")).removeRecursively());
    QCOMPARE(opened.size(), 1);
    QVERIFY(opened.first().path().endsWith(QStringLiteral("html/index.html")));

    // In the menu the keys belong to its fields: a space goes into the name, nothing is
    // recorded.
    const int before = rows();
    QVERIFY(QMetaObject::invokeMethod(root(ind), "openMenu"));
    auto *field = qobject_cast<QQuickItem *>(obj(ind, "tfName"));
    QVERIFY(field);
    field->setProperty("text", QStringLiteral("Вал"));
    field->setProperty("cursorPosition", 3);
    field->forceActiveFocus();
    QTRY_VERIFY(field->hasActiveFocus());
    QTest::keyClick(ind->SceneWidget(), Qt::Key_Space);
    QTest::keyClick(ind->SceneWidget(), Qt::Key_Return);
    QTRY_COMPARE(field->property("text").toString(), QStringLiteral("Вал "));
    QCOMPARE(rows(), before);
    QCOMPARE(pressed.count(), expected);
}

void TstIndicator::closingByUser()
{
    Indicator *ind = make(windowScene, nullptr, 3);
    QPointer<Indicator> alive(ind);
    QSignalSpy closed(ind, &Indicator::sigCloseIndicator);
    QSignalSpy mine(ind, &Indicator::sigCloseMyIndicator);
    QVERIFY(ind->close());
    ind->close();
    QCOMPARE(closed.count(), 1);
    QCOMPARE(closed.at(0).at(0).toInt(), 3);
    QCOMPARE(mine.count(), 1);
    QCOMPARE(registry->deleted, QList<int>{3});
    QTRY_VERIFY(alive.isNull());
}

void TstIndicator::closingByMainWindow()
{
    Indicator *ind = make(windowScene, nullptr, 5);
    QPointer<Indicator> alive(ind);
    QSignalSpy closed(ind, &Indicator::sigCloseIndicator);
    QSignalSpy mine(ind, &Indicator::sigCloseMyIndicator);
    ind->CloseMyIndicator();
    // The number stays taken for the next start.
    QCOMPARE(closed.count(), 0);
    QCOMPARE(mine.count(), 1);
    QTRY_VERIFY(alive.isNull());
    QVERIFY(registry->deleted.isEmpty());
}

void TstIndicator::resizeWritesScale()
{
    Indicator *ind = make(windowScene);
    ind->resize(500, 640);
    QTRY_COMPARE(root(ind)->property("scaleX").toDouble(), 500.0);
    QTRY_COMPARE(root(ind)->property("scaleY").toDouble(), 640.0);
    ind->resize(100, 100);
    QTRY_COMPARE(root(ind)->property("scaleX").toDouble(), 374.0);
    QTRY_COMPARE(root(ind)->property("scaleY").toDouble(), 458.0);
}

void TstIndicator::autoSaveForwarded()
{
    auto *d = addDetect(11, QStringLiteral("Д1"), 2.5f);
    Indicator *ind = make(windowScene, d);
    QTRY_COMPARE(root(ind)->property("measValue").toFloat(), 2.5f);
    const QString file = QDir::current().filePath(QStringLiteral("indauto.xlsx"));
    QFile::remove(file);
    ind->Saver()->autoSaveFile = file;
    QVERIFY(QMetaObject::invokeMethod(root(ind), "releaseData"));
    QVERIFY(QMetaObject::invokeMethod(root(ind), "autoSaveMeasData"));
    QVERIFY(QFile::exists(file));
    QVERIFY(ind->Saver()->pendingTables.isEmpty());
    QCOMPARE(obj(ind, "lmMeasData")->property("count").toInt(), 0);
}

// Told in the window until an auto-save succeeds, with the cause as it is.
void TstIndicator::autoSaveFailureOnTheStatusLine_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("cause");
    QTest::newRow("FIFO") << "fifo"
                          << "Not a regular file";
    QTest::newRow("directory") << "dir"
                               << "Is a directory";
    QTest::newRow("no such directory") << "missing"
                                       << "No such file or directory";
}

void TstIndicator::autoSaveFailureOnTheStatusLine()
{
    QFETCH(QString, kind);
    QFETCH(QString, cause);
    auto *d = addDetect(11, QStringLiteral("Д1"), 2.5f);
    Indicator *ind = make(windowScene, d);
    QTRY_COMPARE(root(ind)->property("measValue").toFloat(), 2.5f);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString bad = dir.filePath(QStringLiteral("blocked.xlsx"));
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(bad).constData(), 0600), 0);
    else if (kind == QLatin1String("dir"))
        QVERIFY(QDir().mkpath(bad));
    else
        bad = dir.filePath(QStringLiteral("gone/blocked.xlsx"));
    ind->Saver()->autoSaveFile = bad;
    const QString shown = QStringLiteral("Автосохранение в %1 не удалось: %2")
                              .arg(QDir::toNativeSeparators(bad), cause);
    for (int i = 0; i < 2; ++i) {
        QVERIFY(QMetaObject::invokeMethod(root(ind), "releaseData"));
        QVERIFY(QMetaObject::invokeMethod(root(ind), "autoSaveMeasData"));
        QCOMPARE(root(ind)->property("statusText").toString(), shown);
        QCOMPARE(root(ind)->property("statusWarning").toBool(), true);
    }
    QCOMPARE(obj(ind, "lmMeasData")->property("count").toInt(), 2);

    const QString good = dir.filePath(QStringLiteral("good.xlsx"));
    ind->Saver()->autoSaveFile = good;
    QVERIFY(QMetaObject::invokeMethod(root(ind), "autoSaveMeasData"));
    QVERIFY(QFile::exists(good));
    QCOMPARE(root(ind)->property("statusWarning").toBool(), false);
    QCOMPARE(root(ind)->property("statusText").toString(),
             QStringLiteral("Автосохранение снова работает: %1").arg(QDir::toNativeSeparators(good)));
    QCOMPARE(obj(ind, "lmMeasData")->property("count").toInt(), 0);
}

// A press leaves a record in view: the last measurements under the reading, newest first.
void TstIndicator::recentMeasurementsUnderTheReading()
{
    auto *d = addDetect(11, QStringLiteral("Д1"), 2.5f);
    Indicator *ind = make(windowScene, d);
    QTRY_COMPARE(root(ind)->property("measValue").toFloat(), 2.5f);
    QObject *strip = obj(ind, "recentMeasurements");
    QVERIFY(strip);
    QCOMPARE(strip->property("visible").toBool(), false);
    setText(ind, "tfHiLimit", QStringLiteral("10"));
    ind->changeLimit();
    const QList<float> readings{2.5f, 12.0f, -3.5f, 7.0f};
    for (float v : readings) {
        d->setReading(v);
        QTRY_COMPARE(root(ind)->property("measValue").toFloat(), v);
        QVERIFY(QMetaObject::invokeMethod(root(ind), "releaseData"));
    }
    QTRY_COMPARE(strip->property("visible").toBool(), true);
    auto *model = qobject_cast<QAbstractItemModel *>(
        root(ind)->property("recentModel").value<QObject *>());
    QVERIFY(model);
    QCOMPARE(model->rowCount(), 4);
    const auto role = [model](const char *name) { return model->roleNames().key(name); };
    const QList<double> newestFirst{7.0, -3.5, 12.0, 2.5};
    for (int i = 0; i < 4; ++i) {
        const QModelIndex at = model->index(i, 0);
        QCOMPARE(at.data(role("value")).toDouble(), newestFirst.at(i));
        QCOMPARE(at.data(role("newest")).toBool(), i == 0);
        QVERIFY(!at.data(role("time")).toString().isEmpty());
    }
    QCOMPARE(model->index(2, 0).data(role("verdict")).toString(), QStringLiteral("out"));
    QCOMPARE(model->index(0, 0).data(role("verdict")).toString(), QStringLiteral("in"));
    // As the scene draws them: the rows room allows, the newest at the top.
    // Through the items as drawn: a repeater's rows are no QObject children.
    QList<QQuickItem *> shown;
    QList<QQuickItem *> todo{qobject_cast<QQuickItem *>(strip)};
    while (!todo.isEmpty()) {
        QQuickItem *item = todo.takeFirst();
        if (item->objectName() == QLatin1String("recentRow") && item->isVisible())
            shown << item;
        todo << item->childItems();
    }
    QVERIFY(shown.size() >= 3);
    std::sort(shown.begin(), shown.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
    const auto textIn = [](QQuickItem *row, const char *name) {
        QList<QQuickItem *> items{row};
        while (!items.isEmpty()) {
            QQuickItem *item = items.takeFirst();
            if (item->objectName() == QLatin1String(name))
                return item->property("text").toString();
            items << item->childItems();
        }
        return QString();
    };
    QCOMPARE(textIn(shown.first(), "recentValue"), QStringLiteral("7.0"));
    QCOMPARE(textIn(shown.at(1), "recentValue"), QStringLiteral("-3.5"));
    QCOMPARE(textIn(shown.at(2), "recentVerdict"), QStringLiteral("вне допуска"));
    // The reading keeps its place above them.
    QQuickItem *gauge = root(ind)->findChild<QQuickItem *>(QStringLiteral("itMainGauge"));
    QQuickItem *stripItem = qobject_cast<QQuickItem *>(strip);
    QVERIFY(gauge->mapToScene(QPointF(0, gauge->height())).y() <=
            stripItem->mapToScene(QPointF(0, 0)).y() + 0.5);
    QVERIFY(gauge->height() > stripItem->height() * 2);
}

void TstIndicator::sceneLoadFailureReported()
{
    QFile broken(QStringLiteral("indbroken.qml"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("import QtQuick 2.15\nItem { property int x: }\n");
    broken.close();
    messages.clear();
    QtMessageHandler old = qInstallMessageHandler(recordMessage);
    Indicator *ind = make(QUrl::fromLocalFile(broken.fileName()).toString(), nullptr, 6);
    qInstallMessageHandler(old);
    QVERIFY2(messages.filter(QStringLiteral("did not load")).size() == 1,
             qPrintable(messages.join('\n')));
    QVERIFY(messages.filter(QStringLiteral("indbroken.qml:2")).size() >= 1);
    // Without a scene the window still runs and closes.
    ind->updateResult();
    ind->watchDogControl();
    ind->setComboListDetect();
    ind->RunButtonRelease();
    QPointer<Indicator> alive(ind);
    ind->close();
    QTRY_VERIFY(alive.isNull());
}

void TstIndicator::missingNamesReported()
{
    QFile bare(QStringLiteral("indbare.qml"));
    QVERIFY(bare.open(QIODevice::WriteOnly));
    bare.write("import QtQuick 2.15\nItem { TextInput { objectName: \"tfName\" } }\n");
    bare.close();
    messages.clear();
    QtMessageHandler old = qInstallMessageHandler(recordMessage);
    Indicator *ind = make(QUrl::fromLocalFile(bare.fileName()).toString());
    qInstallMessageHandler(old);
    QVERIFY2(messages.filter(QStringLiteral("no property \"indicatorModel\"")).size() == 1,
             qPrintable(messages.join('\n')));
    for (const char *name : {"tfFactor1", "cbListDetect2", "tfPriemka"})
        QVERIFY2(messages.filter(QStringLiteral("no object \"%1\"").arg(name)).size() == 1,
                 qPrintable(messages.join('\n')));
    QVERIFY(messages.filter(QStringLiteral("\"tfName\"")).isEmpty());
    QVERIFY(messages.filter(QStringLiteral("sigChangeFormula")).size() == 1);
    ind->setName(QStringLiteral("Без сцены"));
    QCOMPARE(ind->windowTitle(), QStringLiteral("Без сцены : 1"));
    ind->updateResult();
    ind->watchDogControl();
}

// Every name the model links: what the window writes there shows in the scene, and what the
// operator changes in the scene (all but what only the window writes) comes back.
void TstIndicator::modelLinkedToScene()
{
    if (windowScene != realScene)
        QSKIP("needs the program's scene");
    Indicator *ind = make(windowScene, addDetect(11, QStringLiteral("Д1"), 2.5f), 0);
    IndicatorModel *model = ind->Model();
    QVERIFY(model);
    auto other = [](const QVariant &v, int step) -> QVariant {
        switch (int(v.type())) {
        case QVariant::Bool:
            return step % 2 ? !v.toBool() : v.toBool();
        case QVariant::Int:
            return v.toInt() + step;
        case QMetaType::Float:
        case QVariant::Double:
            return std::isfinite(v.toDouble()) ? v.toDouble() + 0.25 * step : 1.5 * step;
        default:
            return v.toString() + QStringLiteral("«%1»").arg(step);
        }
    };
    auto same = [](const QVariant &a, const QVariant &b) {
        return a.type() == QVariant::String || b.type() == QVariant::String
                   ? a.toString() == b.toString()
                   : a.toDouble() == b.toDouble();
    };
    const QStringList shownOnly = model->shownOnly();
    for (bool bridgeSide : {true, false}) {
        QObject *target = bridgeSide ? obj(ind, "inputIndicator") : root(ind);
        for (const QString &name : bridgeSide ? model->bridgeLinks() : model->rootLinks()) {
            const QByteArray n = name.toLatin1();
            QVERIFY2(target->property(n).isValid(), n);
            const QVariant shown = other(model->property(n), 1);
            QVERIFY2(model->setProperty(n, shown), n);
            QVERIFY2(same(target->property(n), shown), n);
            if (shownOnly.contains(name))
                continue;
            const QVariant typed = other(shown, 2);
            target->setProperty(n, typed);
            QVERIFY2(same(model->property(n), typed), n);
        }
    }
    // The reading, bound by the scene itself.
    model->setMessReal(4.25f);
    QCOMPARE(bridge(ind, "messReal").toDouble(), 4.25);
    // A result like the one before it tells the scene nothing.
    ind->updateResult();
    QSignalSpy reading(model, &IndicatorModel::messRealChanged);
    ind->updateResult();
    ind->updateResult();
    QCOMPARE(reading.count(), 0);
}

QTEST_MAIN(TstIndicator)
#include "tst_indicator.moc"

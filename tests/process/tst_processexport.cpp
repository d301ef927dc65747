// The process view in a real indicator window: deletions kept in the journal before they
// leave the table, and the statistics and data sheets of every workbook saved from a table,
// read back with openpyxl.
#include "indfakes.h"
#include "indicator.h"
#include "journal.h"
#include "logger.h"
#include "processitems.h"
#include "processlink.h"
#include "resultsaver.h"
#include "scripteddialogs.h"
#include "tablesource.h"
#include "telvosettings.h"
#include "traceability.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWidget>
#include <QtTest>

#include <memory>

using Values = QVector<double>;

namespace
{

// Hand-checked figures of these 25 readings against the limits +-2 (see tst_processview).
const Values demo25 = {0.3, -0.5, 1.1, 0.8, -0.2, 0.0, 0.6, 1.4, -1.0, 0.4, 0.9, -0.3, 0.2,
                       1.2, -0.7, 0.5, 0.1, -0.4, 1.0, 0.7, -0.1, 0.3, 1.6, -0.6, 0.2};

QJsonObject readWorkbook(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(READXLSX_SCRIPT), QStringLiteral("--formats"), path});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        qWarning() << "reader failed:" << p.readAllStandardError();
        return QJsonObject();
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

QJsonObject sheet(const QJsonObject &book, const QString &title)
{
    for (const QJsonValue &s : book.value("sheets").toArray())
        if (s.toObject().value("title").toString() == title)
            return s.toObject();
    return {};
}

} // namespace

class TstProcessExport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void deletionKeptInTheJournal();
    void pressedMeasurementDeleted();
    void deletionRefusedWhileTheJournalFails();
    void workbookSheets_data();
    void workbookSheets();
    void failedWorkbookKeepsItsSheetsForTheNext();
    void statisticsReport_data();
    void statisticsReport();
    void rangeVerdictsAgree_data();
    void rangeVerdictsAgree();
    void viewFollowsTheRunAcrossAutoSaves();
    void viewSheetAndReportAgree();
    void filteredViewSheetAndReportAgree();
    void frozenLimitsKeptAndShown();
    void frozenSubgroupLimits_data();
    void frozenSubgroupLimits();
    void ruleBreakAlarm();
    void reasonsKeptShownExported();
    void pressesOfOneCharacteristicAreSubgroups();

private:
    QVariant js(const QString &code);
    QObject *obj(const char *name);
    void press(double v);
    void rangeMeasurement(double spread);
    void rangePart(double min, double max);
    QString viewFigure(const char *key);
    QMap<int, QString> listVerdicts();
    // A journal row for each reading, its id on the table element, as a measurement is taken.
    void takeJournalled(const Values &values);
    void confirmDeletion(int row);

    QObject holder;
    IndFakeRegistry registry;
    Indicator *ind = nullptr;
    QObject *root = nullptr;
    QObject *bridge = nullptr;
    QList<qint64> ids;
};

void TstProcessExport::initTestCase()
{
    Logger::instance(&holder);
    TelvoSettings::setInstance(
        new TelvoSettings(QDir::current().filePath(QStringLiteral("telvo.ini")), &holder));
}

void TstProcessExport::init()
{
    // Every case starts with an empty journal of its own.
    Journal *j = Journal::instance();
    j->close();
    for (const QString &f : QDir::current().entryList({QStringLiteral("measurements.sqlite*")}))
        QFile::remove(f);
    QVERIFY(j->open(Journal::defaultPath()));
    QFile::remove(QStringLiteral("auto.xlsx"));
    ind = new Indicator(&registry, 0, nullptr);
    root = ind->SceneWidget()->rootObject();
    QVERIFY(root);
    bridge = root->findChild<QObject *>(QStringLiteral("inputIndicator"));
    QVERIFY(bridge);
    ind->Saver()->autoSaveFile = QStringLiteral("auto.xlsx");
    js("cbProcess.checked = true");
    ids.clear();
}

void TstProcessExport::cleanup()
{
    delete ind;
    ind = nullptr;
}

QVariant TstProcessExport::js(const QString &code)
{
    QQmlExpression expr(qmlContext(root), root, code);
    const QVariant v = expr.evaluate();
    if (expr.hasError())
        qWarning() << "expression failed:" << code << expr.error().toString();
    return v;
}

QObject *TstProcessExport::obj(const char *name)
{
    return root->findChild<QObject *>(QLatin1String(name));
}

void TstProcessExport::press(double v)
{
    bridge->setProperty("mTranformFormulaReal", v);
    QMetaObject::invokeMethod(root, "releaseData");
}

void TstProcessExport::rangeMeasurement(double spread)
{
    bridge->setProperty("mTranformFormulaReal", 1.0);
    QMetaObject::invokeMethod(root, "releaseMouseClicked");
    bridge->setProperty("mTranformFormulaReal", 1.0 + spread);
    QMetaObject::invokeMethod(root, "releaseMouseClicked");
}

void TstProcessExport::rangePart(double min, double max)
{
    bridge->setProperty("mTranformFormulaReal", min);
    QMetaObject::invokeMethod(root, "releaseMouseClicked");
    bridge->setProperty("mTranformFormulaReal", max);
    QMetaObject::invokeMethod(root, "releaseMouseClicked");
}

QString TstProcessExport::viewFigure(const char *key)
{
    QObject *data = obj("processData");
    QString text;
    if (data)
        QMetaObject::invokeMethod(data, "figure", Q_RETURN_ARG(QString, text),
                                  Q_ARG(QString, QString::fromLatin1(key)));
    return text;
}

QMap<int, QString> TstProcessExport::listVerdicts()
{
    QMap<int, QString> byRow;
    auto *lv = qobject_cast<QQuickItem *>(obj("lvMeasurements"));
    if (!lv)
        return byRow;
    for (QQuickItem *d : lv->property("contentItem").value<QQuickItem *>()->childItems())
        if (d->property("row").isValid())
            byRow[d->property("row").toInt()] = d->property("verdictText").toString();
    return byRow;
}

void TstProcessExport::takeJournalled(const Values &values)
{
    // Taken as the operator takes them: the window journals each before the table shows it.
    for (double v : values) {
        press(v);
        const qint64 id = js("lmMeasData.get(lmMeasData.count - 1).jid").toLongLong();
        QVERIFY(id > 0);
        QCOMPARE(Journal::instance()->row(id).value, v);
        ids << id;
    }
}

void TstProcessExport::confirmDeletion(int row)
{
    QObject *list = obj("measurementList");
    QObject *dialog = obj("dlgDeleteMeasurement");
    QVERIFY(list && dialog);
    QMetaObject::invokeMethod(list, "askDelete", Q_ARG(QVariant, row));
    QTRY_VERIFY(dialog->property("opened").toBool());
    QMetaObject::invokeMethod(dialog, "accept");
}

void TstProcessExport::deletionKeptInTheJournal()
{
    takeJournalled({0.5, -0.3, 1.2, 0.8});
    QObject *model = obj("lmMeasData");
    QVERIFY(model);
    confirmDeletion(1);
    QCOMPARE(model->property("count").toInt(), 3);
    const JournalRow gone = Journal::instance()->row(ids[1]);
    QCOMPARE(gone.id, ids[1]);
    QVERIFY(gone.deleted);
    QVERIFY(!gone.published); // so that the deletion is sent on
    QVERIFY(!Journal::instance()->row(ids[0]).deleted);
    QCOMPARE(js("lmMeasData.get(1).jid").toLongLong(), ids[2]);

    // The last one, then the saved table is numbered 1..n without a gap.
    confirmDeletion(2);
    QVERIFY(Journal::instance()->row(ids[3]).deleted);
    QCOMPARE(model->property("count").toInt(), 2);
    QVERIFY(QMetaObject::invokeMethod(root, "autoSaveMeasData"));
    const QJsonObject book = readWorkbook(QStringLiteral("auto.xlsx"));
    const QJsonArray rows = sheet(book, "Данные").value("rows").toArray();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[1].toArray()[0].toArray()[0].toDouble(), 1.0);
    QCOMPARE(rows[1].toArray()[2].toArray()[0].toDouble(), 0.5);
    QCOMPARE(rows[2].toArray()[0].toArray()[0].toDouble(), 2.0);
    QCOMPARE(rows[2].toArray()[2].toArray()[0].toDouble(), 1.2);
    const QJsonArray text = sheet(book, "Лист 1").value("rows").toArray();
    QCOMPARE(text[10].toArray()[0].toArray()[0].toString(), QString("1"));
    QCOMPARE(text[11].toArray()[0].toArray()[0].toString(), QString("2"));
}

void TstProcessExport::pressedMeasurementDeleted()
{
    // Taken the window's own way: journalled first, the element carries the row's id.
    bridge->setProperty("dopusk", true);
    press(0.4);
    press(0.6);
    QObject *model = obj("lmMeasData");
    QCOMPARE(model->property("count").toInt(), 2);
    const qint64 jid = js("lmMeasData.get(1).jid").toLongLong();
    QVERIFY(jid > 0);
    QCOMPARE(Journal::instance()->row(jid).value, 0.6);
    confirmDeletion(1);
    QCOMPARE(model->property("count").toInt(), 1);
    QVERIFY(Journal::instance()->row(jid).deleted);
    // What the window would restore is what the table holds.
    const QList<JournalRow> kept = Journal::instance()->unsaved(0);
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.first().value, 0.4);
}

void TstProcessExport::deletionRefusedWhileTheJournalFails()
{
    takeJournalled({0.5, -0.3});
    obj("tabProcess")->setProperty("currentIndex", 3); // the list
    Journal::instance()->close();
    confirmDeletion(1);
    QCOMPARE(obj("lmMeasData")->property("count").toInt(), 2);
    QObject *problem = obj("txDeleteProblem");
    QVERIFY(problem->property("visible").toBool());
    QVERIFY2(problem->property("text").toString().startsWith("Замер не удалён: журнал недоступен."),
             qPrintable(problem->property("text").toString()));
    QVERIFY(Journal::instance()->open(Journal::defaultPath()));
    QVERIFY(!Journal::instance()->row(ids[1]).deleted);

    // With the journal back the same deletion goes through; an element without a journal
    // id (taken while the journal could not keep it) leaves the table only.
    confirmDeletion(1);
    QVERIFY(Journal::instance()->row(ids[1]).deleted);
    js("lmMeasData.append({time: new Date(), meas: 0.1, jid: 0})");
    confirmDeletion(1);
    QCOMPARE(obj("lmMeasData")->property("count").toInt(), 1);
    QVERIFY(!problem->property("visible").toBool());
}

void TstProcessExport::workbookSheets_data()
{
    QTest::addColumn<bool>("rangeMode");
    QTest::addColumn<Values>("values");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QVariantList>("want"); // a number, or "—" where undefined
    QTest::addColumn<QStringList>("heads");

    const QStringList single = {"n",  "Среднее", "σ общее", "σ внутри",      "Cp",
                                "Cpk", "Pp",     "Ppk",     "Вне допуска, %"};
    const QStringList singleHeads = {"Номер замера", "Время замера", "Измеренное значение",
                                     "Допуск", "Причина"};
    QTest::newRow("25 presses, limits +-2")
        << false << demo25 << single
        << QVariantList{25, 0.3, 0.68617296167463, 0.8680555555555556, 0.768, 0.6528,
                        0.9715723351145206, 0.8258364848473424, 0.0}
        << singleHeads;
    QTest::newRow("one measurement at the limit")
        << false << Values{2.0} << single
        << QVariantList{1, 2.0, "—", "—", "—", "—", "—", "—", 100.0} << singleHeads;
    // The spreads against the upper limit 5; one of ten at 5.2.
    QTest::newRow("range mode") << true << Values{3.2, 2.8, 3.5, 4.1, 2.9, 3.0, 3.7, 5.2, 3.3, 2.6}
                                << QStringList{"n",   "Среднее", "σ общее",       "σ внутри",
                                               "Cpu", "Ppu",     "Вне допуска, %"}
                                << QVariantList{10,
                                                3.43,
                                                0.7660142151277467,
                                                0.7683215130023642,
                                                0.6811384615384616,
                                                0.683190106656256,
                                                10.0}
                                << QStringList{"Номер замера", "Время замера", "MIN",    "MAX",
                                               "MAX-MIN",      "Допуск",       "Причина"};
}

void TstProcessExport::workbookSheets()
{
    QFETCH(bool, rangeMode);
    QFETCH(Values, values);
    QFETCH(QStringList, labels);
    QFETCH(QVariantList, want);
    QFETCH(QStringList, heads);
    js(QStringLiteral("cbMode.checked = %1").arg(rangeMode ? "true" : "false"));
    bridge->setProperty("lowLimit", -2.0);
    bridge->setProperty("highLimit", rangeMode ? 5.0 : 2.0);
    bridge->setProperty("dopusk", true);
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    for (double v : values)
        rangeMode ? rangeMeasurement(v) : press(v);
    QVariant done;
    QVERIFY(QMetaObject::invokeMethod(root, "autoSaveMeasData", Q_RETURN_ARG(QVariant, done)));
    QCOMPARE(done.toInt(), 1);
    const QJsonObject book = readWorkbook(QStringLiteral("auto.xlsx"));
    QVERIFY(!book.isEmpty());

    // The table's own sheet first, as before; then the two new ones.
    QStringList titles;
    for (const QJsonValue &s : book.value("sheets").toArray())
        titles << s.toObject().value("title").toString();
    QCOMPARE(titles, QStringList({"Лист 1", "Статистика", "Данные"}));
    QCOMPARE(sheet(book, "Лист 1").value("rows").toArray()[5].toArray()[1].toArray()[0].toString(),
             QString::number(values.size()));

    // The rows older files had come first, where they were.
    const QJsonArray stat = sheet(book, "Статистика").value("rows").toArray();
    QVERIFY(stat.size() > labels.size());
    for (int i = 0; i < labels.size(); ++i) {
        const QJsonArray row = stat[i].toArray();
        QCOMPARE(row[0].toArray()[0].toString(), labels[i]);
        const QJsonArray cell = row[1].toArray();
        if (want[i].type() == QVariant::String) {
            QCOMPARE(cell[0].toString(), want[i].toString());
            QCOMPARE(cell[1].toString(), QString("s"));
            continue;
        }
        QVERIFY2(cell[1].toString() == "n", qPrintable(labels[i]));
        QVERIFY2(qAbs(cell[0].toDouble() - want[i].toDouble()) <= 1e-9,
                 qPrintable(labels[i] + ": " + QString::number(cell[0].toDouble(), 'g', 17)));
        QCOMPARE(cell[2].toString(), QString(i == 0 ? "0" : "0.0000"));
    }

    const QJsonArray data = sheet(book, "Данные").value("rows").toArray();
    QCOMPARE(data.size(), values.size() + 1);
    QStringList gotHeads;
    for (const QJsonValue &c : data[0].toArray())
        gotHeads << c.toArray()[0].toString();
    QCOMPARE(gotHeads, heads);
    for (int i = 0; i < values.size(); ++i) {
        const QJsonArray row = data[i + 1].toArray();
        QCOMPARE(row.size(), heads.size() - 1); // no reason given: that cell is empty
        QCOMPARE(row[0].toArray()[0].toDouble(), double(i + 1));
        QCOMPARE(row[0].toArray()[1].toString(), QString("n"));
        // A real date-time with the date.
        QCOMPARE(row[1].toArray()[1].toString(), QString("d"));
        const QDateTime t = QDateTime::fromString(row[1].toArray()[0].toString(), Qt::ISODateWithMs);
        QVERIFY2(t.isValid() && t >= before && t <= QDateTime::currentDateTime(),
                 qPrintable(row[1].toArray()[0].toString()));
        for (int c = 2; c < heads.size() - 2; ++c)
            QCOMPARE(row[c].toArray()[1].toString(), QString("n"));
        const double figure = row[heads.size() - 3].toArray()[0].toDouble();
        QVERIFY(qAbs(figure - values[i]) < 1e-6);
        const double high = rangeMode ? 5.0 : 2.0;
        const bool outside = figure >= high || (!rangeMode && figure <= -2.0);
        QCOMPARE(row.last().toArray()[0].toString(),
                 QString(outside ? "вне допуска" : "в допуске"));
        QCOMPARE(row.last().toArray()[1].toString(), QString("s"));
    }
    // The table was cleared by the auto-save; the figures follow it.
    QCOMPARE(obj("lmMeasData")->property("count").toInt(), 0);
}

void TstProcessExport::failedWorkbookKeepsItsSheetsForTheNext()
{
    // A directory where the workbook should be: the auto-save fails and keeps the table.
    QVERIFY(QDir().mkpath(QStringLiteral("blocked.xlsx")));
    ind->Saver()->autoSaveFile = QStringLiteral("blocked.xlsx");
    bridge->setProperty("dopusk", true);
    press(0.5);
    press(0.7);
    QVERIFY(QMetaObject::invokeMethod(root, "autoSaveMeasData"));
    QCOMPARE(obj("lmMeasData")->property("count").toInt(), 2);
    // The next auto-save writes the whole run again, so nothing needs to wait pending.
    QVERIFY(ind->Saver()->pendingTables.isEmpty());
    QVERIFY(ind->Saver()->pendingProcess.isEmpty());
    ind->Saver()->autoSaveFile = QStringLiteral("auto.xlsx");
    press(0.1);
    QVERIFY(QMetaObject::invokeMethod(root, "autoSaveMeasData"));
    QCOMPARE(obj("lmMeasData")->property("count").toInt(), 0);
    const QJsonObject book = readWorkbook(QStringLiteral("auto.xlsx"));
    QStringList titles;
    for (const QJsonValue &s : book.value("sheets").toArray())
        titles << s.toObject().value("title").toString();
    QCOMPARE(titles, QStringList({"Лист 1", "Статистика", "Данные"}));
    QCOMPARE(sheet(book, "Статистика").value("rows").toArray()[0].toArray()[1].toArray()[0]
                 .toDouble(), 3.0);
    QCOMPARE(sheet(book, "Данные").value("rows").toArray().size(), 4);
    QDir(QStringLiteral("blocked.xlsx")).removeRecursively();
}

void TstProcessExport::statisticsReport_data()
{
    QTest::addColumn<int>("accuracy");
    QTest::newRow("tenths") << 1;
    QTest::newRow("ten-thousandths") << 4;
}

void TstProcessExport::statisticsReport()
{
    QFETCH(int, accuracy);
    // Readings with their decimals; means, sigmas and limits with one more (at least four).
    const QString reading = "0." + QString(accuracy, '0');
    const QString fine = "0." + QString(std::max(4, accuracy + 1), '0');
    bridge->setProperty("accuracy", accuracy);
    // A steady run with one spike: rule 4 at 8..10 (eight below the centre), rule 1 and a
    // moving range above its limit at 11, the moving range back at 12.
    const Values x = {0.1, -0.1, 0.0, 0.1, -0.1, 0.0,  0.1, -0.1,
                      0.0, 0.1,  3.0, 0.0, 0.1,  -0.1, 0.0};
    bridge->setProperty("lowLimit", -2.0);
    bridge->setProperty("highLimit", 2.0);
    bridge->setProperty("dopusk", true);
    bridge->setProperty("messUnit", QStringLiteral("мкм"));
    for (double v : x)
        press(v);
    QVERIFY(QMetaObject::invokeMethod(root, "autoSaveMeasData"));
    const QJsonObject book = readWorkbook(QStringLiteral("auto.xlsx"));
    const QJsonArray stat = sheet(book, "Статистика").value("rows").toArray();
    QMap<QString, QJsonArray> byLabel;
    int listAt = -1;
    for (int i = 0; i < stat.size(); ++i) {
        const QJsonArray r = stat[i].toArray();
        const QString label = r[0].toArray()[0].toString();
        byLabel.insert(label, r[1].toArray());
        if (label == "Нарушения правил: номер замера")
            listAt = i;
    }
    const double mean = 3.1 / 15, mr = 7.5 / 14;
    double ss = 0;
    for (double v : x)
        ss += (v - mean) * (v - mean);
    const double stdev = std::sqrt(ss / 14);
    const double cp = 4 / (6 * mr / 1.128);
    const struct {
        const char *label;
        double value;
        QString format;
    } want[] = {{"Нижнее предельное отклонение", -2, reading},
                {"Верхнее предельное отклонение", 2, reading},
                {"Минимум", -0.1, reading},
                {"Максимум", 3.0, reading},
                {"Размах R", 3.1, reading},
                {"σ общее", stdev, fine},
                {"σ внутри", mr / 1.128, fine},
                {"Средний скользящий размах MR̄", mr, fine},
                {"Карта I: UCL", mean + 2.66 * mr, fine},
                {"Карта I: центр", mean, fine},
                {"Карта I: LCL", mean - 2.66 * mr, fine},
                {"Карта MR: UCL", 3.267 * mr, fine},
                {"Карта MR: центр", mr, fine},
                {"Карта MR: LCL", 0, fine},
                {"Вне допуска, шт", 1, "0"},
                {"Нарушений правил (точек)", 5, "0"},
                // chi2(0.025, 14) = 5.62872610, chi2(0.975, 14) = 26.11894805
                {"Cp, нижняя 95 % граница (χ²)", cp * std::sqrt(5.62872610 / 14), "0.0000"},
                {"Cp, верхняя 95 % граница (χ²)", cp * std::sqrt(26.11894805 / 14), "0.0000"},
                {"Номинал (для Cpm)", 0, reading},
                {"Cpm", 2 / (3 * std::sqrt(9.09 / 14)), "0.0000"}};
    for (const auto &w : want) {
        const QJsonArray cell = byLabel.value(QString::fromUtf8(w.label));
        QVERIFY2(cell.size() == 3, w.label);
        QVERIFY2(
            qAbs(cell[0].toDouble() - w.value) < 1e-7,
            qPrintable(QString::fromUtf8(w.label) + ": " + QString::number(cell[0].toDouble())));
        QCOMPARE(cell[2].toString(), w.format);
    }
    QCOMPARE(byLabel.value("Единица")[0].toString(), QString("мкм"));
    QVERIFY(byLabel.value("Ожидается вне допуска, ppm")[0].toDouble() > 0);
    // Fifteen values with a spike: both caveats, and a normality p far below 0.05.
    QCOMPARE(byLabel.value("Условия индексов")[0].toString(),
             QString("мало данных (n < 25); процесс нестабилен"));
    QVERIFY(byLabel.value("Нормальность: p")[0].toDouble() < 0.01);
    QCOMPARE(byLabel.value("Карта")[0].toString(), QString("I-MR, σ внутри = MR̄/d2"));
    // The breaks, a row each: number, then what was broken.
    QVERIFY(listAt > 0);
    QCOMPARE(stat.size(), listAt + 6);
    const int numbers[] = {8, 9, 10, 11, 12};
    for (int k = 0; k < 5; ++k) {
        const QJsonArray r = stat[listAt + 1 + k].toArray();
        QCOMPARE(r[0].toArray()[0].toInt(), numbers[k]);
        const QString text = r[2].toArray()[0].toString();
        QCOMPARE(text.contains("Правило 4"), k < 3);
        QCOMPARE(text.contains("Правило 1"), k == 3);
        QCOMPARE(text.contains("Размах выше UCL"), k >= 3);
    }
    // The data sheet's readings carry the unit.
    const QJsonArray heads = sheet(book, "Данные").value("rows").toArray()[0].toArray();
    QCOMPARE(heads[2].toArray()[0].toString(), QString("Измеренное значение, мкм"));
}

void TstProcessExport::rangeVerdictsAgree_data()
{
    QTest::addColumn<bool>("positions");
    QTest::addColumn<QList<bool>>("out");
    // Parts of the fixture below, limits -2..5, spread bound 3.
    QTest::newRow("spread only") << false << QList<bool>{false, true, false, true, false, false};
    QTest::newRow("positions too") << true << QList<bool>{false, true, true, true, true, false};
}

void TstProcessExport::rangeVerdictsAgree()
{
    QFETCH(bool, positions);
    QFETCH(QList<bool>, out);
    const QVector<QPair<double, double>> parts = {{1.0, 3.5}, {1.0, 4.2}, {-2.5, 0.0},
                                                  {2.0, 5.1}, {3.0, 5.5}, {0.0, 1.0}};
    js("cbMode.checked = true");
    bridge->setProperty("lowLimit", -2.0);
    bridge->setProperty("highLimit", 5.0);
    bridge->setProperty("spreadLimit", 3.0);
    bridge->setProperty("rangeCheckPositions", positions);
    bridge->setProperty("dopusk", true);
    for (const auto &p : parts)
        rangePart(p.first, p.second);
    QCOMPARE(obj("lmMeasData")->property("count").toInt(), parts.size());

    // The journal (and so MQTT, which sends its verdict), the list, the view's count and the
    // data sheet say the same of every part.
    obj("tabProcess")->setProperty("currentIndex", 3);
    QTRY_COMPARE(listVerdicts().size(), parts.size());
    const QMap<int, QString> list = listVerdicts();
    int outs = 0;
    for (int i = 0; i < parts.size(); ++i) {
        const qint64 id = js(QStringLiteral("lmMeasData.get(%1).jid").arg(i)).toLongLong();
        const JournalRow row = Journal::instance()->row(id);
        QCOMPARE(row.min, parts[i].first);
        QCOMPARE(row.verdict, QString(out[i] ? "out" : "in"));
        QCOMPARE(list.value(i), QString(out[i] ? "вне допуска" : "в допуске"));
        outs += out[i];
    }
    QCOMPARE(viewFigure("outCount"), QString::number(outs));
    QVERIFY(QMetaObject::invokeMethod(root, "autoSaveMeasData"));
    const QJsonObject book = readWorkbook(QStringLiteral("auto.xlsx"));
    const QJsonArray data = sheet(book, "Данные").value("rows").toArray();
    QCOMPARE(data.size(), parts.size() + 1);
    for (int i = 0; i < parts.size(); ++i)
        QCOMPARE(data[i + 1].toArray().last().toArray()[0].toString(),
                 QString(out[i] ? "вне допуска" : "в допуске"));
    // Cpu of the spreads against their own bound 3, not the upper limit 5.
    const QJsonArray stat = sheet(book, "Статистика").value("rows").toArray();
    double mean = 0, cpu = 0, within = 0;
    for (const QJsonValue &r : stat) {
        const QString label = r.toArray()[0].toArray()[0].toString();
        const double v = r.toArray()[1].toArray()[0].toDouble();
        if (label == "Среднее")
            mean = v;
        else if (label == "Cpu")
            cpu = v;
        else if (label == "σ внутри")
            within = v;
    }
    QVERIFY(within > 0);
    QVERIFY2(qAbs(cpu - (3.0 - mean) / (3 * within)) < 1e-9, qPrintable(QString::number(cpu)));
}

void TstProcessExport::viewFollowsTheRunAcrossAutoSaves()
{
    bridge->setProperty("lowLimit", -2.0);
    bridge->setProperty("highLimit", 2.0);
    bridge->setProperty("dopusk", true);
    auto sheetFigure = [&](const QString &label) {
        const QJsonObject book = readWorkbook(QStringLiteral("auto.xlsx"));
        for (const QJsonValue &r : sheet(book, "Статистика").value("rows").toArray())
            if (r.toArray()[0].toArray()[0].toString() == label)
                return r.toArray()[1].toArray()[0].toVariant();
        return QVariant();
    };
    // Each auto-save empties the table; the view keeps showing the whole run, as the sheet.
    for (int i = 0; i < 13; ++i)
        press(demo25[i]);
    QVERIFY(QMetaObject::invokeMethod(root, "autoSaveMeasData"));
    QCOMPARE(obj("lmMeasData")->property("count").toInt(), 0);
    QCOMPARE(viewFigure("n"), QString("13"));
    for (int i = 13; i < 25; ++i)
        press(demo25[i]);
    QCOMPARE(obj("lmMeasData")->property("count").toInt(), 12);
    QVERIFY(QMetaObject::invokeMethod(root, "autoSaveMeasData"));
    QCOMPARE(obj("lmMeasData")->property("count").toInt(), 0);
    QCOMPARE(viewFigure("n"), QString("25"));
    QCOMPARE(sheetFigure("n").toInt(), 25);
    const struct {
        const char *key;
        const char *label;
        int decimals;
    } shown[] = {{"mean", "Среднее", 2},
                 {"sigmaOverall", "σ общее", 2},
                 {"sigmaWithin", "σ внутри", 2},
                 {"cp", "Cp", 2},
                 {"cpk", "Cpk", 2},
                 {"pp", "Pp", 2},
                 {"ppk", "Ppk", 2}};
    for (const auto &f : shown)
        QCOMPARE(viewFigure(f.key),
                 QString::number(sheetFigure(f.label).toDouble(), 'f', f.decimals));
    QCOMPARE(viewFigure("cpk"), QString("0.65"));

    // A deletion leaves the run and the view; the next auto-save agrees again.
    press(0.9);
    QCOMPARE(viewFigure("n"), QString("26"));
    confirmDeletion(0);
    QCOMPARE(viewFigure("n"), QString("25"));
    press(1.5);
    QVERIFY(QMetaObject::invokeMethod(root, "autoSaveMeasData"));
    QCOMPARE(viewFigure("n"), QString("26"));
    QCOMPARE(sheetFigure("n").toInt(), 26);
    QCOMPARE(viewFigure("ppk"), QString::number(sheetFigure("Ppk").toDouble(), 'f', 2));

    // The operator clears the table: a new run starts from nothing.
    press(0.4);
    QCOMPARE(viewFigure("n"), QString("27"));
    root->setProperty("clearMeasdata", true);
    QCOMPARE(viewFigure("n"), QString("0"));
    press(0.2);
    QCOMPARE(viewFigure("n"), QString("1"));
}

// After auto-saves emptied the table, the view, the auto-save sheet and telvo-report on the
// journal show one set of figures; the view's button writes the report's page.
void TstProcessExport::viewSheetAndReportAgree()
{
    bridge->setProperty("lowLimit", -2.0);
    bridge->setProperty("highLimit", 2.0);
    bridge->setProperty("dopusk", true);
    for (int i = 0; i < 13; ++i)
        press(demo25[i]);
    QVERIFY(QMetaObject::invokeMethod(root, "autoSaveMeasData"));
    for (int i = 13; i < 25; ++i)
        press(demo25[i]);
    QVERIFY(QMetaObject::invokeMethod(root, "autoSaveMeasData"));
    QCOMPARE(obj("lmMeasData")->property("count").toInt(), 0);

    QProcess p;
    p.start(QStringLiteral(REPORT_PROGRAM),
            {QStringLiteral("capability"), QStringLiteral("--journal"),
             QDir::current().filePath(Journal::defaultPath()), QStringLiteral("--indicator"),
             QStringLiteral("0"), QStringLiteral("--json")});
    QVERIFY(p.waitForFinished(60000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    const QJsonObject report = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    const QJsonObject book = readWorkbook(QStringLiteral("auto.xlsx"));
    QMap<QString, double> sheetFigures;
    for (const QJsonValue &r : sheet(book, "Статистика").value("rows").toArray())
        if (r.toArray().size() >= 2)
            sheetFigures[r.toArray()[0].toArray()[0].toString()] =
                r.toArray()[1].toArray()[0].toDouble();
    QCOMPARE(report.value("n").toInt(), 25);
    QCOMPARE(viewFigure("n"), QString("25"));
    const struct {
        const char *view, *report, *label;
        int decimals;
    } figures[] = {{"mean", "mean", "Среднее", 2},
                   {"sigmaOverall", "sigma_overall", "σ общее", 2},
                   {"sigmaWithin", "sigma_within", "σ внутри", 2},
                   {"cp", "cp", "Cp", 2},
                   {"cpk", "cpk", "Cpk", 2},
                   {"pp", "pp", "Pp", 2},
                   {"ppk", "ppk", "Ppk", 2}};
    for (const auto &f : figures) {
        const double r = report.value(f.report).toDouble();
        QCOMPARE(sheetFigures.value(f.label), r);
        QCOMPARE(viewFigure(f.view), QString::number(r, 'f', f.decimals));
    }

    ScriptedDialogs dialogs;
    ResultSaver::setDefaultDialogs(&dialogs);
    struct Reset {
        ~Reset() { ResultSaver::setDefaultDialogs(nullptr); }
    } reset;
    delete ind; // a window made now asks the scripted dialogs
    ind = new Indicator(&registry, 0, nullptr);
    root = ind->SceneWidget()->rootObject();
    bridge = root->findChild<QObject *>(QStringLiteral("inputIndicator"));
    js("cbProcess.checked = true");
    QTRY_COMPARE(viewFigure("n"), QString("25")); // the run comes back from the journal
    QFile::remove(QStringLiteral("page.pdf"));
    dialogs.answer = QDir::current().filePath(QStringLiteral("page"));
    QVERIFY(QMetaObject::invokeMethod(obj("processView"), "sigProcessReport"));
    QCOMPARE(dialogs.saveDialogs, 1);
    QFile pdf(QStringLiteral("page.pdf"));
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    const QByteArray body = pdf.readAll();
    QVERIFY(body.startsWith("%PDF"));
    QCOMPARE(body.count("/Type /Page\n") + body.count("/Type /Page ") + body.count("/Type /Page>") +
                 body.count("/Type /Page/"),
             1);
    // Cancelled: nothing written.
    dialogs.answer.clear();
    QVERIFY(QMetaObject::invokeMethod(obj("processView"), "sigProcessReport"));
    QCOMPARE(dialogs.saveDialogs, 2);
}

// The view filtered by lot, operator, parts and time computes on the rows the report takes
// with the same values, and so does the statistics sheet saved meanwhile; a cleared filter
// gives the whole run back.
void TstProcessExport::filteredViewSheetAndReportAgree()
{
    bridge->setProperty("lowLimit", -2.0);
    bridge->setProperty("highLimit", 2.0);
    bridge->setProperty("dopusk", true);
    Traceability *trace = Traceability::instance();
    struct Reset {
        Traceability *t;
        ~Reset()
        {
            t->setLot(QString());
            t->setOperatorName(QString());
            t->setPart(QString());
        }
    } reset{trace};
    const QDateTime start = QDateTime::currentDateTime();
    // Parts 1..25 of two lots by two operators, the 25 readings in turn.
    for (int i = 0; i < 25; ++i) {
        trace->setLot(i % 3 ? QStringLiteral("4711") : QStringLiteral("4712"));
        trace->setOperatorName(i % 2 ? QStringLiteral("O'Brien") : QStringLiteral("Иванов"));
        trace->setPart(QString::number(i + 1));
        press(demo25[i]);
    }
    QCOMPARE(viewFigure("n"), QString("25"));
    QObject *filter = obj("processFilter");
    QVERIFY(filter);
    // Parts compare as numbers ("9" before "10"); the end of the span takes every row.
    const QString to = QDateTime::currentDateTime().addSecs(60).toString("dd.MM.yyyy HH:mm:ss");
    QVERIFY(QMetaObject::invokeMethod(
        filter, "apply", Q_ARG(QString, QStringLiteral("4711")), Q_ARG(QString, QString()),
        Q_ARG(QString, QStringLiteral("4")), Q_ARG(QString, QStringLiteral("22")),
        Q_ARG(QString, QString()), Q_ARG(QString, to)));
    QCOMPARE(filter->property("error").toString(), QString());
    QVERIFY(filter->property("active").toBool());
    // Parts 4..22 of lot 4711: readings i = 3..21 with i % 3 != 0.
    int expected = 0;
    for (int i = 3; i <= 21; ++i)
        expected += i % 3 ? 1 : 0;
    QCOMPARE(viewFigure("n"), QString::number(expected));
    // The workbook a save writes takes the view's table (the auto-save book keeps whole runs).
    TextTableSource text(root->property("textcsv").toString());
    QString error;
    QVERIFY2(ResultSaver::writeXlsx(QStringLiteral("saved.xlsx"), {QStringLiteral("Лист 1")},
                                    {&text}, {ind->Process()->table()}, &error),
             qPrintable(error));

    const qint64 run = Journal::instance()->currentRun(0);
    QProcess p;
    p.start(QStringLiteral(REPORT_PROGRAM),
            {QStringLiteral("capability"), QStringLiteral("--journal"),
             QDir::current().filePath(Journal::defaultPath()), QStringLiteral("--indicator"),
             QStringLiteral("0"), QStringLiteral("--run"), QString::number(run),
             QStringLiteral("--lot"), QStringLiteral("4711"), QStringLiteral("--part-from"),
             QStringLiteral("4"), QStringLiteral("--part-to"), QStringLiteral("22"),
             QStringLiteral("--json")});
    QVERIFY(p.waitForFinished(60000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    const QJsonObject report = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    QCOMPARE(report.value("n").toInt(), expected);
    const QJsonObject book = readWorkbook(QStringLiteral("saved.xlsx"));
    QMap<QString, double> sheetFigures;
    for (const QJsonValue &r : sheet(book, "Статистика").value("rows").toArray())
        if (r.toArray().size() >= 2)
            sheetFigures[r.toArray()[0].toArray()[0].toString()] =
                r.toArray()[1].toArray()[0].toDouble();
    QCOMPARE(sheetFigures.value("n"), double(expected));
    QCOMPARE(sheet(book, "Данные").value("rows").toArray().size() - 1, expected);
    const struct {
        const char *view, *report, *label;
    } figures[] = {{"mean", "mean", "Среднее"},
                   {"sigmaOverall", "sigma_overall", "σ общее"},
                   {"sigmaWithin", "sigma_within", "σ внутри"},
                   {"cpk", "cpk", "Cpk"},
                   {"ppk", "ppk", "Ppk"}};
    for (const auto &f : figures) {
        const double r = report.value(f.report).toDouble();
        QCOMPARE(sheetFigures.value(f.label), r);
        QCOMPARE(viewFigure(f.view), QString::number(r, 'f', 2));
    }

    // The chart's points are the filtered rows: limits frozen from points 1..n are of them.
    ProcessLink *link = ind->Process();
    QCOMPARE(link->freezeLimits(1, expected, QString(), QString()), QString());
    const QList<JournalRow> &runRows = link->processData()->runRows();
    QCOMPARE(link->processData()->frozenLimits().n, expected);
    QCOMPARE(runRows.at(4).part, QStringLiteral("5")); // the first of lot 4711 from part 4 on
    QCOMPARE(link->processData()->frozenLimits().firstId, runRows.at(4).id);
    QCOMPARE(link->processData()->frozenLimits().lastId, runRows.at(20).id);
    QVERIFY(link->releaseLimits());

    // One operator's rows, with a quote in the name, agree as well.
    QVERIFY(QMetaObject::invokeMethod(
        filter, "apply", Q_ARG(QString, QString()), Q_ARG(QString, QStringLiteral("O'Brien")),
        Q_ARG(QString, QString()), Q_ARG(QString, QString()),
        Q_ARG(QString, start.addSecs(-60).toString("dd.MM.yyyy HH:mm")),
        Q_ARG(QString, QString())));
    QCOMPARE(viewFigure("n"), QString("12"));
    p.start(QStringLiteral(REPORT_PROGRAM),
            {QStringLiteral("capability"), QStringLiteral("--journal"),
             QDir::current().filePath(Journal::defaultPath()), QStringLiteral("--indicator"),
             QStringLiteral("0"), QStringLiteral("--run"), QString::number(run),
             QStringLiteral("--operator"), QStringLiteral("O'Brien"), QStringLiteral("--json")});
    QVERIFY(p.waitForFinished(60000));
    const QJsonObject byOperator = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    QCOMPARE(byOperator.value("n").toInt(), 12);
    QCOMPARE(viewFigure("mean"), QString::number(byOperator.value("mean").toDouble(), 'f', 2));

    // A time that does not parse is said and takes nothing away; cleared, the whole run.
    QVERIFY(QMetaObject::invokeMethod(
        filter, "apply", Q_ARG(QString, QString()), Q_ARG(QString, QString()),
        Q_ARG(QString, QString()), Q_ARG(QString, QString()),
        Q_ARG(QString, QStringLiteral("вчера")), Q_ARG(QString, QString())));
    QVERIFY(!filter->property("error").toString().isEmpty());
    QCOMPARE(viewFigure("n"), QString("25"));
    QVERIFY(QMetaObject::invokeMethod(filter, "clear"));
    QVERIFY(!filter->property("active").toBool());
    QCOMPARE(viewFigure("n"), QString("25"));
    // The filter line shows the operator's text as it is.
    filter->setProperty("lot", QStringLiteral("<b>4711</b>"));
    QObject *line = obj("txProcessFilter");
    QVERIFY(line);
    QCOMPARE(line->property("textFormat").toInt(), 0); // Text.PlainText
    QCOMPARE(line->property("text").toString(), QStringLiteral("Отбор: партия <b>4711</b>"));
    QCOMPARE(viewFigure("n"), QString("0"));
}

// "Зафиксировать границы": limits from a baseline of the run, a point left out for a reason,
// kept in the journal, judging later points, back with the window, in the sheet; released.
void TstProcessExport::frozenLimitsKeptAndShown()
{
    bridge->setProperty("lowLimit", -2.0);
    bridge->setProperty("highLimit", 2.0);
    bridge->setProperty("dopusk", true);
    for (int i = 0; i < 20; ++i)
        press(demo25[i]);
    QObject *view = obj("processView");
    QObject *data = obj("processData");
    auto freeze = [&](int first, int last, const QString &out, const QString &reason) {
        QMetaObject::invokeMethod(view, "sigFreezeLimits", Q_ARG(int, first), Q_ARG(int, last),
                                  Q_ARG(QString, out), Q_ARG(QString, reason));
        return obj("txFreezeError")->property("text").toString();
    };
    QVERIFY(freeze(0, 20, "", "").contains("с 1 по 20"));
    QVERIFY(freeze(1, 20, "x", "").contains("через запятую"));
    QVERIFY(freeze(1, 10, "12", "").contains("не входит"));
    QVERIFY(!data->property("frozen").toBool());
    QCOMPARE(freeze(1, 20, "8", "смена инструмента"), QString());
    QVERIFY(data->property("frozen").toBool());
    QVERIFY(data->property("frozenText").toString().contains("по 19 замерам"));

    std::vector<double> base(demo25.begin(), demo25.begin() + 20);
    std::vector<bool> skip(20, false);
    skip[7] = true;
    const stats::ImrLimits b = stats::baselineLimits(base.data(), base.size(), skip);
    const FrozenLimits kept = Journal::instance()->frozenLimits(0, false);
    QVERIFY(kept.isValid());
    QCOMPARE(kept.ucl, b.ucl);
    QCOMPARE(kept.n, 19);
    QCOMPARE(kept.excluded.size(), 1);
    QCOMPARE(kept.excluded[0].second, QString("смена инструмента"));
    QCOMPARE(viewFigure("ucl"), QString::number(b.ucl, 'f', 2));

    // A later point beyond the frozen UCL breaks rule 1, whatever the run's own limits say.
    press(b.ucl + 0.05);
    auto *chart = obj("itProcessChart");
    if (chart) {
        QString text;
        QMetaObject::invokeMethod(chart, "describe", Q_RETURN_ARG(QString, text), Q_ARG(int, 20));
        QVERIFY2(text.contains("Правило 1"), qPrintable(text));
    }
    const auto breaks = processRuleBreaks(ind->Process()->table());
    QVERIFY(!breaks.isEmpty() && breaks.last().number == 21 && (breaks.last().rules & 1));

    QVERIFY(QMetaObject::invokeMethod(root, "autoSaveMeasData"));
    bool listed = false;
    for (const QJsonValue &r :
         sheet(readWorkbook(QStringLiteral("auto.xlsx")), "Статистика").value("rows").toArray())
        listed = listed || r.toArray()[0].toArray()[0].toString() == "Границы карт зафиксированы";
    QVERIFY(listed);

    // The window opened again judges by the frozen limits it finds in the journal.
    delete ind;
    ind = new Indicator(&registry, 0, nullptr);
    root = ind->SceneWidget()->rootObject();
    bridge = root->findChild<QObject *>(QStringLiteral("inputIndicator"));
    js("cbProcess.checked = true");
    data = obj("processData");
    QTRY_VERIFY(data->property("frozen").toBool());
    QCOMPARE(viewFigure("ucl"), QString::number(b.ucl, 'f', 2));
    QMetaObject::invokeMethod(obj("processView"), "sigReleaseLimits");
    QVERIFY(!data->property("frozen").toBool());
    QVERIFY(!Journal::instance()->frozenLimits(0, false).isValid());
}

// Switched on, a point that breaks a rule as it comes sounds the alarm tone and shows a mark
// until it is tapped; switched off, nothing. The switch stays in the indicator's file.
// Frozen on an X̄-R or X̄-S chart: the limits of the chart's whole subgroups in the baseline
// (one with an excluded point left out), kept with their kind and size, judging that chart
// only; the sheet names them.
void TstProcessExport::frozenSubgroupLimits_data()
{
    QTest::addColumn<int>("m");
    QTest::addColumn<bool>("useS");
    QTest::addColumn<QVector<int>>("groups"); // first points of the baseline's kept subgroups
    QTest::newRow("X̄-R by 3") << 3 << false << QVector<int>{0, 3, 9, 12, 15};
    QTest::newRow("X̄-S by 4") << 4 << true << QVector<int>{0, 8, 12, 16};
}

void TstProcessExport::frozenSubgroupLimits()
{
    QFETCH(int, m);
    QFETCH(bool, useS);
    QFETCH(QVector<int>, groups);
    bridge->setProperty("lowLimit", -2.0);
    bridge->setProperty("highLimit", 2.0);
    bridge->setProperty("dopusk", true);
    bridge->setProperty("subgroupSize", m);
    bridge->setProperty("subgroupS", useS);
    for (int i = 0; i < 20; ++i)
        press(demo25[i]);
    QObject *view = obj("processView");
    auto *data = qobject_cast<ProcessData *>(obj("processData"));
    QVERIFY(data);
    QMetaObject::invokeMethod(view, "sigFreezeLimits", Q_ARG(int, 1), Q_ARG(int, 20),
                              Q_ARG(QString, "8"), Q_ARG(QString, "наладка"));
    QCOMPARE(obj("txFreezeError")->property("text").toString(), QString());

    // By hand: the mean of the subgroups' means, R̄ (s̄), and the constants' limits.
    const stats::SubgroupConstants k = stats::subgroupConstants(m);
    double centre = 0, spread = 0;
    for (int g : groups) {
        double sum = 0, lo = demo25[g], hi = demo25[g], ss = 0;
        for (int j = 0; j < m; ++j) {
            sum += demo25[g + j];
            lo = std::min(lo, demo25[g + j]);
            hi = std::max(hi, demo25[g + j]);
        }
        for (int j = 0; j < m; ++j)
            ss += (demo25[g + j] - sum / m) * (demo25[g + j] - sum / m);
        centre += sum / m / groups.size();
        spread += (useS ? std::sqrt(ss / (m - 1)) : hi - lo) / groups.size();
    }
    const FrozenLimits kept = Journal::instance()->frozenLimits(0, false);
    QVERIFY(kept.isValid());
    QCOMPARE(kept.subgroup, m);
    QCOMPARE(kept.subgroupS, useS);
    QCOMPARE(kept.n, int(groups.size()) * m);
    QVERIFY(std::fabs(kept.centre - centre) < 1e-12);
    QVERIFY(std::fabs(kept.mrCentre - spread) < 1e-12);
    QVERIFY(std::fabs(kept.ucl - (centre + (useS ? k.a3 : k.a2) * spread)) < 1e-12);
    QVERIFY(std::fabs(kept.mrUcl - (useS ? k.b4 : k.d4Factor) * spread) < 1e-12);
    QVERIFY(data->frozenApplies());
    QVERIFY(data->frozenText().contains(QStringLiteral("подгруппы по %1").arg(m)));

    // Later subgroups are judged by the frozen limits, not the run's own.
    while (data->count() % m)
        press(0.0);
    for (int i = 0; i < m; ++i)
        press(kept.ucl + 0.5);
    const stats::SubgroupChart chart = data->accumulator().subgroupChart();
    QCOMPARE(chart.ucl, kept.ucl);
    QCOMPARE(chart.spreadCentre, kept.mrCentre);
    QVERIFY(chart.means.back() > kept.ucl);

    // The individuals chart keeps its own limits, and is told the frozen ones are not its.
    bridge->setProperty("subgroupSize", 1);
    QTRY_VERIFY(!data->frozenApplies());
    QVERIFY(data->frozenText().contains(QStringLiteral("не относятся")));
    QVERIFY(!data->accumulator().hasFrozenLimits());
    bridge->setProperty("subgroupSize", m);
    QTRY_VERIFY(data->frozenApplies());

    QVERIFY(QMetaObject::invokeMethod(root, "autoSaveMeasData"));
    double sheetUcl = stats::none();
    for (const QJsonValue &r :
         sheet(readWorkbook(QStringLiteral("auto.xlsx")), "Статистика").value("rows").toArray())
        if (r.toArray()[0].toArray()[0].toString() == QStringLiteral("Карта X̄: UCL"))
            sheetUcl = r.toArray()[1].toArray()[0].toDouble();
    QVERIFY2(
        std::fabs(sheetUcl - kept.ucl) < 1e-9,
        qPrintable(QString::number(sheetUcl, 'g', 17) + " " + QString::number(kept.ucl, 'g', 17)));
    QMetaObject::invokeMethod(view, "sigReleaseLimits");
    QVERIFY(!data->frozen());
}

void TstProcessExport::ruleBreakAlarm()
{
    QObject *data = obj("processData");
    QSignalSpy broken(data, SIGNAL(ruleBroken()));
    for (int i = 0; i < 20; ++i)
        press(demo25[i]);
    press(40);                   // far beyond the chart's UCL: rule 1
    QCOMPARE(broken.count(), 0); // off
    QVERIFY(!obj("itRuleAlarm")->property("visible").toBool());

    data->setProperty("ruleAlarm", true);
    QVERIFY(obj("cbRuleAlarm")->property("checked").toBool());
    press(0.3);
    press(0.1);
    const int quiet = broken.count();
    press(60);
    QCOMPARE(broken.count(), quiet + 1);
    QCOMPARE(data->property("alarmIndex").toInt(), 23);
    QVERIFY2(data->property("alarmText").toString().startsWith("Замер 24: Правило 1"),
             qPrintable(data->property("alarmText").toString()));
    QVERIFY(obj("itRuleAlarm")->property("visible").toBool());
    QVERIFY(obj("txRuleAlarm")->property("text").toString().contains("Правило 1"));
    QVERIFY(obj("timerBuzzer")->property("running").toBool()); // the tone plays
    QMetaObject::invokeMethod(data, "acknowledgeAlarm");
    QVERIFY(!obj("itRuleAlarm")->property("visible").toBool());

    ind->close();
    QFile ini(QStringLiteral("indicator0.ini"));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(ini.readAll().contains("rule_alarm=true"));
    ini.close();
    delete ind;
    ind = new Indicator(&registry, 0, nullptr);
    root = ind->SceneWidget()->rootObject();
    bridge = root->findChild<QObject *>(QStringLiteral("inputIndicator"));
    QVERIFY(obj("processData")->property("ruleAlarm").toBool());
    obj("processData")->setProperty("ruleAlarm", false);
    ind->close();
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(ini.readAll().contains("rule_alarm=false"));
    ini.close();
    QFile::remove(QStringLiteral("indicator0.ini"));
}

// A point's reason: kept in the journal, under the pointer, in "Данные", in the report, back
// with the window; text as typed, never markup.
void TstProcessExport::reasonsKeptShownExported()
{
    takeJournalled(demo25.mid(0, 6));
    QObject *view = obj("processView");
    auto setReason = [&](int index, const QString &text) {
        QMetaObject::invokeMethod(view, "sigSetReason", Q_ARG(int, index), Q_ARG(QString, text));
        return obj("txReasonError")->property("text").toString();
    };
    const QString reason = QStringLiteral("смена инструмента <b>резец</b>");
    QCOMPARE(setReason(3, reason), QString());
    QCOMPARE(Journal::instance()->row(ids[3]).reason, reason);
    QVERIFY(setReason(40, "наладка").contains("нет такого замера"));
    QObject *data = obj("processData");
    QString text;
    QMetaObject::invokeMethod(data, "reasonAt", Q_RETURN_ARG(QString, text), Q_ARG(int, 3));
    QCOMPARE(text, reason);
    auto *chart = obj("itProcessChart");
    if (chart) {
        QMetaObject::invokeMethod(chart, "describe", Q_RETURN_ARG(QString, text), Q_ARG(int, 3));
        QVERIFY2(text.endsWith("Причина: " + reason), qPrintable(text));
    }

    QVERIFY(QMetaObject::invokeMethod(root, "autoSaveMeasData"));
    const QJsonArray rows =
        sheet(readWorkbook(QStringLiteral("auto.xlsx")), "Данные").value("rows").toArray();
    QCOMPARE(rows[0].toArray().last().toArray()[0].toString(), QString("Причина"));
    QCOMPARE(rows[4].toArray().last().toArray()[0].toString(), reason);
    QCOMPARE(rows[4].toArray().last().toArray()[1].toString(), QString("s")); // text, no formula

    QProcess p;
    p.start(QStringLiteral(REPORT_PROGRAM),
            {QStringLiteral("capability"), QStringLiteral("--journal"),
             QDir::current().filePath(Journal::defaultPath()), QStringLiteral("--indicator"),
             QStringLiteral("0")});
    QVERIFY(p.waitForFinished(60000));
    const QJsonArray reasons =
        QJsonDocument::fromJson(p.readAllStandardOutput()).object().value("reasons").toArray();
    QCOMPARE(reasons.size(), 1);
    QCOMPARE(reasons[0].toObject().value("index").toInt(), 4);
    QCOMPARE(reasons[0].toObject().value("reason").toString(), reason);

    delete ind;
    ind = new Indicator(&registry, 0, nullptr);
    root = ind->SceneWidget()->rootObject();
    bridge = root->findChild<QObject *>(QStringLiteral("inputIndicator"));
    js("cbProcess.checked = true");
    data = obj("processData");
    QTRY_COMPARE(data->property("count").toInt(), 6);
    QMetaObject::invokeMethod(data, "reasonAt", Q_RETURN_ARG(QString, text), Q_ARG(int, 3));
    QCOMPARE(text, reason);
    view = obj("processView");
    QCOMPARE(setReason(3, ""), QString());
    QCOMPARE(Journal::instance()->row(ids[3]).reason, QString());
}

// Two windows of one characteristic pressed together: each press is a subgroup of both
// windows' rows, read from the journal as they arrive; a press one window missed is left out.
void TstProcessExport::pressesOfOneCharacteristicAreSubgroups()
{
    std::unique_ptr<Indicator> other(new Indicator(&registry, 1, nullptr));
    QObject *otherRoot = other->SceneWidget()->rootObject();
    QVERIFY(otherRoot);
    QObject *otherBridge = otherRoot->findChild<QObject *>(QStringLiteral("inputIndicator"));
    QVERIFY(otherBridge);
    const QString shaft = QStringLiteral("Ø20 h7 <b>вал</b>");
    ind->setCharacteristic(shaft);
    other->setCharacteristic(shaft);
    bridge->setProperty("lowLimit", -2.0);
    bridge->setProperty("highLimit", 6.0);
    bridge->setProperty("dopusk", true);
    bridge->setProperty("subgroupSize", 2);
    bridge->setProperty("subgroupPresses", true);
    auto *data = qobject_cast<ProcessData *>(obj("processData"));
    QVERIFY(data);
    QVERIFY(data->pressChartShown());
    Traceability *trace = Traceability::instance();
    auto pressBoth = [&](double a, double b) {
        trace->openGroup({0, 1});
        press(a);
        if (!std::isnan(b)) {
            otherBridge->setProperty("mTranformFormulaReal", b);
            QMetaObject::invokeMethod(otherRoot, "releaseData");
        }
        trace->closeGroup();
    };
    pressBoth(1, 3);
    pressBoth(2, 5);
    pressBoth(4, qQNaN()); // the other window missed this press
    pressBoth(4, 4.5);
    // A press of the other window alone is none of this run's.
    trace->openGroup({1});
    otherBridge->setProperty("mTranformFormulaReal", 40.0);
    QMetaObject::invokeMethod(otherRoot, "releaseData");
    trace->closeGroup();

    // By hand: R = 2, 3, 0.5 over d2(2) = 2/sqrt(pi), centre the mean of the six values.
    const double sigma = (2 + 3 + 0.5) / 3 / (2 / std::sqrt(M_PI));
    QTRY_COMPARE(int(data->pressChart().sizes.size()), 3);
    const stats::GroupChart &g = data->pressChart();
    QCOMPARE(int(g.leftOut), 1);
    QVERIFY(std::fabs(g.chart.sigmaWithin - sigma) < 1e-6 * sigma);
    QVERIFY(std::fabs(g.chart.centre - 19.5 / 6) < 1e-12);
    QCOMPARE(g.chart.means, (std::vector<double>{2, 3.5, 4.25}));
    const QString shown = obj("txPressGroups")->property("text").toString();
    QVERIFY2(shown.contains(QStringLiteral(": 3 по 2 замера")), qPrintable(shown));
    QVERIFY2(
        shown.contains(QStringLiteral("не учтено нажатий (в подгруппе от 2 до 10 замеров): 1")),
        qPrintable(shown));
    // The indices are of the presses' sigma; the chart draws them.
    QCOMPARE(viewFigure("sigmaWithin"), ProcessData::figureText(sigma, data->statDecimals()));
    QCOMPARE(viewFigure("cp"), ProcessData::figureText(8 / (6 * sigma), 2));
    obj("tabProcess")->setProperty("currentIndex", 2); // the chart
    QObject *chart = nullptr;
    QTRY_VERIFY((chart = obj("itProcessChart")));
    QString first;
    QMetaObject::invokeMethod(chart, "describe", Q_RETURN_ARG(QString, first), Q_ARG(int, 0));
    QVERIFY2(first.startsWith(QStringLiteral("Нажатие № 1 (2 замера)")), qPrintable(first));

    // The workbook's figures are the view's.
    const ProcessTable table = data->table();
    QCOMPARE(table.figures().sigmaWithin, g.chart.sigmaWithin);
    QCOMPARE(ProcessData::figureText(table.figures().cp, 2), viewFigure("cp"));

    // The report of the run with the same subgroups gives the view's figures, and reads the
    // journal without touching it.
    const QString path = QDir::current().filePath(Journal::defaultPath());
    auto journalHash = [&] {
        QCryptographicHash h(QCryptographicHash::Sha256);
        for (const QString &suffix : {QString(), QStringLiteral("-wal")}) {
            QFile f(path + suffix);
            if (f.open(QIODevice::ReadOnly))
                h.addData(&f);
        }
        return h.result();
    };
    const QByteArray before = journalHash();
    QProcess p;
    p.start(QStringLiteral(REPORT_PROGRAM),
            {QStringLiteral("capability"), QStringLiteral("--journal"), path,
             QStringLiteral("--indicator"), QStringLiteral("0"), QStringLiteral("--subgroups"),
             QStringLiteral("presses"), QStringLiteral("--json")});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    const QJsonObject report = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    QCOMPARE(journalHash(), before);
    QCOMPARE(report.value("subgroups").toString(), QString("presses"));
    QCOMPARE(report.value("press_groups").toInt(), 3);
    QCOMPARE(report.value("press_groups_left_out").toInt(), 1);
    QCOMPARE(report.value("n").toInt(), 4);
    QVERIFY(std::fabs(report.value("sigma_within").toDouble() - g.chart.sigmaWithin) < 1e-12);
    QVERIFY(std::fabs(report.value("cp").toDouble() - table.figures().cp) < 1e-12);
    QVERIFY(std::fabs(report.value("cpk").toDouble() - table.figures().cpk) < 1e-12);
    QVERIFY(std::fabs(report.value("press_chart").toObject().value("centre").toDouble() -
                      g.chart.centre) < 1e-12);
    // Without the flag the report's subgroups are none, its sigma the moving ranges'.
    p.start(QStringLiteral(REPORT_PROGRAM),
            {QStringLiteral("capability"), QStringLiteral("--journal"), path,
             QStringLiteral("--indicator"), QStringLiteral("0")});
    QVERIFY(p.waitForFinished(60000));
    const QJsonObject plain = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    QCOMPARE(plain.value("subgroups").toString(), QString("none"));
    QVERIFY(std::fabs(plain.value("sigma_within").toDouble() - g.chart.sigmaWithin) > 1e-3);

    // A new press updates the view.
    pressBoth(0, 1);
    QTRY_COMPARE(int(data->pressChart().sizes.size()), 4);
    QCOMPARE(data->pressChart().chart.means.back(), 0.5);

    // Consecutive subgroups of this window's own values instead: 1 2 | 4 4 | 0.
    bridge->setProperty("subgroupPresses", false);
    QVERIFY(!data->pressChartShown());
    QCOMPARE(data->pressText(), QString());
    QCOMPARE(viewFigure("sigmaWithin"),
             ProcessData::figureText(0.5 / stats::subgroupConstants(2).d2, data->statDecimals()));
}

QTEST_MAIN(TstProcessExport)
#include "tst_processexport.moc"

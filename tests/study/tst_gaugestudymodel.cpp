#include "gaugestudymodel.h"
#include "journal.h"
#include "journalschema.h"
#include "studyfiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{

QJsonObject runJson(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning() << p.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// The value of the row labelled so in the first column, after the heading given.
QJsonValue sheetValue(const QJsonArray &rows, const QString &heading, const QString &label)
{
    bool in = heading.isEmpty();
    for (const QJsonValue &r : rows) {
        const QJsonArray row = r.toArray();
        if (row.isEmpty())
            continue;
        const QString first = row.at(0).toArray().at(0).toString();
        if (first == heading)
            in = true;
        else if (in && first == label && row.size() > 1)
            return row.at(1).toArray().at(0);
    }
    return QJsonValue(QJsonValue::Undefined);
}

} // namespace

class TestGaugeStudyModel : public QObject
{
    Q_OBJECT
private slots:
    void guidedStudySurvivesRestart();
    void randomOrderShownInAdvance();
    void type1Study();
    void type1SharesRefused_data();
    void type1SharesRefused();
    void earlierStudyKeepsUsualShares();
    void refusedWithoutJournal();
};

void TestGaugeStudyModel::guidedStudySurvivesRestart()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("measurements.sqlite");
    auto journal = std::make_unique<Journal>();
    QVERIFY(journal->open(path));
    auto model = std::make_unique<GaugeStudyModel>(journal.get(), 0);
    QVERIFY(!model->active());
    QVERIFY(model->plan(false, 3, "Иванов, Петров", 2, 2, false)
                .startsWith(QStringLiteral("Иванов, замер 1: 1 2 3")));
    QVERIFY(model->start(NAN, 0.5, "мм"));
    QCOMPARE(model->total(), 12);
    QCOMPARE(model->prompt(), QStringLiteral("Оператор Иванов — деталь 1 — замер 1"));

    // Appraiser by appraiser, trial by trial, parts 1..n.
    const double values[] = {0.10, -0.51, 1.23, 0.11, -0.50, 1.24,
                             0.13, -0.47, 1.26, 0.12, -0.48, 1.27};
    QStringList prompts;
    for (int i = 0; i < 7; ++i) {
        prompts << model->prompt();
        QVERIFY(model->take(values[i]));
    }
    QCOMPARE(prompts.at(3), QStringLiteral("Оператор Иванов — деталь 1 — замер 2"));
    QCOMPARE(prompts.at(6), QStringLiteral("Оператор Петров — деталь 1 — замер 1"));
    QCOMPARE(model->prompt(), QStringLiteral("Оператор Петров — деталь 2 — замер 1"));

    // A cell measured again: the next reading goes there, then the order goes on.
    model->measureAgain(1);
    QCOMPARE(model->prompt(), QStringLiteral("Оператор Иванов — деталь 2 — замер 1"));
    QVERIFY(model->take(-0.52));
    QCOMPARE(model->prompt(), QStringLiteral("Оператор Петров — деталь 2 — замер 1"));
    QCOMPARE(model->filled(), 7);

    // A crash: the objects go without closing anything; a new start finds the study.
    model.release();
    journal.release(); // leaked on purpose, as a killed process leaves its file
    Journal again;
    QVERIFY(again.open(path));
    GaugeStudyModel restored(&again, 0);
    QVERIFY(restored.restore());
    QCOMPARE(restored.filled(), 7);
    QCOMPARE(restored.record().appraisers, (QStringList{"Иванов", "Петров"}));
    QCOMPARE(restored.values().at(restored.record().cellIndex(1, 0, 0)), -0.52);
    QCOMPARE(restored.prompt(), QStringLiteral("Оператор Петров — деталь 2 — замер 1"));
    QVERIFY(restored.results().isEmpty());
    for (int i = 7; i < 12; ++i)
        QVERIFY(restored.take(values[i]));
    QVERIFY(restored.complete());
    QCOMPARE(restored.current(), -1);
    QCOMPARE(restored.prompt(), QStringLiteral("Исследование завершено"));
    QVERIFY(restored.results().contains("%GRR"));
    QVERIFY(restored.verdict().startsWith(QStringLiteral("Система измерений")));
    QCOMPARE(GaugeStudyModel(&again, 1).restore(), false); // another window has none

    // The CSV the station exports is what the report command reads.
    const QString csv = dir.filePath("study.csv");
    QVERIFY(restored.exportCsv(csv));
    const QJsonObject report = runJson(TELVO_REPORT, {"msa", csv, "--tolerance", "0.5", "--json"});
    const stats::GrrAnova an = stats::grrAnova(restored.gaugeData(), 0.5);
    QVERIFY(!report.isEmpty());
    QCOMPARE(report.value("anova").toObject().value("grr").toDouble(), an.figures.grr);

    // The workbook's sheet: the figures under their labels, then the data.
    const QString xlsx = dir.filePath("study.xlsx");
    QVERIFY(restored.saveWorkbook(xlsx));
    const QJsonObject book = runJson("/usr/bin/python3", {READXLSX, xlsx});
    const QJsonArray sheets = book.value("sheets").toArray();
    QCOMPARE(sheets.size(), 1);
    QCOMPARE(sheets.at(0).toObject().value("title").toString(), QStringLiteral("R&R"));
    const QJsonArray rows = sheets.at(0).toObject().value("rows").toArray();
    const stats::GrrFigures ar = stats::grrAverageRange(restored.gaugeData(), 0.5);
    QCOMPARE(sheetValue(rows, "Метод средних и размахов", "GRR").toDouble(), ar.grr);
    QCOMPARE(sheetValue(rows, "Метод средних и размахов", "ndc").toDouble(), ar.ndc);
    QCOMPARE(sheetValue(rows, "Дисперсионный анализ", "%GRR").toDouble(), an.figures.percentGrrTv);
    QCOMPARE(sheetValue(rows, "Данные", "Деталь").toString(), QStringLiteral("Оператор"));
    // The ANOVA table under its heading, the interaction row with its F.
    QCOMPARE(sheetValue(rows, "Таблица дисперсионного анализа", "Взаимодействие").toDouble(),
             double(an.table[2].df));
    QVERIFY(restored.results().contains(QStringLiteral("Взаимодействие: %1;").arg(an.table[2].df)));

    // Closed, it is not taken up again.
    restored.close();
    QVERIFY(!restored.active());
    QCOMPARE(GaugeStudyModel(&again, 0).restore(), false);
}

void TestGaugeStudyModel::randomOrderShownInAdvance()
{
    QTemporaryDir dir;
    Journal journal;
    QVERIFY(journal.open(dir.filePath("j.sqlite")));
    GaugeStudyModel model(&journal, 0);
    QSignalSpy planned(&model, &GaugeStudyModel::planChanged);
    const QString order = model.plan(false, 10, "", 3, 3, true);
    QCOMPARE(planned.count(), 1);
    QCOMPARE(order.split('\n').size(), 9);
    QVERIFY(model.start(NAN, NAN, ""));
    // The order shown is the order asked for, each appraiser's trial a permutation of parts.
    const QStringList blocks = order.split('\n');
    for (int b = 0; b < blocks.size(); ++b) {
        const QStringList shown = blocks[b].section(": ", 1).split(' ');
        QStringList sorted = shown;
        std::sort(sorted.begin(), sorted.end(),
                  [](const QString &x, const QString &y) { return x.toInt() < y.toInt(); });
        QCOMPARE(sorted, (QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
        for (const QString &p : shown) {
            QVERIFY(model.prompt().endsWith(
                QStringLiteral("деталь %1 — замер %2").arg(p).arg(b % 3 + 1)));
            QVERIFY(model.take(p.toDouble()));
        }
    }
    QVERIFY(model.complete());
    // The order itself survives a restart.
    GaugeStudyModel restored(&journal, 0);
    QVERIFY(restored.restore());
    QCOMPARE(restored.record().order, model.record().order);
    QCOMPARE(restored.values(), model.values());
}

void TestGaugeStudyModel::type1Study()
{
    QTemporaryDir dir;
    Journal journal;
    QVERIFY(journal.open(dir.filePath("j.sqlite")));
    auto model = std::make_unique<GaugeStudyModel>(&journal, 2);
    model->plan(true, 0, "Сидоров", 0, 10, false); // fewer than 25: 25
    QVERIFY(!model->start(NAN, 0.02, "мм"));       // no reference
    QVERIFY(!model->lastError().isEmpty());
    // Shares and spreads other than the usual 20 % / 6 s and 10 % / 3 s.
    QVERIFY(model->start(10.0, 0.02, "мм", 0.15, 4.0, 0.075, 2.0));
    QCOMPARE(model->total(), 25);
    QCOMPARE(model->prompt(), QStringLiteral("Оператор Сидоров — эталон — замер 1 из 25"));
    for (int i = 0; i < 12; ++i)
        QVERIFY(model->take(10.0 + 0.0002 * ((i * 7) % 5 - 2)));
    // They are kept with the study: a restart computes with them.
    model.reset();
    GaugeStudyModel restored(&journal, 2);
    QVERIFY(restored.restore());
    QCOMPARE(restored.record().cgShare, 0.15);
    QCOMPARE(restored.record().cgSpread, 4.0);
    QCOMPARE(restored.record().cgkShare, 0.075);
    QCOMPARE(restored.record().cgkSpread, 2.0);
    for (int i = 12; i < 25; ++i)
        QVERIFY(restored.take(10.0 + 0.0002 * ((i * 7) % 5 - 2)));
    QVERIFY(restored.complete());
    stats::Type1Params p;
    p.reference = 10.0;
    p.tolerance = 0.02;
    p.cgShare = 0.15;
    p.cgSpread = 4.0;
    p.cgkShare = 0.075;
    p.cgkSpread = 2.0;
    const stats::Type1Result want = stats::type1Study(restored.type1Values(), p);
    QCOMPARE(want.cg, 0.15 * 0.02 / (4.0 * want.s));
    QVERIFY(restored.results().contains(QStringLiteral("Cgk  %1").arg(want.cgk, 0, 'f', 2)));
    QVERIFY(restored.results().contains(QStringLiteral("Доля T в Cg, %  15.0")));
    QVERIFY(restored.verdict().contains(want.capable ? "пригодно" : "непригодно"));
    const QString xlsx = dir.filePath("t1.xlsx");
    QVERIFY(restored.saveWorkbook(xlsx));
    const QJsonObject book = runJson("/usr/bin/python3", {READXLSX, xlsx});
    const QJsonObject sheet = book.value("sheets").toArray().at(0).toObject();
    QCOMPARE(sheet.value("title").toString(), QStringLiteral("Тип 1"));
    const QJsonArray rows = sheet.value("rows").toArray();
    QCOMPARE(sheetValue(rows, "", "Cg").toDouble(), want.cg);
    QCOMPARE(sheetValue(rows, "", "Cgk").toDouble(), want.cgk);
    QCOMPARE(sheetValue(rows, "", "Доля T в Cgk, %").toDouble(), 7.5);
    // The unit: its own row, beside each figure in it, in the data's header.
    QCOMPARE(sheetValue(rows, "", "Единица измерения").toString(), QStringLiteral("мм"));
    QStringList unitOfS, dataHeader;
    for (const QJsonValue &r : rows) {
        const QJsonArray row = r.toArray();
        const QString first = row.at(0).toArray().at(0).toString();
        if (first == QLatin1String("s"))
            unitOfS << row.at(2).toArray().at(0).toString();
        else if (first == QStringLiteral("Деталь"))
            dataHeader << row.at(3).toArray().at(0).toString();
    }
    QCOMPARE(unitOfS, QStringList{QStringLiteral("мм")});
    QCOMPARE(dataHeader, QStringList{QStringLiteral("Значение, мм")});
    const QString csv = dir.filePath("t1.csv");
    QVERIFY(restored.exportCsv(csv));
    const QJsonObject report =
        runJson(TELVO_REPORT,
                {"type1", csv, "--reference", "10", "--tolerance", "0,02", "--cg-share", "0.15",
                 "--cg-spread", "4", "--cgk-share", "0.075", "--cgk-spread", "2", "--json"});
    QCOMPARE(report.value("cg").toDouble(), want.cg);
    QCOMPARE(report.value("cgk").toDouble(), want.cgk);
    QCOMPARE(report.value("n").toInt(), 25);
}

void TestGaugeStudyModel::type1SharesRefused_data()
{
    QTest::addColumn<double>("cgShare");
    QTest::addColumn<double>("cgSpread");
    QTest::addColumn<double>("cgkShare");
    QTest::addColumn<double>("cgkSpread");
    QTest::newRow("zero share") << 0.0 << 6.0 << 0.1 << 3.0;
    QTest::newRow("share over the whole T") << 0.2 << 6.0 << 1.5 << 3.0;
    QTest::newRow("negative spread") << 0.2 << -6.0 << 0.1 << 3.0;
    QTest::newRow("spread not a number") << 0.2 << 6.0 << 0.1 << double(NAN);
}

void TestGaugeStudyModel::type1SharesRefused()
{
    QFETCH(double, cgShare);
    QFETCH(double, cgSpread);
    QFETCH(double, cgkShare);
    QFETCH(double, cgkSpread);
    QTemporaryDir dir;
    Journal journal;
    QVERIFY(journal.open(dir.filePath("j.sqlite")));
    GaugeStudyModel model(&journal, 0);
    model.plan(true, 0, "", 0, 25, false);
    QVERIFY(!model.start(10.0, 0.02, "мм", cgShare, cgSpread, cgkShare, cgkSpread));
    QVERIFY(!model.active());
    QVERIFY(model.lastError().contains(QStringLiteral("доли допуска")));
    QVERIFY(model.start(10.0, 0.02, "мм", 0.2, 6.0, 0.1, 3.0));
}

void TestGaugeStudyModel::earlierStudyKeepsUsualShares()
{
    // A type 1 study begun by a station whose journal had no shares goes on after the update
    // with the usual 20 % / 6 s and 10 % / 3 s.
    QTemporaryDir dir;
    const QString path = dir.filePath("j.sqlite");
    {
        QSqlDatabase d = QSqlDatabase::addDatabase("QSQLITE", "earlier");
        d.setDatabaseName(path);
        QVERIFY(d.open());
        QSqlQuery q(d);
        for (int v = 0; v < Journal::SchemaVersion - 1; ++v)
            for (const QString &sql : journalMigration(v))
                QVERIFY2(q.exec(sql), qPrintable(sql));
        QVERIFY(q.exec(QStringLiteral("PRAGMA user_version=%1").arg(Journal::SchemaVersion - 1)));
        QStringList order;
        for (int i = 0; i < 25; ++i)
            order << QString::number(i);
        q.prepare("INSERT INTO study (indicator, kind, parts, trials, appraisers, cell_order,"
                  " reference, tolerance, unit, started_at) VALUES (0, 'type1', 1, 25, '[\"A\"]',"
                  " ?, 10, 0.02, 'мм', '2027-01-01T00:00:00.000')");
        q.addBindValue(order.join(','));
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        d.close();
    }
    QSqlDatabase::removeDatabase("earlier");
    Journal journal;
    QVERIFY(journal.open(path));
    GaugeStudyModel model(&journal, 0);
    QVERIFY(model.restore());
    QCOMPARE(model.record().cgShare, 0.2);
    QCOMPARE(model.record().cgSpread, 6.0);
    QCOMPARE(model.record().cgkShare, 0.1);
    QCOMPARE(model.record().cgkSpread, 3.0);
    QCOMPARE(model.total(), 25);
}

void TestGaugeStudyModel::refusedWithoutJournal()
{
    Journal closed; // never opened: nothing can be kept
    GaugeStudyModel model(&closed, 0);
    model.plan(false, 2, "", 2, 2, false);
    QVERIFY(!model.start(NAN, NAN, ""));
    QVERIFY(!model.active());
    QVERIFY(!model.take(1.0));
    QVERIFY(!model.lastError().isEmpty());
}

QTEST_GUILESS_MAIN(TestGaugeStudyModel)
#include "tst_gaugestudymodel.moc"

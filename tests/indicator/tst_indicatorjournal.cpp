// The indicator window and its measurement journal: a measurement is on disk before the table
// shows it, the table comes back when the window opens again, files mark what they hold, the
// auto-save workbook keeps the whole run, and a journal that does not work is told.
#include "autosavebook.h"
#include "decimaltext.h"
#include "indfakes.h"
#include "indicator.h"
#include "indsettings.h"
#include "journal.h"
#include "measurementkeeper.h"
#include "measurementrecord.h"
#include "messageboxcatcher.h"
#include "mqttpayload.h"
#include "processitems.h"
#include "resultsaver.h"
#include "scripteddialogs.h"
#include "tablesource.h"
#include "telvosettings.h"

#include <QJSValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWidget>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>

#include <unistd.h>

namespace
{

QVariantList plain(const QVariant &v)
{
    return v.userType() == qMetaTypeId<QJSValue>() ? v.value<QJSValue>().toVariant().toList()
                                                   : v.toList();
}

// The workbook's sheets as (title, rows of cell texts), read by openpyxl.
struct Sheet {
    QString title;
    QList<QStringList> rows;
};
QList<Sheet> readBook(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(READXLSX_SCRIPT), path});
    p.waitForFinished(60000);
    const QJsonObject book = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    QList<Sheet> sheets;
    for (const QJsonValue &s : book.value("sheets").toArray()) {
        Sheet sheet{s.toObject().value("title").toString(), {}};
        for (const QJsonValue &r : s.toObject().value("rows").toArray()) {
            QStringList cells;
            for (const QJsonValue &c : r.toArray())
                cells << c.toArray().at(0).toString();
            sheet.rows << cells;
        }
        sheets << sheet;
    }
    return sheets;
}

// The measurement rows of a table sheet: number and value (time or MIN..MAX-MIN follow).
QStringList measurementRows(const Sheet &s)
{
    QStringList out;
    for (int i = 10; i < s.rows.size(); ++i)
        if (!s.rows[i].isEmpty())
            out << s.rows[i].first() + QLatin1Char('=') + s.rows[i].last();
    return out;
}

// The shortest text that reads back as the double: 17.3, not 17.299999237060547.
QString shortest(double v)
{
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

QStringList g_posts;
void catchPosts(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtDebugMsg && text.startsWith(QLatin1String("PostMessage ")))
        g_posts << text;
}

QStringList titlesOf(const QList<Sheet> &book)
{
    QStringList t;
    for (const Sheet &s : book)
        t << s.title;
    return t;
}

QStringList numbered(const QStringList &values)
{
    QStringList out;
    for (int i = 0; i < values.size(); ++i)
        out << QStringLiteral("%1=%2").arg(i + 1).arg(values[i]);
    return out;
}

} // namespace

class TstIndicatorJournal : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void journaledBeforeTableAndPost();
    void restoreOnOpen_data();
    void restoreOnOpen();
    void bigRunComesBackInSlices();
    void bigAutoSaveWrittenByAWorker();
    void dialogSave_data();
    void dialogSave();
    void autoSaveKeepsRunAcrossRestart();
    void clearKeepsEarlierTableInWorkbook();
    void sharedAutoSaveFile();
    void sharedAutoSaveFileAcrossRestart();
    void streamedSavesWriteWhatTheSceneTextWrites_data();
    void streamedSavesWriteWhatTheSceneTextWrites();
    void journalFaults_data();
    void journalFaults();
    void recordsTheShownDecimal_data();
    void recordsTheShownDecimal();
    void rangeRecordsTheShownDecimals();
    void unitOfTheRecord_data();
    void unitOfTheRecord();

private:
    Indicator *open(int number = 0);
    void closeWindow(Indicator *ind);
    void take(Indicator *ind, float value);
    void takeRange(Indicator *ind, float from, float low, float high);
    QVariantList table(Indicator *ind) const;
    void fillRun(int indicator, int rows);
    QList<qint64> tableIds(Indicator *ind) const;
    static QObject *root(Indicator *ind) { return ind->SceneWidget()->rootObject(); }
    static QObject *obj(Indicator *ind, const char *name)
    {
        return root(ind)->findChild<QObject *>(QLatin1String(name));
    }
    void autoSaveTo(Indicator *ind, const QString &file)
    {
        obj(ind, "automaticSave")->setProperty("checked", true);
        ind->Saver()->autoSaveFile = file;
    }
    void autoSave(Indicator *ind) { QMetaObject::invokeMethod(root(ind), "autoSaveMeasData"); }

    QString startDir;
    std::unique_ptr<QTemporaryDir> tmp;
    std::unique_ptr<IndFakeRegistry> registry;
    IndFakeDetect *detect = nullptr;
    QList<QPointer<Indicator>> windows;
    ScriptedDialogs dialogs;
};

void TstIndicatorJournal::initTestCase()
{
    // The posts' trace is off by default; these tests read it.
    QLoggingCategory::setFilterRules(QStringLiteral("telvo.post.debug=true"));
    startDir = QDir::currentPath();
    auto *settings = new TelvoSettings(QDir::current().filePath(QStringLiteral("telvo.ini")),
                                       QCoreApplication::instance());
    TelvoSettings::setInstance(settings);
    ResultSaver::setDefaultDialogs(&dialogs);
}

void TstIndicatorJournal::init()
{
    // Settings files and the journal of each case start afresh.
    tmp = std::make_unique<QTemporaryDir>(startDir + QStringLiteral("/case-XXXXXX"));
    QVERIFY(tmp->isValid());
    QDir::setCurrent(tmp->path());
    QVERIFY(Journal::instance()->open(Journal::defaultPath()));
    AutoSaveBook::clear();
    dialogs = ScriptedDialogs();
    registry = std::make_unique<IndFakeRegistry>();
    detect = new IndFakeDetect(77, QStringLiteral("Д1"), QStringLiteral("мкм"));
    registry->detects << detect;
}

void TstIndicatorJournal::cleanup()
{
    for (const QPointer<Indicator> &ind : qAsConst(windows))
        delete ind.data();
    windows.clear();
    delete detect;
    registry.reset();
    Journal::instance()->close();
    QDir::setCurrent(startDir);
    tmp.reset();
}

Indicator *TstIndicatorJournal::open(int number)
{
    auto *ind = new Indicator(registry.get(), number, nullptr);
    windows << ind;
    // Bound to the fake sensor so the reading is what the test sets.
    obj(ind, "cbListDetect1")->setProperty("currentIndex", 1);
    ind->setFormula();
    return ind;
}

void TstIndicatorJournal::closeWindow(Indicator *ind)
{
    QPointer<Indicator> alive(ind);
    QVERIFY(ind->close());
    QTRY_VERIFY(alive.isNull());
}

void TstIndicatorJournal::take(Indicator *ind, float value)
{
    detect->setReading(value);
    QTRY_COMPARE(root(ind)->property("measValue").toFloat(), value);
    QMetaObject::invokeMethod(root(ind), "releaseData");
}

void TstIndicatorJournal::takeRange(Indicator *ind, float from, float low, float high)
{
    detect->setReading(from);
    QTRY_COMPARE(root(ind)->property("measValue").toFloat(), from);
    QMetaObject::invokeMethod(root(ind), "releaseMouseClicked");
    for (float v : {low, high}) {
        detect->setReading(v);
        QTRY_COMPARE(root(ind)->property("measValue").toFloat(), v);
    }
    QMetaObject::invokeMethod(root(ind), "releaseMouseClicked");
}

QVariantList TstIndicatorJournal::table(Indicator *ind) const
{
    QVariant v;
    QMetaObject::invokeMethod(root(ind), "tableRows", Q_RETURN_ARG(QVariant, v));
    return plain(v);
}

QList<qint64> TstIndicatorJournal::tableIds(Indicator *ind) const
{
    QList<qint64> ids;
    for (const QVariant &e : table(ind))
        ids << qint64(e.toMap().value("jid").toDouble());
    return ids;
}

void TstIndicatorJournal::journaledBeforeTableAndPost()
{
    Indicator *ind = open(2);
    obj(ind, "tfName")->setProperty("text", QStringLiteral("Вал"));
    QStringList order;
    QList<JournalRow> appended;
    QSignalSpy posted(root(ind), SIGNAL(sigSendMeasurementMessage()));
    // What the table and the spreadsheet poster had seen when the row was committed.
    const auto c = connect(Journal::instance(), &Journal::appended, this, [&](const JournalRow &r) {
        appended << r;
        order << QStringLiteral("table %1, posts %2").arg(table(ind).size()).arg(posted.count());
    });
    take(ind, 12.5f);
    take(ind, 60.0f); // beyond the upper limit 50
    disconnect(c);
    QCOMPARE(order, (QStringList{"table 0, posts 0", "table 1, posts 1"}));
    QCOMPARE(posted.count(), 2);

    const QList<qint64> ids = tableIds(ind);
    QCOMPARE(ids.size(), 2);
    QCOMPARE(ids, (QList<qint64>{appended[0].id, appended[1].id}));
    const QList<JournalRow> rows = Journal::instance()->unsaved(2);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].indicator, 2);
    QCOMPARE(rows[0].formulaName, QStringLiteral("Вал"));
    QVERIFY(!rows[0].rangeMode);
    QCOMPARE(rows[0].value, 12.5);
    QCOMPARE(rows[0].unit, QStringLiteral("мкм"));
    QCOMPARE(rows[0].verdict, QStringLiteral("in"));
    QCOMPARE(rows[1].verdict, QStringLiteral("out"));
    QCOMPARE(rows[0].highLimit, 50.0);
    QCOMPARE(rows[0].takenAt, table(ind).at(0).toMap().value("time").toDateTime());
    // Tolerance control off: no limits, no verdict.
    obj(ind, "inputIndicator")->setProperty("dopusk", false);
    take(ind, 70.0f);
    const JournalRow off = Journal::instance()->row(tableIds(ind).last());
    QCOMPARE(off.verdict, QString());
    QVERIFY(std::isnan(off.highLimit));
}

void TstIndicatorJournal::restoreOnOpen_data()
{
    QTest::addColumn<bool>("range");
    QTest::addColumn<bool>("settingsLost"); // the program died before the file learnt the mode
    QTest::newRow("single") << false << false;
    QTest::newRow("range") << true << false;
    QTest::newRow("range, settings file not written") << true << true;
}

void TstIndicatorJournal::restoreOnOpen()
{
    QFETCH(bool, range);
    QFETCH(bool, settingsLost);
    Indicator *ind = open(1);
    Indicator *other = open(3);
    take(other, 5.0f);
    if (range) {
        root(ind)->setProperty("deviationMode", true);
        takeRange(ind, 10, 7, 12);
        takeRange(ind, 1, -2, 3);
    } else {
        for (float v : {10.0f, 11.5f, -3.25f})
            take(ind, v);
    }
    const QVariantList before = table(ind);
    QCOMPARE(before.size(), range ? 2 : 3);
    closeWindow(ind);
    if (settingsLost)
        QVERIFY(QFile::remove(IndSettings::fileNameFor(1)));

    for (int round = 0; round < 2; ++round) {
        // Twice: what comes back is not taken again.
        Indicator *again = open(1);
        QCOMPARE(root(again)->property("deviationMode").toBool(), range);
        const QVariantList after = table(again);
        QCOMPARE(after.size(), before.size());
        for (int i = 0; i < after.size(); ++i) {
            const QVariantMap a = after[i].toMap(), b = before[i].toMap();
            for (const char *key : {"jid", "time", "meas", "min", "max", "deviation"})
                QCOMPARE(a.value(key), b.value(key));
        }
        QVERIFY2(
            root(again)->property("statusText").toString().contains(QString::number(before.size())),
            qPrintable(root(again)->property("statusText").toString()));
        QVERIFY(!root(again)->property("statusWarning").toBool());
        closeWindow(again);
    }
    QCOMPARE(table(other).size(), 1);
}

void TstIndicatorJournal::fillRun(int indicator, int rows)
{
    // Beside the journal in one transaction: a synced commit per row would take minutes.
    const qint64 run = Journal::instance()->currentRun(indicator);
    QVERIFY(run > 0);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "fill");
        db.setDatabaseName(Journal::instance()->path());
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(db.transaction());
        QVERIFY(q.prepare(
            QStringLiteral("INSERT INTO measurement (indicator, run, taken_at, mode, value, unit) "
                           "VALUES (?, ?, ?, 'single', ?, 'мкм')")));
        const QDateTime start = QDateTime::currentDateTime().addSecs(-rows);
        for (int i = 0; i < rows; ++i) {
            q.bindValue(0, indicator);
            q.bindValue(1, run);
            q.bindValue(2, journalTimeText(start.addSecs(i)));
            q.bindValue(3, i / 10.0);
            QVERIFY(q.exec());
        }
        QVERIFY(db.commit());
    }
    QSqlDatabase::removeDatabase("fill");
}

void TstIndicatorJournal::bigRunComesBackInSlices()
{
    // Many more rows than one slice brings back.
    const int rows = 20000;
    fillRun(1, rows);

    Indicator *ind = open(1);
    // The window is up and the run still coming back.
    QVERIFY(ind->Keeper()->isRestoring());
    QVERIFY(table(ind).size() < rows);
    // Taken meanwhile: kept, and after the restored rows in the table.
    take(ind, 42.5f);
    QVERIFY(ind->Keeper()->isRestoring());
    QTRY_VERIFY_WITH_TIMEOUT(!ind->Keeper()->isRestoring(), 60000);
    const QVariantList t = table(ind);
    QCOMPARE(t.size(), rows + 1);
    const QList<qint64> ids = tableIds(ind);
    QVERIFY(std::is_sorted(ids.cbegin(), ids.cend()));
    QCOMPARE(std::adjacent_find(ids.cbegin(), ids.cend()), ids.cend());
    for (int i : {0, 1, rows / 2, rows - 1})
        QCOMPARE(t[i].toMap().value("meas").toDouble(), i / 10.0);
    QCOMPARE(t.last().toMap().value("meas").toDouble(), 42.5);
    QCOMPARE(ind->Keeper()->runRows().size(), rows + 1);
    QVERIFY2(root(ind)->property("statusText").toString().contains(QString::number(rows)),
             qPrintable(root(ind)->property("statusText").toString()));

    // A save while a run comes back writes all of it: the restore finishes first.
    closeWindow(ind);
    ind = open(1);
    QVERIFY(ind->Keeper()->isRestoring());
    autoSaveTo(ind, QStringLiteral("big.xlsx"));
    autoSave(ind);
    QVERIFY(!ind->Keeper()->isRestoring());
    QTRY_COMPARE(table(ind).size(), 0);
    QCOMPARE(Journal::instance()->unsaved(1).size(), 0);
}

void TstIndicatorJournal::bigAutoSaveWrittenByAWorker()
{
    const int rows = 5000;
    fillRun(1, rows);
    Indicator *ind = open(1);
    QTRY_VERIFY_WITH_TIMEOUT(!ind->Keeper()->isRestoring(), 60000);
    QCOMPARE(table(ind).size(), rows);
    take(ind, 1.5f); // one taken here, so the run is not only rows put in beside the window

    // What the window writes at once for a small run: the same sheets, from the run itself.
    AutoSaveBook::setRun(QStringLiteral("here.xlsx"), 1, QString(), ind->Keeper());
    {
        QStringList titles;
        std::vector<std::unique_ptr<TableSource>> tables;
        QList<ProcessTable> process;
        AutoSaveBook::sheets(QStringLiteral("here.xlsx"), &titles, &tables, &process);
        ResultSaver saver(nullptr);
        QVERIFY(saver.saveSheetsToXLS(QStringLiteral("here.xlsx"), titles, tables, process));
    }
    AutoSaveBook::forget(QStringLiteral("here.xlsx"), 1);

    autoSaveTo(ind, QStringLiteral("big.xlsx"));
    autoSave(ind);
    // Written meanwhile by a worker: the table is still there, and measuring goes on.
    QCOMPARE(table(ind).size(), rows + 1);
    take(ind, 42.5f);
    // The rows the workbook holds leave the table and are marked saved; the one taken
    // meanwhile stays for the next auto-save.
    QTRY_COMPARE_WITH_TIMEOUT(table(ind).size(), 1, 60000);
    QCOMPARE(table(ind).first().toMap().value("meas").toDouble(), 42.5);
    QTRY_COMPARE_WITH_TIMEOUT(Journal::instance()->unsaved(1).size(), 1, 60000);

    const QList<Sheet> here = readBook(QStringLiteral("here.xlsx"));
    const QList<Sheet> big = readBook(QStringLiteral("big.xlsx"));
    QCOMPARE(titlesOf(big), titlesOf(here));
    QVERIFY(titlesOf(big).contains(QStringLiteral("Лист 1")));
    for (int i = 0; i < big.size(); ++i)
        QCOMPARE(big[i].rows, here[i].rows);
    QCOMPARE(measurementRows(big.first()).size(), rows + 1);
}

void TstIndicatorJournal::dialogSave_data()
{
    QTest::addColumn<QString>("answer"); // file name; empty: cancelled
    QTest::addColumn<int>("filter");     // 0 XLSX, 1 CSV
    QTest::addColumn<bool>("takeWhileOpen");
    QTest::addColumn<bool>("autoSaveWhileOpen");
    QTest::addColumn<QString>("written"); // the file that must exist; empty: none
    QTest::newRow("cancelled") << "" << 0 << false << false << "";
    QTest::newRow("csv") << "t.csv" << 1 << false << false << "t.csv";
    QTest::newRow("measurement while the dialog is open")
        << "t.xlsx" << 0 << true << false << "t.xlsx";
    QTest::newRow("bare name, CSV filter") << "t" << 1 << false << false << "t.csv";
    QTest::newRow("not written") << "no/such/dir/t.csv" << 1 << true << false << "";
    QTest::newRow("auto-save due while the dialog is open")
        << "t.csv" << 1 << true << true << "t.csv";
    QTest::newRow("auto-save due while the dialog is cancelled") << "" << 1 << true << true << "";
}

void TstIndicatorJournal::dialogSave()
{
    QFETCH(QString, answer);
    QFETCH(int, filter);
    QFETCH(bool, takeWhileOpen);
    QFETCH(bool, autoSaveWhileOpen);
    QFETCH(QString, written);
    MessageBoxCatcher boxes;
    Indicator *ind = open(0);
    const QString autoFile = QDir::current().filePath(QStringLiteral("auto.xlsx"));
    if (autoSaveWhileOpen)
        autoSaveTo(ind, autoFile);
    take(ind, 1.5f);
    take(ind, 2.5f);
    const QList<qint64> first = tableIds(ind);
    dialogs.answer = answer.isEmpty() ? QString() : QDir::current().filePath(answer);
    dialogs.filterAnswer =
        filter ? QStringLiteral("Таблица CSV (*.csv)") : QStringLiteral("Таблица XLSX (*.xlsx)");
    if (takeWhileOpen) // a pedal press while the operator picks the file
        dialogs.whileOpen = [&] {
            QMetaObject::invokeMethod(root(ind), "releaseData");
            if (autoSaveWhileOpen)
                autoSave(ind);
        };
    QVERIFY(QMetaObject::invokeMethod(root(ind), "saveMeasData"));
    // A due auto-save waits for the dialog, then writes the whole run as usual.
    if (autoSaveWhileOpen) {
        QVERIFY(QFileInfo(autoFile).size() > 0);
        QVERIFY(Journal::instance()->unsaved(0).isEmpty());
    }

    const bool ok = !written.isEmpty();
    if (ok)
        QVERIFY(QFileInfo(written).size() > 0);
    QCOMPARE(boxes.count(), answer.isEmpty() || ok ? 0 : 1);
    const QList<qint64> left = tableIds(ind);
    QList<qint64> expected = ok ? QList<qint64>() : first;
    if (takeWhileOpen && !autoSaveWhileOpen)
        expected << Journal::instance()->unsaved(0).last().id;
    if (autoSaveWhileOpen)
        expected.clear();
    QCOMPARE(left, expected);
    for (qint64 id : first)
        QCOMPARE(Journal::instance()->row(id).saved, ok || autoSaveWhileOpen);
    // The written table is the two rows taken before the dialog.
    if (written.endsWith(".csv")) {
        QFile f(written);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromLocal8Bit(f.readAll());
        QVERIFY2(text.contains(QStringLiteral("Произведено замеров;2\n")), qPrintable(text));
        QVERIFY2(QRegularExpression(QStringLiteral("\n1;[^;\n]*;1,5\n2;[^;\n]*;2,5\n"))
                     .match(text)
                     .hasMatch(),
                 qPrintable(text));
    }
    closeWindow(ind);
    QCOMPARE(tableIds(open(0)), expected);
}

void TstIndicatorJournal::autoSaveKeepsRunAcrossRestart()
{
    const QString file = QDir::current().filePath(QStringLiteral("auto.xlsx"));
    Indicator *ind = open(0);
    autoSaveTo(ind, file);
    QStringList values;
    auto press = [&](Indicator *w, float v) {
        take(w, v);
        values << QString::number(v, 'f', 1);
    };
    for (float v : {10.0f, 10.1f, 10.2f})
        press(ind, v);
    autoSave(ind);
    QCOMPARE(table(ind).size(), 0);
    for (float v : {10.3f, 10.4f})
        press(ind, v);
    autoSave(ind);
    press(ind, 10.5f); // not auto-saved before the window closes
    closeWindow(ind);
    AutoSaveBook::clear(); // as after a restart of the program

    ind = open(0);
    QCOMPARE(ind->Saver()->autoSaveFile, file);
    QCOMPARE(table(ind).size(), 1);
    press(ind, 10.6f);
    autoSave(ind);
    autoSave(ind); // an empty table: nothing to do
    const QList<Sheet> book = readBook(file);
    // The statistics and data sheets follow, of the whole run as well.
    QCOMPARE(titlesOf(book), (QStringList{"Лист 1", "Статистика", "Данные"}));
    QCOMPARE(book[0].rows.value(5), (QStringList{"Произведено замеров", "7"}));
    QCOMPARE(measurementRows(book[0]), numbered(values));
    QCOMPARE(book[2].rows.size(), 1 + 7);
    QVERIFY(Journal::instance()->unsaved(0).isEmpty());
}

void TstIndicatorJournal::clearKeepsEarlierTableInWorkbook()
{
    const QString file = QDir::current().filePath(QStringLiteral("auto.xlsx"));
    Indicator *ind = open(0);
    autoSaveTo(ind, file);
    take(ind, 1.0f);
    take(ind, 2.0f);
    autoSave(ind);
    // A new batch: the operator clears the (already empty) table.
    QVERIFY(obj(ind, "btClearTable")->property("enabled").toBool());
    root(ind)->setProperty("clearMeasdata", true);
    take(ind, 3.0f);
    autoSave(ind);
    const QList<Sheet> book = readBook(file);
    QCOMPARE(titlesOf(book), (QStringList{"Лист 1", "Лист 2", "Статистика", "Данные"}));
    QCOMPARE(measurementRows(book[0]), numbered({"1.0", "2.0"}));
    QCOMPARE(measurementRows(book[1]), numbered({"3.0"}));
}

void TstIndicatorJournal::sharedAutoSaveFile()
{
    const QString file = QDir::current().filePath(QStringLiteral("indicator.xlsx"));
    Indicator *a = open(0);
    Indicator *b = open(1);
    a->setName(QStringLiteral("Вал"));
    b->setName(QStringLiteral("Вал"));
    autoSaveTo(a, file);
    autoSaveTo(b, file);
    take(a, 1.0f);
    autoSave(a);
    take(b, 2.0f);
    take(b, 3.0f);
    autoSave(b);
    take(a, 4.0f);
    autoSave(a);
    const QList<Sheet> book = readBook(file);
    QCOMPARE(titlesOf(book),
             (QStringList{"Вал 1", "Вал 2", "Статистика", "Данные", "Статистика 2", "Данные 2"}));
    QCOMPARE(measurementRows(book[0]), numbered({"1.0", "4.0"}));
    QCOMPARE(measurementRows(book[1]), numbered({"2.0", "3.0"}));

    // A window that closes leaves its sheets to the one still writing the file.
    closeWindow(a);
    take(b, 5.0f);
    autoSave(b);
    const QList<Sheet> after = readBook(file);
    QCOMPARE(titlesOf(after), titlesOf(book));
    QCOMPARE(measurementRows(after[0]), numbered({"1.0", "4.0"}));
    QCOMPARE(measurementRows(after[1]), numbered({"2.0", "3.0", "5.0"}));
    QCOMPARE(after[3].rows.size(), 1 + 2);
    QCOMPARE(after[5].rows.size(), 1 + 3);
}

// After a restart with one of the two windows open, the workbook still holds the other's
// sheets, its table cleared before the restart too, with every row and the sheets' names.
void TstIndicatorJournal::sharedAutoSaveFileAcrossRestart()
{
    const QString file = QDir::current().filePath(QStringLiteral("indicator.xlsx"));
    Indicator *a = open(0);
    Indicator *b = open(1);
    a->setName(QStringLiteral("Вал"));
    b->setName(QStringLiteral("Вал"));
    autoSaveTo(a, file);
    autoSaveTo(b, file);
    take(a, 1.0f);
    take(a, 2.0f);
    autoSave(a);
    root(a)->setProperty("clearMeasdata", true); // a new batch
    take(a, 3.0f);
    autoSave(a);
    take(b, 4.0f);
    take(b, 5.0f);
    autoSave(b);
    take(b, 6.0f); // not auto-saved before the program goes
    const QStringList titles{"Вал 1 (1)", "Вал 1 (2)",    "Вал 2",   "Статистика",
                             "Данные",    "Статистика 2", "Данные 2"};
    QCOMPARE(titlesOf(readBook(file)), titles);
    closeWindow(b);
    closeWindow(a);
    AutoSaveBook::clear(); // as after a restart of the program

    a = open(0);
    QCOMPARE(table(a).size(), 0);
    take(a, 7.0f);
    autoSave(a);
    const QList<Sheet> book = readBook(file);
    QCOMPARE(titlesOf(book), titles);
    QCOMPARE(measurementRows(book[0]), numbered({"1.0", "2.0"}));
    QCOMPARE(measurementRows(book[1]), numbered({"3.0", "7.0"}));
    QCOMPARE(measurementRows(book[2]), numbered({"4.0", "5.0", "6.0"}));
    QCOMPARE(book[4].rows.size(), 1 + 2);
    QCOMPARE(book[6].rows.size(), 1 + 3);
    // The file holds every row now: none comes back into a table.
    QVERIFY(Journal::instance()->unsaved(0).isEmpty());
    QVERIFY(Journal::instance()->unsaved(1).isEmpty());

    // Written again from the journal, unchanged, while the other window stays closed.
    take(a, 8.0f);
    autoSave(a);
    const QList<Sheet> again = readBook(file);
    QCOMPARE(titlesOf(again), titles);
    QCOMPARE(measurementRows(again[2]), numbered({"4.0", "5.0", "6.0"}));
    QCOMPARE(measurementRows(again[1]), numbered({"3.0", "7.0", "8.0"}));

    // A window that moves to another file takes its runs out of this one.
    b = open(1);
    QCOMPARE(table(b).size(), 0);
    AutoSaveBook::forget(file, 1);
    take(a, 9.0f);
    autoSave(a);
    QCOMPARE(titlesOf(readBook(file)), (QStringList{"Лист 1", "Лист 2", "Статистика", "Данные"}));
}

// The whole workbook as readxlsx.py prints it with the cells' number formats.
QByteArray bookJson(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(READXLSX_SCRIPT), QStringLiteral("--formats"), path});
    p.waitForFinished(60000);
    return p.readAllStandardOutput();
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TstIndicatorJournal::streamedSavesWriteWhatTheSceneTextWrites_data()
{
    QTest::addColumn<QString>("how"); // "csv", "xlsx": the save dialog; "auto": auto-save
    QTest::addColumn<bool>("range");
    for (const char *how : {"csv", "xlsx", "auto"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1, single").arg(how))) << how << false;
        QTest::newRow(qPrintable(QStringLiteral("%1, range").arg(how))) << how << true;
    }
}

// The window writes its table from the model or the run, not from the text the scene builds;
// the files are the same to the byte (CSV) and to the cell (XLSX) as those of that text and
// of a table holding copies of the rows.
void TstIndicatorJournal::streamedSavesWriteWhatTheSceneTextWrites()
{
    QFETCH(QString, how);
    QFETCH(bool, range);
    Indicator *ind = open(0);
    ind->setName(QStringLiteral("Вал; \"7\" =1"));
    root(ind)->setProperty("deviationMode", range);
    const QList<float> values = {12.25f, -3.0f, 0.05f, -0.05f, 99999.95f, 1e-7f, -1234.5f};
    for (int i = 0; i < values.size(); ++i) {
        if (range)
            takeRange(ind, values[i], values[i] - 0.35f * i, values[i] + 2.5f);
        else
            take(ind, values[i]);
    }
    if (how == QLatin1String("auto")) {
        const QString file = QDir::current().filePath(QStringLiteral("auto.xlsx"));
        autoSaveTo(ind, file);
    }
    auto *data = root(ind)->findChild<ProcessData *>(QStringLiteral("processData"));
    QVERIFY(data);

    // What the window wrote before: the scene's text, and a table of copied rows.
    ProcessTable copied;
    copied.rangeMode = data->rangeMode();
    copied.accuracy = data->accuracy();
    copied.unit = data->property("unit").toString();
    copied.limits = data->limits();
    QString text;
    if (how == QLatin1String("auto")) {
        QVariantList elements;
        for (const JournalRow &r : ind->Keeper()->runRows()) {
            elements << tableElementOf(r);
            ProcessTable::Row row;
            row.time = r.takenAt;
            row.value = r.value;
            row.min = r.min;
            row.max = r.max;
            row.deviation = r.deviation;
            copied.rows << row;
        }
        QVariant t;
        QVERIFY(QMetaObject::invokeMethod(root(ind), "tableText", Q_RETURN_ARG(QVariant, t),
                                          Q_ARG(QVariant, QVariant(elements)),
                                          Q_ARG(QVariant, range)));
        text = t.toString();
    } else {
        QVERIFY(QMetaObject::invokeMethod(root(ind), "fillTxtCsvForSave"));
        text = root(ind)->property("textcsv").toString();
        for (const QVariant &v : table(ind)) {
            const QVariantMap e = v.toMap();
            ProcessTable::Row row;
            row.time = e.value("time").toDateTime();
            if (range) {
                row.min = e.value("min").toDouble();
                row.max = e.value("max").toDouble();
                row.deviation = e.value("deviation").toDouble();
            } else {
                row.value = e.value("meas").toDouble();
            }
            copied.rows << row;
        }
    }
    QCOMPARE(copied.rows.size(), values.size());
    QVERIFY(text.contains(QStringLiteral("Произведено замеров;%1\n").arg(values.size())));
    ResultSaver old(nullptr);
    const QString oldFile =
        QDir::current().filePath(how == QLatin1String("csv") ? "old.csv" : "old.xlsx");
    if (how == QLatin1String("csv")) {
        old.pendingTables << text;
        QVERIFY(old.saveToCSV(oldFile, false));
    } else if (how == QLatin1String("xlsx")) {
        old.pendingTables << text;
        old.pendingProcess << copied;
        QVERIFY(old.saveToXLS(oldFile, false));
    } else {
        QVERIFY(
            old.saveSheetsToXLS(oldFile, {QStringLiteral("Лист 1")}, QStringList{text}, {copied}));
    }

    QString newFile;
    if (how == QLatin1String("auto")) {
        newFile = ind->Saver()->autoSaveFile;
        autoSave(ind);
    } else {
        newFile = QDir::current().filePath(QStringLiteral("new.") + how);
        dialogs.answer = newFile;
        QVERIFY(QMetaObject::invokeMethod(root(ind), "saveMeasData"));
    }
    QVERIFY(Journal::instance()->unsaved(0).isEmpty());
    if (how == QLatin1String("csv")) {
        QCOMPARE(fileBytes(newFile), fileBytes(oldFile));
    } else {
        const QByteArray was = bookJson(oldFile);
        QVERIFY(was.contains("\"Данные\""));
        QCOMPARE(bookJson(newFile), was);
    }
}

void TstIndicatorJournal::journalFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("cannot be created") << "parent-is-file";
    QTest::newRow("random bytes") << "corrupt";
    QTest::newRow("held by another program") << "locked";
    QTest::newRow("read-only directory") << "readonly";
    QTest::newRow("full disk") << "full";
}

void TstIndicatorJournal::journalFaults()
{
    QFETCH(QString, fault);
    MessageBoxCatcher boxes;
    Journal *journal = Journal::instance();
    QProcess holder;
    qint64 kept = 0;
    const QString mnt = QDir::current().filePath(QStringLiteral("mnt"));
    struct Unmount {
        QString dir;
        ~Unmount()
        {
            if (!dir.isEmpty())
                QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), dir});
        }
    } unmount;
    if (fault == "readonly" || fault == "full") {
        if (geteuid() != 0)
            QSKIP("a file system of its own needs root");
        QVERIFY(QDir().mkpath(mnt));
        if (QProcess::execute(QStringLiteral("mount"),
                              {"-t", "tmpfs", "-o", "size=1m", "tmpfs", mnt}) != 0)
            QSKIP("tmpfs cannot be mounted here");
        unmount.dir = mnt;
        // A measurement of this window is in the journal before the fault.
        QVERIFY(journal->open(mnt + QStringLiteral("/measurements.sqlite")));
        JournalRow r;
        r.takenAt = QDateTime::currentDateTime();
        r.value = 3.5;
        QVERIFY(journal->append(r));
        kept = r.id;
        if (fault == "readonly") {
            journal->close();
            QCOMPARE(QProcess::execute(QStringLiteral("mount"), {"-o", "remount,ro", mnt}), 0);
            journal->open(mnt + QStringLiteral("/measurements.sqlite"));
        } else {
            // Whatever space is left is taken.
            QFile filler(mnt + QStringLiteral("/filler"));
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'x');
            while (filler.write(block) == block.size()) {
            }
            filler.close();
        }
    }
    if (fault == "parent-is-file") {
        QFile f(QStringLiteral("plain"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(!journal->open(QDir::current().filePath(QStringLiteral("plain/m.sqlite"))));
    } else if (fault == "corrupt") {
        journal->close();
        QFile f(Journal::defaultPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        for (int i = 0; i < 4096; ++i)
            f.putChar(char(QRandomGenerator::global()->bounded(256)));
        f.close();
        QVERIFY(journal->open(Journal::defaultPath()));
    } else if (fault == "locked") {
        JournalRow r;
        r.indicator = 9;
        r.takenAt = QDateTime::currentDateTime();
        r.value = 1;
        QVERIFY(journal->append(r));
        kept = r.id;
        holder.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import sqlite3,sys\n"
                                     "c=sqlite3.connect(sys.argv[1],isolation_level=None)\n"
                                     "c.execute('BEGIN IMMEDIATE')\n"
                                     "c.execute('UPDATE measurement SET unit=unit')\n"
                                     "print('held',flush=True)\n"
                                     "sys.stdin.read()\n"),
                      Journal::defaultPath()});
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));
    }

    Indicator *ind = open(0);
    // What was journaled before the fault is back in the table; a read-only file system
    // does not even let the file be read (it is a WAL journal), see below.
    const int before = kept && fault == "full" ? 1 : 0;
    QCOMPARE(table(ind).size(), before);
    take(ind, 4.5f);
    take(ind, 5.5f);
    // Measuring goes on in memory either way.
    QCOMPARE(table(ind).size(), before + 2);
    const QString status = root(ind)->property("statusText").toString();
    if (fault == "corrupt") {
        // A new journal took over; the damaged file is kept beside it.
        QVERIFY(!journal->movedAside().isEmpty());
        QVERIFY(QFile::exists(journal->movedAside()));
        QVERIFY(status.contains(QStringLiteral("повреждён")));
        QVERIFY(!tableIds(ind).contains(0));
        return;
    }
    QVERIFY2(root(ind)->property("statusWarning").toBool(), qPrintable(status));
    QVERIFY2(status.startsWith(QStringLiteral("Журнал измерений не ведётся")), qPrintable(status));
    // Held by the journal in memory, under ids of their own.
    const QList<qint64> held = tableIds(ind).mid(before);
    QCOMPARE(held.size(), 2);
    for (qint64 id : held)
        QVERIFY(journal->isHeld(id));
    // Closing would lose them: the operator is asked, and the answer "no" keeps the window.
    QVERIFY(!ind->close());
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().title, QStringLiteral("Несохранённые измерения"));
    QVERIFY(ind->isVisible());
    if (fault == "locked" || fault == "full") {
        if (fault == "locked") {
            holder.closeWriteChannel();
            QVERIFY(holder.waitForFinished(10000));
        } else {
            QVERIFY(QFile::remove(mnt + QStringLiteral("/filler")));
        }
        // What the journal missed is written (on the program's tick, which watch() is), with
        // its own values, before it says it works again.
        QTRY_VERIFY_WITH_TIMEOUT((journal->watch(), journal->isWorking()), 20000);
        const QList<qint64> written = tableIds(ind).mid(before);
        QCOMPARE(written.size(), 2);
        QCOMPARE(journal->row(written.at(0)).value, 4.5);
        QCOMPARE(journal->row(written.at(1)).value, 5.5);
        QVERIFY(written.at(0) < written.at(1));
        QCOMPARE(root(ind)->property("statusText").toString(),
                 QStringLiteral("Журнал измерений снова ведётся."));
        take(ind, 6.5f);
        QVERIFY(tableIds(ind).last() > written.at(1));
        QVERIFY(!root(ind)->property("statusWarning").toBool());
        QVERIFY(journal->row(kept).id == kept);
    }
    if (fault == "readonly") {
        // Writable again: the row taken before is still there, for the table to get back.
        QCOMPARE(QProcess::execute(QStringLiteral("mount"), {"-o", "remount,rw", mnt}), 0);
        QVERIFY(journal->open(mnt + QStringLiteral("/measurements.sqlite")));
        QCOMPARE(journal->unsaved(0).value(0).id, kept);
    }
}

void TstIndicatorJournal::recordsTheShownDecimal_data()
{
    QTest::addColumn<float>("reading");
    QTest::addColumn<int>("accuracy");
    QTest::addColumn<QString>("shown");    // the digits
    QTest::addColumn<QString>("recorded"); // the double kept, as its shortest text
    QTest::addColumn<QString>("sqlite");   // what the sqlite3 shell prints of the REAL column
    QTest::addColumn<qint64>("posted");    // the spreadsheet post, in thousandths
    struct Row {
        const char *name;
        float reading;
        int accuracy;
        const char *shown, *recorded, *sqlite;
        qint64 posted;
    };
    const Row rows[] = {
        {"17.3", 17.3f, 1, "17.3", "17.3", "17.3", 17300},
        {"16.3", 16.3f, 1, "16.3", "16.3", "16.3", 16300},
        {"-0.8", -0.8f, 1, "-0.8", "-0.8", "-0.8", -800},
        {"0.1", 0.1f, 1, "0.1", "0.1", "0.1", 100},
        {"99999.9", 99999.9f, 1, "99999.9", "99999.9", "99999.9", 99999900},
        {"three decimals", 17.3f, 3, "17.300", "17.3", "17.3", 17300},
        {"half, no decimals", 2.5f, 0, "3", "3", "3.0", 3000},
        {"negative half", -2.5f, 0, "-2", "-2", "-2.0", -2000},
        {"float just below a half", 0.35f, 1, "0.3", "0.3", "0.3", 300},
        {"-0.04 is 0", -0.04f, 1, "0.0", "0", "0.0", 0},
        {"six decimals", 12.345678f, 6, "12.345678", "12.345678", "12.345678", 12345},
    };
    for (const Row &r : rows)
        QTest::newRow(r.name) << r.reading << r.accuracy << QString::fromUtf8(r.shown)
                              << QString::fromUtf8(r.recorded) << QString::fromUtf8(r.sqlite)
                              << r.posted;
}

void TstIndicatorJournal::recordsTheShownDecimal()
{
    QFETCH(float, reading);
    QFETCH(int, accuracy);
    QFETCH(QString, shown);
    QFETCH(QString, recorded);
    QFETCH(QString, sqlite);
    QFETCH(qint64, posted);
    Indicator *ind = open(6);
    obj(ind, "inputIndicator")->setProperty("accuracy", accuracy);
    g_posts.clear();
    struct Catch {
        QtMessageHandler previous = qInstallMessageHandler(catchPosts);
        ~Catch() { qInstallMessageHandler(previous); }
    } catching;
    take(ind, reading);
    const QString post = QStringLiteral("PostMessage broadcast 32789 7 %1").arg(posted);
    QTRY_VERIFY2_WITH_TIMEOUT(g_posts.contains(post), qPrintable(g_posts.join('|')), 20000);

    // The operator saw it so.
    QCOMPARE(round10(reading, accuracy), shown);
    const qint64 id = tableIds(ind).last();
    const JournalRow row = Journal::instance()->row(id);
    QCOMPARE(shortest(row.value), recorded);
    QVERIFY(!std::signbit(row.value) || row.value < 0); // no -0
    QCOMPARE(round10(row.value, accuracy), shown);
    QCOMPARE(shortest(table(ind).last().toMap().value("meas").toDouble()), recorded);
    auto *data = root(ind)->findChild<ProcessData *>(QStringLiteral("processData"));
    QVERIFY(data && !data->accumulator().values().empty());
    QCOMPARE(shortest(data->accumulator().values().back()), recorded);
    const QByteArray payload = MqttPayload::measurement(QStringLiteral("st"), row);
    QVERIFY2(payload.contains("\"value\":" + recorded.toLatin1() + ','), payload.constData());

    QProcess shell;
    shell.start(QStringLiteral("sqlite3"),
                {Journal::defaultPath(),
                 QStringLiteral("SELECT value FROM measurement WHERE id = %1").arg(id)});
    QVERIFY(shell.waitForFinished(60000));
    QCOMPARE(QString::fromLatin1(shell.readAllStandardOutput()).trimmed(), sqlite);

    // The window opened again shows the same text.
    closeWindow(ind);
    ind = open(6);
    QCOMPARE(round10(table(ind).last().toMap().value("meas").toDouble(), accuracy), shown);
}

void TstIndicatorJournal::rangeRecordsTheShownDecimals()
{
    Indicator *ind = open(6);
    root(ind)->setProperty("deviationMode", true);
    takeRange(ind, 10.1f, 9.7f, 12.3f);
    // The spread shown is that of the two floats, 2.6000004, with one decimal.
    const JournalRow row = Journal::instance()->row(tableIds(ind).last());
    QCOMPARE(shortest(row.min) + ' ' + shortest(row.max) + ' ' + shortest(row.deviation),
             QStringLiteral("9.7 12.3 2.6"));
    const QByteArray payload = MqttPayload::measurement(QStringLiteral("st"), row);
    for (const char *pair : {"\"min\":9.7,", "\"max\":12.3,", "\"deviation\":2.6,"})
        QVERIFY2(payload.contains(pair), payload.constData());
    const QVariantMap e = table(ind).last().toMap();
    QCOMPARE(shortest(e.value("deviation").toDouble()), QStringLiteral("2.6"));
    auto *data = root(ind)->findChild<ProcessData *>(QStringLiteral("processData"));
    QVERIFY(data && !data->accumulator().values().empty());
    QCOMPARE(shortest(data->accumulator().values().back()), QStringLiteral("2.6"));
}

void TstIndicatorJournal::unitOfTheRecord_data()
{
    QTest::addColumn<bool>("bound");
    QTest::addColumn<QString>("sensorUnit");
    QTest::addColumn<int>("transGauge");
    QTest::addColumn<QString>("unit");     // shown and recorded
    QTest::addColumn<QString>("division"); // the dial's division text
    struct Row {
        const char *name;
        bool bound;
        const char *sensorUnit;
        int transGauge;
        const char *unit, *division;
    };
    const Row rows[] = {
        {"no sensor", false, "", 0, "", "5"},
        {"no sensor, code of an old file", false, "", -1, "", "5"},
        {"the sensor's unit", true, "мкм", 0, "мкм", "5 мкм"},
        {"the operator's unit", false, "", 1, "мм", "5 мм"},
        {"a sensor that says none", true, "_____", 0, "", "5"},
    };
    for (const Row &r : rows)
        QTest::newRow(r.name) << r.bound << QString::fromUtf8(r.sensorUnit) << r.transGauge
                              << QString::fromUtf8(r.unit) << QString::fromUtf8(r.division);
}

void TstIndicatorJournal::unitOfTheRecord()
{
    QFETCH(bool, bound);
    QFETCH(QString, sensorUnit);
    QFETCH(int, transGauge);
    QFETCH(QString, unit);
    detect->setUnitText(sensorUnit);
    auto *ind = new Indicator(registry.get(), 4, nullptr);
    windows << ind;
    if (bound) {
        obj(ind, "cbListDetect1")->setProperty("currentIndex", 1);
        ind->setFormula();
    }
    obj(ind, "inputIndicator")->setProperty("transGauge", transGauge);
    QCOMPARE(obj(ind, "inputIndicator")->property("messUnit").toString(), unit);
    QTEST(obj(ind, "txDivision")->property("text").toString(), "division");
    take(ind, bound ? 3.0f : 0.0f);
    QCOMPARE(Journal::instance()->row(tableIds(ind).last()).unit, unit);
}

QTEST_MAIN(TstIndicatorJournal)
#include "tst_indicatorjournal.moc"

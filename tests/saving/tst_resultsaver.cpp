#include "autosavebook.h"
#include "chartstore.h"
#include "messageboxcatcher.h"
#include "resultsaver.h"
#include "scripteddialogs.h"
#include "studyfiles.h"
#include "tablesource.h"
#include "xlsxtext.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <xlsxwriter.h>

#include <unistd.h>

namespace
{

// The measurement table of two single measurements, as the indicator scene builds it.
const QString shaftTable = QStringLiteral("Наименование индикатора;Вал\n"
                                          "Формула;Д1\n"
                                          "Режим;Ручное измерение\n"
                                          "Единица измерения;мкм\n"
                                          "\n"
                                          "Произведено замеров;2\n"
                                          "Верхнее предельное значение;50\n"
                                          "Нижнее предельное значение;-50\n"
                                          "\n"
                                          "Номер замера;Время замера;Измеренное значение\n"
                                          "1;10:15:02.345;12.5\n"
                                          "2;10:15:07.010;-3.0\n");

const QByteArray shaftCsv = QByteArrayLiteral("Наименование индикатора;Вал\n"
                                              "Формула;Д1\n"
                                              "Режим;Ручное измерение\n"
                                              "Единица измерения;мкм\n"
                                              "\n"
                                              "Произведено замеров;2\n"
                                              "Верхнее предельное значение;50\n"
                                              "Нижнее предельное значение;-50\n"
                                              "\n"
                                              "Номер замера;Время замера;Измеренное значение\n"
                                              "1;10:15:02,345;12,5\n"
                                              "2;10:15:07,010;-3,0\n"
                                              "\n"
                                              "\n");

QString rangeTable(int count)
{
    QString t = QStringLiteral("Наименование индикатора;Втулка\nФормула;2 * Д1 + 0.5 + Д2\n"
                               "Режим;Определение размаха\nЕдиница измерения;мкм\n\n"
                               "Произведено замеров;%1\nВерхнее предельное значение;7.5\n"
                               "Нижнее предельное значение;-7.5\n\nНомер замера;MIN;MAX;MAX-MIN\n")
                    .arg(count);
    for (int i = 0; i < count; ++i)
        t += QStringLiteral("%1;%2;%3;%4\n")
                 .arg(i + 1)
                 .arg(-1.25 - i)
                 .arg(2.5 + i)
                 .arg(3.75 + 2 * i);
    return t;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool run(const QString &program, const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000))
        return false;
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The workbook as openpyxl and the sheet XML see it (readxlsx.py). A 20000-row sheet takes
// it about a second; the time-out only ends a hung reader.
QJsonObject readWorkbook(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(READXLSX_SCRIPT), path});
    if (!p.waitForFinished(180000) || p.exitCode() != 0) {
        qWarning() << "reader failed:" << p.readAllStandardError();
        return QJsonObject();
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// Rows of a sheet as the table text should give them: every line a row, every non-empty
// field a string cell, trailing empty fields absent.
QJsonArray expectedRows(const QString &table)
{
    QJsonArray rows;
    for (const QString &line : table.split(QLatin1Char('\n'))) {
        QJsonArray cells;
        for (const QString &field : line.split(QLatin1Char(';')))
            cells.append(field.isEmpty() ? QJsonValue()
                                         : QJsonValue(QJsonArray{field, QStringLiteral("s")}));
        while (!cells.isEmpty() && cells.last().isNull())
            cells.removeLast();
        rows.append(cells);
    }
    return rows;
}

// Checks one sheet per table, in order, with all the workbook-wide properties.
void verifyWorkbook(const QString &path, const QStringList &tables)
{
    const QJsonObject book = readWorkbook(path);
    QVERIFY2(!book.isEmpty(), "the workbook could not be read");
    QCOMPARE(book.value("author").toString(), QStringLiteral("Telvo21"));
    const QJsonArray sheets = book.value("sheets").toArray();
    QCOMPARE(sheets.size(), tables.size());
    for (int n = 0; n < tables.size(); ++n) {
        const QJsonObject sheet = sheets.at(n).toObject();
        QCOMPARE(sheet.value("title").toString(), QStringLiteral("Лист %1").arg(n + 1));
        // Stored widths carry the cell padding: 30 characters of 7 px plus 5 px.
        QCOMPARE(qRound(sheet.value("widthA").toDouble() * 7) - 5, 30 * 7);
        QCOMPARE(sheet.value("formulas").toInt(), 0);
        QCOMPARE(sheet.value("rows").toArray(), expectedRows(tables.at(n)));
    }
}

// A place a save cannot write to, made so that root is bound by it too.
enum class Obstacle { ParentIsFile, DirectoryInPlace, UnderProc, ReadOnlyMount, Immutable };

struct Place {
    QString dir;    // a directory for the test
    QString target; // the file name handed to the saver
    bool mounted = false;
    bool immutable = false;
    QString skip; // why this obstacle cannot be built here

    ~Place()
    {
        if (immutable)
            run(QStringLiteral("chattr"), {QStringLiteral("-i"), target});
        if (mounted)
            run(QStringLiteral("umount"), {QStringLiteral("-l"), dir + QStringLiteral("/mnt")});
    }

    // An existing old file in the blocked place, where there can be one.
    bool canHoldOld(Obstacle o) const
    {
        return o == Obstacle::ReadOnlyMount || o == Obstacle::Immutable;
    }

    // Builds the obstacle for a target named with suffix; old is written first where the
    // place can hold a file.
    void block(Obstacle o, const QByteArray &old, const QString &suffix)
    {
        switch (o) {
        case Obstacle::ParentIsFile: {
            QFile f(dir + QStringLiteral("/blocker"));
            f.open(QIODevice::WriteOnly);
            target = dir + QStringLiteral("/blocker/result") + suffix;
            break;
        }
        case Obstacle::DirectoryInPlace:
            target = dir + QStringLiteral("/result") + suffix;
            QDir().mkpath(target + QStringLiteral("/inside"));
            break;
        case Obstacle::UnderProc:
            target = QStringLiteral("/proc/telvo-result") + suffix;
            break;
        case Obstacle::ReadOnlyMount: {
            if (geteuid() != 0) {
                skip = QStringLiteral("mounting needs root");
                return;
            }
            const QString mnt = dir + QStringLiteral("/mnt");
            QDir().mkpath(mnt);
            if (!run(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=1m", "tmpfs", mnt})) {
                skip = QStringLiteral("tmpfs cannot be mounted here");
                return;
            }
            mounted = true;
            target = mnt + QStringLiteral("/result") + suffix;
            writeOld(old);
            if (!run(QStringLiteral("mount"), {"-o", "remount,ro", mnt}))
                skip = QStringLiteral("tmpfs cannot be remounted read-only");
            break;
        }
        case Obstacle::Immutable:
            target = dir + QStringLiteral("/result") + suffix;
            writeOld(old);
            if (!run(QStringLiteral("chattr"), {QStringLiteral("+i"), target}))
                skip = QStringLiteral("chattr +i does not work on this file system");
            else
                immutable = true;
            break;
        }
    }

    void writeOld(const QByteArray &old)
    {
        QFile f(target);
        f.open(QIODevice::WriteOnly);
        f.write(old);
    }

    // Takes the obstacle away, as the operator would by closing the program that holds the
    // file; where that cannot be done the save goes to a good place. Returns the new target.
    QString unblock(Obstacle o)
    {
        switch (o) {
        case Obstacle::ParentIsFile:
            QFile::remove(dir + QStringLiteral("/blocker"));
            QDir(dir).mkdir(QStringLiteral("blocker"));
            break;
        case Obstacle::DirectoryInPlace:
            QDir(target).removeRecursively();
            break;
        case Obstacle::UnderProc:
            target = dir + QStringLiteral("/result.") + QFileInfo(target).completeSuffix();
            break;
        case Obstacle::ReadOnlyMount:
            run(QStringLiteral("mount"), {"-o", "remount,rw", dir + QStringLiteral("/mnt")});
            break;
        case Obstacle::Immutable:
            run(QStringLiteral("chattr"), {QStringLiteral("-i"), target});
            immutable = false;
            break;
        }
        return target;
    }
};

// Files left beside the target, other than the target itself.
QStringList strayFiles(const QString &target)
{
    QFileInfo info(target);
    QStringList names =
        QDir(info.absolutePath()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    names.removeAll(info.fileName());
    return names;
}

} // namespace

Q_DECLARE_METATYPE(Obstacle)

class TestResultSaver : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void csvExample();
    void csvDecimalComma_data();
    void csvDecimalComma();
    void saveMeasChoosesWriterByName_data();
    void saveMeasChoosesWriterByName();
    void xlsxExample();
    void xlsxFormulaTextStaysText();
    void xlsxQuotedFieldIsOneCell();
    void sheetTitlesTheWorkbookRefuses();
    void studySheetAfterTheTables();
    void xmlForbiddenText_data();
    void xmlForbiddenText();
    void xmlForbiddenTextReadsBack();
    void xmlForbiddenTextConvertsInOffice();
    void autoSaveBookTitles_data();
    void autoSaveBookTitles();
    void leftoversOfCutSavesAreRemoved();
    void savesThroughLink_data();
    void savesThroughLink();
    void emptyPendingWritesNothing_data();
    void emptyPendingWritesNothing();
    void chartSaves_data();
    void chartSaves();
    void streamedChartTable_data();
    void streamedChartTable();
    void selectAutoSaveFile();
    void csvFailureKeepsTables_data();
    void csvFailureKeepsTables();
    void autoSaveToBlockedTarget_data();
    void autoSaveToBlockedTarget();
    void dialogXlsxFailureWarns();
    void failureMessageShowsNameAsTyped();
    void fullDiskKeepsOldFile_data();
    void fullDiskKeepsOldFile();

private:
    QTemporaryDir *tmp = nullptr;
    QWidget *window = nullptr;
    ScriptedDialogs *dialogs = nullptr;
    ResultSaver *saver = nullptr;
    MessageBoxCatcher *boxes = nullptr;

    QString path(const QString &name) const { return tmp->filePath(name); }
    void addObstacleRows();
};

void TestResultSaver::init()
{
    tmp = new QTemporaryDir(QDir::currentPath() + QStringLiteral("/saving-XXXXXX"));
    QVERIFY(tmp->isValid());
    window = new QWidget;
    dialogs = new ScriptedDialogs;
    saver = new ResultSaver(window, dialogs);
    boxes = new MessageBoxCatcher;
}

void TestResultSaver::cleanup()
{
    delete boxes;
    delete saver;
    delete dialogs;
    delete window;
    delete tmp;
}

void TestResultSaver::csvExample()
{
    dialogs->answer = path("shaft.csv");
    saver->saveMeas(shaftTable);

    QCOMPARE(dialogs->saveDialogs, 1);
    QCOMPARE(dialogs->askedFilters, QStringList({"Таблица XLSX (*.xlsx)", "Таблица CSV (*.csv)"}));
    const QByteArray bytes = readAll(path("shaft.csv"));
    QCOMPARE(bytes, shaftCsv);
    // The same, line by line, as an operator reads it.
    const QStringList lines = QString::fromUtf8(bytes).split('\n');
    QCOMPARE(lines.mid(10, 5),
             QStringList({"1;10:15:02,345;12,5", "2;10:15:07,010;-3,0", "", "", ""}));
    QVERIFY(saver->pendingTables.isEmpty());
    QCOMPARE(boxes->count(), 0);
    QVERIFY(strayFiles(path("shaft.csv")).isEmpty());
}

void TestResultSaver::csvDecimalComma_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QByteArray>("csv");
    QTest::newRow("formula") << QStringLiteral("Формула;2 * Д1 + 0.5 + Д2\n")
                             << QByteArray("Формула;2 * Д1 + 0,5 + Д2\n\n\n");
    QTest::newRow("first character kept")
        << QStringLiteral(".5;1.25\n") << QByteArray(".5;1,25\n\n\n");
    QTest::newRow("last character is the line feed")
        << QStringLiteral("7.\n") << QByteArray("7,\n\n\n");
    QTest::newRow("no final line feed") << QStringLiteral("a.b") << QByteArray("a,b\n\n");
    QTest::newRow("time") << QStringLiteral("1;23:59:59.999;-0.001\n")
                          << QByteArray("1;23:59:59,999;-0,001\n\n\n");
    // Slices are cut at 65536 characters; a "." there is a "." like any other.
    QTest::newRow("long table") << QString(65535, 'x') + QStringLiteral("..\n")
                                << QByteArray(65535, 'x') + ",,\n\n\n";
}

void TestResultSaver::csvDecimalComma()
{
    QFETCH(QString, table);
    QFETCH(QByteArray, csv);
    saver->pendingTables.append(table);
    QVERIFY(saver->saveToCSV(path("t.csv")));
    QCOMPARE(readAll(path("t.csv")), csv);
}

void TestResultSaver::saveMeasChoosesWriterByName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("filter");      // chosen filter: 0 XLSX, 1 CSV
    QTest::addColumn<QString>("written"); // file written; empty: none
    QTest::addColumn<QByteArray>("start"); // its first bytes
    QTest::newRow("csv") << "a.csv" << 0 << "a.csv" << QByteArray("Наим");
    QTest::newRow("csv upper case") << "a.CSV" << 0 << "a.CSV" << QByteArray("Наим");
    QTest::newRow("xlsx") << "a.xlsx" << 1 << "a.xlsx" << QByteArray("PK");
    QTest::newRow("xls upper case") << "a.XLS" << 0 << "a.XLS" << QByteArray("PK");
    // A name without either extension gets the chosen filter's.
    QTest::newRow("bare name, XLSX filter") << "a" << 0 << "a.xlsx" << QByteArray("PK");
    QTest::newRow("bare name, CSV filter") << "a" << 1 << "a.csv" << QByteArray("Наим");
    QTest::newRow("other extension") << "a.txt" << 1 << "a.txt.csv" << QByteArray("Наим");
    // Only the name's own extension counts, not ".csv" anywhere in the path.
    QTest::newRow("csv inside the name") << "a.csv.xlsx" << 1 << "a.csv.xlsx" << QByteArray("PK");
    QTest::newRow("csv, then another extension")
        << "a.csv.bak" << 0 << "a.csv.bak.xlsx" << QByteArray("PK");
    QTest::newRow("directory named like a table")
        << "x.csv/a" << 0 << "x.csv/a.xlsx" << QByteArray("PK");
    QTest::newRow("cancelled") << "" << 0 << "" << QByteArray();
}

void TestResultSaver::saveMeasChoosesWriterByName()
{
    QFETCH(QString, name);
    QFETCH(int, filter);
    QFETCH(QString, written);
    QFETCH(QByteArray, start);
    dialogs->answer = name.isEmpty() ? QString() : path(name);
    if (!name.isEmpty())
        QVERIFY(QDir().mkpath(QFileInfo(path(name)).path()));
    dialogs->filterAnswer =
        filter == 1 ? QStringLiteral("Таблица CSV (*.csv)") : QStringLiteral("Таблица XLSX (*.xlsx)");
    const ResultSaver::Outcome outcome = saver->saveMeas(shaftTable);
    QStringList files;
    for (QDirIterator it(tmp->path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files << QDir(tmp->path()).relativeFilePath(it.next());
    if (written.isEmpty()) {
        QCOMPARE(outcome, ResultSaver::Outcome::Cancelled);
        QVERIFY(files.isEmpty());
    } else {
        QCOMPARE(outcome, ResultSaver::Outcome::Written);
        QCOMPARE(files, QStringList{written});
        QVERIFY(readAll(path(written)).startsWith(start));
    }
    QVERIFY(saver->pendingTables.isEmpty());
    QCOMPARE(boxes->count(), 0);
}

void TestResultSaver::xlsxExample()
{
    dialogs->answer = path("shaft.xlsx");
    saver->saveMeas(shaftTable);
    QVERIFY(saver->pendingTables.isEmpty());
    verifyWorkbook(path("shaft.xlsx"), {shaftTable});
    // 12 lines and the empty one after the last line feed.
    const QJsonObject book = readWorkbook(path("shaft.xlsx"));
    QCOMPARE(book["sheets"].toArray().at(0).toObject()["rows"].toArray().size(), 13);
    QVERIFY(strayFiles(path("shaft.xlsx")).isEmpty());
}

void TestResultSaver::xlsxFormulaTextStaysText()
{
    const QString table = QStringLiteral("=1+1;=SUM(A1:A3);+5;-0.5\n;=;a;\n");
    saver->pendingTables = QStringList{table, rangeTable(3)};
    QVERIFY(saver->saveToXLS(path("f.xlsx")));
    verifyWorkbook(path("f.xlsx"), {table, rangeTable(3)});
}

void TestResultSaver::xlsxQuotedFieldIsOneCell()
{
    // As the scene writes names: quoted when they hold ";", quotes or line ends, and with an
    // apostrophe before a formula sign, which a workbook cell does not need.
    const QString table = QStringLiteral("Наименование индикатора;\"77\n12:00:00.000;999\"\n"
                                         "Формула;'@SUM(1+1)*cmd|' /C calc'!A0\n"
                                         "Единица;\"a\"\"b\";''=x;'x\n"
                                         "1;-3.0\n");
    saver->pendingTables = QStringList{table};
    QVERIFY(saver->saveToXLS(path("q.xlsx")));
    const QJsonArray rows =
        readWorkbook(path("q.xlsx"))["sheets"].toArray().at(0).toObject()["rows"].toArray();
    auto cells = [&](int r) {
        QStringList out;
        for (const QJsonValue &c : rows.at(r).toArray())
            out << c.toArray().at(0).toString();
        return out;
    };
    QCOMPARE(rows.size(), 5);
    QCOMPARE(cells(0), (QStringList{"Наименование индикатора", "77\n12:00:00.000;999"}));
    QCOMPARE(cells(1), (QStringList{"Формула", "@SUM(1+1)*cmd|' /C calc'!A0"}));
    QCOMPARE(cells(2), (QStringList{"Единица", "a\"b", "'=x", "'x"}));
    QCOMPARE(cells(3), (QStringList{"1", "-3.0"}));
    QCOMPARE(readWorkbook(path("q.xlsx"))["sheets"].toArray().at(0).toObject()["formulas"].toInt(),
             0);
}

void TestResultSaver::sheetTitlesTheWorkbookRefuses()
{
    // Duplicates, a refused character and no title at all: numbered sheets, nothing lost.
    QVERIFY(saver->saveSheetsToXLS(path("t.xlsx"), {"a", "a", "x:y", ""},
                                   {"1;a\n", "2;b\n", "3;c\n", "4;d\n"}));
    QStringList titles;
    for (const QJsonValue &sheet : readWorkbook(path("t.xlsx"))["sheets"].toArray())
        titles << sheet.toObject()["title"].toString();
    QCOMPARE(titles, (QStringList{"a", "Лист 2", "Лист 3", "Лист 4"}));
}

void TestResultSaver::studySheetAfterTheTables()
{
    StudyRecord study;
    study.kind = StudyRecord::Type1;
    study.parts = 1;
    study.trials = 2;
    study.appraisers = QStringList{"A"};
    study.unit = QStringLiteral("мкм");
    const QVector<double> values{25.1, 24.9};
    saver->extraSheets = [&](lxw_workbook *book) { return addStudySheet(book, study, values); };
    auto titles = [this](const QString &file) {
        QStringList out;
        for (const QJsonValue &sheet : readWorkbook(path(file))["sheets"].toArray())
            out << sheet.toObject()["title"].toString();
        return out;
    };
    // After the tables' sheets; a window named so keeps its title and the study's is numbered.
    QVERIFY(saver->saveSheetsToXLS(path("s.xlsx"), {"Тип 1"}, {"1;a\n"}));
    QCOMPARE(titles("s.xlsx"), (QStringList{"Тип 1", "Тип 1 2"}));
    // A window whose table is empty while its study runs still writes the study.
    QVERIFY(saver->saveSheetsToXLS(path("e.xlsx"), QStringList(), QStringList()));
    QCOMPARE(titles("e.xlsx"), QStringList{"Тип 1"});
    // Not set, nothing of it.
    saver->extraSheets = ExtraSheets();
    QVERIFY(saver->saveSheetsToXLS(path("n.xlsx"), {"a"}, {"1;a\n"}));
    QCOMPARE(titles("n.xlsx"), QStringList{"a"});
    QVERIFY(!saver->saveSheetsToXLS(path("none.xlsx"), QStringList(), QStringList()));
}

namespace
{

QString chars(std::initializer_list<ushort> codes)
{
    QString s;
    for (ushort c : codes)
        s.append(QChar(c));
    return s;
}

// A name with every kind of character XML 1.0 does not allow (from a hand-edited settings
// file), beside the allowed ones around them: tab, carriage return, a pair outside the BMP.
const QString hostileName = QStringLiteral("Вал") + chars({0x01, 0x08, 0x0B, 0x0C, 0x1F}) +
                            QStringLiteral("\t") + chars({0xFFFE, 0xFFFF}) + QStringLiteral("a") +
                            chars({0xD800}) + QStringLiteral("b") + chars({0xDC00}) +
                            QStringLiteral("\r\U0001F600 _x0041_");
const QString hostileShown =
    QStringLiteral("Вал") + chars({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}) + QStringLiteral("\t") +
    chars({0xFFFD, 0xFFFD}) + QStringLiteral("a") + chars({0xFFFD}) + QStringLiteral("b") +
    chars({0xFFFD}) + QStringLiteral("\r\U0001F600 _x0041_");

// A cell's text as a spreadsheet program shows it: _xHHHH_ stands for one character.
QString decodedCell(const QString &stored)
{
    static const QRegularExpression escape(QStringLiteral("_x([0-9A-Fa-f]{4})_"));
    QString out;
    int from = 0;
    auto it = escape.globalMatch(stored);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += stored.mid(from, m.capturedStart() - from);
        out += QChar(ushort(m.captured(1).toUInt(nullptr, 16)));
        from = m.capturedEnd();
    }
    return out + stored.mid(from);
}

} // namespace

void TestResultSaver::xmlForbiddenText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("cell");
    QTest::newRow("ordinary") << "Вал 1; мкм"
                              << "Вал 1; мкм"
                              << "Вал 1; мкм";
    QTest::newRow("allowed controls") << "a\tb\nc\rd"
                                      << "a\tb\nc\rd"
                                      << "a\tb\nc\rd";
    QTest::newRow("C0 controls") << chars({0, 1, 0x1F, 'x', 0x7F})
                                 << chars({0xFFFD, 0xFFFD, 0xFFFD, 'x', 0x7F})
                                 << chars({0xFFFD, 0xFFFD, 0xFFFD, 'x', 0x7F});
    QTest::newRow("non-characters") << chars({0xFFFE, 'x', 0xFFFF}) << chars({0xFFFD, 'x', 0xFFFD})
                                    << chars({0xFFFD, 'x', 0xFFFD});
    QTest::newRow("lone surrogates")
        << chars({0xDC00, 0xD800, 'x', 0xD800}) << chars({0xFFFD, 0xFFFD, 'x', 0xFFFD})
        << chars({0xFFFD, 0xFFFD, 'x', 0xFFFD});
    QTest::newRow("pair kept") << "\U0001F600"
                               << "\U0001F600"
                               << "\U0001F600";
    QTest::newRow("escape pattern") << "_x0041_ _X0041_ _x00g1_ _x004F_x0041_"
                                    << "_x0041_ _X0041_ _x00g1_ _x004F_x0041_"
                                    << "_x005F_x0041_ _X0041_ _x00g1_ _x005F_x004F_x005F_x0041_";
}

void TestResultSaver::xmlForbiddenText()
{
    QFETCH(QString, text);
    QTEST(xlsxPlainText(text), "plain");
    QTEST(xlsxCellText(text), "cell");
}

// A workbook with a hostile name in a cell, the sheet name and the author opens in openpyxl:
// the parts are well-formed, and every cell reads as written but for the characters replaced.
void TestResultSaver::xmlForbiddenTextReadsBack()
{
    const QString table = QStringLiteral("Наименование индикатора;\"") + hostileName +
                          QStringLiteral("\"\nЕдиница измерения;") + chars({0xFFFF}) +
                          QStringLiteral("мкм\n1;12.5\n");
    QVERIFY(saver->saveSheetsToXLS(path("hostile.xlsx"),
                                   {QStringLiteral("Лист") + chars({0xFFFE, 0x01})}, {table}));
    const QJsonObject book = readWorkbook(path("hostile.xlsx"));
    QVERIFY2(!book.isEmpty(), "openpyxl cannot read the workbook");
    const QJsonObject sheet = book["sheets"].toArray().at(0).toObject();
    QCOMPARE(sheet["title"].toString(), QStringLiteral("Лист") + chars({0xFFFD, 0xFFFD}));
    const QJsonArray rows = sheet["rows"].toArray();
    QCOMPARE(rows.size(), 4);
    QCOMPARE(decodedCell(rows.at(0).toArray().at(1).toArray().at(0).toString()), hostileShown);
    QCOMPARE(rows.at(1).toArray().at(1).toArray().at(0).toString(),
             chars({0xFFFD}) + QStringLiteral("мкм"));
    QCOMPARE(rows.at(2).toArray().at(1).toArray().at(0).toString(), QStringLiteral("12.5"));

    // Document properties: the author is ours, but what goes there passes the same way.
    const QString propsPath = path("author.xlsx");
    lxw_workbook *wb = workbook_new(propsPath.toUtf8().constData());
    QVERIFY(wb);
    QByteArray author = xlsxPlainText(hostileName).toUtf8();
    lxw_doc_properties properties{};
    properties.author = author.data();
    properties.title = author.data();
    QCOMPARE(workbook_set_properties(wb, &properties), LXW_NO_ERROR);
    workbook_add_worksheet(wb, xlsxPlainText(hostileName.left(12)).toUtf8().constData());
    QCOMPARE(workbook_close(wb), LXW_NO_ERROR);
    const QJsonObject props = readWorkbook(propsPath);
    QVERIFY2(!props.isEmpty(), "openpyxl cannot read the document properties");
    // XML reads a carriage return in element text as a line feed.
    QCOMPARE(props["author"].toString(), QString(hostileShown).replace('\r', '\n'));
}

// LibreOffice opens and converts it too (where it is installed).
void TestResultSaver::xmlForbiddenTextConvertsInOffice()
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        QSKIP("LibreOffice (soffice) is not installed");
    QVERIFY(saver->saveSheetsToXLS(path("office.xlsx"), {QStringLiteral("Лист") + chars({0xFFFE})},
                                   {QStringLiteral("Наименование индикатора;\"") + hostileName +
                                    QStringLiteral("\"\n1;12.5\n")}));
    QProcess p;
    // A profile of its own: a running office or another test does not share it.
    p.start(soffice, {QStringLiteral("-env:UserInstallation=file://") + path("office-profile"),
                      QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                      QStringLiteral("csv:Text - txt - csv (StarCalc):59,34,76"),
                      QStringLiteral("--outdir"), path("office-out"), path("office.xlsx")});
    QVERIFY(p.waitForFinished(180000));
    QCOMPARE(p.exitCode(), 0);
    const QString csv = QString::fromUtf8(readAll(path("office-out/office.csv")));
    QVERIFY2(csv.contains(QStringLiteral("Вал")) && csv.contains(QStringLiteral("12.5")),
             qPrintable(csv + QString::fromLocal8Bit(p.readAllStandardError())));
}

void TestResultSaver::autoSaveBookTitles_data()
{
    QTest::addColumn<QStringList>("names"); // of windows 0, 1, ... sharing one file
    QTest::addColumn<QStringList>("titles");
    QTest::newRow("one window") << QStringList{"Вал"} << QStringList{"Лист 1"};
    QTest::newRow("two of one name") << QStringList{"Вал", "Вал"} << QStringList{"Вал 1", "Вал 2"};
    QTest::newRow("characters a sheet title refuses")
        << QStringList{"a:b/c", "[x]*?\\"} << QStringList{"a_b_c 1", "_x____ 2"};
    QTest::newRow("long names keep their number")
        << QStringList{QString(40, 'w'), "'quoted'"}
        << QStringList{QString(29, 'w') + " 1", "_quoted_ 2"};
    QTest::newRow("names of the statistics sheets")
        << QStringList{"Статистика", "данные"} << QStringList{"Статистика 1_", "данные 2_"};
}

void TestResultSaver::autoSaveBookTitles()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, titles);
    AutoSaveBook::clear();
    const QString file = path("book.xlsx");
    for (int i = 0; i < names.size(); ++i)
        AutoSaveBook::setTables(file, i, names[i], {QStringLiteral("%1;x\n").arg(i)});
    QStringList gotTitles, tables;
    AutoSaveBook::sheets(file, &gotTitles, &tables);
    QCOMPARE(gotTitles, titles);
    QCOMPARE(tables.size(), names.size());
    // The workbook takes every one of them as it is.
    QVERIFY(saver->saveSheetsToXLS(file, gotTitles, tables));
    QStringList written;
    for (const QJsonValue &sheet : readWorkbook(file)["sheets"].toArray())
        written << sheet.toObject()["title"].toString();
    QCOMPARE(written, titles);
    AutoSaveBook::forget(path("./book.xlsx"), 0);
    AutoSaveBook::sheets(file, &gotTitles, &tables);
    QCOMPARE(tables.size(), names.size() - 1);
    AutoSaveBook::clear();
}

void TestResultSaver::leftoversOfCutSavesAreRemoved()
{
    // A save cut short by a killed program leaves its temporary file; the next save of the
    // same workbook clears it, and touches nothing that is not its own.
    const QStringList stale = {".auto.xlsx.0badc0de.tmp", ".auto.xlsx.12345678.tmp"};
    const QStringList foreign = {".auto.xlsx.notmine.tmp", ".other.xlsx.0badc0de.tmp",
                                 "auto.xlsx.0badc0de.tmp"};
    for (const QString &name : stale + foreign) {
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("PK broken");
    }
    saver->pendingTables = QStringList{rangeTable(2)};
    QVERIFY(saver->saveToXLS(path("auto.xlsx")));
    verifyWorkbook(path("auto.xlsx"), {rangeTable(2)});
    for (const QString &name : stale)
        QVERIFY2(!QFile::exists(path(name)), qPrintable(name));
    for (const QString &name : foreign)
        QVERIFY2(QFile::exists(path(name)), qPrintable(name));
}

void TestResultSaver::savesThroughLink_data()
{
    QTest::addColumn<bool>("xlsx");
    QTest::newRow("xlsx") << true;
    QTest::newRow("csv") << false;
}

void TestResultSaver::savesThroughLink()
{
    QFETCH(bool, xlsx);
    QVERIFY(QDir().mkpath(path("real")));
    const QString real = path(xlsx ? "real/t.xlsx" : "real/t.csv");
    const QString link = path(xlsx ? "link.xlsx" : "link.csv");
    QFile old(real);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.close();
    QVERIFY(QFile::link(real, link));
    saver->pendingTables = QStringList{shaftTable};
    QVERIFY(xlsx ? saver->saveToXLS(link) : saver->saveToCSV(link));
    QVERIFY(QFileInfo(link).isSymLink());
    if (xlsx)
        verifyWorkbook(real, {shaftTable});
    else
        QCOMPARE(readAll(real), shaftCsv);
    QVERIFY(strayFiles(real).isEmpty());
}

void TestResultSaver::emptyPendingWritesNothing_data()
{
    QTest::addColumn<bool>("xlsx");
    QTest::newRow("xlsx") << true;
    QTest::newRow("csv") << false;
}

void TestResultSaver::emptyPendingWritesNothing()
{
    QFETCH(bool, xlsx);
    QVERIFY(!(xlsx ? saver->saveToXLS(path("new")) : saver->saveToCSV(path("new"))));
    QVERIFY(!QFile::exists(path("new")));
    // An old file is not replaced by an empty one.
    QFile old(path("old"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    QVERIFY(!(xlsx ? saver->saveToXLS(path("old"), false) : saver->saveToCSV(path("old"), false)));
    QCOMPARE(readAll(path("old")), QByteArray("old"));
    QCOMPARE(boxes->count(), 0);
}

void TestResultSaver::chartSaves_data()
{
    QTest::addColumn<bool>("xlsx");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("csv") << false << "Таблица (*.csv)"
                         << "csv";
    QTest::newRow("xlsx") << true << "Таблица (*.xlsx)"
                          << "xlsx";
}

void TestResultSaver::chartSaves()
{
    QFETCH(bool, xlsx);
    QFETCH(QString, filter);
    QFETCH(QString, suffix);
    const QString chart = QStringLiteral("Формула;Вал : 1 * Д1\nРежим;Ручной\n"
                                         "Единица измерения;мкм\n\nПроизведено замеров;1\n\n"
                                         "Время замера;Измеренное значение\n08:00:00.125;1.50\n");
    auto save = [&](const QString &text) {
        xlsx ? saver->saveChartToXLS(text) : saver->saveChartToCSV(text);
    };
    // Cancelled: nothing waits.
    save(chart);
    QCOMPARE(dialogs->askedFilters, QStringList{filter});
    QCOMPARE(dialogs->askedSuffix, suffix);
    QVERIFY(saver->pendingTables.isEmpty());

    dialogs->answer = path("chart." + suffix);
    save(chart);
    QVERIFY(saver->pendingTables.isEmpty());
    if (xlsx) {
        verifyWorkbook(dialogs->answer, {chart});
    } else {
        QCOMPARE(QString::fromUtf8(readAll(dialogs->answer)),
                 QString(chart).replace('.', ',') + "\n\n");
    }
}

void TestResultSaver::streamedChartTable_data()
{
    QTest::addColumn<bool>("xlsx");
    QTest::addColumn<int>("points");
    QTest::newRow("csv, no point") << false << 0;
    QTest::newRow("csv, many pieces") << false << 20000;
    QTest::newRow("xlsx, one point") << true << 1;
    QTest::newRow("xlsx, many pieces") << true << 20000;
}

// Written from the store piece by piece, a chart gives the very file its whole text gives;
// one that cannot be written is told and stays in its store, not one big waiting text.
void TestResultSaver::streamedChartTable()
{
    QFETCH(bool, xlsx);
    QFETCH(int, points);
    ChartStore store;
    for (int i = 0; i < points; ++i)
        store.appendAt(1.6e12 + i * 137.0, std::sin(i / 30.0) * 40 + (i % 9) * 0.001);
    const QString header = QStringLiteral("Формула;Вал : 0.5 * Д1\nРежим;Ручной\n\n"
                                          "Время замера;Измеренное значение\n");
    const QString text = store.tableText(header, 3);
    ChartTableSource table(header, &store, 3);
    QCOMPARE(table.wholeText(), text);

    const QString suffix = xlsx ? ".xlsx" : ".csv";
    dialogs->answer = path("stream" + suffix);
    xlsx ? saver->saveChartToXLS(table) : saver->saveChartToCSV(table);
    QVERIFY(saver->pendingTables.isEmpty());
    saver->pendingTables << text;
    QVERIFY(xlsx ? saver->saveToXLS(path("text" + suffix)) : saver->saveToCSV(path("text" + suffix)));
    if (xlsx) {
        verifyWorkbook(path("stream.xlsx"), {text});
    } else {
        QCOMPARE(readAll(path("stream.csv")), readAll(path("text.csv")));
        QCOMPARE(readAll(path("stream.csv")), QString(text).replace('.', ',').toUtf8() + "\n\n");
    }

    saver->pendingTables << shaftTable;
    dialogs->answer = path("missing/dir/t" + suffix);
    xlsx ? saver->saveChartToXLS(table) : saver->saveChartToCSV(table);
    QCOMPARE(boxes->count(), 1);
    QCOMPARE(boxes->last().title, QStringLiteral("Проблема записи"));
    QVERIFY(!saver->lastError().isEmpty());
    QCOMPARE(saver->pendingTables, QStringList{shaftTable});
    QCOMPARE(store.count(), points);
    QCOMPARE(table.wholeText(), text);
}

void TestResultSaver::selectAutoSaveFile()
{
    QCOMPARE(saver->autoSaveFile, QStringLiteral("indicator.xlsx"));
    saver->selectAutoSaveFile();
    QCOMPARE(dialogs->askedCaption, QStringLiteral("Выберите файл для автосохранения"));
    QCOMPARE(dialogs->askedDir, QStringLiteral("indicator.xlsx"));
    QCOMPARE(dialogs->askedFilter, QStringLiteral("Excel file (*.xlsx)"));
    QCOMPARE(saver->autoSaveFile, QStringLiteral("indicator.xlsx"));

    dialogs->getSaveAnswer = path("auto.xlsx");
    saver->selectAutoSaveFile();
    QCOMPARE(saver->autoSaveFile, path("auto.xlsx"));
    QCOMPARE(dialogs->getSaveDialogs, 2);
}

void TestResultSaver::addObstacleRows()
{
    QTest::addColumn<Obstacle>("obstacle");
    QTest::newRow("parent is a file") << Obstacle::ParentIsFile;
    QTest::newRow("directory in place") << Obstacle::DirectoryInPlace;
    QTest::newRow("under /proc") << Obstacle::UnderProc;
    QTest::newRow("read-only mount") << Obstacle::ReadOnlyMount;
    QTest::newRow("immutable file") << Obstacle::Immutable;
}

void TestResultSaver::csvFailureKeepsTables_data()
{
    addObstacleRows();
}

void TestResultSaver::csvFailureKeepsTables()
{
    QFETCH(Obstacle, obstacle);
    Place place{tmp->path()};
    const QByteArray old = "old;1,5\n";
    place.block(obstacle, old, ".csv");
    if (!place.skip.isEmpty())
        QSKIP(qPrintable(place.skip));
    const QString target = place.target;
    dialogs->answer = target;
    QCOMPARE(saver->saveMeas(shaftTable), ResultSaver::Outcome::Failed);
    QCOMPARE(boxes->count(), 1);
    QCOMPARE(boxes->last().title, QStringLiteral("Проблема записи"));
    QCOMPARE(boxes->last().text, QStringLiteral("Невозможна запись в файл %1:\n%2.")
                                     .arg(QDir::toNativeSeparators(target), saver->lastError()));
    QVERIFY(!saver->lastError().isEmpty());
    // The caller keeps the table that was not written, so it is not pending here as well.
    QVERIFY(saver->pendingTables.isEmpty());
    if (place.canHoldOld(obstacle))
        QCOMPARE(readAll(target), old);
    else
        QVERIFY(!QFileInfo(target).isFile());
    QVERIFY(strayFiles(target).isEmpty() || obstacle == Obstacle::UnderProc);

    // A chart text left pending by a failure still goes first into the next file.
    saver->pendingTables = QStringList{shaftTable};
    dialogs->answer = path("both.csv");
    QCOMPARE(saver->saveMeas(rangeTable(2)), ResultSaver::Outcome::Written);
    QCOMPARE(boxes->count(), 1);
    QVERIFY(saver->pendingTables.isEmpty());
    QCOMPARE(readAll(path("both.csv")),
             shaftCsv + QString(rangeTable(2)).replace('.', ',').toUtf8() + "\n\n");
    QVERIFY(saver->lastError().isEmpty());
}

void TestResultSaver::autoSaveToBlockedTarget_data()
{
    addObstacleRows();
}

void TestResultSaver::autoSaveToBlockedTarget()
{
    QFETCH(Obstacle, obstacle);
    Place place{tmp->path()};
    // An old workbook, written by the saver itself where the place can hold one.
    QByteArray old;
    if (place.canHoldOld(obstacle)) {
        saver->pendingTables = QStringList{QStringLiteral("old;1.5\n")};
        // Elsewhere, so that nothing but the target is beside it.
        QVERIFY(QDir().mkpath(path("source")));
        QVERIFY(saver->saveToXLS(path("source/old.xlsx")));
        old = readAll(path("source/old.xlsx"));
        QVERIFY(old.startsWith("PK"));
    }
    place.block(obstacle, old, ".xlsx");
    if (!place.skip.isEmpty())
        QSKIP(qPrintable(place.skip));
    // As the window auto-saves: the whole workbook written again, silently.
    const QStringList tables = {shaftTable, rangeTable(1), rangeTable(4)};
    const QStringList titles = {"Лист 1", "Лист 2", "Лист 3"};
    QVERIFY(!saver->saveSheetsToXLS(place.target, titles.mid(0, 1), tables.mid(0, 1)));
    QVERIFY(!saver->saveSheetsToXLS(place.target, titles.mid(0, 2), tables.mid(0, 2)));
    QCOMPARE(boxes->count(), 0);
    QVERIFY(!saver->lastError().isEmpty());
    QVERIFY(saver->pendingTables.isEmpty());
    if (place.canHoldOld(obstacle)) {
        QCOMPARE(readAll(place.target), old);
        QVERIFY(strayFiles(place.target).isEmpty());
    } else {
        QVERIFY(!QFileInfo(place.target).isFile());
    }

    const QString healed = place.unblock(obstacle);
    QVERIFY(saver->saveSheetsToXLS(healed, titles, tables));
    QCOMPARE(boxes->count(), 0);
    QVERIFY(saver->lastError().isEmpty());
    verifyWorkbook(healed, tables);
    QVERIFY(strayFiles(healed).isEmpty());
}

void TestResultSaver::dialogXlsxFailureWarns()
{
    Place place{tmp->path()};
    place.block(Obstacle::DirectoryInPlace, QByteArray(), ".xlsx");
    dialogs->answer = place.target;
    saver->saveMeas(shaftTable);
    QCOMPARE(boxes->count(), 1);
    QCOMPARE(boxes->last().title, QStringLiteral("Проблема записи"));
    QVERIFY(boxes->last().text.startsWith(QStringLiteral("Невозможна запись в файл %1:\n")
                                              .arg(QDir::toNativeSeparators(dialogs->answer))));
    QVERIFY(saver->pendingTables.isEmpty());
}

// A file name is shown as it is, markup and all.
void TestResultSaver::failureMessageShowsNameAsTyped()
{
    dialogs->answer = path("missing/<img src=\"x.png\"><b>x</b>.csv");
    saver->saveMeas(shaftTable);
    QCOMPARE(boxes->count(), 1);
    QVERIFY(boxes->last().text.contains(QStringLiteral("<img src=\"x.png\"><b>x</b>.csv")));
    QCOMPARE(boxes->last().format, Qt::PlainText);
}

void TestResultSaver::fullDiskKeepsOldFile_data()
{
    QTest::addColumn<bool>("xlsx");
    QTest::addColumn<bool>("interactive");
    QTest::newRow("xlsx auto-save") << true << false;
    QTest::newRow("xlsx through the dialog") << true << true;
    QTest::newRow("csv through the dialog") << false << true;
}

void TestResultSaver::fullDiskKeepsOldFile()
{
    QFETCH(bool, xlsx);
    QFETCH(bool, interactive);
    if (geteuid() != 0)
        QSKIP("a small tmpfs needs root to be mounted");
    Place place{tmp->path()};
    const QString mnt = tmp->filePath("mnt");
    QDir().mkpath(mnt);
    if (!run("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", mnt}))
        QSKIP("tmpfs cannot be mounted here");
    place.mounted = true;
    const QString target = mnt + (xlsx ? "/table.xlsx" : "/table.csv");

    auto save = [&](bool inter) {
        return xlsx ? saver->saveToXLS(target, inter) : saver->saveToCSV(target, inter);
    };
    saver->pendingTables = QStringList{shaftTable};
    QVERIFY(save(false));
    const QByteArray old = readAll(target);
    QVERIFY(!old.isEmpty());

    // Digits that do not compress: far more than the 64 KiB there are.
    QString big = QStringLiteral("Номер замера;Время замера;Измеренное значение\n");
    auto *random = QRandomGenerator::global();
    for (int i = 0; i < 12000; ++i)
        big += QStringLiteral("%1;%2;%3.%4\n")
                   .arg(i + 1)
                   .arg(random->generate())
                   .arg(random->bounded(1000))
                   .arg(random->generate() % 100000);
    saver->pendingTables = QStringList{big};
    QVERIFY(!save(interactive));
    QCOMPARE(saver->pendingTables, QStringList{big});
    QCOMPARE(readAll(target), old);
    QVERIFY2(strayFiles(target).isEmpty(), qPrintable(strayFiles(target).join(' ')));
    QCOMPARE(boxes->count(), interactive ? 1 : 0);
    if (interactive)
        QCOMPARE(boxes->last().title, QStringLiteral("Проблема записи"));
    if (xlsx)
        verifyWorkbook(target, {shaftTable});
}

QTEST_MAIN(TestResultSaver)
#include "tst_resultsaver.moc"

// Time and peak memory of writing result tables: 10 000 measurements and 1 000 000 chart
// points, as CSV and as XLSX. Each case runs in a process of its own so that the peak
// resident size (ru_maxrss) belongs to that case alone. The "store" cases export 1 000 000
// recorded chart points the way the indicator window does (streamed from the chart's store
// where this build has that, else through the table text) and print the memory above the
// stored points during and after the export.
//
// The "table" cases save a window's measurement table of 1 000 000 rows the way the window
// does: through the save dialog as CSV and as XLSX, and by auto-save. The rows are in the
// window before (restored from the journal where this build has one, else put into the
// scene's table); then the save runs. Printed: its time, the peak resident size above what
// the window held before (the peak is reset first), and what is left after it: the resident
// size after the save minus that of a twin process whose table was emptied without a save
// (a save empties the table too). Resident sizes are taken after malloc_trim, so freed heap
// the allocator kept does not count.
//
//   bench_saving [--only table|chart] [--repeat N] [--rows R] [directory]
//                                runs the cases (all by default; the table cases N times,
//                                default 3, with the median, of R rows, default 1 000 000),
//                                writing into directory
//                                (default: a temporary directory in the current one)

#include "chartstore.h"
#include "indicator.h"
#include "resultdialogs.h"
#include "resultsaver.h"
#include "telvosettings.h"
#if __has_include("tablesource.h")
#include "tablesource.h"
#define HAVE_TABLE_SOURCE 1
#endif
#if __has_include("measurementkeeper.h")
#include "autosavebook.h"
#include "journal.h"
#include "measurementkeeper.h"
#include "processitems.h"
#define HAVE_JOURNAL 1
#include <QSqlDatabase>
#include <QSqlQuery>
#endif
#if __has_include("measrows.h")
#include "measrows.h"
#define HAVE_MEAS_ROWS 1
#endif

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWidget>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTime>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Measurement table text of the indicator scene, single mode, three decimals.
QString measTable(int count)
{
    QString t = QStringLiteral("Наименование индикатора;Вал\nФормула;2 * Д1 + 0.5\n"
                               "Режим;Ручное измерение\nЕдиница измерения;мкм\n\n"
                               "Произведено замеров;%1\nВерхнее предельное значение;50\n"
                               "Нижнее предельное значение;-50\n\n"
                               "Номер замера;Время замера;Измеренное значение\n")
                    .arg(count);
    QTime time(8, 0);
    for (int i = 0; i < count; ++i) {
        t += QString::number(i + 1) + ';' + time.addMSecs(i * 1370).toString("hh:mm:ss.zzz") + ';' +
             QString::number(-50 + (i * 7919 % 100000) / 1000.0, 'f', 3) + '\n';
    }
    return t;
}

// Chart table text, tolerance control on, 100 ms interval, two decimals.
QString chartTable(int count)
{
    QString t = QStringLiteral("Формула;Вал : 2 * Д1 + 0.5\nРежим;Автоматический\n"
                               "Единица измерения;мкм\n\nПроизведено замеров;%1\n"
                               "Верхнее допустимое значение;30\nНижнее допустимое значение;-30\n\n"
                               "Время замера;Измеренное значение\n")
                    .arg(count);
    t.reserve(t.size() + count * 20);
    QTime time(8, 0);
    for (int i = 0; i < count; ++i) {
        t += time.addMSecs(i * 100).toString("hh:mm:ss.zzz") + ';' +
             QString::number(-30 + (i * 7919 % 6000) / 100.0, 'f', 2) + '\n';
    }
    return t;
}

double residentMiB()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / 1048576 : 0;
}

// The chart's export from its store of recorded points, as the window runs it.
int runStoreCase(bool xlsx, int count, const QString &dir)
{
    ChartStore store;
    const qint64 start = 1700000000000LL;
    for (int i = 0; i < count; ++i)
        store.appendAt(double(start + qint64(i) * 100), 40 * std::sin(i / 50.0) + (i % 7) * 0.125);
    const QString header = QStringLiteral("Формула;Вал : 2 * Д1 + 0.5\nРежим;Автоматический\n"
                                          "Единица измерения;мкм\n\nПроизведено замеров;%1\n\n"
                                          "Время замера;Измеренное значение\n")
                               .arg(count);
    const double stored = residentMiB();
    const long peakBefore = peakKiB();
    const QString file = QDir(dir).filePath(xlsx ? "store.xlsx" : "store.csv");
    ResultSaver saver(nullptr);
    QElapsedTimer timer;
    timer.start();
#ifdef HAVE_TABLE_SOURCE
    const char *how = "streamed";
    ChartTableSource table(header, &store, 2);
    const bool ok = xlsx ? saver.saveToXLS(file, false, &table) : saver.saveToCSV(file, false, &table);
#else
    const char *how = "as text";
    saver.pendingTables << store.tableText(header, 2);
    const bool ok = xlsx ? saver.saveToXLS(file, false) : saver.saveToCSV(file, false);
#endif
    const qint64 ms = timer.elapsed();
    const double after = residentMiB();
    // ru_maxrss only grows: the peak above the stored points, if the export raised it
    const double peakAbove = qMax(0.0, peakKiB() / 1024.0 - qMax(stored, peakBefore / 1024.0));
    std::printf("%-12s %9d points %s  %-8s %8lld ms  file %8.1f MiB  store %6.1f MiB  peak "
                "above store %6.1f MiB  left after %6.1f MiB\n",
                xlsx ? "store-xlsx" : "store-csv", count, ok ? "ok    " : "FAILED", how,
                static_cast<long long>(ms), QFileInfo(file).size() / 1048576.0,
                store.memoryBytes() / 1048576.0, peakAbove, after - stored);
    std::fflush(stdout);
    QFile::remove(file);
    return ok ? 0 : 1;
}

// The save dialog, answered at once with the file the case writes.
class AnsweringDialogs : public ResultDialogs
{
public:
    QString file;
    QString saveFileName(QWidget *, const QStringList &filters, const QString &,
                         QString *selectedFilter) override
    {
        if (selectedFilter)
            *selectedFilter = filters.value(file.endsWith(".csv") ? 1 : 0);
        return file;
    }
    QString getSaveFileName(QWidget *, const QString &, const QString &, const QString &) override
    {
        return file;
    }
    bool print(QPrinter *, QWidget *) override { return false; }
};

double statusMiB(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

// Resident size once the allocator has given back what it could.
double trimmedResidentMiB()
{
    malloc_trim(0);
    return residentMiB();
}

// The peak resident size (VmHWM) starts again from the current one.
bool resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

double valueOf(int i) { return ((i * 7919LL) % 100000) / 1000.0 - 50; }

#ifdef HAVE_JOURNAL
// Unsaved rows of window 0 put into the journal in one transaction (one synced commit per row
// would take hours); the window restores them when it opens.
bool fillJournal(const QString &path, int rows)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "fill");
        db.setDatabaseName(path);
        if (!db.open())
            return false;
        QSqlQuery q(db);
        db.transaction();
        q.exec(QStringLiteral("INSERT INTO run (indicator, started_at) VALUES (0, '%1')")
                   .arg(journalTimeText(QDateTime::currentDateTime())));
        const qint64 run = q.lastInsertId().toLongLong();
        q.prepare(QStringLiteral("INSERT INTO measurement (indicator, run, formula_name, taken_at, "
                                 "mode, value, unit, low_limit, high_limit, verdict) VALUES "
                                 "(0, ?, 'bench', ?, 'single', ?, 'мкм', -50, 50, 'in')"));
        const QDateTime start = QDateTime::currentDateTime().addSecs(-2 * rows);
        for (int i = 0; i < rows; ++i) {
            q.bindValue(0, run);
            q.bindValue(1, journalTimeText(start.addMSecs(qint64(i) * 1370)));
            q.bindValue(2, valueOf(i));
            q.exec();
        }
        ok = db.commit();
    }
    QSqlDatabase::removeDatabase("fill");
    return ok;
}
#endif

int tableCount(QObject *root)
{
    QObject *m = root->findChild<QObject *>(QStringLiteral("lmMeasData"));
    return m ? m->property("count").toInt() : -1;
}

// The file written as the window's save writes it, without the rest of the save (the dialog,
// marking the rows saved, emptying the table): the export alone.
bool exportOnly(Indicator *ind, QObject *root, bool csv, bool autoSave, const QString &file,
                const char **how)
{
    ResultSaver saver(nullptr);
#ifdef HAVE_MEAS_ROWS
    *how = "streamed";
    MeasurementKeeper *keeper = ind->Keeper();
    if (autoSave) {
        AutoSaveBook::setRun(file, 0, QStringLiteral("bench"), keeper);
        QStringList titles;
        std::vector<std::unique_ptr<TableSource>> tables;
        QList<ProcessTable> process;
        AutoSaveBook::sheets(file, &titles, &tables, &process);
        return saver.saveSheetsToXLS(file, titles, tables, process);
    }
    auto *model = root->findChild<QAbstractItemModel *>(QStringLiteral("lmMeasData"));
    auto rows = std::make_shared<ModelMeasRows>(model);
    MeasTableSource text(keeper->tableHeader(false), rows, false,
                         root->findChild<QObject *>("inputIndicator")->property("accuracy").toInt());
    if (csv)
        return saver.saveToCSV(file, false, &text);
    ProcessTable table = root->findChild<ProcessData *>(QStringLiteral("processData"))->table();
    table.source = rows;
    saver.pendingProcess << table;
    return saver.saveToXLS(file, false, &text);
#elif defined(HAVE_JOURNAL)
    *how = "as text";
    MeasurementKeeper *keeper = ind->Keeper();
    if (autoSave) {
        // The window's run and its rows for the statistics, as the window made them.
        ProcessTable run = root->findChild<ProcessData *>(QStringLiteral("processData"))->table();
        run.rows.clear();
        for (const JournalRow &r : keeper->runRows()) {
            ProcessTable::Row row;
            row.time = r.takenAt;
            row.value = r.value;
            row.min = r.min;
            row.max = r.max;
            row.deviation = r.deviation;
            run.rows.append(row);
        }
        AutoSaveBook::setTables(file, 0, QStringLiteral("bench"), keeper->bookTables(), run);
        QStringList titles, tables;
        QList<ProcessTable> process;
        AutoSaveBook::sheets(file, &titles, &tables, &process);
        return saver.saveSheetsToXLS(file, titles, tables, process);
    }
    QMetaObject::invokeMethod(root, "fillTxtCsvForSave");
    saver.pendingTables << root->property("textcsv").toString();
    if (csv)
        return saver.saveToCSV(file, false);
    saver.pendingProcess << root->findChild<ProcessData *>(QStringLiteral("processData"))->table();
    return saver.saveToXLS(file, false);
#else
    Q_UNUSED(ind);
    Q_UNUSED(autoSave);
    *how = "as text";
    QMetaObject::invokeMethod(root, "fillTxtCsvForSave");
    saver.pendingTables << root->property("textcsv").toString();
    return csv ? saver.saveToCSV(file, false) : saver.saveToXLS(file, false);
#endif
}

// kind: table-csv, table-xlsx (save dialog) or table-auto; control: the table is emptied
// without a save, for what a save leaves behind; exportOnly: only the file is written.
int runTableCase(const QString &kind, int count, const QString &dir, bool control,
                 bool onlyExport = false)
{
    QDir::setCurrent(dir);
    QDir().mkpath(QStringLiteral("case"));
    QDir::setCurrent(QStringLiteral("case"));
    for (const QString &f : QDir().entryList(QDir::Files | QDir::Hidden))
        QFile::remove(f);
    TelvoSettings::setInstance(new TelvoSettings(QDir::current().filePath("telvo.ini"), qApp));
    const bool csv = kind.endsWith("csv");
    const bool autoSave = kind.endsWith("auto");
    const QString file = QDir::current().filePath(csv ? "table.csv" : "table.xlsx");
    AnsweringDialogs dialogs;
    dialogs.file = file;
    QElapsedTimer fillTimer;
    fillTimer.start();
#ifdef HAVE_JOURNAL
    const char *how = "journal";
    ResultSaver::setDefaultDialogs(&dialogs);
    Journal *journal = Journal::instance();
    if (!journal->isWorking() || !fillJournal(journal->path(), count)) {
        std::printf("cannot fill the journal\n");
        return 1;
    }
    auto *ind = new Indicator(nullptr, 0);
    QObject *root = ind->SceneWidget()->rootObject();
#else
    const char *how = "scene";
    auto *ind = new Indicator(nullptr, 0);
    QObject *root = ind->SceneWidget()->rootObject();
    QQmlExpression fill(qmlContext(root), root,
                        QStringLiteral("(function(n) { var t0 = Date.now() - 2000 * n;"
                                       " for (var i = 0; i < n; ++i) lmMeasData.append({"
                                       "'time': new Date(t0 + i * 1370),"
                                       "'meas': ((i * 7919) % 100000) / 1000 - 50 });"
                                       " return lmMeasData.count })(%1)")
                            .arg(count));
    fill.evaluate();
#endif
    if (tableCount(root) != count) {
        std::printf("the table holds %d rows, not %d\n", tableCount(root), count);
        return 1;
    }
    const qint64 fillMs = fillTimer.elapsed();
    if (autoSave) {
        ind->Saver()->autoSaveFile = file;
        root->findChild<QObject *>(QStringLiteral("automaticSave"))->setProperty("checked", true);
    }
    QCoreApplication::processEvents();
    const double before = trimmedResidentMiB();
    const bool peakReset = resetPeak();
    QElapsedTimer timer;
    timer.start();
    const char *path = "window";
    bool written = true;
    if (onlyExport) {
        written = exportOnly(ind, root, csv, autoSave, file, &path);
    } else if (control) {
#ifdef HAVE_JOURNAL
        // An auto-save keeps the window's run and empties only the table.
        if (autoSave)
            QMetaObject::invokeMethod(root, "removeFirstRows", Q_ARG(QVariant, count));
        else
            root->setProperty("clearMeasdata", true);
#else
        root->setProperty("clearMeasdata", true);
#endif
    } else if (autoSave) {
        QMetaObject::invokeMethod(root, "autoSaveMeasData");
    } else {
#ifdef HAVE_JOURNAL
        QMetaObject::invokeMethod(root, "saveMeasData");
#else
        // This build's window asks the real dialog; the rest is what its saveMeas does.
        QMetaObject::invokeMethod(root, "fillTxtCsvForSave");
        ind->Saver()->pendingTables.append(root->property("textcsv").toString());
        csv ? ind->Saver()->saveToCSV(file) : ind->Saver()->saveToXLS(file);
        root->setProperty("clearMeasdata", true);
#endif
    }
    const qint64 ms = timer.elapsed();
    const double peak = statusMiB("VmHWM:");
    const double after = trimmedResidentMiB();
    const bool ok = written && (control || QFileInfo(file).size() > 0);
    std::printf("%-11s %-7s %8d rows (%s, %lld ms to fill)  %s  %8lld ms  file %6.1f MiB  "
                "held before %7.1f MiB  peak above %7.1f MiB%s  resident after %7.1f MiB  "
                "table %d\n",
                qPrintable(onlyExport ? QString(kind).replace("table", "export") : kind),
                onlyExport ? path : control ? "control" : "save", count, how,
                static_cast<long long>(fillMs), ok ? "ok    " : "FAILED",
                static_cast<long long>(ms), QFileInfo(file).size() / 1048576.0, before,
                peak - before, peakReset ? "" : " (peak not reset)", after, tableCount(root));
    std::fflush(stdout);
    QFile::remove(file);
    std::_Exit(ok ? 0 : 1); // tearing down a million rows is not measured
}

int runCase(const QString &kind, int count, const QString &dir)
{
    if (kind.startsWith("table"))
        return runTableCase(kind, count, dir, false);
    if (kind.startsWith("control"))
        return runTableCase(QString(kind).replace("control", "table"), count, dir, true);
    if (kind.startsWith("export"))
        return runTableCase(QString(kind).replace("export", "table"), count, dir, false, true);
    if (kind.startsWith("store"))
        return runStoreCase(kind.endsWith("xlsx"), count, dir);
    const bool chart = kind.startsWith("chart");
    const bool xlsx = kind.endsWith("xlsx");
    const QString text = chart ? chartTable(count) : measTable(count);
    const long before = peakKiB();
    const QString file = QDir(dir).filePath(kind + (xlsx ? ".xlsx" : ".csv"));
    ResultSaver saver(nullptr);
    saver.pendingTables.append(text);
    QElapsedTimer timer;
    timer.start();
    const bool ok = xlsx ? saver.saveToXLS(file, false) : saver.saveToCSV(file, false);
    const qint64 ms = timer.elapsed();
    const long after = peakKiB();
    std::printf("%-12s %9d lines  %s  %8lld ms  file %8.1f MiB  peak RSS %7.1f MiB "
                "(table text built: %6.1f MiB, save added %6.1f MiB)\n",
                qPrintable(kind), count, ok ? "ok    " : "FAILED", static_cast<long long>(ms),
                QFileInfo(file).size() / 1048576.0, after / 1024.0, before / 1024.0,
                (after - before) / 1024.0);
    std::fflush(stdout);
    QFile::remove(file);
    return ok ? 0 : 1;
}

} // namespace

struct Figures {
    double ms = 0, peak = 0, before = 0, after = 0;
};

// Runs a case in a process of its own and reads its figures back from its line.
bool runChild(const QString &program, const QString &kind, int count, const QString &dir,
              Figures *figures)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(program, {"--case", kind, QString::number(count), dir});
    child.waitForFinished(-1);
    const QByteArray out = child.readAllStandardOutput();
    std::fputs(out.constData(), stdout);
    std::fflush(stdout);
    static const QRegularExpression ms(QStringLiteral("  (\\d+) ms  file"));
    static const QRegularExpression peak(QStringLiteral("peak above +(-?[\\d.]+) MiB"));
    static const QRegularExpression after(QStringLiteral("resident after +(-?[\\d.]+) MiB"));
    static const QRegularExpression before(QStringLiteral("held before +(-?[\\d.]+) MiB"));
    const QString text = QString::fromUtf8(out);
    if (figures) {
        figures->ms = ms.match(text).captured(1).toDouble();
        figures->peak = peak.match(text).captured(1).toDouble();
        figures->after = after.match(text).captured(1).toDouble();
        figures->before = before.match(text).captured(1).toDouble();
    }
    return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

double median(QVector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.size() % 2 ? v[v.size() / 2]
                                          : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == "--case")
        return runCase(args[2], args[3].toInt(), args[4]);
    args.removeFirst();
    QString only;
    int repeat = 3;
    int rows = 1000000;
    while (args.size() > 1 && args.first().startsWith("--")) {
        const QString option = args.takeFirst();
        if (option == "--only")
            only = args.takeFirst();
        else if (option == "--repeat")
            repeat = std::max(1, args.takeFirst().toInt());
        else if (option == "--rows")
            rows = std::max(1, args.takeFirst().toInt());
    }

    QTemporaryDir tmp(QDir::currentPath() + "/bench-saving-XXXXXX");
    const QString dir = QDir(args.value(0, tmp.path())).absolutePath();
    std::printf("Saving result tables into %s\n", qPrintable(dir));
    std::fflush(stdout);
    const QString program = app.applicationFilePath();
    int failures = 0;
    if (only.isEmpty() || only == "chart") {
        const struct {
            const char *kind;
            int count;
        } cases[] = {{"meas-csv", 10000},     {"meas-xlsx", 10000},   {"chart-csv", 1000000},
                     {"chart-xlsx", 1000000}, {"store-csv", 1000000}, {"store-xlsx", 1000000}};
        for (const auto &c : cases)
            failures += !runChild(program, c.kind, c.count, dir, nullptr);
    }
    if (only.isEmpty() || only == "table") {
        for (const char *kind : {"table-csv", "table-xlsx", "table-auto"}) {
            Figures control;
            failures += !runChild(program, QString(kind).replace("table", "control"), rows, dir,
                                  &control);
            // The whole save; then the file alone, after which the table still holds its
            // rows, so what is left is the resident size after minus before.
            for (const bool alone : {false, true}) {
                QVector<double> ms, peak, left;
                for (int i = 0; i < repeat; ++i) {
                    Figures f;
                    failures += !runChild(program,
                                          alone ? QString(kind).replace("table", "export") : kind,
                                          rows, dir, &f);
                    ms << f.ms;
                    peak << f.peak;
                    left << f.after - (alone ? f.before : control.after);
                }
                std::printf("MEDIAN %-11s %d rows, %d runs, %s: %8.0f ms  peak above %7.1f MiB  "
                            "left after %7.1f MiB\n",
                            kind, rows, repeat, alone ? "file alone" : "whole save", median(ms),
                            median(peak), median(left));
                std::fflush(stdout);
            }
        }
    }
    return failures ? 1 : 0;
}

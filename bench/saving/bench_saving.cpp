// Time and peak memory of writing result tables: 10 000 measurements and 1 000 000 chart
// points, as CSV and as XLSX. Each case runs in a process of its own so that the peak
// resident size (ru_maxrss) belongs to that case alone. The "store" cases export 1 000 000
// recorded chart points the way the indicator window does (streamed from the chart's store
// where this build has that, else through the table text) and print the memory above the
// stored points during and after the export.
//
//   bench_saving [directory]     runs every case, writing into directory (default: a
//                                temporary directory in the current one)

#include "chartstore.h"
#include "resultsaver.h"
#if __has_include("tablesource.h")
#include "tablesource.h"
#define HAVE_TABLE_SOURCE 1
#endif

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTime>

#include <sys/resource.h>
#include <unistd.h>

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

int runCase(const QString &kind, int count, const QString &dir)
{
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

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == "--case")
        return runCase(args[2], args[3].toInt(), args[4]);

    QTemporaryDir tmp(QDir::currentPath() + "/bench-saving-XXXXXX");
    const QString dir = args.size() > 1 ? args[1] : tmp.path();
    std::printf("Saving result tables into %s\n", qPrintable(dir));
    std::fflush(stdout);
    const struct {
        const char *kind;
        int count;
    } cases[] = {
        {"meas-csv", 10000},     {"meas-xlsx", 10000},      {"chart-csv", 1000000},
        {"chart-xlsx", 1000000}, {"store-csv", 1000000}, {"store-xlsx", 1000000}};
    int failures = 0;
    for (const auto &c : cases) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(app.applicationFilePath(), {"--case", c.kind, QString::number(c.count), dir});
        child.waitForFinished(-1);
        failures += child.exitCode() != 0;
    }
    return failures ? 1 : 0;
}

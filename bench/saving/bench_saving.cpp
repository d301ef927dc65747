// Time and peak memory of writing result tables: 10 000 measurements and 1 000 000 chart
// points, as CSV and as XLSX. Each case runs in a process of its own so that the peak
// resident size (ru_maxrss) belongs to that case alone.
//
//   bench_saving [directory]     runs every case, writing into directory (default: a
//                                temporary directory in the current one)

#include "resultsaver.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTime>

#include <sys/resource.h>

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

int runCase(const QString &kind, int count, const QString &dir)
{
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
        {"meas-csv", 10000}, {"meas-xlsx", 10000}, {"chart-csv", 1000000}, {"chart-xlsx", 1000000}};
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

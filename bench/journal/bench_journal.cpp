// Journal figures with full durability (WAL, synchronous=FULL), in a directory of the disk
// under test:
//   1. latency of one append (a committed, synced row): p50, p99, max over 2000 rows;
//   2. 100 measurements/s spread over 8 indicators for 10 s from timers on the event loop:
//      the longest the loop was blocked (lateness of a 5 ms probe timer) and append p99;
//   3. reading back 100 000 unsaved rows of one indicator (the restore query).
//
//   bench_journal [directory]     default: a temporary directory in the current one

#include "journal.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

JournalRow sample(int indicator, int i)
{
    JournalRow r;
    r.indicator = indicator;
    r.formulaName = QStringLiteral("2 * Д1 + 0.5");
    r.takenAt = QDateTime::currentDateTime();
    r.value = -50 + (i * 7919 % 100000) / 1000.0;
    r.unit = QStringLiteral("мкм");
    r.lowLimit = -50;
    r.highLimit = 50;
    r.verdict = QStringLiteral("in");
    return r;
}

double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * (v.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QTemporaryDir tmp(base + QStringLiteral("/bench-journal-XXXXXX"));
    std::printf("journal in %s\n", qPrintable(tmp.path()));

    {
        Journal j;
        if (!j.open(tmp.filePath(QStringLiteral("latency.sqlite")))) {
            std::printf("cannot open: %s\n", qPrintable(j.lastError()));
            return 1;
        }
        std::vector<double> ms;
        QElapsedTimer t;
        for (int i = 0; i < 2000; ++i) {
            JournalRow r = sample(1, i);
            t.start();
            if (!j.append(r))
                return 1;
            ms.push_back(t.nsecsElapsed() / 1e6);
        }
        std::printf("append, one at a time: p50 %.2f ms  p99 %.2f ms  max %.2f ms  (%zu rows)\n",
                    quantile(ms, 0.5), quantile(ms, 0.99), *std::max_element(ms.begin(), ms.end()),
                    ms.size());
    }

    {
        Journal j;
        j.open(tmp.filePath(QStringLiteral("load.sqlite")));
        std::vector<double> ms;
        qint64 lateMaxUs = 0;
        int taken = 0;
        QElapsedTimer clock;
        clock.start();
        // Eight indicators, each taking 12.5 measurements a second (80 ms apart, staggered).
        std::vector<QTimer *> presses;
        for (int k = 0; k < 8; ++k) {
            auto *p = new QTimer(&app);
            p->setTimerType(Qt::PreciseTimer);
            p->setInterval(80);
            QObject::connect(p, &QTimer::timeout, [&, k] {
                JournalRow r = sample(k, taken);
                QElapsedTimer t;
                t.start();
                j.append(r);
                ms.push_back(t.nsecsElapsed() / 1e6);
                ++taken;
            });
            QTimer::singleShot(k * 10, p, [p] { p->start(); });
            presses.push_back(p);
        }
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(5);
        qint64 last = 0;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed() / 1000;
            if (last)
                lateMaxUs = std::max(lateMaxUs, now - last - 5000);
            last = now;
        });
        probe.start();
        QTimer::singleShot(10000, &app, &QCoreApplication::quit);
        app.exec();
        std::printf("8 indicators, %d measurements in %.1f s (%.0f/s): append p50 %.2f ms  p99 "
                    "%.2f ms  max %.2f ms; event loop blocked at most %.1f ms\n",
                    taken, clock.elapsed() / 1000.0, taken / (clock.elapsed() / 1000.0),
                    quantile(ms, 0.5), quantile(ms, 0.99), *std::max_element(ms.begin(), ms.end()),
                    lateMaxUs / 1000.0);
    }

    {
        Journal j;
        j.open(tmp.filePath(QStringLiteral("restore.sqlite")));
        // Filled in one transaction through a second handle would bypass the API; appending
        // 100 000 synced rows one by one is what the station would have done over days.
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 100000; ++i) {
            JournalRow r = sample(3, i);
            if (!j.append(r))
                return 1;
        }
        std::printf("filled 100 000 rows in %.1f s\n", t.elapsed() / 1000.0);
        j.close();
        t.start();
        Journal k;
        k.open(tmp.filePath(QStringLiteral("restore.sqlite")));
        const qint64 openMs = t.elapsed();
        t.start();
        const QList<JournalRow> rows = k.unsaved(3);
        std::printf("open %lld ms (quick_check included); unsaved(): %d rows in %lld ms\n",
                    openMs, int(rows.size()), t.elapsed());
    }
    return 0;
}

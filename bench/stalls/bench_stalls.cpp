// How long the GUI thread stops while an indicator window restores a big unsaved run from the
// journal and while it auto-saves that run: a timer ticks every 5 ms in the GUI thread and the
// longest gap between two ticks is the longest stall (a gap of 5 ms is no stall at all).
//   bench_stalls [rows]   (default 100000; bench/stalls/run.sh runs 1e5 and 1e6)
// Each phase is started from the event loop with the timer ticking; the first stall is the gap
// in which the start itself runs (for a window: its constructor, which loads the scene), the
// longest after it what follows until the result is there. Phases:
//   open empty  a window opening on an empty journal (the scene itself, for comparison);
//   restore     a window opening on `rows` unsaved measurements, until its table holds them;
//   idle 3 s    nothing at all, for the noise of a loaded machine;
//   auto-save   the auto-save of that run, until the workbook is written and the table empty.
// The rows are put into the file in one transaction beside the journal's API: appending them
// one synced commit at a time would take minutes and is not what is measured here.
#include "indicator.h"
#include "journal.h"
#include "resultsaver.h"
#include "telvosettings.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "../benchjournal.h"

namespace
{

struct Phase {
    qint64 firstMs = 0;   // the gap the start itself falls in (a window's constructor)
    qint64 longestMs = 0; // longest gap between two ticks after that
    int over20 = 0;       // gaps above 20 ms
    qint64 totalMs = 0;   // start to done
    bool done = false;
};

// Starts `start` from the event loop with the ticking timer already running, then turns the
// loop until `done` says so (or the deadline passes).
Phase measure(const std::function<void()> &start, const std::function<bool()> &done, int deadlineMs)
{
    Phase p;
    QElapsedTimer total;
    QElapsedTimer sinceTick;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    bool started = false;
    bool first = true;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 gap = sinceTick.restart();
        if (started) {
            if (first)
                p.firstMs = gap;
            else
                p.longestMs = std::max(p.longestMs, gap);
            first = false;
            if (gap > 20)
                ++p.over20;
        }
        if (!started) {
            started = true;
            total.start();
            sinceTick.restart();
            QTimer::singleShot(0, start);
            return;
        }
        if (done()) {
            p.done = true;
            loop.quit();
        } else if (total.elapsed() > deadlineMs) {
            loop.quit();
        }
    });
    sinceTick.start();
    tick.start();
    loop.exec();
    p.totalMs = total.elapsed();
    return p;
}

void report(const char *what, const Phase &p)
{
    std::printf("%-10s first stall %6lld ms, longest after it %6lld ms, stalls over 20 ms %5d, "
                "done after %7lld ms%s\n",
                what, p.firstMs, p.longestMs, p.over20, p.totalMs, p.done ? "" : " (NOT DONE)");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    const int rows = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 100000;
    QTemporaryDir tmp;
    QDir::setCurrent(tmp.path());
    TelvoSettings::setInstance(new TelvoSettings(tmp.filePath("telvo.ini"), &app));
    Journal *journal = Journal::instance();
    if (!journal->isWorking() || !fill(journal->path(), 0, rows)) {
        std::printf("cannot fill the journal: %s\n", qPrintable(journal->lastError()));
        return 1;
    }
    std::printf("%d unsaved rows of window 1\n", rows);
    const int deadline = 20 * 60 * 1000;

    Indicator *empty = nullptr;
    report("open empty", measure([&] { empty = new Indicator(nullptr, 5); },
                                 [&] { return empty != nullptr; }, deadline));

    Indicator *full = nullptr;
    report("restore", measure([&] { full = new Indicator(nullptr, 0); },
                              [&] { return full && tableCount(full) == rows; }, deadline));

    // The machine's own noise: the same ticks with both windows open and nothing to do.
    QElapsedTimer idle;
    report("idle 3 s",
           measure([&] { idle.start(); }, [&] { return idle.elapsed() > 3000; }, deadline));

    full->Saver()->autoSaveFile = tmp.filePath("auto.xlsx");
    report("auto-save", measure(
                            [&] {
                                QMetaObject::invokeMethod(full->SceneWidget()->rootObject(),
                                                          "autoSaveMeasData");
                            },
                            [&] { return tableCount(full) == 0; }, deadline));
    std::printf("workbook %lld kB, %d unsaved rows left in the journal\n",
                QFileInfo(tmp.filePath("auto.xlsx")).size() / 1024,
                int(journal->unsaved(0).size()));
    delete empty;
    delete full;
    return 0;
}

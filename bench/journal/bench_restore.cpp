// Restore and auto-save of a big unsaved run through the indicator window itself:
//   1. a window opening on 100 000 unsaved measurements of its number, against one opening on
//      an empty journal (the difference is the restore into the scene's table);
//   2. the auto-save of that run (text of the whole run, workbook written, rows marked saved).
// The rows are put into the file in one transaction beside the journal's API: appending them
// one synced commit at a time would take minutes and is not what is measured here.
#include "indicator.h"
#include "journal.h"
#include "measurementkeeper.h"
#include "resultsaver.h"
#include "telvosettings.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>

#include "../benchjournal.h"

namespace
{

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
    QElapsedTimer t;
    t.start();
    auto *empty = new Indicator(nullptr, 5);
    const qint64 emptyMs = t.elapsed();
    t.start();
    auto *full = new Indicator(nullptr, 0);
    const qint64 fullMs = t.elapsed();
    std::printf("window open: %lld ms on an empty journal, %lld ms with %d unsaved rows "
                "(table %d rows): restore %lld ms\n",
                emptyMs, fullMs, rows, tableCount(full), fullMs - emptyMs);

    full->Saver()->autoSaveFile = tmp.filePath("auto.xlsx");
    t.start();
    QMetaObject::invokeMethod(full->SceneWidget()->rootObject(), "autoSaveMeasData");
    const qint64 saveMs = t.elapsed();
    std::printf("auto-save of the whole run: %lld ms (workbook %lld kB, table %d rows, %d "
                "unsaved left)\n",
                saveMs, QFileInfo(tmp.filePath("auto.xlsx")).size() / 1024, tableCount(full),
                int(journal->unsaved(0).size()));
    t.start();
    const QString text = full->Keeper()->tableText(full->Keeper()->runRows(), false);
    std::printf("of which the run's table text: %lld ms (%d characters)\n", t.elapsed(),
                int(text.size()));
    delete empty;
    delete full;
    return 0;
}

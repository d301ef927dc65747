#pragma once

#include "processworkbook.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class Journal;
class TableSource;

// A window's part of an auto-save workbook, read when the workbook is written: the runs the
// operator closed (as texts), then the current run straight from where it is kept.
class BookRun
{
public:
    virtual ~BookRun() = default;
    virtual QStringList closedTables() const = 0;
    // A journal id (or held id) of a row of each closed run, in the order of closedTables();
    // 0 where the journal kept none.
    virtual QList<qint64> closedRunRows() const = 0;
    // The same of the current run (0 while it has no row the journal kept).
    virtual qint64 currentRunRow() const = 0;
    // How the current run's table is written (bookLayout()), for when the window is not open.
    virtual QString currentLayout() const = 0;
    // The current run's table, or nullptr while it has no rows.
    virtual std::unique_ptr<TableSource> currentTable() const = 0;
    // The current run for the statistics and data sheets (empty while it has no rows).
    virtual ProcessTable currentProcess() const = 0;
};

// What the auto-save workbook at a path holds: the tables of every indicator window that
// auto-saves there, so that two windows sharing one file (both left at the default name) keep
// each other's sheets instead of replacing them. The journal records which runs each workbook
// holds; a run whose window is not open (or that it closed before a restart) is read back from
// it. With one window the sheets are "Лист 1", "Лист 2"...; with several, each window's sheets
// are named after it.
class AutoSaveBook
{
public:
    // The journal the runs are recorded in and read back from (nullptr: this run's only).
    static void setJournal(Journal *journal);
    // The file's key in the journal and here: one file named in two ways is one workbook.
    static QString keyOf(const QString &path);
    // The window's tables in the workbook at path (earlier runs first, the current last),
    // and the current run for the statistics and data sheets that follow all tables.
    static void setTables(const QString &path, int indicator, const QString &name,
                          const QStringList &tables, const ProcessTable &process = {});
    // The same, read from the open window's run whenever the workbook is written; run must
    // stay until release(run).
    static void setRun(const QString &path, int indicator, const QString &name, const BookRun *run);
    // The window goes: what it has in any workbook is kept as it is now, as text.
    static void release(const BookRun *run);
    // The window moved to another file: its tables leave this one.
    static void forget(const QString &path, int indicator);
    // The sheets of the workbook at path and the tables for them. Runs read back from the
    // journal that no open window holds are in fromJournal: once the workbook is written they
    // are marked saved (written()). False when the journal's runs cannot be read: the
    // workbook is not written then, or it would lose them.
    static bool sheets(const QString &path, QStringList *titles,
                       std::vector<std::unique_ptr<TableSource>> *tables,
                       QList<ProcessTable> *process = nullptr,
                       QList<qint64> *fromJournal = nullptr);
    // The same with every table as one text.
    static bool sheets(const QString &path, QStringList *titles, QStringList *tables,
                       QList<ProcessTable> *process = nullptr);
    // The workbook at path was written from sheets(): the journal records the runs it holds now
    // and marks the rows read back from it saved.
    static void written(const QString &path, const QList<qint64> &fromJournal);
    static void clear();
};

// The layout text of a table: its header lines, decimals, and the settings of its figures
// (mode, unit, limits), as the journal keeps it with a run an auto-save workbook holds.
QString bookLayout(const QString &header, int accuracy, const ProcessTable &settings);
bool readBookLayout(const QString &text, QString *header, int *accuracy, ProcessTable *settings);

// A worksheet title: without the characters a workbook refuses, at most 31 characters.
QString sheetTitle(const QString &text);

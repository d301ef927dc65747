#pragma once

#include "processworkbook.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class TableSource;

// A window's part of an auto-save workbook, read when the workbook is written: the runs the
// operator closed (as texts), then the current run straight from where it is kept.
class BookRun
{
public:
    virtual ~BookRun() = default;
    virtual QStringList closedTables() const = 0;
    // The current run's table, or nullptr while it has no rows.
    virtual std::unique_ptr<TableSource> currentTable() const = 0;
    // The current run for the statistics and data sheets (empty while it has no rows).
    virtual ProcessTable currentProcess() const = 0;
};

// What the auto-save workbook at a path holds: the tables of every indicator window that
// auto-saves there during this run of the program, so that two windows sharing one file
// (both left at the default name) keep each other's sheets instead of replacing them.
// With one window the sheets are "Лист 1", "Лист 2"...; with several, each window's sheets
// are named after it.
class AutoSaveBook
{
public:
    // The window's tables in the workbook at path (earlier runs first, the current last),
    // and the current run for the statistics and data sheets that follow all tables.
    static void setTables(const QString &path, int indicator, const QString &name,
                          const QStringList &tables, const ProcessTable &process = {});
    // The same, read from the open window's run whenever the workbook is written; run must
    // stay until release(run).
    static void setRun(const QString &path, int indicator, const QString &name,
                       const BookRun *run);
    // The window goes: what it has in any workbook is kept as it is now, as text.
    static void release(const BookRun *run);
    // The window moved to another file: its tables leave this one.
    static void forget(const QString &path, int indicator);
    static void sheets(const QString &path, QStringList *titles,
                       std::vector<std::unique_ptr<TableSource>> *tables,
                       QList<ProcessTable> *process = nullptr);
    // The same with every table as one text.
    static void sheets(const QString &path, QStringList *titles, QStringList *tables,
                       QList<ProcessTable> *process = nullptr);
    static void clear();
};

// A worksheet title: without the characters a workbook refuses, at most 31 characters.
QString sheetTitle(const QString &text);

#pragma once

#include "processworkbook.h"

#include <QList>
#include <QString>
#include <QStringList>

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
    // The window moved to another file: its tables leave this one.
    static void forget(const QString &path, int indicator);
    static void sheets(const QString &path, QStringList *titles, QStringList *tables,
                       QList<ProcessTable> *process = nullptr);
    static void clear();
};

// A worksheet title: without the characters a workbook refuses, at most 31 characters.
QString sheetTitle(const QString &text);

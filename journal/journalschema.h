#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QStringList>

// The statements that take a journal file from schema version `from` to `from + 1`.
// Version 0 is a file without our tables (new, or made empty by hand).
QStringList journalMigration(int from);

// A journal holds nothing but what the migrations made: a trigger, view, table or index
// planted in the file would run (or change what runs) with every measurement written.
// Fills `found` with what the file `db` (of schema version `version`) holds beyond or instead of
// that, one entry per object as the operator is told ("триггер x"); empty for our own schema.
// SQLite's own objects (sqlite_stat1 and its kind, automatic indexes) are not counted.
// False (and err) when the schema cannot be read.
bool journalForeignObjects(const QSqlDatabase &db, int version, QStringList *found, QSqlError *err);

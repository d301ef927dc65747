#pragma once

#include <QStringList>

// The statements that take a journal file from schema version `from` to `from + 1`.
// Version 0 is a file without our tables (new, or made empty by hand).
QStringList journalMigration(int from);

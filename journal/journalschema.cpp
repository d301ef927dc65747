#include "journalschema.h"

QStringList journalMigration(int from)
{
    switch (from) {
    case 0:
        return {
            QStringLiteral("CREATE TABLE run ("
                           " id INTEGER PRIMARY KEY,"
                           " indicator INTEGER NOT NULL,"
                           " started_at TEXT NOT NULL)"),
            QStringLiteral("CREATE TABLE measurement ("
                           " id INTEGER PRIMARY KEY,"
                           " indicator INTEGER NOT NULL,"
                           " run INTEGER NOT NULL REFERENCES run(id),"
                           " formula_name TEXT NOT NULL DEFAULT '',"
                           " taken_at TEXT NOT NULL,"
                           " mode TEXT NOT NULL CHECK (mode IN ('single', 'range')),"
                           " value REAL,"
                           " min REAL,"
                           " max REAL,"
                           " deviation REAL,"
                           " unit TEXT NOT NULL DEFAULT '',"
                           " low_limit REAL,"
                           " high_limit REAL,"
                           " verdict TEXT NOT NULL DEFAULT '' CHECK (verdict IN ('', 'in', 'out')),"
                           " saved INTEGER NOT NULL DEFAULT 0,"
                           " deleted INTEGER NOT NULL DEFAULT 0,"
                           " published INTEGER NOT NULL DEFAULT 0)"),
            // What a window's table holds, one run, and what the publisher still has to send.
            QStringLiteral("CREATE INDEX measurement_unsaved ON measurement (indicator, id)"
                           " WHERE saved = 0 AND deleted = 0"),
            QStringLiteral("CREATE INDEX measurement_run ON measurement (indicator, run, id)"),
            QStringLiteral("CREATE INDEX measurement_unpublished ON measurement (id)"
                           " WHERE published = 0"),
        };
    default:
        return {};
    }
}

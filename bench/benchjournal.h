#pragma once

// What the journal benchmarks share: a journal filled with a run of rows, and the window's
// table count.

#include "indicator.h"
#include "measurementkeeper.h"
#include "journal.h"

#include <QDateTime>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSqlDatabase>
#include <QSqlQuery>

// One run of `rows` measurements of the indicator, a second apart, in one transaction.
inline bool fill(const QString &path, int indicator, int rows)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "fill");
        db.setDatabaseName(path);
        if (!db.open())
            return false;
        QSqlQuery q(db);
        db.transaction();
        q.exec(QStringLiteral("INSERT INTO run (indicator, started_at) VALUES (%1, '%2')")
                   .arg(indicator)
                   .arg(journalTimeText(QDateTime::currentDateTime())));
        const qint64 run = q.lastInsertId().toLongLong();
        q.prepare(QStringLiteral("INSERT INTO measurement (indicator, run, formula_name, taken_at, "
                                 "mode, value, unit, low_limit, high_limit, verdict) VALUES "
                                 "(?, ?, 'bench', ?, 'single', ?, 'мкм', -50, 50, 'in')"));
        const QDateTime start = QDateTime::currentDateTime().addSecs(-rows);
        for (int i = 0; i < rows; ++i) {
            q.bindValue(0, indicator);
            q.bindValue(1, run);
            q.bindValue(2, journalTimeText(start.addMSecs(qint64(i) * 1000)));
            q.bindValue(3, (i % 2000) / 100.0 - 10);
            q.exec();
        }
        ok = db.commit();
    }
    QSqlDatabase::removeDatabase("fill");
    return ok;
}

inline int tableCount(Indicator *ind)
{
    return ind->Keeper() ? ind->Keeper()->tableCount() : -1;
}

#pragma once

#include "lotreport.h"

// The lot report as a workbook: a sheet "Партия" with a row per characteristic of a part.
// False (and why) when the file cannot be written.
bool writeLotXlsx(const QString &path, const QString &lot, const QList<LotRow> &rows,
                  QString *error);

// The lot report as A4 pages: the lot, then every part with its verdict and, under it, its
// characteristics with their values and verdicts; a lot that does not fit one page goes on.
bool writeLotPdf(const QString &path, const QString &lot, const QList<LotRow> &rows,
                 QString *error);

// "годен", "брак", or empty for a verdict of the journal ("in", "out", "").
QString lotVerdictText(const QString &verdict);

#pragma once

#include <QList>

// Sets of journal ids as sorted, disjoint, non-adjacent (first, last) bounds in one flat list
// [first0, last0, first1, last1, ...]: what receipts carry and the journal's range updates take.
namespace IdRanges
{
// Any list of bounds (unsorted, overlapping, first > last dropped) in the form above.
QList<qint64> normalized(QList<qint64> bounds);
QList<qint64> united(const QList<qint64> &a, const QList<qint64> &b);
QList<qint64> intersected(const QList<qint64> &a, const QList<qint64> &b);
QList<qint64> subtracted(const QList<qint64> &a, const QList<qint64> &b);
qint64 count(const QList<qint64> &ranges);
} // namespace IdRanges

#include "idranges.h"

#include <algorithm>
#include <utility>
#include <vector>

QList<qint64> IdRanges::normalized(QList<qint64> bounds)
{
    std::vector<std::pair<qint64, qint64>> r;
    r.reserve(size_t(bounds.size() / 2));
    for (int i = 0; i + 1 < bounds.size(); i += 2) {
        if (bounds.at(i) <= bounds.at(i + 1))
            r.emplace_back(bounds.at(i), bounds.at(i + 1));
    }
    std::sort(r.begin(), r.end());
    QList<qint64> out;
    for (const auto &p : r) {
        // Overlapping or adjacent ([1, 3] and [4, 9]) become one.
        if (!out.isEmpty() && p.first - 1 <= out.last()) {
            out.last() = std::max(out.last(), p.second);
            continue;
        }
        out << p.first << p.second;
    }
    return out;
}

QList<qint64> IdRanges::united(const QList<qint64> &a, const QList<qint64> &b)
{
    return normalized(a + b);
}

QList<qint64> IdRanges::intersected(const QList<qint64> &a, const QList<qint64> &b)
{
    QList<qint64> out;
    int i = 0, j = 0;
    while (i + 1 < a.size() && j + 1 < b.size()) {
        const qint64 first = std::max(a.at(i), b.at(j));
        const qint64 last = std::min(a.at(i + 1), b.at(j + 1));
        if (first <= last)
            out << first << last;
        if (a.at(i + 1) < b.at(j + 1))
            i += 2;
        else
            j += 2;
    }
    return out;
}

QList<qint64> IdRanges::subtracted(const QList<qint64> &a, const QList<qint64> &b)
{
    QList<qint64> out;
    int j = 0;
    for (int i = 0; i + 1 < a.size(); i += 2) {
        qint64 at = a.at(i);
        const qint64 last = a.at(i + 1);
        while (j + 1 < b.size() && b.at(j + 1) < at)
            j += 2;
        for (int k = j; k + 1 < b.size() && b.at(k) <= last; k += 2) {
            if (b.at(k) > at)
                out << at << b.at(k) - 1;
            if (b.at(k + 1) >= last) {
                at = last + 1;
                break;
            }
            at = std::max(at, b.at(k + 1) + 1);
        }
        if (at <= last)
            out << at << last;
    }
    return out;
}

qint64 IdRanges::count(const QList<qint64> &ranges)
{
    qint64 n = 0;
    for (int i = 0; i + 1 < ranges.size(); i += 2)
        n += ranges.at(i + 1) - ranges.at(i) + 1;
    return n;
}

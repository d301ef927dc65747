#include "tablesource.h"

#include "chartstore.h"

namespace
{
// About 64 KiB of text per piece: large enough that the writers' per-call costs vanish, small
// enough to stay in the cache.
constexpr int pieceChars = 1 << 16;
constexpr int piecePoints = pieceChars / 24;
} // namespace

QString TableSource::wholeText()
{
    rewind();
    QString all;
    while (nextLines(all)) {
    }
    rewind();
    return all;
}

bool TextTableSource::nextLines(QString &out)
{
    const int size = text.size();
    if (pos >= size)
        return false;
    int end = pos + pieceChars;
    if (end >= size) {
        end = size;
    } else {
        const int lf = text.indexOf(QLatin1Char('\n'), end - 1);
        end = lf < 0 ? size : lf + 1;
    }
    out += QStringView(text).mid(pos, end - pos);
    pos = end;
    return true;
}

ChartTableSource::ChartTableSource(const QString &header, const ChartStore *store, int accuracy)
    : header(header), store(store), accuracy(accuracy)
{
}

bool ChartTableSource::nextLines(QString &out)
{
    if (!headerDone) {
        headerDone = true;
        if (!header.isEmpty()) {
            out += header;
            return true;
        }
    }
    if (!store || next >= store->count())
        return false;
    const int to = std::min(store->count(), next + piecePoints);
    QByteArray lines;
    lines.reserve((to - next) * 24);
    store->appendLines(lines, accuracy, next, to);
    out += QLatin1String(lines);
    next = to;
    return true;
}

void ChartTableSource::rewind()
{
    headerDone = false;
    next = 0;
}

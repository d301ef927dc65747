#include "tablesource.h"

#include "chartstore.h"
#include "processworkbook.h"
#include "timeofday.h"

#include <QDateTime>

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

MeasTableSource::MeasTableSource(const QString &header, std::shared_ptr<const MeasRows> rows,
                                 bool rangeMode, int accuracy)
    : header(header), rows(std::move(rows)), rangeMode(rangeMode), accuracy(accuracy)
{
    // The fields after the count line are numbers and fixed words, so the last such line
    // is the count's even when the name holds one.
    const QString zero = QStringLiteral("\nПроизведено замеров;0\n");
    const int at = this->header.lastIndexOf(zero);
    if (at >= 0)
        this->header.replace(at + zero.size() - 2, 1,
                             QString::number(this->rows ? this->rows->count() : 0));
}

bool MeasTableSource::nextLines(QString &out)
{
    if (next < 0) {
        next = 0;
        // Without fields the table is laid out as it always was.
        trace = rows && rows->hasTrace();
        if (!header.isEmpty()) {
            QString h = header;
            if (trace && h.endsWith(QLatin1Char('\n')))
                h.insert(h.size() - 1,
                         QStringLiteral(";Деталь;Партия;Оператор;Характеристика;Группа"));
            out += h;
            return true;
        }
    }
    const int count = rows ? rows->count() : 0;
    if (next >= count)
        return false;
    const int to = std::min(count, next + piecePoints);
    QByteArray lines;
    lines.reserve((to - next) * 32);
    LocalClock clock;
    for (int i = next; i < to; ++i) {
        const MeasRow r = rows->at(i);
        lines += QByteArray::number(i + 1);
        lines += ';';
        if (rangeMode) {
            appendRound10(lines, r.min, accuracy);
            lines += ';';
            appendRound10(lines, r.max, accuracy);
            lines += ';';
            appendRound10(lines, r.deviation, accuracy);
        } else {
            if (r.time.timeSpec() == Qt::LocalTime)
                appendTimeOfDay(lines, r.time.time().msecsSinceStartOfDay());
            else if (r.time.isValid())
                appendTimeOfDay(lines, clock.msOfDay(r.time.toMSecsSinceEpoch()));
            lines += ';';
            appendRound10(lines, r.value, accuracy);
        }
        if (trace) {
            for (const QString *f :
                 {&r.part, &r.lot, &r.operatorName, &r.characteristic, &r.group}) {
                lines += ';';
                lines += tableField(*f).toUtf8();
            }
        }
        lines += '\n';
    }
    out += QString::fromUtf8(lines);
    next = to;
    return true;
}

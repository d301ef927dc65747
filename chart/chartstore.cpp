#include "chartstore.h"

#include "chartplot.h"
#include "timeofday.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QQmlEngine>

#include <algorithm>
#include <cmath>
#include <limits>

ChartStore::ChartStore(QObject *parent) : QAbstractListModel(parent) {}

ChartStore::~ChartStore() = default;

int ChartStore::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant ChartStore::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return QVariant();
    const Point &p = at(index.row());
    if (role == TimeRole)
        return QDateTime::fromMSecsSinceEpoch(p.time);
    if (role == MessRole || role == Qt::DisplayRole)
        return p.mess;
    return QVariant();
}

QHash<int, QByteArray> ChartStore::roleNames() const
{
    return {{TimeRole, "time"}, {MessRole, "mess"}};
}

void ChartStore::append(double mess)
{
    appendAt(double(QDateTime::currentMSecsSinceEpoch()), mess);
}

void ChartStore::appendAt(double timeMs, double mess)
{
    qint64 t = qint64(timeMs);
    // The window is found by binary search over time, so time order must hold even if the
    // clock is set back during a recording.
    if (size && t < at(int(size) - 1).time)
        t = at(int(size) - 1).time;
    if ((size >> blockBits) == blocks.size())
        blocks.emplace_back(new Point[blockSize]);
    const int row = int(size);
    beginInsertRows(QModelIndex(), row, row);
    blocks[size >> blockBits][size & blockMask] = Point{t, mess};
    ++size;
    endInsertRows();
    emit countChanged();
}

void ChartStore::clear()
{
    if (!size && blocks.empty())
        return;
    beginResetModel();
    blocks.clear();
    blocks.shrink_to_fit();
    size = 0;
    endResetModel();
    emit countChanged();
}

QVariantMap ChartStore::get(int i) const
{
    if (i < 0 || i >= count())
        return {};
    return {{QStringLiteral("time"), QDateTime::fromMSecsSinceEpoch(at(i).time)},
            {QStringLiteral("mess"), at(i).mess}};
}

int ChartStore::lowerBound(qint64 timeMs) const
{
    int lo = 0, hi = count();
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (at(mid).time < timeMs)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

int ChartStore::upperBound(qint64 timeMs) const
{
    int lo = 0, hi = count();
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (at(mid).time <= timeMs)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

size_t ChartStore::memoryBytes() const
{
    return blocks.size() * blockSize * sizeof(Point) + blocks.capacity() * sizeof(blocks[0]);
}

void ChartStore::appendLines(QByteArray &out, int accuracy, int from, int to) const
{
    LocalClock clock;
    const size_t end = std::min(size, size_t(std::max(0, to)));
    for (size_t i = size_t(std::max(0, from)); i < end; ++i) {
        const Point &pt = blocks[i >> blockBits][i & blockMask];
        appendTimeOfDay(out, clock.msOfDay(pt.time));
        out += ';';
        appendRound10(out, pt.mess, accuracy);
        out += '\n';
    }
}

QString ChartStore::pointLines(int accuracy) const
{
    return tableText(QString(), accuracy);
}

QString ChartStore::tableText(const QString &header, int accuracy) const
{
    QByteArray lines;
    lines.reserve(int(std::min<size_t>(size * 24 + 16, size_t(1) << 30)));
    appendLines(lines, accuracy, 0, count());
    QString out;
    out.reserve(header.size() + lines.size());
    out += header;
    out += QLatin1String(lines);
    return out;
}

void registerChartTypes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    qmlRegisterType<ChartStore>("Telvo.Chart", 1, 0, "ChartStore");
    qmlRegisterType<ChartPlot>("Telvo.Chart", 1, 0, "ChartPlot");
}

#include "chartstore.h"

#include "chartplot.h"
#include "glyphdigits.h"
#include "processitems.h"
#include "tablesource.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QQmlEngine>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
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

void appendJsNumber(QByteArray &out, double v)
{
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v > 0 ? "Infinity" : "-Infinity";
        return;
    }
    if (v == 0) {
        out += '0';
        return;
    }
    if (v < 0) {
        out += '-';
        v = -v;
    }
    // Shortest digits that read back to the same double, as JavaScript prints them.
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof(buf) - 1, v, std::chars_format::scientific);
    *r.ptr = '\0'; // to_chars does not end the text; atoi below must stop at the exponent
    const char *end = r.ptr;
    const char *e = std::find(static_cast<const char *>(buf), end, 'e');
    char digits[24];
    int k = 0;
    for (const char *c = buf; c < e; ++c)
        if (*c != '.')
            digits[k++] = *c;
    int exp10 = std::atoi(e + 1);
    const int n = exp10 + 1; // position of the decimal point after the first n digits
    if (k <= n && n <= 21) {
        out.append(digits, k);
        out.append(n - k, '0');
    } else if (0 < n && n <= 21) {
        out.append(digits, n);
        out += '.';
        out.append(digits + n, k - n);
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(-n, '0');
        out.append(digits, k);
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits + 1, k - 1);
        }
        out += 'e';
        out += n - 1 >= 0 ? '+' : '-';
        out += QByteArray::number(std::abs(n - 1));
    }
}

void appendRound10(QByteArray &out, double value, int n)
{
    const double p = n >= 1 ? std::pow(10.0, n) : 1.0;
    double v = value;
    // Past 2^53 a double has no fraction left to round (as the scene's round10).
    if (!(std::fabs(value * p) >= 9007199254740992.0)) {
        const double x = value * p;
        // Math.round: halves towards positive infinity, the sign of zero kept.
        const double r = std::copysign(std::floor(x + 0.5), x);
        v = r / p;
    }
    const int start = out.size();
    appendJsNumber(out, v);
    if (n > 0) {
        const int dot = out.lastIndexOf('.');
        if (dot >= start) {
            const int have = out.size() - dot - 1;
            if (have < n)
                out.append(n - have, '0');
        } else {
            out += '.';
            out.append(n, '0');
        }
    }
}

QString round10(double value, int n)
{
    QByteArray b;
    appendRound10(b, value, n);
    return QString::fromLatin1(b);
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
    registerProcessTypes();
    registerGlyphDigits();
}

// Also at start-up of every program that links the chart (any user of the indicator window),
// so that a scene loaded before the first window finds the types too.
Q_COREAPP_STARTUP_FUNCTION(registerChartTypes)

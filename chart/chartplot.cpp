#include "chartplot.h"

#include "chartstore.h"

#include <QDateTime>
#include <QFont>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace
{

const QColor gridGrey(0xd7, 0xd7, 0xd7);
const QColor pointBlue(0x00, 0x00, 0xff);
const QColor limitRed(0xff, 0x00, 0x00);

QString jsNumber(double v)
{
    QByteArray b;
    appendJsNumber(b, v);
    return QString::fromLatin1(b);
}

} // namespace

ChartPlot::ChartPlot(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setOpaquePainting(true);
    setFillColor(Qt::white);
    connect(this, &ChartPlot::changed, this, [this] { update(); });
}

void ChartPlot::setStore(ChartStore *s)
{
    if (m_store == s)
        return;
    if (m_store)
        disconnect(m_store, nullptr, this, nullptr);
    m_store = s;
    emit changed();
}

void ChartPlot::setRunning(bool r)
{
    if (m_running == r)
        return;
    // Stopping freezes the view at this moment, so that scrolling back stays meaningful.
    m_nowTime = double(QDateTime::currentMSecsSinceEpoch());
    m_running = r;
    emit changed();
}

void ChartPlot::setNowTime(double t)
{
    if (m_nowTime == t)
        return;
    m_nowTime = t;
    emit changed();
}

double ChartPlot::referenceTime() const
{
    double now = m_running ? double(QDateTime::currentMSecsSinceEpoch()) : m_nowTime;
    if (m_store && m_store->count())
        now = std::max(now, m_store->lastTime());
    return now;
}

void ChartPlot::refresh()
{
    if (m_running)
        m_nowTime = double(QDateTime::currentMSecsSinceEpoch());
    update();
}

void ChartPlot::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemVisibleHasChanged) {
        setFlag(ItemHasContents, value.boolValue);
        if (value.boolValue)
            update();
    }
    QQuickPaintedItem::itemChange(change, value);
}

bool ChartPlot::flexibleY() const
{
    const int n = m_store ? m_store->count() : 0;
    return n > m_countFlex && m_maxMess - m_minMess > 10;
}

ChartPlot::Frame ChartPlot::frame() const
{
    Frame f;
    f.w = width();
    f.h = height();
    f.xo = f.w * 3 / 40;
    f.ys = f.h / 12;
    f.now = referenceTime();
    f.flex = flexibleY();
    return f;
}

double ChartPlot::messToY(const Frame &f, double v) const
{
    double y;
    if (f.flex) {
        y = f.ys + (f.h - 2 * f.ys) * (m_maxMess - v) / (m_maxMess - m_minMess);
    } else {
        // A division value rounded to 0 would collapse the scale.
        const double u = m_iGaugeUnit > 0 ? m_iGaugeUnit : 1;
        y = 12 * f.ys * (60 * u - v) / (120 * u);
    }
    if (!(y >= 0)) // below the canvas top, or not a number
        return 0;
    return std::min(y, 12 * f.ys);
}

double ChartPlot::calcMessToY(double value) const
{
    return messToY(frame(), value);
}

double ChartPlot::timeToX(const Frame &f, qint64 t) const
{
    const double window = m_maxSizeMess > 0 ? m_maxSizeMess : 1;
    const double scale = (f.w - f.xo) / window;
    if (!m_store || !m_store->count())
        return f.xo;
    const double first = double(m_store->timeAt(0));
    const double span = (f.now - first) / 1000;
    if (span < window)
        return f.xo + (double(t) - first) / 1000 * scale;
    return f.w - ((f.now - double(t)) / 1000 - m_shiftSec) * scale;
}

double ChartPlot::calcMessToX(double timeMs) const
{
    return timeToX(frame(), qint64(timeMs));
}

double ChartPlot::calcPointToX(double seconds) const
{
    const double window = m_maxSizeMess > 0 ? m_maxSizeMess : 1;
    const double xo = xGridOffset();
    return xo + seconds * (width() - xo) / window;
}

bool ChartPlot::checkDrawMessX(double timeMs) const
{
    const Frame f = frame();
    const double x = timeToX(f, qint64(timeMs));
    return x >= f.xo - 0.5 && x <= f.w + 0.5;
}

double ChartPlot::calcAbcissToY() const
{
    const Frame f = frame();
    return messToY(f, f.flex ? m_minMess : 0);
}

double ChartPlot::recordedSpan() const
{
    if (!m_store || !m_store->count())
        return 0;
    return (referenceTime() - m_store->firstTime()) / 1000;
}

void ChartPlot::timeGrid(double *lines, double *factor) const
{
    double k = m_maxSizeMess > 0 ? m_maxSizeMess : 1;
    double f = 1;
    while (k < 26) {
        k *= 2;
        f /= 2;
    }
    while (k > 50) {
        k /= 2;
        f *= 2;
    }
    *lines = k;
    *factor = f;
}

double ChartPlot::timeGridLines() const
{
    double k, f;
    timeGrid(&k, &f);
    return k;
}

double ChartPlot::timeGridFactor() const
{
    double k, f;
    timeGrid(&k, &f);
    return f;
}

void ChartPlot::visibleRange(const Frame &f, int *first, int *last) const
{
    *first = 0;
    *last = -1;
    if (!m_store || !m_store->count())
        return;
    const int n = m_store->count();
    const double windowMs = (m_maxSizeMess > 0 ? m_maxSizeMess : 1) * 1000;
    const double firstTime = double(m_store->timeAt(0));
    if (f.now - firstTime < windowMs) {
        *first = 0;
        *last = n - 1;
        return;
    }
    const double end = f.now - m_shiftSec * 1000;
    const double start = end - windowMs;
    // One point beyond each edge, so the joining lines run to the border.
    *first = std::max(0, m_store->lowerBound(qint64(std::ceil(start))) - 1);
    *last = std::min(n - 1, m_store->upperBound(qint64(std::floor(end))));
}

int ChartPlot::firstDrawn() const
{
    int a, b;
    visibleRange(frame(), &a, &b);
    return a;
}

int ChartPlot::lastDrawn() const
{
    int a, b;
    visibleRange(frame(), &a, &b);
    return b;
}

void ChartPlot::paint(QPainter *painter)
{
    const Frame f = frame();
    if (f.w <= 0 || f.h <= 0)
        return;
    painter->fillRect(QRectF(0, 0, f.w, f.h), Qt::white);
    QFont font = painter->font();
    font.setPixelSize(int(std::clamp(f.h / 30, 9.0, 14.0)));
    painter->setFont(font);
    drawBackground(painter, f);
    if (m_dopusk)
        drawLimit(painter, f);
    drawResult(painter, f);
    drawScroller(painter, f);
}

void ChartPlot::drawBackground(QPainter *p, const Frame &f)
{
    p->setRenderHint(QPainter::Antialiasing, false);
    const QPen grey(gridGrey, 1);
    const QPen black(Qt::black, 1);
    const double fh = p->fontMetrics().height();

    // Horizontal grid.
    if (f.flex) {
        double step = 10;
        // Lines closer than a few pixels would only grey the plot out.
        const double spread = m_maxMess - m_minMess;
        while (spread / step > (f.h - 2 * f.ys) / 4)
            step *= 10;
        p->setPen(grey);
        for (double v = std::ceil(m_minMess / step) * step; v <= m_maxMess; v += step) {
            const double y = messToY(f, v);
            p->drawLine(QPointF(f.xo, y), QPointF(f.w, y));
        }
        p->setPen(black);
        for (double v : {m_maxMess, m_minMess, 0.0}) {
            const double y = messToY(f, v);
            p->drawLine(QPointF(f.xo, y), QPointF(f.w, y));
        }
        p->drawText(QRectF(0, messToY(f, m_maxMess) - fh, f.w, fh), Qt::AlignLeft | Qt::AlignBottom,
                    round10(m_maxMess, m_accuracy));
        p->drawText(QRectF(0, messToY(f, m_minMess), f.w, fh), Qt::AlignLeft | Qt::AlignTop,
                    round10(m_minMess, m_accuracy));
    } else {
        for (int i = 1; i <= 11; ++i) {
            p->setPen(i == 6 ? black : grey);
            p->drawLine(QPointF(f.xo, i * f.ys), QPointF(f.w, i * f.ys));
        }
    }
    p->setPen(black);
    const double y0 = messToY(f, 0);
    p->drawText(QRectF(0, y0 - fh / 2, f.xo - 2, fh), Qt::AlignRight | Qt::AlignVCenter,
                QStringLiteral("0"));
    p->drawText(QRectF(2, 0, f.w, fh), Qt::AlignLeft | Qt::AlignTop, m_strMessUnit);

    // Vertical grid of the time axis.
    double k, factor;
    timeGrid(&k, &factor);
    const double step = (f.w - f.xo) / k;
    const double labelY = f.flex ? messToY(f, m_minMess) : y0;
    for (int i = 0; i <= int(std::floor(k + 1e-9)); ++i) {
        const double x = f.xo + i * step;
        const bool major = i % 10 == 0;
        p->setPen(major ? black : grey);
        p->drawLine(QPointF(x, 0), QPointF(x, f.h));
        if (major && i > 0) {
            // Kept inside the canvas at the right end.
            const double lx = std::min(x - 40, f.w - 80);
            p->drawText(QRectF(lx, labelY + 1, 80, fh),
                        (lx < x - 40 ? Qt::AlignRight : Qt::AlignHCenter) | Qt::AlignTop,
                        jsNumber(i * factor));
        }
    }
    p->setPen(black);
    p->drawText(QRectF(0, labelY + fh + 1, f.w - 2, fh), Qt::AlignRight | Qt::AlignTop,
                jsNumber(m_maxSizeMess));
}

void ChartPlot::drawLimit(QPainter *p, const Frame &f)
{
    p->setRenderHint(QPainter::Antialiasing, false);
    const double fh = p->fontMetrics().height();
    p->setPen(QPen(limitRed, 1));
    for (double v : {m_dbHiLimit, m_dbLoLimit}) {
        const double y = messToY(f, v);
        p->drawLine(QPointF(f.xo, y), QPointF(f.w, y));
        // Below its line when the line sits at the top edge.
        const double ty = y < fh ? y : y - fh;
        p->drawText(QRectF(f.xo + 2, ty, f.w, fh), Qt::AlignLeft | Qt::AlignBottom, jsNumber(v));
    }
}

void ChartPlot::drawResult(QPainter *p, const Frame &f)
{
    int first, last;
    visibleRange(f, &first, &last);
    if (first > last)
        return;
    p->save();
    p->setClipRect(QRectF(f.xo, 0, f.w - f.xo, f.h));
    // Many points on one pixel draw as one; the picture is the same, the cost is not.
    QPolygonF line;
    line.reserve(std::min(last - first + 1, int(4 * f.w) + 4));
    QPointF prev(-1e9, -1e9);
    for (int i = last; i >= first; --i) {
        const QPointF pt(std::round(timeToX(f, m_store->timeAt(i))),
                         std::round(messToY(f, m_store->messAt(i))));
        if (pt != prev)
            line.append(pt);
        prev = pt;
        if (pt.x() < f.xo - 4)
            break;
    }
    p->setRenderHint(QPainter::Antialiasing, false);
    p->setPen(QPen(pointBlue, 1));
    p->drawPolyline(line);
    // Positions are whole pixels, so one pre-drawn dot serves every point: a blit instead
    // of an antialiased ellipse each.
    static const QImage dot = [] {
        QImage img(7, 7, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter dp(&img);
        dp.setRenderHint(QPainter::Antialiasing, true);
        dp.setPen(Qt::NoPen);
        dp.setBrush(pointBlue);
        dp.drawEllipse(QPointF(3.5, 3.5), 2, 2);
        return img;
    }();
    for (const QPointF &pt : qAsConst(line))
        p->drawImage(QPointF(pt.x() - 3, pt.y() - 3), dot);
    p->restore();
}

void ChartPlot::drawScroller(QPainter *p, const Frame &f)
{
    if (!m_store || !m_store->count())
        return;
    const double window = m_maxSizeMess > 0 ? m_maxSizeMess : 1;
    const double span = (f.now - m_store->firstTime()) / 1000;
    if (span <= window)
        return;
    const double len = f.w - f.xo;
    const double start = (span - m_shiftSec - window) / span;
    const double w = std::max(10.0, window / span * len);
    const double x = std::clamp(f.xo + start * len, f.xo, f.w - w);
    p->setRenderHint(QPainter::Antialiasing, false);
    p->fillRect(QRectF(x, f.h - 12, w, 10), Qt::black);
}

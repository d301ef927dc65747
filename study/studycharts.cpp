#include "studycharts.h"

#include "gaugestudymodel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPolygonF>
#include <QtQml>

#include <algorithm>
#include <cmath>

namespace
{

const QColor limitRed(0xd0, 0x20, 0x20);
const QColor centreGreen(0x00, 0x80, 0x00);
const QColor axisGrey(0x90, 0x90, 0x90);
const QColor gridGrey(0xe4, 0xe4, 0xe4);

QFont sizedFont(int px)
{
    QFont f;
    f.setPixelSize(std::max(8, px));
    return f;
}

QString number(double v, int decimals)
{
    return std::isfinite(v) ? QString::number(v, 'f', std::max(0, decimals)) : QStringLiteral("—");
}

// A step of 1, 2 or 5 times a power of ten giving about `lines` grid lines over the span.
double niceStep(double span, int lines)
{
    if (!(span > 0) || lines < 1)
        return 1;
    const double raw = span / lines;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * p)
            return m * p;
    return 10 * p;
}

} // namespace

StudyPlot::StudyPlot(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setOpaquePainting(true);
    setFillColor(Qt::white);
    setAntialiasing(true);
}

void StudyPlot::setStudy(GaugeStudyModel *s)
{
    if (m_study == s)
        return;
    if (m_study)
        disconnect(m_study, nullptr, this, nullptr);
    m_study = s;
    if (s)
        connect(s, &GaugeStudyModel::changed, this, [this] { update(); });
    emit studyChanged();
    update();
}

void StudyPlot::setFontSize(int px)
{
    if (px == m_fontSize)
        return;
    m_fontSize = px;
    emit studyChanged();
    update();
}

QColor StudyPlot::seriesColour(int i)
{
    static const QColor colours[] = {QColor(0x1f, 0x4e, 0xc0), QColor(0xe0, 0x70, 0x00),
                                     QColor(0x10, 0x90, 0x60), QColor(0x80, 0x30, 0xa0)};
    return colours[std::size_t(i) % 4];
}

int StudyPlot::readingDecimals() const
{
    if (!m_study)
        return 3;
    // As few as write every reading exactly, the readings being rounded to the display.
    for (int d = 0; d < 4; ++d) {
        const double scale = std::pow(10.0, d);
        const bool exact =
            std::all_of(m_study->values().begin(), m_study->values().end(), [scale](double v) {
                return !std::isfinite(v) || std::fabs(v * scale - std::round(v * scale)) < 1e-6;
            });
        if (exact)
            return d;
    }
    return 4;
}

StudyPlot::Frame StudyPlot::frame(const Content &c) const
{
    Frame f;
    const QFontMetricsF fm(sizedFont(m_fontSize));
    const double lh = fm.height();
    f.places = std::max(1, c.places);
    double lo = INFINITY, hi = -INFINITY;
    for (const Series &s : c.series)
        for (const QPointF &pt : s.points)
            if (std::isfinite(pt.y())) {
                lo = std::min(lo, pt.y());
                hi = std::max(hi, pt.y());
            }
    for (const Level &l : c.levels)
        if (std::isfinite(l.value)) {
            lo = std::min(lo, l.value);
            hi = std::max(hi, l.value);
        }
    if (!std::isfinite(lo)) {
        lo = 0;
        hi = 1;
    }
    if (!(hi > lo)) {
        const double u = lo != 0 ? std::fabs(lo) * 0.01 : 1;
        lo -= u;
        hi += u;
    }
    const double pad = (hi - lo) * 0.08;
    f.lo = lo - pad;
    f.hi = hi + pad;
    // Left: the scale's numbers; right: the levels' labels; under: slot numbers (and legend).
    const double step = niceStep(f.hi - f.lo, 4);
    const int stepDecimals = std::max(0, int(-std::floor(std::log10(step))));
    const double scaleWidth = std::max(fm.horizontalAdvance(number(f.lo, stepDecimals)),
                                       fm.horizontalAdvance(number(f.hi, stepDecimals))) +
                              6;
    double levelWidth = 0;
    for (const Level &l : c.levels)
        levelWidth = std::max(levelWidth, fm.horizontalAdvance(l.label) + 6);
    levelWidth = std::min(levelWidth, width() * 0.3);
    const double top = lh + 4 + (c.groups.isEmpty() ? 0 : lh);
    const double bottom = lh + 4 + (c.legend ? lh + 2 : 0);
    f.plot = QRectF(scaleWidth, top, std::max(1.0, width() - scaleWidth - levelWidth - 4),
                    std::max(1.0, height() - top - bottom));
    return f;
}

void StudyPlot::paint(QPainter *p)
{
    const QFont font = sizedFont(m_fontSize);
    const QFont small = sizedFont(m_fontSize - 1);
    const QFontMetricsF fm(font), sm(small);
    const double lh = fm.height();
    const Content c = content();
    const Frame f = frame(c);
    p->setFont(font);
    p->setPen(Qt::black);
    p->drawText(QRectF(4, 0, width() - 8, lh + 2), Qt::AlignLeft | Qt::AlignVCenter, c.title);

    // The scale: grid lines at round values with their numbers on the left.
    p->setFont(small);
    const double step = niceStep(f.hi - f.lo, 4);
    const int stepDecimals = std::max(0, int(-std::floor(std::log10(step))));
    // Counted in steps, not added up: far from zero a step can vanish in the sum.
    const double firstLine = std::ceil(f.lo / step), lastLine = std::floor(f.hi / step);
    const int lines = std::isfinite(firstLine) && std::isfinite(lastLine) &&
                              lastLine - firstLine < 40 && lastLine >= firstLine
                          ? int(lastLine - firstLine) + 1
                          : 0;
    for (int i = 0; i < lines; ++i) {
        const double v = (firstLine + i) * step;
        const double y = f.yOf(v);
        p->setPen(gridGrey);
        p->drawLine(QPointF(f.plot.left(), y), QPointF(f.plot.right(), y));
        p->setPen(Qt::black);
        p->drawText(QRectF(0, y - lh / 2, f.plot.left() - 3, lh), Qt::AlignRight | Qt::AlignVCenter,
                    number(std::fabs(v) < step * 1e-6 ? 0.0 : v, stepDecimals));
    }
    p->setPen(axisGrey);
    p->drawRect(f.plot);
    if (c.series.isEmpty() || c.places == 0) {
        p->setFont(font);
        p->setPen(Qt::black);
        p->drawText(f.plot, Qt::AlignCenter, QStringLiteral("Нет замеров"));
        return;
    }

    // Groups: a line between them, the name above each.
    for (const Group &g : c.groups) {
        const double x0 = f.xOf(g.first - 0.5), x1 = f.xOf(g.first + g.count - 0.5);
        if (g.first > 0) {
            p->setPen(QPen(axisGrey, 1, Qt::DashLine));
            p->drawLine(QPointF(x0, f.plot.top()), QPointF(x0, f.plot.bottom()));
        }
        p->setPen(seriesColour(int(&g - c.groups.data())));
        p->drawText(QRectF(x0, f.plot.top() - lh - 1, x1 - x0, lh), Qt::AlignCenter,
                    sm.elidedText(g.name, Qt::ElideRight, x1 - x0));
    }

    // The levels' lines; their labels moved apart where lines lie closer than a line of text.
    QVector<QPair<double, const Level *>> labels;
    for (const Level &l : c.levels) {
        if (!std::isfinite(l.value))
            continue;
        const double y = f.yOf(l.value);
        p->setPen(QPen(l.colour, 1.2, l.style));
        p->drawLine(QPointF(f.plot.left(), y), QPointF(f.plot.right(), y));
        labels.append({y, &l});
    }
    std::sort(labels.begin(), labels.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    const double labelHeight = sm.height();
    for (int i = 1; i < labels.size(); ++i)
        labels[i].first = std::max(labels[i].first, labels[i - 1].first + labelHeight);
    const double overflow = labels.isEmpty() ? 0 : labels.last().first - height() + labelHeight / 2;
    for (auto &l : labels) {
        const double y = l.first - std::max(0.0, overflow);
        p->setPen(l.second->colour);
        p->drawText(QRectF(f.plot.right() + 3, y - labelHeight / 2, width() - f.plot.right() - 3,
                           labelHeight),
                    Qt::AlignLeft | Qt::AlignVCenter, l.second->label);
    }

    const double slotWidth = f.plot.width() / f.places;
    const double r = slotWidth < 8 ? 2 : 3;
    for (int i = 0; i < c.series.size(); ++i) {
        const Series &s = c.series[i];
        p->setPen(QPen(s.colour, 1.3));
        p->setBrush(s.colour);
        QPolygonF line;
        auto flush = [&] {
            if (line.size() > 1)
                p->drawPolyline(line);
            line.clear();
        };
        for (const QPointF &pt : s.points) {
            if (!std::isfinite(pt.y())) {
                flush();
                continue;
            }
            line << QPointF(f.xOf(pt.x()), f.yOf(pt.y()));
        }
        flush();
        for (const QPointF &pt : s.points)
            if (std::isfinite(pt.y()))
                p->drawEllipse(QPointF(f.xOf(pt.x()), f.yOf(pt.y())), r, r);
    }
    p->setBrush(Qt::NoBrush);

    // The slot numbers: all, the odd ones, or 1 and every 5th, 10th... as room allows.
    p->setPen(Qt::black);
    int widest = 0;
    for (int label : c.slotLabel)
        widest = std::max(widest, label);
    const double room = (sm.horizontalAdvance(QString::number(widest)) + 6) / slotWidth;
    int every = 1;
    for (int k : {1, 2, 5, 10, 20, 50, 100}) {
        every = k;
        if (k >= room)
            break;
    }
    double lastRight = -1e9;
    for (int slot = 0; slot < c.slotLabel.size(); ++slot) {
        const int label = c.slotLabel[slot];
        const bool wanted = every == 2 ? label % 2 == 1 : (label == 1 || label % every == 0);
        const QString t = QString::number(label);
        const double w = sm.horizontalAdvance(t) + 4;
        const double x = f.xOf(slot);
        if (!wanted || x - w / 2 < lastRight + 2)
            continue;
        p->drawText(QRectF(x - w / 2, f.plot.bottom() + 2, w, lh), Qt::AlignCenter, t);
        lastRight = x + w / 2;
    }

    if (c.legend) {
        double x = f.plot.left();
        const double y = f.plot.bottom() + lh + 4;
        for (int i = 0; i < c.series.size(); ++i) {
            const QString name = c.series[i].name;
            const double w = sm.horizontalAdvance(name) + 24;
            if (x + w > width())
                break;
            p->setPen(QPen(c.series[i].colour, 2));
            p->drawLine(QPointF(x, y + lh / 2), QPointF(x + 14, y + lh / 2));
            p->setPen(Qt::black);
            p->drawText(QRectF(x + 17, y, w - 17, lh), Qt::AlignLeft | Qt::AlignVCenter, name);
            x += w + 6;
        }
    }
}

QVariantList StudyPlot::levels() const
{
    const Content c = content();
    const Frame f = frame(c);
    QVariantList out;
    for (const Level &l : c.levels)
        if (std::isfinite(l.value))
            out << QVariantMap{{QStringLiteral("label"), l.label},
                               {QStringLiteral("value"), l.value},
                               {QStringLiteral("y"), f.yOf(l.value)}};
    return out;
}

QVariantList StudyPlot::points() const
{
    const Content c = content();
    const Frame f = frame(c);
    QVariantList out;
    for (const Series &s : c.series)
        for (const QPointF &pt : s.points)
            if (std::isfinite(pt.y()))
                out << QVariantMap{{QStringLiteral("series"), s.name},
                                   {QStringLiteral("slot"), int(pt.x())},
                                   {QStringLiteral("value"), pt.y()},
                                   {QStringLiteral("x"), f.xOf(pt.x())},
                                   {QStringLiteral("y"), f.yOf(pt.y())}};
    return out;
}

QRectF StudyPlot::plotArea() const
{
    return frame(content()).plot;
}

void StudyPlot::byAppraiser(Content &c, const stats::GrrCharts &g,
                            double (stats::GrrCharts::*figure)(int, int) const) const
{
    const QStringList names = m_study->record().appraisers;
    c.places = g.parts * g.appraisers;
    for (int a = 0; a < g.appraisers; ++a) {
        Series s{names.value(a), seriesColour(a), {}};
        for (int p = 0; p < g.parts; ++p) {
            s.points << QPointF(a * g.parts + p, (g.*figure)(p, a));
            c.slotLabel << p + 1;
        }
        c.series << s;
        c.groups << Group{a * g.parts, g.parts, names.value(a)};
    }
}

StudyPlot::Content StudyRangeChart::content() const
{
    Content c;
    c.title = QStringLiteral("Карта размахов R по операторам");
    if (!m_study || m_study->isType1() || m_study->record().cellCount() == 0)
        return c;
    const stats::GrrCharts g = stats::grrCharts(m_study->gaugeData());
    byAppraiser(c, g, &stats::GrrCharts::range);
    c.decimals = readingDecimals();
    const int d = c.decimals + 1;
    c.levels << Level{g.rUcl, QStringLiteral("UCL ") + number(g.rUcl, d), limitRed, Qt::DashLine}
             << Level{g.rBar, QStringLiteral("R̄ ") + number(g.rBar, d), centreGreen, Qt::SolidLine};
    // D3 is 0 for up to 6 trials: no lower limit worth a line.
    if (g.rLcl > 0)
        c.levels << Level{g.rLcl, QStringLiteral("LCL ") + number(g.rLcl, d), limitRed,
                          Qt::DashLine};
    return c;
}

StudyPlot::Content StudyAverageChart::content() const
{
    Content c;
    c.title = QStringLiteral("Карта средних X̄ по операторам");
    if (!m_study || m_study->isType1() || m_study->record().cellCount() == 0)
        return c;
    const stats::GrrCharts g = stats::grrCharts(m_study->gaugeData());
    byAppraiser(c, g, &stats::GrrCharts::average);
    c.decimals = readingDecimals() + 1;
    const int d = c.decimals;
    c.levels << Level{g.xUcl, QStringLiteral("UCL ") + number(g.xUcl, d), limitRed, Qt::DashLine}
             << Level{g.xBarBar, QStringLiteral("X̿ ") + number(g.xBarBar, d), centreGreen,
                      Qt::SolidLine}
             << Level{g.xLcl, QStringLiteral("LCL ") + number(g.xLcl, d), limitRed, Qt::DashLine};
    return c;
}

StudyPlot::Content StudyInteractionPlot::content() const
{
    Content c;
    c.title = QStringLiteral("Взаимодействие оператор × деталь");
    if (!m_study || m_study->isType1() || m_study->record().cellCount() == 0)
        return c;
    const stats::GrrCharts g = stats::grrCharts(m_study->gaugeData());
    const QStringList names = m_study->record().appraisers;
    c.places = g.parts;
    for (int p = 0; p < g.parts; ++p)
        c.slotLabel << p + 1;
    for (int a = 0; a < g.appraisers; ++a) {
        Series s{names.value(a), seriesColour(a), {}};
        for (int p = 0; p < g.parts; ++p)
            s.points << QPointF(p, g.average(p, a));
        c.series << s;
    }
    c.legend = true;
    c.decimals = readingDecimals() + 1;
    return c;
}

StudyPlot::Content StudyRunChart::content() const
{
    Content c;
    c.title = QStringLiteral("Исследование типа 1: замеры по порядку");
    if (!m_study || !m_study->isType1() || m_study->record().cellCount() == 0)
        return c;
    const StudyRecord &s = m_study->record();
    const QVector<double> &values = m_study->values();
    c.places = values.size();
    Series run{QStringLiteral("Замеры"), seriesColour(0), {}};
    for (int i = 0; i < values.size(); ++i) {
        run.points << QPointF(i, values[i]);
        c.slotLabel << i + 1;
    }
    c.series << run;
    c.decimals = readingDecimals();
    const int d = c.decimals + 1;
    const double share = m_study->type1BandShare();
    const double half = share * s.tolerance;
    const QString shareText = QString::number(share, 'g', 3).replace(QLatin1Char('.'), ',');
    c.levels << Level{s.reference + half,
                      QStringLiteral("xm+%1T %2").arg(shareText, number(s.reference + half, d)),
                      limitRed, Qt::DashLine}
             << Level{s.reference, QStringLiteral("xm ") + number(s.reference, d), centreGreen,
                      Qt::SolidLine}
             << Level{s.reference - half,
                      QStringLiteral("xm−%1T %2").arg(shareText, number(s.reference - half, d)),
                      limitRed, Qt::DashLine};
    double sum = 0;
    int n = 0;
    for (double v : values)
        if (std::isfinite(v)) {
            sum += v;
            ++n;
        }
    if (n > 0)
        c.levels << Level{sum / n, QStringLiteral("x̄ ") + number(sum / n, d), seriesColour(0),
                          Qt::DotLine};
    return c;
}

void registerStudyTypes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    qmlRegisterUncreatableType<GaugeStudyModel>("Telvo.Study", 1, 0, "GaugeStudyModel",
                                                QStringLiteral("the window's study"));
    qmlRegisterType<StudyRangeChart>("Telvo.Study", 1, 0, "StudyRangeChart");
    qmlRegisterType<StudyAverageChart>("Telvo.Study", 1, 0, "StudyAverageChart");
    qmlRegisterType<StudyInteractionPlot>("Telvo.Study", 1, 0, "StudyInteractionPlot");
    qmlRegisterType<StudyRunChart>("Telvo.Study", 1, 0, "StudyRunChart");
}

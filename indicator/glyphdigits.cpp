#include "glyphdigits.h"

#include "devprobe.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickRenderControl>
#include <QQuickWindow>
#include <QRawFont>
#include <QSGSimpleTextureNode>
#include <QSGTexture>
#include <QSGTransformNode>
#include <cmath>

namespace
{

struct Face {
    bool hasMetrics = false;
    GlyphCache::Metrics metrics;
    QHash<ushort, qreal> advances;
    // by device pixel ratio (in hundredths) and character
    QHash<quint64, GlyphCache::Glyph> glyphs;
    qint64 bytes = 0;
    quint64 used = 0;
};

// Enough for every window size in use and the status colours sharing it; beyond that the
// least recently drawn font goes.
constexpr qint64 maxBytes = 8 * 1024 * 1024;
constexpr int maxFaces = 48;

struct Cache {
    QHash<QString, Face> faces;
    qint64 bytes = 0;
    quint64 clock = 0;

    // The key is long text made anew by each call of key(); an item asks for one font at a time.
    QFont lastFont;
    QString lastKey;

    const QString &key(const QFont &font)
    {
        if (lastKey.isEmpty() || !(font == lastFont)) {
            lastFont = font;
            lastKey = font.key();
        }
        return lastKey;
    }

    Face &face(const QFont &font)
    {
        Face &f = faces[key(font)];
        f.used = ++clock;
        return f;
    }

    void trim(const QString &keep)
    {
        while (bytes > maxBytes || faces.size() > maxFaces) {
            auto oldest = faces.end();
            for (auto i = faces.begin(); i != faces.end(); ++i)
                if (i.key() != keep && (oldest == faces.end() || i->used < oldest->used))
                    oldest = i;
            if (oldest == faces.end())
                return;
            bytes -= oldest->bytes;
            faces.erase(oldest);
        }
    }
};

// One per thread: the scenes paint on the GUI thread, and a scene rendered on a render thread
// gets its own copy rather than a lock.
Cache &cache()
{
    thread_local Cache c;
    return c;
}

quint32 glyphIndex(const QRawFont &raw, QChar c)
{
    const QVector<quint32> i = raw.glyphIndexesForString(QString(c));
    return i.isEmpty() ? 0 : i.first();
}

qreal designAdvance(const QFont &font, QChar c)
{
    const QRawFont raw = QRawFont::fromFont(font);
    const quint32 index = raw.isValid() ? glyphIndex(raw, c) : 0;
    if (index == 0) // not in this font: the fallback font's advance, as a text would draw it
        return QFontMetricsF(font).horizontalAdvance(c);
    const QVector<QPointF> a =
        raw.advancesForGlyphIndexes(QVector<quint32>{index}, QRawFont::UseDesignMetrics);
    return a.isEmpty() ? 0 : a.first().x();
}

GlyphCache::Glyph render(const QFont &font, qreal dpr, QChar c)
{
    GlyphCache::Glyph g;
    g.advance = GlyphCache::advance(font, c);
    const QRawFont raw = QRawFont::fromFont(font);
    const quint32 index = raw.isValid() ? glyphIndex(raw, c) : 0;
    const QRectF ink = index ? raw.boundingRect(index) : QFontMetricsF(font).boundingRect(c);
    if (ink.isEmpty())
        return g;
    // In device pixels, with room for antialiasing and hinting beyond the outline's box.
    const int left = int(std::floor(ink.left() * dpr)) - 2;
    const int top = int(std::floor(ink.top() * dpr)) - 2;
    const int right = int(std::ceil(ink.right() * dpr)) + 2;
    const int bottom = int(std::ceil(ink.bottom() * dpr)) + 2;
    QImage image(right - left, bottom - top, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QPointF(-left / dpr, -top / dpr), QString(c));
    p.end();
    g.image = image;
    g.offset = QPointF(left / dpr, top / dpr);
    return g;
}

} // namespace

GlyphCache::Glyph GlyphCache::glyph(const QFont &font, qreal dpr, QChar c)
{
    Cache &all = cache();
    const quint64 key = (quint64(qRound(dpr * 100)) << 16) | c.unicode();
    {
        const Face &f = all.face(font);
        auto i = f.glyphs.constFind(key);
        if (i != f.glyphs.constEnd())
            return *i;
    }
    const Glyph g = render(font, dpr, c);
    const qint64 size = g.image.sizeInBytes();
    Face &f = all.face(font);
    f.glyphs.insert(key, g);
    f.bytes += size;
    all.bytes += size;
    all.trim(all.key(font));
    return g;
}

qreal GlyphCache::advance(const QFont &font, QChar c)
{
    Cache &all = cache();
    Face &f = all.face(font);
    auto i = f.advances.constFind(c.unicode());
    if (i != f.advances.constEnd())
        return *i;
    const qreal a = designAdvance(font, c);
    f.advances.insert(c.unicode(), a);
    all.trim(all.key(font));
    return a;
}

GlyphCache::Metrics GlyphCache::metrics(const QFont &font)
{
    Cache &all = cache();
    Face &f = all.face(font);
    if (!f.hasMetrics) {
        const QFontMetricsF m(font);
        f.metrics.ascent = m.ascent();
        f.metrics.descent = m.descent();
        f.hasMetrics = true;
    }
    const Metrics m = f.metrics;
    all.trim(all.key(font));
    return m;
}

qreal GlyphCache::textWidth(const QFont &font, const QString &text)
{
    qreal w = 0;
    for (QChar c : text)
        w += advance(font, c);
    return w;
}

GlyphDigits::GlyphDigits(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
    relayout();
}

namespace
{
// Developer probe: when the first frame showing a new text was swapped (the newest text of an
// item, if several came between two frames). A scene hosted in a widget swaps no frame of its
// own: there it is when the frame was rendered, which the widget's next paint then shows.
void probeShown(GlyphDigits *item)
{
    static QHash<GlyphDigits *, QMetaObject::Connection> pending;
    QQuickWindow *window = item->window();
    if (!window || !item->isVisible())
        return;
    QObject::disconnect(pending.value(item));
    QPointer<GlyphDigits> guard(item);
    QWindow *host = QQuickRenderControl::renderWindowFor(window);
    // the title is the top-level window's, also for a scene window inside it
    QWindow *titled = host ? host : window;
    while (titled->parent())
        titled = titled->parent();
    pending[item] = QObject::connect(
        window, host ? &QQuickWindow::afterRendering : &QQuickWindow::frameSwapped, item,
        [item, guard, titled] {
            QObject::disconnect(pending.take(item));
            if (guard)
                DevProbe::line("frame", guard->text().toUtf8() + ' ' + titled->title().toUtf8());
        },
        Qt::DirectConnection);
}
} // namespace

void GlyphDigits::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    relayout();
    emit textChanged();
    if (DevProbe::enabled())
        probeShown(this);
}

void GlyphDigits::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    if (!m_text.isEmpty())
        update();
    emit colorChanged();
}

void GlyphDigits::setFont(const QFont &font)
{
    if (font == m_font)
        return;
    m_font = font;
    relayout();
    emit fontChanged();
}

void GlyphDigits::setHorizontalAlignment(HAlignment align)
{
    if (align == m_align)
        return;
    m_align = align;
    update();
    emit horizontalAlignmentChanged();
}

void GlyphDigits::setMinimumPixelSize(int size)
{
    if (size == m_minimumPixelSize)
        return;
    m_minimumPixelSize = size;
    relayout();
    emit minimumPixelSizeChanged();
}

void GlyphDigits::geometryChanged(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChanged(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        relayout();
}

int GlyphDigits::basePixelSize() const
{
    return qMax(1, m_font.pixelSize() > 0 ? m_font.pixelSize() : QFontInfo(m_font).pixelSize());
}

void GlyphDigits::relayout()
{
    const int base = basePixelSize();
    QFont f = m_font;
    f.setPixelSize(base);
    const qreal natural = GlyphCache::textWidth(f, m_text);
    const GlyphCache::Metrics full = GlyphCache::metrics(f);
    setImplicitSize(natural, full.ascent + full.descent);

    // The largest pixel size whose line fits the width, as a horizontally fitted text.
    const qreal room = width();
    qreal w = natural;
    if (w > room && room > 0) {
        const int lowest = qBound(1, m_minimumPixelSize, base);
        int size = qBound(lowest, int(base * room / natural), base);
        auto widthAt = [&](int s) {
            QFont g = m_font;
            g.setPixelSize(s);
            return GlyphCache::textWidth(g, m_text);
        };
        w = widthAt(size);
        while (size > lowest && w > room)
            w = widthAt(--size);
        for (qreal up; size < base && (up = widthAt(size + 1)) <= room; ++size)
            w = up;
        f.setPixelSize(size);
    }
    const GlyphCache::Metrics m = GlyphCache::metrics(f);
    const bool changed = f != m_fitted || w != m_contentWidth;
    m_fitted = f;
    m_contentWidth = w;
    m_contentHeight = m.ascent + m.descent;
    m_ascent = m.ascent;
    update();
    if (changed)
        emit contentSizeChanged();
}

void GlyphDigits::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    // other pixels, other pictures
    if (change == ItemDevicePixelRatioHasChanged || change == ItemSceneChange)
        update();
}

namespace
{
// The nodes of one item's characters, with the textures they show: made on the thread that
// renders, and dropped there with the node. A transform node (left at identity): the software
// renderer gives a child appended later the state of such a parent, not of a plain one.
class DigitsNode : public QSGTransformNode
{
public:
    ~DigitsNode() override { dropTextures(); }
    void dropTextures()
    {
        qDeleteAll(textures);
        textures.clear();
    }

    QFont font;
    qreal dpr = 0;
    // by colour and character: the status colours of a few characters
    QHash<quint64, QSGTexture *> textures;
    // what each child shows now
    QVector<QSGTexture *> shown;
    QVector<QRectF> rects;
};

constexpr int kMaxTextures = 256;

QImage tinted(const QImage &black, const QColor &color)
{
    QImage image = black.copy();
    QPainter p(&image);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRect(QPoint(0, 0), image.size()), color);
    p.end();
    return image;
}
} // namespace

QSGNode *GlyphDigits::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    QQuickWindow *win = window();
    if (!win) {
        delete old;
        return nullptr;
    }
    auto *node = static_cast<DigitsNode *>(old);
    if (!node)
        node = new DigitsNode;
    const qreal dpr = win->effectiveDevicePixelRatio();
    // A colour that keeps changing would fill the cache: it starts again past a bound.
    if (dpr != node->dpr || !(m_fitted == node->font) || node->textures.size() > kMaxTextures) {
        // The children still point at the old textures: each gets a new one below, or goes.
        node->dropTextures();
        node->shown.fill(nullptr);
        node->dpr = dpr;
        node->font = m_fitted;
    }
    // Pictures land on whole device pixels, so they are copied, never resampled.
    auto snap = [dpr](qreal v) { return std::round(v * dpr) / dpr; };
    qreal pen = m_align == AlignRight     ? width() - m_contentWidth
                : m_align == AlignHCenter ? (width() - m_contentWidth) / 2
                                          : 0;
    const qreal baseline = snap((height() - m_contentHeight) / 2 + m_ascent);
    const quint64 rgba = m_color.rgba();
    int used = 0;
    for (QChar c : qAsConst(m_text)) {
        const GlyphCache::Glyph g = GlyphCache::glyph(m_fitted, dpr, c);
        const qreal advance = g.advance;
        if (g.image.isNull()) {
            pen += advance;
            continue;
        }
        const quint64 key = (rgba << 16) | c.unicode();
        QSGTexture *&texture = node->textures[key];
        if (!texture) {

            texture = win->createTextureFromImage(tinted(g.image, m_color),
                                                  QQuickWindow::TextureHasAlphaChannel);
            texture->setFiltering(QSGTexture::Nearest);
        }
        const QRectF rect(QPointF(snap(pen) + g.offset.x(), baseline + g.offset.y()),
                          QSizeF(g.image.size()) / dpr);
        QSGSimpleTextureNode *child;
        if (used < node->childCount()) {
            child = static_cast<QSGSimpleTextureNode *>(node->childAtIndex(used));
        } else {
            // shown from the start: the renderer takes a node as it is appended
            child = new QSGSimpleTextureNode;
            child->setFiltering(QSGTexture::Nearest);
            child->setTexture(texture);
            child->setSourceRect(QRectF(QPointF(0, 0), texture->textureSize()));
            child->setRect(rect);
            node->appendChildNode(child);
            node->shown.append(texture);
            node->rects.append(rect);
        }
        // an unchanged character is left as it is: nothing of it is drawn again
        if (node->shown[used] != texture) {
            child->setTexture(texture);
            child->setSourceRect(QRectF(QPointF(0, 0), texture->textureSize()));
            node->shown[used] = texture;
        }
        if (node->rects[used] != rect) {
            child->setRect(rect);
            node->rects[used] = rect;
        }
        ++used;
        pen += advance;
    }
    while (node->childCount() > used) {
        QSGNode *last = node->lastChild();
        node->removeChildNode(last);
        delete last;
        node->shown.removeLast();
        node->rects.removeLast();
    }
    return node;
}

void registerGlyphDigits()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    qmlRegisterType<GlyphDigits>("Telvo.Digits", 1, 0, "GlyphDigits");
}

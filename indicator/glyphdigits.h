#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointF>
#include <QQuickItem>
#include <QString>
#include <QVector>

// Pictures of single characters, made once per font, pixel size and device pixel ratio and
// then only copied. Large text otherwise has its outlines loaded and hinted again on every
// frame: the raster engine caches no glyph above 64 pixels. The pictures are black; the
// colour is applied where they are drawn, so the status colours share them.
namespace GlyphCache
{
struct Glyph {
    QImage image;   // black on transparent, with the device pixel ratio set
    QPointF offset; // of the picture's top left from the pen position on the baseline
    qreal advance = 0;
};

struct Metrics {
    qreal ascent = 0;
    qreal descent = 0;
};

// The font's pixel size is the one drawn. Advances are the font's design advances, as text
// items lay them out.
Glyph glyph(const QFont &font, qreal dpr, QChar c);
qreal advance(const QFont &font, QChar c);
Metrics metrics(const QFont &font);
// Width of a line of the characters, without kerning.
qreal textWidth(const QFont &font, const QString &text);
} // namespace GlyphCache

// A line of digits (and the few other characters a reading shows: point, signs, the over-range
// marks) drawn from the cached character pictures. It behaves as a Text with
// fontSizeMode HorizontalFit and vertical centring: a line wider than the item is drawn at the
// largest pixel size that fits, not below minimumPixelSize. It paints only when what it shows
// changes. Each character is a node of the scene showing its picture (a texture per character
// and colour, kept with the nodes): a new reading changes the nodes of the characters that
// changed, and only their places are drawn again.
class GlyphDigits : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)
    Q_PROPERTY(HAlignment horizontalAlignment READ horizontalAlignment WRITE setHorizontalAlignment
                   NOTIFY horizontalAlignmentChanged)
    Q_PROPERTY(int minimumPixelSize READ minimumPixelSize WRITE setMinimumPixelSize NOTIFY
                   minimumPixelSizeChanged)
    // What is drawn: the line's width and height at the pixel size it is drawn at.
    Q_PROPERTY(qreal contentWidth READ contentWidth NOTIFY contentSizeChanged)
    Q_PROPERTY(qreal contentHeight READ contentHeight NOTIFY contentSizeChanged)
    Q_PROPERTY(int fittedPixelSize READ fittedPixelSize NOTIFY contentSizeChanged)
public:
    enum HAlignment {
        AlignLeft = Qt::AlignLeft,
        AlignRight = Qt::AlignRight,
        AlignHCenter = Qt::AlignHCenter
    };
    Q_ENUM(HAlignment)

    explicit GlyphDigits(QQuickItem *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    QFont font() const { return m_font; }
    void setFont(const QFont &font);
    HAlignment horizontalAlignment() const { return m_align; }
    void setHorizontalAlignment(HAlignment align);
    int minimumPixelSize() const { return m_minimumPixelSize; }
    void setMinimumPixelSize(int size);
    qreal contentWidth() const { return m_contentWidth; }
    qreal contentHeight() const { return m_contentHeight; }
    int fittedPixelSize() const { return m_fitted.pixelSize(); }

signals:
    void textChanged();
    void colorChanged();
    void fontChanged();
    void horizontalAlignmentChanged();
    void minimumPixelSizeChanged();
    void contentSizeChanged();

protected:
    void geometryChanged(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *data) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    int basePixelSize() const;
    void relayout();

    QString m_text;
    QColor m_color = Qt::black;
    QFont m_font;
    QFont m_fitted; // m_font at the pixel size drawn
    HAlignment m_align = AlignLeft;
    int m_minimumPixelSize = 12;
    qreal m_contentWidth = 0;
    qreal m_contentHeight = 0;
    qreal m_ascent = 0;
};

// Makes GlyphDigits known to QML as "import Telvo.Digits 1.0".
void registerGlyphDigits();

#pragma once

#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>

class ChartStore;
class QPainter;

// The drawing surface of the statistics chart: grid, scales, tolerance lines, the visible
// points and the scroll bar. Only the points inside the time window are drawn; they are found
// by binary search, so a repaint costs the same with ten thousand or a million points.
class ChartPlot : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(ChartStore *store READ store WRITE setStore NOTIFY changed)
    Q_PROPERTY(double maxSizeMess MEMBER m_maxSizeMess NOTIFY changed)
    Q_PROPERTY(double shiftSec MEMBER m_shiftSec NOTIFY changed)
    Q_PROPERTY(double iGaugeUnit MEMBER m_iGaugeUnit NOTIFY changed)
    Q_PROPERTY(double maxMess MEMBER m_maxMess NOTIFY changed)
    Q_PROPERTY(double minMess MEMBER m_minMess NOTIFY changed)
    Q_PROPERTY(int countFlex MEMBER m_countFlex NOTIFY changed)
    Q_PROPERTY(double dbHiLimit MEMBER m_dbHiLimit NOTIFY changed)
    Q_PROPERTY(double dbLoLimit MEMBER m_dbLoLimit NOTIFY changed)
    Q_PROPERTY(bool dopusk MEMBER m_dopusk NOTIFY changed)
    Q_PROPERTY(int accuracy MEMBER m_accuracy NOTIFY changed)
    Q_PROPERTY(QString strMessUnit MEMBER m_strMessUnit NOTIFY changed)
    // While running, "now" is the clock; when stopped the view stays where recording ended.
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY changed)
    // The reference time ("now") in ms since the epoch while stopped.
    Q_PROPERTY(double nowTime READ nowTime WRITE setNowTime NOTIFY changed)
public:
    explicit ChartPlot(QQuickItem *parent = nullptr);

    ChartStore *store() const { return m_store; }
    void setStore(ChartStore *s);
    bool running() const { return m_running; }
    void setRunning(bool r);
    double nowTime() const { return m_nowTime; }
    void setNowTime(double t);

    void paint(QPainter *painter) override;

    Q_INVOKABLE bool flexibleY() const;
    Q_INVOKABLE double yGridStep() const { return height() / 12; }
    Q_INVOKABLE double xGridOffset() const { return width() * 3 / 40; }
    Q_INVOKABLE double calcMessToY(double value) const;
    // x of a point recorded at timeMs (ms since the epoch).
    Q_INVOKABLE double calcMessToX(double timeMs) const;
    // x of a position in seconds from the left edge of the window.
    Q_INVOKABLE double calcPointToX(double seconds) const;
    // The point recorded at timeMs falls inside the visible window.
    Q_INVOKABLE bool checkDrawMessX(double timeMs) const;
    // y of the time axis labels: the zero line, or the lower bound on the flexible scale.
    Q_INVOKABLE double calcAbcissToY() const;
    // "now" as the drawing uses it, in ms since the epoch.
    Q_INVOKABLE double referenceTime() const;
    // Recorded span in seconds: from the first point to now.
    Q_INVOKABLE double recordedSpan() const;
    // Vertical grid of the time axis: number of line spacings and seconds per spacing.
    Q_INVOKABLE double timeGridLines() const;
    Q_INVOKABLE double timeGridFactor() const;
    // Index range [first, last] of the points drawn now; first > last when none.
    Q_INVOKABLE int firstDrawn() const;
    Q_INVOKABLE int lastDrawn() const;
    // Takes the time and schedules a repaint.
    Q_INVOKABLE void refresh();

signals:
    void changed();

protected:
    // Hidden, the chart has no picture: it would keep a window-sized image for nothing.
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    struct Frame {
        double w, h, xo, ys, now;
        bool flex;
    };
    Frame frame() const;
    double messToY(const Frame &f, double v) const;
    double timeToX(const Frame &f, qint64 t) const;
    void visibleRange(const Frame &f, int *first, int *last) const;
    void timeGrid(double *lines, double *factor) const;

    void drawBackground(QPainter *p, const Frame &f);
    void drawLimit(QPainter *p, const Frame &f);
    void drawResult(QPainter *p, const Frame &f);
    void drawScroller(QPainter *p, const Frame &f);

    QPointer<ChartStore> m_store;
    double m_maxSizeMess = 100;
    double m_shiftSec = 0;
    double m_iGaugeUnit = 1;
    double m_maxMess = -65535;
    double m_minMess = 65535;
    int m_countFlex = 10;
    double m_dbHiLimit = 30;
    double m_dbLoLimit = -30;
    bool m_dopusk = true;
    int m_accuracy = 1;
    QString m_strMessUnit;
    bool m_running = false;
    double m_nowTime = 0;
};

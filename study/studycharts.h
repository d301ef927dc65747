#pragma once

#include "gaugestudy.h"
#include "gaugestudymodel.h"

#include <QColor>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QVariantList>
#include <QVector>

class QPainter;

// A painted chart of a gauge study, repainted whenever the study changes. Each kind says what
// it draws (series of points over numbered places, horizontal levels, groups of places); the
// drawing is common, so the screen and the page look the same.
class StudyPlot : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(GaugeStudyModel *study READ study WRITE setStudy NOTIFY studyChanged)
    Q_PROPERTY(int fontSize READ fontSize WRITE setFontSize NOTIFY studyChanged)
public:
    explicit StudyPlot(QQuickItem *parent = nullptr);
    GaugeStudyModel *study() const { return m_study; }
    void setStudy(GaugeStudyModel *s);
    int fontSize() const { return m_fontSize; }
    void setFontSize(int px);

    void paint(QPainter *painter) override;

    // What is drawn where, for whoever checks the picture: the levels as {label, value, y},
    // the points as {series, slot, value, x, y}, and the plotting area.
    Q_INVOKABLE QVariantList levels() const;
    Q_INVOKABLE QVariantList points() const;
    Q_INVOKABLE QRectF plotArea() const;

signals:
    void studyChanged();

protected:
    struct Level {
        double value;
        QString label;
        QColor colour;
        Qt::PenStyle style;
    };
    struct Series {
        QString name;
        QColor colour;
        QVector<QPointF> points; // x: slot, y: value; a NaN value breaks the line
    };
    struct Group {
        int first, count; // places
        QString name;
    };
    struct Content {
        QString title;
        int places = 0;
        QVector<Series> series;
        QVector<Level> levels;
        QVector<Group> groups;  // places drawn apart under a name (appraisers)
        QVector<int> slotLabel; // the number under each slot
        bool legend = false;    // the series' names under the plot
        int decimals = 4;
    };
    virtual Content content() const = 0;
    static QColor seriesColour(int i);
    // Decimals of the study's readings (as written), one more for averages.
    int readingDecimals() const;
    // A group of places (the parts) per appraiser with his figure of each part.
    void byAppraiser(Content &c, const stats::GrrCharts &g,
                     double (stats::GrrCharts::*figure)(int, int) const) const;

    QPointer<GaugeStudyModel> m_study;
    int m_fontSize = 11;

private:
    struct Frame {
        QRectF plot;
        double lo = 0, hi = 1;
        int places = 1;
        double xOf(double slot) const { return plot.left() + (slot + 0.5) * plot.width() / places; }
        double yOf(double v) const { return plot.bottom() - (v - lo) / (hi - lo) * plot.height(); }
    };
    Frame frame(const Content &c) const;
};

// The ranges of each appraiser's trials per part, grouped by appraiser, with R-bar and the
// limits D3 R-bar, D4 R-bar.
class StudyRangeChart : public StudyPlot
{
    Q_OBJECT
public:
    using StudyPlot::StudyPlot;

protected:
    Content content() const override;
};

// The part averages of each appraiser, grouped by appraiser, with X-double-bar -/+ A2 R-bar.
class StudyAverageChart : public StudyPlot
{
    Q_OBJECT
public:
    using StudyPlot::StudyPlot;

protected:
    Content content() const override;
};

// A line per appraiser through his part averages over the parts.
class StudyInteractionPlot : public StudyPlot
{
    Q_OBJECT
public:
    using StudyPlot::StudyPlot;

protected:
    Content content() const override;
};

// A type 1 study's readings in the order taken with xm and xm -/+ share T.
class StudyRunChart : public StudyPlot
{
    Q_OBJECT
public:
    using StudyPlot::StudyPlot;

protected:
    Content content() const override;
};

// Makes the chart types known to QML as "import Telvo.Study 1.0".
void registerStudyTypes();

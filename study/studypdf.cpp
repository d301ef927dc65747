#include "studypdf.h"

#include "gaugestudymodel.h"
#include "studycharts.h"
#include "studyfiles.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace
{

// The item painted at rect of the page, as the scene would paint it at that size.
void paintItem(QPainter &p, StudyPlot &item, const QRectF &rect)
{
    item.setSize(rect.size());
    p.save();
    p.translate(rect.topLeft());
    p.setClipRect(QRectF(QPointF(0, 0), rect.size()));
    p.fillRect(QRectF(QPointF(0, 0), rect.size()), Qt::white);
    item.paint(&p);
    p.restore();
    p.setPen(QColor(0x90, 0x90, 0x90));
    p.drawRect(rect);
}

QFont pixelFont(int px, bool bold = false)
{
    QFont f;
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

QString valueText(double v, int decimals)
{
    return std::isfinite(v) ? QString::number(v, 'f', decimals) : QStringLiteral("—");
}

} // namespace

bool writeStudyPdf(GaugeStudyModel *study, const QString &title, const QString &path,
                   QString *error)
{
    auto failed = [&] {
        if (error)
            *error = QStringLiteral("не удаётся записать файл ") + QFileInfo(path).fileName();
        return false;
    };
    QPdfWriter pdf(path);
    // Pixels of the screen: the items are drawn at the sizes and fonts they have there.
    pdf.setResolution(96);
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                  QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter));
    pdf.setCreator(QStringLiteral("Telvo"));
    pdf.setTitle(title);
    QPainter p;
    if (!p.begin(&pdf))
        return failed();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF page(0, 0, pdf.width(), pdf.height());
    double y = 0;

    const QFont head = pixelFont(17, true);
    p.setFont(head);
    p.setPen(Qt::black);
    QRectF box = p.boundingRect(QRectF(0, 0, page.width(), page.height()),
                                Qt::AlignLeft | Qt::TextWordWrap, title);
    p.drawText(QRectF(0, y, page.width(), box.height()), Qt::AlignLeft | Qt::TextWordWrap, title);
    y += box.height() + 6;

    QString verdict;
    const QList<StudyFigure> figures = studyFigures(study->record(), study->values(), &verdict);
    const QFont plain = pixelFont(13), bold = pixelFont(13, true);
    const double lh = QFontMetricsF(plain).height() * 1.35;
    if (figures.isEmpty())
        verdict = QStringLiteral("Исследование не завершено: замеров %1 из %2")
                      .arg(study->filled())
                      .arg(study->total());
    p.setFont(bold);
    box = p.boundingRect(QRectF(0, 0, page.width(), page.height()),
                         Qt::AlignLeft | Qt::TextWordWrap, verdict);
    p.drawText(QRectF(0, y, page.width(), box.height()), Qt::AlignLeft | Qt::TextWordWrap, verdict);
    y += box.height() + 8;

    // The figures in columns of label and value: a column per method, or two halves.
    QList<QList<StudyFigure>> columns;
    for (const StudyFigure &f : figures) {
        if (f.heading || columns.isEmpty())
            columns.append(QList<StudyFigure>());
        columns.last().append(f);
    }
    if (columns.size() == 1 && columns[0].size() > 4) {
        const QList<StudyFigure> all = columns.takeFirst();
        columns << all.mid(0, (all.size() + 1) / 2) << all.mid((all.size() + 1) / 2);
    }
    const double colWidth = page.width() / std::max(1, int(columns.size()));
    int rowsUsed = 0;
    for (int c = 0; c < columns.size(); ++c) {
        const double x = c * colWidth;
        for (int i = 0; i < columns[c].size(); ++i) {
            const StudyFigure &f = columns[c][i];
            const double ry = y + i * lh;
            if (f.heading) {
                p.setFont(bold);
                p.drawText(QRectF(x + 4, ry, colWidth - 8, lh), Qt::AlignLeft | Qt::AlignVCenter,
                           f.label);
                continue;
            }
            if (i % 2)
                p.fillRect(QRectF(x, ry, colWidth - 12, lh), QColor(0xf4, 0xf4, 0xf4));
            p.setFont(plain);
            p.drawText(QRectF(x + 4, ry, colWidth - 100, lh), Qt::AlignLeft | Qt::AlignVCenter,
                       f.label);
            p.setFont(bold);
            p.drawText(QRectF(x, ry, colWidth - 18, lh), Qt::AlignRight | Qt::AlignVCenter,
                       valueText(f.value, f.decimals));
        }
        rowsUsed = std::max(rowsUsed, int(columns[c].size()));
    }
    y += rowsUsed * lh + 8;

    const QList<StudyAnovaRow> anova = studyAnovaTable(study->record(), study->values());
    if (!anova.isEmpty()) {
        const QStringList head{QStringLiteral("Источник"), QStringLiteral("df"),
                               QStringLiteral("SS"),       QStringLiteral("MS"),
                               QStringLiteral("F"),        QStringLiteral("p")};
        const double first = page.width() * 0.4, rest = (page.width() - first) / 5;
        auto cellRect = [&](int c, double ry) {
            return c == 0 ? QRectF(4, ry, first - 8, lh)
                          : QRectF(first + (c - 1) * rest, ry, rest - 8, lh);
        };
        p.setFont(bold);
        for (int c = 0; c < head.size(); ++c)
            p.drawText(cellRect(c, y), (c ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                       head[c]);
        y += lh;
        p.setFont(plain);
        auto g = [](double v, int digits) {
            return std::isfinite(v) ? QString::number(v, 'g', digits) : QStringLiteral("—");
        };
        for (int i = 0; i < anova.size(); ++i) {
            const StudyAnovaRow &r = anova[i];
            if (i % 2 == 0)
                p.fillRect(QRectF(0, y, page.width(), lh), QColor(0xf4, 0xf4, 0xf4));
            const QStringList cells{
                r.source, QString::number(r.df), g(r.ss, 5), g(r.ms, 5), g(r.f, 4), g(r.p, 3)};
            for (int c = 0; c < cells.size(); ++c)
                p.drawText(cellRect(c, y), (c ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                           cells[c]);
            y += lh;
        }
        y += 8;
    }

    const double left = page.height() - y;
    if (study->isType1()) {
        StudyRunChart run;
        run.setStudy(study);
        run.setFontSize(12);
        paintItem(p, run, QRectF(0, y, page.width(), std::min(left, page.width() * 0.75)));
    } else {
        // The R and X-bar charts one above the other, the interaction under them.
        const double h = (left - 16) / 3;
        StudyRangeChart range;
        StudyAverageChart average;
        StudyInteractionPlot interaction;
        StudyPlot *items[] = {&average, &range, &interaction};
        for (StudyPlot *item : items) {
            item->setStudy(study);
            item->setFontSize(12);
            paintItem(p, *item, QRectF(0, y, page.width(), h));
            y += h + 8;
        }
    }
    if (!p.end())
        return failed();
    return true;
}

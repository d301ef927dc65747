#include "processpdf.h"

#include "processitems.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace
{

// The item painted at rect of the page, as the scene would paint it at that size.
void paintItem(QPainter &p, ProcessPlot &item, const QRectF &rect)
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

} // namespace

QString processReportTitle(int indicator, const QString &formulaName, bool rangeMode,
                           const QString &unit, const QDateTime &first, const QDateTime &last)
{
    QString title = QStringLiteral("Индикатор %1").arg(indicator + 1);
    if (!formulaName.isEmpty())
        title += QStringLiteral(" «") + formulaName + QStringLiteral("»");
    title += QStringLiteral(": ") + (rangeMode ? QStringLiteral("показатели размаха Δ")
                                               : QStringLiteral("показатели процесса"));
    if (!unit.isEmpty())
        title += QStringLiteral(", ") + unit;
    const QString format = QStringLiteral("dd.MM.yyyy hh:mm:ss");
    if (first.isValid() && last.isValid())
        title += QLatin1Char('\n') + first.toString(format) + QStringLiteral(" — ") +
                 last.toString(format);
    return title;
}

bool writeProcessPdf(ProcessData *data, const QString &title, const QString &path, QString *error)
{
    QPdfWriter pdf(path);
    // Pixels of the screen: the items are drawn at the sizes and fonts they have there.
    pdf.setResolution(96);
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                  QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter));
    pdf.setCreator(QStringLiteral("Telvo"));
    pdf.setTitle(title);
    QPainter p;
    if (!p.begin(&pdf)) {
        if (error)
            *error = QStringLiteral("не удаётся записать файл ") + QFileInfo(path).fileName();
        return false;
    }
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF page(0, 0, pdf.width(), pdf.height());
    double y = 0;

    QFont head;
    head.setPixelSize(17);
    head.setBold(true);
    p.setFont(head);
    p.setPen(Qt::black);
    const double headHeight = QFontMetricsF(head).height() * 2 + 4;
    p.drawText(QRectF(0, y, page.width(), headHeight), Qt::AlignLeft | Qt::TextWordWrap, title);
    y += headHeight + 6;

    // The figures in two columns of label and value.
    QFont plain;
    plain.setPixelSize(13);
    QFont bold = plain;
    bold.setBold(true);
    const double lh = QFontMetricsF(plain).height() * 1.35;
    // The view's rows; its caveats line goes above the columns, as it stands above the indices.
    QVector<QPair<QString, QString>> rows;
    for (const auto &r :
         ProcessData::figureRowList(data->rangeMode(), data->subgroupSize(), data->subgroupS()))
        if (r.second != QLatin1String("conditions"))
            rows.append(r);
    const QString caveats = data->figure(QStringLiteral("conditions"));
    if (!caveats.isEmpty()) {
        p.setFont(bold);
        p.setPen(QColor(0xb0, 0, 0));
        const QRectF box(4, y, page.width() - 8, page.height());
        const QRectF used = p.boundingRect(box, Qt::AlignLeft | Qt::TextWordWrap, caveats);
        p.fillRect(QRectF(0, y, page.width(), used.height() + 6), QColor(0xff, 0xf0, 0xf0));
        p.drawText(QRectF(4, y + 3, page.width() - 8, used.height()),
                   Qt::AlignLeft | Qt::TextWordWrap, caveats);
        p.setPen(Qt::black);
        y += used.height() + 10;
    }
    const int perColumn = (rows.size() + 1) / 2;
    const double colWidth = page.width() / 2;
    for (int i = 0; i < rows.size(); ++i) {
        const double x = (i / perColumn) * colWidth;
        const double ry = y + (i % perColumn) * lh;
        if ((i % perColumn) % 2)
            p.fillRect(QRectF(x, ry, colWidth - 12, lh), QColor(0xf4, 0xf4, 0xf4));
        p.setFont(plain);
        p.drawText(QRectF(x + 4, ry, colWidth - 100, lh), Qt::AlignLeft | Qt::AlignVCenter,
                   rows[i].first);
        p.setFont(bold);
        p.drawText(QRectF(x, ry, colWidth - 18, lh), Qt::AlignRight | Qt::AlignVCenter,
                   data->figure(rows[i].second));
    }
    y += perColumn * lh + 4;
    if (!data->tolerance()) {
        p.setFont(plain);
        p.setPen(QColor(0x60, 0x60, 0x60));
        p.drawText(QRectF(0, y, page.width(), lh), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Контроль допуска выключен: индексы не определены"));
        p.setPen(Qt::black);
        y += lh;
    }
    y += 8;

    const double left = page.height() - y;
    ProcessHistogram histogram;
    histogram.setData(data);
    histogram.setFontSize(12);
    paintItem(p, histogram, QRectF(0, y, page.width(), left * 0.42));
    y += left * 0.42 + 10;
    ProcessChart chart;
    chart.setData(data);
    chart.setFontSize(12);
    paintItem(p, chart, QRectF(0, y, page.width(), page.height() - y));
    if (!p.end()) {
        if (error)
            *error = QStringLiteral("не удаётся записать файл ") + QFileInfo(path).fileName();
        return false;
    }
    return true;
}

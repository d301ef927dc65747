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

// Labels and keys of ProcessData::figure(), as the view lists them.
QVector<QPair<QString, QString>> figureRows(bool rangeMode)
{
    QVector<QPair<QString, QString>> rows = {
        {QStringLiteral("n"), QStringLiteral("n")},
        {rangeMode ? QStringLiteral("Среднее Δ") : QStringLiteral("Среднее"),
         QStringLiteral("mean")},
        {QStringLiteral("Минимум"), QStringLiteral("min")},
        {QStringLiteral("Максимум"), QStringLiteral("max")},
        {QStringLiteral("Размах R"), QStringLiteral("range")},
        {QStringLiteral("σ общее"), QStringLiteral("sigmaOverall")},
        {QStringLiteral("σ внутри"), QStringLiteral("sigmaWithin")}};
    if (rangeMode) {
        rows.append({QStringLiteral("Cpu"), QStringLiteral("cpu")});
        rows.append({QStringLiteral("Ppu"), QStringLiteral("ppu")});
    } else {
        rows.append({QStringLiteral("Cp"), QStringLiteral("cp")});
        rows.append({QStringLiteral("Cpk"), QStringLiteral("cpk")});
        rows.append({QStringLiteral("Pp"), QStringLiteral("pp")});
        rows.append({QStringLiteral("Ppk"), QStringLiteral("ppk")});
    }
    rows.append({QStringLiteral("Вне допуска, шт"), QStringLiteral("outCount")});
    rows.append({QStringLiteral("Вне допуска, %"), QStringLiteral("outPercent")});
    rows.append({QStringLiteral("Ожидается вне допуска, ppm"), QStringLiteral("ppm")});
    rows.append({QStringLiteral("Карта I: UCL"), QStringLiteral("ucl")});
    rows.append({QStringLiteral("Карта I: LCL"), QStringLiteral("lcl")});
    rows.append({QStringLiteral("Карта MR: UCL"), QStringLiteral("mrUcl")});
    return rows;
}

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
    const auto rows = figureRows(data->rangeMode());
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
    histogram.setProperty("fontSize", 12);
    paintItem(p, histogram, QRectF(0, y, page.width(), left * 0.42));
    y += left * 0.42 + 10;
    ProcessChart chart;
    chart.setData(data);
    chart.setProperty("fontSize", 12);
    paintItem(p, chart, QRectF(0, y, page.width(), page.height() - y));
    if (!p.end()) {
        if (error)
            *error = QStringLiteral("не удаётся записать файл ") + QFileInfo(path).fileName();
        return false;
    }
    return true;
}

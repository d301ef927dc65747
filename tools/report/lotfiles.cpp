#include "lotfiles.h"

#include "xlsxtext.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <xlsxwriter.h>

QString lotVerdictText(const QString &v)
{
    if (v == QLatin1String("out"))
        return QStringLiteral("брак");
    if (v == QLatin1String("in"))
        return QStringLiteral("годен");
    return QString();
}

namespace
{

QByteArray cell(const QString &text)
{
    return xlsxCellText(text).toUtf8();
}

} // namespace

bool writeLotXlsx(const QString &path, const QString &lot, const QList<LotRow> &rows,
                  QString *error)
{
    lxw_workbook *wb = workbook_new(QFileInfo(path).absoluteFilePath().toUtf8().constData());
    if (!wb) {
        *error = QString::fromUtf8(lxw_strerror(LXW_ERROR_CREATING_XLSX_FILE));
        return false;
    }
    lxw_error failure = setWorkbookAuthor(wb);
    lxw_worksheet *sheet = workbook_add_worksheet(wb, cell(QStringLiteral("Партия")).constData());
    lxw_format *bold = workbook_add_format(wb);
    if (bold)
        format_set_bold(bold);
    if (!sheet && failure == LXW_NO_ERROR)
        failure = LXW_ERROR_MEMORY_MALLOC_FAILED;
    const QStringList head = {
        QStringLiteral("Деталь"),   QStringLiteral("Вердикт детали"), QStringLiteral("Группа"),
        QStringLiteral("Время"),    QStringLiteral("Оператор"),       QStringLiteral("Индикатор"),
        QStringLiteral("Название"), QStringLiteral("Характеристика"), QStringLiteral("Значение"),
        QStringLiteral("Единица"),  QStringLiteral("Вердикт")};
    const double widths[] = {12, 15, 38, 30, 20, 10, 20, 28, 12, 9, 9};
    if (failure == LXW_NO_ERROR) {
        for (lxw_col_t c = 0; c < lxw_col_t(head.size()); ++c)
            worksheet_set_column(sheet, c, c, widths[c], nullptr);
        failure =
            worksheet_write_string(sheet, 0, 0, cell(QStringLiteral("Партия")).constData(), bold);
    }
    if (failure == LXW_NO_ERROR)
        failure = worksheet_write_string(sheet, 0, 1, cell(lot).constData(), nullptr);
    for (lxw_col_t c = 0; failure == LXW_NO_ERROR && c < lxw_col_t(head.size()); ++c)
        failure = worksheet_write_string(sheet, 2, c, cell(head[c]).constData(), bold);
    lxw_row_t at = 3;
    for (const LotRow &r : rows) {
        if (failure != LXW_NO_ERROR)
            break;
        const QString texts[] = {r.part,
                                 lotVerdictText(r.partVerdict),
                                 r.group,
                                 r.takenAt,
                                 r.operatorName,
                                 QString(),
                                 r.name,
                                 r.characteristic,
                                 QString(),
                                 r.unit,
                                 lotVerdictText(r.verdict)};
        for (lxw_col_t c = 0; failure == LXW_NO_ERROR && c < 11; ++c) {
            if (c == 5)
                failure = worksheet_write_number(sheet, at, c, r.indicator + 1, nullptr);
            else if (c == 8 && !r.value.isEmpty())
                failure = worksheet_write_number(sheet, at, c, r.value.toDouble(), nullptr);
            else if (!texts[c].isEmpty())
                failure = worksheet_write_string(sheet, at, c, cell(texts[c]).constData(), nullptr);
        }
        ++at;
    }
    const lxw_error closed = workbook_close(wb);
    if (failure == LXW_NO_ERROR)
        failure = closed;
    if (failure != LXW_NO_ERROR)
        *error = QString::fromUtf8(lxw_strerror(failure));
    return failure == LXW_NO_ERROR;
}

bool writeLotPdf(const QString &path, const QString &lot, const QList<LotRow> &rows, QString *error)
{
    QPdfWriter pdf(path);
    pdf.setResolution(96);
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                  QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter));
    pdf.setCreator(QStringLiteral("Telvo"));
    pdf.setTitle(QStringLiteral("Партия ") + lot);
    QPainter p;
    if (!p.begin(&pdf)) {
        *error = QStringLiteral("не удаётся записать файл ") + QFileInfo(path).fileName();
        return false;
    }
    const QRectF page(0, 0, pdf.width(), pdf.height());
    QFont head;
    head.setPixelSize(17);
    head.setBold(true);
    QFont plain;
    plain.setPixelSize(12);
    QFont bold = plain;
    bold.setBold(true);
    const double lh = QFontMetricsF(plain).height() * 1.3;
    double y = 0;

    // Texts from outside are drawn as they are: QPainter has no markup.
    auto text = [&](double x, double w, const QString &t, const QFont &f, const QColor &c,
                    Qt::Alignment a = Qt::AlignLeft) {
        p.setFont(f);
        p.setPen(c);
        const QString shown = QFontMetricsF(f).elidedText(t, Qt::ElideRight, w - 4);
        p.drawText(QRectF(x, y, w, lh), a | Qt::AlignVCenter, shown);
    };
    auto title = [&](bool first) {
        p.setFont(head);
        p.setPen(Qt::black);
        const QString t = QStringLiteral("Партия ") + lot +
                          (first ? QString() : QStringLiteral(" (продолжение)"));
        p.drawText(QRectF(0, y, page.width(), lh * 1.6), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(head).elidedText(t, Qt::ElideRight, page.width()));
        y += lh * 1.8;
    };
    title(true);
    int parts = 0, out = 0;
    for (int i = 0; i < rows.size(); ++i)
        if (i == 0 || rows[i].part != rows[i - 1].part) {
            ++parts;
            if (rows[i].partVerdict == QLatin1String("out"))
                ++out;
        }
    text(0, page.width(),
         QStringLiteral("Деталей: %1, из них брак: %2, характеристик: %3")
             .arg(parts)
             .arg(out)
             .arg(rows.size()),
         plain, Qt::black);
    y += lh * 1.5;

    // Columns of a characteristic's line.
    const double w = page.width();
    const double cx[] = {16, w * 0.30, w * 0.62, w * 0.74, w * 0.84};
    const double cw[] = {w * 0.30 - 16, w * 0.32, w * 0.12, w * 0.10, w * 0.16};
    const QColor red(0xc0, 0x10, 0x10), grey(0x50, 0x50, 0x50);
    for (int i = 0; i < rows.size(); ++i) {
        const LotRow &r = rows[i];
        const bool newPart = i == 0 || r.part != rows[i - 1].part;
        // A part's head never ends a page.
        if (y + lh * (newPart ? 2.4 : 1) > page.height()) {
            if (!pdf.newPage()) {
                *error = QStringLiteral("не удаётся записать файл ") + QFileInfo(path).fileName();
                return false;
            }
            y = 0;
            title(false);
        }
        if (newPart) {
            y += lh * 0.4;
            p.fillRect(QRectF(0, y, w, lh), QColor(0xee, 0xee, 0xee));
            const bool isOut = r.partVerdict == QLatin1String("out");
            text(4, w * 0.5,
                 QStringLiteral("Деталь ") +
                     (r.part.isEmpty() ? QStringLiteral("(без номера)") : r.part),
                 bold, Qt::black);
            text(w * 0.5, w * 0.3, r.operatorName, plain, grey);
            text(w * 0.8, w * 0.2 - 4, lotVerdictText(r.partVerdict), bold, isOut ? red : Qt::black,
                 Qt::AlignRight);
            y += lh;
        }
        QString name = QStringLiteral("%1. ").arg(r.indicator + 1) + r.name;
        text(cx[0], cw[0], name, plain, Qt::black);
        text(cx[1], cw[1], r.characteristic, plain, Qt::black);
        text(cx[2], cw[2], r.value.isEmpty() ? QStringLiteral("—") : r.value, plain, Qt::black,
             Qt::AlignRight);
        text(cx[3], cw[3], r.unit, plain, grey);
        text(cx[4], cw[4], lotVerdictText(r.verdict), plain,
             r.verdict == QLatin1String("out") ? red : Qt::black);
        y += lh;
    }
    if (!p.end()) {
        *error = QStringLiteral("не удаётся записать файл ") + QFileInfo(path).fileName();
        return false;
    }
    return true;
}

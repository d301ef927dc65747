#include "studyfiles.h"

#include "gaugestudy.h"

#include <QFile>
#include <QSaveFile>
#include <QTextStream>

#include <xlsxwriter.h>

namespace
{

QString decimal(double v)
{
    return QString::number(v, 'g', 12);
}

stats::GaugeData dataOf(const StudyRecord &s, const QVector<double> &values)
{
    stats::GaugeData d(s.parts, int(s.appraisers.size()), s.trials);
    if (values.size() == s.cellCount())
        d.values.assign(values.begin(), values.end());
    return d;
}

void addFigures(QList<StudyFigure> &out, const stats::GrrFigures &g)
{
    out << StudyFigure{QStringLiteral("EV"), g.ev, 4, false, true}
        << StudyFigure{QStringLiteral("AV"), g.av, 4, false, true}
        << StudyFigure{QStringLiteral("GRR"), g.grr, 4, false, true}
        << StudyFigure{QStringLiteral("PV"), g.pv, 4, false, true}
        << StudyFigure{QStringLiteral("TV"), g.tv, 4, false, true}
        << StudyFigure{QStringLiteral("%EV"), g.percentEvTv, 1}
        << StudyFigure{QStringLiteral("%AV"), g.percentAvTv, 1}
        << StudyFigure{QStringLiteral("%GRR"), g.percentGrrTv, 1}
        << StudyFigure{QStringLiteral("%PV"), g.percentPvTv, 1}
        << StudyFigure{QStringLiteral("%GRR от допуска"), g.percentGrrTol, 1}
        << StudyFigure{QStringLiteral("ndc"), g.ndc, 0};
}

QString grrVerdictText(double percent)
{
    switch (stats::grrVerdict(percent)) {
    case stats::GrrVerdict::Acceptable:
        return QStringLiteral("приемлема (< 10 %)");
    case stats::GrrVerdict::Conditional:
        return QStringLiteral("условно приемлема (10–30 %)");
    case stats::GrrVerdict::NotAcceptable:
        return QStringLiteral("неприемлема (> 30 %)");
    case stats::GrrVerdict::Undefined:
        break;
    }
    return QStringLiteral("не определена");
}

} // namespace

stats::Type1Params type1Params(const StudyRecord &study)
{
    stats::Type1Params p;
    p.reference = study.reference;
    p.tolerance = study.tolerance;
    p.cgShare = study.cgShare;
    p.cgSpread = study.cgSpread;
    p.cgkShare = study.cgkShare;
    p.cgkSpread = study.cgkSpread;
    return p;
}

QList<StudyFigure> studyFigures(const StudyRecord &study, const QVector<double> &values,
                                QString *verdict)
{
    QList<StudyFigure> out;
    verdict->clear();
    if (values.size() != study.cellCount() ||
        std::any_of(values.begin(), values.end(), [](double v) { return std::isnan(v); }))
        return out;
    if (study.kind == StudyRecord::Type1) {
        const stats::Type1Result r = stats::type1Study(
            std::vector<double>(values.begin(), values.end()), type1Params(study));
        out << StudyFigure{QStringLiteral("n"), double(r.n), 0}
            << StudyFigure{QStringLiteral("Эталон xm"), study.reference, 4, false, true}
            << StudyFigure{QStringLiteral("Допуск T"), study.tolerance, 4, false, true}
            << StudyFigure{QStringLiteral("Доля T в Cg, %"), 100 * study.cgShare, 1}
            << StudyFigure{QStringLiteral("Разброс в Cg, s"), study.cgSpread, 1}
            << StudyFigure{QStringLiteral("Доля T в Cgk, %"), 100 * study.cgkShare, 1}
            << StudyFigure{QStringLiteral("Разброс в Cgk, s"), study.cgkSpread, 1}
            << StudyFigure{QStringLiteral("Среднее"), r.mean, 4, false, true}
            << StudyFigure{QStringLiteral("s"), r.s, 4, false, true}
            << StudyFigure{QStringLiteral("Смещение"), r.bias, 4, false, true}
            << StudyFigure{QStringLiteral("Cg"), r.cg, 2}
            << StudyFigure{QStringLiteral("Cgk"), r.cgk, 2}
            << StudyFigure{QStringLiteral("Шаг отсчёта"), r.resolution, 4, false, true};
        *verdict = QStringLiteral("Разрешение %1; средство измерения %2")
                       .arg(r.resolutionOk ? QStringLiteral("достаточно")
                                           : QStringLiteral("недостаточно (> 5 % T)"),
                            r.capable ? QStringLiteral("пригодно (Cg, Cgk ≥ 1,33)")
                                      : QStringLiteral("непригодно (Cg или Cgk < 1,33)"));
        return out;
    }
    const stats::GaugeData d = dataOf(study, values);
    const stats::GrrFigures ar = stats::grrAverageRange(d, study.tolerance);
    const stats::GrrAnova an = stats::grrAnova(d, study.tolerance);
    out << StudyFigure{QStringLiteral("Метод средних и размахов"), NAN, 0, true};
    addFigures(out, ar);
    out << StudyFigure{QStringLiteral("Дисперсионный анализ"), NAN, 0, true};
    addFigures(out, an.figures);
    out << StudyFigure{QStringLiteral("p взаимодействия"), an.pInteraction, 3};
    *verdict = QStringLiteral("Система измерений %1").arg(grrVerdictText(an.figures.percentGrrTv));
    if (an.interactionPooled)
        *verdict += QStringLiteral("; взаимодействие (p > 0,25) объединено с повторяемостью");
    return out;
}

QList<StudyAnovaRow> studyAnovaTable(const StudyRecord &study, const QVector<double> &values)
{
    QList<StudyAnovaRow> out;
    if (study.kind == StudyRecord::Type1 || values.size() != study.cellCount())
        return out;
    const stats::GrrAnova an = stats::grrAnova(dataOf(study, values), study.tolerance);
    for (const stats::AnovaRow &r : an.table) {
        QString name;
        switch (r.source) {
        case stats::AnovaRow::Part:
            name = QStringLiteral("Детали");
            break;
        case stats::AnovaRow::Appraiser:
            name = QStringLiteral("Операторы");
            break;
        case stats::AnovaRow::Interaction:
            name = QStringLiteral("Взаимодействие");
            break;
        case stats::AnovaRow::Repeatability:
            name = an.interactionPooled ? QStringLiteral("Повторяемость (с взаимодействием)")
                                        : QStringLiteral("Повторяемость");
            break;
        case stats::AnovaRow::Total:
            name = QStringLiteral("Всего");
            break;
        }
        out << StudyAnovaRow{name, r.df, r.ss, r.source == stats::AnovaRow::Total ? NAN : r.ms,
                             r.f,  r.p};
    }
    return out;
}

bool writeStudyCsv(const QString &path, const StudyRecord &study, const QVector<double> &values,
                   QString *error)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Text)) {
        *error = f.errorString();
        return false;
    }
    QTextStream out(&f);
    out.setCodec("UTF-8");
    out << "part;appraiser;trial;value\n";
    for (int a = 0; a < study.appraisers.size(); ++a)
        for (int t = 0; t < study.trials; ++t)
            for (int p = 0; p < study.parts; ++p) {
                const double v = values.value(study.cellIndex(p, a, t), NAN);
                if (std::isnan(v))
                    continue;
                // A name is one field: no separator or line break inside it.
                QString name = study.appraisers[a];
                name.replace(QLatin1Char(';'), QLatin1Char(',')).replace(QLatin1Char('\n'), ' ');
                out << p + 1 << ';' << name << ';' << t + 1 << ';' << decimal(v) << '\n';
            }
    out.flush();
    if (!f.commit()) {
        *error = f.errorString();
        return false;
    }
    return true;
}

QString studySheetTitle(const StudyRecord &study)
{
    return study.kind == StudyRecord::Type1 ? QStringLiteral("Тип 1") : QStringLiteral("R&R");
}

int addStudySheet(lxw_workbook *book, const StudyRecord &study, const QVector<double> &values,
                  const QString &title)
{
    const bool type1 = study.kind == StudyRecord::Type1;
    const QString wanted = title.isEmpty() ? studySheetTitle(study) : title;
    // Beside other sheets its title may be taken (a window named so): the next number then.
    QByteArray name = wanted.toUtf8();
    for (int k = 2; workbook_validate_sheet_name(book, name.constData()) != LXW_NO_ERROR && k < 100;
         ++k)
        name = QStringLiteral("%1 %2").arg(wanted).arg(k).toUtf8();
    lxw_worksheet *sheet = workbook_add_worksheet(book, name.constData());
    if (!sheet)
        return LXW_ERROR_PARAMETER_VALIDATION;
    lxw_format *bold = workbook_add_format(book);
    format_set_bold(bold);
    lxw_error failure = worksheet_set_column(sheet, 0, 0, 24, nullptr);
    // Rows and their cells in order: the workbook may be written row by row.
    int row = 0;
    auto text = [&](int r, int c, const QString &s, lxw_format *f = nullptr) {
        if (failure == LXW_NO_ERROR)
            failure = worksheet_write_string(sheet, lxw_row_t(r), lxw_col_t(c),
                                             s.toUtf8().constData(), f);
    };
    auto number = [&](int r, int c, double v) {
        if (failure != LXW_NO_ERROR)
            return;
        failure = std::isfinite(v)
                      ? worksheet_write_number(sheet, lxw_row_t(r), lxw_col_t(c), v, nullptr)
                      : worksheet_write_string(sheet, lxw_row_t(r), lxw_col_t(c), "—", nullptr);
    };
    text(row++, 0, type1 ? QStringLiteral("Исследование типа 1") : QStringLiteral("Gauge R&R"),
         bold);
    if (!study.unit.isEmpty()) {
        text(row, 0, QStringLiteral("Единица измерения"));
        text(row++, 1, study.unit);
    }
    QString verdict;
    for (const StudyFigure &f : studyFigures(study, values, &verdict)) {
        if (f.heading) {
            text(row++, 0, f.label, bold);
            continue;
        }
        text(row, 0, f.label);
        number(row, 1, f.value);
        if (f.inUnit && !study.unit.isEmpty())
            text(row, 2, study.unit);
        ++row;
    }
    if (!verdict.isEmpty())
        text(row++, 0, verdict);
    const QList<StudyAnovaRow> anova = studyAnovaTable(study, values);
    if (!anova.isEmpty()) {
        ++row;
        text(row++, 0, QStringLiteral("Таблица дисперсионного анализа"), bold);
        const QStringList head{QStringLiteral("Источник"), QStringLiteral("df"),
                               QStringLiteral("SS"),       QStringLiteral("MS"),
                               QStringLiteral("F"),        QStringLiteral("p")};
        for (int c = 0; c < head.size(); ++c)
            text(row, c, head[c], bold);
        ++row;
        for (const StudyAnovaRow &r : anova) {
            text(row, 0, r.source);
            number(row, 1, r.df);
            number(row, 2, r.ss);
            number(row, 3, r.ms);
            number(row, 4, r.f);
            number(row++, 5, r.p);
        }
    }
    ++row;
    text(row++, 0, QStringLiteral("Данные"), bold);
    const QStringList header{QStringLiteral("Деталь"), QStringLiteral("Оператор"),
                             QStringLiteral("Замер"),
                             study.unit.isEmpty() ? QStringLiteral("Значение")
                                                  : QStringLiteral("Значение, %1").arg(study.unit)};
    for (int c = 0; c < header.size(); ++c)
        text(row, c, header[c], bold);
    ++row;
    for (int a = 0; a < study.appraisers.size(); ++a)
        for (int t = 0; t < study.trials; ++t)
            for (int p = 0; p < study.parts; ++p) {
                number(row, 0, p + 1);
                text(row, 1, study.appraisers[a]);
                number(row, 2, t + 1);
                number(row++, 3, values.value(study.cellIndex(p, a, t), NAN));
            }
    return failure;
}

bool writeStudyWorkbook(const QString &path, const StudyRecord &study,
                        const QVector<double> &values, QString *error)
{
    const QByteArray file = QFile::encodeName(path);
    lxw_workbook *book = workbook_new(file.constData());
    if (!book) {
        *error = QStringLiteral("файл не создан");
        return false;
    }
    const lxw_error failure = lxw_error(addStudySheet(book, study, values));
    const lxw_error closed = workbook_close(book);
    if (failure != LXW_NO_ERROR || closed != LXW_NO_ERROR) {
        *error = QString::fromUtf8(lxw_strerror(failure != LXW_NO_ERROR ? failure : closed));
        return false;
    }
    return true;
}

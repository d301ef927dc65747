#include "studycommands.h"
#include "studycsv.h"

#include "gaugestudymodel.h"
#include "studypdf.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

namespace
{

QJsonValue num(double v)
{
    return std::isfinite(v) ? QJsonValue(v) : QJsonValue();
}

QJsonObject figures(const stats::GrrFigures &g)
{
    return {{"ev", num(g.ev)},
            {"av", num(g.av)},
            {"grr", num(g.grr)},
            {"pv", num(g.pv)},
            {"tv", num(g.tv)},
            {"percent_ev_tv", num(g.percentEvTv)},
            {"percent_av_tv", num(g.percentAvTv)},
            {"percent_grr_tv", num(g.percentGrrTv)},
            {"percent_pv_tv", num(g.percentPvTv)},
            {"percent_grr_tol", num(g.percentGrrTol)},
            {"ndc", std::isfinite(g.ndc) ? QJsonValue(qint64(g.ndc)) : QJsonValue()}};
}

QString text(double v, int decimals = 4)
{
    return std::isfinite(v) ? QString::number(v, 'f', decimals) : QStringLiteral("—");
}

void printFigures(QTextStream &out, const stats::GrrFigures &g)
{
    out << "  EV " << text(g.ev) << "  AV " << text(g.av) << "  GRR " << text(g.grr) << "  PV "
        << text(g.pv) << "  TV " << text(g.tv) << '\n';
    out << "  %EV " << text(g.percentEvTv, 1) << "  %AV " << text(g.percentAvTv, 1) << "  %GRR "
        << text(g.percentGrrTv, 1) << "  %PV " << text(g.percentPvTv, 1)
        << QString::fromUtf8("  %GRR от допуска ") << text(g.percentGrrTol, 1) << "  ndc "
        << text(g.ndc, 0) << '\n';
}

} // namespace

int runMsa(const QStringList &args)
{
    QTextStream err(stderr), out(stdout);
    err.setCodec("UTF-8");
    out.setCodec("UTF-8");
    QString path, pdf;
    double tolerance = std::numeric_limits<double>::quiet_NaN();
    bool json = false;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--json")) {
            json = true;
        } else if (args[i] == QLatin1String("--pdf") && i + 1 < args.size()) {
            pdf = args[++i];
        } else if (args[i] == QLatin1String("--tolerance") && i + 1 < args.size()) {
            if (!parseDecimal(args[++i], &tolerance) || !(tolerance > 0)) {
                err << QString::fromUtf8("telvo-report msa: допуск должен быть числом больше 0\n");
                return 2;
            }
        } else if (path.isEmpty() && !args[i].startsWith(QLatin1String("--"))) {
            path = args[i];
        } else {
            err << QString::fromUtf8("telvo-report msa: непонятный параметр: ") << args[i] << '\n';
            return 2;
        }
    }
    if (path.isEmpty()) {
        err << QString::fromUtf8(
            "использование: telvo-report msa STUDY.csv [--tolerance T] [--json] [--pdf OUT]\n");
        return 2;
    }
    StudyCsv csv;
    QString error;
    if (!readStudyCsv(path, &csv, &error)) {
        err << "telvo-report msa: " << error << '\n';
        return 1;
    }
    const stats::GaugeData d = csv.table(&error);
    if (!error.isEmpty()) {
        err << "telvo-report msa: " << path << ": " << error << '\n';
        return 1;
    }
    if (!pdf.isEmpty()) {
        StudyRecord study;
        study.kind = StudyRecord::GaugeRR;
        study.parts = d.parts;
        study.trials = d.trials;
        study.appraisers = csv.appraisers;
        study.tolerance = tolerance;
        GaugeStudyModel model(nullptr, 0);
        model.show(study, QVector<double>(d.values.begin(), d.values.end()));
        const QString title = QString::fromUtf8("Исследование сходимости и воспроизводимости: ") +
                              QFileInfo(path).fileName();
        if (!writeStudyPdf(&model, title, pdf, &error)) {
            err << "telvo-report msa: " << error << '\n';
            return 1;
        }
    }
    const stats::GrrFigures ar = stats::grrAverageRange(d, tolerance);
    const stats::GrrAnova an = stats::grrAnova(d, tolerance);
    if (json) {
        QJsonObject anova = figures(an.figures);
        anova["interaction_pooled"] = an.interactionPooled;
        anova["p_interaction"] = num(an.pInteraction);
        QJsonArray table;
        for (const stats::AnovaRow &r : an.table)
            table.append(
                QJsonObject{{"source", stats::anovaSourceName(r.source)},
                            {"df", r.df},
                            {"ss", num(r.ss)},
                            {"ms", r.source == stats::AnovaRow::Total ? QJsonValue() : num(r.ms)},
                            {"f", num(r.f)},
                            {"p", num(r.p)}});
        anova["table"] = table;
        out << QJsonDocument(QJsonObject{{"average_range", figures(ar)}, {"anova", anova}})
                   .toJson(QJsonDocument::Indented);
        return 0;
    }
    out << QString::fromUtf8("Деталей %1, операторов %2, замеров %3\n")
               .arg(d.parts)
               .arg(d.appraisers)
               .arg(d.trials);
    out << QString::fromUtf8("Метод средних и размахов:\n");
    printFigures(out, ar);
    out << QString::fromUtf8("Дисперсионный анализ:\n");
    printFigures(out, an.figures);
    out << QString::fromUtf8("  p взаимодействия %1%2\n")
               .arg(text(an.pInteraction))
               .arg(an.interactionPooled
                        ? QString::fromUtf8(" > 0,25: взаимодействие объединено с повторяемостью")
                        : QString());
    return 0;
}

#include "studycommands.h"
#include "studycsv.h"

#include "gaugestudymodel.h"
#include "studypdf.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <algorithm>

int runType1(const QStringList &args)
{
    QTextStream err(stderr), out(stdout);
    err.setCodec("UTF-8");
    out.setCodec("UTF-8");
    QString path, pdf;
    stats::Type1Params p;
    bool json = false;
    for (int i = 0; i < args.size(); ++i) {
        double *target = nullptr;
        if (args[i] == QLatin1String("--json")) {
            json = true;
            continue;
        }
        if (args[i] == QLatin1String("--pdf") && i + 1 < args.size()) {
            pdf = args[++i];
            continue;
        }
        if (args[i] == QLatin1String("--reference"))
            target = &p.reference;
        else if (args[i] == QLatin1String("--tolerance"))
            target = &p.tolerance;
        else if (args[i] == QLatin1String("--resolution"))
            target = &p.resolution;
        else if (args[i] == QLatin1String("--cg-share"))
            target = &p.cgShare;
        else if (args[i] == QLatin1String("--cg-spread"))
            target = &p.cgSpread;
        else if (args[i] == QLatin1String("--cgk-share"))
            target = &p.cgkShare;
        else if (args[i] == QLatin1String("--cgk-spread"))
            target = &p.cgkSpread;
        if (target && i + 1 < args.size()) {
            if (!parseDecimal(args[++i], target)) {
                err << QString::fromUtf8("telvo-report type1: не число: ") << args[i] << '\n';
                return 2;
            }
        } else if (!target && path.isEmpty() && !args[i].startsWith(QLatin1String("--"))) {
            path = args[i];
        } else {
            err << QString::fromUtf8("telvo-report type1: непонятный параметр: ") << args[i]
                << '\n';
            return 2;
        }
    }
    if (path.isEmpty() || std::isnan(p.reference) || !(p.tolerance > 0) || !(p.cgShare > 0) ||
        !(p.cgSpread > 0) || !(p.cgkShare > 0) || !(p.cgkSpread > 0)) {
        err << QString::fromUtf8(
            "использование: telvo-report type1 STUDY.csv --reference XM "
            "--tolerance T [--resolution STEP] [--cg-share 0.2] [--cg-spread 6] "
            "[--cgk-share 0.1] [--cgk-spread 3] [--json] [--pdf OUT]\n");
        return 2;
    }
    StudyCsv csv;
    QString error;
    if (!readStudyCsv(path, &csv, &error)) {
        err << "telvo-report type1: " << error << '\n';
        return 1;
    }
    if (csv.rows.size() < 2) {
        err << "telvo-report type1: " << path << QString::fromUtf8(": нужно не меньше 2 замеров\n");
        return 1;
    }
    // The readings in the order they were taken.
    QList<StudyCsv::Row> rows = csv.rows;
    std::stable_sort(rows.begin(), rows.end(), [](const StudyCsv::Row &a, const StudyCsv::Row &b) {
        return a.trial < b.trial;
    });
    std::vector<double> values;
    for (const StudyCsv::Row &r : rows)
        values.push_back(r.value);
    if (!pdf.isEmpty()) {
        StudyRecord study;
        study.kind = StudyRecord::Type1;
        study.parts = 1;
        study.trials = int(values.size());
        study.appraisers = QStringList{csv.appraisers.value(0)};
        study.reference = p.reference;
        study.tolerance = p.tolerance;
        study.cgShare = p.cgShare;
        study.cgSpread = p.cgSpread;
        study.cgkShare = p.cgkShare;
        study.cgkSpread = p.cgkSpread;
        GaugeStudyModel model(nullptr, 0);
        model.show(study, QVector<double>(values.begin(), values.end()));
        const QString title =
            QString::fromUtf8("Исследование типа 1: ") + QFileInfo(path).fileName();
        if (!writeStudyPdf(&model, title, pdf, &error)) {
            err << "telvo-report type1: " << error << '\n';
            return 1;
        }
    }
    const stats::Type1Result r = stats::type1Study(values, p);
    auto num = [](double v) { return std::isfinite(v) ? QJsonValue(v) : QJsonValue(); };
    if (json) {
        out << QJsonDocument(QJsonObject{{"n", r.n},
                                         {"mean", num(r.mean)},
                                         {"s", num(r.s)},
                                         {"bias", num(r.bias)},
                                         {"cg", num(r.cg)},
                                         {"cgk", num(r.cgk)},
                                         {"resolution_ok", r.resolutionOk}})
                   .toJson(QJsonDocument::Indented);
        return 0;
    }
    auto t = [](double v) {
        return std::isfinite(v) ? QString::number(v, 'g', 6) : QStringLiteral("—");
    };
    out << QString::fromUtf8(
               "n %1  среднее %2  s %3  смещение %4\nCg %5  Cgk %6  разрешение %7\n%8\n")
               .arg(r.n)
               .arg(t(r.mean), t(r.s), t(r.bias), t(r.cg), t(r.cgk))
               .arg(r.resolutionOk ? QString::fromUtf8("достаточно")
                                   : QString::fromUtf8("недостаточно"))
               .arg(r.capable ? QString::fromUtf8("Средство измерения пригодно")
                              : QString::fromUtf8("Средство измерения непригодно"));
    return 0;
}

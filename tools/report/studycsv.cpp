#include "studycsv.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QTextStream>

#include <algorithm>

bool parseDecimal(const QString &text, double *value)
{
    QString t = text.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

namespace
{

QString unquote(QString s)
{
    s = s.trimmed();
    if (s.size() >= 2 && s.startsWith(QLatin1Char('"')) && s.endsWith(QLatin1Char('"')))
        s = s.mid(1, s.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    return s;
}

} // namespace

bool readStudyCsv(const QString &path, StudyCsv *out, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QString::fromUtf8("не открыть %1: %2").arg(path, f.errorString());
        return false;
    }
    QTextStream in(&f);
    in.setCodec("UTF-8");
    struct Raw {
        QString part, appraiser;
        int trial;
        double value;
    };
    QList<Raw> raw;
    int lineNo = 0;
    bool header = false;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        ++lineNo;
        if (line.trimmed().isEmpty())
            continue;
        const QStringList cols = line.split(QLatin1Char(';'));
        if (!header) {
            QStringList names;
            for (const QString &c : cols)
                names << unquote(c).toLower().remove(QChar(0xfeff));
            if (names != QStringList{"part", "appraiser", "trial", "value"}) {
                *error =
                    QString::fromUtf8("%1: строка 1: нужен заголовок part;appraiser;trial;value")
                        .arg(path);
                return false;
            }
            header = true;
            continue;
        }
        Raw r;
        bool trialOk = false;
        if (cols.size() == 4) {
            r.part = unquote(cols[0]);
            r.appraiser = unquote(cols[1]);
            r.trial = unquote(cols[2]).toInt(&trialOk);
        }
        if (cols.size() != 4 || r.part.isEmpty() || r.appraiser.isEmpty() || !trialOk ||
            !parseDecimal(unquote(cols[3]), &r.value)) {
            *error = QString::fromUtf8("%1: строка %2: нужно деталь;оператор;замер;значение")
                         .arg(path)
                         .arg(lineNo);
            return false;
        }
        raw.append(r);
    }
    if (!header) {
        *error = QString::fromUtf8("%1: пустой файл").arg(path);
        return false;
    }
    StudyCsv s;
    QSet<int> trials;
    for (const Raw &r : raw) {
        if (!s.parts.contains(r.part))
            s.parts << r.part;
        if (!s.appraisers.contains(r.appraiser))
            s.appraisers << r.appraiser;
        trials.insert(r.trial);
    }
    bool numeric = true;
    for (const QString &p : s.parts) {
        bool ok = false;
        p.toLongLong(&ok);
        numeric = numeric && ok;
    }
    if (numeric)
        std::sort(s.parts.begin(), s.parts.end(), [](const QString &a, const QString &b) {
            return a.toLongLong() < b.toLongLong();
        });
    s.trials = trials.values();
    std::sort(s.trials.begin(), s.trials.end());
    for (const Raw &r : raw)
        s.rows.append({int(s.parts.indexOf(r.part)), int(s.appraisers.indexOf(r.appraiser)),
                       int(s.trials.indexOf(r.trial)), r.value});
    *out = s;
    return true;
}

stats::GaugeData StudyCsv::table(QString *error) const
{
    stats::GaugeData d(parts.size(), appraisers.size(), trials.size());
    if (parts.size() < 2 || parts.size() > 15 || appraisers.size() < 2 || appraisers.size() > 4 ||
        trials.size() < 2 || trials.size() > 3) {
        *error =
            QString::fromUtf8("нужно 2–15 деталей, 2–4 оператора, 2–3 замера; в файле %1, %2, %3")
                .arg(parts.size())
                .arg(appraisers.size())
                .arg(trials.size());
        return stats::GaugeData();
    }
    for (const Row &r : rows) {
        if (!std::isnan(d.at(r.part, r.appraiser, r.trial))) {
            *error = QString::fromUtf8("деталь %1, оператор %2, замер %3 встречается дважды")
                         .arg(parts[r.part], appraisers[r.appraiser])
                         .arg(trials[r.trial]);
            return stats::GaugeData();
        }
        d.set(r.part, r.appraiser, r.trial, r.value);
    }
    for (int a = 0; a < d.appraisers; ++a)
        for (int p = 0; p < d.parts; ++p)
            for (int t = 0; t < d.trials; ++t)
                if (std::isnan(d.at(p, a, t))) {
                    *error = QString::fromUtf8("нет замера: деталь %1, оператор %2, замер %3")
                                 .arg(parts[p], appraisers[a])
                                 .arg(trials[t]);
                    return stats::GaugeData();
                }
    return d;
}

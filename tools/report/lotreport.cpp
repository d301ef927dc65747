#include "lotreport.h"

#include "lotfiles.h"

#include "tablefield.h"

#include <QFile>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace
{

QString number(const QVariant &v)
{
    if (v.isNull())
        return QString();
    return QString::number(v.toDouble(), 'g', 15);
}

} // namespace

bool takeTraceFilter(QStringList &args, TraceFilter *filter, QString *error)
{
    QStringList rest;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        QString *text = nullptr;
        QDateTime *time = nullptr;
        if (a == QLatin1String("--lot"))
            text = &filter->lot;
        else if (a == QLatin1String("--operator"))
            text = &filter->operatorName;
        else if (a == QLatin1String("--part-from"))
            text = &filter->partFrom;
        else if (a == QLatin1String("--part-to"))
            text = &filter->partTo;
        else if (a == QLatin1String("--from"))
            time = &filter->from;
        else if (a == QLatin1String("--to"))
            time = &filter->to;
        else {
            rest << a;
            continue;
        }
        if (i + 1 >= args.size()) {
            *error = QStringLiteral("нет значения после ") + a;
            return false;
        }
        const QString v = args.at(++i);
        if (text) {
            *text = v;
        } else {
            *time = QDateTime::fromString(v, Qt::ISODate);
            if (!time->isValid()) {
                *error = QStringLiteral("время не в формате ISO 8601: ") + v;
                return false;
            }
        }
    }
    args = rest;
    return true;
}

bool readLot(const QString &path, const TraceFilter &filter, QList<LotRow> *rows, QString *error)
{
    if (!QFile::exists(path)) {
        *error = QStringLiteral("нет файла журнала: ") + path;
        return false;
    }
    const QString name = QStringLiteral("telvo-report-lot");
    bool ok = false;
    {
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        d.setDatabaseName(path);
        d.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (d.open()) {
            // Values from the command line are bound, never part of the statement.
            QString sql = QStringLiteral(
                "SELECT part, coalesce(part_group, ''), taken_at, operator, indicator,"
                " formula_name, characteristic, CASE mode WHEN 'range' THEN deviation"
                " ELSE value END, unit, verdict FROM measurement WHERE deleted = 0");
            QVariantList binds;
            sql += filter.sqlConditions(&binds);
            QSqlQuery q(d);
            q.setForwardOnly(true);
            ok = q.prepare(sql + QStringLiteral(" ORDER BY id"));
            for (int i = 0; ok && i < binds.size(); ++i)
                q.bindValue(i, binds.at(i));
            ok = ok && q.exec();
            // lot and operator are the statement's: the rest is judged row by row
            TraceFilter later = filter;
            later.lot = later.operatorName = QString();
            while (ok && q.next()) {
                LotRow r;
                r.part = q.value(0).toString();
                r.takenAt = q.value(2).toString();
                JournalRow j;
                j.part = r.part;
                j.takenAt = QDateTime::fromString(r.takenAt, Qt::ISODateWithMs);
                if (!later.accepts(j))
                    continue;
                r.group = q.value(1).toString();
                r.operatorName = q.value(3).toString();
                r.indicator = q.value(4).toInt();
                r.name = q.value(5).toString();
                r.characteristic = q.value(6).toString();
                r.value = number(q.value(7));
                r.unit = q.value(8).toString();
                r.verdict = q.value(9).toString();
                rows->append(r);
            }
            if (!ok || q.lastError().isValid()) {
                ok = false;
                *error = q.lastError().text();
            }
        } else {
            *error = d.lastError().text();
        }
        d.close();
    }
    QSqlDatabase::removeDatabase(name);
    if (!ok)
        return false;
    // A part's verdict: out when any of its characteristics is; in when some was judged.
    QHash<QString, QString> verdicts;
    for (const LotRow &r : qAsConst(*rows)) {
        QString &v = verdicts[r.part];
        if (r.verdict == QLatin1String("out") || (v.isEmpty() && !r.verdict.isEmpty()))
            v = r.verdict;
    }
    for (LotRow &r : *rows)
        r.partVerdict = verdicts.value(r.part);
    std::stable_sort(rows->begin(), rows->end(), [](const LotRow &a, const LotRow &b) {
        return comparePart(a.part, b.part) < 0;
    });
    return true;
}

int runLotReport(const QStringList &arguments)
{
    QTextStream err(stderr);
    err.setCodec("UTF-8");
    QStringList args = arguments;
    TraceFilter filter;
    QString error;
    if (!takeTraceFilter(args, &filter, &error)) {
        err << "telvo-report lot: " << error << '\n';
        return 2;
    }
    // "--out", "--xlsx", "--pdf" with their files.
    QString paths[3];
    const char *const names[3] = {"--out", "--xlsx", "--pdf"};
    for (int k = 0; k < 3; ++k) {
        const int at = args.indexOf(QLatin1String(names[k]));
        if (at < 0)
            continue;
        if (at + 1 >= args.size() || args.at(at + 1).isEmpty()) {
            err << QString::fromUtf8("telvo-report lot: нет файла после ") << names[k] << '\n';
            return 2;
        }
        paths[k] = args.at(at + 1);
        args.erase(args.begin() + at, args.begin() + at + 2);
    }
    const QString &outPath = paths[0];
    if (args.size() != 1 || filter.lot.isNull()) {
        err << QString::fromUtf8("использование: telvo-report lot <журнал> --lot <партия> "
                                 "[--operator О] [--part-from A] [--part-to B] [--from время] "
                                 "[--to время] [--out файл.csv] [--xlsx файл.xlsx] "
                                 "[--pdf файл.pdf]\n");
        return 2;
    }
    QList<LotRow> rows;
    if (!readLot(args.first(), filter, &rows, &error)) {
        err << "telvo-report lot: " << error << '\n';
        return 1;
    }
    if (!paths[1].isEmpty() && !writeLotXlsx(paths[1], filter.lot, rows, &error)) {
        err << "telvo-report lot: " << paths[1] << ": " << error << '\n';
        return 1;
    }
    if (!paths[2].isEmpty() && !writeLotPdf(paths[2], filter.lot, rows, &error)) {
        err << "telvo-report lot: " << paths[2] << ": " << error << '\n';
        return 1;
    }
    // The CSV goes to standard output unless only the other files were asked for.
    if (outPath.isEmpty() && (!paths[1].isEmpty() || !paths[2].isEmpty()))
        return 0;
    QFile file;
    if (outPath.isEmpty()) {
        file.open(stdout, QIODevice::WriteOnly);
    } else {
        file.setFileName(outPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            err << "telvo-report lot: " << outPath << ": " << file.errorString() << '\n';
            return 1;
        }
    }
    QTextStream s(&file);
    s.setCodec("UTF-8");
    s.setGenerateByteOrderMark(!outPath.isEmpty());
    s << QString::fromUtf8("Партия;") << tableField(filter.lot) << '\n';
    s << QString::fromUtf8("Деталь;Вердикт детали;Группа;Время;Оператор;Индикатор;Название;"
                           "Характеристика;Значение;Единица;Вердикт\n");
    for (const LotRow &r : qAsConst(rows)) {
        s << tableField(r.part) << ';' << lotVerdictText(r.partVerdict) << ';'
          << tableField(r.group) << ';' << r.takenAt << ';' << tableField(r.operatorName) << ';'
          << r.indicator + 1 << ';' << tableField(r.name) << ';' << tableField(r.characteristic)
          << ';' << r.value << ';' << tableField(r.unit) << ';' << lotVerdictText(r.verdict)
          << '\n';
    }
    s.flush();
    if (file.error() != QFileDevice::NoError) {
        err << "telvo-report lot: " << file.errorString() << '\n';
        return 1;
    }
    return 0;
}

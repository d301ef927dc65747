#include "gaugestudy.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace
{

struct Run {
    int status = -1;
    QByteArray out, err;
};

Run report(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(TELVO_REPORT), args);
    Run r;
    if (!p.waitForFinished(60000))
        return r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

QString write(const QTemporaryDir &dir, const QString &name, const QByteArray &text)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(text);
    return path;
}

// 3 parts x 2 appraisers x 2 trials with a decimal comma, appraisers by name, rows shuffled.
const char *study = "part;appraiser;trial;value\n"
                    "2;Иванов;1;-0,512\n1;Иванов;1;0,104\n3;Иванов;1;1,230\n"
                    "1;Петров;1;0,131\n2;Петров;1;-0,470\n3;Петров;1;1,262\n"
                    "1;Иванов;2;0,099\n2;Иванов;2;-0,507\n3;Иванов;2;1,241\n"
                    "1;Петров;2;0,125\n3;Петров;2;1,270\n2;Петров;2;-0,481\n";

stats::GaugeData studyData()
{
    const double v[2][3][2] = {{{0.104, 0.099}, {-0.512, -0.507}, {1.230, 1.241}},
                               {{0.131, 0.125}, {-0.470, -0.481}, {1.262, 1.270}}};
    stats::GaugeData d(3, 2, 2);
    for (int a = 0; a < 2; ++a)
        for (int p = 0; p < 3; ++p)
            for (int t = 0; t < 2; ++t)
                d.set(p, a, t, v[a][p][t]);
    return d;
}

bool close(const QJsonValue &v, double want)
{
    if (!std::isfinite(want))
        return v.isNull();
    return v.isDouble() && std::fabs(v.toDouble() - want) <= 1e-9 * std::max(1.0, std::fabs(want));
}

void checkFigures(const QJsonObject &o, const stats::GrrFigures &g, const QStringList &extra)
{
    QStringList keys{"ev",
                     "av",
                     "grr",
                     "pv",
                     "tv",
                     "percent_ev_tv",
                     "percent_av_tv",
                     "percent_grr_tv",
                     "percent_pv_tv",
                     "percent_grr_tol",
                     "ndc"};
    QStringList all = keys + extra;
    all.sort();
    QCOMPARE(o.keys(), all);
    const double want[] = {
        g.ev,           g.av,          g.grr,           g.pv, g.tv, g.percentEvTv, g.percentAvTv,
        g.percentGrrTv, g.percentPvTv, g.percentGrrTol, g.ndc};
    for (int i = 0; i < keys.size(); ++i)
        QVERIFY2(close(o.value(keys[i]), want[i]), qPrintable(keys[i]));
}

} // namespace

class TestStudyReport : public QObject
{
    Q_OBJECT
private slots:
    void msaJson_data();
    void msaJson();
    void type1Json();
    void faults_data();
    void faults();
    void pdfPage_data();
    void pdfPage();
};

void TestStudyReport::msaJson_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<double>("tolerance");
    QTest::newRow("decimal comma, tolerance")
        << QByteArray(study) << QStringList{"--tolerance", "0,5"} << 0.5;
    QByteArray point = QByteArray(study).replace(',', '.');
    QTest::newRow("decimal point, no tolerance")
        << ("\xEF\xBB\xBF" + point) << QStringList{} << std::nan("");
}

void TestStudyReport::msaJson()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, options);
    QFETCH(double, tolerance);
    QTemporaryDir dir;
    const QString path = write(dir, "study.csv", text);
    const Run r = report(QStringList{"msa", path} + options + QStringList{"--json"});
    QVERIFY2(r.status == 0, r.err.constData());
    QJsonParseError pe;
    const QJsonObject o = QJsonDocument::fromJson(r.out, &pe).object();
    QVERIFY2(pe.error == QJsonParseError::NoError, r.out.constData());
    QCOMPARE(o.keys(), (QStringList{"anova", "average_range"}));
    const stats::GaugeData d = studyData();
    checkFigures(o.value("average_range").toObject(), stats::grrAverageRange(d, tolerance), {});
    const stats::GrrAnova an = stats::grrAnova(d, tolerance);
    const QJsonObject a = o.value("anova").toObject();
    checkFigures(a, an.figures, {"interaction_pooled", "p_interaction", "table"});
    QCOMPARE(a.value("interaction_pooled").toBool(), an.interactionPooled);
    QVERIFY(close(a.value("p_interaction"), an.pInteraction));
    QVERIFY(a.value("ndc").isNull() ||
            a.value("ndc").toDouble() == std::floor(a.value("ndc").toDouble()));
    const QJsonArray table = a.value("table").toArray();
    QCOMPARE(table.size(), 5);
    QStringList sources;
    for (int i = 0; i < table.size(); ++i) {
        const QJsonObject row = table.at(i).toObject();
        sources << row.value("source").toString();
        QCOMPARE(row.value("df").toInt(), an.table[i].df);
        QVERIFY(close(row.value("ss"), an.table[i].ss));
    }
    QCOMPARE(sources, (QStringList{"part", "appraiser", "interaction", "repeatability", "total"}));

    // The plain form names the methods and says when the interaction is pooled.
    const Run plain = report({"msa", path});
    QCOMPARE(plain.status, 0);
    QVERIFY(plain.out.contains("ndc"));
    QCOMPARE(plain.out.contains(QString::fromUtf8("объединено").toUtf8()), an.interactionPooled);
}

void TestStudyReport::type1Json()
{
    QTemporaryDir dir;
    QByteArray text = "part;appraiser;trial;value\n";
    const double v[] = {10.0012, 9.9996, 10.0004, 10.0008, 9.9992, 10.0, 10.0004, 10.0016};
    std::vector<double> values;
    // Written out of order: the trial number orders the readings.
    for (int i = 7; i >= 0; --i) {
        text += "1;A;" + QByteArray::number(i + 1) + ";" +
                QByteArray::number(v[i], 'f', 4).replace('.', ',') + "\n";
    }
    values.assign(std::begin(v), std::end(v));
    const QString path = write(dir, "type1.csv", text);
    const Run r = report({"type1", path, "--reference", "10", "--tolerance", "0,02", "--json"});
    QVERIFY2(r.status == 0, r.err.constData());
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    QCOMPARE(o.keys(), (QStringList{"bias", "cg", "cgk", "mean", "n", "resolution_ok", "s"}));
    stats::Type1Params p;
    p.reference = 10;
    p.tolerance = 0.02;
    const stats::Type1Result want = stats::type1Study(values, p);
    QCOMPARE(o.value("n").toInt(), 8);
    QVERIFY(close(o.value("mean"), want.mean));
    QVERIFY(close(o.value("s"), want.s));
    QVERIFY(close(o.value("bias"), want.bias));
    QVERIFY(close(o.value("cg"), want.cg));
    QVERIFY(close(o.value("cgk"), want.cgk));
    QVERIFY(o.value("resolution_ok").toBool()); // step 0.0004 of 0.02: 2 %
    // The shares of T and the spreads in s are settable.
    const Run settable =
        report({"type1", path, "--reference", "10", "--tolerance", "0.02", "--cg-share", "0,15",
                "--cg-spread", "4", "--cgk-share", "0.075", "--cgk-spread", "2", "--json"});
    QCOMPARE(settable.status, 0);
    p.cgShare = 0.15;
    p.cgSpread = 4;
    p.cgkShare = 0.075;
    p.cgkSpread = 2;
    const stats::Type1Result other = stats::type1Study(values, p);
    const QJsonObject o2 = QJsonDocument::fromJson(settable.out).object();
    QVERIFY(close(o2.value("cg"), other.cg));
    QVERIFY(close(o2.value("cgk"), other.cgk));
    QVERIFY(std::fabs(other.cg - want.cg) > 1e-3);
    const Run coarse =
        report({"type1", path, "--reference", "10", "--tolerance", "0.005", "--json"});
    QCOMPARE(coarse.status, 0);
    QCOMPARE(QJsonDocument::fromJson(coarse.out).object().value("resolution_ok").toBool(), false);
}

void TestStudyReport::faults_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    const QByteArray s(study);
    QTest::newRow("missing cell") << s.left(s.lastIndexOf("1;Петров;2"))
                                  << QStringList{"msa", "FILE"} << 1;
    QTest::newRow("twice") << (s + "1;Петров;2;0,5\n") << QStringList{"msa", "FILE"} << 1;
    QTest::newRow("bad header") << QByteArray("a;b;c;d\n1;A;1;2\n") << QStringList{"msa", "FILE"}
                                << 1;
    QTest::newRow("bad number") << (s + "4;Петров;2;abc\n") << QStringList{"msa", "FILE"} << 1;
    QTest::newRow("one appraiser")
        << QByteArray("part;appraiser;trial;value\n1;A;1;1\n2;A;1;2\n1;A;2;1\n2;A;2;2\n")
        << QStringList{"msa", "FILE"} << 1;
    QTest::newRow("no such file") << QByteArray() << QStringList{"msa", "/nonexistent/x.csv"} << 1;
    QTest::newRow("bad tolerance") << s << QStringList{"msa", "FILE", "--tolerance", "-1"} << 2;
    QTest::newRow("type1 without reference")
        << s << QStringList{"type1", "FILE", "--tolerance", "1"} << 2;
}

void TestStudyReport::faults()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QTemporaryDir dir;
    const QString path = write(dir, "bad.csv", text);
    args.replaceInStrings("FILE", path);
    const Run r = report(args);
    QCOMPARE(r.status, status);
    QVERIFY(r.out.isEmpty());
    QVERIFY(!r.err.isEmpty());
}

void TestStudyReport::pdfPage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("texts");
    const stats::GrrCharts c = stats::grrCharts(studyData());
    QTest::newRow("msa") << QStringList{"msa", "FILE", "--tolerance", "0,5", "--json"}
                         << QStringList{"Исследование сходимости и воспроизводимости: study.csv",
                                        "Система измерений",
                                        "%GRR от допуска",
                                        "Иванов",
                                        "Петров",
                                        "Карта размахов R по операторам",
                                        "UCL " + QString::number(c.rUcl, 'f', 4),
                                        "LCL " + QString::number(c.xLcl, 'f', 4)};
    QTest::newRow("type1, its share of T")
        << QStringList{"type1", "TYPE1",       "--reference", "10",    "--tolerance",
                       "0,02",  "--cgk-share", "0.075",       "--json"}
        << QStringList{"Исследование типа 1: type1.csv", "Cgk",
                       "Исследование типа 1: замеры по порядку", "xm+0,075T 10.00150"};
}

void TestStudyReport::pdfPage()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, texts);
    QTemporaryDir dir;
    QByteArray type1 = "part;appraiser;trial;value\n";
    for (int i = 0; i < 25; ++i)
        type1 += "1;A;" + QByteArray::number(i + 1) + ";" +
                 QByteArray::number(10 + ((i * 3) % 7 - 3) * 0.0004, 'f', 4) + "\n";
    args.replaceInStrings("FILE", write(dir, "study.csv", study));
    args.replaceInStrings("TYPE1", write(dir, "type1.csv", type1));
    const QString page = dir.filePath("page.pdf");
    const Run r = report(args + QStringList{"--pdf", page});
    QVERIFY2(r.status == 0, r.err.constData());
    // The page besides the figures asked for.
    QVERIFY(QJsonDocument::fromJson(r.out).isObject());
    QFile file(page);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().startsWith("%PDF"));
    QProcess text;
    text.start("pdftotext", {"-layout", page, "-"});
    QVERIFY(text.waitForFinished(60000));
    const QString body = QString::fromUtf8(text.readAllStandardOutput());
    for (const QString &t : texts)
        QVERIFY2(body.contains(t), qPrintable(t + " not in:\n" + body));

    const Run refused = report(args + QStringList{"--pdf", dir.filePath("no/such/page.pdf")});
    QCOMPARE(refused.status, 1);
    QVERIFY(refused.err.contains("page.pdf"));
}

QTEST_GUILESS_MAIN(TestStudyReport)
#include "tst_studyreport.moc"

// Prints the process figures of data sets, and values of the distribution functions, as JSON
// for a check against an independent computation. stdin: {"sets": [{"values", "tolerance",
// "upperOnly", "low", "high", "nominal", "subgroup", "subgroupS", "rules"}...],
// "chi2": [[p, df]...], "normalQuantile": [p...], "gammaP": [[a, x]...],
// "subgroupConstants": [m...]}; NaN is written as null.
#include "distributions.h"
#include "processstats.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdio>
#include <vector>

namespace
{

QJsonValue num(double v)
{
    return std::isfinite(v) ? QJsonValue(v) : QJsonValue();
}

double numberOr(const QJsonValue &v, double otherwise)
{
    return v.isDouble() ? v.toDouble() : otherwise;
}

QJsonObject figuresOf(const QJsonObject &set)
{
    std::vector<double> x;
    for (const QJsonValue &v : set.value("values").toArray())
        x.push_back(v.toDouble());
    stats::Limits l;
    l.tolerance = set.value("tolerance").toBool(true);
    l.upperOnly = set.value("upperOnly").toBool();
    l.low = numberOr(set.value("low"), stats::none());
    l.high = numberOr(set.value("high"), stats::none());
    l.nominal = numberOr(set.value("nominal"), stats::none());
    l.subgroup = set.value("subgroup").toInt(1);
    l.subgroupS = set.value("subgroupS").toBool();
    l.rules = unsigned(set.value("rules").toInt(int(stats::westernElectricRules)));

    const stats::Figures f = stats::computeFigures(x.data(), x.size(), l);
    // The accumulator, fed one value at a time, must give what the two passes give.
    stats::Accumulator a;
    a.setLimits(l);
    for (double v : x)
        a.add(v);
    const stats::Figures g = a.fullFigures();

    QJsonObject o;
    const struct {
        const char *name;
        double batch, running;
    } fields[] = {
        {"mean", f.mean, g.mean},
        {"sigma_overall", f.sigmaOverall, g.sigmaOverall},
        {"sigma_within", f.sigmaWithin, g.sigmaWithin},
        {"mr_bar", f.mrMean, g.mrMean},
        {"cp", f.cp, g.cp},
        {"cpk", f.cpk, g.cpk},
        {"pp", f.pp, g.pp},
        {"ppk", f.ppk, g.ppk},
        {"cpu", f.cpu, g.cpu},
        {"ppu", f.ppu, g.ppu},
        {"cpm", f.cpm, g.cpm},
        {"ppm", f.ppm, g.ppm},
        {"cp_lower95", f.cpLower95, g.cpLower95},
        {"cp_upper95", f.cpUpper95, g.cpUpper95},
        {"cpk_lower95", f.cpkLower95, g.cpkLower95},
        {"cpk_upper95", f.cpkUpper95, g.cpkUpper95},
        {"pp_lower95", f.ppLower95, g.ppLower95},
        {"ppk_lower95", f.ppkLower95, g.ppkLower95},
        {"cpu_lower95", f.cpuLower95, g.cpuLower95},
        {"ad", f.adStatistic, g.adStatistic},
        {"ad_p", f.adP, g.adP},
        {"fold_mu", f.foldMu, g.foldMu},
        {"fold_sigma", f.foldSigma, g.foldSigma},
        {"fold_ppm", f.foldPpm, g.foldPpm},
        {"fold_ppu", f.foldPpu, g.foldPpu},
    };
    for (const auto &field : fields) {
        o.insert(field.name, num(field.batch));
        o.insert(QString::fromLatin1(field.name) + "_running", num(field.running));
    }
    o.insert("n", double(f.n));
    o.insert("rule_breaks", double(f.ruleBreaks));
    o.insert("rule_breaks_running", double(g.ruleBreaks));
    o.insert("few_values", f.fewValues());
    if (l.subgroups()) {
        const stats::SubgroupChart c =
            stats::subgroupChart(x.data(), x.size(), l.subgroup, l.subgroupS);
        QJsonArray means, spreads;
        for (double v : c.means)
            means.append(v);
        for (double v : c.spreads)
            spreads.append(v);
        o.insert("sub_means", means);
        o.insert("sub_spreads", spreads);
        o.insert("sub_centre", num(c.centre));
        o.insert("sub_ucl", num(c.ucl));
        o.insert("sub_lcl", num(c.lcl));
        o.insert("sub_spread_ucl", num(c.spreadUcl));
        o.insert("sub_spread_lcl", num(c.spreadLcl));
    }
    const std::vector<std::uint8_t> flags = a.rules(0);
    QJsonArray fl;
    for (std::uint8_t v : flags)
        fl.append(int(v));
    o.insert("flags", fl);
    return o;
}

} // namespace

int main()
{
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return 2;
    const QJsonObject req = QJsonDocument::fromJson(in.readAll()).object();
    QJsonObject out;
    QJsonArray sets;
    for (const QJsonValue &s : req.value("sets").toArray())
        sets.append(figuresOf(s.toObject()));
    out.insert("sets", sets);
    QJsonArray chi2, normq, gp, consts;
    for (const QJsonValue &v : req.value("chi2").toArray())
        chi2.append(num(stats::chiSquareQuantile(v[0].toDouble(), v[1].toDouble())));
    for (const QJsonValue &v : req.value("normalQuantile").toArray())
        normq.append(num(stats::normalQuantile(v.toDouble())));
    for (const QJsonValue &v : req.value("gammaP").toArray())
        gp.append(num(stats::gammaP(v[0].toDouble(), v[1].toDouble())));
    for (const QJsonValue &v : req.value("subgroupConstants").toArray()) {
        const stats::SubgroupConstants c = stats::subgroupConstants(v.toInt());
        consts.append(QJsonObject{{"d2", num(c.d2)},
                                  {"d3", num(c.d3)},
                                  {"c4", num(c.c4)},
                                  {"A2", num(c.a2)},
                                  {"D3", num(c.d3Factor)},
                                  {"D4", num(c.d4Factor)},
                                  {"A3", num(c.a3)},
                                  {"B3", num(c.b3)},
                                  {"B4", num(c.b4)}});
    }
    out.insert("chi2", chi2);
    out.insert("normalQuantile", normq);
    out.insert("gammaP", gp);
    out.insert("subgroupConstants", consts);
    const QByteArray text = QJsonDocument(out).toJson(QJsonDocument::Compact);
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    return 0;
}

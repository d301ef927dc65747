#include "mqttpayload.h"

#include "idranges.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace
{
QJsonValue number(double v)
{
    return std::isfinite(v) ? QJsonValue(v) : QJsonValue(QJsonValue::Null);
}
} // namespace

QString MqttPayload::measurementTopic(const QString &station, int indicator)
{
    return QStringLiteral("telvo/%1/indicator/%2/measurement").arg(station).arg(indicator);
}

QString MqttPayload::annotationTopic(const QString &station, int indicator)
{
    return QStringLiteral("telvo/%1/indicator/%2/annotation").arg(station).arg(indicator);
}

QString MqttPayload::statusTopic(const QString &station)
{
    return QStringLiteral("telvo/%1/status").arg(station);
}

QString MqttPayload::metaTopic(const QString &station)
{
    return QStringLiteral("telvo/%1/meta").arg(station);
}

QString MqttPayload::receiptTopic(const QString &station)
{
    return QStringLiteral("telvo/%1/receipt").arg(station);
}

QString MqttPayload::unitCode(const QString &unit)
{
    // The units of the program's unit switch and of the sensors it knows.
    static const QList<QPair<QString, QString>> codes = {
        {QStringLiteral("мкм"), QStringLiteral("um")},
        {QStringLiteral("mkm"), QStringLiteral("um")},
        {QStringLiteral("µm"), QStringLiteral("um")},
        {QStringLiteral("μm"), QStringLiteral("um")},
        {QStringLiteral("um"), QStringLiteral("um")},
        {QStringLiteral("мм"), QStringLiteral("mm")},
        {QStringLiteral("mm"), QStringLiteral("mm")},
        {QStringLiteral("inch"), QStringLiteral("in")},
        {QStringLiteral("угл. сек."), QStringLiteral("arcsec")},
    };
    const QString u = unit.trimmed();
    for (const auto &c : codes) {
        if (u.compare(c.first, Qt::CaseInsensitive) == 0)
            return c.second;
    }
    return QString();
}

QString MqttPayload::readingTopic(const QString &station, int serial)
{
    return QStringLiteral("telvo/%1/sensor/%2/reading").arg(station).arg(serial);
}

QString MqttPayload::measurementFilter()
{
    return QStringLiteral("telvo/+/indicator/+/measurement");
}

bool MqttPayload::validStation(const QString &station)
{
    return stationProblem(station).isEmpty();
}

QString MqttPayload::stationProblem(const QString &station)
{
    if (station.isEmpty())
        return QStringLiteral("имя станции пусто");
    if (station.size() > 64)
        return QStringLiteral("имя станции длиннее 64 знаков");
    // First what cannot be shown: the name goes into the reason only once it is visible.
    for (int i = 0; i < station.size(); ++i) {
        const QChar c = station.at(i);
        uint code = c.unicode();
        if (c.isHighSurrogate() && i + 1 < station.size() && station.at(i + 1).isLowSurrogate())
            code = QChar::surrogateToUcs4(c, station.at(++i));
        else if (c.isSurrogate())
            return QStringLiteral("имя станции содержит испорченный знак");
        const QChar::Category cat = QChar::category(code);
        // Such a name looks like another station's on screen; the broker takes it as another.
        if (cat == QChar::Other_Control || cat == QChar::Other_Format)
            return QStringLiteral("имя станции содержит невидимый знак U+%1")
                .arg(QString::number(code, 16).toUpper().rightJustified(4, QLatin1Char('0')));
    }
    if (station.front().isSpace() || station.back().isSpace())
        return QStringLiteral("имя станции \"%1\" начинается или кончается пробелом").arg(station);
    if (station.contains(QLatin1Char('/')) || station.contains(QLatin1Char('+')) ||
        station.contains(QLatin1Char('#')))
        return QStringLiteral("имя станции \"%1\" содержит / + или #").arg(station);
    return QString();
}

QString MqttPayload::clientId(const QString &station)
{
    return QStringLiteral("telvo-station-") + station;
}

QString MqttPayload::isoWithOffset(const QDateTime &at)
{
    QDateTime t = at;
    t.setOffsetFromUtc(at.offsetFromUtc());
    QString text = t.toString(Qt::ISODateWithMs);
    // An offset of zero is written as "Z"; keep the one form readers are told about.
    if (text.endsWith(QLatin1Char('Z'))) {
        text.chop(1);
        text += QStringLiteral("+00:00");
    }
    return text;
}

QByteArray MqttPayload::measurement(const QString &station, const JournalRow &row,
                                    const QString &journal, const QString &partVerdict)
{
    QJsonObject o;
    o.insert(QStringLiteral("schema"), Schema);
    o.insert(QStringLiteral("id"), double(row.id));
    o.insert(QStringLiteral("station"), station);
    if (!journal.isEmpty())
        o.insert(QStringLiteral("journal"), journal);
    o.insert(QStringLiteral("indicator"), row.indicator);
    if (row.deleted) {
        o.insert(QStringLiteral("deleted"), true);
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    }
    o.insert(QStringLiteral("name"), row.formulaName);
    o.insert(QStringLiteral("taken_at"), isoWithOffset(row.takenAt));
    o.insert(QStringLiteral("mode"),
             row.rangeMode ? QStringLiteral("range") : QStringLiteral("single"));
    if (row.rangeMode) {
        o.insert(QStringLiteral("min"), number(row.min));
        o.insert(QStringLiteral("max"), number(row.max));
        o.insert(QStringLiteral("deviation"), number(row.deviation));
    } else {
        o.insert(QStringLiteral("value"), number(row.value));
    }
    o.insert(QStringLiteral("unit"), row.unit);
    const QString code = unitCode(row.unit);
    if (!code.isEmpty())
        o.insert(QStringLiteral("unit_code"), code);
    o.insert(QStringLiteral("low_limit"), number(row.lowLimit));
    o.insert(QStringLiteral("high_limit"), number(row.highLimit));
    o.insert(QStringLiteral("verdict"), row.verdict);
    // Who measured which part of which order; "group": the part record of one press in
    // every indicator (null for a measurement of one indicator).
    o.insert(QStringLiteral("operator"), row.operatorName);
    o.insert(QStringLiteral("lot"), row.lot);
    o.insert(QStringLiteral("part"), row.part);
    o.insert(QStringLiteral("characteristic"), row.characteristic);
    o.insert(QStringLiteral("group"),
             row.group.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(row.group));
    // The part's verdict as far as its rows up to this one go: out when any is out.
    o.insert(QStringLiteral("part_verdict"),
             row.group.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(partVerdict));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray MqttPayload::annotation(const QString &station, const JournalReason &reason,
                                   const QString &journal)
{
    QJsonObject o;
    o.insert(QStringLiteral("schema"), Schema);
    o.insert(QStringLiteral("station"), station);
    if (!journal.isEmpty())
        o.insert(QStringLiteral("journal"), journal);
    o.insert(QStringLiteral("indicator"), reason.indicator);
    o.insert(QStringLiteral("id"), double(reason.measurement));
    o.insert(QStringLiteral("reason"), reason.reason);
    // As the journal keeps it: ISO 8601 with milliseconds and the UTC offset.
    o.insert(QStringLiteral("noted_at"), reason.notedAt);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray MqttPayload::reading(int serial, double value, const QDateTime &at)
{
    QJsonObject o;
    o.insert(QStringLiteral("schema"), Schema);
    o.insert(QStringLiteral("serial"), serial);
    o.insert(QStringLiteral("value"), number(value));
    o.insert(QStringLiteral("at"), isoWithOffset(at));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray MqttPayload::meta(const QString &station, const StationMeta &meta,
                             const QString &journal)
{
    QJsonArray indicators;
    for (const IndicatorMeta &m : meta.indicators) {
        QJsonObject i;
        i.insert(QStringLiteral("indicator"), m.indicator);
        i.insert(QStringLiteral("name"), m.name);
        i.insert(QStringLiteral("unit"), m.unit);
        const QString code = unitCode(m.unit);
        if (!code.isEmpty())
            i.insert(QStringLiteral("unit_code"), code);
        i.insert(QStringLiteral("low_limit"), number(m.lowLimit));
        i.insert(QStringLiteral("high_limit"), number(m.highLimit));
        indicators.append(i);
    }
    QJsonObject o;
    o.insert(QStringLiteral("schema"), Schema);
    o.insert(QStringLiteral("station"), station);
    if (!journal.isEmpty())
        o.insert(QStringLiteral("journal"), journal);
    o.insert(QStringLiteral("program"), QStringLiteral("telvo"));
    o.insert(QStringLiteral("version"), meta.version);
    o.insert(QStringLiteral("indicators"), indicators);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

namespace
{
constexpr double kMaxId = 9007199254740992.0; // 2^53: every id up to it is exact in JSON

bool readRanges(const QJsonValue &v, QList<qint64> *out, int *left, QString *reason)
{
    if (v.isUndefined()) // a receipt may name measurements or deletions only
        return true;
    if (!v.isArray()) {
        *reason = QStringLiteral("ranges are not a list");
        return false;
    }
    const QJsonArray list = v.toArray();
    if (list.size() > *left) {
        *reason = QStringLiteral("too many ranges");
        return false;
    }
    *left -= list.size();
    QList<qint64> bounds;
    bounds.reserve(list.size() * 2);
    for (const QJsonValue &r : list) {
        const QJsonArray pair = r.toArray();
        if (!r.isArray() || pair.size() != 2) {
            *reason = QStringLiteral("a range is not [first, last]");
            return false;
        }
        for (const QJsonValue &b : pair) {
            const double d = b.toDouble(-1);
            if (!b.isDouble() || d < 1 || d > kMaxId || d != std::floor(d)) {
                *reason = QStringLiteral("a bound is not a whole number in 1..2^53");
                return false;
            }
            bounds << qint64(d);
        }
        if (bounds.at(bounds.size() - 2) > bounds.last()) {
            *reason = QStringLiteral("a range ends before it starts");
            return false;
        }
    }
    *out = IdRanges::normalized(bounds);
    return true;
}

QJsonArray rangesJson(const QList<qint64> &bounds)
{
    QJsonArray list;
    for (int i = 0; i + 1 < bounds.size(); i += 2)
        list.append(QJsonArray{double(bounds.at(i)), double(bounds.at(i + 1))});
    return list;
}
} // namespace

bool MqttPayload::parseReceipt(const QByteArray &payload, Receipt *receipt, QString *reason)
{
    QString why;
    if (!reason)
        reason = &why;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
    if (!doc.isObject()) {
        *reason = QStringLiteral("not a JSON object");
        return false;
    }
    const QJsonObject o = doc.object();
    if (o.value(QStringLiteral("schema")).toInt(-1) != Schema ||
        !o.value(QStringLiteral("schema")).isDouble()) {
        *reason = QStringLiteral("schema missing or not known");
        return false;
    }
    const QJsonValue station = o.value(QStringLiteral("station"));
    const QJsonValue journal = o.value(QStringLiteral("journal"));
    if (!station.isString() || !journal.isString() || journal.toString().isEmpty()) {
        *reason = QStringLiteral("station or journal missing");
        return false;
    }
    Receipt r;
    r.station = station.toString();
    r.journal = journal.toString();
    int left = MaxReceiptRanges;
    if (!readRanges(o.value(QStringLiteral("ids")), &r.ids, &left, reason) ||
        !readRanges(o.value(QStringLiteral("deleted")), &r.deleted, &left, reason))
        return false;
    *receipt = r;
    return true;
}

QByteArray MqttPayload::receipt(const Receipt &r)
{
    QJsonObject o;
    o.insert(QStringLiteral("schema"), Schema);
    o.insert(QStringLiteral("station"), r.station);
    o.insert(QStringLiteral("journal"), r.journal);
    o.insert(QStringLiteral("ids"), rangesJson(r.ids));
    o.insert(QStringLiteral("deleted"), rangesJson(r.deleted));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

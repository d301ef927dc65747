#pragma once

#include "journal.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <cmath>

// What a station says about itself in its retained meta message.
struct IndicatorMeta {
    int indicator = 0;
    QString name;
    QString unit;
    double lowLimit = std::nan(""); // NaN: tolerance control off
    double highLimit = std::nan("");
};

struct StationMeta {
    QString version; // the program's
    QList<IndicatorMeta> indicators;
};

// The topics and JSON payloads a station publishes: a stable interface that collectors
// and dashboards rely on.
namespace MqttPayload
{
// "telvo/<station>/indicator/<N>/measurement": one message per measurement, QoS 1.
QString measurementTopic(const QString &station, int indicator);
// "telvo/<station>/indicator/<N>/annotation": the operator's reason for a measurement, QoS 1.
QString annotationTopic(const QString &station, int indicator);
// "telvo/<station>/status": retained "online", retained last will "offline".
QString statusTopic(const QString &station);
// "telvo/<station>/meta": retained, QoS 1, what the station and its indicators are.
QString metaTopic(const QString &station);
// "telvo/<station>/receipt": what a collector committed, QoS 1, read by the station alone.
QString receiptTopic(const QString &station);
// "telvo/<station>/sensor/<serial>/reading": live readings, QoS 0.
QString readingTopic(const QString &station, int serial);
// What a collector subscribes to.
QString measurementFilter();

// A station name must be one topic level: not empty, no "/", "+", "#", control or
// invisible format characters (U+200B and the like, which make look-alikes of another
// station's name), no blank at either end, at most 64 characters.
bool validStation(const QString &station);
// Why the name is refused, in Russian; empty when it is valid.
QString stationProblem(const QString &station);
// The MQTT client id of a station: never one of a collector ("telvo-collector-<name>").
QString clientId(const QString &station);

// The version of the payloads' fields, in every JSON payload as "schema"; raised when a field
// changes its meaning or goes away.
constexpr int Schema = 1;

// The machine-readable form of a unit as the program shows it ("мкм" -> "um"); empty for a
// unit it does not know (a sensor's own text).
QString unitCode(const QString &unit);

// taken_at as ISO 8601 with milliseconds and the UTC offset, e.g. 2026-03-05T14:07:33.120+03:00.
QString isoWithOffset(const QDateTime &at);

// The measurement object, or {"id": n, "deleted": true, "station", "indicator"} for a
// deleted row. Numbers that do not apply are null. `journal`: the journal's identity, which
// with the station and the id names the row at the plant (left out when empty).
// `partVerdict`: the verdict of the row's part record (Journal::groupVerdict), sent as
// "part_verdict", null for a row of no group.
QByteArray measurement(const QString &station, const JournalRow &row,
                       const QString &journal = QString(), const QString &partVerdict = QString());
// {"schema", "station", "journal", "indicator", "id", "reason", "noted_at"}: the reason for the
// measurement (station, journal, id); empty when the operator took it back. "noted_at" names
// the note: of two for one measurement the later one stands.
QByteArray annotation(const QString &station, const JournalReason &reason,
                      const QString &journal = QString());
QByteArray meta(const QString &station, const StationMeta &meta,
                const QString &journal = QString());
QByteArray reading(int serial, double value, const QDateTime &at);

// A collector's receipt: {"schema": 1, "station": s, "journal": j, "ids": [[first, last], ...],
// "deleted": [[first, last], ...]}. The rows of journal j within "ids" are in the plant's
// database as measurements (stored, a repeat of one, or a conflicting repeat kept apart),
// those within "deleted" as deletions.
struct Receipt {
    QString station;
    QString journal;
    QList<qint64> ids; // IdRanges form
    QList<qint64> deleted;
};
constexpr int MaxReceiptRanges = 100000;
// False (with the reason) for anything but a receipt of this form: the bounds are whole
// numbers 1 <= first <= last <= 2^53, at most MaxReceiptRanges in all.
bool parseReceipt(const QByteArray &payload, Receipt *receipt, QString *reason = nullptr);
QByteArray receipt(const Receipt &receipt);
} // namespace MqttPayload

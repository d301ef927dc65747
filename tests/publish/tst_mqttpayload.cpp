#include "idranges.h"
#include "mqttpayload.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QtTest>

class TstMqttPayload : public QObject
{
    Q_OBJECT

    static JournalRow row()
    {
        JournalRow r;
        r.id = 42;
        r.indicator = 3;
        r.formulaName = QStringLiteral("Шпиндель");
        r.takenAt =
            QDateTime(QDate(2026, 3, 5), QTime(14, 7, 33, 120), Qt::OffsetFromUTC, 3 * 3600);
        r.unit = QStringLiteral("мкм");
        return r;
    }

private slots:
    void topics()
    {
        QCOMPARE(MqttPayload::measurementTopic(QStringLiteral("cell-7"), 0),
                 QStringLiteral("telvo/cell-7/indicator/0/measurement"));
        QCOMPARE(MqttPayload::statusTopic(QStringLiteral("cell-7")),
                 QStringLiteral("telvo/cell-7/status"));
        QCOMPARE(MqttPayload::readingTopic(QStringLiteral("cell-7"), 4101),
                 QStringLiteral("telvo/cell-7/sensor/4101/reading"));
    }

    void stationNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << QStringLiteral("station-1") << true;
        QTest::newRow("cyrillic") << QStringLiteral("Участок 3") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("slash") << QStringLiteral("a/b") << false;
        QTest::newRow("plus") << QStringLiteral("a+") << false;
        QTest::newRow("hash") << QStringLiteral("#") << false;
        QTest::newRow("control") << QStringLiteral("a\nb") << false;
        QTest::newRow("64") << QString(64, QLatin1Char('s')) << true;
        QTest::newRow("65") << QString(65, QLatin1Char('s')) << false;
        QTest::newRow("DEL") << QStringLiteral("st1\x7f") << false;
        QTest::newRow("C1 control") << QStringLiteral("st\u00851") << false;
        // Look-alikes of "st1": format characters show as nothing.
        QTest::newRow("zero-width space") << QStringLiteral("st1\u200b") << false;
        QTest::newRow("zero-width joiner") << QStringLiteral("s\u200dt1") << false;
        QTest::newRow("soft hyphen") << QStringLiteral("st\u00ad1") << false;
        QTest::newRow("byte order mark") << QStringLiteral("\ufeffst1") << false;
        QTest::newRow("right-to-left mark") << QStringLiteral("st1\u200f") << false;
        QTest::newRow("tag character") << QString::fromUcs4(U"st1\U000E0031") << false;
        QTest::newRow("lone surrogate") << QString(QChar(0xd800)) << false;
        QTest::newRow("leading blank") << QStringLiteral(" st1") << false;
        QTest::newRow("trailing no-break space") << QStringLiteral("st1\u00a0") << false;
        QTest::newRow("blank inside") << QStringLiteral("цех 2 ст\u00a01") << true;
        QTest::newRow("outside the BMP") << QString::fromUcs4(U"ст\U0001D7D9") << true;
    }

    // A refused name is never a client id or topic level; the reason names the character.
    void stationNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(MqttPayload::validStation(name), valid);
        QCOMPARE(MqttPayload::stationProblem(name).isEmpty(), valid);
    }

    void stationProblemNamesTheCharacter()
    {
        QCOMPARE(MqttPayload::stationProblem(QStringLiteral("st1\u200b")),
                 QStringLiteral("имя станции содержит невидимый знак U+200B"));
        QCOMPARE(MqttPayload::stationProblem(QString::fromUcs4(U"st1\U000E0031")),
                 QStringLiteral("имя станции содержит невидимый знак U+E0031"));
        // Not shown: the name itself would carry the control character into the log.
        QVERIFY(!MqttPayload::stationProblem(QStringLiteral("a/\nb")).contains(QLatin1Char('\n')));
    }

    // A station and a collector never share a client id, whatever the station is called.
    void clientIds()
    {
        QCOMPARE(MqttPayload::clientId(QStringLiteral("line1-a")),
                 QStringLiteral("telvo-station-line1-a"));
        QVERIFY(!MqttPayload::clientId(QStringLiteral("collector-1"))
                     .startsWith(QLatin1String("telvo-collector-")));
    }

    void isoWithOffset_data()
    {
        QTest::addColumn<QDateTime>("at");
        QTest::addColumn<QString>("text");
        QTest::newRow("+03:00") << QDateTime(QDate(2026, 3, 5), QTime(14, 7, 33, 120),
                                             Qt::OffsetFromUTC, 10800)
                                << QStringLiteral("2026-03-05T14:07:33.120+03:00");
        QTest::newRow("UTC") << QDateTime(QDate(2026, 3, 5), QTime(1, 2, 3, 4), Qt::UTC)
                             << QStringLiteral("2026-03-05T01:02:03.004+00:00");
        QTest::newRow("-05:30") << QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59, 999),
                                             Qt::OffsetFromUTC, -19800)
                                << QStringLiteral("2026-12-31T23:59:59.999-05:30");
    }

    void isoWithOffset()
    {
        QFETCH(QDateTime, at);
        QFETCH(QString, text);
        QCOMPARE(MqttPayload::isoWithOffset(at), text);
        // Local time carries the zone's offset too.
        const QString local = MqttPayload::isoWithOffset(at.toLocalTime());
        QVERIFY2(QRegularExpression(QStringLiteral("[+-]\\d\\d:\\d\\d$")).match(local).hasMatch(),
                 qPrintable(local));
        QCOMPARE(QDateTime::fromString(local, Qt::ISODateWithMs).toMSecsSinceEpoch(),
                 at.toMSecsSinceEpoch());
    }

    void singleMeasurement()
    {
        JournalRow r = row();
        r.value = 10.25;
        r.lowLimit = -5;
        r.highLimit = 12.5;
        r.verdict = QStringLiteral("in");
        r.operatorName = QStringLiteral("Иванов");
        r.lot = QStringLiteral("4711");
        r.part = QStringLiteral("A-17");
        r.characteristic = QStringLiteral("Ø20 h7, чертёж 123-45");
        r.group = QStringLiteral("5e1c0a2b-0000-4000-8000-000000000001");
        const QString journal = QStringLiteral("0f1e2d3c-4b5a-4697-a8b9-cadbecfd0e1f");
        const QJsonObject o =
            QJsonDocument::fromJson(
                MqttPayload::measurement(QStringLiteral("st"), r, journal, QStringLiteral("out")))
                .object();
        QCOMPARE(o.keys(),
                 (QStringList{"characteristic", "group", "high_limit",   "id",     "indicator",
                              "journal",        "lot",   "low_limit",    "mode",   "name",
                              "operator",       "part",  "part_verdict", "schema", "station",
                              "taken_at",       "unit",  "unit_code",    "value",  "verdict"}));
        // The part is out by another of its characteristics, this one in.
        QCOMPARE(o.value("part_verdict").toString(), QStringLiteral("out"));
        QCOMPARE(o.value("operator").toString(), QStringLiteral("Иванов"));
        QCOMPARE(o.value("lot").toString(), QStringLiteral("4711"));
        QCOMPARE(o.value("part").toString(), QStringLiteral("A-17"));
        QCOMPARE(o.value("characteristic").toString(), QStringLiteral("Ø20 h7, чертёж 123-45"));
        QCOMPARE(o.value("group").toString(), r.group);
        QCOMPARE(o.value("journal").toString(), journal);
        QCOMPARE(o.value("schema").toInt(), MqttPayload::Schema);
        QCOMPARE(o.value("unit_code").toString(), QStringLiteral("um"));
        QCOMPARE(o.value("station").toString(), QStringLiteral("st"));
        QCOMPARE(o.value("id").toDouble(), 42.0);
        QCOMPARE(o.value("indicator").toInt(), 3);
        QCOMPARE(o.value("name").toString(), QStringLiteral("Шпиндель"));
        QCOMPARE(o.value("taken_at").toString(), QStringLiteral("2026-03-05T14:07:33.120+03:00"));
        QCOMPARE(o.value("mode").toString(), QStringLiteral("single"));
        QCOMPARE(o.value("value").toDouble(), 10.25);
        QCOMPARE(o.value("unit").toString(), QStringLiteral("мкм"));
        QCOMPARE(o.value("low_limit").toDouble(), -5.0);
        QCOMPARE(o.value("high_limit").toDouble(), 12.5);
        QCOMPARE(o.value("verdict").toString(), QStringLiteral("in"));
    }

    // Range mode carries the extremes and the spread; limits off are null, not NaN text.
    void rangeMeasurementWithoutLimits()
    {
        JournalRow r = row();
        r.rangeMode = true;
        r.min = 7;
        r.max = 12;
        r.deviation = 5;
        const QByteArray json = MqttPayload::measurement(QStringLiteral("st"), r);
        QVERIFY(!json.contains("nan"));
        const QJsonObject o = QJsonDocument::fromJson(json).object();
        QCOMPARE(o.value("mode").toString(), QStringLiteral("range"));
        QVERIFY(!o.contains("value"));
        QCOMPARE(o.value("min").toDouble(), 7.0);
        QCOMPARE(o.value("max").toDouble(), 12.0);
        QCOMPARE(o.value("deviation").toDouble(), 5.0);
        QVERIFY(o.value("low_limit").isNull());
        QVERIFY(o.value("high_limit").isNull());
        QCOMPARE(o.value("verdict").toString(), QString());
        // Fields not set: empty texts, and no group.
        QCOMPARE(o.value("part").toString(), QString());
        QVERIFY(o.contains("operator"));
        QVERIFY(o.value("group").isNull());
        QVERIFY(o.contains("part_verdict") && o.value("part_verdict").isNull());
    }

    // The double the journal holds goes out so that it reads back exactly.
    void valuesRoundTrip()
    {
        JournalRow r = row();
        r.value = double(10.1f); // a float reading, as sensors give it
        const QJsonObject o =
            QJsonDocument::fromJson(MqttPayload::measurement(QStringLiteral("st"), r)).object();
        QCOMPARE(o.value("value").toDouble(), r.value);
    }

    void deletion()
    {
        JournalRow r = row();
        r.value = 1;
        r.deleted = true;
        QCOMPARE(MqttPayload::measurement(QStringLiteral("st"), r),
                 QByteArray(R"({"deleted":true,"id":42,"indicator":3,"schema":1,"station":"st"})"));
    }

    void unitCodes_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("code");
        QTest::newRow("мкм") << QStringLiteral("мкм") << QStringLiteral("um");
        QTest::newRow("sensor default") << QStringLiteral("mkm") << QStringLiteral("um");
        QTest::newRow("мм") << QStringLiteral("мм") << QStringLiteral("mm");
        QTest::newRow("inch") << QStringLiteral("inch") << QStringLiteral("in");
        QTest::newRow("arc seconds") << QStringLiteral("угл. сек.") << QStringLiteral("arcsec");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("a sensor's own text") << QStringLiteral("дел.") << QString();
    }

    // Beside the unit as shown, a code for machines; none for a unit the program does not know.
    void unitCodes()
    {
        QFETCH(QString, unit);
        QFETCH(QString, code);
        QCOMPARE(MqttPayload::unitCode(unit), code);
        JournalRow r = row();
        r.value = 1;
        r.unit = unit;
        const QJsonObject o =
            QJsonDocument::fromJson(MqttPayload::measurement(QStringLiteral("st"), r)).object();
        QCOMPARE(o.value("unit").toString(), unit);
        QCOMPARE(o.contains("unit_code"), !code.isEmpty());
        QCOMPARE(o.value("unit_code").toString(), code);
    }

    void meta()
    {
        StationMeta m;
        m.version = QStringLiteral("21.8.4");
        IndicatorMeta a;
        a.indicator = 1;
        a.name = QStringLiteral("Вал Ø20");
        a.unit = QStringLiteral("мкм");
        a.lowLimit = -5;
        a.highLimit = 5.5;
        IndicatorMeta b;
        b.indicator = 4;
        b.unit = QStringLiteral("дел.");
        m.indicators << a << b;
        const QByteArray json = MqttPayload::meta(QStringLiteral("st"), m, QStringLiteral("j-1"));
        QVERIFY(!json.contains("nan"));
        const QJsonObject o = QJsonDocument::fromJson(json).object();
        QCOMPARE(o.keys(),
                 (QStringList{"indicators", "journal", "program", "schema", "station", "version"}));
        QCOMPARE(o.value("journal").toString(), QStringLiteral("j-1"));
        QCOMPARE(o.value("schema").toInt(), MqttPayload::Schema);
        QCOMPARE(o.value("station").toString(), QStringLiteral("st"));
        QCOMPARE(o.value("version").toString(), QStringLiteral("21.8.4"));
        const QJsonArray list = o.value("indicators").toArray();
        QCOMPARE(list.size(), 2);
        const QJsonObject first = list.at(0).toObject();
        QCOMPARE(first.value("indicator").toInt(), 1);
        QCOMPARE(first.value("name").toString(), QStringLiteral("Вал Ø20"));
        QCOMPARE(first.value("unit_code").toString(), QStringLiteral("um"));
        QCOMPARE(first.value("low_limit").toDouble(), -5.0);
        QCOMPARE(first.value("high_limit").toDouble(), 5.5);
        const QJsonObject second = list.at(1).toObject();
        QVERIFY(!second.contains("unit_code"));
        QVERIFY(second.value("low_limit").isNull());
        QVERIFY(second.value("high_limit").isNull());
        QCOMPARE(MqttPayload::metaTopic(QStringLiteral("st")), QStringLiteral("telvo/st/meta"));
    }

    // Sets of ids as bounds: what receipts carry and the publisher compares between checks.
    void idRanges_data()
    {
        using L = QList<qint64>;
        QTest::addColumn<L>("a");
        QTest::addColumn<L>("b");
        QTest::addColumn<L>("united");
        QTest::addColumn<L>("intersected");
        QTest::addColumn<L>("subtracted"); // a minus b
        QTest::newRow("empty") << L{} << L{} << L{} << L{} << L{};
        QTest::newRow("disjoint") << L{1, 3} << L{7, 9} << L{1, 3, 7, 9} << L{} << L{1, 3};
        QTest::newRow("adjacent join") << L{1, 3} << L{4, 9} << L{1, 9} << L{} << L{1, 3};
        QTest::newRow("overlap") << L{1, 5} << L{4, 9} << L{1, 9} << L{4, 5} << L{1, 3};
        QTest::newRow("hole in the middle")
            << L{1, 10} << L{4, 6} << L{1, 10} << L{4, 6} << L{1, 3, 7, 10};
        QTest::newRow("b covers a") << L{3, 4} << L{1, 10} << L{1, 10} << L{3, 4} << L{};
        QTest::newRow("several of b in one of a") << L{1, 20} << L{2, 2, 5, 6, 20, 25} << L{1, 25}
                                                  << L{2, 2, 5, 6, 20, 20} << L{1, 1, 3, 4, 7, 19};
        QTest::newRow("one of b over several of a") << L{1, 2, 5, 6, 9, 12} << L{2, 10} << L{1, 12}
                                                    << L{2, 2, 5, 6, 9, 10} << L{1, 1, 11, 12};
        QTest::newRow("single ids") << L{5, 5} << L{5, 5} << L{5, 5} << L{5, 5} << L{};
    }

    void idRanges()
    {
        using L = QList<qint64>;
        QFETCH(L, a);
        QFETCH(L, b);
        QFETCH(L, united);
        QFETCH(L, intersected);
        QFETCH(L, subtracted);
        QCOMPARE(IdRanges::united(a, b), united);
        QCOMPARE(IdRanges::intersected(a, b), intersected);
        QCOMPARE(IdRanges::intersected(b, a), intersected);
        QCOMPARE(IdRanges::subtracted(a, b), subtracted);
        QCOMPARE(IdRanges::count(IdRanges::subtracted(a, b)) + IdRanges::count(intersected),
                 IdRanges::count(a));
        // Any order and overlaps in, the one form out; an inverted range is nothing.
        QCOMPARE(IdRanges::normalized(L{9, 12, 1, 3, 2, 5, 7, 6}), (L{1, 5, 9, 12}));
    }

    void receipts_data()
    {
        using L = QList<qint64>;
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<L>("ids");
        QTest::addColumn<L>("deleted");
        const QByteArray head = R"({"schema":1,"station":"st-1","journal":"j-1",)";
        QTest::newRow("ids and deletions") << head + R"("ids":[[1,5],[7,7]],"deleted":[[6,6]]})"
                                           << true << L{1, 5, 7, 7} << L{6, 6};
        QTest::newRow("unsorted, overlapping, adjacent")
            << head + R"("ids":[[8,9],[1,4],[3,7]]})" << true << L{1, 9} << L{};
        QTest::newRow("deletions only") << head + R"("deleted":[[3,3]]})" << true << L{} << L{3, 3};
        QTest::newRow("largest exact id")
            << head + R"("ids":[[9007199254740992,9007199254740992]]})" << true
            << L{9007199254740992LL, 9007199254740992LL} << L{};
        QTest::newRow("not JSON") << QByteArray("1") << false << L{} << L{};
        QTest::newRow("no schema")
            << QByteArray(R"({"station":"st-1","journal":"j","ids":[[1,1]]})") << false << L{}
            << L{};
        QTest::newRow("schema unknown")
            << QByteArray(R"({"schema":2,"station":"st-1","journal":"j","ids":[[1,1]]})") << false
            << L{} << L{};
        QTest::newRow("no journal")
            << QByteArray(R"({"schema":1,"station":"st-1","ids":[[1,1]]})") << false << L{} << L{};
        QTest::newRow("empty journal")
            << QByteArray(R"({"schema":1,"station":"st-1","journal":"","ids":[[1,1]]})") << false
            << L{} << L{};
        QTest::newRow("ids not a list") << head + R"("ids":{"1":1}})" << false << L{} << L{};
        QTest::newRow("a range of three") << head + R"("ids":[[1,2,3]]})" << false << L{} << L{};
        QTest::newRow("inverted") << head + R"("ids":[[5,1]]})" << false << L{} << L{};
        QTest::newRow("zero") << head + R"("ids":[[0,1]]})" << false << L{} << L{};
        QTest::newRow("fraction") << head + R"("ids":[[1.5,2]]})" << false << L{} << L{};
        QTest::newRow("beyond 2^53") << head + R"("ids":[[1,1e300]]})" << false << L{} << L{};
        QTest::newRow("text bound") << head + R"("ids":[["1",2]]})" << false << L{} << L{};
        QByteArray many = head + R"("ids":[)";
        for (int i = 0; i <= MqttPayload::MaxReceiptRanges; ++i)
            many += QByteArray(i ? "," : "") + "[" + QByteArray::number(2 * i + 1) + "," +
                    QByteArray::number(2 * i + 1) + "]";
        QTest::newRow("too many ranges") << many + "]}" << false << L{} << L{};
    }

    void receipts()
    {
        using L = QList<qint64>;
        QFETCH(QByteArray, payload);
        QFETCH(bool, valid);
        QFETCH(L, ids);
        QFETCH(L, deleted);
        MqttPayload::Receipt r;
        QString reason;
        QCOMPARE(MqttPayload::parseReceipt(payload, &r, &reason), valid);
        QCOMPARE(reason.isEmpty(), valid);
        if (!valid)
            return;
        QCOMPARE(r.station, QStringLiteral("st-1"));
        QCOMPARE(r.journal, QStringLiteral("j-1"));
        QCOMPARE(r.ids, ids);
        QCOMPARE(r.deleted, deleted);
        // What a collector writes reads back the same.
        MqttPayload::Receipt back;
        QVERIFY(MqttPayload::parseReceipt(MqttPayload::receipt(r), &back));
        QCOMPARE(back.ids, ids);
        QCOMPARE(back.deleted, deleted);
        QCOMPARE(MqttPayload::receiptTopic(r.station), QStringLiteral("telvo/st-1/receipt"));
    }
};

QTEST_GUILESS_MAIN(TstMqttPayload)
#include "tst_mqttpayload.moc"

#include "logger.h"
#include "telvosettings.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

// The program-wide settings file: defaults, the text the store writes, hand-edited input.
class TestTelvoSettings : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.filePath(name); }

    static QString fileText(const QString &fileName)
    {
        QFile file(fileName);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    static void writeFile(const QString &fileName, const QByteArray &text)
    {
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    void defaults_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("expected");

        // A 320 x 480 window centred on the primary screen's available area.
        const QRect r = QGuiApplication::primaryScreen()->availableGeometry();
        QTest::newRow("x") << int(TelvoSettings::X) << "x"
                           << QVariant((r.left() + r.right()) / 2 - 160);
        QTest::newRow("y") << int(TelvoSettings::Y) << "y"
                           << QVariant((r.top() + r.bottom()) / 2 - 240);
        QTest::newRow("width") << int(TelvoSettings::Width) << "width" << QVariant(320);
        QTest::newRow("height") << int(TelvoSettings::Height) << "height" << QVariant(480);
        QTest::newRow("indicators")
            << int(TelvoSettings::Indicators) << "indicators" << QVariant(QStringList());
        QTest::newRow("en_rs_485") << int(TelvoSettings::EnRs485) << "en_rs_485" << QVariant(false);
        QTest::newRow("en_modbus_tcp")
            << int(TelvoSettings::EnModbusTcp) << "en_modbus_tcp" << QVariant(false);
        QTest::newRow("list_mb_addr") << int(TelvoSettings::ListMbAddr) << "list_mb_addr"
                                      << QVariant(QStringList{"127.0.0.1"});
        QTest::newRow("recording") << int(TelvoSettings::RecordingInAllIndicators)
                                   << "recording_in_all_indicators" << QVariant(false);
        QTest::newRow("extra_ports")
            << int(TelvoSettings::ExtraPorts) << "extra_ports" << QVariant(QStringList());
        QTest::newRow("post_udp_port")
            << int(TelvoSettings::PostUdpPort) << "post_udp_port" << QVariant(50102);
        QTest::newRow("scene_backend") << int(TelvoSettings::SceneBackend) << "scene_backend"
                                       << QVariant(QStringLiteral("auto"));
        QTest::newRow("system_ports")
            << int(TelvoSettings::SystemPorts) << "system_ports" << QVariant(true);
        QTest::newRow("journal_days")
            << int(TelvoSettings::JournalDays) << "journal_days" << QVariant(0);
        QTest::newRow("unknown key") << 99 << "" << QVariant();
    }

    void defaults()
    {
        QFETCH(int, key);
        QFETCH(QString, name);
        QFETCH(QVariant, expected);
        const QString file = path("none.ini");
        QVERIFY(!QFile::exists(file));
        TelvoSettings settings(file, nullptr);
        const auto k = TelvoSettings::Key(key);
        QCOMPARE(TelvoSettings::keyName(k), name);
        const QVariant got = settings.value(k);
        QCOMPARE(got.isValid(), expected.isValid());
        if (expected.isValid()) {
            QCOMPARE(got.userType(), expected.userType());
            QCOMPARE(got, expected);
        }
        QVERIFY2(!QFile::exists(file), "reading must not create the file");
    }

    // What the store writes, and what it reads back.
    void written_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QVariant>("readBack");

        QTest::newRow("two indicators")
            << int(TelvoSettings::Indicators) << QVariant(QStringList{"0", "3"})
            << "indicators=0, 3" << QVariant(QStringList{"0", "3"});
        QTest::newRow("one address")
            << int(TelvoSettings::ListMbAddr) << QVariant(QStringList{"192.168.0.7"})
            << "list_mb_addr=192.168.0.7" << QVariant(QStringList{"192.168.0.7"});
        QTest::newRow("empty address list")
            << int(TelvoSettings::ListMbAddr) << QVariant(QStringList())
            << "list_mb_addr=@Invalid()" << QVariant(QStringList());
        QTest::newRow("no indicators") << int(TelvoSettings::Indicators) << QVariant(QStringList())
                                       << "indicators=@Invalid()" << QVariant(QStringList());
        QTest::newRow("bool true")
            << int(TelvoSettings::EnRs485) << QVariant(true) << "en_rs_485=true" << QVariant(true);
        QTest::newRow("bool false")
            << int(TelvoSettings::RecordingInAllIndicators) << QVariant(false)
            << "recording_in_all_indicators=false" << QVariant(false);
        QTest::newRow("int") << int(TelvoSettings::Width) << QVariant(1024) << "width=1024"
                             << QVariant(1024);
        QTest::newRow("negative int")
            << int(TelvoSettings::X) << QVariant(-7) << "x=-7" << QVariant(-7);
    }

    void written()
    {
        QFETCH(int, key);
        QFETCH(QVariant, value);
        QFETCH(QString, line);
        QFETCH(QVariant, readBack);
        const QString file = path(QStringLiteral("w_%1.ini").arg(QTest::currentDataTag()));
        {
            TelvoSettings settings(file, nullptr);
            settings.setValue(TelvoSettings::Key(key), value);
            QCOMPARE(settings.value(TelvoSettings::Key(key)), readBack);
        } // the store writes the file when it goes
        const QStringList lines = fileText(file).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines, (QStringList{"[General]", line}));
        TelvoSettings again(file, nullptr);
        QCOMPARE(again.value(TelvoSettings::Key(key)), readBack);
    }

    // A hand-edited file: every value is converted to the key's type.
    void handEdited_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("key");
        QTest::addColumn<QVariant>("expected");

        QTest::newRow("int not a number")
            << QByteArray("width=abc\n") << int(TelvoSettings::Width) << QVariant(0);
        QTest::newRow("int with junk")
            << QByteArray("height=480px\n") << int(TelvoSettings::Height) << QVariant(0);
        QTest::newRow("int empty") << QByteArray("x=\n") << int(TelvoSettings::X) << QVariant(0);
        QTest::newRow("int blanks")
            << QByteArray("y =  17  \n") << int(TelvoSettings::Y) << QVariant(17);
        QTest::newRow("int in a group")
            << QByteArray("[Other]\nwidth=999\n") << int(TelvoSettings::Width) << QVariant(320);
        QTest::newRow("bool 0") << QByteArray("en_rs_485=0\n") << int(TelvoSettings::EnRs485)
                                << QVariant(false);
        QTest::newRow("bool FALSE")
            << QByteArray("en_rs_485=FALSE\n") << int(TelvoSettings::EnRs485) << QVariant(false);
        QTest::newRow("bool 1") << QByteArray("en_modbus_tcp=1\n")
                                << int(TelvoSettings::EnModbusTcp) << QVariant(true);
        QTest::newRow("list with junk entry")
            << QByteArray("[General]\nindicators=1, x, 3\n") << int(TelvoSettings::Indicators)
            << QVariant(QStringList{"1", "x", "3"});
        QTest::newRow("list empty text")
            << QByteArray("indicators=\n") << int(TelvoSettings::Indicators)
            << QVariant(QStringList());
        QTest::newRow("list quoted comma")
            << QByteArray("list_mb_addr=\"10.0.0.1, 10.0.0.2\"\n") << int(TelvoSettings::ListMbAddr)
            << QVariant(QStringList{"10.0.0.1, 10.0.0.2"});
        QTest::newRow("garbage lines")
            << QByteArray("\x01\x02 no equals sign\n;comment\nwidth=640\n")
            << int(TelvoSettings::Width) << QVariant(640);
        QTest::newRow("not INI at all")
            << QByteArray("\xff\xfe\x00\x00binary") << int(TelvoSettings::Height) << QVariant(480);
    }

    void handEdited()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, key);
        QFETCH(QVariant, expected);
        const QString file = path(QStringLiteral("h_%1.ini").arg(QTest::currentDataTag()));
        writeFile(file, text);
        TelvoSettings settings(file, nullptr);
        const QVariant got = settings.value(TelvoSettings::Key(key));
        QCOMPARE(got.userType(), expected.userType());
        QCOMPARE(got, expected);
    }

    // Non-ASCII text: typed into the file in an editor (UTF-8, as the README asks), or
    // written by the program as \x escapes. Both read right, and what the program writes back
    // is escaped again, so that a plain store (an older version of the program) reads it.
    void utf8Text_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("key");
        QTest::addColumn<QVariant>("expected");
        const QString val = QStringLiteral("Вал-3");
        QTest::newRow("hand-written UTF-8")
            << QByteArray("[General]\nstation=\xd0\x92\xd0\xb0\xd0\xbb-3\n")
            << int(TelvoSettings::Station) << QVariant(val);
        QTest::newRow("written by the program")
            << QByteArray("[General]\nstation=\\x412\\x430\\x43b-3\n")
            << int(TelvoSettings::Station) << QVariant(val);
        QTest::newRow("hand-written list")
            << QByteArray("extra_ports=/dev/\xd0\xbf"
                          "1, /dev/\xd0\xbf"
                          "2\n")
            << int(TelvoSettings::ExtraPorts)
            << QVariant(QStringList{QStringLiteral("/dev/п1"), QStringLiteral("/dev/п2")});
        QTest::newRow("outside the BMP")
            << QByteArray("station=\xf0\x9f\x98\x80 \xe2\x84\x96\n") << int(TelvoSettings::Station)
            << QVariant(QStringLiteral("\U0001F600 №"));
        // Notepad's "UTF-8 with BOM" puts the mark before the first key.
        QTest::newRow("byte order mark")
            << QByteArray("\xef\xbb\xbfstation=\xd0\x92\xd0\xb0\xd0\xbb-3\nwidth=640\n")
            << int(TelvoSettings::Station) << QVariant(val);
        QTest::newRow("byte order mark before the section")
            << QByteArray("\xef\xbb\xbf[General]\nstation=\xd0\x92\xd0\xb0\xd0\xbb-3\n")
            << int(TelvoSettings::Station) << QVariant(val);
        // A hand edit elsewhere in the file leaves the program's escapes alone, even an escaped
        // character that looks like a UTF-8 lead byte.
        QTest::newRow("escaped beside raw")
            << QByteArray("mqtt_user=\\xd0\\xb0\nstation=\xd0\x92\n")
            << int(TelvoSettings::MqttUser) << QVariant(QStringLiteral("\u00d0\u00b0"));
        // Bytes that are no UTF-8 read as before, one character per byte.
        QTest::newRow("not UTF-8")
            << QByteArray("station=\xc2\xe0\xeb\n") << int(TelvoSettings::Station)
            << QVariant(QStringLiteral("\u00c2\u00e0\u00eb"));
        QTest::newRow("overlong and surrogate")
            << QByteArray("station=\xc0\xaf\xed\xa0\x80\n") << int(TelvoSettings::Station)
            << QVariant(QStringLiteral("\u00c0\u00af\u00ed\u00a0\u0080"));
    }

    void utf8Text()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, key);
        QFETCH(QVariant, expected);
        const QString file = path(QStringLiteral("u_%1.ini").arg(QTest::currentDataTag()));
        writeFile(file, text);
        {
            TelvoSettings settings(file, nullptr);
            QCOMPARE(settings.value(TelvoSettings::Key(key)), expected);
            settings.setValue(TelvoSettings::Height, 500); // the main window writes at close
        }
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray bytes = written.readAll();
        for (const char c : bytes)
            QVERIFY2(uchar(c) < 0x80, bytes.constData());
        QVERIFY(bytes.contains("height=500"));
        TelvoSettings again(file, nullptr);
        QCOMPARE(again.value(TelvoSettings::Key(key)), expected);
        QSettings plain(file, QSettings::IniFormat);
        QCOMPARE(plain.value(TelvoSettings::keyName(TelvoSettings::Key(key))).toString(),
                 expected.toString());
    }

    // What the program writes is all ASCII and reads back the same, whatever the text.
    void utf8RoundTrip()
    {
        const QString file = path(QStringLiteral("roundtrip.ini"));
        const QString station = QStringLiteral("Участок №3 \U0001F600 1a, \"x\" = ä");
        {
            TelvoSettings settings(file, nullptr);
            settings.setValue(TelvoSettings::Station, station);
        }
        const QString text = fileText(file);
        QVERIFY(text.contains(QStringLiteral("station=")));
        for (const QChar c : text)
            QVERIFY(c.unicode() < 0x80);
        TelvoSettings again(file, nullptr);
        QCOMPARE(again.value(TelvoSettings::Station).toString(), station);
    }

    // A damaged or hostile file: lists are cut at their caps, an overlong text falls back to
    // the default, and one log line tells what was dropped however often the key is read.
    void hostile_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("key");
        QTest::addColumn<QVariant>("expected");
        QTest::addColumn<QString>("logged"); // empty: nothing

        const auto numbers = [](int n, const char *format) {
            QStringList out;
            for (int i = 0; i < n; ++i)
                out << QString::asprintf(format, i / 250, i % 250);
            return out;
        };
        const QStringList million = numbers(1000000, "10.0.%d.%d");
        QTest::newRow("a million server addresses")
            << ("list_mb_addr=" + million.join(QStringLiteral(", ")).toLatin1() + '\n')
            << int(TelvoSettings::ListMbAddr) << QVariant(million.mid(0, 64))
            << "Настройка list_mb_addr: прочитано 64 из 1000000 значений, остальные отброшены";
        QStringList all;
        for (int i = 0; i <= 255; ++i)
            all << QString::number(i);
        QTest::newRow("every indicator number")
            << ("indicators=" + all.join(QStringLiteral(", ")).toLatin1() + '\n')
            << int(TelvoSettings::Indicators) << QVariant(all.mid(0, 32))
            << "Настройка indicators: прочитано 32 из 256 значений, остальные отброшены";
        const QStringList ports = numbers(100, "/dev/pts/%d%d");
        QTest::newRow("a hundred extra ports")
            << ("extra_ports=" + ports.join(QStringLiteral(", ")).toLatin1() + '\n')
            << int(TelvoSettings::ExtraPorts) << QVariant(ports.mid(0, 64))
            << "Настройка extra_ports: прочитано 64 из 100 значений, остальные отброшены";
        const QStringList sixtyFour = numbers(64, "10.1.%d.%d");
        QTest::newRow("exactly at the cap")
            << ("list_mb_addr=" + sixtyFour.join(QStringLiteral(", ")).toLatin1() + '\n')
            << int(TelvoSettings::ListMbAddr) << QVariant(sixtyFour) << QString();
        const QString longName = QString(40000, QLatin1Char('a'));
        QTest::newRow("entries past 64 KiB of text")
            << ("list_mb_addr=10.0.0.1, " + longName.toLatin1() + ", " + longName.toLatin1() + '\n')
            << int(TelvoSettings::ListMbAddr) << QVariant(QStringList{"10.0.0.1", longName})
            << "Настройка list_mb_addr: прочитано 2 из 3 значений, остальные отброшены";
        QTest::newRow("an overlong text")
            << ("scene_backend=" + QByteArray(70000, 'x') + '\n')
            << int(TelvoSettings::SceneBackend) << QVariant(QStringLiteral("auto"))
            << "Настройка scene_backend: значение длиной 70000 знаков отброшено";
    }

    void hostile()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, key);
        QFETCH(QVariant, expected);
        QFETCH(QString, logged);
        QObject owner;
        Logger *log = Logger::instance(&owner);
        QVERIFY(log);
        const QString file = path(QStringLiteral("x_%1.ini").arg(QTest::currentDataTag()));
        writeFile(file, "[General]\n" + text);
        TelvoSettings settings(file, nullptr);
        QCOMPARE(settings.value(TelvoSettings::Key(key)), expected);
        QCOMPARE(settings.value(TelvoSettings::Key(key)), expected);
        QFile logFile(QStringLiteral("telvo.log"));
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        QStringList lines = QTextCodec::codecForName("Windows-1251")
                                ->toUnicode(logFile.readAll())
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                .mid(1);
        QCOMPARE(lines, logged.isEmpty() ? QStringList() : QStringList{logged});
    }

    // Writing back what a capped read gave (the main window at close) keeps the file's whole
    // value; a value the operator changed replaces it, and is not capped any more.
    void cappedKeptUnlessChanged()
    {
        QObject owner;
        QVERIFY(Logger::instance(&owner));
        QStringList all, addresses;
        for (int i = 0; i <= 255; ++i)
            all << QString::number(i);
        for (int i = 0; i < 100; ++i)
            addresses << QStringLiteral("10.0.0.%1").arg(i);
        const QString file = path("capped.ini");
        writeFile(file, "[General]\nindicators=" + all.join(", ").toLatin1() + "\nlist_mb_addr=" +
                            addresses.join(", ").toLatin1() + "\nscene_backend=" +
                            QByteArray(70000, 'x') + "\nwidth=300\n");
        {
            TelvoSettings settings(file, nullptr);
            const QStringList indicators = settings.value(TelvoSettings::Indicators).toStringList();
            const QStringList list = settings.value(TelvoSettings::ListMbAddr).toStringList();
            const QString backend = settings.value(TelvoSettings::SceneBackend).toString();
            QVERIFY(settings.isCapped(TelvoSettings::Indicators));
            QVERIFY(!settings.isCapped(TelvoSettings::Width));
            settings.setValue(TelvoSettings::Indicators, indicators);
            settings.setValue(TelvoSettings::SceneBackend, backend);
            settings.setValue(TelvoSettings::ListMbAddr, QVariant(list.mid(1)));
            settings.setValue(TelvoSettings::Width, 400);
            QVERIFY(settings.isCapped(TelvoSettings::Indicators));
            QVERIFY(!settings.isCapped(TelvoSettings::ListMbAddr));
            settings.sync();
        }
        QSettings raw(file, QSettings::IniFormat);
        QCOMPARE(raw.value("indicators").toStringList(), all);
        QCOMPARE(raw.value("scene_backend").toString().size(), 70000);
        QCOMPARE(raw.value("list_mb_addr").toStringList(), addresses.mid(1, 63));
        QCOMPARE(raw.value("width").toInt(), 400);
        // The windows the operator changed go in as they are.
        TelvoSettings settings(file, nullptr);
        settings.value(TelvoSettings::Indicators);
        settings.setValue(TelvoSettings::Indicators, QVariant(QStringList{"0", "3"}));
        settings.sync();
        QSettings again(file, QSettings::IniFormat);
        QCOMPARE(again.value("indicators").toStringList(), (QStringList{"0", "3"}));
    }

    // Nothing is cached: a second object on the same file sees a change at once.
    void notCached()
    {
        const QString file = path("shared.ini");
        TelvoSettings writer(file, nullptr);
        TelvoSettings reader(file, nullptr);
        QCOMPARE(reader.value(TelvoSettings::EnRs485), QVariant(false));
        writer.setValue(TelvoSettings::EnRs485, true);
        writer.sync();
        reader.sync();
        QCOMPARE(reader.value(TelvoSettings::EnRs485), QVariant(true));
    }

    // The process-wide object lives on "telvo.ini" in the working directory.
    void instanceFollowsWorkingDirectory()
    {
        const QString old = QDir::currentPath();
        QTemporaryDir one, two;
        for (QTemporaryDir *d : {&one, &two}) {
            QVERIFY(QDir::setCurrent(d->path()));
            QObject owner;
            TelvoSettings *s = TelvoSettings::instance(&owner);
            QCOMPARE(TelvoSettings::instance(nullptr), s);
            s->setValue(TelvoSettings::Width, d == &one ? 400 : 500);
        }
        QDir::setCurrent(old);
        QVERIFY(fileText(one.filePath("telvo.ini")).contains("width=400"));
        QVERIFY(fileText(two.filePath("telvo.ini")).contains("width=500"));
    }
};

QTEST_MAIN(TestTelvoSettings)
#include "tst_telvosettings.moc"

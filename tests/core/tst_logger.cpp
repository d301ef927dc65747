#include "logger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

// The event log: its start line, the code page, the hex dumps and a log that cannot be opened.
class TestLogger : public QObject
{
    Q_OBJECT
private:
    QString startDir;
    QTemporaryDir *dir = nullptr;

    static QByteArray logBytes()
    {
        QFile file(QStringLiteral("telvo.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static QByteArray cp1251(const QString &text)
    {
        return QTextCodec::codecForName("Windows-1251")->fromUnicode(text);
    }

    // Everything after the start line.
    static QByteArray afterStartLine()
    {
        const QByteArray all = logBytes();
        return all.mid(all.indexOf('\n') + 1);
    }

private slots:
    void initTestCase() { startDir = QDir::currentPath(); }

    void init()
    {
        dir = new QTemporaryDir;
        QVERIFY(dir->isValid());
        QVERIFY(QDir::setCurrent(dir->path()));
    }

    void cleanup()
    {
        QDir::setCurrent(startDir);
        delete dir;
        dir = nullptr;
    }

    void startLine()
    {
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        QObject owner;
        Logger *log = Logger::instance(&owner);
        QVERIFY(log);
        const QByteArray bytes = logBytes();
        // "Начало записи " is fourteen single bytes, then dd.MM.yyyy HH:mm:ss and a bare LF.
        QVERIFY(bytes.startsWith(cp1251(QStringLiteral("Начало записи "))));
        QCOMPARE(cp1251(QStringLiteral("Начало записи ")).size(), 14);
        QVERIFY(!bytes.contains('\r'));
        QCOMPARE(bytes.count('\n'), 1);
        QVERIFY(bytes.endsWith('\n'));
        const QString stamp = QString::fromLatin1(bytes.mid(14, bytes.size() - 15));
        QVERIFY2(
            QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d$"))
                .match(stamp)
                .hasMatch(),
            qPrintable(stamp));
        const QDateTime when = QDateTime::fromString(stamp, QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        QVERIFY(when.isValid());
        QVERIFY(when >= before.addSecs(-1));
        QVERIFY(when <= QDateTime::currentDateTime().addSecs(1));
    }

    void truncatesTheLastRun()
    {
        {
            QFile old(QStringLiteral("telvo.log"));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(QByteArray(4096, 'x'));
        }
        QObject owner;
        Logger::instance(&owner);
        QVERIFY(!logBytes().contains('x'));
        QCOMPARE(logBytes().count('\n'), 1);
    }

    void instanceRules()
    {
        QCOMPARE(Logger::instance(), static_cast<Logger *>(nullptr));
        auto *owner = new QObject;
        Logger *log = Logger::instance(owner);
        QVERIFY(log);
        QCOMPARE(log->parent(), owner);
        QCOMPARE(Logger::instance(), log);
        QObject other;
        QCOMPARE(Logger::instance(&other), log);
        delete owner; // the log and its file go with the main window
        QCOMPARE(Logger::instance(), static_cast<Logger *>(nullptr));
    }

    void codePage_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("cyrillic") << QStringLiteral("Порт COM3 уже используется")
                                  << QByteArray("\xcf\xee\xf0\xf2 COM3 \xf3\xe6\xe5 "
                                                "\xe8\xf1\xef\xee\xeb\xfc\xe7\xf3\xe5\xf2\xf1\xff");
        QTest::newRow("capitals and yo") << QStringLiteral("ЁЯ") << QByteArray("\xa8\xdf");
        QTest::newRow("latin") << QStringLiteral("Ready 123") << QByteArray("Ready 123");
        QTest::newRow("outside the code page") << QStringLiteral("a\u4e2db") << QByteArray("a?b");
    }

    void codePage()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QObject owner;
        Logger::instance(&owner)->writeLine(text);
        QCOMPARE(afterStartLine(), bytes + '\n');
    }

    void writeHex_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("four bytes")
            << QByteArray("\xbf\xb5\xd5\xbd") << QByteArray("0xbf 0xb5 0xd5 0xbd \n");
        QByteArray sixteen;
        for (int i = 0; i < 16; ++i)
            sixteen.append(char(i));
        QTest::newRow("sixteen bytes")
            << sixteen
            << QByteArray("0x0 0x1 0x2 0x3 0x4 0x5 0x6 0x7 0x8 0x9 0xa 0xb 0xc 0xd "
                          "0xe 0xf\n\n");
        QTest::newRow("seventeen bytes") << sixteen + QByteArray("\xff")
                                         << QByteArray("0x0 0x1 0x2 0x3 0x4 0x5 0x6 0x7 0x8 0x9 "
                                                       "0xa 0xb 0xc 0xd 0xe 0xf\n0xff \n");
        QTest::newRow("empty") << QByteArray() << QByteArray("\n");
    }

    void writeHex()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, written);
        QObject owner;
        Logger::instance(&owner)->writeHex(bytes);
        QCOMPARE(afterStartLine(), written);
    }

    // Each write reaches the file at once, before the log object goes.
    void flushedAtOnce()
    {
        QObject owner;
        Logger *log = Logger::instance(&owner);
        log->write(QStringLiteral("Порт "));
        QCOMPARE(afterStartLine(), cp1251(QStringLiteral("Порт ")));
        log->writeLine(QStringLiteral("ttyUSB0"));
        QCOMPARE(afterStartLine(), cp1251(QStringLiteral("Порт ttyUSB0\n")));
    }

    // A state seen at every poll is written when it begins, when it turns into another one
    // and once when it ends; other subjects and plain lines are not affected.
    void statesOnce_data()
    {
        QTest::addColumn<QStringList>("calls"); // "s subject text", "e subject text", "l text"
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("repeated state, then its end")
            << QStringList{"s a Датчик 1 не готов", "s a Датчик 1 не готов",
                           "s a Датчик 1 не готов", "e a Датчик 1 готов", "e a Датчик 1 готов"}
            << QStringList{"Датчик 1 не готов", "Датчик 1 готов"};
        QTest::newRow("an end without a state writes nothing")
            << QStringList{"e a готов", "l Поиск"} << QStringList{"Поиск"};
        QTest::newRow("a new state text is a change")
            << QStringList{"s a порт закрыт", "s a порт закрыт", "s a нет данных", "s a нет данных"}
            << QStringList{"порт закрыт", "нет данных"};
        QTest::newRow("subjects apart")
            << QStringList{"s a A", "s b B", "s a A", "s b B", "e a a-end", "s b B", "e b b-end"}
            << QStringList{"A", "B", "a-end", "b-end"};
        QTest::newRow("the state begins again after its end")
            << QStringList{"s a A", "e a end", "s a A", "s a A"} << QStringList{"A", "end", "A"};
        QTest::newRow("plain lines between repeats")
            << QStringList{"s a A", "l x", "s a A", "l x"} << QStringList{"A", "x", "x"};
    }

    void statesOnce()
    {
        QFETCH(QStringList, calls);
        QFETCH(QStringList, lines);
        QObject owner;
        Logger *log = Logger::instance(&owner);
        for (const QString &call : calls) {
            const QString kind = call.section(QLatin1Char(' '), 0, 0);
            if (kind == QLatin1String("l")) {
                log->writeLine(call.section(QLatin1Char(' '), 1));
                continue;
            }
            const QString subject = call.section(QLatin1Char(' '), 1, 1);
            const QString text = call.section(QLatin1Char(' '), 2);
            if (kind == QLatin1String("s"))
                log->writeState(subject, text);
            else
                log->endState(subject, text);
        }
        QCOMPARE(afterStartLine(), cp1251(lines.join(QLatin1Char('\n')) + QLatin1Char('\n')));
    }

    // Past the cap the file moves to telvo.log.1 (one older file only) and telvo.log goes on
    // with a line naming the run's start; neither file passes the cap.
    void sizeCap()
    {
        {
            QFile stale(QStringLiteral("telvo.log.1"));
            QVERIFY(stale.open(QIODevice::WriteOnly));
            stale.write("from an earlier run\n");
        }
        QObject owner;
        Logger *log = Logger::instance(&owner);
        const QByteArray start = logBytes();
        const qint64 cap = 4096;
        log->setMaxBytes(cap);
        // 100-byte lines: numbered so that what is kept can be checked.
        const auto line = [](int i) {
            return QStringLiteral("Строка %1 ")
                .arg(i, 5, 10, QLatin1Char('0'))
                .leftJustified(99, QLatin1Char('.'));
        };
        int written = 0;
        for (; written < 100; ++written)
            log->writeLine(line(written));
        QFile older(QStringLiteral("telvo.log.1"));
        QVERIFY(older.open(QIODevice::ReadOnly));
        const QByteArray olderBytes = older.readAll();
        const QByteArray current = logBytes();
        QVERIFY2(olderBytes.size() <= cap, qPrintable(QString::number(olderBytes.size())));
        QVERIFY2(current.size() <= cap, qPrintable(QString::number(current.size())));
        QVERIFY(!olderBytes.contains("from an earlier run"));
        // The older file holds lines that ran straight into the current one.
        QVERIFY(current.startsWith(cp1251(QStringLiteral("Продолжение записи "))));
        const QByteArray firstLine = current.left(current.indexOf('\n'));
        QVERIFY2(firstLine.endsWith(cp1251(QStringLiteral(" (начало записи ")) +
                                    start.mid(14, start.size() - 15) + ')'),
                 firstLine.constData());
        const QByteArray tail = cp1251(line(written - 1) + QLatin1Char('\n'));
        QVERIFY(current.endsWith(tail));
        QVERIFY(olderBytes.endsWith('\n'));
        const QList<QByteArray> currentLines = current.split('\n').mid(1);
        const QList<QByteArray> olderLines = olderBytes.split('\n');
        const QByteArray lastOlder = olderLines.at(olderLines.size() - 2);
        const int lastOlderNumber =
            lastOlder.mid(cp1251(QStringLiteral("Строка ")).size(), 5).toInt();
        QCOMPARE(currentLines.first(), cp1251(line(lastOlderNumber + 1)));
        // The default cap is the one a station keeps.
        QObject other;
        delete log;
        QCOMPARE(Logger::instance(&other)->maxSize(), qint64(20 * 1024 * 1024));
    }

    // A log that cannot be created (here a directory stands in its way): writes are skipped.
    void cannotOpen()
    {
        QVERIFY(QDir().mkdir(QStringLiteral("telvo.log")));
        QObject owner;
        Logger *log = Logger::instance(&owner);
        QVERIFY(log);
        log->writeLine(QStringLiteral("Поиск проводных датчиков"));
        log->writeHex(QByteArray("\x01\x02"));
        QVERIFY(QFileInfo(QStringLiteral("telvo.log")).isDir());
    }
};

QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"

#include "detectfactory.h"
#include "logger.h"
#include "modbusvtdetect.h"
#include "readinglog.h"
#include "serialportlocator.h"
#include "simprocess.h"
#include "telvosettings.h"
#include "testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTextCodec>
#include <QtTest>

using namespace rs485test;

namespace
{

// A pty pair joined by socat: libmodbus serves on one end, the program opens the other.
class PtyPair
{
public:
    bool start(const QString &name)
    {
        a = QDir::current().absoluteFilePath(name + "-slave");
        b = QDir::current().absoluteFilePath(name + "-port");
        QFile::remove(a);
        QFile::remove(b);
        socat.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        socat.start(QStringLiteral("socat"),
                    {"pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b});
        if (!socat.waitForStarted(10000))
            return false;
        QElapsedTimer t;
        t.start();
        while (!(QFileInfo::exists(a) && QFileInfo::exists(b)) && t.elapsed() < 10000)
            QTest::qWait(20);
        return QFileInfo::exists(a) && QFileInfo::exists(b);
    }
    ~PtyPair()
    {
        socat.terminate();
        if (!socat.waitForFinished(5000))
            socat.kill();
        socat.waitForFinished(5000);
    }
    QString a, b;
    QProcess socat;
};

QString slaveProgram()
{
    return testenv::buildDir() + QStringLiteral("/tests/modbusslave");
}

QStringList slaveRequests(const SimProcess &slave)
{
    QStringList out;
    for (const QString &l : slave.lines())
        if (l.startsWith(QLatin1String("REQ ")))
            out << l.mid(4);
    return out;
}

} // namespace

// The search and the driver against libmodbus, a Modbus RTU slave we did not write.
class TestRs485Slave : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void findsSensorAtAddress17();
    void slaveAtOtherAddressNotFound();
    void exceptionSlaveSparesTheLine();

private:
    QObject *owner = nullptr;
};

void TestRs485Slave::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
        QSKIP("socat is not installed");
    QFile::remove(QStringLiteral("telvo.ini"));
    QFile::remove(QStringLiteral("telvo.log"));
    owner = new QObject(this);
    QVERIFY(Logger::instance(owner));
    QVERIFY(TelvoSettings::instance(owner));
    TelvoSettings::instance()->setValue(TelvoSettings::ListMbAddr,
                                        QStringList{QStringLiteral("127.0.85.78")});
    TelvoSettings::instance()->setValue(TelvoSettings::EnRs485, true);
}

void TestRs485Slave::findsSensorAtAddress17()
{
    PtyPair pair;
    QVERIFY(pair.start(QStringLiteral("at17")));
    SimProcess slave;
    QVERIFY2(slave.start(slaveProgram(), {"serve", pair.a, "17", "190000"}),
             qPrintable(slave.errorString()));
    TelvoSettings::instance()->setValue(TelvoSettings::SystemPorts, false);
    TelvoSettings::instance()->setValue(TelvoSettings::ExtraPorts, QStringList{pair.b});

    DetectFactory *factory = DetectFactory::instance(owner);
    QElapsedTimer t;
    t.start();
    factory->findDetects();
    const qint64 searchMs = t.elapsed();
    const QList<TelvoAbstractDetect *> found = factory->getDetects();
    QCOMPARE(found.size(), 1);
    auto *detect = qobject_cast<ModbusVTDetect *>(found[0]);
    QVERIFY(detect);
    QCOMPARE(detect->SerialNumber(), 12321);
    QCOMPARE(detect->ModbusAddressText(), QStringLiteral("17"));
    QCOMPARE(detect->PortName(), pair.b);
    QCOMPARE(detect->TypeName(),
             QStringLiteral("Датчик с синхронным детектированием с ADG419 и RS-232"));
    QCOMPARE(detect->ManufactureDate(), QDate(2021, 8, 4));
    QCOMPARE(detect->Unit(), QStringLiteral("мкм"));
    QCOMPARE(detect->UserName(), QStringLiteral("libmodbus"));
    QCOMPARE(detect->MeasPeriods(), 16);
    QCOMPARE(detect->ZeroRange(), 30);
    QCOMPARE(detect->PresetRange(), 120);
    // The table loaded within the probe's wait; the range comes from it.
    QCOMPARE(detect->Points().size(), 21);
    QCOMPARE(detect->RangeMax(), 500);
    QCOMPARE(detect->RangeMin(), -500);

    const QStringList reqs = slaveRequests(slave);
    QVERIFY2(reqs.size() >= 3, qPrintable(reqs.join('\n')));
    // The converter probe's commands just before may leave the slave mid-frame, so that it
    // swallows the first request; the reply time-out asks again, behind the table read.
    QVERIFY(reqs.contains("0 38"));
    QVERIFY(reqs.contains("48 88"));
    QVERIFY(reqs.contains("92 80"));

    QFile logFile(QStringLiteral("telvo.log"));
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    const QString text = QTextCodec::codecForName("Windows-1251")->toUnicode(logFile.readAll());
    QVERIFY(text.contains(QStringLiteral("Ищу ModbusVTDetect в %1\nЭто датчик RS-485\n"
                                         "Окончил поиски ModbusVTDetect в %1\n")
                              .arg(pair.b)));
    qInfo("search over %d ports took %lld ms", factory->countPorts(), searchMs);
    QVERIFY(searchMs >= 2000);

    // Readings follow the slave's raw count through the table, one per 500 ms poll.
    ReadingLog log(detect);
    QVERIFY(log.waitFor(1, 5000));
    QCOMPARE(log.stamps.last().second, 250.0f);             // count 190000 is point 5
    QVERIFY(slave.command(QStringLiteral("count 181000"))); // halfway from point 9 to 10
    QTRY_COMPARE_WITH_TIMEOUT(detect->Value(), 25.0f, 5000);
    const int from = log.stamps.size();
    QTest::qWait(4000); // the rate is measured over a fixed span
    const int readings = log.stamps.size() - from;
    qInfo("%d readings in 4 s, longest gap %lld ms", readings, log.largestGapFrom(from));
    QVERIFY(readings >= 6);
    QVERIFY(readings <= 9);
    detect->Release();
}

void TestRs485Slave::slaveAtOtherAddressNotFound()
{
    PtyPair pair;
    QVERIFY(pair.start(QStringLiteral("at5")));
    SimProcess slave;
    QVERIFY2(slave.start(slaveProgram(), {"serve", pair.a, "5"}), qPrintable(slave.errorString()));
    TelvoSettings::instance()->setValue(TelvoSettings::SystemPorts, false);
    TelvoSettings::instance()->setValue(TelvoSettings::ExtraPorts, QStringList{pair.b});
    DetectFactory *factory = DetectFactory::instance(owner);
    factory->findDetects();
    for (TelvoAbstractDetect *d : factory->getDetects())
        QVERIFY(!qobject_cast<ModbusVTDetect *>(d));
    // The slave saw the requests for 17 and answered none of them.
    QVERIFY(slaveRequests(slave).isEmpty());
    QFile logFile(QStringLiteral("telvo.log"));
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    const QString text = QTextCodec::codecForName("Windows-1251")->toUnicode(logFile.readAll());
    QVERIFY(text.contains(QStringLiteral("Ищу ModbusVTDetect в %1\n"
                                         "Окончил поиски ModbusVTDetect в %1\n")
                              .arg(pair.b)));
}

// A slave with fewer registers than the second table read asks for: libmodbus refuses that
// read for ever. The driver asks again no faster than its poll, then every 2 s, and says
// once why the sensor is not ready.
void TestRs485Slave::exceptionSlaveSparesTheLine()
{
    PtyPair pair;
    QVERIFY(pair.start(QStringLiteral("short")));
    SimProcess slave;
    QVERIFY2(slave.start(slaveProgram(), {"serve", pair.a, "17", "190000", "--registers", "136"}),
             qPrintable(slave.errorString()));
    QObject holder;
    SerialPortLocator link(pair.b, &holder);
    QVERIFY(link.isOpen());
    ModbusVTDetect detect(pair.b, &holder);
    detect.setModbusAddress(17);
    detect.setLocator(&link);
    detect.Init();
    QTRY_COMPARE_WITH_TIMEOUT(detect.SerialNumber(), 12321, 3000);
    const QString why = QStringLiteral("sensor lost: serial 12321, port %1; address 17: Modbus "
                                       "exception 2 (illegal data address) to a read of 80 "
                                       "registers from 92")
                            .arg(pair.b);
    const auto logged = [&why] {
        QFile f(QStringLiteral("telvo.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).count(why) : -1;
    };
    // Three refusals at the poll period: not ready within about 2 s of the first.
    QTRY_VERIFY_WITH_TIMEOUT(!detect.IsReady() && logged() == 1, 5000);
    const int from = slaveRequests(slave).size();
    QTest::qWait(5000);
    const QStringList during = slaveRequests(slave).mid(from);
    qInfo("%d requests in 5 s once the refusals repeat: %s", int(during.size()),
          qPrintable(during.join(QStringLiteral(", "))));
    QVERIFY2(during.size() <= 10, qPrintable(during.join('\n')));
    QVERIFY(during.contains(QStringLiteral("92 80"))); // still asked, until it answers
    QVERIFY(!detect.IsReady());
    QCOMPARE(logged(), 1);
}

QTEST_MAIN(TestRs485Slave)
#include "tst_rs485slave.moc"

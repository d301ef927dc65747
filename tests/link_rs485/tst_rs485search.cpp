#include "detectfactory.h"
#include "logger.h"
#include "modbusvtdetect.h"
#include "readinglog.h"
#include "serialportlocator.h"
#include "simprocess.h"
#include "telvosettings.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTextCodec>
#include <QtTest>

using namespace rs485test;

// The driver against rs485sim's faults on the line: lost and corrupted replies recover after
// the time-out, exceptions, noise and other slaves' bytes cost no reading.
// The wired search against rs485sim: the probe keeps its link, a second search shares it
// with the kept sensor, a port held by another program yields nothing.
class TestRs485Search : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void searchKeepsLinkAndSharesIt();
    void heldPortYieldsNothing();

private:
    QObject *owner = nullptr;
    // Lives to the end, so that no later pty gets the path of the link the search kept.
    SimProcess keptSim;
};

void TestRs485Search::initTestCase()
{
    QFile::remove(QStringLiteral("telvo.ini"));
    QFile::remove(QStringLiteral("telvo.log"));
    owner = new QObject(this);
    QVERIFY(Logger::instance(owner));
    QVERIFY(TelvoSettings::instance(owner));
    // No server search may find anything: a loopback address nobody serves.
    TelvoSettings::instance()->setValue(TelvoSettings::ListMbAddr,
                                        QStringList{QStringLiteral("127.0.85.77")});
    TelvoSettings::instance()->setValue(TelvoSettings::EnRs485, true);
}

void TestRs485Search::searchKeepsLinkAndSharesIt()
{
    SimProcess &sim = keptSim;
    QVERIFY2(sim.start(QStringLiteral("rs485sim"), {"--slave", "address=17,serial=3131"}),
             qPrintable(sim.errorString()));
    TelvoSettings::instance()->setValue(TelvoSettings::SystemPorts, false);
    TelvoSettings::instance()->setValue(TelvoSettings::ExtraPorts, QStringList{sim.path(0)});
    DetectFactory *factory = DetectFactory::instance(owner);

    QElapsedTimer t;
    t.start();
    factory->findDetects();
    qInfo("first search %lld ms", t.elapsed());
    QList<TelvoAbstractDetect *> found = factory->getDetects();
    QCOMPARE(found.size(), 1);
    auto *kept = qobject_cast<ModbusVTDetect *>(found[0]);
    QVERIFY(kept);
    QCOMPARE(kept->SerialNumber(), 3131);
    QCOMPARE(kept->ModbusAddressText(), QStringLiteral("17"));
    QCOMPARE(kept->PortName(), sim.path(0));
    QCOMPARE(kept->parent(), owner);
    SerialPortLocator *link = kept->Locator();
    QVERIFY(link && link->isOpen());
    QCOMPARE(link->parent(), owner);

    // The kept sensor keeps polling through the second search, which probes the same line.
    ReadingLog keptLog(kept);
    QVERIFY(keptLog.waitFor(2, 5000));
    QVERIFY(sim.command(QStringLiteral("count 17 101000"))); // point 1: value 900
    t.restart();
    factory->findDetects();
    qInfo("second search %lld ms", t.elapsed());
    found = factory->getDetects();
    QCOMPARE(found.size(), 1);
    auto *fresh = qobject_cast<ModbusVTDetect *>(found[0]);
    QVERIFY(fresh && fresh != kept);
    QCOMPARE(fresh->SerialNumber(), 3131);
    QCOMPARE(fresh->Locator(), link); // the same link, its port never closed
    QVERIFY(link->isOpen());
    QVERIFY(keptLog.largestGapFrom(0) <= ModbusVTDetect::kReplyTimeoutMs + 1000);

    // Both decode their own replies on the shared line.
    ReadingLog freshLog(fresh);
    const int keptBefore = keptLog.stamps.size();
    QVERIFY(freshLog.waitFor(3, 5000));
    QVERIFY(keptLog.waitFor(keptBefore + 3, 5000));
    QCOMPARE(freshLog.stamps.last().second, 900.0f);
    QCOMPARE(keptLog.stamps.last().second, 900.0f);
    QCOMPARE(fresh->Points().size(), 21);

    QFile logFile(QStringLiteral("telvo.log"));
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    const QString text = QTextCodec::codecForName("Windows-1251")->toUnicode(logFile.readAll());
    const QString probe = QStringLiteral("Ищу ModbusVTDetect в %1\nЭто датчик RS-485\n"
                                         "Окончил поиски ModbusVTDetect в %1\n")
                              .arg(sim.path(0));
    QCOMPARE(text.count(probe), 2);

    kept->Release();
    fresh->Release();
}

void TestRs485Search::heldPortYieldsNothing()
{
    SimProcess sim;
    QVERIFY2(sim.start(QStringLiteral("rs485sim"), {"--slave", "address=17,serial=5151"}),
             qPrintable(sim.errorString()));
    TelvoSettings::instance()->setValue(TelvoSettings::SystemPorts, false);
    TelvoSettings::instance()->setValue(TelvoSettings::ExtraPorts, QStringList{sim.path(0)});
    DetectFactory *factory = DetectFactory::instance(owner);
    auto *holder = new QSerialPort;
    holder->setPortName(sim.path(0));
    QVERIFY(holder->open(QIODevice::ReadWrite));
    factory->findDetects();
    for (TelvoAbstractDetect *d : factory->getDetects())
        QVERIFY(!qobject_cast<ModbusVTDetect *>(d));
    QVERIFY(requestLines(sim).isEmpty());
    // The failed link was disposed of: once the port is free, a search opens it afresh.
    delete holder;
    factory->findDetects();
    const QList<TelvoAbstractDetect *> found = factory->getDetects();
    QCOMPARE(found.size(), 1);
    QCOMPARE(found[0]->SerialNumber(), 5151);
    found[0]->Release();
}

QTEST_MAIN(TestRs485Search)
#include "tst_rs485search.moc"

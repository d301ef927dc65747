#include "bepvtdetect.h"
#include "detectfactory.h"
#include "krvtdetect.h"
#include "logger.h"
#include "portlock.h"
#include "sensorptydevices.h"
#include "serialportlocator.h"
#include "telvosettings.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSerialPort>
#include <QtTest>

#include <memory>
#include <utime.h>

namespace
{
// Another program's lock on a device: a live process named in a UUCP lock file a minute old,
// which the port library by itself would take for stale.
class ForeignLock
{
public:
    bool take(const QString &portName)
    {
        owner.start(QStringLiteral("sleep"), {QStringLiteral("120")});
        if (!owner.waitForStarted())
            return false;
        pid = owner.processId();
        QSerialPort probe;
        probe.setPortName(portName);
        file = portlock::ownLockFile(probe.portName());
        content = QByteArray::number(pid).rightJustified(10, ' ') + '\n';
        QFile f(file);
        if (file.isEmpty() || !f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            f.write(content) != content.size())
            return false;
        f.close();
        utimbuf t{};
        t.actime = t.modtime = time(nullptr) - 60;
        return ::utime(QFile::encodeName(file).constData(), &t) == 0;
    }
    // The owner ends without removing its lock, as a crashed program does.
    void ownerDies()
    {
        owner.kill();
        owner.waitForFinished();
    }
    bool intact() const
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) && f.readAll() == content;
    }
    ~ForeignLock()
    {
        ownerDies();
        if (intact())
            QFile::remove(file);
    }

    QProcess owner;
    qint64 pid = 0;
    QString file;
    QByteArray content;
};
} // namespace

// A port that another program holds by a live lock file is never opened, whoever asks: the
// converter and head drivers, the RS-485 link, a search. Nothing is written into it, the lock
// stays, the log says so once. Once the owner is gone the port is ours again.
class TestLockedPorts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void lockedPortLeftAlone_data();
    void lockedPortLeftAlone();

private:
    QObject *owner = nullptr;
};

void TestLockedPorts::initTestCase()
{
    owner = new QObject(this);
    QVERIFY(Logger::instance(owner));
    auto *settings =
        new TelvoSettings(QDir::current().filePath(QStringLiteral("telvo.ini")), owner);
    TelvoSettings::setInstance(settings);
    settings->setValue(TelvoSettings::SystemPorts, false);
    settings->setValue(TelvoSettings::EnRs485, true);
    settings->setValue(TelvoSettings::AutoSearch, false);
}

void TestLockedPorts::cleanupTestCase()
{
    delete owner;
}

void TestLockedPorts::lockedPortLeftAlone_data()
{
    QTest::addColumn<QString>("who");
    QTest::newRow("converter driver") << "converter";
    QTest::newRow("indicator-head driver") << "head";
    QTest::newRow("RS-485 link") << "rs485";
    QTest::newRow("search") << "search";
}

void TestLockedPorts::lockedPortLeftAlone()
{
    QFETCH(QString, who);
    std::unique_ptr<SensorPtyPeer> device;
    if (who == QLatin1String("head")) {
        auto *head = new HeadPtyDevice;
        head->startStreaming();
        device.reset(head);
    } else {
        device.reset(new ConverterPtyDevice(sensorbytes::RecordSpec()));
    }
    const QString path = device->slavePath();
    ForeignLock lock;
    QVERIFY(lock.take(path));
    const QString said = QStringLiteral("port %1 is locked by process %2").arg(path).arg(lock.pid);

    // Opened: 1; refused for the lock: 0; neither: -1.
    const auto attempt = [&]() -> int {
        if (who == QLatin1String("converter") || who == QLatin1String("head")) {
            std::unique_ptr<VTDetect> d;
            if (who == QLatin1String("converter"))
                d.reset(new BepVTDetect(path, nullptr));
            else
                d.reset(new KrVTDetect(path, nullptr));
            d->Init();
            return d->SerialNumber() != 0 ? 1 : d->PortRefused() ? 0 : -1;
        }
        if (who == QLatin1String("rs485")) {
            auto *link = new SerialPortLocator(path, nullptr);
            const int result = link->isOpen() ? 1 : link->lockRefused() ? 0 : -1;
            link->send("probe");
            link->closeAndDelete();
            return result;
        }
        DetectFactory factory(owner);
        const QList<TelvoAbstractDetect *> found =
            factory.probePorts({DetectFactory::WiredPort{path, QSerialPortInfo(), true}});
        for (TelvoAbstractDetect *d : found)
            d->Release();
        return !found.isEmpty() ? 1 : factory.isHeld(path) ? 0 : -1;
    };
    // Asked twice: left alone both times, said once.
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(attempt(), 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QTest::qWait(200); // a late write would be on the line by now
    QCOMPARE(device->received(), QByteArray());
    QVERIFY(lock.intact());
    QCOMPARE(testenv::logLineCount(said), 1);

    // The owner is gone and its lock with it: the port may be opened.
    lock.ownerDies();
    QCOMPARE(attempt(), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!lock.intact());
    if (who != QLatin1String("head"))
        QVERIFY(device->waitFor(who == QLatin1String("rs485") ? "probe" : "INIT", 3000));
}

QTEST_MAIN(TestLockedPorts)
#include "tst_lockedports.moc"

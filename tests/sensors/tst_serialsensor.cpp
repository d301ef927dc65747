#include "bepvtdetect.h"
#include "krvtdetect.h"
#include "logger.h"
#include "postmessagesender.h"
#include "sensorptypeer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTextCodec>
#include <QtTest>

namespace
{

// Reaches the protected parts of the base the way a driver does.
class ProbeDetect : public VTDetect
{
public:
    using VTDetect::VTDetect;
    void setAddress(qint8 a) { modbusAddress = a; }
    void setActive(bool a)
    {
        if (active != a)
            statusChanged = true;
        active = a;
    }
    void frame() { MarkFrame(); }
    void setReady(bool r) { ready = r; }
    QSerialPort *serial() { return port; }
    bool openPort()
    {
        if (!port->open(QIODevice::ReadWrite))
            return false;
        ApplyPortSettings();
        SetDataTerminalReady();
        return true;
    }
    bool isActive() const { return active; }
};

QStringList logLines()
{
    QFile f(QStringLiteral("telvo.log"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QTextCodec::codecForName("Windows-1251")->toUnicode(f.readAll()).split('\n');
}

} // namespace

class TestSerialSensor : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void freshSensor();
    void statusChangedIsTakenOnce();
    void buttonEdges();
    void releaseStopsFirst();
    void portName();
    void modbusAddressText();
    void lineParameters_data();
    void lineParameters();
    void isReady_data();
    void isReady();
    void isReadyLoggedOnChange();
    void watchdogDropsReady();

private:
    QObject owner;
    SensorPtyPeer *pty = nullptr;
};

void TestSerialSensor::initTestCase()
{
    QVERIFY(Logger::instance(&owner));
    pty = new SensorPtyPeer(&owner);
    QVERIFY(pty->isValid());
}

void TestSerialSensor::freshSensor()
{
    ProbeDetect s(QStringLiteral("/dev/null-port"), &owner);
    QCOMPARE(s.TypeName(), QStringLiteral("Не определен"));
    QCOMPARE(s.Unit(), QStringLiteral("mkm"));
    QVERIFY(s.UserName().isEmpty());
    QCOMPARE(s.ManufactureDate(), QDate::currentDate());
    QCOMPARE(s.SerialNumber(), 0);
    QCOMPARE(s.Value(), 0.0f);
    QVERIFY(!s.IsReady());
    QVERIFY(s.isActive());
    QVERIFY(s.ActiveText().isEmpty());
    QVERIFY(!s.serial()->isOpen());

    KrVTDetect head(QStringLiteral("/dev/null-port"), &owner);
    QCOMPARE(head.Unit(), QStringLiteral("мкм"));
    QCOMPARE(head.TypeName(), QStringLiteral("Электронный модуль типа КР-17"));
    QCOMPARE(head.RangeMax(), 256);
    QCOMPARE(head.RangeMin(), -256);
    QCOMPARE(head.ZeroRange(), 25);
    QCOMPARE(head.PresetRange(), 110);
}

void TestSerialSensor::statusChangedIsTakenOnce()
{
    ProbeDetect s(QStringLiteral("/dev/null-port"), &owner);
    QVERIFY(!s.TakeStatusChanged());
    s.setActive(false);
    QCOMPARE(s.ActiveText(), QStringLiteral("(не активен)"));
    QVERIFY(s.TakeStatusChanged());
    QVERIFY(!s.TakeStatusChanged());
}

void TestSerialSensor::buttonEdges()
{
    ProbeDetect s(QStringLiteral("/dev/null-port"), &owner);
    QStringList seen;
    connect(&s, &TelvoAbstractDetect::PressedButton, this, [&] { seen << "pressed"; });
    connect(&s, &TelvoAbstractDetect::HoldedButton, this, [&] { seen << "held"; });
    connect(&s, &TelvoAbstractDetect::ReleasedButton, this, [&] { seen << "released"; });
    PostMessageSender *poster = PostMessageSender::instance(&owner);
    const int before = poster->accepted();
    s.SetButtonState(false);
    QVERIFY(seen.isEmpty());
    s.SetButtonState(true);
    QCOMPARE(poster->accepted(), before + 1);
    s.SetButtonState(true);
    s.SetButtonState(false);
    s.SetButtonState(false);
    QCOMPARE(seen, (QStringList{"pressed", "held", "released"}));
    QCOMPARE(poster->accepted(), before + 1);
}

void TestSerialSensor::releaseStopsFirst()
{
    QPointer<TelvoAbstractDetect> base = new TelvoAbstractDetect(&owner);
    QSignalSpy stopped(base.data(), &TelvoAbstractDetect::Stopped);
    base->Release();
    QCOMPARE(stopped.count(), 1);
    QVERIFY(base); // deleted later, not at once
    QTRY_VERIFY(!base);

    QPointer<ProbeDetect> serial = new ProbeDetect(pty->slavePath(), &owner);
    QVERIFY(serial->openPort());
    QSignalSpy serialStopped(serial.data(), &TelvoAbstractDetect::Stopped);
    QSerialPort *port = serial->serial();
    serial->Release();
    QCOMPARE(serialStopped.count(), 1);
    QVERIFY(!port->isOpen());
    QTRY_VERIFY(!serial);
}

void TestSerialSensor::portName()
{
    ProbeDetect byPath(pty->slavePath(), &owner);
    QCOMPARE(byPath.PortName(), pty->slavePath());
    QVERIFY(byPath.PortName().startsWith("/dev/"));
    ProbeDetect byInfo(QSerialPortInfo(QStringLiteral("ttyS0")), &owner);
    QCOMPARE(byInfo.PortName(), QStringLiteral("ttyS0"));
}

void TestSerialSensor::modbusAddressText()
{
    ProbeDetect s(QStringLiteral("/dev/null-port"), &owner);
    QCOMPARE(s.ModbusAddressText(), QString());
    s.setAddress(5);
    QCOMPARE(s.ModbusAddressText(), QStringLiteral("5"));
    s.setAddress(-3);
    QCOMPARE(s.ModbusAddressText(), QStringLiteral("-3"));
}

void TestSerialSensor::lineParameters_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("baud");
    QTest::addColumn<QList<int>>("buffers"); // phases 0, 1, 2, 3
    QTest::newRow("base") << "base" << 38400 << QList<int>{0, 0, 0, 0};
    QTest::newRow("converter") << "converter" << 38400 << QList<int>{0, 242, 24, 0};
    QTest::newRow("head") << "head" << 9600 << QList<int>{48, 48, 48, 48};
}

void TestSerialSensor::lineParameters()
{
    QFETCH(QString, kind);
    QFETCH(int, baud);
    QFETCH(QList<int>, buffers);
    const QString path = QStringLiteral("/dev/null-port");
    QScopedPointer<VTDetect> s(kind == "base" ? new ProbeDetect(path, nullptr)
                               : kind == "converter"
                                   ? static_cast<VTDetect *>(new BepVTDetect(path, nullptr))
                                   : new KrVTDetect(path, nullptr));
    QCOMPARE(s->BaudRate(), baud);
    QCOMPARE(s->BaudDirections(), 3);
    QCOMPARE(s->Parity(), 0);
    QCOMPARE(s->DataBits(), 8);
    QCOMPARE(s->StopBits(), 1);
    QCOMPARE(s->FlowControl(), 0);
    for (int phase = 0; phase < 4; ++phase)
        QCOMPARE(s->ReadBufferSize(phase), buffers[phase]);
}

void TestSerialSensor::isReady_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<QString>("error"); // none, timeout, unsupported
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("lines");
    const QString notReceiving = QStringLiteral("Ready Датчик 0 - не принимает данные.");
    const QString closed = QStringLiteral("Ready Датчик 0 - порт закрыт.");
    QTest::newRow("never opened") << false << false << "none" << false
                                  << QStringList{notReceiving, closed};
    QTest::newRow("closed but ready") << false << true << "none" << false << QStringList{closed};
    QTest::newRow("open, no data") << true << false << "none" << false << QStringList{notReceiving};
    QTest::newRow("healthy") << true << true << "none" << true << QStringList{};
    QTest::newRow("time-out error is good") << true << true << "timeout" << true << QStringList{};
    QTest::newRow("other error") << true << true << "unsupported" << false
                                 << QStringList{QStringLiteral("Ready Порт %1 : Ошибка 10")};
}

void TestSerialSensor::isReady()
{
    QFETCH(bool, open);
    QFETCH(bool, ready);
    QFETCH(QString, error);
    QFETCH(bool, result);
    QFETCH(QStringList, lines);
    ProbeDetect s(pty->slavePath(), &owner);
    if (open) {
        QVERIFY(s.openPort());
        QCOMPARE(int(s.serial()->error()), 0); // a pty without modem lines is no fault
    }
    if (error == "timeout") {
        QVERIFY(!s.serial()->waitForReadyRead(1));
        QCOMPARE(s.serial()->error(), QSerialPort::TimeoutError);
    } else if (error == "unsupported") {
        s.serial()->setRequestToSend(true);
        QCOMPARE(s.serial()->error(), QSerialPort::UnsupportedOperationError);
    }
    s.setReady(ready);
    const int before = logLines().size();
    QCOMPARE(s.IsReady(), result);
    const QStringList written = logLines().mid(before - 1, lines.size());
    for (QString &l : lines)
        l = l.arg(pty->slavePath());
    QCOMPARE(written, lines);
    QCOMPARE(logLines().size(), before + lines.size());
    // Asked again and again, as an indicator does ten times a second: nothing more.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(s.IsReady(), result);
    QCOMPARE(logLines().size(), before + lines.size());
}

// Not ready for a while, then ready again, then lost again: a line when each state begins.
void TestSerialSensor::isReadyLoggedOnChange()
{
    ProbeDetect s(pty->slavePath(), &owner);
    QVERIFY(s.openPort());
    const int before = logLines().size();
    for (int i = 0; i < 10; ++i)
        QVERIFY(!s.IsReady());
    s.frame();
    for (int i = 0; i < 10; ++i)
        QVERIFY(s.IsReady());
    s.setReady(false);
    for (int i = 0; i < 10; ++i)
        QVERIFY(!s.IsReady());
    QCOMPARE(logLines().size(), before + 3);
    QCOMPARE(logLines().mid(before - 1, 3),
             (QStringList{QStringLiteral("Ready Датчик 0 - не принимает данные."),
                          QStringLiteral("Ready Датчик 0 - готов."),
                          QStringLiteral("Ready Датчик 0 - не принимает данные.")}));
}

void TestSerialSensor::watchdogDropsReady()
{
    ProbeDetect s(pty->slavePath(), &owner);
    QVERIFY(s.openPort());
    s.frame();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(s.IsReady());
    QTRY_VERIFY_WITH_TIMEOUT(!s.IsReady(), 5000);
    const qint64 ms = clock.elapsed();
    QVERIFY2(ms >= 950 && ms < 3000, qPrintable(QString::number(ms)));
}

QTEST_MAIN(TestSerialSensor)
#include "tst_serialsensor.moc"

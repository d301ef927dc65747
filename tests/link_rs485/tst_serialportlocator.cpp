#include "sensorptypeer.h"
#include "serialportlocator.h"

#include <QPointer>
#include <QSerialPort>
#include <QSignalSpy>
#include <QtTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace
{
QByteArray joined(const QSignalSpy &spy)
{
    QByteArray all;
    for (const QList<QVariant> &s : spy)
        all += s.at(0).toByteArray();
    return all;
}
} // namespace

// The shared link on a pty: it opens at once with the RS-485 line settings, passes on every
// chunk as read, and stays silent and inert when the port could not be opened.
class TestSerialPortLocator : public QObject
{
    Q_OBJECT
private slots:
    void opensWithLineSettings();
    void chunksAsRead_data();
    void chunksAsRead();
    void bytesDuringSettleWaitKept();
    void sendWritesWholeFrame();
    void heldPortIsNotOpened();
    void sendAfterCloseAndDelete();
};

void TestSerialPortLocator::opensWithLineSettings()
{
    SensorPtyPeer peer;
    QVERIFY(peer.isValid());
    SerialPortLocator link(peer.slavePath(), nullptr);
    QVERIFY(link.isOpen());
    QCOMPARE(link.portName(), peer.slavePath());

    const int fd =
        ::open(peer.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    termios t{};
    QCOMPARE(tcgetattr(fd, &t), 0);
    ::close(fd);
    QCOMPARE(cfgetispeed(&t), speed_t(B38400));
    QCOMPARE(cfgetospeed(&t), speed_t(B38400));
    QCOMPARE(int(t.c_cflag & CSIZE), int(CS8));
    QVERIFY(!(t.c_cflag & PARENB));
    QVERIFY(!(t.c_cflag & CSTOPB));
    QVERIFY(!(t.c_cflag & CRTSCTS));
    QVERIFY(!(t.c_iflag & (IXON | IXOFF)));
}

void TestSerialPortLocator::chunksAsRead_data()
{
    QTest::addColumn<QList<int>>("sizes");
    QTest::newRow("8 + 12") << QList<int>{8, 12};
    QTest::newRow("1 + 3 + 77") << QList<int>{1, 3, 77};
    QTest::newRow("181 at once") << QList<int>{181};
}

void TestSerialPortLocator::chunksAsRead()
{
    QFETCH(QList<int>, sizes);
    SensorPtyPeer peer;
    SerialPortLocator link(peer.slavePath(), nullptr);
    QVERIFY(link.isOpen());
    QSignalSpy received(&link, &SerialPortLocator::Received);
    QByteArray all;
    for (int i = 0; i < sizes.size(); ++i) {
        QByteArray chunk(sizes[i], '\0');
        for (int k = 0; k < chunk.size(); ++k)
            chunk[k] = char(all.size() + k);
        all += chunk;
        peer.send(chunk);
        // Each chunk is read before the next is written, as the driver's timing makes it.
        QTRY_COMPARE_WITH_TIMEOUT(joined(received).size(), all.size(), 5000);
        QCOMPARE(joined(received).toHex(), all.toHex());
    }
    if (sizes.size() > 1) {
        QCOMPARE(received.size(), sizes.size());
        for (int i = 0; i < sizes.size(); ++i)
            QCOMPARE(received.at(i).at(0).toByteArray().size(), sizes[i]);
    }
}

void TestSerialPortLocator::bytesDuringSettleWaitKept()
{
    SensorPtyPeer peer;
    // Already waiting when the link opens: taken in by the constructor's wait.
    peer.send("early");
    SerialPortLocator link(peer.slavePath(), nullptr);
    QVERIFY(link.isOpen());
    QSignalSpy received(&link, &SerialPortLocator::Received);
    peer.send("late");
    QTRY_COMPARE_WITH_TIMEOUT(joined(received), QByteArray("earlylate"), 5000);
    // Passed on together with the bytes whose arrival was signalled.
    QCOMPARE(received.first().at(0).toByteArray().left(5), QByteArray("early"));
}

void TestSerialPortLocator::sendWritesWholeFrame()
{
    SensorPtyPeer peer;
    SerialPortLocator link(peer.slavePath(), nullptr);
    QVERIFY(link.isOpen());
    QByteArray frame(300, '\0');
    for (int i = 0; i < frame.size(); ++i)
        frame[i] = char(i * 7);
    link.send(frame);
    link.send("tail");
    QVERIFY(peer.waitFor("tail", 5000));
    QCOMPARE(peer.received().toHex(), (frame + "tail").toHex());
}

void TestSerialPortLocator::heldPortIsNotOpened()
{
    SensorPtyPeer peer;
    // Another user of the port: its lock keeps everybody else out.
    QSerialPort holder;
    holder.setPortName(peer.slavePath());
    QVERIFY(holder.open(QIODevice::ReadWrite));
    SerialPortLocator link(peer.slavePath(), nullptr);
    QVERIFY(!link.isOpen());
    QCOMPARE(link.portName(), peer.slavePath());
    QSignalSpy received(&link, &SerialPortLocator::Received);
    QSignalSpy holderGot(&holder, &QSerialPort::readyRead);
    link.send("request");
    peer.send("reply");
    // The holder reads the reply; the link sees nothing and sent nothing.
    QVERIFY(holderGot.wait(5000));
    QCoreApplication::processEvents();
    QCOMPARE(received.size(), 0);
    QTest::qWait(100); // what the link might have written would be there by now
    QCOMPARE(peer.take(), QByteArray());
}

void TestSerialPortLocator::sendAfterCloseAndDelete()
{
    SensorPtyPeer peer;
    QPointer<SerialPortLocator> link = new SerialPortLocator(peer.slavePath(), nullptr);
    QVERIFY(link->isOpen());
    link->send("before");
    QVERIFY(peer.waitFor("before", 5000));
    link->closeAndDelete();
    QVERIFY(link);
    QVERIFY(!link->isOpen());
    link->send("after");
    QTRY_VERIFY_WITH_TIMEOUT(!link, 5000);
    QTest::qWait(100); // as above: a late write would have arrived
    QCOMPARE(peer.take(), QByteArray("before"));
}

QTEST_GUILESS_MAIN(TestSerialPortLocator)
#include "tst_serialportlocator.moc"

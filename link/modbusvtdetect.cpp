#include "modbusvtdetect.h"

#include "bepvtsettings.h"
#include "logger.h"
#include "modbusrtu.h"
#include "modbusvtmap.h"
#include "polltick.h"
#include "serialportlocator.h"

#include <QMessageBox>
#include <QTimer>

ModbusVTDetect::ModbusVTDetect(const QSerialPortInfo &info, QObject *parent)
    : VT21Detect(info, parent)
{
    setUp();
}

ModbusVTDetect::ModbusVTDetect(const QString &devicePath, QObject *parent)
    : VT21Detect(devicePath, parent)
{
    setUp();
}

ModbusVTDetect::~ModbusVTDetect()
{
    PollTick::every(kPollIntervalMs)->leave(this);
}

void ModbusVTDetect::setUp()
{
    pointMask = -1;
    watchdog->setInterval(kReadyWindowMs);
    // No reply for the window: the slave is asked who it is before its counts are believed.
    connect(watchdog, &QTimer::timeout, this, [this] { present = false; });
    holdTimer = new QTimer(this);
    holdTimer->setSingleShot(true);
    connect(holdTimer, &QTimer::timeout, this, &ModbusVTDetect::sendFront);
    replyTimer = new QTimer(this);
    replyTimer->setSingleShot(true);
    replyTimer->setTimerType(Qt::PreciseTimer);
    replyTimer->setInterval(kReplyTimeoutMs);
    connect(replyTimer, &QTimer::timeout, this, &ModbusVTDetect::replyTimedOut);
}

void ModbusVTDetect::setModbusAddress(unsigned address)
{
    if (address <= 255)
        modbusAddress = qint8(quint8(address));
}

void ModbusVTDetect::setLocator(SerialPortLocator *link)
{
    if (locator) {
        disconnect(locator, &SerialPortLocator::Received, this, &ModbusVTDetect::receive);
        disconnect(locator, &SerialPortLocator::Reopened, this, nullptr);
        disconnect(locator, &SerialPortLocator::Lost, this, nullptr);
    }
    locator = link;
    present = false;
    if (!link) {
        setReady(false);
        return;
    }
    connect(link, &SerialPortLocator::Received, this, &ModbusVTDetect::receive);
    // The line went away: no reading can come, whatever the watchdog would say a second later.
    connect(link, &SerialPortLocator::Lost, this, [this] {
        present = false;
        setReady(false, QStringLiteral("port %1 closed").arg(PortName()));
    });
    // The line is back: what went out while it was away was lost, and a retry pause has
    // nothing more to spare.
    connect(link, &SerialPortLocator::Reopened, this, [this] {
        if (holdTimer->isActive() || replyTimer->isActive())
            sendFront();
    });
}

void ModbusVTDetect::Init()
{
    if (modbusAddress < 0 || !locator)
        return;
    setQuiet(false);
    enqueueRead(modbusvt::kIdentFirst, modbusvt::kIdentCount);
    QTimer::singleShot(500, this,
                       [this] { enqueueRead(modbusvt::kTableFirst, modbusvt::kTableFirstCount); });
    QTimer::singleShot(
        1000, this, [this] { enqueueRead(modbusvt::kTableSecond, modbusvt::kTableSecondCount); });
}

void ModbusVTDetect::Stop()
{
    setQuiet(true);
    PollTick::every(kPollIntervalMs)->leave(this);
}

bool ModbusVTDetect::isPolling() const
{
    return PollTick::every(kPollIntervalMs)->has(this);
}

// Every RS-485 sensor polls on one shared 500 ms tick: one wake-up for all of them.
void ModbusVTDetect::startPolling()
{
    PollTick::every(kPollIntervalMs)->join(this, [this] { poll(); });
}

void ModbusVTDetect::poll()
{
    // A poll read already waiting will bring the newest count; a second adds nothing.
    // A slave that was lost is identified again before its counts are believed.
    const QPair<int, int> read = present ? qMakePair(modbusvt::kCountFirst, modbusvt::kCountCount)
                                         : qMakePair(modbusvt::kIdentFirst, modbusvt::kIdentCount);
    if (!requestQueue.contains(read))
        enqueueRead(read.first, read.second);
}

void ModbusVTDetect::ShowSettings()
{
    (new BepVTSettings(this))->show();
}

void ModbusVTDetect::WriteUserName(QString)
{
    QMessageBox::information(nullptr, QStringLiteral("Запись имени датчика"),
                             QStringLiteral("Для данного типа датчиков команда не доступна"));
}

QString ModbusVTDetect::ModbusAddressText()
{
    return QString::number(modbusAddress);
}

bool ModbusVTDetect::IsReady()
{
    // The sensor's own port is never opened: the shared link carries its traffic.
    return ready && locator && locator->isOpen();
}

void ModbusVTDetect::enqueueRead(int first, int count)
{
    requestQueue.enqueue(qMakePair(first, count));
    if (requestQueue.size() == 1 && !holdTimer->isActive())
        sendFront();
}

void ModbusVTDetect::sendAfter(int ms)
{
    replyTimer->stop();
    if (ms <= 0)
        sendFront();
    else
        holdTimer->start(ms);
}

void ModbusVTDetect::sendFront()
{
    holdTimer->stop();
    if (requestQueue.isEmpty()) {
        replyTimer->stop();
        return;
    }
    // Bytes of an earlier exchange must not be taken for the reply to this one.
    rxBuffer.clear();
    const QPair<int, int> front = requestQueue.head();
    if (!locator) {
        replyTimer->stop();
        return;
    }
    locator->send(modbusrtu::readRequestFrame(front.first, front.second, quint8(modbusAddress)));
    replyTimer->start();
}

void ModbusVTDetect::replyTimedOut()
{
    if (requestQueue.isEmpty())
        return;
    // Lost or garbled: the request goes to the back, so a reply that never comes cannot
    // hold up the others. A poll read is asked again only while polling, and not while the
    // slave is lost: the identity read that the poll asks for then must come first.
    const QPair<int, int> front = requestQueue.dequeue();
    const bool poll = front == qMakePair(modbusvt::kCountFirst, modbusvt::kCountCount);
    if (!poll || (isPolling() && present))
        requestQueue.enqueue(front);
    // One lost reply is asked again at once; a slave that stopped answering, every two
    // seconds.
    ++unanswered;
    sendAfter(unanswered < 2 || serialNumber == 0 ? 0 : kRetryIntervalMs - kReplyTimeoutMs);
}

void ModbusVTDetect::receive(const QByteArray &chunk)
{
    if (requestQueue.isEmpty())
        return;
    rxBuffer.append(chunk);
    const QPair<int, int> front = requestQueue.head();
    QByteArray frame;
    const modbusrtu::Scan::Kind kind =
        modbusrtu::takeReply(rxBuffer, quint8(modbusAddress), front.second, frame);
    if (kind == modbusrtu::Scan::NeedMore)
        return;
    requestQueue.dequeue();
    replyTimer->stop();
    unanswered = 0;
    if (kind == modbusrtu::Scan::Exception) {
        requestQueue.enqueue(front);
        onException(front, frame.size() > 2 ? quint8(frame.at(2)) : 0);
        return;
    }
    // Only an answer to what was refused ends the refusal; other reads may well succeed.
    if (front == exceptionRequest) {
        exceptionRepeats = 0;
        exceptionRequest = qMakePair(-1, -1);
    }
    const bool wasPresent = present;
    applyBlock(modbusvt::decodeBlock(front.first, front.second, frame));
    // Identified again after a loss: the count follows at once, not at the next poll.
    const QPair<int, int> count = qMakePair(modbusvt::kCountFirst, modbusvt::kCountCount);
    if (!wasPresent && present && isPolling() && !requestQueue.contains(count))
        requestQueue.enqueue(count);
    // What followed our reply answers no request of ours; sending drops it.
    sendFront();
}

namespace
{
QString exceptionName(int code)
{
    switch (code) {
    case 1:
        return QStringLiteral("illegal function");
    case 2:
        return QStringLiteral("illegal data address");
    case 3:
        return QStringLiteral("illegal data value");
    case 4:
        return QStringLiteral("slave device failure");
    case 6:
        return QStringLiteral("slave device busy");
    default:
        return QStringLiteral("code %1").arg(code);
    }
}
} // namespace

// The same refusal again is no reason to ask at once: the slave would answer the same and
// the line would be busy with nothing else.
void ModbusVTDetect::onException(const QPair<int, int> &request, int code)
{
    // Counted by code: a slave refusing two reads in turn refuses the same way.
    if (exceptionRepeats > 0 && code == exceptionCode) {
        ++exceptionRepeats;
    } else {
        exceptionCode = code;
        exceptionRepeats = 1;
    }
    exceptionRequest = request;
    if (exceptionRepeats == kExceptionsToFail) {
        watchdog->stop();
        present = false;
        setReady(false, QStringLiteral("address %1: Modbus exception %2 (%3) to a read of %4 "
                                       "registers from %5")
                            .arg(int(quint8(modbusAddress)))
                            .arg(code)
                            .arg(exceptionName(code))
                            .arg(request.second)
                            .arg(request.first));
    }
    sendAfter(exceptionRepeats >= kExceptionsToFail ? kRetryIntervalMs : kPollIntervalMs);
}

void ModbusVTDetect::applyBlock(const modbusvt::Block &b)
{
    if (b.hasSerial && serialNumber != 0 && b.serialNumber != serialNumber) {
        // Another sensor answers at this address: this one stays lost.
        if (!foreignReported) {
            foreignReported = true;
            if (Logger *log = Logger::instance())
                log->writeLine(QStringLiteral("sensor %1 expected at port %2, address %3; "
                                              "serial %4 answers")
                                   .arg(serialNumber)
                                   .arg(PortName())
                                   .arg(int(quint8(modbusAddress)))
                                   .arg(b.serialNumber));
        }
        return;
    }
    foreignReported = false;
    bool answered = false;
    if (b.hasSignature && !b.signatureOk) {
        present = false;
        setReady(false);
    } else if (exceptionRepeats < kExceptionsToFail) {
        // Any good reply shows the slave is there; a reading it is only with a count.
        answered = true;
        present = true;
        watchdog->start();
    }

    if (b.hasSerial)
        serialNumber = b.serialNumber;
    if (b.hasType)
        typeName = b.typeText;
    if (b.hasVariant)
        typeName += b.variantText;
    if (b.hasDayMonth || b.hasYear) {
        const int year = b.hasYear ? b.year : manufactureDate.year();
        const int month = b.hasDayMonth ? b.month : manufactureDate.month();
        const int day = b.hasDayMonth ? b.day : manufactureDate.day();
        manufactureDate.setDate(year, month, day);
    }
    if (b.hasMeasPeriods)
        measPeriods = b.measPeriods;
    if (b.hasRangeMax)
        rangeMax = b.rangeMax;
    if (b.hasUnit)
        unit = b.unit;
    if (b.hasUserName)
        userName = b.userName;
    if (b.hasZeroRange)
        zeroRange = b.zeroRange;
    if (b.hasPresetRange)
        presetRange = b.presetRange;
    if (b.hasCount && ConvertReading(b.count) && answered)
        MarkFrame();
    if (modbusvt::gatherTable(tableBytes, b) && !LoadCalibration(tableBytes, 4, 4)) {
        UpdateRangeMax(1);
        UpdateRangeMin(1);
        startPolling();
    }
}

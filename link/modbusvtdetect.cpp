#include "modbusvtdetect.h"

#include "bepvtsettings.h"
#include "modbusrtu.h"
#include "modbusvtmap.h"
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

ModbusVTDetect::~ModbusVTDetect() = default;

void ModbusVTDetect::setUp()
{
    pointMask = -1;
    pollTimer = new QTimer(this);
    pollTimer->setInterval(kPollIntervalMs);
    connect(pollTimer, &QTimer::timeout, this, [this] {
        // A poll read already waiting will bring the newest count; a second adds nothing.
        if (!requestQueue.contains(qMakePair(modbusvt::kCountFirst, modbusvt::kCountCount)))
            enqueueRead(modbusvt::kCountFirst, modbusvt::kCountCount);
    });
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
    if (locator)
        disconnect(locator, &SerialPortLocator::Received, this, &ModbusVTDetect::receive);
    locator = link;
    if (!link) {
        ready = false;
        return;
    }
    connect(link, &SerialPortLocator::Received, this, &ModbusVTDetect::receive);
}

void ModbusVTDetect::Init()
{
    if (modbusAddress < 0 || !locator)
        return;
    enqueueRead(modbusvt::kIdentFirst, modbusvt::kIdentCount);
    QTimer::singleShot(500, this,
                       [this] { enqueueRead(modbusvt::kTableFirst, modbusvt::kTableFirstCount); });
    QTimer::singleShot(
        1000, this, [this] { enqueueRead(modbusvt::kTableSecond, modbusvt::kTableSecondCount); });
}

void ModbusVTDetect::Stop()
{
    pollTimer->stop();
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

void ModbusVTDetect::enqueueRead(int first, int count)
{
    requestQueue.enqueue(qMakePair(first, count));
    if (requestQueue.size() == 1)
        sendFront();
}

void ModbusVTDetect::sendFront()
{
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
    // hold up the others. A poll read is asked again only while polling.
    const QPair<int, int> front = requestQueue.dequeue();
    const bool poll = front == qMakePair(modbusvt::kCountFirst, modbusvt::kCountCount);
    if (!poll || pollTimer->isActive())
        requestQueue.enqueue(front);
    sendFront();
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
    if (kind == modbusrtu::Scan::Exception)
        requestQueue.enqueue(front);
    else
        applyBlock(modbusvt::decodeBlock(front.first, front.second, frame));
    // What followed our reply answers no request of ours; sending drops it.
    sendFront();
}

void ModbusVTDetect::applyBlock(const modbusvt::Block &b)
{
    if (b.hasSignature) {
        if (b.signatureOk)
            MarkFrame();
        else
            ready = false;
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
    if (b.hasCount)
        ConvertReading(b.count);
    if (modbusvt::gatherTable(tableBytes, b) && !LoadCalibration(tableBytes, 4, 4)) {
        UpdateRangeMax(1);
        UpdateRangeMin(1);
        pollTimer->start();
    }
}

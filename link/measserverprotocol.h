#pragma once

#include <QByteArray>
#include <QDate>
#include <QMap>
#include <QString>
#include <QVector>

// The measurement server's register map and reading datagrams, as plain functions over the
// register cache and over bytes. Register numbers count from 1 (protocol address + 1).
namespace measserver
{

using RegisterMap = QMap<qint16, qint16>;

constexpr quint16 kSignature1 = 27941; // 0x6D25
constexpr quint16 kSignature2 = 45431; // 0xB177
constexpr qint16 kVersion = 1;

constexpr int kRegSignature1 = 1;
constexpr int kRegSignature2 = 2;
constexpr int kRegVersion = 3;
constexpr int kHeaderCount = 16;
constexpr int kRegSensorCount = 16;
constexpr int kRegIdBase = 256;
constexpr int kRegBlockBase = 512;
constexpr int kBlockStride = 128;
constexpr int kBlockReadCount = 48;

// Offsets inside a sensor's block.
constexpr int kOffReading = 0;
constexpr int kOffActive = 3;
constexpr int kOffCommand = 4;
constexpr int kOffType = 6;
constexpr int kOffDayMonth = 8;
constexpr int kOffYear = 9;
constexpr int kOffRangeMin = 10;
constexpr int kOffRangeMax = 12;
constexpr int kOffZeroRange = 14;
constexpr int kOffPresetRange = 15;
constexpr int kOffUnit = 16;
constexpr int kUnitRegs = 8;
constexpr int kOffUserName = 32;
constexpr int kUserNameRegs = 16;

// A count the server reports beyond this is cut down: one Modbus read carries at most 125
// registers, so a longer identifier list cannot be read in one request.
constexpr int kMaxSensors = 125;

constexpr quint16 kTcpPort = 502;
constexpr quint16 kDatagramPort = 50101;

// Register number of offset `offset` in the block of sensor `index`.
constexpr int blockRegister(int index, int offset)
{
    return kRegBlockBase + kBlockStride * index + offset;
}

// A register never received reads as 0; so does a number outside the cache's key range.
qint16 registerValue(const RegisterMap &regs, int number);
// Signed 32-bit value, high word at `number`, low word at `number + 1`.
qint32 value32(const RegisterMap &regs, int number);
// Register-pair text, each register high byte first, then decoded as Windows-1251.
QString registerText(const RegisterMap &regs, int first, int count);

bool isMeasServer(const RegisterMap &regs);
// Number of sensors, 0 unless the signatures match; clamped to 0..kMaxSensors.
int sensorCount(const RegisterMap &regs);
// Per-sensor readers; an index outside 0..kMaxSensors-1 gives the defaults.
int sensorId(const RegisterMap &regs, int index);
float sensorValue(const RegisterMap &regs, int index);
bool sensorActive(const RegisterMap &regs, int index);
QString sensorTypeText(int code);
QString sensorTypeText(const RegisterMap &regs, int index);
QDate sensorDate(const RegisterMap &regs, int index);
int sensorRangeMin(const RegisterMap &regs, int index);
int sensorRangeMax(const RegisterMap &regs, int index);
int sensorZeroRange(const RegisterMap &regs, int index);
int sensorPresetRange(const RegisterMap &regs, int index);
QString sensorUnit(const RegisterMap &regs, int index);
QString sensorUserName(const RegisterMap &regs, int index);
// Smallest index below sensorCount whose identifier equals `id` (both as unsigned 16 bits),
// or -1 when there is none.
int indexOfId(const RegisterMap &regs, int id);

// One record of a reading datagram.
struct Record {
    quint16 id = 0;
    bool pressed = false;
    qint32 raw = 0; // reading x 1000
    float reading() const { return float(double(raw) / 1000.0); }
};

constexpr int kRecordSize = 7;

// The pieces between six-blank separators, empty pieces dropped.
QVector<QByteArray> splitDatagram(const QByteArray &data);
// The records of the pieces that are exactly kRecordSize bytes long, in order.
QVector<Record> decodeDatagram(const QByteArray &data);
// One record as the server sends it (used by the simulator and the tests).
QByteArray encodeRecord(const Record &record);

} // namespace measserver

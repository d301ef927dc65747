#pragma once

#include <QByteArray>

class QSerialPort;

// Everything that waits for an open port now, appended in one non-blocking read of the device
// (another only when a large buffer was filled), without the port's small read buffer in
// between. On Linux the device itself is read; elsewhere the port's own reads are drained.
// False when the device gave nothing: a terminal read then cannot tell an idle line from a
// hung-up one, so the caller lets the port look (waitForReadyRead(0)), which sets the port's
// error as a read of its own would.
namespace serialread
{
bool takeWaiting(QSerialPort *port, QByteArray &into);
}

#include "telvoabstractdetect.h"

#include "logger.h"
#include "postmessagesender.h"

#include <QDateTime>

TelvoAbstractDetect::TelvoAbstractDetect(QObject *parent)
    : QObject(parent), typeName(QStringLiteral("Не определен")),
      manufactureDate(QDate::currentDate()), unit(QStringLiteral("mkm"))
{
    // Every driver announces each converted reading; connected first, so that whoever else
    // listens already sees it counted.
    connect(this, &TelvoAbstractDetect::NewMeasure, this, [this] { hasReading = true; });
}

TelvoAbstractDetect::~TelvoAbstractDetect() = default;

QString TelvoAbstractDetect::ActiveText() const
{
    return active ? QString() : QStringLiteral("(не активен)");
}

bool TelvoAbstractDetect::TakeStatusChanged()
{
    const bool was = statusChanged;
    statusChanged = false;
    return was;
}

void TelvoAbstractDetect::SetButtonState(bool pressed)
{
    if (buttonPressed) {
        if (pressed)
            emit HoldedButton();
        else
            emit ReleasedButton();
    } else if (pressed) {
        // Stamped now, while the reading is the one the same frame brought: indicators may
        // take it only later (the window may be busy while frames queue on the line).
        const qint64 at = QDateTime::currentMSecsSinceEpoch();
        // The reading goes to the spreadsheet before the indicators react.
        PostMessageSender::instance(parent())->postMeasurement(1, serialNumber, value);
        emit PressedButton(at, value);
    }
    buttonPressed = pressed;
}

void TelvoAbstractDetect::setReady(bool on, const QString &why)
{
    const bool changed = on != ready;
    ready = on;
    if (!on)
        forgetReading();
    if (serialNumber != 0 && !quiet) {
        QString line;
        if (!on && !lost && (changed || !why.isEmpty())) {
            lost = true;
            line =
                QStringLiteral("sensor lost: serial %1, port %2").arg(serialNumber).arg(PortName());
            if (!why.isEmpty())
                line += QStringLiteral("; ") + why;
        } else if (on && lost) {
            lost = false;
            line =
                QStringLiteral("sensor back: serial %1, port %2").arg(serialNumber).arg(PortName());
        }
        if (!line.isEmpty()) {
            if (Logger *log = Logger::instance())
                log->writeLine(line);
        }
    }
    if (changed)
        emit ReadyChanged(on);
}

void TelvoAbstractDetect::Reconnect() {}

void TelvoAbstractDetect::Init() {}

void TelvoAbstractDetect::Stop()
{
    emit Stopped();
}

void TelvoAbstractDetect::Release()
{
    setQuiet(true);
    Stop();
    deleteLater();
}

QString TelvoAbstractDetect::PortName()
{
    return QString();
}

void TelvoAbstractDetect::ShowSettings() {}

void TelvoAbstractDetect::WriteUserName(QString) {}

bool TelvoAbstractDetect::IsReady()
{
    return ready;
}

QString TelvoAbstractDetect::ModbusAddressText()
{
    return QString();
}

void TelvoAbstractDetect::WriteCommand(int) {}

#include "detectfactory.h"

#include "logger.h"
#include "modbusvtdetect.h"
#include "serialportlocator.h"

namespace
{

constexpr int kProbeWaitMs = 2000;
constexpr unsigned kProbeAddress = 17;

void logLine(const QString &text)
{
    if (Logger *log = Logger::instance())
        log->writeLine(text);
}

} // namespace

void DetectFactory::probeRs485(const WiredPort &port)
{
    // Links and drivers belong to the factory's parent (the main window).
    QObject *owner = parent();

    SerialPortLocator *link = nullptr;
    for (SerialPortLocator *candidate : qAsConst(links)) {
        if (candidate->portName() == port.name) {
            link = candidate;
            break;
        }
    }
    bool fresh = false;
    if (link) {
        // A line that went away and is back: the kept link opens it again.
        if (!link->isOpen() && !link->reopen())
            return;
    } else {
        link = port.extra ? new SerialPortLocator(port.name, owner)
                          : new SerialPortLocator(port.info, owner);
        if (!link->isOpen()) {
            link->closeAndDelete();
            return;
        }
        fresh = true;
    }

    ModbusVTDetect *detect =
        port.extra ? new ModbusVTDetect(port.name, owner) : new ModbusVTDetect(port.info, owner);
    detect->setModbusAddress(kProbeAddress);
    detect->setLocator(link);
    detect->Init();
    waitOrStop(kProbeWaitMs);

    const bool identified = detect->SerialNumber() != 0;
    if (identified) {
        found(detect);
        logLine(QStringLiteral("Это датчик RS-485"));
    } else {
        // Detached first, so that it sends nothing more before the deletion takes effect.
        detect->setLocator(nullptr);
        detect->deleteLater();
    }
    if (fresh) {
        if (identified)
            links.append(link);
        else
            link->closeAndDelete();
    }
}

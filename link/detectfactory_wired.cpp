#include "detectfactory.h"

#include "bepvtdetect.h"
#include "krvtdetect.h"
#include "logger.h"

namespace
{

void logLine(const QString &text)
{
    if (Logger *log = Logger::instance())
        log->writeLine(text);
}

// Extra ports are device paths the system does not list; they keep the path as name.
template <typename Driver>
Driver *createDriver(const DetectFactory::WiredPort &port, QObject *owner)
{
    if (port.extra)
        return new Driver(port.name, owner);
    return new Driver(port.info, owner);
}

} // namespace

bool DetectFactory::probeSerialDrivers(const WiredPort &port)
{
    // Drivers belong to the factory's parent (the main window), not to the factory.
    QObject *owner = parent();

    step(QStringLiteral("Датчик USB, порт ") + port.name);
    BepVTDetect *usb = createDriver<BepVTDetect>(port, owner);
    usb->Init();
    if (usb->SerialNumber() != 0) {
        forgetHeld(port);
        found(usb);
        logLine(QStringLiteral("Это датчик USB"));
        return true;
    }
    const bool refused = usb->PortRefused();
    usb->Release();
    if (refused) {
        // Another program has it: no driver of ours opens it, and the search goes on.
        noteHeld(port);
        return true;
    }
    forgetHeld(port);
    if (searching && stopRequested)
        return true;

    step(QStringLiteral("Головка КР-17, порт ") + port.name);
    KrVTDetect *head = createDriver<KrVTDetect>(port, owner);
    head->Init();
    if (head->SerialNumber() != 0) {
        found(head);
        logLine(QStringLiteral("Это измерительная головка КР-17"));
        return true;
    }
    head->Release();
    return false;
}

#include "detectfactory.h"

// Filled in when the serial drivers exist.
bool DetectFactory::probeSerialDrivers(const WiredPort &)
{
    return false;
}

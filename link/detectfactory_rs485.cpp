#include "detectfactory.h"

// Filled in when the RS-485 driver exists.
void DetectFactory::probeRs485(const WiredPort &) {}

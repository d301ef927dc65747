#include "detectfactory.h"

// Filled in when the measurement-server client exists.
void DetectFactory::findServerDetects() {}

DetectFactory::~DetectFactory() = default;

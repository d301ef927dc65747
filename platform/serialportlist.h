#pragma once

#include <QString>

// A token that changes when serial ports come or go, cheap enough to ask every half second.
// Linux: the modification times of /dev and /dev/serial/by-id (a device node added or
// removed changes its directory). Windows: the names of the listed ports, read at most
// every two seconds.
QString serialPortListStamp();

// A token that changes when the device behind a path is replaced: a link pointed anew (also
// at a pseudo-terminal of the same number, as a replug often gets) or a node made again.
QString devicePathStamp(const QString &path);

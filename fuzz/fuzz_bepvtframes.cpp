// A batch of measurement frames between two polls.
#include "bepvtprotocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    qint32 reading = 0;
    bepvt::newestFrameReading(bytes, reading);
    return 0;
}

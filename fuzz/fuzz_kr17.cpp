// The indicator head's stream, cut into reads where the first byte of each chunk says.
#include "kr17protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray buffer;
    size_t i = 0;
    while (i < size) {
        const size_t n = qMin<size_t>(size - i - 1, data[i] % 40);
        const QByteArray chunk(reinterpret_cast<const char *>(data + i + 1), int(n));
        i += n + 1;
        kr17::Frame frame;
        QByteArray received = chunk;
        while (kr17::takeFrame(buffer, received, frame))
            received.clear();
        // What stays can only be the start of a frame.
        if (buffer.size() >= kr17::kFrameSize + int(chunk.size()) + 3)
            __builtin_trap();
        const int at = kr17::findFrame(chunk);
        if (at >= 0)
            kr17::parseFrame(chunk.constData() + at);
    }
    return 0;
}

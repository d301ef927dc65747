#include "kr17protocol.h"

namespace kr17
{
namespace
{

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int digit(char c)
{
    return c - '0';
}

} // namespace

QByteArray marker()
{
    return QByteArrayLiteral("KR17");
}

int findFrame(const QByteArray &data)
{
    const int at = data.indexOf(marker());
    if (at < 0 || data.size() - at < kFrameSize)
        return -1;
    return at;
}

Frame parseFrame(const char *f)
{
    Frame frame;
    const char sign = f[4];
    const bool digits = isDigit(f[5]) && isDigit(f[6]) && isDigit(f[7]) && isDigit(f[8]);
    // A garbled digit must not pass for a reading.
    if (digits) {
        const double magnitude =
            digit(f[5]) * 100 + digit(f[6]) * 10 + digit(f[7]) + digit(f[8]) / 10.0;
        if (sign == '+' || sign == '>') {
            frame.hasValue = true;
            frame.value = float(magnitude);
        } else if (sign == '-' || sign == '<') {
            frame.hasValue = true;
            frame.value = -float(magnitude);
        }
    }
    if (sign == '=') {
        frame.hasValue = true;
        frame.value = 0;
    }
    frame.buttonPressed = f[9] == 'F';
    const int serialAt[] = {10, 11, 13, 14, 15};
    frame.hasSerial = true;
    for (int at : serialAt) {
        if (!isDigit(f[at])) {
            frame.hasSerial = false;
            break;
        }
        frame.serialNumber = frame.serialNumber * 10 + digit(f[at]);
    }
    if (!frame.hasSerial)
        frame.serialNumber = 0;
    if (isDigit(f[10]) && isDigit(f[11]))
        frame.yearDigits = digit(f[10]) * 10 + digit(f[11]);
    return frame;
}

bool takeFrame(QByteArray &buffer, const QByteArray &received, Frame &frame)
{
    buffer.append(received);
    const int at = buffer.indexOf(marker());
    if (at < 0) {
        // Keep only a tail that may be the start of a marker split across reads.
        const int keep = qMin(buffer.size(), int(marker().size()) - 1);
        buffer = buffer.right(keep);
        return false;
    }
    if (buffer.size() - at < kFrameSize) {
        if (at > 0)
            buffer.remove(0, at);
        return false;
    }
    frame = parseFrame(buffer.constData() + at);
    buffer.remove(0, at + kFrameSize);
    return true;
}

} // namespace kr17

#pragma once

#include <QByteArray>
#include <QDate>

// The 16-byte ASCII frame the indicator-head module streams on its own.
namespace kr17
{

constexpr int kFrameSize = 16;

struct Frame {
    bool hasValue = false; // sign '+', '>', '-', '<' or '=' and digits in place
    float value = 0;
    bool buttonPressed = false;
    bool hasSerial = false; // all five serial digits are digits
    int serialNumber = 0;
    int yearDigits = 0;
    QDate manufactureDate() const { return QDate(2000 + yearDigits, 1, 1); }
};

QByteArray marker();

// Offset of the first marker followed by a whole frame, -1 when there is none.
int findFrame(const QByteArray &data);

// Decodes a whole frame starting at its marker (at least kFrameSize bytes).
Frame parseFrame(const char *frame);

// Appends newly received bytes. When the buffer now holds a whole frame behind its first
// marker, decodes it, removes it with what came before it and returns true; call again (with
// nothing received) for the frames behind it, which came in the same read after a stall.
// Otherwise keeps only what can still become a frame (from the marker on, or the last bytes
// that may begin one).
bool takeFrame(QByteArray &buffer, const QByteArray &received, Frame &frame);

} // namespace kr17

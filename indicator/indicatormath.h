#pragma once

#include <QString>
#include <QStringList>

// The arithmetic of an indicator, free of windows and scenes so that it can be checked alone.

enum class InputFormat {
    SignedInteger = 0,
    UnsignedInteger = 1,
    SignedDecimal = 2,
    UnsignedDecimal = 3,
};

struct InputFieldValue {
    QString error;
    int intValue = 0;
    float realValue = 0;
    // The same number as the operator typed it, before the narrowing to float: what the scene
    // and the files keep, so that 20.1 stays 20.1 and not 20.100000381469727.
    double typedValue = 0;
};

// Checks the text of an input field; a decimal comma is accepted.
InputFieldValue parseInputField(const QString &text, InputFormat format, int maxDecimals);

// A number as a field shows it: plain decimal digits, no exponent, at most maxDecimals after
// the point.
QString decimalText(double value, int maxDecimals);

// The text of a number stored from the scene (a division value, an acceptance boundary) as its
// field should show it. Files of earlier versions hold the number widened from float
// (0.004999999888241291 for 0.005): a text with more decimals than the field takes, with an
// exponent, or that is exactly a float with more than 7 significant digits, is rounded to
// float's 7 significant digits. Other texts stay as they are.
QString typedFieldText(const QString &stored, int maxDecimals);

// Reading in micrometres to the unit of the conversion code (0 mkm, 1 mm, 2 inch, 3 arc sec).
float convertUnit(float value, int transGauge);

// One channel of the formula: factor * (reading - zero shift) + increment, the shift taken
// in the same unit as the reading. An unbound channel gives only its increment.
float channelValue(bool bound, float reading, float zeroShift, double factor, double increment,
                   int transGauge);

// (channel 1 + channel 2) / divider + preset, in single precision.
float formulaResult(float channel1, float channel2, float divider, float beforeSet);

// Decimal places (0..5) of a division value rounded to five decimals.
int divisionDecimals(float f);

// Moving mean over the last `count` results of a fixed buffer (100000 ms / 50 ms).
class MovingAverage
{
public:
    static constexpr int capacity = 2000;
    static constexpr int maxPeriod = 100000;
    static constexpr int tick = 50;

    MovingAverage();
    // Averaging period in ms; clears the part of the buffer that the new count uses. The mean
    // is taken over the results pushed since a clear, never over the cleared zeros: those were
    // not measured.
    void setPeriod(int periodMs);
    int count() const { return averageCount; }
    // Takes a new result and returns the published mean.
    float push(float r);
    // The mean push(r) would publish now, without taking r in: a result between two ticks.
    float with(float r) const;
    void clear();

private:
    int averageCount = 1;
    int filled = 0; // results pushed since the last clear, at most averageCount
    float buffer[capacity];
};

// The tolerance band as changeLimit decides it.
struct LimitDecision {
    float upper = 0;
    float lower = 0;
    bool store = false;    // upper > lower: write both to the scene
    bool equal = false;    // warn: limits equal within 1e-5 relative
    bool reversed = false; // warn: upper below lower
};
LimitDecision decideLimits(bool upperOk, float upper, bool lowerOk, float lower);

// The "Дискретность" list: entries per unit code, and the mapping between list index and the
// number of displayed decimals.
QStringList resolutionEntries(int unitCode);
QString resolutionKey(int unitCode);
int accuracyForIndex(int unitCode, int index, int currentAccuracy);
int indexForAccuracy(int unitCode, int accuracy);

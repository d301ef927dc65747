#pragma once

#include "journal.h"
#include "processstats.h"

#include <QVariant>
#include <QVariantMap>

// What the journal keeps of a measurement of the scene's table, and back. A table element is
// { time, meas, jid } in single mode and { time, min, max, deviation, jid } in range mode.
struct MeasurementContext
{
    int indicator = 0;
    QString name; // the indicator's name field
    QString unit;
    bool dopusk = false; // tolerance control on: limits and a verdict are kept
    double lowLimit = 0;
    double highLimit = 0;
    // Decimals shown: the values kept are those the digits denote. Below 0: not known, the
    // values are kept as given.
    int accuracy = -1;
    double spreadLimit = stats::none(); // range mode: the spread's upper bound; NaN: highLimit
    bool checkPositions = false;        // range mode: min and max against the limits too
};

// The limits a measurement of this context is judged by (range mode as the row says).
stats::Limits limitsOf(const MeasurementContext &context, bool rangeMode);

// "out" when the part is out by the one rule of stats::Limits (a single reading at or beyond
// a limit; a range measurement by its spread and, where that check is on, its extremes),
// "in" otherwise, empty while tolerance control is off.
QString measurementVerdict(const JournalRow &row, const stats::Limits &limits);

// The values as shown (shownValue at the context's accuracy), and the verdict on them.
JournalRow journalRowOf(const QVariantMap &element, const MeasurementContext &context);
QVariantMap tableElementOf(const JournalRow &row);

// A scene value handed over as a JavaScript object reads as a plain map.
QVariantMap plainMap(const QVariant &value);
QVariantList plainList(const QVariant &value);

#pragma once

#include <QByteArray>

// Developer measurements, off unless the environment variable TELVO_PROBE names a file: lines
// "<kind> <monotonic ms> <text>" that a benchmark matches with its own clock (the same
// CLOCK_MONOTONIC). Nothing is measured or written when it is unset.
namespace DevProbe
{
bool enabled();
double nowMs();
void line(const char *kind, const QByteArray &text);
// "block <ms> <gap>" for each turn of the GUI thread's event loop that came more than a few
// milliseconds late: how long input and timers waited.
void watchLoop();
} // namespace DevProbe

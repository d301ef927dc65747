#pragma once

#include <QByteArray>
#include <QString>

// Numbers as the operator is shown them. Results are computed in single precision, but what
// a record keeps (journal, files, posts, statistics) is the decimal the digits showed, not
// the binary tail of the float behind it.

// The text of a value with exactly n decimals, as the scenes' round10 writes it (JavaScript
// Math.round and number-to-text conversion).
QString round10(double value, int n);
// The same, appended to a byte buffer (ASCII only).
void appendRound10(QByteArray &out, double value, int n);
// JavaScript's Number.prototype.toString() for a double.
void appendJsNumber(QByteArray &out, double v);

// The number that round10(value, decimals) denotes: 17.3 for the float 17.299999237...
// shown with one decimal, 0 (never -0) for -0.04. Agrees with the text for every value; one
// too large to have decimals (2^53 and beyond) is itself.
double shownValue(double value, int decimals);

// The double of the shortest decimal that reads back as the float: 17.3 for the reading
// 17.3f, whose own double is 17.299999237060547. For values no digits were chosen for
// (live sensor readings).
double floatDecimal(float value);

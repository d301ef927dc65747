// Text the operator types into an indicator field: every format and decimal limit; an
// accepted value must be finite and match what the field allows.
#include "indicatormath.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const InputFormat format = InputFormat(data[0] & 3);
    const int maxDecimals = (data[0] >> 2) % 9 - 1; // -1 .. 7
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), int(size - 1));
    const InputFieldValue v = parseInputField(text, format, maxDecimals);
    if (!v.error.isEmpty())
        return 0;
    if (!std::isfinite(v.realValue))
        __builtin_trap();
    const bool isUnsigned =
        format == InputFormat::UnsignedInteger || format == InputFormat::UnsignedDecimal;
    if (isUnsigned && (v.realValue < 0 || v.intValue < 0))
        __builtin_trap();
    if ((format == InputFormat::SignedInteger || format == InputFormat::UnsignedInteger) &&
        float(v.intValue) != v.realValue)
        __builtin_trap();
    // Arithmetic the indicator does with accepted values must not trap either.
    divisionDecimals(v.realValue);
    convertUnit(v.realValue, data[0] & 3);
    return 0;
}

#pragma once
// Number texts in the user's regional format, for the few texts on screen that follow it (zoom
// captions). Files, settings and protocols never use this: they take platform/classlib's texts.

#include <QString>
#include <cstdint>

namespace platform
{

// Fixed notation with `decimals` decimals and the user's decimal separator
// (platform/classlib/UserDecimal.h: the process's numeric locale), no thousands separator.
QString FormatUserFixed(double value, int32_t decimals);

} // namespace platform

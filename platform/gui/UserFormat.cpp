#include "platform/gui/UserFormat.h"

#include "platform/classlib/UserDecimal.h"

namespace platform
{

QString FormatUserFixed(double value, int32_t decimals)
{
    // One separator for every text that follows the user's format: the one of the process's
    // numeric locale (Qt sets it from the user's environment at start), or the tests' own.
    return QString::fromStdString(UserFixed(value, decimals));
}

} // namespace platform

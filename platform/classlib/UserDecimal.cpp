#include "platform/classlib/UserDecimal.h"

#include "platform/classlib/FloatText.h"

#include <atomic>
#include <langinfo.h>

namespace platform
{

namespace
{

std::atomic<char> gInjected{'\0'};

} // namespace

char UserDecimalSeparator()
{
    if (const char c = gInjected.load())
        return c;
    const char* radix = nl_langinfo(RADIXCHAR);
    // A separator of more than one byte (none of the usual locales) falls back to the point.
    return radix && radix[0] != '\0' && radix[1] == '\0' ? radix[0] : '.';
}

void SetUserDecimalSeparator(char separator)
{
    gInjected.store(separator);
}

std::string UserFixed(double value, int digits)
{
    std::string text = FormatFixed(value, digits);
    const char separator = UserDecimalSeparator();
    if (separator != '.')
        for (char& c : text)
            if (c == '.')
                c = separator;
    return text;
}

} // namespace platform

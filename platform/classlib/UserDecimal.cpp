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
    return WithUserDecimalSeparator(FormatFixed(value, digits));
}

std::string WithUserDecimalSeparator(std::string text)
{
    const char separator = UserDecimalSeparator();
    if (separator == '.')
        return text;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (size_t i = 1; i + 1 < text.size(); ++i)
        if (text[i] == '.' && digit(text[i - 1]) && digit(text[i + 1]))
            text[i] = separator;
    return text;
}

} // namespace platform

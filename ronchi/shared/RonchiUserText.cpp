/*
 * Formats a pattern piece by piece so that a separator other than '.' reaches the floating-point
 * numbers alone; a point in the pattern or in a string argument stays as it is. A pattern it
 * cannot walk through goes whole to the platform formatter.
 */
#include "ronchi/shared/RonchiUserText.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/UserDecimal.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace ronchi
{

std::string UserFormat(const std::string& pattern, std::initializer_list<platform::TFormatArg> args, char separator)
{
    if (separator == '.')
        return platform::Format(pattern, args);
    const std::vector<platform::TFormatArg> list(args);
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < pattern.size(); ++i)
    {
        if (pattern[i] != '%')
        {
            out += pattern[i];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%')
        {
            out += '%';
            ++i;
            continue;
        }
        // One conversion: "%" [index ":"] ["-"] [width] ["." precision] type.
        size_t end = i + 1;
        while (end < pattern.size() && !std::isalpha(static_cast<unsigned char>(pattern[end])))
            ++end;
        if (end >= pattern.size())
            return platform::Format(pattern, args); // let the formatter report the broken pattern
        std::string directive = pattern.substr(i, end + 1 - i);
        const size_t colon = directive.find(':');
        if (colon != std::string::npos)
        {
            // An explicit index also moves the running position: after "%1:d" a plain "%d" takes
            // argument 2, counted from 0. The index is cut out because the value is formatted from
            // a list of one.
            next = std::stoul(directive.substr(1, colon - 1));
            directive = "%" + directive.substr(colon + 1);
        }
        // With too few arguments the pieces built so far are dropped and the formatter gets the
        // whole pattern.
        if (next >= list.size())
            return platform::Format(pattern, args);
        std::string piece = platform::Format(directive, {list[next++]});
        if (std::strchr("fgeFGE", pattern[end]) != nullptr)
            for (char& c : piece)
                if (c == '.')
                    c = separator;
        out += piece;
        i = end;
    }
    return out;
}

std::string UserFormat(const std::string& pattern, std::initializer_list<platform::TFormatArg> args)
{
    return UserFormat(pattern, args, platform::UserDecimalSeparator());
}

} // namespace ronchi

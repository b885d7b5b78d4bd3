/*
 * Reads floats from settings files with either decimal separator. Both classes fetch the raw text
 * through the inherited ReadString and pass it to ParseIniFloat, so a missing key arrives as empty
 * text and yields the caller's default.
 */
#include "capture/core/uIniFiles.h"

#include "platform/classlib/FloatText.h"
#include "platform/classlib/Strings.h"

#include <algorithm>

namespace capture
{

double ParseIniFloat(std::string_view text, double def)
{
    std::string s = platform::Trim(text);
    double value = 0;
    if (platform::TryStrToFloat(s, value))
        return value;
    // With a comma as decimal separator a point is no part of a number (no thousands separator).
    if (s.find('.') == std::string::npos)
    {
        // `1,5` becomes `1.5`; `1,2,3` becomes `1.2.3`, which the second try refuses.
        std::replace(s.begin(), s.end(), ',', '.');
        if (platform::TryStrToFloat(s, value))
            return value;
    }
    return def;
}

TQvIniFile::TQvIniFile(std::string fileName) : TIniFile(std::move(fileName)) {}

double TQvIniFile::ReadFloat(std::string_view section, std::string_view key, double def) const
{
    return ParseIniFloat(ReadString(section, key, ""), def);
}

TQvMemIniFile::TQvMemIniFile(std::string fileName) : TMemIniFile(std::move(fileName)) {}

double TQvMemIniFile::ReadFloat(std::string_view section, std::string_view key, double def) const
{
    return ParseIniFloat(ReadString(section, key, ""), def);
}

} // namespace capture

/*
 * Reads floats from INI text with either decimal separator and saves the settings by replacing the
 * whole file. Both classes share ParseIniFloat and WriteDurably; they differ in that TQvIniFile
 * saves after each change made through its overrides, while TQvMemIniFile waits for an UpdateFile
 * call.
 */
#include "capture/devices/uIniFiles.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"

#include <algorithm>

namespace capture
{
namespace
{

// An INI object without a file name lives in memory only, so saving it does nothing and is no
// error.
void WriteDurably(const platform::TMemIniFile& ini)
{
    if (ini.FileName().empty())
        return;
    std::string error;
    if (!platform::ReplaceFileContents(ini.FileName(), ini.GetText(), &error))
        throw platform::EInOutError(error);
}

} // namespace

double ParseIniFloat(std::string_view text, double def)
{
    std::string s = platform::Trim(text);
    double value = 0;
    if (platform::TryStrToFloat(s, value))
        return value;
    // With a comma as decimal separator a point is no part of a number (no thousands separator).
    if (s.find('.') == std::string::npos)
    {
        // "1,5" becomes "1.5" and is read as 1.5; "1,2,3" becomes "1.2.3", fails again and gives
        // `def`.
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

void TQvIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    // Memory is changed first because UpdateFile writes out the full contents. If that write
    // throws, the new value stays in memory.
    TMemIniFile::WriteString(section, key, value);
    UpdateFile();
}

void TQvIniFile::EraseSection(std::string_view section)
{
    TMemIniFile::EraseSection(section);
    UpdateFile();
}

void TQvIniFile::DeleteKey(std::string_view section, std::string_view key)
{
    TMemIniFile::DeleteKey(section, key);
    UpdateFile();
}

void TQvIniFile::UpdateFile() const
{
    WriteDurably(*this);
}

TQvMemIniFile::TQvMemIniFile(std::string fileName) : TMemIniFile(std::move(fileName)) {}

double TQvMemIniFile::ReadFloat(std::string_view section, std::string_view key, double def) const
{
    return ParseIniFloat(ReadString(section, key, ""), def);
}

void TQvMemIniFile::UpdateFile() const
{
    WriteDurably(*this);
}

} // namespace capture

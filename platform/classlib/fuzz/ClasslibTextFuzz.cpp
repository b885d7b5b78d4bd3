// Outside texts through the class library's readers: INI text (a rewrite must read back the
// same), number texts (success means a finite value) and format patterns (no crash).

#include "platform/classlib/FloatText.h"
#include "platform/classlib/IniFiles.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    platform::TMemIniFile ini;
    ini.SetText(text);
    const std::string written = ini.GetText();
    platform::TMemIniFile again;
    again.SetText(written);
    if (again.GetText() != written)
        std::abort();
    for (const std::string& section : ini.ReadSections())
        for (const std::string& key : ini.ReadSection(section))
        {
            double f = 0;
            if (platform::TryStrToFloat(ini.ReadString(section, key, ""), f) && !std::isfinite(f))
                std::abort();
            (void)ini.ReadBool(section, key, false);
        }

    double v = 0;
    if (platform::TryStrToFloat(text, v))
    {
        if (!std::isfinite(v))
            std::abort();
        double back = 0;
        if (!platform::TryStrToFloat(platform::FloatToStr(v), back) && std::fabs(v) < 1.7976931348623e308)
            std::abort();
    }
    if (size < 64)
        (void)platform::FormatFloat(text, 1234.5678);
    return 0;
}

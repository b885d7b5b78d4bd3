/*
 * Converts a frame's quality measures to and from one line of semicolon-separated key=value pairs,
 * and an image's use to and from a fixed word. Writer and reader walk the same table of measures,
 * so a new entry there reaches both; the star count is an integer and is handled apart. A record
 * that is not valid becomes empty text, and blank text reads back as the default record.
 */
#include "services/shared/OrvoFrameQualityText.h"

#include "platform/classlib/FloatText.h"
#include "platform/classlib/Strings.h"

#include <cmath>

namespace suite
{

namespace
{

constexpr int kMeasureDigits = 7;

struct TMeasureKey
{
    const char* Name; // as written; the reader compares it lower-cased
    double TOrvoFrameQuality::*Field;
};

constexpr TMeasureKey kMeasures[] = {
    {"Hfr", &TOrvoFrameQuality::Hfr},     {"Fwhm", &TOrvoFrameQuality::Fwhm}, {"Ecc", &TOrvoFrameQuality::Ecc},
    {"Sharp", &TOrvoFrameQuality::Sharp}, {"Bg", &TOrvoFrameQuality::Bg},     {"Noise", &TOrvoFrameQuality::Noise},
    {"Peak", &TOrvoFrameQuality::Peak},   {"Sat", &TOrvoFrameQuality::Sat},   {"Score", &TOrvoFrameQuality::Score},
};

// Indexed by the numeric value of TOrvoImageUse in both directions, so the order must match the
// enum.
const char* const kUseTexts[] = {"used", "reference", "rejected-quality", "rejected-manual", "stacked"};

std::string MeasureText(double v)
{
    // NaN and infinities leave the value empty, as in "Hfr=;".
    return std::isfinite(v) ? platform::FormatGeneral(v, kMeasureDigits) : std::string();
}

double MeasureValue(std::string_view text)
{
    double v = 0;
    return platform::TryStrToFloat(text, v) ? v : std::numeric_limits<double>::quiet_NaN();
}

// Rounded half to even; NaN gives 0 and values beyond the 32-bit range stop at its ends.
int32_t StarCount(double v)
{
    if (std::isnan(v))
        return 0;
    // The range is tested before the cast because converting an out-of-range double to int32_t is
    // undefined; infinities stop here too.
    if (v <= double(INT32_MIN))
        return INT32_MIN;
    if (v >= double(INT32_MAX))
        return INT32_MAX;
    return static_cast<int32_t>(platform::Round(v));
}

} // namespace

TOrvoFrameQuality DefaultFrameQuality()
{
    return TOrvoFrameQuality{};
}

std::string FrameQualityToText(const TOrvoFrameQuality& Quality)
{
    if (!Quality.Valid)
        return {};
    std::string text = "Stars=" + std::to_string(Quality.Stars);
    for (const auto& m : kMeasures)
        text += std::string(";") + m.Name + "=" + MeasureText(Quality.*m.Field);
    return text;
}

TOrvoFrameQuality FrameQualityFromText(std::string_view Text)
{
    const std::string trimmed = platform::Trim(Text);
    TOrvoFrameQuality q = DefaultFrameQuality();
    if (trimmed.empty())
        return q;
    // Any non-blank text makes the record valid, even if no key in it is known.
    q.Valid = true;
    // A view into trimmed, which must outlive the loop.
    std::string_view rest = trimmed;
    for (;;)
    {
        const size_t semi = rest.find(';');
        const std::string_view part = rest.substr(0, semi);
        const size_t eq = part.find('=');
        // Parts without a key or '=' are skipped: "Hfr=2.5;;=3;Ecc" sets just Hfr. When a key
        // repeats, the last one wins.
        if (eq != std::string_view::npos && eq > 0)
        {
            const std::string key = platform::LowerCase(part.substr(0, eq));
            const std::string_view value = part.substr(eq + 1);
            if (key == "stars")
                q.Stars = StarCount(MeasureValue(value));
            for (const auto& m : kMeasures)
            {
                if (key == platform::LowerCase(m.Name))
                    q.*m.Field = MeasureValue(value);
            }
        }
        if (semi == std::string_view::npos)
            break;
        rest.remove_prefix(semi + 1);
    }
    return q;
}

std::string ImageUseText(TOrvoImageUse Use)
{
    const auto i = static_cast<size_t>(Use);
    // A negative value wraps to a huge index, so it also falls back to "used".
    return i < std::size(kUseTexts) ? kUseTexts[i] : kUseTexts[0];
}

TOrvoImageUse ImageUseFromText(std::string_view Text)
{
    for (size_t i = 0; i < std::size(kUseTexts); ++i)
    {
        if (platform::SameText(Text, kUseTexts[i]))
            return static_cast<TOrvoImageUse>(i);
    }
    return TOrvoImageUse::oiuUsed;
}

} // namespace suite

/*
 * Plain functions that turn texts, flags and pixel sizes into the decisions and strings a window
 * needs, without touching a widget. They share no state, so they can be called in any order; a few
 * build on each other, as the number message uses the float parser and the batch text uses the
 * line-break filter. Bad input is answered with a default, an empty result or a clamped value
 * instead of an error.
 */
#include "roddier/app/MainRules.h"

#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/System.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace roddier
{

bool IsRoddierSetArgument(const std::string& argument)
{
    if (argument.empty() || argument[0] == '-')
        return false;
    const std::string ext = platform::ExtractFileExt(argument);
    // Eleven is the length of the extension with its dot.
    return ext.size() == 11 && platform::SameText(ext, RoddierSetExtension);
}

std::string RoddierSetFileArgument(const std::vector<std::string>& arguments)
{
    std::string setFile;
    for (const std::string& a : arguments)
        if (IsRoddierSetArgument(a))
            setFile = a;
    return setFile;
}

// Starts with one part, so an empty value counts as one and gives none. More than seven parts are
// returned as they are.
std::vector<std::string> SelfTestInstrumentTexts(const std::string& value)
{
    std::vector<std::string> parts(1);
    for (char c : value)
        if (c == ';')
            parts.emplace_back();
        else
            parts.back() += c;
    if (parts.size() <= 6)
        parts.clear();
    return parts;
}

// "1,5" gives 1.5, but "1,234" gives 1.234: a comma never groups thousands.
double ParseFloatDefault(const std::string& text, double defaultValue)
{
    std::string t = platform::Trim(text);
    std::replace(t.begin(), t.end(), ',', '.');
    double value = 0;
    return platform::TryStrToFloat(t, value) ? value : defaultValue;
}

std::string NotANumberText(const std::string& name, const std::string& text)
{
    const std::string t = platform::Trim(text);
    // NaN as the default marks failure, since the parser gives NaN for no readable text.
    if (t.empty() || !std::isnan(ParseFloatDefault(t, std::numeric_limits<double>::quiet_NaN())))
        return {};
    return platform::Format("%s: \"%s\" is not a number.", {name, t});
}

int32_t ParseIntDefault(const std::string& text, int32_t defaultValue)
{
    int32_t value = 0;
    return platform::TryIniStrToInt(platform::Trim(text), value) ? value : defaultValue;
}

// The early return also keeps an invalid aperture out of the division. 1000 mm over 200 mm gives
// f/5.000.
std::string DerivedValuesText(bool instrumentValid, const TRoddierInstrument& in)
{
    if (!instrumentValid)
        return "Derived values: enter valid instrument parameters.";
    return platform::Format("Derived values: f/%.3f, effective pixel %.3f um, wavelength %.1f nm.",
                            {in.FocalLengthMm / in.ApertureMm, in.PixelSizeUm * in.Binning, in.WavelengthNm});
}

std::string LineBreaksAsBlanks(const std::string& text)
{
    // The pair goes first, otherwise CR LF would become two blanks.
    std::string t = platform::ReplaceAll(text, "\r\n", " ");
    std::replace(t.begin(), t.end(), '\n', ' ');
    std::replace(t.begin(), t.end(), '\r', ' ');
    return t;
}

std::string BatchMessageText(const std::string& caption, const std::string& message)
{
    return caption + ": " + LineBreaksAsBlanks(message);
}

double ClampSorTolerance(double value)
{
    // NaN needs its own test: it fails every comparison, and std::min would hand it back.
    if (std::isnan(value) || value < 0)
        return 0;
    return std::min(value, 0.1);
}

std::string WithWaitNote(const std::string& caption, const std::string& note)
{
    return caption + "   *** " + note + " ***";
}

int32_t SorEdgeIndexOf(bool folding, bool robust)
{
    if (!folding)
        return 0;
    return robust ? 2 : 1;
}

// Inverse of SorEdgeIndexOf; an index other than 1 or 2 switches both off.
void SorEdgeSwitchesOf(int32_t index, bool& folding, bool& robust)
{
    folding = index == 1 || index == 2;
    robust = index == 2;
}

TActionStates ComputeActionStates(const TActionInputs& in)
{
    TActionStates s;
    const bool both = in.IntraLoaded && in.ExtraLoaded;
    s.LoadExtra = in.IntraLoaded;
    s.Register = both;
    // With registration on, the pair check alone decides; equal sizes matter only without it.
    s.CalculateWavefront = in.RegisterOn ? !in.PairProblem : both && in.EqualSizes;
    s.ToolButtonRegister = in.RegisterOn && both;
    s.SolveResult = s.CalculateWavefront || in.ResultWithoutImages;
    return s;
}

std::string FileLabelText(const std::string& fileName)
{
    return fileName.empty() ? "not loaded" : platform::ExtractFileName(fileName);
}

int32_t SplitPanelWidth(TSplitKind kind, int32_t available, double ratio, int32_t gridNeed)
{
    const int32_t a = std::max(available, 0);
    const int32_t w = int32_t(platform::Round(a * (std::isfinite(ratio) ? ratio : 0.5)));
    switch (kind)
    {
    case TSplitKind::skExtraImage:
        // The a / 2 terms keep the lower bound from passing the upper one, as std::clamp requires:
        // 200 available gives 100 for both.
        return std::clamp(w, std::min(150, a / 2), std::max(a - 150, a / 2));
    // With 1100 available, ratio 0.7 and need 350, 770 is cut to 750.
    case TSplitKind::skWavefront:
        // "At least 300" wins over the grid's need when the page is narrow.
        return std::max(300, std::min(w, a - std::max(280, gridNeed)));
    case TSplitKind::skRonchigram:
        return std::clamp(w, std::min(150, a / 2), std::max(a - 300, a / 2));
    }
    return w;
}

// The minimum wins on a low page: height 300 gives 160, then 100, then 180.
int32_t Page4UpperHeight(int32_t pageHeight)
{
    const int32_t h = int32_t(platform::Round(pageHeight * 322.0 / 604.0));
    return std::max(180, std::min(h, pageHeight - 200));
}

int32_t SquareSide(int32_t width, int32_t height)
{
    return std::max(32, std::min(width, height));
}

int32_t InterferogramWidth(int32_t wavefrontPanelWidth)
{
    return int32_t(platform::Round(wavefrontPanelWidth * 305.0 / 710.0));
}

std::vector<std::string> WisdomLegacyCandidates()
{
    // The class library's per-user folder of a program is the XDG configuration folder named
    // after it.
    std::string configHome = platform::GetEnv("XDG_CONFIG_HOME").value_or("");
    // An unset or relative folder is replaced by .config under HOME.
    if (configHome.empty() || configHome[0] != '/')
        configHome = platform::GetEnv("HOME").value_or("") + "/.config";
    return {framework::ProgramDir() + RoddierWisdomName,
            platform::IncludeTrailingPathDelimiter(configHome) + RoddierProgramName + "/" + RoddierWisdomName,
            framework::ConfigSiblingDir(RoddierLegacySiblingFolder) + RoddierWisdomName};
}

std::string VersionTextOf(const std::string& fileVersion, const std::string& productVersion)
{
    std::string v = platform::Trim(fileVersion);
    if (v.empty())
        v = platform::Trim(productVersion);
    if (v.empty())
        v = "not specified";
    return v.substr(0, 255);
}

} // namespace roddier

#include "roddier/shared/RoddierCore.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Strings.h"

#include <cmath>
#include <cstdlib>

namespace roddier
{

namespace
{

std::mutex& SolverMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string_view EnvText(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

// The unit's initialisation: the environment applies before any solve.
[[maybe_unused]] const bool settingsApplied = (InitRoddierCoreSettings(), true);

} // namespace

TRoddierSolverHold::TRoddierSolverHold() : lock_(SolverMutex()) {}

void InitRoddierCoreSettings()
{
    ApplyRoddierCoreSettings(EnvText("RODDIER_SOR_EDGE"), EnvText("RODDIER_SOR_OMEGA"),
                             EnvText("RODDIER_SOR_EDGE_INNER"));
}

void ApplyRoddierCoreSettings(std::string_view edge, std::string_view omega, std::string_view edgeInner)
{
    const std::string edgeMode = platform::LowerCase(edge);
    if (edgeMode.starts_with("legacy"))
        SorEdgeFold = false;
    else if (edgeMode.starts_with("fold") || edgeMode.starts_with("robust"))
    {
        SorEdgeFold = true;
        SorEdgeRobust = edgeMode.starts_with("robust");
    }

    const std::string omegaMode = platform::LowerCase(omega);
    if (omegaMode == "auto")
        SorAutoOmega = true;
    else if (omegaMode == "legacy")
        SorAutoOmega = false;
    else if (!omegaMode.empty())
    {
        // A comma or a point as the decimal separator; a text that is no number is ignored.
        double value = 0;
        if (framework::TryStrToFloatDot(omegaMode, value))
            SorFixedOmega = value;
    }

    if (edgeInner == "0")
        SorEdgeInner = false;

    // "robust:12": the margin after the first colon, whatever the mode word. It is read with the
    // point only (blanks around it allowed); a margin that is no number is ignored.
    const size_t colon = edge.find(':');
    if (colon != std::string_view::npos)
    {
        double margin = 0;
        if (platform::TryStrToFloat(platform::Trim(edge.substr(colon + 1, 32)), margin))
            SorEdgeMargin = margin;
    }
}

void MakeAnnularMask(TByteMask& mask, int32_t width, int32_t height, double cx, double cy, double rOuter, double rInner)
{
    // The negated form also refuses NaN radii.
    if (!(rOuter > 0 && rInner >= 0 && rOuter > rInner))
        throw platform::Exception("Invalid pupil-mask radii.");
    mask.Assign(height, width, 0);
    const double outer2 = rOuter * rOuter;
    const double inner2 = rInner * rInner;
    for (int32_t y = 0; y < mask.Height(); ++y)
    {
        uint8_t* row = mask[y];
        const double dy = y - cy;
        for (int32_t x = 0; x < mask.Width(); ++x)
        {
            const double dx = x - cx;
            const double d2 = dx * dx + dy * dy;
            row[x] = (d2 >= inner2 && d2 <= outer2) ? 1 : 0;
        }
    }
}

void MakeDiscMask(TByteMask& mask, int32_t width, int32_t height, double cx, double cy, double r)
{
    MakeAnnularMask(mask, width, height, cx, cy, r, 0);
}

double CountMask(const TByteMask& mask)
{
    size_t count = 0;
    for (const uint8_t v : mask.Values())
        count += v != 0;
    return double(count);
}

void Rotate180(TDoubleImage& dst, const TDoubleImage& src)
{
    const int32_t w = src.Width();
    const int32_t h = src.Height();
    TDoubleImage out(h, w);
    for (int32_t y = 0; y < h; ++y)
    {
        const double* in = src[y];
        double* row = out[h - 1 - y];
        for (int32_t x = 0; x < w; ++x)
            row[w - 1 - x] = in[x];
    }
    // Built aside, so that Rotate180(a, a) turns a in place as well.
    dst = std::move(out);
}

std::string FormatFloatOrNA(std::string_view pattern, double value)
{
    if (!std::isfinite(value))
        return "n/a";
    return platform::FormatFloat(pattern, value);
}

} // namespace roddier

/*
 * Runs a reconstruction from an image pair to a wavefront and keeps the state shared between
 * solves. SolvePair checks the inputs, builds the curvature signal, integrates it with RunSor,
 * fits the Zernike modes and, for a double pass, halves the result. Settings, solver and last
 * diagnostics each have their own mutex, so reading settings or the last record does not wait for
 * a running solve. Overloads without a hold take the solver lock themselves; code already inside a
 * hold must call the overloads that accept it.
 */
#include "roddier/shared/RoddierCore.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Strings.h"
#include "roddier/shared/RoddierCurvature.h"
#include "roddier/shared/RoddierProfiler.h"
#include "roddier/shared/RoddierSor.h"
#include "roddier/shared/RoddierZernike.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace roddier
{

namespace
{

// The shared objects are function-local statics because settingsApplied below uses them during
// static initialisation; built on first use, they exist whatever the order of the units. The mutex
// is not recursive, so a thread that owns a hold must not construct another.
std::mutex& SolverMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::mutex& SettingsMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::mutex& LastRunMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The last published diagnostics, guarded by LastRunMutex.
TSorRunRecord& LastRun()
{
    static TSorRunRecord run;
    return run;
}

// The process's current settings, guarded by SettingsMutex.
TRoddierSolverSettings& CurrentRecord()
{
    static TRoddierSolverSettings settings;
    return settings;
}

std::string_view EnvText(const char* name)
{
    // The view points into the environment's own storage and is meant to be used at once, not
    // kept.
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

// The environment's texts applied to one record.
void ApplyCoreTexts(TRoddierSolverSettings& s, std::string_view edge, std::string_view omega,
                    std::string_view edgeInner)
{
    // Only the start of the word counts, so "robust:12" still selects robust. "fold" switches the
    // sector repair off, "legacy" leaves that flag as it was, and an empty text changes neither.
    const std::string edgeMode = platform::LowerCase(edge);
    if (edgeMode.starts_with("legacy"))
        s.SorEdgeFold = false;
    else if (edgeMode.starts_with("fold") || edgeMode.starts_with("robust"))
    {
        s.SorEdgeFold = true;
        s.SorEdgeRobust = edgeMode.starts_with("robust");
    }

    const std::string omegaMode = platform::LowerCase(omega);
    if (omegaMode == "auto")
        s.SorAutoOmega = true;
    else if (omegaMode == "legacy")
        s.SorAutoOmega = false;
    else if (!omegaMode.empty())
    {
        // A comma or a point as the decimal separator; a text that is no number is ignored.
        double value = 0;
        // A number fills SorFixedOmega alone; SorAutoOmega keeps its value.
        if (framework::TryStrToFloatDot(omegaMode, value))
            s.SorFixedOmega = value;
    }

    // Only the exact text "0" counts, and nothing here turns the flag back on.
    if (edgeInner == "0")
        s.SorEdgeInner = false;

    // "robust:12": the margin after the first colon, whatever the mode word. It is read with the
    // point only (blanks around it allowed); a margin that is no number is ignored.
    const size_t colon = edge.find(':');
    if (colon != std::string_view::npos)
    {
        double margin = 0;
        // At most 32 characters after the colon are read. A colon at the very end gives an empty
        // text, since substr accepts a start equal to the length.
        if (platform::TryStrToFloat(platform::Trim(edge.substr(colon + 1, 32)), margin))
            s.SorEdgeMargin = margin;
    }
}

// The unit's initialisation: the environment applies before any solve.
[[maybe_unused]] const bool settingsApplied = (InitRoddierCoreSettings(), true);

} // namespace

// The default argument is evaluated before the lock is taken, so a solve that has to wait uses the
// settings from when it began waiting. It also means the settings lock is already released when
// the solver lock is requested, so the two are not nested here.
TRoddierSolverHold::TRoddierSolverHold(const TRoddierSolverSettings& settings)
    : lock_(SolverMutex()), settings_(settings)
{
}

TRoddierSolverSettings CurrentSolverSettings()
{
    const std::lock_guard<std::mutex> lock(SettingsMutex());
    // The copy is made before the guard releases the lock, so no half-written record is returned.
    return CurrentRecord();
}

void SetSolverSettings(const TRoddierSolverSettings& settings)
{
    const std::lock_guard<std::mutex> lock(SettingsMutex());
    CurrentRecord() = settings;
}

void ChangeSolverSettings(const std::function<void(TRoddierSolverSettings&)>& change)
{
    const std::lock_guard<std::mutex> lock(SettingsMutex());
    // If `change` throws, the lock is released but the edits already made stay in the record.
    change(CurrentRecord());
}

void InitRoddierCoreSettings()
{
    ApplyRoddierCoreSettings(EnvText("RODDIER_SOR_EDGE"), EnvText("RODDIER_SOR_OMEGA"),
                             EnvText("RODDIER_SOR_EDGE_INNER"));
}

void ApplyRoddierCoreSettings(std::string_view edge, std::string_view omega, std::string_view edgeInner)
{
    // All three texts are applied under one lock, so a solve cannot copy a record with only some
    // of them in force.
    ChangeSolverSettings([&](TRoddierSolverSettings& s) { ApplyCoreTexts(s, edge, omega, edgeInner); });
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
            // Both limits are inclusive and pixel centres lie at whole coordinates. With the
            // centre on a pixel, radii 2 and 1 select the 12 pixels whose squared distance is 1, 2
            // or 4.
            row[x] = (d2 >= inner2 && d2 <= outer2) ? 1 : 0;
        }
    }
}

void MakeDiscMask(TByteMask& mask, int32_t width, int32_t height, double cx, double cy, double r)
{
    // An inner radius of 0 keeps the centre pixel, because a squared distance of 0 passes the
    // inclusive test.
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
        // A centre at cx moves to w - 1 - cx: in a row of 4, column 1 goes to column 2, so a mask
        // that is not central no longer fits the turned image.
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

void CheckPairInputs(const TDoubleImage& intra, const TDoubleImage& extra, const TByteMask& mask)
{
    const int32_t w = intra.Width(), h = intra.Height();
    // The order decides which message a caller sees when several conditions fail. Later steps
    // index all three arrays with the size of `intra`, so they rely on these checks.
    if (w < 5 || h < 5)
        throw platform::Exception("The image is too small.");
    if (extra.Width() != w || extra.Height() != h)
        throw platform::Exception("The intra and extra images must have identical dimensions.");
    if (mask.Height() != h)
        throw platform::Exception("The mask has an invalid height.");
    // Every row of one array has the array's width, so a row differs in length only when a whole
    // array does.
    if (mask.Width() != w)
        throw platform::Exception("The image or mask is not rectangular.");
}

void ComputeCurvatureSignal(const TDoubleImage& intra, const TDoubleImage& extra, const TByteMask& mask,
                            TDoubleImage& signal)
{
    const TRoddierSolverHold hold;
    ComputeCurvatureSignal(hold, intra, extra, mask, signal);
}

void ComputeCurvatureSignal(const TRoddierSolverHold& hold, const TDoubleImage& intra, const TDoubleImage& extra,
                            const TByteMask& mask, TDoubleImage& signal)
{
    CheckPairInputs(intra, extra, mask);
    if (hold.Settings().SorEdgeFold)
        FoldedCurvatureSignal(hold, intra, extra, mask, signal);
    else
    {
        LegacyCurvatureSignal(intra, extra, mask, signal);
        // One hold can serve several signals; without this, the note of an earlier folded signal
        // would remain.
        hold.Run().EdgeNote.clear();
    }
}

void HalveWavefrontResult(TWavefrontResult& result)
{
    for (TDoubleImage* map : {&result.Wavefront, &result.FilteredMap})
        for (int32_t y = 0; y < std::min(map->Height(), result.Mask.Height()); ++y)
            for (int32_t x = 0; x < std::min(map->Width(), result.Mask.Width()); ++x)
                if (result.Mask[y][x])
                    (*map)[y][x] *= 0.5;
    for (TZernikeCoefficient& c : result.Coefficients)
        c.Value *= 0.5;
    // RMS and peak-to-valley scale linearly with the map, so halving them equals computing them
    // again: 80 nm becomes 40 nm. A second call would halve everything once more.
    result.ModalRms *= 0.5;
    result.ModalPv *= 0.5;
    result.FilteredRms *= 0.5;
    result.FilteredPv *= 0.5;
}

double StrehlFromRms(double rmsNm, double wavelengthNm)
{
    // Negated so that a NaN wavelength gives 0 too.
    if (!(wavelengthNm > 0))
        return 0;
    // The RMS as a phase in radians: 45.2 nm at 632.8 nm gives about 0.449, and exp(-0.201) is
    // about 0.82.
    const double x = 2 * 3.14159265358979323846 * rmsNm / wavelengthNm;
    return std::clamp(std::exp(-x * x), 0.0, 1.0);
}

TWavefrontResult SolvePair(const TDoubleImage& intra, const TDoubleImage& extra, const TByteMask& mask, double scale,
                           int32_t maxIterations, double omega, int32_t zernikeOrder, bool removeTilt,
                           bool removeDefocus, bool removeComa, bool removeAstigmatism, bool removeSpherical,
                           bool autocollimation)
{
    const TRoddierSolverHold hold;
    TWavefrontResult result = SolvePair(hold, intra, extra, mask, scale, maxIterations, omega, zernikeOrder, removeTilt,
                                        removeDefocus, removeComa, removeAstigmatism, removeSpherical, autocollimation);
    // Published while the hold is still in force, so no other solve comes between the result and
    // its figures. If the solve throws, the previously published record stays.
    PublishSorRunRecord(hold);
    return result;
}

TWavefrontResult SolvePair(const TRoddierSolverHold& hold, const TDoubleImage& intra, const TDoubleImage& extra,
                           const TByteMask& mask, double scale, int32_t maxIterations, double omega,
                           int32_t zernikeOrder, bool removeTilt, bool removeDefocus, bool removeComa,
                           bool removeAstigmatism, bool removeSpherical, bool autocollimation)
{
    TWavefrontResult result;
    {
        const TProfileScope phase(TProfilePhase::ppCurvature);
        // ComputeCurvatureSignal repeats this check, but the mask and the signal's size are taken
        // from the inputs before that call.
        CheckPairInputs(intra, extra, mask);
        result.Mask = mask.Clone();
        result.Signal = TDoubleImage(intra.Height(), intra.Width(), 0.0);
        // The overload with the hold is required; the other would try to lock the solver mutex a
        // second time.
        ComputeCurvatureSignal(hold, intra, extra, mask, result.Signal);
    }
    TDoubleImage phi;
    {
        const TProfileScope phase(TProfilePhase::ppSOR);
        RunSor(hold, result.Signal, mask, maxIterations, phi, scale, omega);
    }
    TDoubleImage modal;
    // The fit reads phi, so it must come before the move into result.Wavefront below.
    FitAnnularZernike(hold, phi, mask, zernikeOrder, removeTilt, removeDefocus, removeComa, removeAstigmatism,
                      removeSpherical, result.Coefficients, modal, result.FilteredMap, result.ModalRms, result.ModalPv,
                      result.FilteredRms, result.FilteredPv);
    result.Wavefront = std::move(phi);
    // Halving comes last because it needs the maps, coefficients and figures all in place; the fit
    // itself works on the full double-pass values.
    if (autocollimation)
        HalveWavefrontResult(result);
    return result;
}

TSorRunRecord SorRunRecord(const TRoddierSolverHold& hold)
{
    return hold.Run();
}

void PublishSorRunRecord(const TRoddierSolverHold& hold)
{
    const std::lock_guard<std::mutex> lock(LastRunMutex());
    // Copied under a lock of its own, so a window reading the last figures waits only for this
    // assignment.
    LastRun() = hold.Run();
}

TSorRunRecord LastSorRunRecord()
{
    const std::lock_guard<std::mutex> lock(LastRunMutex());
    // Before the first publication this is a default record, with empty texts and zero figures.
    return LastRun();
}

} // namespace roddier

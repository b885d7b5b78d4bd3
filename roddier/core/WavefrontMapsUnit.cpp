/*
 * Turns a solved wavefront and its Zernike coefficient list into a derived map, measures it over
 * the pupil mask and formats the figures as text. WavefrontMapsReport drives the rest: for each
 * kind it calls BuildWavefrontMap, passes the map to MaskedMapMetrics and then compares the
 * resulting RMS values. The modal kinds differ only in which coefficients are summed and whether
 * that sum is the map or is subtracted from the wavefront. The position of a coefficient in the
 * list is also its column in the basis, so list order must stay the same from the basis request to
 * the summation. Failures are returned as false, with the reason in a string where the function
 * has one.
 */
#include "roddier/core/WavefrontMapsUnit.h"

#include "platform/classlib/Format.h"
#include "roddier/shared/RoddierZernike.h"

#include <algorithm>
#include <cmath>
#include <vector>
#include <limits>

namespace roddier
{

std::string WavefrontMapKindName(TWavefrontMapKind kind)
{
    switch (kind)
    {
    case TWavefrontMapKind::wmkRaw:
        return "raw dense reconstruction (as solved, incl. tilt/defocus)";
    case TWavefrontMapKind::wmkCorrected:
        return "raw dense minus removed modes (full-resolution quality map)";
    case TWavefrontMapKind::wmkModal:
        return "modal map (fitted Zernike modes, removed modes excluded)";
    case TWavefrontMapKind::wmkResidual:
        return "residual (raw dense minus all fitted modes)";
    }
    // Reached only by a value outside the enumerators, such as an integer cast to the kind.
    return "?";
}

int32_t MaxZernikeIndex(const TWavefrontResult& result)
{
    int32_t n = -1;
    for (const TZernikeCoefficient& c : result.Coefficients)
        n = std::max(n, c.N);
    return n;
}

std::string RemovedModesText(const TWavefrontResult& result)
{
    std::string text;
    for (const TZernikeCoefficient& c : result.Coefficients)
        if (!c.Used)
            text += (text.empty() ? "" : ", ") + c.Name;
    return text.empty() ? "none" : text;
}

// Output is cleared first, so a failure leaves an empty map beside the error text. The raw kind
// needs neither coefficients nor a basis; the others sum selected modes at the basis samples. For
// a sample of 10 nm where the used modes add up to 6 and the removed ones to 3, corrected is 7,
// modal is 6 and residual is 1, so corrected is always modal plus residual up to rounding.
bool BuildWavefrontMap(const TWavefrontResult& result, TWavefrontMapKind kind, TDoubleImage& map, std::string& error)
{
    map = TDoubleImage();
    error.clear();
    const int32_t w = result.Wavefront.Width(), h = result.Wavefront.Height();
    // A mask of another width has no sample-to-pixel correspondence with the map either.
    if (w == 0 || h == 0 || result.Mask.Height() != h || result.Mask.Width() != w)
    {
        error = "No wavefront map.";
        return false;
    }
    const TByteMask& mask = result.Mask;
    // Handled before the coefficient check, so a result without any fitted modes still yields its
    // raw map.
    if (kind == TWavefrontMapKind::wmkRaw)
    {
        map.Assign(h, w, 0.0);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                if (mask[y][x] != 0)
                    map[y][x] = result.Wavefront[y][x];
        return true;
    }
    if (result.Coefficients.empty())
    {
        error = "No Zernike coefficients.";
        return false;
    }
    // The modes are requested in list order, which is what lets the index of a coefficient address
    // its basis column below.
    TIntArray modeN, modeM;
    for (const TZernikeCoefficient& c : result.Coefficients)
    {
        modeN.push_back(c.N);
        modeM.push_back(c.M);
    }
    TZernikeBasisPtr basis;
    int32_t failingMode = -1;
    if (GetZernikeBasis(w, h, mask, modeN, modeM, basis, failingMode) != TZernikeBasisStatus::zbsOk || !basis)
    {
        error = "Zernike basis not available for this mask.";
        return false;
    }
    // Residual takes every mode, modal the used ones and corrected the removed ones. An empty
    // selection is valid: with no removed modes the corrected map equals the wavefront at the
    // samples, and with no used modes the modal map is zero.
    std::vector<size_t> selected;
    for (size_t i = 0; i < result.Coefficients.size(); ++i)
    {
        const bool used = result.Coefficients[i].Used;
        if (kind == TWavefrontMapKind::wmkResidual || (kind == TWavefrontMapKind::wmkModal && used) ||
            (kind == TWavefrontMapKind::wmkCorrected && !used))
            selected.push_back(i);
    }
    map.Assign(h, w, 0.0);
    const TZernikeBasisContext& b = *basis;
    // Mode by mode over the samples, each basis column read in order; every sample still sums
    // its modes in list order.
    std::vector<double> sum(size_t(std::max(0, b.SampleCount)), 0.0);
    for (const size_t i : selected)
    {
        const double c = result.Coefficients[i].Value;
        const auto& column = b.Basis[int32_t(i)];
        for (int32_t k = 0; k < b.SampleCount; ++k)
            sum[size_t(k)] += c * column[k];
    }
    // Only basis samples are written, so the remaining pixels keep the 0 from Assign. One
    // subtraction serves both corrected and residual, because the selection already made the
    // difference.
    for (int32_t k = 0; k < b.SampleCount; ++k)
    {
        const int32_t x = b.SampleX[k], y = b.SampleY[k];
        map[y][x] = kind == TWavefrontMapKind::wmkModal ? sum[size_t(k)] : result.Wavefront[y][x] - sum[size_t(k)];
    }
    return true;
}

// Two passes, since the deviations need the final mean. Values 1 and 3 give a mean of 2, an RMS of
// 1 and a PV of 2. A non-finite value is skipped in both passes, which keeps n valid as the
// divisor of the second sum.
bool MaskedMapMetrics(const TDoubleImage& map, const TByteMask& mask, double& rmsNm, double& pvNm)
{
    rmsNm = pvNm = 0;
    if (map.Height() == 0 || mask.Height() != map.Height())
        return false;
    // Widths may differ, and only the columns common to both arrays are read; the row counts were
    // compared above.
    const int32_t w = std::min(map.Width(), mask.Width());
    double sum = 0, lo = std::numeric_limits<double>::infinity(), hi = -lo;
    int64_t n = 0;
    for (int32_t y = 0; y < map.Height(); ++y)
        for (int32_t x = 0; x < w; ++x)
            if (mask[y][x] != 0 && std::isfinite(map[y][x]))
            {
                const double v = map[y][x];
                sum += v;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                ++n;
            }
    if (n == 0)
        return false;
    const double mean = sum / double(n);
    double ss = 0;
    for (int32_t y = 0; y < map.Height(); ++y)
        for (int32_t x = 0; x < w; ++x)
            if (mask[y][x] != 0 && std::isfinite(map[y][x]))
                ss += (map[y][x] - mean) * (map[y][x] - mean);
    rmsNm = std::sqrt(ss / double(n));
    pvNm = hi - lo;
    return true;
}

void WavefrontMapsReport(std::string& text, const TWavefrontResult& result, TWavefrontMapKind displayKind,
                         const std::string& displayLabel, const std::string& prefix)
{
    text.clear();
    const auto line = [&](const std::string& s) { text += prefix + s + "\n"; };
    line(platform::Format("Maps and metrics (HiResolution stage 4); Zernike fit order %d, %d modes; removed modes: %s",
                          {MaxZernikeIndex(result), int32_t(result.Coefficients.size()), RemovedModesText(result)}));
    bool ok[4] = {};
    double rms[4] = {}, pv[4] = {};
    for (int32_t k = 0; k < 4; ++k)
    {
        // The loop index is cast to the kind, so the enumerators must stay contiguous from 0 and
        // the three arrays must grow with them.
        const auto kind = TWavefrontMapKind(k);
        TDoubleImage map;
        std::string error;
        ok[k] = BuildWavefrontMap(result, kind, map, error) && MaskedMapMetrics(map, result.Mask, rms[k], pv[k]);
        if (ok[k])
            line(platform::Format("  %-62s RMS %9.3f nm  PV %9.3f nm", {WavefrontMapKindName(kind), rms[k], pv[k]}));
        else
            line(platform::Format("  %-62s not available (%s)", {WavefrontMapKindName(kind), error}));
    }
    const int32_t corrected = int32_t(TWavefrontMapKind::wmkCorrected), modal = int32_t(TWavefrontMapKind::wmkModal),
                  residual = int32_t(TWavefrontMapKind::wmkResidual);
    // The comparison needs all three RMS values. Corrected is the sum of modal and residual, so
    // the split matches its RMS only as far as the two parts are uncorrelated over the mask. Modal
    // 3 nm and residual 4 nm give a split of 5 nm; against a corrected RMS of 5 nm the residual
    // share is 100 * 16 / 25 = 64 %.
    if (ok[corrected] && ok[modal] && ok[residual])
    {
        const double split = std::sqrt(rms[modal] * rms[modal] + rms[residual] * rms[residual]);
        const double share =
            rms[corrected] > 0 ? 100 * rms[residual] * rms[residual] / (rms[corrected] * rms[corrected]) : 0;
        line(platform::Format("  Orthogonal split: sqrt(modal^2 + residual^2) = %.3f nm vs corrected %.3f nm; "
                              "residual = %.1f %% of the corrected variance",
                              {split, rms[corrected], share}));
        // A tolerance in nm instead of a test for 0, because subtracting the fitted modes leaves
        // rounding noise.
        if (rms[residual] < 1e-6)
            line("  Residual is zero: the raw map is itself modal (e.g. a combined MultiFrame map) - no detail "
                 "beyond the fitted order.");
    }
    // These two figures are read from the result as stored, not measured in the loop above.
    line(platform::Format("  Formerly reported \"raw RMS/PV\" %.3f / %.3f nm = modal map of ALL fitted modes except "
                          "piston (not the dense map)",
                          {result.ModalRms, result.ModalPv}));
    line("  " + displayLabel + ": " + WavefrontMapKindName(displayKind));
    line("  The residual is not by itself an optical defect; accept detail only if it repeats between measurements.");
}

} // namespace roddier

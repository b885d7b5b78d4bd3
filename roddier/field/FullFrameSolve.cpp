// The per-star reconstruction and the field results of the field-star analysis.

#include "framework/image/shared/OrvoMedian.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/Format.h"
#include "roddier/core/RoddierCore_AdvancedFit.h"
#include "roddier/field/FullFrameUnit.h"
#include "roddier/field/SupersampledViews.h"
#include "roddier/multiframe/DiffractionPairKernel.h"

#include <algorithm>
#include <cmath>

namespace roddier
{

namespace
{

// The static inside the function is built on first use, so a kernel can be installed even while
// other static objects are being initialised. SetFieldPairKernel writes through the returned
// reference and SolveFieldStar reads through it.
TFieldPairKernel& InstalledPairKernel()
{
    static TFieldPairKernel kernel;
    return kernel;
}

struct TMeanSd
{
    double Mean = 0;
    double Sd = 0;
};

// Mean and sample standard deviation (divisor n - 1, 0 for fewer than two values).
TMeanSd MeanAndSd(const std::vector<double>& v)
{
    TMeanSd r;
    if (v.empty())
        return r;
    for (double x : v)
        r.Mean += x;
    r.Mean /= double(v.size());
    // For 1, 2 and 3 the mean is 2 and the squared deviations add up to 2, so the deviation is
    // sqrt(2 / 2) = 1. A single value would divide by zero and keeps 0 instead.
    if (v.size() > 1)
    {
        double s = 0;
        for (double x : v)
            s += (x - r.Mean) * (x - r.Mean);
        r.Sd = std::sqrt(s / double(v.size() - 1));
    }
    return r;
}

// RMS about the mean (divided by the sample count) and PV of a map inside a mask; 0 for none.
void MaskedRmsPv(const TDoubleImage& map, const TByteMask& mask, double& rms, double& pv)
{
    rms = 0;
    pv = 0;
    double sum = 0, sum2 = 0, lo = 0, hi = 0;
    int64_t n = 0;
    // Both sizes bound the loops, so a mask larger than the map never reads beyond the map.
    for (int32_t y = 0; y < mask.Height() && y < map.Height(); ++y)
        for (int32_t x = 0; x < mask.Width() && x < map.Width(); ++x)
            if (mask[y][x] != 0)
            {
                const double v = map[y][x];
                // The first masked sample sets both limits. Starting from 0 would give a map with
                // only positive values a false minimum.
                lo = n == 0 ? v : std::min(lo, v);
                hi = n == 0 ? v : std::max(hi, v);
                sum += v;
                sum2 += v * v;
                ++n;
            }
    if (n == 0)
        return;
    const double mean = sum / double(n);
    // On a nearly flat map rounding can push the mean square just below the squared mean, and the
    // lower limit of 0 keeps the root from becoming NaN. Samples 1 and 3 give 10 / 2 - 4 = 1, so
    // the RMS is 1 and the PV is 2.
    rms = std::sqrt(std::max(0.0, sum2 / double(n) - mean * mean));
    pv = hi - lo;
}

// The largest distance of a mask pixel from the mask's middle.
double MaskPupilRadius(const TByteMask& mask)
{
    // The middle lies between pixels for an even size, for example 127.5 for 256. An empty mask
    // gives radius 0, which AverageSolvedStars rejects.
    const double cx = (mask.Width() - 1) / 2.0, cy = (mask.Height() - 1) / 2.0;
    double r2 = 0;
    for (int32_t y = 0; y < mask.Height(); ++y)
        for (int32_t x = 0; x < mask.Width(); ++x)
            if (mask[y][x] != 0)
                r2 = std::max(r2, (x - cx) * (x - cx) + (y - cy) * (y - cy));
    return std::sqrt(r2);
}

} // namespace

// The kernel applies to every later diffraction solve. One that tests false brings back the
// SolvePairKernel branch of SolveFieldStar.
void SetFieldPairKernel(TFieldPairKernel kernel)
{
    InstalledPairKernel() = std::move(kernel);
}

TFullFrameAnalysisOptions DefaultFullFrameAnalysisOptions()
{
    return TFullFrameAnalysisOptions{};
}

int32_t StarWindowEdge(const TFullFrameStar& star, double cropFactor, int32_t width, int32_t height)
{
    // The larger of the two discs decides, because both frames are cut with the same edge.
    const double r = std::max(star.IntraRadius, star.ExtraRadius);
    // With a crop factor of 1.5, radius 20 gives an edge of 60, while radius 5 gives 15 and is
    // raised to 32.
    const double edge = std::ceil(std::max(32.0, cropFactor * 2 * std::max(4.0, r)));
    // The cap is an integer half of the smaller image side and wins over the minimum of 32: an
    // image 50 pixels high limits the edge to 25.
    const double cap = std::min(width, height) / 2;
    return int32_t(std::min(edge, cap));
}

// Resamples the image bilinearly so that the point (x, y), which may lie between pixels, falls on
// the exact middle of a square window.
void CutStarImage(TDoubleImage& window, const TDoubleImage& image, int32_t edge, double x, double y)
{
    // The window may differ from the requested edge: 25 becomes 26, and anything below 16 becomes
    // 16. An even size puts the middle between two pixels.
    int32_t n = edge % 2 != 0 ? edge + 1 : edge;
    n = std::max(n, 16);
    window.Assign(n, n, 0.0);
    const int32_t w = image.Width(), h = image.Height();
    const double half = (n - 1) / 2.0;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
        {
            // For n = 32 half is 15.5, so with x = 100 column 0 samples position 84.5 and blends
            // columns 84 and 85 equally.
            const double sx = x + j - half, sy = y + i - half;
            const double fx0 = std::floor(sx), fy0 = std::floor(sy);
            // The negated comparisons also catch NaN positions before the conversion to integers.
            // The right and lower neighbours must exist as well, so samples at or beyond the
            // border keep the 0 from Assign.
            if (!(fx0 >= 0) || !(fy0 >= 0) || fx0 + 1 >= w || fy0 + 1 >= h)
                continue;
            const int32_t x0 = int32_t(fx0), y0 = int32_t(fy0);
            const double fx = sx - fx0, fy = sy - fy0;
            window[i][j] = (image[y0][x0] * (1 - fx) + image[y0][x0 + 1] * fx) * (1 - fy) +
                           (image[y0 + 1][x0] * (1 - fx) + image[y0 + 1][x0 + 1] * fx) * fy;
        }
}

// Cuts both star images, registers them, builds mask and calibration from the registered disc,
// solves the wavefront and derives the optical figures from it. Failures leave as exceptions,
// which SolveFieldStars turns into the star's error status. The frames and the instrument are only
// read.
void SolveFieldStar(const TDoubleImage& intra, const TDoubleImage& extra, TFullFrameStar& star,
                    const TRoddierInstrument& instrument, int32_t defocusSign, const TFullFrameAnalysisOptions& options,
                    double obstruction, TAdvancedDiagnostics& diagnostics)
{
    diagnostics = TAdvancedDiagnostics{};
    const int32_t edge = StarWindowEdge(star, options.CropFactor, intra.Width(), intra.Height());
    TDoubleImage intraWin, extraWin, turned;
    CutStarImage(intraWin, intra, edge, star.IntraX, star.IntraY);
    CutStarImage(extraWin, extra, edge, star.ExtraX, star.ExtraY);
    // The turn has to come before registration, which compares the two windows and may shift them
    // only within MaxShiftPx.
    if (options.RotateExtra180)
    {
        Rotate180(turned, extraWin);
        extraWin = std::move(turned);
    }
    RegisterPair(star.Registration, intraWin, extraWin, options.MaxShiftPx, 2, -1, options.SubPixelStep);
    const TDoubleImage& ci = star.Registration.Intra;
    const TDoubleImage& ce = star.Registration.Extra;
    // A registered radius of 2 pixels or less is not used. The replacement depends on the window
    // alone: a side of 64 gives 17.92 pixels.
    double radius = star.Registration.IntraRadius;
    if (radius <= 2)
        radius = 0.28 * std::min(ci.Width(), ci.Height());
    const double diameter = 2 * radius;
    TByteMask mask;
    // The mask is centred on the registered images and not on the star's frame position. The
    // obstruction is a ratio of radii: 0.3 with radius 50 leaves a hole of radius 15.
    MakeAnnularMask(mask, ci.Width(), ci.Height(), (ci.Width() - 1) / 2.0, (ci.Height() - 1) / 2.0, radius,
                    radius * obstruction);
    // The calibration receives the pixels actually counted in the mask and not the area of an
    // ideal ring.
    const double area = CountMask(mask);
    // The copy lets a star receive its own derived defocus without changing the caller's
    // instrument for the next star.
    TRoddierInstrument copy = instrument;
    // Without a given defocus it follows from the disc's size on the sensor times the focal ratio.
    // A disc of 50 pixels of 5 µm, unbinned, at 1000 mm focal length and 200 mm aperture gives 50
    // * 5 * 5 / 1000 = 1.25 mm.
    if (copy.DefocusMm <= 0)
        copy.DefocusMm = diameter * copy.PixelSizeUm * copy.Binning * (copy.FocalLengthMm / copy.ApertureMm) / 1000;
    std::string error;
    if (!BuildRoddierCalibration(copy, defocusSign, star.Calibration, error, radius, area, obstruction))
        throw platform::Exception(error);
    // The test uses the caller's instrument, because the copy may already hold the derived value
    // and would then look as if it had been specified.
    star.Calibration.DefocusSpecified = instrument.DefocusMm > 0;

    if (options.Model == TMultiFrameModel::mfmDiffraction)
    {
        // The sign, the autocollimation flag and the removal flags of the analysis replace those
        // stored in the DM options, so both models follow the same choices.
        TAdvancedOptions dm = options.DM;
        dm.DefocusSign = defocusSign;
        dm.Autocollimation = options.AutoCollimation;
        dm.RemoveTilt = options.RemoveTilt;
        dm.RemoveDefocus = options.RemoveDefocus;
        dm.RemoveComa = options.RemoveComa;
        dm.RemoveAstigmatism = options.RemoveAstigmatism;
        dm.RemoveSpherical = options.RemoveSpherical;
        // The pair holds pointers to the caller's full frames, not to the cut windows, so it is
        // valid only as long as those frames are.
        const TFieldRawPair raw{
            &intra, &extra, star.IntraX, star.IntraY, star.ExtraX, star.ExtraY, star.Calibration.PixelUm};
        // An installed kernel takes precedence whatever dm.PairKernel says; that choice matters
        // only in the other branch.
        if (const TFieldPairKernel& kernel = InstalledPairKernel())
            kernel(star.Wavefront, ci, ce, mask, copy, star.Calibration, dm, raw, diagnostics);
        else
        {
            // Only the multi-plane kernel reads the recorded frames: the DM fit is spared their copies.
            const TPairRawImages frames = dm.PairKernel == TAdvancedPairKernel::apkMultiPlane
                                              ? MakePairRawImages(intra, extra, star.IntraX, star.IntraY, star.ExtraX,
                                                                  star.ExtraY, star.Calibration.PixelUm)
                                              : InitPairRawImages();
            SolvePairKernel(star.Wavefront, ci, ce, mask, copy, star.Calibration, dm, frames, diagnostics);
        }
    }
    else
        star.Wavefront = SolvePair(ci, ce, mask, star.Calibration.MapScaleNm, options.Iterations, 1.65,
                                   options.ZernikeOrder, options.RemoveTilt, options.RemoveDefocus, options.RemoveComa,
                                   options.RemoveAstigmatism, options.RemoveSpherical, options.AutoCollimation);

    // The star's figures come from the filtered map, so the removal options change the RMS, the PV
    // and the Strehl ratio derived from the RMS.
    star.RmsNm = star.Wavefront.FilteredRms;
    star.PvNm = star.Wavefront.FilteredPv;
    star.Strehl = StrehlFromRms(star.RmsNm, instrument.WavelengthNm);
    // The optics are cleared before they are computed, so solving a star again does not start from
    // its previous result. The MTF values below read this result and must come after it.
    ronchi::ClearPsfResult(star.Optics);
    ronchi::ComputePsf(star.Wavefront, true, star.Optics, instrument.WavelengthNm);
    star.Mtf10 =
        MtfAtFrequency(star.Optics, 10, instrument.ApertureMm, instrument.FocalLengthMm, instrument.WavelengthNm);
    star.Mtf20 =
        MtfAtFrequency(star.Optics, 20, instrument.ApertureMm, instrument.FocalLengthMm, instrument.WavelengthNm);
    star.Mtf40 =
        MtfAtFrequency(star.Optics, 40, instrument.ApertureMm, instrument.FocalLengthMm, instrument.WavelengthNm);
    // The status is set only after every step has succeeded, because AverageSolvedStars selects
    // its stars by it.
    star.Status = TFullFrameStarStatus::ffsSolved;
    star.Message = "solved";
    if (diagnostics.FastFallback)
        star.Message = "solved, DM grid " + diagnostics.ProfileText;
    if (!diagnostics.KernelText.empty())
        star.Message += "; multi-plane kernel: " + diagnostics.KernelText;
}

// One star's failure is recorded in that star and does not stop the others. The three results are
// reset first, so nothing from an earlier run enters the new averages.
void SolveFieldStars(const TDoubleImage& intra, const TDoubleImage& extra, TFullFrameStarArray& stars,
                     const TRoddierInstrument& instrument, int32_t defocusSign,
                     const TFullFrameAnalysisOptions& options, TWavefrontResult& fieldWavefront,
                     TRoddierCalibration& fieldCalibration, double obstruction, TFullFrameStatistics& statistics)
{
    fieldWavefront = TWavefrontResult{};
    statistics = TFullFrameStatistics{};
    fieldCalibration = TRoddierCalibration{};
    statistics.StarCount = int32_t(stars.size());
    for (TFullFrameStar& star : stars)
    {
        if (!star.Selected)
            continue;
        ++statistics.SelectedCount;
        try
        {
            TAdvancedDiagnostics diagnostics;
            SolveFieldStar(intra, extra, star, instrument, defocusSign, options, obstruction, diagnostics);
            ++statistics.SolvedCount;
            const TRoddierCalibration& c = star.Calibration;
            if (statistics.SolvedCount == 1)
                fieldCalibration = c;
            else
            {
                const double n = statistics.SolvedCount;
                // This running mean needs no stored sum: discs of 10, 16 and 22 pixels give 10,
                // then 10 + 6 / 2 = 13, then 13 + 9 / 3 = 16. SolvedCount must already include the
                // current star.
                fieldCalibration.DiscRadiusPx += (c.DiscRadiusPx - fieldCalibration.DiscRadiusPx) / n;
                fieldCalibration.DiscDiameterPx += (c.DiscDiameterPx - fieldCalibration.DiscDiameterPx) / n;
                fieldCalibration.MaskSizePx += (c.MaskSizePx - fieldCalibration.MaskSizePx) / n;
                fieldCalibration.DefocusMm += (c.DefocusMm - fieldCalibration.DefocusMm) / n;
                fieldCalibration.DefocusNm += (c.DefocusNm - fieldCalibration.DefocusNm) / n;
                fieldCalibration.DefocusWaves += (c.DefocusWaves - fieldCalibration.DefocusWaves) / n;
                fieldCalibration.MapScaleNm += (c.MapScaleNm - fieldCalibration.MapScaleNm) / n;
                fieldCalibration.DefocusSpecified = fieldCalibration.DefocusSpecified && c.DefocusSpecified;
            }
        }
        catch (const std::exception& e)
        {
            star.Status = TFullFrameStarStatus::ffsError;
            star.Message = e.what();
            ++statistics.FailedCount;
        }
    }
    // This call is outside the try block, so its exception reaches the caller, for instance when
    // no star was solved.
    AverageSolvedStars(stars, fieldWavefront, statistics, obstruction);
}

// Brings every solved star's pupil to one common radius on a 256 x 256 grid and averages the maps
// point by point. The coefficient statistics and the mean star figures then use the same set of
// stars.
void AverageSolvedStars(const TFullFrameStarArray& stars, TWavefrontResult& fieldWavefront,
                        TFullFrameStatistics& statistics, double obstruction)
{
    // Star points into the caller's array, which stays unchanged during the averaging. The pupil
    // radius is kept beside it so that the mask is scanned once per star and not once per grid
    // point.
    struct TSolved
    {
        const TFullFrameStar* Star;
        double Radius;
    };
    std::vector<TSolved> solved;
    for (size_t i = 0; i < stars.size(); ++i)
    {
        const TFullFrameStar& s = stars[i];
        if (s.Status != TFullFrameStarStatus::ffsSolved)
            continue;
        const double r = MaskPupilRadius(s.Wavefront.Mask);
        // A zero radius would map the whole grid onto one point of the star. The message gives the
        // star's position in the full array, counted from 1.
        if (!(r > 0) || s.Wavefront.Wavefront.Width() < 2 || s.Wavefront.FilteredMap.Width() < 2)
            throw platform::Exception(platform::Format("Invalid wavefront for solved star %d.", {int32_t(i + 1)}));
        solved.push_back({&s, r});
    }
    // The check protects the access to solved[0] and the divisions by the star count below.
    if (solved.empty())
        throw platform::Exception("No selected star was successfully reconstructed.");

    constexpr int32_t n = 256;
    constexpr double centre = 127.5;
    // The common pupil radius is 0.42 * 255 = 107.1 pixels, which leaves a margin around it in the
    // grid.
    const double rg = 0.42 * (n - 1);
    // The first solved star supplies the list of coefficients with their orders and names. Its
    // maps and its mask are replaced below, and the signal remains zero.
    fieldWavefront = TWavefrontResult(solved[0].Star->Wavefront);
    fieldWavefront.Signal.Assign(n, n, 0.0);
    fieldWavefront.Wavefront.Assign(n, n, 0.0);
    fieldWavefront.FilteredMap.Assign(n, n, 0.0);
    MakeAnnularMask(fieldWavefront.Mask, n, n, centre, centre, rg, rg * std::clamp(obstruction, 0.0, 1.0));
    const double count = double(solved.size());
    for (int32_t j = 0; j < n; ++j)
        for (int32_t k = 0; k < n; ++k)
        {
            if (fieldWavefront.Mask[j][k] == 0)
                continue;
            double phase = 0, shown = 0;
            for (const TSolved& s : solved)
            {
                const TWavefrontResult& w = s.Star->Wavefront;
                // The offset from the centre is scaled by the ratio of the radii. For a star of
                // radius 30, column 181 gives 53.5 / 107.1 * 30, about 15 pixels to the right of
                // the star's middle.
                const double u = (k - centre) / rg * s.Radius, v = (j - centre) / rg * s.Radius;
                phase += SampleInsideMask(w.Wavefront, w.Mask, (w.Wavefront.Width() - 1) / 2.0 + u,
                                          (w.Wavefront.Height() - 1) / 2.0 + v);
                shown += SampleInsideMask(w.FilteredMap, w.Mask, (w.FilteredMap.Width() - 1) / 2.0 + u,
                                          (w.FilteredMap.Height() - 1) / 2.0 + v);
            }
            fieldWavefront.Wavefront[j][k] = phase / count;
            fieldWavefront.FilteredMap[j][k] = shown / count;
        }

    statistics.Coefficients.clear();
    for (size_t l = 0; l < fieldWavefront.Coefficients.size(); ++l)
    {
        // Coefficients are matched by position in the list, so the solved stars must share one
        // order of terms. A star with a shorter list is left out of the later terms, and Pairs
        // records how many took part.
        TZernikeCoefficient& fc = fieldWavefront.Coefficients[l];
        std::vector<double> values;
        for (const TSolved& s : solved)
            if (s.Star->Wavefront.Coefficients.size() > l)
                values.push_back(s.Star->Wavefront.Coefficients[l].Value);
        TCoefficientStatistics cs;
        cs.N = fc.N;
        cs.M = fc.M;
        cs.Name = fc.Name;
        const TMeanSd ms = MeanAndSd(values);
        cs.Mean = ms.Mean;
        cs.SD = ms.Sd;
        // The standard error is the deviation over the root of the count, so a deviation of 2 from
        // four stars gives 1. The lower limit of 1 avoids dividing by zero when no star has the
        // term.
        cs.SEM = cs.SD / std::sqrt(std::max(1.0, double(values.size())));
        cs.Pairs = int32_t(values.size());
        cs.Used = fc.Used;
        if (!values.empty())
        {
            cs.Min = *std::min_element(values.begin(), values.end());
            cs.Max = *std::max_element(values.begin(), values.end());
            // The median selection receives writable pointers, so it works on a copy and the
            // collected values stay as they are.
            std::vector<double> work = values;
            cs.Median = framework::SelectMedian(work.data(), work.data() + work.size());
        }
        fc.Value = cs.Mean;
        statistics.Coefficients.push_back(std::move(cs));
    }

    // These figures describe the averaged map and differ from the mean of the stars' own RMS
    // values. Two stars with opposite errors cancel to a field RMS near 0, while MeanRmsNm keeps
    // their full size.
    MaskedRmsPv(fieldWavefront.FilteredMap, fieldWavefront.Mask, fieldWavefront.FilteredRms, fieldWavefront.FilteredPv);
    // The all-modes figures from the averaged phase map, so that they describe the field
    // wavefront rather than the first star's.
    MaskedRmsPv(fieldWavefront.Wavefront, fieldWavefront.Mask, fieldWavefront.ModalRms, fieldWavefront.ModalPv);

    std::vector<double> rms, pv, strehl;
    for (const TSolved& s : solved)
    {
        rms.push_back(s.Star->RmsNm);
        pv.push_back(s.Star->PvNm);
        strehl.push_back(s.Star->Strehl);
    }
    const TMeanSd r = MeanAndSd(rms), st = MeanAndSd(strehl);
    statistics.MeanRmsNm = r.Mean;
    statistics.SdRmsNm = r.Sd;
    statistics.MeanPvNm = MeanAndSd(pv).Mean;
    statistics.MeanStrehl = st.Mean;
    statistics.SdStrehl = st.Sd;
}

// Looks up the measured MTF at a frequency in line pairs per mm by linear interpolation. Invalid
// data, an empty curve or a non-positive or NaN instrument value gives 0.
double MtfAtFrequency(const TOpticalAnalysisData& data, double frequencyLpMm, double apertureMm, double focalLengthMm,
                      double wavelengthNm)
{
    if (!data.Valid || !(apertureMm > 0) || !(focalLengthMm > 0) || !(wavelengthNm > 0))
        return 0;
    const TDoubleVector& f = data.Frequencies;
    const TDoubleVector& m = data.MtfMeasured;
    const size_t count = std::min(f.size(), m.size());
    if (count == 0)
        return 0;
    // The factor 1e-6 turns nanometres into millimetres. An aperture of 200 mm, a focal length of
    // 1000 mm and 500 nm give a cutoff of 200 / 0.5 = 400 line pairs per mm, so 20 becomes the
    // relative frequency 0.05.
    const double cutoff = apertureMm / (focalLengthMm * wavelengthNm * 1e-6);
    // The curve's frequencies are fractions of the cutoff, so a request beyond the cutoff is read
    // at 1.
    const double nu = std::clamp(frequencyLpMm / cutoff, 0.0, 1.0);
    if (nu <= f[0])
        return m[0];
    // The search takes the first interval whose upper end reaches nu, which requires ascending
    // frequencies. Between 0.9 at 0.04 and 0.8 at 0.06, nu = 0.05 gives 0.85.
    for (size_t k = 1; k < count; ++k)
        if (nu <= f[k])
        {
            const double step = std::max(1e-30, f[k] - f[k - 1]);
            return m[k - 1] + (m[k] - m[k - 1]) * (nu - f[k - 1]) / step;
        }
    // A curve that ends below nu is continued with its last value.
    return m[count - 1];
}

} // namespace roddier

/*
 * Solves an intra/extra focal pair for its wavefront, either with the joint multi-plane
 * diffraction fit or with the advanced diffraction fit, as the options choose. On the multi-plane
 * path the pair is turned into two cropped measurement planes with signed defocus, the fit runs up
 * to three times with different noise models, and its Zernike coefficients are evaluated on the
 * pair's own grid. The fit itself is reached through one process-wide function guarded by a mutex.
 * It must be registered before the first multi-plane solve, which otherwise throws.
 */
#include "roddier/multiframe/DiffractionPairKernel.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "roddier/core/RoddierCore_AdvancedFit.h"
#include "roddier/multiplane/DiffractionObjective.h"
#include "roddier/multiplane/DiffractionPropagation.h"
#include "roddier/multiplane/DiffractionSolver.h"
#include "roddier/shared/RoddierPupilGeometry.h"
#include "roddier/shared/RoddierZernike.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

namespace roddier
{
namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::mutex gEntryLock;
TPairKernelReconstruction gEntry;

// Hands out a copy, so the lock is held for the copy alone and not during a fit. A solve under way
// keeps the function it started with when another is registered.
TPairKernelReconstruction Entry()
{
    std::lock_guard<std::mutex> lock(gEntryLock);
    return gEntry;
}

// "0", "1" or anything else (an unset variable is neither).
std::string Switch(const char* name)
{
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string FirstLine(const std::string& text)
{
    const size_t end = text.find_first_of("\r\n");
    return end == std::string::npos ? text : text.substr(0, end);
}

// The one-plane-dominates test: over the planes off focus with a finite positive reduced chi^2,
// the largest above 100 and above 10 times the smallest.
bool OnePlaneDominates(const TDiffractionDiagnostics& mp)
{
    // With reduced chi^2 of 5 and 200 the answer is yes (200 > 100 and 200 > 50); with 30 and 200
    // it is no, since 200 is not above 300. A single usable plane has lo equal to hi and can never
    // dominate.
    double lo = 0, hi = 0;
    bool any = false;
    for (const TPlaneDiagnostics& p : mp.Planes)
        if (p.ZMm != 0 && std::isfinite(p.ReducedChi2) && p.ReducedChi2 > 0)
        {
            lo = any ? std::min(lo, p.ReducedChi2) : p.ReducedChi2;
            hi = any ? std::max(hi, p.ReducedChi2) : p.ReducedChi2;
            any = true;
        }
    return any && hi > 100 && hi > 10 * lo;
}

} // namespace

std::string PairKernelModeName(TAdvancedPairKernel kernel)
{
    return kernel == TAdvancedPairKernel::apkMultiPlane ? "multi-plane joint fit" : "DM (pair)";
}

// NaN centres mean "not measured": PreparePairKernelPlanes then finds the centre from the image
// itself.
TPairRawImages InitPairRawImages()
{
    TPairRawImages r;
    r.IntraCentreX = r.IntraCentreY = r.ExtraCentreX = r.ExtraCentreY = kNaN;
    return r;
}

// The images are cloned, so the record does not depend on the caller's images afterwards.
TPairRawImages MakePairRawImages(const TDoubleImage& intra, const TDoubleImage& extra, double intraX, double intraY,
                                 double extraX, double extraY, double pitchUm)
{
    TPairRawImages r;
    r.IntraImage = intra.Clone();
    r.ExtraImage = extra.Clone();
    r.IntraCentreX = intraX;
    r.IntraCentreY = intraY;
    r.ExtraCentreX = extraX;
    r.ExtraCentreY = extraY;
    r.PitchUm = pitchUm;
    // A NaN pitch fails the comparison too. The centres are not tested here, because a centre that
    // is not finite is replaced later and does not spoil the record.
    r.Valid = intra.Width() > 0 && extra.Width() > 0 && pitchUm > 0;
    return r;
}

// Centroid of the light above the level halfway between the darkest and the brightest pixel. An
// empty or flat image yields the geometric centre, so cx and cy are set in every case.
void HalfMaxCentroid(const TDoubleImage& image, double& cx, double& cy)
{
    const int32_t w = image.Width(), h = image.Height();
    cx = (w - 1) / 2.0;
    cy = (h - 1) / 2.0;
    if (image.Size() == 0)
        return;
    const auto [lo, hi] = std::minmax_element(image.Values().begin(), image.Values().end());
    const double a = *lo, b = *hi;
    if (!(a < b))
        return;
    const double t = a + (b - a) / 2;
    double sw = 0, sx = 0, sy = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (const double v = image[y][x]; v > t)
            {
                // The weight is the excess over the threshold, so a pixel that just crosses it
                // counts for almost nothing and noise there cannot make the centre jump. With
                // levels from 10 to 110 the threshold is 60, and a pixel of 100 weighs 40.
                sw += v - t;
                sx += (v - t) * x;
                sy += (v - t) * y;
            }
    if (sw > 0)
    {
        cx = sx / sw;
        cy = sy / sw;
    }
}

double RoundHalfEven(double value)
{
    const double f = std::floor(value);
    const double d = value - f;
    if (d > 0.5)
        return f + 1;
    if (d < 0.5)
        return f;
    // An exact half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The comparison with 0
    // also holds for negative values, where fmod yields -1 for odd numbers: -0.5 gives 0.
    return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

// Here h is the half width of the window, a quarter more than the disc radius plus 12 pixels. For
// a radius of 40 it is 50 + 12 = 62, so the window is 125 pixels wide, or the whole image where
// that is smaller.
TPairKernelCrop PairKernelCropWindow(int32_t imageWidth, int32_t imageHeight, double cx, double cy, double radiusPx)
{
    const int32_t h = int32_t(std::ceil(1.25 * radiusPx)) + 12;
    TPairKernelCrop c;
    c.Width = std::min(imageWidth, 2 * h + 1);
    c.Height = std::min(imageHeight, 2 * h + 1);
    // Near a border the window is shifted, not shrunk, so the disc need not lie in its middle. In
    // an image 640 wide with a window of 125, a centre at 100 starts it at 38, one at 30 at 0, and
    // one at 620 at 515.
    c.X0 = std::min(imageWidth - c.Width, std::max(0, int32_t(RoundHalfEven(cx)) - h));
    c.Y0 = std::min(imageHeight - c.Height, std::max(0, int32_t(RoundHalfEven(cy)) - h));
    return c;
}

// The geometric radius comes from the light cone: 200 mm aperture, 2000 mm focal length and 10 mm
// defocus give 0.5 mm, or 100 pixels of 5 um. A measured disc can only enlarge it, and only below
// twice that value: 120 is taken, while 90 and 230 leave 100. The crop thus never gets smaller
// than the geometry asks for.
double PairKernelDiscRadius(const TDoubleImage& image, double apertureMm, double focalLengthMm, double defocusMm,
                            double pitchUm, double obstruction)
{
    double r = apertureMm * defocusMm / (2 * focalLengthMm) * 1000 / pitchUm;
    TDiscMeasurement m;
    if (MeasureDisc(image, m, obstruction) && m.Valid && m.Radius < 2 * r)
        r = std::max(r, m.Radius);
    return r;
}

TDiffractionOptions PairKernelDiffractionOptions(const TAdvancedOptions& options)
{
    TDiffractionOptions o = DefaultDiffractionOptions();
    o.Report = options.Report;
    o.Order = std::clamp(options.ZernikeOrder, 2, 20);
    o.Variance = TDiffractionVarianceModel::dvmGainReadNoise;
    o.EstimateGain = true;
    o.MaxIterations = 300;
    o.OutputRadiusPx = -1;
    o.RemoveTilt = options.RemoveTilt;
    o.RemoveDefocus = options.RemoveDefocus;
    o.RemoveComa = options.RemoveComa;
    o.RemoveAstigmatism = options.RemoveAstigmatism;
    o.RemoveSpherical = options.RemoveSpherical;
    // Kept off for the fit because PairKernelResult halves the finished result itself when the
    // caller's options ask for it.
    o.Autocollimation = false;
    // Only the exact text "0" selects dsmCheck; an unset variable or any other text selects
    // dsmScale.
    auto scaleUnlessZero = [](const char* name)
    { return Switch(name) == "0" ? TDiscScaleMode::dsmCheck : TDiscScaleMode::dsmScale; };
    o.DiscScale = scaleUnlessZero("RODDIER_MP_KERNEL_DISCSCALE");
    o.ObstructionFromDiscs = scaleUnlessZero("RODDIER_MP_KERNEL_OBSTR");
    o.PupilShapeFromDiscs = scaleUnlessZero("RODDIER_MP_KERNEL_SHAPE");
    // Unlike the three above, "0" leaves the default of this option in place instead of setting
    // dsmCheck.
    if (Switch("RODDIER_MP_KERNEL_OFFSET") != "0")
        o.ObstructionOffsetFromDiscs = TDiscScaleMode::dsmScale;
    // The blur fit has to be asked for with "1", while the switches after it are on unless they
    // read "0".
    o.FitBlur = Switch("RODDIER_MP_KERNEL_BLUR") == "1";
    o.AmplitudeFromResiduals = Switch("RODDIER_MP_KERNEL_AMP") != "0";
    o.RemeasureWithFit = o.MaskEdgeDefects = Switch("RODDIER_MP_KERNEL_DEFECTS") != "0";
    o.WeightCheck = Switch("RODDIER_MP_KERNEL_CHECK") != "0";
    return o;
}

// Fills planes[0] with INTRA and planes[1] with EXTRA, from the recorded images if raw is valid
// and otherwise from the prepared pair. The defocus values also go into diagnostics, where
// PairKernelResult reads the signed ones for its summary.
void PreparePairKernelPlanes(TMeasurementPlaneArray& planes, bool& recorded, const TDoubleImage& intra,
                             const TDoubleImage& extra, const TByteMask& mask, const TRoddierInstrument& instrument,
                             const TRoddierCalibration& calibration, const TAdvancedOptions& options,
                             const TPairRawImages& raw, TAdvancedDiagnostics& diagnostics)
{
    const int32_t w = intra.Width(), h = intra.Height();
    if (extra.Width() != w || extra.Height() != h || mask.Height() != h || mask.Width() != w)
        throw platform::Exception("Multi-plane kernel: INTRA, EXTRA and mask differ in size");
    // Written as a negation so that a NaN radius is refused as well; the defocus test below does
    // the same.
    if (!(calibration.DiscRadiusPx > 2))
        throw platform::Exception("Multi-plane kernel: disc radius must be > 2 px");
    const double sign = options.DefocusSign < 0 ? -1.0 : 1.0;
    // A positive value in the options overrides the calibration, separately for each side.
    const double dzI = options.IntraDefocusMm > 0 ? options.IntraDefocusMm : calibration.DefocusMm;
    const double dzE = options.ExtraDefocusMm > 0 ? options.ExtraDefocusMm : calibration.DefocusMm;
    if (!(dzI > 0) || !(dzE > 0))
        throw platform::Exception("Multi-plane kernel: the defocus of the pair is unknown");
    diagnostics.IntraDefocusMm = dzI;
    diagnostics.ExtraDefocusMm = dzE;
    // The two planes lie on opposite sides of focus. With 10 mm each and a positive or zero
    // DefocusSign, INTRA is at -10 and EXTRA at +10; a negative sign swaps them.
    diagnostics.IntraSignedDefocusMm = -sign * dzI;
    diagnostics.ExtraSignedDefocusMm = sign * dzE;

    recorded = raw.Valid;
    planes.clear();
    planes.resize(2);
    for (int32_t k = 0; k < 2; ++k)
    {
        const bool isIntra = k == 0;
        TMeasurementPlane& plane = planes[size_t(k)];
        InitMeasurementPlane(plane, isIntra ? "INTRA" : "EXTRA");
        const double dz = isIntra ? dzI : dzE;
        const double z = isIntra ? -sign * dzI : sign * dzE;
        SetKnownPosition(plane, TPlanePositionSource::ppsLegacy, z, 0);
        TDoubleImage image;
        double cx = 0, cy = 0, pitch = 0;
        if (raw.Valid)
        {
            image = (isIntra ? raw.IntraImage : raw.ExtraImage).Clone();
            cx = isIntra ? raw.IntraCentreX : raw.ExtraCentreX;
            cy = isIntra ? raw.IntraCentreY : raw.ExtraCentreY;
            // If one coordinate is missing, both are measured again, so a centre is never mixed
            // from two sources.
            if (!std::isfinite(cx) || !std::isfinite(cy))
                HalfMaxCentroid(image, cx, cy);
            pitch = raw.PitchUm;
        }
        else
        {
            const TDoubleImage& source = isIntra ? intra : extra;
            // The turn follows the sign of z and not the plane's name: with a negative DefocusSign
            // it is INTRA that is rotated. Recorded images are used as they stand.
            if (z > 0)
                Rotate180(image, source);
            else
                image = source.Clone();
            // The prepared pair is taken as centred on its array, a point that the half turn
            // leaves in place.
            cx = (w - 1) / 2.0;
            cy = (h - 1) / 2.0;
            const double scale = isIntra ? options.IntraScale : options.ExtraScale;
            // A scale of zero or less counts as 1. A pixel of 5 um with a scale of 1.02 gives a
            // pitch of 5.1 um.
            pitch = calibration.PixelUm * (scale > 0 ? scale : 1.0);
        }
        // The radius only sets the size of the crop; it is not stored in the plane.
        const double r = PairKernelDiscRadius(image, instrument.ApertureMm, instrument.FocalLengthMm, dz, pitch,
                                              calibration.Obstruction);
        const TPairKernelCrop c = PairKernelCropWindow(image.Width(), image.Height(), cx, cy, r);
        TDoubleImage cut(c.Height, c.Width);
        for (int32_t y = 0; y < c.Height; ++y)
            for (int32_t x = 0; x < c.Width; ++x)
                cut[y][x] = image[c.Y0 + y][c.X0 + x];
        plane.Image = std::move(cut);
        // The centre moves into the crop's coordinates and keeps its fraction: 100.3 with a crop
        // starting at 38 becomes 62.3. Without the subtraction it would be wrong for any crop that
        // does not start at 0.
        plane.CentreX = cx - c.X0;
        plane.CentreY = cy - c.Y0;
        plane.PitchXUm = plane.PitchYUm = pitch;
    }
}

std::string PairKernelNoiseText(const TDiffractionDiagnostics& mp, TDiffractionVarianceModel lastVariance)
{
    std::string text;
    // An estimated gain comes first, then a noise note from the fit, and last the plain name of
    // the model used. SolvePairMultiPlane clears NoiseText after its balanced run so that the last
    // case can apply.
    if (mp.GainEstimated)
        text = "photon + read noise, gain estimated " + platform::FormatFloat("0.000", mp.EstimatedGain) + " e/ADU";
    else if (!mp.NoiseText.empty())
        text = "background noise (gain not estimable)";
    else
        text = VarianceModelName(lastVariance);
    auto f = [](const char* pattern, double v) { return FormatFloatOrNA(pattern, v); };
    if (std::isfinite(mp.EvenFraction))
        text += platform::Format(", residual even / odd %s / %s %% (even fraction %s, edge %s)",
                                 {f("0.00", mp.EvenRmsPercent), f("0.00", mp.OddRmsPercent), f("0.00", mp.EvenFraction),
                                  f("0.00", mp.EvenFractionEdge)});
    if (mp.Planes.size() == 2 && (mp.Planes[0].PositionScale != 1 || mp.Planes[1].PositionScale != 1))
        text += platform::Format(", |z| scaled to the discs x %s / %s",
                                 {f("0.0000", mp.Planes[0].PositionScale), f("0.0000", mp.Planes[1].PositionScale)});
    if (std::isfinite(mp.DiscElongation))
    {
        // The root of the summed squares of the astigmatism terms is their size whatever the axis:
        // coefficients of 30 and 40 nm read as 50.
        double s = 0;
        const size_t count = std::min({mp.ModeN.size(), mp.ModeM.size(), mp.Coefficients.size()});
        for (size_t k = 0; k < count; ++k)
            if (mp.ModeN[k] == 2 && std::abs(mp.ModeM[k]) == 2)
                s += mp.Coefficients[k] * mp.Coefficients[k];
        text += platform::Format("; discs: common elongation %s %%, astigmatism edges %s / fitted %s / SOR start %s nm",
                                 {f("0.00", 100 * mp.DiscElongation), f("0.0", mp.DiscAstigmatismNm),
                                  f("0.0", std::sqrt(s)), f("0.0", mp.StartAstigmatismNm)});
    }
    if (!mp.ReliabilityText.empty())
        text += "; reliability: " + mp.ReliabilityText;
    // This and the next two tests look for fixed words in texts written by the fit. If that
    // wording changes, the part silently drops out of the summary.
    if (mp.EdgeDefectText.find("masked") != std::string::npos)
        text += "; edge defects: " + mp.EdgeDefectText;
    if (mp.ObstructionOffsetText.find(", used") != std::string::npos)
        text += ", " + mp.ObstructionOffsetText;
    // Only the part before the colon is kept; a text without a colon is taken whole.
    if (mp.AmplitudeCorrectionText.find("pass(es)") != std::string::npos)
        text += ", pupil " + mp.AmplitudeCorrectionText.substr(0, mp.AmplitudeCorrectionText.find(':'));
    return text;
}

std::string PairKernelChiSquareText(const TDiffractionDiagnostics& mp)
{
    std::string text;
    for (size_t k = 0; k < mp.Planes.size(); ++k)
        text += (k ? " / " : "") + platform::FormatFloat("0.000", mp.Planes[k].ReducedChi2);
    return text;
}

// Turns the fit's coefficients into a wavefront result on the grid of the prepared pair, even when
// the fit ran on recorded images, and fills the diagnostics. PreparePairKernelPlanes must have
// filled the signed defocus values in d beforehand.
void PairKernelResult(TWavefrontResult& result, TAdvancedDiagnostics& d, const TDiffractionDiagnostics& mp,
                      const TDoubleImage& intra, const TDoubleImage& extra, const TByteMask& mask,
                      const TRoddierCalibration& calibration, const TAdvancedOptions& options, bool recorded,
                      TDiffractionVarianceModel lastVariance, int32_t runs)
{
    const int32_t w = intra.Width(), h = intra.Height();
    const double rc = calibration.DiscRadiusPx;
    TDoubleImage map(h, w, 0.0);
    // The shortest of the three arrays sets the limit, so none is read past its end.
    const size_t count = std::min({mp.ModeN.size(), mp.ModeM.size(), mp.Coefficients.size()});
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
        {
            if (!mask[r][c])
                continue;
            // The calibration's disc radius is the unit circle: with a radius of 50, a pixel 25 to
            // the right of the centre has rho 0.5 and theta 0. Pixels outside the mask keep the 0
            // of the map's construction.
            const double x = (c - (w - 1) / 2.0) / rc, y = (r - (h - 1) / 2.0) / rc;
            const double rho = std::hypot(x, y), theta = std::atan2(y, x);
            double v = 0;
            for (size_t k = 0; k < count; ++k)
                v += mp.Coefficients[k] * ZernikeTermValue(mp.ModeN[k], mp.ModeM[k], rho, theta);
            map[r][c] = v;
        }
    // Built apart and moved at the end, so an exception on the way leaves the caller's result as
    // it was.
    TWavefrontResult out;
    out.Mask = mask.Clone();
    out.Wavefront = std::move(map);
    TDoubleImage modal; // a pair result keeps the raw and the filtered map, not the modal one
    FitAnnularZernike(out.Wavefront, out.Mask, std::clamp(options.ZernikeOrder, 2, 20), options.RemoveTilt,
                      options.RemoveDefocus, options.RemoveComa, options.RemoveAstigmatism, options.RemoveSpherical,
                      out.Coefficients, modal, out.FilteredMap, out.ModalRms, out.ModalPv, out.FilteredRms,
                      out.FilteredPv);
    ComputeCurvatureSignal(intra, extra, mask, out.Signal);
    // Comes after the Zernike fit, so that the map, the coefficients and the figures derived from
    // them are all there to be halved.
    if (options.Autocollimation)
        HalveWavefrontResult(out);
    result = std::move(out);

    d.StartObjective = mp.StartJ;
    d.FinalObjective = mp.FinalJ;
    // An unchanged objective counts as improved; a NaN on either side does not.
    d.Improved = mp.FinalJ <= mp.StartJ;
    d.Evaluations = mp.Evaluations;
    d.Passes = runs;
    d.BackendText = "multi-plane kernel, " + mp.BackendText;
    d.GridText = "multi-plane plan: " + FirstLine(mp.GridText);
    d.OptimizerText = "L-BFGS (joint fit of the pair)";
    d.KernelText = platform::Format(
        "multi-plane kernel (%s images): z %s / %s mm, start %s, J %s -> %s, %d evaluations, stop: %s, chi^2/nu %s, "
        "noise %s%s",
        {recorded ? "recorded" : "prepared pair", platform::FormatFloat("+0.000;-0.000", d.IntraSignedDefocusMm),
         platform::FormatFloat("+0.000;-0.000", d.ExtraSignedDefocusMm), mp.StartText,
         platform::FormatFloat("0.000E+00", mp.StartJ), platform::FormatFloat("0.000E+00", mp.FinalJ), mp.Evaluations,
         mp.StopText, PairKernelChiSquareText(mp), PairKernelNoiseText(mp, lastVariance),
         mp.Warnings.empty() ? std::string() : "; warnings: " + mp.Warnings});
    // The summary is the kernel's note that every caller shows (pair and analysis warnings, the
    // field-star message, the chromatic channel note).
    d.StatusText = d.KernelText;
    d.Warnings = mp.Warnings;
}

// Replaces the function registered before. An empty one makes later multi-plane solves throw.
void SetPairKernelReconstruction(TPairKernelReconstruction entry)
{
    std::lock_guard<std::mutex> lock(gEntryLock);
    gEntry = std::move(entry);
}

void SolvePairMultiPlane(TWavefrontResult& result, const TDoubleImage& intra, const TDoubleImage& extra,
                         const TByteMask& mask, const TRoddierInstrument& instrument,
                         const TRoddierCalibration& calibration, const TAdvancedOptions& options,
                         const TPairRawImages& raw, TAdvancedDiagnostics& diagnostics)
{
    diagnostics = TAdvancedDiagnostics{};
    diagnostics.SorResidual = kNaN;
    const auto start = std::chrono::steady_clock::now();
    ProfileMark("pair kernel: start");
    TMeasurementPlaneArray planes;
    bool recorded = false;
    // Has to follow the reset of diagnostics above, which would otherwise wipe the defocus values
    // written here.
    PreparePairKernelPlanes(planes, recorded, intra, extra, mask, instrument, calibration, options, raw, diagnostics);
    ProfileMark("pair kernel: planes cropped");
    TDiffractionOptions o = PairKernelDiffractionOptions(options);
    TPupilModel pupil;
    BuildCircularPupil(pupil, 16, 1, instrument.ApertureMm, calibration.Obstruction, instrument.FocalLengthMm,
                       instrument.WavelengthNm);
    const TPairKernelReconstruction reconstruct = Entry();
    if (!reconstruct)
        throw platform::Exception("Multi-plane kernel: the joint multi-plane fit is not available in this build");
    TDiffractionDiagnostics mp;
    int32_t runs = 1;
    try
    {
        reconstruct(planes, pupil, o, mp);
    }
    catch (const std::exception& e)
    {
        // Only a zero background sigma, recognised by the wording of the message, is answered with
        // uniform weights. Other errors go on to the caller unchanged, as does a failure of the
        // second attempt.
        if (std::string(e.what()).find("background sigma is zero") == std::string::npos)
            throw;
        o.Variance = TDiffractionVarianceModel::dvmUniform;
        ++runs;
        reconstruct(planes, pupil, o, mp);
    }
    // When one plane dominates, the fit is repeated with balanced weights and without a gain
    // estimate. This can follow the uniform retry, so runs ends between 1 and 3.
    if (OnePlaneDominates(mp))
    {
        o.Variance = TDiffractionVarianceModel::dvmBalanced;
        o.EstimateGain = false;
        ++runs;
        reconstruct(planes, pupil, o, mp);
        mp.NoiseText.clear();
    }
    // Receives the variance model of the last run, which the noise text may have to name.
    PairKernelResult(result, diagnostics, mp, intra, extra, mask, calibration, options, recorded, o.Variance, runs);
    diagnostics.TotalMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ProfileMark("pair kernel: done");
}

// The raw images serve the multi-plane fit alone and the solver settings the other fit alone.
void SolvePairKernel(TWavefrontResult& result, const TDoubleImage& intra, const TDoubleImage& extra,
                     const TByteMask& mask, const TRoddierInstrument& instrument,
                     const TRoddierCalibration& calibration, const TAdvancedOptions& options, const TPairRawImages& raw,
                     TAdvancedDiagnostics& diagnostics, const TRoddierSolverSettings& settings)
{
    diagnostics = TAdvancedDiagnostics{};
    if (options.PairKernel == TAdvancedPairKernel::apkMultiPlane)
        SolvePairMultiPlane(result, intra, extra, mask, instrument, calibration, options, raw, diagnostics);
    else
        RunAdvancedDiffractionFit(result, intra, extra, mask, instrument, calibration, options, diagnostics,
                                  settings);
}

} // namespace roddier

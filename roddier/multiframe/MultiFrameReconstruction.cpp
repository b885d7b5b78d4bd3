/*
 * Turns one intra-focal and one extra-focal image of a star into a wavefront with its RMS, PV and
 * Strehl figures. ReconstructPair runs the steps in a fixed order: disc diameters give defocus,
 * defocus gives pupil scales, the mapped pupils give mask and calibration, and these feed either
 * the SOR or the diffraction solve. The steps share one TPairWork for intermediate values and one
 * TRoddierPairResult for what is reported. A step that cannot go on throws, and ReconstructPair
 * turns the exception into a failed pair. TPairAnalysisState carries warning flags from pair to
 * pair, so a general warning is given once per analysis.
 */
#include "roddier/multiframe/MultiFrameReconstruction.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/Format.h"
#include "roddier/core/ArtificialStarCorrection.h"
#include "roddier/core/RoddierCore_AdvancedText.h"
#include "roddier/multiframe/DiffractionPairKernel.h"
#include "roddier/shared/RoddierSolverTexts.h"
#include "roddier/shared/RoddierSor.h"

#include <algorithm>
#include <cmath>

namespace roddier
{

// Estimates a disc diameter without a model: pixels at least 15 % of the peak above the background
// count as disc, and twice the largest distance from their intensity-weighted centroid is the
// diameter. Returns 0 when there is no usable disc, which PairDiscDiameter treats as a failed
// estimate. The outermost pixel above the threshold decides the result.
double ThresholdDiscDiameter(const TDoubleImage& image)
{
    const int32_t w = image.Width(), h = image.Height();
    if (w < 16 || h < 16)
        return 0;
    // Border width for the background mean: an eighth of the shorter side, held between 2 and 12
    // pixels. A 64 px side gives 8, a 16 px side gives 2, and from 96 px upwards it is 12.
    const int32_t b = std::clamp(std::min(w, h) / 8, 2, 12);
    double sum = 0;
    int64_t n = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (x < b || y < b || x >= w - b || y >= h - b)
            {
                sum += image[y][x];
                ++n;
            }
    const double background = sum / double(n);
    double peak = 0;
    for (double v : image.Values())
        peak = std::max(peak, v - background);
    // Catches a flat image. If a NaN in the border makes the background NaN, the comparisons
    // inside std::max are false as well, peak stays 0 and the function ends here.
    if (!(peak > 0))
        return 0;
    const double threshold = 0.15 * peak;
    double sw = 0, sx = 0, sy = 0;
    int64_t count = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (const double v = image[y][x] - background; v >= threshold)
            {
                sw += v;
                sx += v * x;
                sy += v * y;
                ++count;
            }
    // Fewer than 30 pixels above the threshold are not taken as a disc; the test on sw also guards
    // the division below.
    if (!(sw > 0) || count < 30)
        return 0;
    const double cx = sx / sw, cy = sy / sw;
    double largest = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (image[y][x] - background >= threshold)
                largest = std::max(largest, std::hypot(x - cx, y - cy));
    return 2 * largest;
}

// Tries three sources in order: the diameter entered for the frame, the disc fit on the image,
// then the threshold estimate; it throws if none gives more than 4 px. An entered 0 means "measure
// it". The scale applies to an entered value alone, because that refers to the raw frame while a
// measurement is already in the pixels of the image passed in: 200 px entered at scale 0.9 gives
// 180. sigma stays 0 unless the disc fit supplied the diameter.
double PairDiscDiameter(const TRoddierFrame& frame, const TDoubleImage& image, double obstruction, double scale,
                        TDiameterSource& source, double& sigma)
{
    source = TDiameterSource::dmsUnknown;
    sigma = 0;
    if (frame.DiscDiameterPx < 0)
        throw platform::Exception("Disc diameter must not be negative.");
    if (frame.DiscDiameterPx > 0)
    {
        // Entered values above 0 but not above 4 px are refused rather than replaced by a
        // measurement, so a bad entry is reported to the user.
        if (!(frame.DiscDiameterPx > 4))
            throw platform::Exception("Entered disc diameter must be greater than 4 px.");
        source = TDiameterSource::dmsFrame;
        return frame.DiscDiameterPx * scale;
    }
    double measuredSigma = 0;
    bool fromEdgeFit = false;
    const double measured = MeasurePairDisc(image, measuredSigma, fromEdgeFit, obstruction);
    if (measured > 4)
    {
        source = fromEdgeFit ? TDiameterSource::dmsDiscFit : TDiameterSource::dmsLegacyDiscFit;
        sigma = measuredSigma;
        return measured;
    }
    const double estimate = ThresholdDiscDiameter(image);
    if (estimate > 4)
    {
        source = TDiameterSource::dmsThresholdEstimate;
        return estimate;
    }
    throw platform::Exception("Automatic disc-diameter detection failed (disc fit and threshold estimate). Enter a "
                              "diameter greater than 4 px.");
}

// Combines two defocus distances as 2ab/(a+b), which leans towards the smaller one: 10 and 12 mm
// give 240/22 = 10.91 mm, against a mean of 11. If either is not positive the larger is returned,
// avoiding a division by zero.
double HarmonicDefocus(double a, double b)
{
    if (a > 0 && b > 0)
        return 2 * a * b / (a + b);
    return std::max(a, b);
}

// Builds the annular mask around the image centre, so the pupils must already have been centred by
// the mapping. Radius and pixel count are handed back because the calibration must use the same
// figures as the mask.
void BuildCentredPupilMask(const TDoubleImage& image, double diameter, double obstruction, TByteMask& mask,
                           double& radius, double& count)
{
    const int32_t w = image.Width(), h = image.Height();
    if (w < 5 || h < 5)
        throw platform::Exception("Empty or too-small image.");
    radius = diameter / 2;
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    // Leaves at least one pixel between the mask edge and the outermost pixel centres: in a 101 px
    // square image the centre is 50 and the radius may reach 49.
    if (radius > std::min(cx, cy) - 1)
        throw platform::Exception("The pupil mask does not fit inside the image.");
    MakeAnnularMask(mask, w, h, cx, cy, radius, radius * obstruction);
    count = CountMask(mask);
}

// Geometric defocus in mm: the disc's width on the sensor times the focal ratio. With 200 px, 5 um
// pixels, binning 1, F = 1000 mm and a 200 mm aperture, the disc is 1 mm wide and the defocus 5
// mm. The result is proportional to the diameter, so a call with 1 px yields the mm per pixel that
// CheckDefocusConsistency needs. Returns 0 if an input is not positive.
double DiscDerivedDefocus(const TRoddierInstrument& instrument, double diameterPx)
{
    if (!(diameterPx > 0) || !(instrument.ApertureMm > 0) || !(instrument.FocalLengthMm > 0) ||
        !(instrument.PixelSizeUm > 0) || !(instrument.Binning > 0))
        return 0;
    return diameterPx * instrument.PixelSizeUm * instrument.Binning / 1000 * instrument.FocalLengthMm /
           instrument.ApertureMm;
}

// The frame's own defocus wins over the instrument's, and both win over the value derived from the
// disc. Signs are dropped, so the result is a distance; 0 with dsUnknown means that no source was
// usable, and callers must test for it.
double ResolveDefocus(const TRoddierFrame& frame, const TRoddierInstrument& instrument, double diameterPx,
                      TDefocusSource& source)
{
    if (std::fabs(frame.DefocusMm) > 0)
    {
        source = TDefocusSource::dsFrame;
        return std::fabs(frame.DefocusMm);
    }
    if (std::fabs(instrument.DefocusMm) > 0)
    {
        source = TDefocusSource::dsInstrument;
        return std::fabs(instrument.DefocusMm);
    }
    if (const double d = DiscDerivedDefocus(instrument, diameterPx); d > 0)
    {
        source = TDefocusSource::dsDiscDerived;
        return d;
    }
    source = TDefocusSource::dsUnknown;
    return 0;
}

// Fills in each frame's effective defocus and its source, without needing a pair. An entered disc
// diameter takes precedence over the measured one, as in PairDiscDiameter.
void ResolveFrameDefocus(TRoddierFrameArray& frames, const TRoddierInstrument& instrument)
{
    for (TRoddierFrame& f : frames)
        f.EffectiveDefocusMm =
            ResolveDefocus(f, instrument, f.DiscDiameterPx > 0 ? f.DiscDiameterPx : f.MeasuredDiscPx, f.DefocusSource);
}

// Starts a pair's record with its frames and kind; the remaining fields keep their defaults until
// ReconstructPair fills them. The kind may still change there unless it is manual.
TRoddierPairResult PreparePairRecord(const TFramePairIndex& index, const TMultiFrameOptions& options)
{
    TRoddierPairResult pair;
    pair.IntraFrame = index.IntraFrame;
    pair.ExtraFrame = index.ExtraFrame;
    pair.Kind = index.Kind;
    pair.RegistrationMethod = options.RegistrationMethod;
    return pair;
}

namespace
{

bool Entered(const TRoddierFrame& frame)
{
    return frame.DiscDiameterPx > 0;
}

// An analysis warning for the first pair that gives it: "pair %d: %s".
void FirstPairWarning(bool& flag, std::string& warnings, int32_t pairIndex, const std::string& text)
{
    if (flag)
        return;
    flag = true;
    AppendMessage(warnings, platform::Format("pair %d: %s", {pairIndex + 1, text}));
}

// What the steps of one pair's reconstruction hand on to the next.
struct TPairWork
{
    TDoubleImage Intra, Extra;     // the images, EXTRA in pupil orientation
    double DI = 0, DE = 0;         // raw disc diameters
    double LI = 0, LE = 0;         // defocus of each frame
    double M = 0, H = 0;           // their mean and harmonic mean
    // Factors by which the mapping resizes each pupil; they stay 1 unless ChoosePupilScales brings
    // an asymmetric pair to a common size.
    double SI = 1, SE = 1;         // pupil scales
    TDoubleImage MappedI, MappedE; // the mapped pupils
    TByteMask Mask;
    // Mask radius in pixels of the mapped pupils and the number of pixels in the mask, set by
    // CalibratePair.
    double Radius = 0, MaskCount = 0;
};

// 3.-7. Raw diameters; each frame's defocus, mechanical or derived from the discs (then the pair is taken as
// symmetric); the defocus figures and the pair's kind.
void ResolvePairDefocus(const TRoddierFrame& fi, const TRoddierFrame& fe, const TRoddierInstrument& instrument,
                        const TMultiFrameOptions& options, double obstruction, TRoddierPairResult& pair, TPairWork& w)
{
    TDiameterSource sourceI = TDiameterSource::dmsUnknown, sourceE = TDiameterSource::dmsUnknown;
    double sigmaI = 0, sigmaE = 0;
    // Raw images, hence scale 1. Source and sigma go into locals because the pair records those of
    // the mapped discs, which MapPairPupils measures later.
    w.DI = PairDiscDiameter(fi, w.Intra, obstruction, 1, sourceI, sigmaI);
    w.DE = PairDiscDiameter(fe, w.Extra, obstruction, 1, sourceE, sigmaE);
    pair.IntraDiscPx = w.DI;
    pair.ExtraDiscPx = w.DE;
    w.LI = ResolveDefocus(fi, instrument, w.DI, pair.IntraDefocusSource);
    w.LE = ResolveDefocus(fe, instrument, w.DE, pair.ExtraDefocusSource);
    // Written as negated comparisons so that NaN is refused too. Reaching the throw means that
    // even the disc-derived value was 0, since ResolveDefocus falls back to it.
    if (!(w.LI > 0) || !(w.LE > 0))
        throw platform::Exception("Pair defocus could not be determined. Enter a positive defocus, or provide valid "
                                  "aperture, focal length, pixel size and binning so it can be derived from the disc "
                                  "diameter.");
    auto mechanical = [](TDefocusSource s)
    { return s == TDefocusSource::dsFrame || s == TDefocusSource::dsInstrument; };
    // Both frames must have an entered defocus, from the frame or from the instrument. One derived
    // value is enough to make the whole pair non-mechanical.
    pair.MechanicalDefocus = mechanical(pair.IntraDefocusSource) && mechanical(pair.ExtraDefocusSource);
    if (!pair.MechanicalDefocus)
    {
        AppendMessage(pair.Warnings, "defocus derived from disc diameter (pair assumed symmetric)");
        // Averages both sides even when just one was derived: an entered 10 mm and a derived 12 mm
        // both become 11. The asymmetry is then exactly 0, so such a pair is not rescaled later.
        w.LI = w.LE = (w.LI + w.LE) / 2;
    }
    pair.IntraDefocusMm = w.LI;
    pair.ExtraDefocusMm = w.LE;
    w.M = (w.LI + w.LE) / 2;
    w.H = HarmonicDefocus(w.LI, w.LE);
    const double m = w.M;
    pair.MeanDefocusMm = m;
    // Difference relative to the mean: 10 and 12 mm give 2/11, about 0.18. This fraction later
    // drives the pupil scales and the automatic model choice.
    pair.Asymmetry = std::fabs(w.LE - w.LI) / m;
    // A pair chosen by hand keeps its kind; others are classified again from the resolved defocus.
    // The 1e-12 keeps a difference equal to the tolerance from being called asymmetric through
    // rounding.
    if (pair.Kind != TPairKind::pkManual)
        pair.Kind = std::fabs(w.LE - w.LI) <= options.PairingToleranceMm + 1e-12 ? TPairKind::pkSymmetric
                                                                                 : TPairKind::pkAsymmetric;
}

// 8. Pupil scales: both pupils to the common one of the mean defocus, when asked for.
void ChoosePupilScales(const TMultiFrameOptions& options, TRoddierPairResult& pair, TPairWork& w)
{
    const double m = w.M;
    // The disc grows with defocus, so scaling by mean over own defocus makes both pupils equally
    // large. For 10 and 12 mm the scales are 1.1 and 0.917, which bring discs of 100 and 120 px
    // both to 110.
    if (options.ScaleToCommonPupil && pair.Asymmetry > 1e-9)
    {
        w.SI = m / w.LI;
        w.SE = m / w.LE;
        pair.ScaleSource = "mechanical defocus";
    }
    else if (pair.Asymmetry > 1e-9)
    {
        pair.ScaleSource = "none (disabled)";
        AppendMessage(pair.Warnings, platform::Format("asymmetric pair (%.1f %%) not resampled to a common pupil",
                                                      {100 * pair.Asymmetry}));
    }
    else
        pair.ScaleSource = "none (symmetric)";
    pair.IntraScale = w.SI;
    pair.ExtraScale = w.SE;
}

// 9. Consistency of the entered defocus with the measured discs.
void CheckDefocusConsistency(const TRoddierFrame& fi, const TRoddierFrame& fe, const TRoddierInstrument& instrument,
                             const TMultiFrameOptions& options, TRoddierPairResult& pair, const TPairWork& w)
{
    const double m = w.M;
    // The check needs independent figures: a defocus derived from the discs would be compared with
    // itself, and an entered diameter is not a measurement.
    if (pair.MechanicalDefocus && !Entered(fi) && !Entered(fe) && w.DE > 0)
    {
        // Disc diameters should be in the same ratio as the defocus distances, making q equal to
        // 1. Discs of 100 and 110 px at 10 and 12 mm give 0.909/0.833 = 1.091, a deviation of 9.1
        // %.
        const double q = (w.DI / w.DE) / (w.LI / w.LE);
        pair.DiameterRatioDeviation = q - 1;
        if (std::fabs(q - 1) > options.DiameterRatioTolerance)
        {
            pair.Consistent = false;
            AppendMessage(pair.Warnings,
                          platform::Format("D_I/D_E = %.4f does not match l_I/l_E = %.4f (%.1f %%; wrong defocus "
                                           "entry, swapped planes or strong spherical aberration)",
                                           {w.DI / w.DE, w.LI / w.LE, 100 * (q - 1)}));
        }
        // The ratio test above cannot see an error common to both frames, such as a wrong focal
        // length. This one compares the mean disc with the absolute size expected: at k = 0.025 mm
        // per pixel, a mean defocus of 5 mm calls for 200 px.
        if (const double k = DiscDerivedDefocus(instrument, 1); k > 0)
        {
            const double expected = m / k;
            pair.GeometryDeviation = ((w.DI + w.DE) / 2) / expected - 1;
            if (std::fabs(pair.GeometryDeviation) > options.GeometryTolerance)
            {
                pair.Consistent = false;
                AppendMessage(pair.Warnings,
                              platform::Format("mean disc %.2f px differs by %.1f %% from l/(F*pixel) = %.2f px (check "
                                               "defocus, F, pixel, binning)",
                                               {(w.DI + w.DE) / 2, 100 * pair.GeometryDeviation, expected}));
            }
        }
        // Comes after both tests so that the rejection text carries the findings of both. Without
        // the option the pair goes on, marked inconsistent.
        if (!pair.Consistent && options.RejectInconsistentPairs)
            throw platform::Exception("Pair rejected by the diameter/defocus consistency check: " + pair.Warnings);
    }
}

// 10. The model: chosen by the asymmetry, or the one selected.
void ChoosePairModel(const TMultiFrameOptions& options, TRoddierPairResult& pair)
{
    if (options.AutoModelByAsymmetry)
    {
        // The threshold itself still counts as symmetric enough for SOR. Both figures are
        // fractions and are multiplied by 100 for the text.
        const bool dm = pair.Asymmetry > options.AsymmetryThreshold;
        pair.Model = dm ? TMultiFrameModel::mfmDiffraction : TMultiFrameModel::mfmSOR;
        pair.ModelReason =
            platform::Format(dm ? "auto: asymmetry %.1f %% > %.1f %% -> DM with separate planes and scales"
                                : "auto: asymmetry %.1f %% <= %.1f %% -> SOR with effective defocus",
                             {100 * pair.Asymmetry, 100 * options.AsymmetryThreshold});
    }
    else
    {
        pair.Model = options.Model;
        pair.ModelReason = "selected: " + MultiFrameModelName(options.Model);
    }
}

// 11., 12. The pupil mapping of the two images and the diameters of the mapped discs.
void MapPairPupils(const TRoddierFrame& fi, const TRoddierFrame& fe, const TMultiFrameOptions& options,
                   double obstruction, TRoddierPairResult& pair, TPairWork& w)
{
    TPupilMappingOptions mo = DefaultPupilMappingOptions();
    mo.Method = options.RegistrationMethod;
    mo.Register = options.UseRegistration;
    mo.IntraScale = w.SI;
    mo.ExtraScale = w.SE;
    mo.MaxShiftPx = options.MaxShiftPx;
    // A negative search radius is taken as 0 before it reaches the mapping.
    mo.SubPixelRadiusPx = std::max(0, options.SubPixelRadius);
    mo.SubPixelStep = options.SubPixelStep;
    mo.Obstruction = obstruction;
    // Must follow ChoosePupilScales, whose factors it applies, and precede the diameters below,
    // which are measured on the mapped images.
    MapPupilPair(pair.Mapping, w.Intra, w.Extra, mo);
    w.MappedI = pair.Mapping.Intra.Clone();
    w.MappedE = pair.Mapping.Extra.Clone();
    pair.Registered = pair.Mapping.Registered;
    AppendMessage(pair.Warnings, pair.Mapping.Notes);
    // Starts from the mapping's own registration record, then overwrites images, shift,
    // correlation and centre discrepancy with those of the final mapping.
    pair.Registration = TRegistrationResult(pair.Mapping.Registration);
    pair.Registration.Intra = w.MappedI.Clone();
    pair.Registration.Extra = w.MappedE.Clone();
    pair.Registration.ShiftX = pair.Mapping.ShiftX;
    pair.Registration.ShiftY = pair.Mapping.ShiftY;
    pair.Registration.Correlation = pair.Mapping.Correlation;
    pair.Registration.CenterDiscrepancy = pair.Mapping.CenterDiscrepancy;
    // Here the scale matters: an entered diameter is multiplied by the pupil scale to match the
    // mapped image. The source and sigma stored in the pair come from these calls.
    const double mI =
        PairDiscDiameter(fi, w.MappedI, obstruction, w.SI, pair.IntraDiameterSource, pair.IntraDiscSigmaPx);
    const double mE =
        PairDiscDiameter(fe, w.MappedE, obstruction, w.SE, pair.ExtraDiameterSource, pair.ExtraDiscSigmaPx);
    pair.MeanDiscPx = (mI + mE) / 2;
    // False when both diameters were entered; one measured disc is enough to make it true.
    pair.DiscsMeasured = !(pair.IntraDiameterSource == TDiameterSource::dmsFrame &&
                           pair.ExtraDiameterSource == TDiameterSource::dmsFrame);
    auto fallback = [](TDiameterSource s)
    { return s == TDiameterSource::dmsThresholdEstimate || s == TDiameterSource::dmsLegacyDiscFit; };
    if (fallback(pair.IntraDiameterSource) || fallback(pair.ExtraDiameterSource))
        AppendMessage(pair.Warnings, "robust disc fit failed, fallback diameter used");
}

// 13., 14. The mask and the calibration at the harmonic defocus.
void CalibratePair(const TRoddierInstrument& instrument, int32_t defocusSign, double obstruction,
                   TRoddierPairResult& pair, TPairWork& w)
{
    // One mask serves both pupils, with the mean of the two mapped diameters. It has to exist
    // first because the calibration takes its radius and pixel count.
    BuildCentredPupilMask(w.MappedI, pair.MeanDiscPx, obstruction, w.Mask, w.Radius, w.MaskCount);
    // A copy of the instrument whose defocus is replaced by the harmonic mean, so the caller's
    // instrument keeps its entered value.
    TRoddierInstrument at = instrument;
    at.DefocusMm = w.H;
    pair.EffectiveDefocusMm = w.H;
    std::string error;
    if (!BuildRoddierCalibration(at, defocusSign, pair.Calibration, error, w.Radius, w.MaskCount, obstruction))
        throw platform::Exception(error);
    // Taken from the pair, since the copy above carries a positive defocus even when that was
    // derived from the discs.
    pair.Calibration.DefocusSpecified = pair.MechanicalDefocus;
}

// 15., 16. Small defocus and caustics: a warning in the pair, and the first pair's in the analysis.
void DefocusAndCausticWarnings(const TMultiFrameOptions& options, double obstruction, TRoddierPairResult& pair,
                               int32_t pairIndex, TPairAnalysisState& state, std::string& warnings, const TPairWork& w)
{
    const double radius = w.Radius;
    // Reads the model, so ChoosePairModel must have run. The small-defocus warning is left out for
    // the multi-plane kernel; the caustics check below applies to both models.
    const bool multiPlane =
        pair.Model == TMultiFrameModel::mfmDiffraction && options.DM.PairKernel == TAdvancedPairKernel::apkMultiPlane;
    if (!multiPlane)
        if (const std::string text = SmallDefocusWarningText(pair.Calibration); !text.empty())
        {
            AppendMessage(pair.Warnings, text);
            FirstPairWarning(state.SmallDefocusWarned, warnings, pairIndex, text);
        }
    // The centre is the middle of the mapped image, the same point the mask was built around.
    const double ratioE =
        DiscCausticRatio(w.MappedE, (w.MappedE.Width() - 1) / 2.0, (w.MappedE.Height() - 1) / 2.0, radius, obstruction);
    const double ratioI =
        DiscCausticRatio(w.MappedI, (w.MappedI.Width() - 1) / 2.0, (w.MappedI.Height() - 1) / 2.0, radius, obstruction);
    if (const std::string text = CausticsWarningText(ratioI, ratioE); !text.empty())
    {
        AppendMessage(pair.Warnings, text);
        FirstPairWarning(state.CausticsWarned, warnings, pairIndex, text);
    }
}

// 17. The SOR solve.
void SolveSorPair(const TMultiFrameOptions& options, const TRoddierSolverSettings& settings, TRoddierPairResult& pair,
                  const TPairWork& w)
{
    // The figures are taken inside the solve's hold: another thread's solve may follow at once.
    const TRoddierSolverHold hold(settings);
    // SOR takes a single map scale for the pair, from the calibration at the harmonic defocus.
    // Unequal planes enter through that scale and the resampled pupils, not as separate distances.
    pair.Wavefront =
        SolvePair(hold, w.MappedI, w.MappedE, w.Mask, pair.Calibration.MapScaleNm, options.Iterations,
                  options.SORRelaxation, options.ZernikeOrder, options.RemoveTilt, options.RemoveDefocus,
                  options.RemoveComa, options.RemoveAstigmatism, options.RemoveSpherical, options.AutoCollimation);
    PublishSorRunRecord(hold);
    const TSorSolveStatus status = SorSolveStatus(SorRunRecord(hold));
    pair.Backend = status.BackendText;
    pair.SorIterations = status.Iterations;
    pair.SorResidual = status.Residual;
    pair.CpuFallback = status.CpuFallbackText;
}

// 17. The diffraction model's solve with the pair's own planes and scales.
void SolveDiffractionPair(const TRoddierFrame& fi, const TRoddierFrame& fe, const TRoddierInstrument& instrument,
                          int32_t defocusSign, const TMultiFrameOptions& options,
                          const TRoddierSolverSettings& settings, TRoddierPairResult& pair, int32_t pairIndex,
                          std::string& warnings, const TPairWork& w)
{
    // Works on a copy of the diffraction options. Settings common to both models are overwritten
    // from the general options, so SOR and diffraction results are filtered alike.
    TAdvancedOptions dm = options.DM;
    dm.SorIterations = options.Iterations;
    dm.SorOmega = options.SORRelaxation;
    dm.ZernikeOrder = std::clamp(options.ZernikeOrder, 2, 20);
    dm.Autocollimation = options.AutoCollimation;
    dm.RemoveTilt = options.RemoveTilt;
    dm.RemoveDefocus = options.RemoveDefocus;
    dm.RemoveComa = options.RemoveComa;
    dm.RemoveAstigmatism = options.RemoveAstigmatism;
    dm.RemoveSpherical = options.RemoveSpherical;
    dm.DefocusSign = defocusSign;
    // Each plane keeps its own distance here, unlike the SOR path. For a pair with derived defocus
    // the two are equal, having been averaged.
    dm.IntraDefocusMm = w.LI;
    dm.ExtraDefocusMm = w.LE;
    // The inverse of the mapping's factors: a pupil enlarged by 1.1 is passed as 0.909.
    dm.IntraScale = 1 / w.SI;
    dm.ExtraScale = 1 / w.SE;
    TakeMappingResampling(dm, pair.Mapping);
    // The EXTRA centre back in the frame's own (unturned) image.
    double ex = pair.Mapping.ExtraCenterX, ey = pair.Mapping.ExtraCenterY;
    // The mapping saw the turned EXTRA image, whereas the raw images passed on are unturned, so
    // its centre has to be mirrored back: in a 101 px wide image, x = 40 becomes 60.
    if (options.RotateExtra180)
    {
        ex = fe.Image.Width() - 1 - ex;
        ey = fe.Image.Height() - 1 - ey;
    }
    const TPairRawImages raw = MakePairRawImages(fi.Image, fe.Image, pair.Mapping.IntraCenterX,
                                                 pair.Mapping.IntraCenterY, ex, ey, pair.Calibration.PixelUm);
    pair.Diagnostics = TAdvancedDiagnostics{};
    SolvePairKernel(pair.Wavefront, w.MappedI, w.MappedE, w.Mask, instrument, pair.Calibration, dm, raw,
                    pair.Diagnostics, settings);
    pair.Backend = pair.Diagnostics.BackendText;
    // A kernel note goes into the pair and into the analysis for each pair that has one, without
    // the once-per-analysis flag.
    if (!pair.Diagnostics.KernelText.empty())
    {
        AppendMessage(pair.Warnings, "multi-plane kernel: " + pair.Diagnostics.KernelText);
        AppendMessage(warnings, platform::Format("pair %d, multi-plane kernel: %s",
                                                 {pairIndex + 1, pair.Diagnostics.KernelText}));
    }
    pair.SorIterations = pair.Diagnostics.SorIterationsDone;
    pair.SorResidual = pair.Diagnostics.SorResidual;
    pair.CpuFallback = pair.Diagnostics.SorCpuFallbackText;
    if (!pair.Diagnostics.GridText.empty())
        AppendMessage(pair.Warnings, "DM grid " + pair.Diagnostics.GridText);
}

// 18.-21. Solver notes, the artificial star's correction, the figures and the correlation gate.
void FinishPair(const TRoddierInstrument& instrument, const TMultiFrameOptions& options, TRoddierPairResult& pair)
{
    if (!pair.CpuFallback.empty())
        AppendMessage(pair.Warnings, "SOR on CPU: " + pair.CpuFallback);
    // The finite test keeps an infinite or NaN residual from producing a convergence note.
    if (std::isfinite(pair.SorResidual) && pair.SorResidual > 0.001)
        AppendMessage(pair.Warnings, "SOR " + SorConvergenceText(pair.SorResidual));
    // Has to come before the figures below, which are read from the wavefront after the
    // correction. It is skipped in autocollimation and when no star distance is given.
    if (options.ArtificialStarDistanceM > 0 && !options.AutoCollimation)
        pair.ArtificialStarCorrectionNm = ApplyArtificialStarCorrection(
            pair.Wavefront, instrument, options.ArtificialStarDistanceM, pair.Calibration.DiscRadiusPx);
    pair.RmsNm = pair.Wavefront.FilteredRms;
    pair.PvNm = pair.Wavefront.FilteredPv;
    pair.Strehl = StrehlFromRms(pair.RmsNm, instrument.WavelengthNm);
    // The correlation gate applies to registered pairs alone; without registration there is no
    // correlation to judge, so the pair is accepted with 0. A correlation equal to the minimum
    // passes, while NaN fails. A pair turned down here keeps its wavefront and figures, and Failed
    // is not set.
    if (pair.Registered)
    {
        pair.Correlation = pair.Mapping.Correlation;
        pair.Accepted = pair.Correlation >= options.MinCorrelation;
        if (!pair.Accepted)
            pair.RejectionReason = "Correlation below threshold.";
    }
    else
    {
        pair.Correlation = 0;
        pair.Accepted = true;
    }
}

void Reconstruct(const TRoddierFrameArray& frames, const TRoddierInstrument& instrument, int32_t defocusSign,
                 const TMultiFrameOptions& options, double obstruction, const std::string& signCheckText,
                 TRoddierPairResult& pair, int32_t pairIndex, TPairAnalysisState& state, std::string& warnings,
                 const TRoddierSolverSettings& settings)
{
    const int32_t count = int32_t(frames.size());
    // Checked before any indexing, as frame numbers may come from a hand-made pair. The message
    // counts frames from 1.
    if (pair.IntraFrame < 0 || pair.IntraFrame >= count || pair.ExtraFrame < 0 || pair.ExtraFrame >= count)
        throw platform::Exception(platform::Format("Pair frame %d + %d lies outside the frame list (%d frames).",
                                                   {pair.IntraFrame + 1, pair.ExtraFrame + 1, count}));
    const TRoddierFrame& fi = frames[size_t(pair.IntraFrame)];
    const TRoddierFrame& fe = frames[size_t(pair.ExtraFrame)];
    TPairWork w;
    // 1. The images, EXTRA turned into pupil orientation.
    w.Intra = fi.Image.Clone();
    if (options.RotateExtra180)
        Rotate180(w.Extra, fe.Image);
    else
        w.Extra = fe.Image.Clone();
    // 2. Same sign on both frames of a list that the sign check found wrong.
    if (fi.SignedDefocusMm != 0 && fe.SignedDefocusMm != 0 && (fi.SignedDefocusMm > 0) == (fe.SignedDefocusMm > 0) &&
        !signCheckText.empty())
        AppendMessage(pair.Warnings, "INTRA and EXTRA have the same defocus sign");
    // The order from here on is binding, since each step reads what earlier ones left in w and
    // pair: scales need the defocus, the mapping needs the scales, the mask needs the mapped
    // diameters, and the warnings need the model and the calibration.
    ResolvePairDefocus(fi, fe, instrument, options, obstruction, pair, w);
    ChoosePupilScales(options, pair, w);
    CheckDefocusConsistency(fi, fe, instrument, options, pair, w);
    ChoosePairModel(options, pair);
    MapPairPupils(fi, fe, options, obstruction, pair, w);
    CalibratePair(instrument, defocusSign, obstruction, pair, w);
    DefocusAndCausticWarnings(options, obstruction, pair, pairIndex, state, warnings, w);
    if (pair.Model == TMultiFrameModel::mfmSOR)
        SolveSorPair(options, settings, pair, w);
    else if (pair.Model == TMultiFrameModel::mfmDiffraction)
        SolveDiffractionPair(fi, fe, instrument, defocusSign, options, settings, pair, pairIndex, warnings, w);
    else
        throw platform::Exception("Unknown MultiFrame reconstruction model.");
    FinishPair(instrument, options, pair);
}

} // namespace

// Does not let a std::exception escape, so one bad pair need not end the analysis of the others.
// After a failure, pair still holds the diameters, defocus and warnings gathered up to that point;
// callers must look at Failed or Accepted before using its wavefront.
void ReconstructPair(const TRoddierFrameArray& frames, const TRoddierInstrument& instrument, int32_t defocusSign,
                     const TMultiFrameOptions& options, double obstruction, const std::string& signCheckText,
                     TRoddierPairResult& pair, int32_t pairIndex, TPairAnalysisState& state, std::string& warnings,
                     const TRoddierSolverSettings& settings)
{
    try
    {
        Reconstruct(frames, instrument, defocusSign, options, obstruction, signCheckText, pair, pairIndex, state,
                    warnings, settings);
    }
    catch (const std::exception& e)
    {
        pair.Accepted = false;
        pair.RejectionReason = e.what();
        // Separates a pair that could not be computed from one that was computed but fell below
        // the correlation threshold; both have Accepted false and a reason.
        pair.Failed = true;
    }
}

} // namespace roddier

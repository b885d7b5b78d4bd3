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

double ThresholdDiscDiameter(const TDoubleImage& image)
{
    const int32_t w = image.Width(), h = image.Height();
    if (w < 16 || h < 16)
        return 0;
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

double PairDiscDiameter(const TRoddierFrame& frame, const TDoubleImage& image, double obstruction, double scale,
                        TDiameterSource& source, double& sigma)
{
    source = TDiameterSource::dmsUnknown;
    sigma = 0;
    if (frame.DiscDiameterPx < 0)
        throw platform::Exception("Disc diameter must not be negative.");
    if (frame.DiscDiameterPx > 0)
    {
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

double HarmonicDefocus(double a, double b)
{
    if (a > 0 && b > 0)
        return 2 * a * b / (a + b);
    return std::max(a, b);
}

void BuildCentredPupilMask(const TDoubleImage& image, double diameter, double obstruction, TByteMask& mask,
                           double& radius, double& count)
{
    const int32_t w = image.Width(), h = image.Height();
    if (w < 5 || h < 5)
        throw platform::Exception("Empty or too-small image.");
    radius = diameter / 2;
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    if (radius > std::min(cx, cy) - 1)
        throw platform::Exception("The pupil mask does not fit inside the image.");
    MakeAnnularMask(mask, w, h, cx, cy, radius, radius * obstruction);
    count = CountMask(mask);
}

double DiscDerivedDefocus(const TRoddierInstrument& instrument, double diameterPx)
{
    if (!(diameterPx > 0) || !(instrument.ApertureMm > 0) || !(instrument.FocalLengthMm > 0) ||
        !(instrument.PixelSizeUm > 0) || !(instrument.Binning > 0))
        return 0;
    return diameterPx * instrument.PixelSizeUm * instrument.Binning / 1000 * instrument.FocalLengthMm /
           instrument.ApertureMm;
}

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

void ResolveFrameDefocus(TRoddierFrameArray& frames, const TRoddierInstrument& instrument)
{
    for (TRoddierFrame& f : frames)
        f.EffectiveDefocusMm =
            ResolveDefocus(f, instrument, f.DiscDiameterPx > 0 ? f.DiscDiameterPx : f.MeasuredDiscPx, f.DefocusSource);
}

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

void Reconstruct(const TRoddierFrameArray& frames, const TRoddierInstrument& instrument, int32_t defocusSign,
                 const TMultiFrameOptions& options, double obstruction, const std::string& signCheckText,
                 TRoddierPairResult& pair, int32_t pairIndex, TPairAnalysisState& state, std::string& warnings)
{
    const int32_t count = int32_t(frames.size());
    if (pair.IntraFrame < 0 || pair.IntraFrame >= count || pair.ExtraFrame < 0 || pair.ExtraFrame >= count)
        throw platform::Exception(platform::Format("Pair frame %d + %d lies outside the frame list (%d frames).",
                                                   {pair.IntraFrame + 1, pair.ExtraFrame + 1, count}));
    const TRoddierFrame& fi = frames[size_t(pair.IntraFrame)];
    const TRoddierFrame& fe = frames[size_t(pair.ExtraFrame)];
    // 1. The images, EXTRA turned into pupil orientation.
    TDoubleImage intra = fi.Image.Clone(), extra;
    if (options.RotateExtra180)
        Rotate180(extra, fe.Image);
    else
        extra = fe.Image.Clone();
    // 2. Same sign on both frames of a list that the sign check found wrong.
    if (fi.SignedDefocusMm != 0 && fe.SignedDefocusMm != 0 && (fi.SignedDefocusMm > 0) == (fe.SignedDefocusMm > 0) &&
        !signCheckText.empty())
        AppendMessage(pair.Warnings, "INTRA and EXTRA have the same defocus sign");
    // 3. Raw diameters.
    TDiameterSource sourceI = TDiameterSource::dmsUnknown, sourceE = TDiameterSource::dmsUnknown;
    double sigmaI = 0, sigmaE = 0;
    const double dI = PairDiscDiameter(fi, intra, obstruction, 1, sourceI, sigmaI);
    const double dE = PairDiscDiameter(fe, extra, obstruction, 1, sourceE, sigmaE);
    pair.IntraDiscPx = dI;
    pair.ExtraDiscPx = dE;
    // 4. Defocus.
    double lI = ResolveDefocus(fi, instrument, dI, pair.IntraDefocusSource);
    double lE = ResolveDefocus(fe, instrument, dE, pair.ExtraDefocusSource);
    if (!(lI > 0) || !(lE > 0))
        throw platform::Exception("Pair defocus could not be determined. Enter a positive defocus, or provide valid "
                                  "aperture, focal length, pixel size and binning so it can be derived from the disc "
                                  "diameter.");
    // 5. Mechanical or disc-derived.
    auto mechanical = [](TDefocusSource s)
    { return s == TDefocusSource::dsFrame || s == TDefocusSource::dsInstrument; };
    pair.MechanicalDefocus = mechanical(pair.IntraDefocusSource) && mechanical(pair.ExtraDefocusSource);
    if (!pair.MechanicalDefocus)
    {
        AppendMessage(pair.Warnings, "defocus derived from disc diameter (pair assumed symmetric)");
        lI = lE = (lI + lE) / 2;
    }
    // 6., 7. Defocus figures and kind.
    pair.IntraDefocusMm = lI;
    pair.ExtraDefocusMm = lE;
    const double m = (lI + lE) / 2;
    const double h = HarmonicDefocus(lI, lE);
    pair.MeanDefocusMm = m;
    pair.Asymmetry = std::fabs(lE - lI) / m;
    if (pair.Kind != TPairKind::pkManual)
        pair.Kind =
            std::fabs(lE - lI) <= options.PairingToleranceMm + 1e-12 ? TPairKind::pkSymmetric : TPairKind::pkAsymmetric;
    // 8. Pupil scales.
    double sI = 1, sE = 1;
    if (options.ScaleToCommonPupil && pair.Asymmetry > 1e-9)
    {
        sI = m / lI;
        sE = m / lE;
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
    pair.IntraScale = sI;
    pair.ExtraScale = sE;
    // 9. Consistency of the entered defocus with the measured discs.
    if (pair.MechanicalDefocus && !Entered(fi) && !Entered(fe) && dE > 0)
    {
        const double q = (dI / dE) / (lI / lE);
        pair.DiameterRatioDeviation = q - 1;
        if (std::fabs(q - 1) > options.DiameterRatioTolerance)
        {
            pair.Consistent = false;
            AppendMessage(pair.Warnings,
                          platform::Format("D_I/D_E = %.4f does not match l_I/l_E = %.4f (%.1f %%; wrong defocus "
                                           "entry, swapped planes or strong spherical aberration)",
                                           {dI / dE, lI / lE, 100 * (q - 1)}));
        }
        if (const double k = DiscDerivedDefocus(instrument, 1); k > 0)
        {
            const double expected = m / k;
            pair.GeometryDeviation = ((dI + dE) / 2) / expected - 1;
            if (std::fabs(pair.GeometryDeviation) > options.GeometryTolerance)
            {
                pair.Consistent = false;
                AppendMessage(pair.Warnings,
                              platform::Format("mean disc %.2f px differs by %.1f %% from l/(F*pixel) = %.2f px (check "
                                               "defocus, F, pixel, binning)",
                                               {(dI + dE) / 2, 100 * pair.GeometryDeviation, expected}));
            }
        }
        if (!pair.Consistent && options.RejectInconsistentPairs)
            throw platform::Exception("Pair rejected by the diameter/defocus consistency check: " + pair.Warnings);
    }
    // 10. Model.
    if (options.AutoModelByAsymmetry)
    {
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
    // 11. Pupil mapping.
    TPupilMappingOptions mo = DefaultPupilMappingOptions();
    mo.Method = options.RegistrationMethod;
    mo.Register = options.UseRegistration;
    mo.IntraScale = sI;
    mo.ExtraScale = sE;
    mo.MaxShiftPx = options.MaxShiftPx;
    mo.SubPixelRadiusPx = std::max(0, options.SubPixelRadius);
    mo.SubPixelStep = options.SubPixelStep;
    mo.Obstruction = obstruction;
    MapPupilPair(pair.Mapping, intra, extra, mo);
    const TDoubleImage mappedI = pair.Mapping.Intra.Clone(), mappedE = pair.Mapping.Extra.Clone();
    pair.Registered = pair.Mapping.Registered;
    AppendMessage(pair.Warnings, pair.Mapping.Notes);
    pair.Registration = TRegistrationResult(pair.Mapping.Registration);
    pair.Registration.Intra = mappedI.Clone();
    pair.Registration.Extra = mappedE.Clone();
    pair.Registration.ShiftX = pair.Mapping.ShiftX;
    pair.Registration.ShiftY = pair.Mapping.ShiftY;
    pair.Registration.Correlation = pair.Mapping.Correlation;
    pair.Registration.CenterDiscrepancy = pair.Mapping.CenterDiscrepancy;
    // 12. Mapped diameters.
    const double mI = PairDiscDiameter(fi, mappedI, obstruction, sI, pair.IntraDiameterSource, pair.IntraDiscSigmaPx);
    const double mE = PairDiscDiameter(fe, mappedE, obstruction, sE, pair.ExtraDiameterSource, pair.ExtraDiscSigmaPx);
    pair.MeanDiscPx = (mI + mE) / 2;
    pair.DiscsMeasured = !(pair.IntraDiameterSource == TDiameterSource::dmsFrame &&
                           pair.ExtraDiameterSource == TDiameterSource::dmsFrame);
    auto fallback = [](TDiameterSource s)
    { return s == TDiameterSource::dmsThresholdEstimate || s == TDiameterSource::dmsLegacyDiscFit; };
    if (fallback(pair.IntraDiameterSource) || fallback(pair.ExtraDiameterSource))
        AppendMessage(pair.Warnings, "robust disc fit failed, fallback diameter used");
    // 13. Mask.
    TByteMask mask;
    double radius = 0, maskCount = 0;
    BuildCentredPupilMask(mappedI, pair.MeanDiscPx, obstruction, mask, radius, maskCount);
    // 14. Calibration at the harmonic defocus.
    TRoddierInstrument at = instrument;
    at.DefocusMm = h;
    pair.EffectiveDefocusMm = h;
    std::string error;
    if (!BuildRoddierCalibration(at, defocusSign, pair.Calibration, error, radius, maskCount, obstruction))
        throw platform::Exception(error);
    pair.Calibration.DefocusSpecified = pair.MechanicalDefocus;
    // 15., 16. Small defocus and caustics.
    const bool multiPlane =
        pair.Model == TMultiFrameModel::mfmDiffraction && options.DM.PairKernel == TAdvancedPairKernel::apkMultiPlane;
    if (!multiPlane)
        if (const std::string text = SmallDefocusWarningText(pair.Calibration); !text.empty())
        {
            AppendMessage(pair.Warnings, text);
            FirstPairWarning(state.SmallDefocusWarned, warnings, pairIndex, text);
        }
    const double ratioE =
        DiscCausticRatio(mappedE, (mappedE.Width() - 1) / 2.0, (mappedE.Height() - 1) / 2.0, radius, obstruction);
    const double ratioI =
        DiscCausticRatio(mappedI, (mappedI.Width() - 1) / 2.0, (mappedI.Height() - 1) / 2.0, radius, obstruction);
    if (const std::string text = CausticsWarningText(ratioI, ratioE); !text.empty())
    {
        AppendMessage(pair.Warnings, text);
        FirstPairWarning(state.CausticsWarned, warnings, pairIndex, text);
    }
    // 17. Solve.
    if (pair.Model == TMultiFrameModel::mfmSOR)
    {
        pair.Wavefront =
            SolvePair(mappedI, mappedE, mask, pair.Calibration.MapScaleNm, options.Iterations, options.SORRelaxation,
                      options.ZernikeOrder, options.RemoveTilt, options.RemoveDefocus, options.RemoveComa,
                      options.RemoveAstigmatism, options.RemoveSpherical, options.AutoCollimation);
        const TSorSolveStatus status = SorSolveStatus();
        pair.Backend = status.BackendText;
        pair.SorIterations = status.Iterations;
        pair.SorResidual = status.Residual;
        pair.CpuFallback = status.CpuFallbackText;
    }
    else if (pair.Model == TMultiFrameModel::mfmDiffraction)
    {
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
        dm.IntraDefocusMm = lI;
        dm.ExtraDefocusMm = lE;
        dm.IntraScale = 1 / sI;
        dm.ExtraScale = 1 / sE;
        // The EXTRA centre back in the frame's own (unturned) image.
        double ex = pair.Mapping.ExtraCenterX, ey = pair.Mapping.ExtraCenterY;
        if (options.RotateExtra180)
        {
            ex = fe.Image.Width() - 1 - ex;
            ey = fe.Image.Height() - 1 - ey;
        }
        const TPairRawImages raw = MakePairRawImages(fi.Image, fe.Image, pair.Mapping.IntraCenterX,
                                                     pair.Mapping.IntraCenterY, ex, ey, pair.Calibration.PixelUm);
        pair.Diagnostics = TAdvancedDiagnostics{};
        SolvePairKernel(pair.Wavefront, mappedI, mappedE, mask, instrument, pair.Calibration, dm, raw,
                        pair.Diagnostics);
        pair.Backend = pair.Diagnostics.BackendText;
        if (!pair.Diagnostics.KernelText.empty())
        {
            AppendMessage(pair.Warnings, "multi-plane kernel: " + pair.Diagnostics.KernelText);
            AppendMessage(warnings, platform::Format("pair %d, multi-plane kernel: %s",
                                                     {pairIndex + 1, pair.Diagnostics.KernelText}));
        }
        pair.SorIterations = pair.Diagnostics.SorIterationsDone;
        pair.SorResidual = pair.Diagnostics.SorResidual;
        pair.CpuFallback = SorSolveStatus().CpuFallbackText;
        if (!pair.Diagnostics.GridText.empty())
            AppendMessage(pair.Warnings, "DM grid " + pair.Diagnostics.GridText);
    }
    else
        throw platform::Exception("Unknown MultiFrame reconstruction model.");
    // 18. Solver notes.
    if (!pair.CpuFallback.empty())
        AppendMessage(pair.Warnings, "SOR on CPU: " + pair.CpuFallback);
    if (std::isfinite(pair.SorResidual) && pair.SorResidual > 0.001)
        AppendMessage(pair.Warnings, "SOR " + SorConvergenceText(pair.SorResidual));
    // 19. Artificial star.
    if (options.ArtificialStarDistanceM > 0 && !options.AutoCollimation)
        pair.ArtificialStarCorrectionNm = ApplyArtificialStarCorrection(
            pair.Wavefront, instrument, options.ArtificialStarDistanceM, pair.Calibration.DiscRadiusPx);
    // 20. Figures.
    pair.RmsNm = pair.Wavefront.FilteredRms;
    pair.PvNm = pair.Wavefront.FilteredPv;
    pair.Strehl = StrehlFromRms(pair.RmsNm, instrument.WavelengthNm);
    // 21. Correlation gate.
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

} // namespace

void ReconstructPair(const TRoddierFrameArray& frames, const TRoddierInstrument& instrument, int32_t defocusSign,
                     const TMultiFrameOptions& options, double obstruction, const std::string& signCheckText,
                     TRoddierPairResult& pair, int32_t pairIndex, TPairAnalysisState& state, std::string& warnings)
{
    try
    {
        Reconstruct(frames, instrument, defocusSign, options, obstruction, signCheckText, pair, pairIndex, state,
                    warnings);
    }
    catch (const std::exception& e)
    {
        pair.Accepted = false;
        pair.RejectionReason = e.what();
        pair.Failed = true;
    }
}

} // namespace roddier

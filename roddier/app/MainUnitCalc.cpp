// The main window's wavefront calculation: the pair check, the derived disc and defocus, the
// solve by SOR (with the optional forward correction) or by the diffraction model, the report of
// the calculation, the provenance of the result, and the timing of the calculation actions with
// their timing log.
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "roddier/app/MainUnit.h"
#include "roddier/core/ArtificialStarCorrection.h"
#include "roddier/core/RoddierCore_AdvancedFit.h"
#include "roddier/core/RoddierCore_AdvancedText.h"
#include "roddier/core/RoddierCudaSOR.h"
#include "roddier/core/RoddierSorForward.h"
#include "roddier/multiframe/DiffractionPairKernel.h"
#include "roddier/shared/ComplexMathUnit.h"
#include "roddier/shared/RoddierProfiler.h"
#include "roddier/shared/RoddierSolverTexts.h"
#include "roddier/shared/RoddierZernike.h"

#include <cmath>
#include <fstream>
#include <limits>

namespace roddier
{

namespace
{

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Appends to the log, recreating it with its heading when asked or when it has gone.
bool AppendLog(const std::string& fileName, bool recreate, const std::string& heading, const std::string& text)
{
    const bool fresh = recreate || !platform::FileExists(fileName);
    std::ofstream out(fileName, fresh ? std::ios::binary | std::ios::trunc : std::ios::binary | std::ios::app);
    if (!out)
        return false;
    if (fresh)
        out << heading;
    out << text << "\r\n";
    return bool(out.flush());
}

} // namespace

// ---- the pair check and the derived values -------------------------------------------------------

std::string TMainForm::PairProblem() const
{
    TPairCheckInput in;
    in.IntraWidth = IntraImage.Width();
    in.IntraHeight = IntraImage.Height();
    in.ExtraWidth = ExtraImage.Width();
    in.ExtraHeight = ExtraImage.Height();
    in.RegisterOn = cbZarovnat->isChecked();
    in.CropIntraWidth = RegisteredIntra.Width();
    in.CropIntraHeight = RegisteredIntra.Height();
    in.CropExtraWidth = RegisteredExtra.Width();
    in.CropExtraHeight = RegisteredExtra.Height();
    in.Method = PupilMapping.Method;
    in.Correlation = RegistrationState.Correlation;
    return PairProblemText(in);
}

bool TMainForm::ResultWithoutImages() const
{
    return ResultValid && IntraImage.Empty() && ExtraImage.Empty();
}

void TMainForm::PrepareDerived()
{
    const double obstruction = ParseFloatDefault(edCentralObstructionPct->text().toStdString(), 0) / 100;
    if (!(ParseFloatDefault(edDiskDiameterPx->text().toStdString(), 0) > 0))
    {
        TDoubleImage intra, extra;
        if (cbZarovnat->isChecked())
        {
            intra = RegisteredIntra.Clone();
            extra = RegisteredExtra.Clone();
        }
        else
            CentreWithoutRegistration(intra, extra);
        if (!intra.Empty() && !extra.Empty())
        {
            double dIntra = 0, dExtra = 0;
            const double d = EstimatePairDiscDiameter(intra, extra, dIntra, dExtra, obstruction);
            if (d > 4)
            {
                AutoDiscText = platform::FormatFloat("0.000", d);
                edDiskDiameterPx->setText(Q(AutoDiscText));
                SetStatus(platform::Format("The defocused-disc diameter was estimated automatically: %.3f px (INTRA "
                                           "%.3f, EXTRA %.3f).",
                                           {d, dIntra, dExtra}));
            }
        }
    }
    const double d = ParseFloatDefault(edDiskDiameterPx->text().toStdString(), 0);
    if (!(ParseFloatDefault(edDefocusMm->text().toStdString(), 0) > 0) && d > 0)
    {
        const double aperture = ParseFloatDefault(edApertureMm->text().toStdString(), 0);
        const double focal = ParseFloatDefault(edFocalLengthMm->text().toStdString(), 0);
        const double pixel = ParseFloatDefault(edPixelSizeUm->text().toStdString(), 0);
        const double binning = ParseFloatDefault(edBinning->text().toStdString(), 1);
        if (aperture > 0 && focal > 0 && pixel > 0 && binning > 0)
        {
            const double z = (d * pixel * binning / 1000) * (focal / aperture);
            if (z > 0)
            {
                AutoDefocusText = platform::FormatFloat("0.000000", z);
                edDefocusMm->setText(Q(AutoDefocusText));
                SetStatus(platform::Format("One-sided defocus was derived from the disc diameter: %.5f mm.", {z}));
            }
        }
    }
    UpdateDerivedValues();
}

// ---- the actions -----------------------------------------------------------------------------------

void TMainForm::actSolveResultExecute()
{
    const std::string mode = rbMode->ItemIndex() >= 0 ? rbMode->Item(rbMode->ItemIndex())->text().toStdString() : "";
    BeginCalcTiming("Solve wavefront - " + mode);
    struct TEnd
    {
        TMainForm* form;
        ~TEnd() { form->EndCalcTiming(); }
    } end{this};
    TWaitCaption wait(this, "Please wait while the wavefront is being solved. Mode: " + mode);
    if (!PairProblem().empty() && !ResultWithoutImages())
    {
        actCalculateWavefrontExecute(true);
        return;
    }
    {
        TProfileScope preparation(TProfilePhase::ppPreparation);
        PrepareDerived();
    }
    actCalculateWavefrontExecute(true);
    if (ResultValid)
    {
        try
        {
            RefreshResultViews();
        }
        catch (const std::exception& e)
        {
            // The calculation has shown the message in its box already.
            SetStatus(std::string("Results views not updated: ") + e.what());
        }
        PageControl1->setCurrentWidget(TabResults);
        if (AfterResultHook)
            AfterResultHook(*this);
    }
}

void TMainForm::actCalculateWavefrontExecute(bool fromSolve)
{
    const std::string mode = rbMode->ItemIndex() >= 0 ? rbMode->Item(rbMode->ItemIndex())->text().toStdString() : "";
    BeginCalcTiming("Wavefront calculation - " + mode);
    try
    {
        CalculateWavefront();
    }
    catch (...)
    {
        EndCalcTiming();
        throw;
    }
    EndCalcTiming();
    if (!fromSolve && AfterResultHook)
        AfterResultHook(*this);
}

void TMainForm::CalculateWavefront()
{
    const std::string problem = PairProblem();
    if (!problem.empty())
    {
        if (ResultWithoutImages())
        {
            RebuildFilteredMap(Result, !cbRemoveTilt->isChecked(), !cbRemoveDefocus->isChecked(),
                               !cbRemoveComa->isChecked(), !cbRemoveAstigmatism->isChecked(),
                               !cbRemoveSpherical->isChecked());
            try
            {
                RefreshResultViews();
            }
            catch (const std::exception& e)
            {
                ShowMessageBox("Reconstruction error", e.what(), TMsgDlgType::mtError);
            }
            if (ResultChangedHook)
                ResultChangedHook(*this);
            SetStatus("No INTRA/EXTRA pair is loaded; the existing result was only re-filtered.");
        }
        else
        {
            ShowMessageBox("Image pair not usable", problem, TMsgDlgType::mtError);
            SetStatus("Wavefront not calculated: " + LineBreaksAsBlanks(problem));
        }
        return;
    }
    TRoddierInstrument instrument;
    int32_t sign = 1;
    std::string message;
    if (!ReadInstrument(instrument, sign, message))
    {
        ShowMessageBox("Instrument parameters", message, TMsgDlgType::mtError);
        return;
    }
    const double d = ParseFloatDefault(edDiskDiameterPx->text().toStdString(), 0);
    if (!(d > 4))
    {
        ShowMessageBox("Disc diameter", "Enter the actual outer diameter of the defocused disc in pixels.",
                       TMsgDlgType::mtError);
        return;
    }
    const double o = ParseFloatDefault(edCentralObstructionPct->text().toStdString(), 0) / 100;
    if (!(o >= 0) || o >= 0.95)
    {
        ShowMessageBox("Obstruction", "Obstruction must be from 0 to less than 95%.", TMsgDlgType::mtError);
        return;
    }
    try
    {
        ProfileBegin(TProfilePhase::ppPreparation);
        const bool registerOn = cbZarovnat->isChecked();
        TDoubleImage intra, extra;
        if (registerOn)
        {
            intra = RegisteredIntra.Clone();
            extra = RegisteredExtra.Clone();
        }
        else
            CentreWithoutRegistration(intra, extra);
        const double r = d / 2;
        const int32_t w = intra.Width(), h = intra.Height();
        if (r > std::min(w, h) / 2.0 - 1)
        {
            ProfileEnd(TProfilePhase::ppPreparation);
            ShowMessageBox("Mask",
                           "The specified disc does not fit inside the analyzed image. Please check disc size in "
                           "(Tools/Disc measurement).",
                           TMsgDlgType::mtError);
            return;
        }
        TByteMask mask;
        MakeAnnularMask(mask, w, h, (w - 1) / 2.0, (h - 1) / 2.0, r, r * o);
        CausticsWarning = CausticsWarningText(DiscCausticRatio(intra, (w - 1) / 2.0, (h - 1) / 2.0, r, o),
                                              DiscCausticRatio(extra, (w - 1) / 2.0, (h - 1) / 2.0, r, o));
        TRoddierCalibration calibration;
        if (!BuildRoddierCalibration(instrument, sign, calibration, message, r, CountMask(mask), o))
        {
            ProfileEnd(TProfilePhase::ppPreparation);
            ShowMessageBox("Calibration", message, TMsgDlgType::mtError);
            return;
        }
        if (!AutoDefocusText.empty() && AutoDefocusText == platform::Trim(edDefocusMm->text().toStdString()))
            calibration.DefocusSpecified = false;
        ProfileEnd(TProfilePhase::ppPreparation);
        const TChromaticSolverOptions options = BuildSolverOptions();
        const bool autocollimation = cbAutocolimation->isChecked();

        TScaleTextInput scale;
        scale.IntraWidth = IntraImage.Width();
        scale.IntraHeight = IntraImage.Height();
        scale.ExtraWidth = ExtraImage.Width();
        scale.ExtraHeight = ExtraImage.Height();
        scale.RegisterOn = registerOn;
        scale.Method = PupilMapping.Method;
        scale.RotateExtra = cbRotateExtra180->isChecked();
        scale.InputIntraWidth = w;
        scale.InputIntraHeight = h;
        scale.InputExtraWidth = extra.Width();
        scale.InputExtraHeight = extra.Height();
        scale.IntraScale = registerOn && PupilMapping.IntraScale > 0 ? PupilMapping.IntraScale : 1;
        scale.ExtraScale = registerOn && PupilMapping.ExtraScale > 0 ? PupilMapping.ExtraScale : 1;
        scale.IntraInfo = IntraInfo;
        scale.ExtraInfo = ExtraInfo;
        scale.HeaderWarnings =
            JoinHeaderWarnings(framework::FitsWarnings(IntraHeader, instrument.PixelSizeUm, instrument.Binning),
                               framework::FitsWarnings(ExtraHeader, instrument.PixelSizeUm, instrument.Binning));

        TWavefrontResult result;
        std::string report, source, backend;
        const int32_t modeIndex = rbMode->ItemIndex();
        if (modeIndex == 0)
        {
            const int32_t n = SorForwardIterations;
            result = SolvePair(intra, extra, mask, calibration.MapScaleNm, options.SorIterations, 1.65,
                               options.ZernikeOrder, options.RemoveTilt, options.RemoveDefocus, options.RemoveComa,
                               options.RemoveAstigmatism, options.RemoveSpherical, autocollimation && n < 1);
            LastSorIterations = SorIterationsDone;
            LastSorBackend = SorBackendText();
            TSorReportInput sor;
            sor.Width = w;
            sor.Height = h;
            sor.EffectivePixelUm = calibration.PixelUm;
            sor.PixelSizeUm = instrument.PixelSizeUm;
            sor.Binning = instrument.Binning;
            sor.PupilDiameterPx = 2 * r;
            sor.MaskSamples = CountMask(mask);
            sor.ZernikeOrder = options.ZernikeOrder;
            sor.CoefficientCount = int32_t(result.Coefficients.size());
            sor.Iterations = SorIterationsDone;
            sor.Backend = LastSorBackend;
            sor.Omega = SorOmegaUsed;
            sor.Residual = SorResidual;
            sor.SourceMean = SorSourceMean;
            sor.SweepChange = SorSweepChange;
            const std::string sorText = SorReportText(sor);
            std::string forwardLine;
            if (n > 0)
            {
                TAdvancedOptions dm = ChromaticToSolverOptions(options);
                ReadDmCombos(dm);
                TSORForwardDiagnostics forward;
                SorForwardCorrection(intra, extra, mask, instrument, calibration, dm, n, result, forward);
                if (autocollimation)
                    HalveWavefrontResult(result);
                forwardLine = platform::Format("  %s (%.1f s)", {forward.Message, forward.ElapsedMs / 1000}) + "\r\n";
            }
            source = "single pair, SOR (TIE)";
            backend = LastSorBackend;
            report = ScaleText(scale) + sorText + "  SOR disc edge: " + SorEdgeModeText() + "\r\n" + forwardLine;
        }
        else if (modeIndex == 1)
        {
            TAdvancedOptions dm = ChromaticToSolverOptions(options);
            ReadDmCombos(dm);
            TPairKernelInput in;
            in.Intra = &intra;
            in.Extra = &extra;
            in.Mask = &mask;
            in.RawIntra = &IntraImage;
            in.RawExtra = &ExtraImage;
            in.IntraCentreX = in.IntraCentreY = in.ExtraCentreX = in.ExtraCentreY = NaN;
            if (registerOn && PupilMapping.Registered)
            {
                in.IntraCentreX = PupilMapping.IntraCenterX;
                in.IntraCentreY = PupilMapping.IntraCenterY;
                in.ExtraCentreX = PupilMapping.ExtraCenterX;
                in.ExtraCentreY = PupilMapping.ExtraCenterY;
                if (cbRotateExtra180->isChecked())
                {
                    in.ExtraCentreX = ExtraImage.Width() - 1 - in.ExtraCentreX;
                    in.ExtraCentreY = ExtraImage.Height() - 1 - in.ExtraCentreY;
                }
            }
            in.EffectivePixelUm = calibration.PixelUm;
            in.Instrument = instrument;
            in.Calibration = calibration;
            in.Options = dm;
            DmDiagnostics = TAdvancedDiagnostics{};
            if (SolvePairKernelHook)
                SolvePairKernelHook(in, result, DmDiagnostics);
            else
            {
                // Only the multi-plane kernel reads the loaded images: the DM fit is spared their copies.
                const TPairRawImages raw =
                    dm.PairKernel == TAdvancedPairKernel::apkMultiPlane
                        ? MakePairRawImages(*in.RawIntra, *in.RawExtra, in.IntraCentreX, in.IntraCentreY,
                                            in.ExtraCentreX, in.ExtraCentreY, in.EffectivePixelUm)
                        : InitPairRawImages();
                SolvePairKernel(result, intra, extra, mask, instrument, calibration, dm, raw, DmDiagnostics);
            }
            TimingDmPresent = true;
            backend = DmDiagnostics.BackendText;
            if (DmDiagnostics.ContextReused)
                backend += ", CUDA context reused";
            if (!DmDiagnostics.ProfileText.empty())
                backend += ", DM grid " + DmDiagnostics.ProfileText;
            source = "single pair, DM (diffraction model)";
            std::string diagnostics;
            AdvancedDiagnosticsText(diagnostics, DmDiagnostics, "  ");
            report = ScaleText(scale) + diagnostics + "  SOR disc edge (DM start): " + SorEdgeModeText() + "\r\n";
        }
        else
            throw platform::Exception("Unknown wavefront reconstruction mode.");

        // The result is complete: from here on it replaces the previous one.
        Result = std::move(result);
        Calibration = calibration;
        RecordProvenance(source, backend);
        const double astigmatism = AstigmatismMagnitude(Result.Coefficients) * (autocollimation ? 2.0 : 1.0);
        const double ellipticity = AstigmatismEllipticityPx(astigmatism, calibration.FRatio, calibration.PixelUm);
        report += AstigmatismNoteText(astigmatism, autocollimation, ellipticity);
        if (!CausticsWarning.empty())
            report += "  WARNING: " + CausticsWarning + "\r\n";
        std::string advice;
        AddReliabilityNotes(advice, 1, "    ", ellipticity, 2 * r);
        if (!advice.empty())
            report += "  Measurement advice:\r\n" + advice;
        CalcReport = report;
        TimingReportPresent = true;

        if (cbCompensateStar->isChecked())
        {
            const double distance = ParseFloatDefault(edArtificialStarDistanceM->text().toStdString(), 0);
            if (autocollimation)
                LabelFiniteDistanceInfo->setText("Artificial-star correction: not applied in autocollimation mode.");
            else if (distance > 0)
            {
                const double w040 = ApplyArtificialStarCorrection(Result, instrument, distance, r);
                if (w040 != 0)
                    LabelFiniteDistanceInfo->setText(
                        Q(platform::Format("Artificial-star correction: W040 = %.1f nm (rho^4 term at pupil edge) for "
                                           "%.2f m removed; Zernike fit recomputed.",
                                           {w040, distance})));
            }
            else
                LabelFiniteDistanceInfo->setText(
                    "Artificial-star correction: enabled, but no valid distance entered - not applied.");
        }
        StarMeansValid = false;
        ResultValid = true;
        ResultKind = TRoddierResultKind::rkPair;
        RefreshResultViews();
        PageControl1->setCurrentWidget(TabResults);
        actReport->setEnabled(true);
        ToolButtonReport->setEnabled(true);
        SetStatus(CalculationStatusText(registerOn, Result.FilteredRms, Result.ModalRms,
                                        modeIndex == 0 ? ResultSorResidual : NaN, SmallDefocusWarningText(calibration),
                                        CausticsWarning));
    }
    catch (const std::exception& e)
    {
        ShowMessageBox("Reconstruction error", e.what(), TMsgDlgType::mtError);
    }
}

void TMainForm::RecordProvenance(const std::string& source, const std::string& backend)
{
    ResultSource = source;
    ResultBackend = backend;
    StatisticsText.clear();
    CalcReport.clear();
    ResultTime = platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", platform::Now());
    ++ResultCounter;
    ResultModeIndex = rbMode->ItemIndex();
    ResultSorResidual = SorResidual;
}

// ---- timing ----------------------------------------------------------------------------------------

void TMainForm::BeginCalcTiming(const std::string& caption)
{
    if (TimingDepth == 0)
    {
        if (AnyTimingRecorded() && cbTimingLog->isChecked())
            WriteTimingLog(ProfileReportText("Interactive activity since the last calculation", 0));
        ProfileReset();
        ApplySolverGlobals();
        TimingDmPresent = false;
        TimingReportPresent = false;
        TimingCaption = caption;
        TimingStartMs = ProfileNowMs();
    }
    ++TimingDepth;
}

void TMainForm::EndCalcTiming()
{
    if (TimingDepth <= 0)
        return;
    if (--TimingDepth > 0)
        return;
    const double elapsed = ProfileNowMs() - TimingStartMs;
    std::string report = ProfileReportText(TimingCaption, elapsed);
    if (TimingDmPresent)
        report += DmTimingText(DmDiagnostics, ParseIntDefault(edIterations->text().toStdString(), 0));
    if (TimingReportPresent)
    {
        report += CalcReport;
        if (ResultValid)
            report += "Displayed map: " + cbMapKind->currentText().toStdString() + "\r\n";
    }
    TimingReportPresent = false;
    if (cbTimingLog->isChecked())
    {
        WriteTimingLog(report);
        SetStatus(StatusText() + platform::Format("  [time %.0f ms, see %s]", {elapsed, "RoddierTiming.log"}));
    }
    ProfileReset();
}

void TMainForm::WriteTimingLog(const std::string& text)
{
    if (!cbTimingLog->isChecked())
        return;
    const bool first = !TimingLogWritten;
    TimingLogWritten = true;
    const std::string heading = TimingLogHeading(platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", platform::Now()),
                                                 FftwThreadCount(), InitFftwThreads(), SorStopTolerance);
    try
    {
        const std::string folder =
            TimingLogFolder.empty() ? framework::ProgramDataDir(RoddierProgramName) : TimingLogFolder;
        if (AppendLog(folder + "RoddierTiming.log", first, heading, text))
            return;
    }
    catch (const std::exception&)
    {
        // The data folder cannot be made: the fallback below.
    }
    try
    {
        // A folder of this user's own with a unique name, never a fixed name in the shared /tmp.
        if (TimingLogFallback.empty())
            TimingLogFallback = framework::CreatePrivateTempFolder("OrvoRoddier-") + "RoddierTiming.log";
        AppendLog(TimingLogFallback, first, heading, text);
    }
    catch (const std::exception&)
    {
        // Both places failed: the text is lost, as a log write never stops a calculation.
    }
}

void TMainForm::cbTimingLogChange()
{
    if (cbTimingLog->isChecked() && TimingDepth == 0)
        ProfileReset();
}

} // namespace roddier

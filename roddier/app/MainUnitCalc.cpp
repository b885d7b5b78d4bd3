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

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <utility>

namespace roddier
{

namespace
{

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Stands for "no value" in this file: a disc centre that no registration has given, and the SOR
// residual in the status line when the result was not solved by SOR.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Appends to the log, recreating it with its heading when asked or when it has gone.
bool AppendLog(const std::string& fileName, bool recreate, const std::string& heading, const std::string& text)
{
    // A log that was deleted between two writes counts as fresh too, so the new file opens with
    // the heading even when the caller asked to append.
    const bool fresh = recreate || !platform::FileExists(fileName);
    // Binary mode writes the "\r\n" line ends as they stand on every platform.
    std::ofstream out(fileName, fresh ? std::ios::binary | std::ios::trunc : std::ios::binary | std::ios::app);
    if (!out)
        return false;
    if (fresh)
        out << heading;
    out << text << "\r\n";
    // The flush brings a failed write to light here; left to the destructor, the error would be
    // lost and the caller would not try its fallback.
    return bool(out.flush());
}

} // namespace

// ---- the pair check and the derived values -------------------------------------------------------

std::string TMainForm::PairProblem() const
{
    // The text is empty when the pair can be used, and the callers test just that. The sizes of
    // the loaded images and of the registered crops are handed over together with the registration
    // state, so the check itself needs no window.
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
    // Both images must be absent. With one of the two still loaded this is false, and
    // CalculateWavefront reports the incomplete pair instead of filtering the old result again.
    return ResultValid && IntraImage.Empty() && ExtraImage.Empty();
}

// Fills the disc diameter and then the defocus, each only where its field holds no positive
// number, so a value the user typed is kept. The order matters: the defocus is worked out from the
// diameter that the first step may just have written.
void TMainForm::PrepareDerived()
{
    const double obstruction = ParseFloatDefault(edCentralObstructionPct->text().toStdString(), 0) / 100;
    // The negated comparison is also true for a NaN, which a plain "<= 0" would let through as a
    // given diameter.
    if (!(ParseFloatDefault(edDiskDiameterPx->text().toStdString(), 0) > 0))
    {
        TDoubleImage intra, extra;
        if (cbZarovnat->isChecked())
        {
            // Copies are taken because the registered crops are read again by ReadPairEvaluation
            // for the calculation itself.
            intra = RegisteredIntra.Clone();
            extra = RegisteredExtra.Clone();
        }
        else
        {
            TPupilMappingResult centred;
            CentreWithoutRegistration(centred);
            intra = std::move(centred.Intra);
            extra = std::move(centred.Extra);
        }
        if (!intra.Empty() && !extra.Empty())
        {
            double dIntra = 0, dExtra = 0;
            const double d = EstimatePairDiscDiameter(intra, extra, dIntra, dExtra, obstruction);
            // An estimate of 4 px or less is dropped. The field then stays without a positive
            // diameter, and the defocus step below is skipped as well.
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
    // The field is read again, so a typed and an estimated diameter take the same path, the
    // estimated one rounded to its three decimals.
    const double d = ParseFloatDefault(edDiskDiameterPx->text().toStdString(), 0);
    if (!(ParseFloatDefault(edDefocusMm->text().toStdString(), 0) > 0) && d > 0)
    {
        const double aperture = ParseFloatDefault(edApertureMm->text().toStdString(), 0);
        const double focal = ParseFloatDefault(edFocalLengthMm->text().toStdString(), 0);
        const double pixel = ParseFloatDefault(edPixelSizeUm->text().toStdString(), 0);
        const double binning = ParseFloatDefault(edBinning->text().toStdString(), 1);
        if (aperture > 0 && focal > 0 && pixel > 0 && binning > 0)
        {
            // The disc size in mm times the focal ratio gives the defocus. With d = 100 px, 5 um
            // pixels and binning 1 the disc is 0.5 mm wide; at a focal length of 1000 mm and an
            // aperture of 200 mm the ratio is 5, so z = 2.5 mm.
            const double z = (d * pixel * binning / 1000) * (focal / aperture);
            if (z > 0)
            {
                // The exact text is remembered so that ReadPairEvaluation can tell a derived
                // defocus from one the user has edited since.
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
    // The window keeps answering while a solve runs, so this action can be called again in the
    // middle of one.
    if (EvaluationBusy())
        return;
    const std::string mode = rbMode->ItemIndex() >= 0 ? rbMode->Item(rbMode->ItemIndex())->text().toStdString() : "";
    // This opens the outer timing level. The one opened by actCalculateWavefrontExecute nests
    // inside it, so the report carries this caption and its time includes the preparation.
    BeginCalcTiming("Solve wavefront - " + mode);
    // The destructor closes the timing on each way out, early returns and exceptions included. An
    // unclosed level would keep later calculations from ever being the outermost.
    struct TEnd
    {
        TMainForm* form;
        ~TEnd() { form->EndCalcTiming(); }
    } end{this};
    TWaitCaption wait(this, "Please wait while the wavefront is being solved. Mode: " + mode);
    if (!PairProblem().empty() && !ResultWithoutImages())
    {
        // The calculation repeats the pair check and shows its message; nothing is derived from a
        // pair that cannot be used.
        actCalculateWavefrontExecute(true);
        return;
    }
    {
        // The inner block ends the preparation phase before the calculation starts.
        TProfileScope preparation(TProfilePhase::ppPreparation);
        PrepareDerived();
    }
    // A refused, failed or stopped calculation leaves the window where the user is, with the
    // result of before untouched. The calculation has drawn the views of its result.
    if (actCalculateWavefrontExecute(true) && ResultValid)
    {
        PageControl1->setCurrentWidget(TabResults);
        if (AfterResultHook)
            AfterResultHook(*this);
    }
}

// With fromSolve set, the caller has already made the busy check and will call AfterResultHook
// itself once the results page is up, so both are left out here. The return value says whether a
// result was stored or filtered again.
bool TMainForm::actCalculateWavefrontExecute(bool fromSolve)
{
    if (!fromSolve && EvaluationBusy())
        return false;
    const std::string mode = rbMode->ItemIndex() >= 0 ? rbMode->Item(rbMode->ItemIndex())->text().toStdString() : "";
    BeginCalcTiming("Wavefront calculation - " + mode);
    bool calculated = false;
    try
    {
        calculated = CalculateWavefront();
    }
    catch (...)
    {
        // The timing level is closed before the exception goes on, which keeps TimingDepth
        // balanced.
        EndCalcTiming();
        throw;
    }
    EndCalcTiming();
    if (!fromSolve && calculated && AfterResultHook)
        AfterResultHook(*this);
    return calculated;
}

// Works in three steps: the controls are read into a record, the record is evaluated while the
// window answers, and the outcome is stored and shown. False means that the steps stopped early or
// stored nothing.
bool TMainForm::CalculateWavefront()
{
    const std::string problem = PairProblem();
    if (!problem.empty())
    {
        if (ResultWithoutImages())
        {
            // Each box is passed negated: a ticked "remove tilt" becomes false here.
            RebuildFilteredMap(Result, !cbRemoveTilt->isChecked(), !cbRemoveDefocus->isChecked(),
                               !cbRemoveComa->isChecked(), !cbRemoveAstigmatism->isChecked(),
                               !cbRemoveSpherical->isChecked());
            try
            {
                RefreshResultViews();
            }
            catch (const std::exception& e)
            {
                // A failure to draw is shown but does not undo the filtering, so the hook still
                // runs and the call still returns true.
                ShowMessageBox("Reconstruction error", e.what(), TMsgDlgType::mtError);
            }
            if (ResultChangedHook)
                ResultChangedHook(*this);
            SetStatus("No INTRA/EXTRA pair is loaded; the existing result was only re-filtered.");
            return true;
        }
        ShowMessageBox("Image pair not usable", problem, TMsgDlgType::mtError);
        SetStatus("Wavefront not calculated: " + LineBreaksAsBlanks(problem));
        return false;
    }
    TPairEvaluationInput in;
    if (!ReadPairEvaluation(in))
        return false;
    // The registration state and the mode come from the record and not from the controls, which
    // the user can change during the run.
    const bool registerOn = in.Scale.RegisterOn;
    const int32_t modeIndex = in.ModeIndex;
    TimingSorIterations = in.SorIterations;
    TPairEvaluationResult out;
    if (!RunPairEvaluation(in, out))
        return false;
    // These values are taken over before the result is stored, because the status line written
    // there includes CausticsWarning. They are kept even when the evaluation ended with an error.
    if (out.CausticsWarning)
        CausticsWarning = *out.CausticsWarning;
    if (out.SorRan)
    {
        LastSorIterations = out.SorIterations;
        LastSorBackend = out.SorBackend;
    }
    // Diagnostics are kept from a fit that merely started, while the timing report gets its DM
    // part only from one that was done.
    if (out.DmStarted)
        DmDiagnostics = out.Dm;
    if (out.DmDone)
        TimingDmPresent = true;
    const bool keptSorStart = out.DmDone && DmKeptSorStart(out.Dm, in.Dm.PairKernel);
    try
    {
        StorePairEvaluation(out, registerOn, modeIndex, keptSorStart);
    }
    catch (const std::exception& e)
    {
        ShowMessageBox("Reconstruction error", e.what(), TMsgDlgType::mtError);
    }
    // Still true when only the drawing failed, since the new result is in place by then.
    return out.Stored;
}

// Collects what the evaluation needs from the controls into one record, so EvaluatePair works from
// the values at the start of the run. When it returns false, the user has already been told why.
bool TMainForm::ReadPairEvaluation(TPairEvaluationInput& in)
{
    std::string message;
    if (!ReadInstrument(in.Instrument, in.DefocusSign, message))
    {
        RefuseInstrument(message);
        return false;
    }
    in.DiscDiameterPx = ParseFloatDefault(edDiskDiameterPx->text().toStdString(), 0);
    in.Obstruction = ParseFloatDefault(edCentralObstructionPct->text().toStdString(), 0) / 100;
    TPairEvaluationResult refusal;
    if (!CheckPairDisc(in.DiscDiameterPx, in.Obstruction, refusal))
    {
        ShowMessageBox(refusal.ErrorCaption, refusal.Error, TMsgDlgType::mtError);
        return false;
    }
    try
    {
        const bool registerOn = cbZarovnat->isChecked();
        // Without registration, the centring that cut the images: the DM model resamples its images
        // where that mapping, or the registration, read them.
        TPupilMappingResult centred;
        {
            TProfileScope preparation(TProfilePhase::ppPreparation);
            if (registerOn)
            {
                in.Intra = RegisteredIntra.Clone();
                in.Extra = RegisteredExtra.Clone();
            }
            else
            {
                CentreWithoutRegistration(centred);
                in.Intra = std::move(centred.Intra);
                in.Extra = std::move(centred.Extra);
            }
        }
        // Text is compared, not numbers. If PrepareDerived wrote "2.500000" and the user retypes
        // "2.5", the defocus counts as typed.
        in.DefocusDerived =
            !AutoDefocusText.empty() && AutoDefocusText == platform::Trim(edDefocusMm->text().toStdString());
        // The defaults give the copies below usable values when BuildSolverOptions throws.
        TChromaticSolverOptions options = DefaultChromaticOptions();
        try
        {
            options = BuildSolverOptions();
        }
        catch (const std::exception& e)
        {
            // Raised where the calculation uses the options, after the checks of the mask.
            in.OptionsError = e.what();
        }
        in.SorIterations = options.SorIterations;
        in.ZernikeOrder = options.ZernikeOrder;
        in.RemoveTilt = options.RemoveTilt;
        in.RemoveDefocus = options.RemoveDefocus;
        in.RemoveComa = options.RemoveComa;
        in.RemoveAstigmatism = options.RemoveAstigmatism;
        in.RemoveSpherical = options.RemoveSpherical;
        in.Autocollimation = cbAutocolimation->isChecked();
        in.ModeIndex = rbMode->ItemIndex();
        in.SorForwardIterations = in.Settings.SorForwardIterations;
        // The DM options are read for mode 1, and for the other modes only when forward iterations
        // are asked for. Otherwise in.Dm keeps its initial values.
        if (in.OptionsError.empty() && (in.ModeIndex == 1 || in.SorForwardIterations > 0))
        {
            in.Dm = ChromaticToSolverOptions(options);
            ReadDmCombos(in.Dm);
            TakeMappingResampling(in.Dm, registerOn ? PupilMapping : centred);
        }
        // This has to follow the reading of in.Dm, whose kernel choice decides whether the loaded
        // images are copied for the solve.
        in.SolveKernel = PairKernelSolve(registerOn, in.Instrument, in.Dm);
        // Called after in.Intra and in.Extra are filled, because it records their sizes next to
        // those of the loaded images.
        ReadScaleText(in, registerOn);
        in.CompensateStar = cbCompensateStar->isChecked();
        in.StarDistanceM = ParseFloatDefault(edArtificialStarDistanceM->text().toStdString(), 0);
    }
    catch (const std::exception& e)
    {
        ShowMessageBox("Reconstruction error", e.what(), TMsgDlgType::mtError);
        return false;
    }
    return true;
}

void TMainForm::ReadScaleText(TPairEvaluationInput& in, bool registerOn) const
{
    TScaleTextInput& scale = in.Scale;
    scale.IntraWidth = IntraImage.Width();
    scale.IntraHeight = IntraImage.Height();
    scale.ExtraWidth = ExtraImage.Width();
    scale.ExtraHeight = ExtraImage.Height();
    scale.RegisterOn = registerOn;
    scale.Method = PupilMapping.Method;
    scale.RotateExtra = cbRotateExtra180->isChecked();
    scale.InputIntraWidth = in.Intra.Width();
    scale.InputIntraHeight = in.Intra.Height();
    scale.InputExtraWidth = in.Extra.Width();
    scale.InputExtraHeight = in.Extra.Height();
    // A scale of 1 is used without registration, and also when the mapping holds no positive
    // scale.
    scale.IntraScale = registerOn && PupilMapping.IntraScale > 0 ? PupilMapping.IntraScale : 1;
    scale.ExtraScale = registerOn && PupilMapping.ExtraScale > 0 ? PupilMapping.ExtraScale : 1;
    scale.IntraInfo = IntraInfo;
    scale.ExtraInfo = ExtraInfo;
    scale.HeaderWarnings =
        JoinHeaderWarnings(framework::FitsWarnings(IntraHeader, in.Instrument.PixelSizeUm, in.Instrument.Binning),
                           framework::FitsWarnings(ExtraHeader, in.Instrument.PixelSizeUm, in.Instrument.Binning));
}

TPairKernelSolve TMainForm::PairKernelSolve(bool registerOn, const TRoddierInstrument& instrument,
                                            const TAdvancedOptions& dm) const
{
    double centres[4] = {NaN, NaN, NaN, NaN};
    if (registerOn && PupilMapping.Registered)
    {
        centres[0] = PupilMapping.IntraCenterX;
        centres[1] = PupilMapping.IntraCenterY;
        centres[2] = PupilMapping.ExtraCenterX;
        centres[3] = PupilMapping.ExtraCenterY;
        if (cbRotateExtra180->isChecked())
        {
            // Turning by 180 degrees mirrors both axes about the image, with pixels counted from
            // 0. In an image 100 px wide, a centre at x = 40.25 becomes 100 - 1 - 40.25 = 58.75.
            centres[2] = ExtraImage.Width() - 1 - centres[2];
            centres[3] = ExtraImage.Height() - 1 - centres[3];
        }
    }
    // Only the multi-plane kernel and the test hook read the loaded images: the DM fit is spared
    // their copies.
    const bool raw = SolvePairKernelHook || dm.PairKernel == TAdvancedPairKernel::apkMultiPlane;
    // Shared pointers let the returned function be copied without copying pixels, and keep the
    // images alive as long as any copy of it exists.
    auto rawIntra = std::make_shared<TDoubleImage>(raw ? IntraImage.Clone() : TDoubleImage{});
    auto rawExtra = std::make_shared<TDoubleImage>(raw ? ExtraImage.Clone() : TDoubleImage{});
    // All captures are by value, so the solve does not read the window. The inner dm is the one
    // given at the call and hides the outer one; both must name the same kernel, or a multi-plane
    // solve would get the empty images.
    return [hook = SolvePairKernelHook, rawIntra, rawExtra, centres = std::to_array(centres),
            instrument](const TDoubleImage& intra, const TDoubleImage& extra, const TByteMask& mask,
                        const TRoddierCalibration& calibration, const TAdvancedOptions& dm,
                        const TRoddierSolverSettings& settings, TWavefrontResult& result,
                        TAdvancedDiagnostics& diagnostics)
    {
        // A set hook replaces the kernel completely. The pointers in its record lead to the
        // caller's objects and hold only during the call.
        if (hook)
        {
            TPairKernelInput in;
            in.Intra = &intra;
            in.Extra = &extra;
            in.Mask = &mask;
            in.RawIntra = rawIntra.get();
            in.RawExtra = rawExtra.get();
            in.IntraCentreX = centres[0];
            in.IntraCentreY = centres[1];
            in.ExtraCentreX = centres[2];
            in.ExtraCentreY = centres[3];
            in.EffectivePixelUm = calibration.PixelUm;
            in.Instrument = instrument;
            in.Calibration = calibration;
            in.Options = dm;
            in.Settings = settings;
            hook(in, result, diagnostics);
            return;
        }
        const TPairRawImages images = dm.PairKernel == TAdvancedPairKernel::apkMultiPlane
                                          ? MakePairRawImages(*rawIntra, *rawExtra, centres[0], centres[1], centres[2],
                                                              centres[3], calibration.PixelUm)
                                          : InitPairRawImages();
        SolvePairKernel(result, intra, extra, mask, instrument, calibration, dm, images, diagnostics, settings);
    };
}

// True tells the caller to give up; the status line then already says why.
bool TMainForm::EvaluationBusy()
{
    if (!PairRunning())
        return false;
    SetRunStatus("The wavefront is being solved; wait until it ends.");
    return true;
}

// Called for a change that makes the running solve worthless. The stop alone would not do, as the
// solve may finish before it sees the request; the stale mark makes RunPairEvaluation drop the
// result even then.
void TMainForm::PairInputsChanged()
{
    if (!PairRunning())
        return;
    PairRunStale = true;
    PairRun->RequestStop();
}

// Returns true only when the run ended without an exception and its inputs were not changed
// meanwhile. The functions given to Start refer to locals and to the caller's records, so this
// method must not return before Wait has.
bool TMainForm::RunPairEvaluation(TPairEvaluationInput& in, TPairEvaluationResult& out)
{
    if (!PairRun)
        PairRun = new framework::TAnalysisRun(this);
    std::exception_ptr failure;
    const std::string status = StatusText();
    const bool started = PairRun->Start(
        [&in, &out](const platform::TProgressReport& report)
        {
            // The window leaves the record alone until the run has ended.
            in.Report = report;
            out = EvaluatePair(in);
        },
        [this](const std::string& stage, double fraction) { return ShowPairProgress(stage, fraction); },
        [&failure](std::exception_ptr f) { failure = f; });
    if (!started)
    {
        EvaluationBusy();
        return false;
    }
    // Requests left from an earlier run are cleared before the wait, during which new ones can
    // arrive.
    PairRunStale = ClearAfterRun = CloseAfterRun = false;
    ShowPairRunControls(true);
    // The window answers meanwhile: the user may look at every page, stop the solve or clear.
    PairRun->Wait();
    ShowPairRunControls(false);
    // The run's own texts give way to the one of before; a text another command wrote stays.
    if (StatusText() == PairRunStatus)
        SetStatus(status);
    const bool stale = std::exchange(PairRunStale, false);
    if (std::exchange(ClearAfterRun, false))
        actClearExecute();
    // The zero timer puts the close off until control is back in the event loop, as the callers up
    // the stack still use the window.
    if (std::exchange(CloseAfterRun, false))
        QTimer::singleShot(0, this, [this] { close(); });
    // This comes before the failure is looked at, so a stop caused by changed inputs gives no
    // message.
    if (stale)
        return false;
    if (!failure)
        return true;
    // Rethrowing sorts the failure by type: a stop becomes a status line, and other standard
    // exceptions get an error box.
    try
    {
        std::rethrow_exception(failure);
    }
    catch (const platform::EStopped&)
    {
        SetStatus("Wavefront calculation stopped.");
    }
    catch (const std::exception& e)
    {
        ShowMessageBox("Reconstruction error", e.what(), TMsgDlgType::mtError);
    }
    return false;
}

// The return value is an answer to the run: true asks it to stop.
bool TMainForm::ShowPairProgress(const std::string& stage, double fraction)
{
    // After a stop request the text "Stopping ..." is left standing.
    if (!PairRun->StopRequested())
    {
        // The bar counts in thousandths: a fraction of 0.4567 gives 457, and values outside 0 to 1
        // are held at the ends.
        pbProgress->setValue(int32_t(std::lround(1000 * std::clamp(fraction, 0.0, 1.0))));
        SetRunStatus("Solving the wavefront: " + stage + " ...");
    }
    if (OnPairProgress)
        OnPairProgress(stage, fraction);
    // A batch job stops at the next step when the controller, a close or a stop file asks.
    return Contract.Batch && (CloseStopRequested || ParentGone || framework::ContractStopRequested(Contract.OutDir));
}

void TMainForm::ShowPairRunControls(bool on)
{
    pbProgress->setValue(0);
    pbProgress->setVisible(on);
    btStop->setEnabled(on);
    btStop->setVisible(on);
    UpdateActionStates();
}

void TMainForm::btStopClick()
{
    if (!PairRunning())
        return;
    // The solve sees the stop at its next step.
    PairRun->RequestStop();
    btStop->setEnabled(false);
    SetRunStatus("Stopping ...");
}

// Remembers the text as the run's own, which is how RunPairEvaluation knows later whether it may
// put the former status back.
void TMainForm::SetRunStatus(const std::string& text)
{
    PairRunStatus = text;
    SetStatus(text);
}

// Stored and Error are tested apart. A stored result that comes with an error keeps its map,
// provenance and report, but the method ends at the message, before the status and views.
void TMainForm::StorePairEvaluation(TPairEvaluationResult& out, bool registerOn, int32_t modeIndex, bool keptSorStart)
{
    // What a fit that kept its SOR start says of it, on the result page and in the status line.
    const std::string keptText = keptSorStart ? DmKeptSorText(out.Dm) : std::string();
    if (out.Stored)
    {
        Result = std::move(out.Wavefront);
        Calibration = out.Calibration;
        // RecordProvenance clears StatisticsText and CalcReport and sets ResultSolvedBySor from
        // the mode, so it must run before the lines below that set them. The residual is that of
        // the SOR run if there was one, else the one in the DM diagnostics.
        RecordProvenance(keptSorStart ? DmKeptSorSource : out.Source, out.Backend, modeIndex,
                         out.SorRan ? out.Sor.Residual : out.Dm.SorResidual);
        // A fit that kept its start hands on its SOR solve, and that solve's convergence with it.
        if (keptSorStart)
            ResultSolvedBySor = true;
        // The result page says it too, below the verdict.
        StatisticsText = keptText;
        CalcReport = out.Report;
        TimingReportPresent = true;
        if (out.FiniteDistanceText)
            LabelFiniteDistanceInfo->setText(Q(*out.FiniteDistanceText));
    }
    if (!out.Error.empty())
    {
        ShowMessageBox(out.ErrorCaption, out.Error, TMsgDlgType::mtError);
        return;
    }
    StarMeansValid = false;
    ResultValid = true;
    ResultKind = TRoddierResultKind::rkPair;
    UpdateActionStates();
    // The page first, so that the views are drawn at the sizes they are shown at.
    PageControl1->setCurrentWidget(TabResults);
    std::exception_ptr viewsFailed;
    try
    {
        RefreshResultViews();
    }
    catch (...)
    {
        // The calculation's box shows it, after the status has said what was calculated.
        viewsFailed = std::current_exception();
    }
    SetStatus(CalculationStatusText(registerOn, Result.FilteredRms, Result.ModalRms,
                                    ResultSolvedBySor ? ResultSorResidual : NaN, SmallDefocusWarningText(Calibration),
                                    CausticsWarning, keptText));
    // CalculateWavefront catches this and shows the message.
    if (viewsFailed)
        std::rethrow_exception(viewsFailed);
}

void TMainForm::RecordProvenance(const std::string& source, const std::string& backend)
{
    // The other analyses solve on this thread: the solver's last values are theirs.
    RecordProvenance(source, backend, rbMode->ItemIndex(), LastSorRunRecord().Residual);
}

void TMainForm::RecordProvenance(const std::string& source, const std::string& backend, int32_t modeIndex,
                                 double sorResidual)
{
    ResultSource = source;
    ResultBackend = backend;
    // Both texts describe the result before this one; a caller that has new ones sets them after
    // this call.
    StatisticsText.clear();
    CalcReport.clear();
    ResultTime = platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", platform::Now());
    ++ResultCounter;
    ResultModeIndex = modeIndex;
    ResultSorResidual = sorResidual;
    ResultSolvedBySor = modeIndex == 0;
    // A result without images can be filtered again by Evaluate.
    UpdateActionStates();
}

// ---- timing ----------------------------------------------------------------------------------------

void TMainForm::BeginCalcTiming(const std::string& caption)
{
    if (TimingDepth == 0)
    {
        // Phases recorded between calculations are logged under their own caption before the reset
        // would discard them.
        if (AnyTimingRecorded() && cbTimingLog->isChecked())
            WriteTimingLog(ProfileReportText("Interactive activity since the last calculation", 0));
        ProfileReset();
        ApplySolverGlobals();
        TimingDmPresent = false;
        TimingReportPresent = false;
        TimingCaption = caption;
        // The clock is read last, so the log write and the reset above are not counted.
        TimingStartMs = ProfileNowMs();
    }
    ++TimingDepth;
}

void TMainForm::EndCalcTiming()
{
    // An end without a matching begin is ignored, which keeps the depth from going negative.
    if (TimingDepth <= 0)
        return;
    if (--TimingDepth > 0)
        return;
    // The time is taken before the report is built and written, so neither adds to it.
    const double elapsed = ProfileNowMs() - TimingStartMs;
    std::string report = ProfileReportText(TimingCaption, elapsed);
    if (TimingDmPresent)
        report += DmTimingText(DmDiagnostics, TimingSorIterations);
    // The flag is set only when this calculation stored a result; without it, the report of an
    // earlier one could be appended.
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
    // Recording starts afresh here, so what BeginCalcTiming finds next time is the activity after
    // this calculation.
    ProfileReset();
}

void TMainForm::WriteTimingLog(const std::string& text)
{
    if (!cbTimingLog->isChecked())
        return;
    // The first write of a session starts the log anew. The local copy stays true for the fallback
    // too, so that file is also recreated if the first place fails.
    const bool first = !TimingLogWritten;
    TimingLogWritten = true;
    const std::string heading =
        TimingLogHeading(platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", platform::Now()), FftwThreadCount(),
                         InitFftwThreads(), CurrentSolverSettings().SorStopTolerance);
    try
    {
        // The folder and the file name are joined as they are, so the folder must end with a
        // separator.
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
    // Switching the log on between calculations drops what was recorded before, so the log begins
    // at this moment. During a calculation the running figures are left alone.
    if (cbTimingLog->isChecked() && TimingDepth == 0)
        ProfileReset();
}

} // namespace roddier

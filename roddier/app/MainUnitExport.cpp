// The main window's exports on the user's request: the measurement report as PDF, the wavefront
// as a DFTFringe .wft file, and "Result as files" (the result text file, its six pictures and a
// PDF protocol of both); also the provenance block that the report and the result text carry.
// No export changes the window's result or settings.
#include "framework/runtime/OrvoProtocolExport.h"
#include "framework/views/OrvoZoom.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "roddier/app/MainUnit.h"
#include "roddier/core/RoddierCore_AdvancedGpu.h"
#include "roddier/core/RoddierCudaBackend.h"
#include "roddier/multiframe/MultiFrameAnalysis.h"
#include "roddier/multiframe/MultiFrameProtocol.h"
#include "roddier/shared/ResultsPicture.h"
#include "roddier/shared/RoddierReport.h"
#include "ronchi/shared/RonchiWft.h"

namespace roddier
{

namespace
{

std::string Text(const QLineEdit* edit)
{
    return edit->text().toStdString();
}

// The save dialog of an export; the chosen name gets the default extension when it has none.
bool AskExportFile(QWidget* owner, const std::string& title, const std::string& filter, const std::string& ext,
                   const std::string& proposed, std::string& file)
{
    platform::TSaveDialog dialog;
    dialog.Title = title;
    dialog.Filter = filter;
    dialog.FileName = proposed;
    // A cancelled dialog returns before the out parameter is written, so the caller just stops and
    // no file has been touched.
    if (!dialog.Execute(owner))
        return false;
    file = dialog.FileName;
    // Only a name without an extension is completed: with ext "pdf", "report" becomes
    // "report.pdf", while "report.txt" stays as typed. A caller that depends on the extension has
    // to enforce it itself.
    if (platform::ExtractFileExt(file).empty())
        file += "." + ext;
    return true;
}

} // namespace

// ---- provenance and the result text -----------------------------------------------------------

TProvenanceInput TMainForm::ProvenanceInput() const
{
    // The result's time, source and backend come from stored members, while most settings below
    // are read from the controls at the moment of the call.
    TProvenanceInput in;
    in.Version = ResultsVersion;
    in.ResultTime = ResultTime;
    in.ResultSource = ResultSource;
    in.Backend = ResultBackend;
    in.CudaContextReuse = CudaContextReuseEnabled();
    in.PrecisionFp64 = EffectiveGpuPrecision() == TRoddierGpuPrecision::rgpFP64;
    in.GpuStatus = GpuBackendStatusText();
    // With nothing selected the index is negative and there is no item to ask for its text, so the
    // mode stays empty.
    in.ModeText = rbMode->ItemIndex() >= 0 ? rbMode->Item(rbMode->ItemIndex())->text().toStdString() : "";
    // The settings as the solver reads them; a setting that cannot be read shows its default.
    TChromaticSolverOptions o = DefaultChromaticOptions();
    // If BuildSolverOptions throws, the assignment never happens and o still holds the defaults.
    // The handler then parses two fields one by one, so an unreadable order does not cost a
    // readable iteration count; the other options keep their defaults.
    try
    {
        o = BuildSolverOptions();
    }
    catch (const std::exception&)
    {
        o.SorIterations = ParseIntDefault(Text(edIterations), o.SorIterations);
        o.ZernikeOrder = ParseIntDefault(Text(edZernikeOrder), o.ZernikeOrder);
    }
    in.SorIterations = o.SorIterations;
    in.ZernikeOrder = o.ZernikeOrder;
    in.DmPasses = o.AdvancedPasses;
    in.InitialStepNm = o.InitialStepNm;
    in.MinStepNm = o.MinStepNm;
    in.FftGrid = o.FftGrid;
    // These five flags are the negation of their boxes: a ticked cbRemoveTilt gives RemoveTilt =
    // false. The two flags after them are taken over directly.
    in.RemoveTilt = !cbRemoveTilt->isChecked();
    in.RemoveDefocus = !cbRemoveDefocus->isChecked();
    in.RemoveComa = !cbRemoveComa->isChecked();
    in.RemoveAstigmatism = !cbRemoveAstigmatism->isChecked();
    in.RemoveSpherical = !cbRemoveSpherical->isChecked();
    in.Autocollimation = cbAutocolimation->isChecked();
    in.RotateExtra = cbRotateExtra180->isChecked();
    // Index 1 alone gives -1; index 0 and an empty selection (-1) both give +1.
    in.DefocusSign = cbDefocusSign->currentIndex() == 1 ? -1 : 1;
    in.RegistrationOn = cbZarovnat->isChecked();
    in.RegistrationMethod = ComboRegMethod->currentText().toStdString();
    in.SubPixelText = Text(edSubPixel);
    in.CompensateStar = cbCompensateStar->isChecked();
    in.StarDistanceText = Text(edArtificialStarDistanceM);
    in.Calibration = Calibration;
    in.IntraFile = IntraFile;
    in.ExtraFile = ExtraFile;
    // Without frame pairs the multi-frame fields keep their initial values. With them, the options
    // text is built from the settings kept with the analysis, not from the controls.
    if (MultiFrameStats.PairCount > 0)
    {
        in.MultiFrame = true;
        in.UsedPairs = MultiFrameStats.UsedPairs;
        in.Pairs = MultiFrameStats.PairCount;
        in.AnalysisTime = MultiFrameStats.AnalysisTime;
        in.Backends = MultiFrameStats.Backends;
        in.MultiFrameOptions = MultiFrameOptionsText(MultiFrameOptionsUsed, MultiFrameStats.Settings);
    }
    return in;
}

std::string TMainForm::ProvenanceText()
{
    // The qualification is needed: inside the class the plain name finds this member, which takes
    // no argument and hides the free function.
    return roddier::ProvenanceText(ProvenanceInput());
}

std::vector<std::string> TMainForm::ResultTextFileLines(const TRoddierInstrument& instrument)
{
    // The caller supplies an instrument that ReadInstrument has already accepted; nothing is
    // validated here. Everything else is gathered from the window's members, and ResultTextLines
    // turns it into lines.
    TResultTextInput in;
    in.Provenance = ProvenanceText();
    in.BaseName = DefaultBaseName(IntraFile);
    in.IntraFile = IntraFile;
    in.ExtraFile = ExtraFile;
    in.ModeText = ProvenanceInput().ModeText;
    in.RegistrationOn = cbZarovnat->isChecked();
    in.DisplayedMapName = WavefrontMapKindName(DisplayedMapKind());
    in.Instrument = instrument;
    in.Calibration = Calibration;
    in.StarMeans = StarMeansValid;
    in.StarCount = StarCount;
    in.StarMeanRms = StarMeanRms;
    in.StarMeanPv = StarMeanPv;
    in.StarMeanStrehl = StarMeanStrehl;
    bool modal = false;
    const TWavefrontResult shown = SelectDisplayedMap(modal);
    // MapRmsPv works on the map on display. When it reports failure, the filtered values of the
    // stored result take their place.
    if (!MapRmsPv(shown, modal, in.DisplayedRms, in.DisplayedPv))
    {
        in.DisplayedRms = Result.FilteredRms;
        in.DisplayedPv = Result.FilteredPv;
    }
    in.ModalRms = Result.ModalRms;
    in.FilteredRms = Result.FilteredRms;
    in.FilteredPv = Result.FilteredPv;
    // Strehl follows from the displayed map's RMS, so this line has to stay after the fallback
    // above.
    in.Strehl = StrehlFromRms(in.DisplayedRms, instrument.WavelengthNm);
    in.ReliabilityText = ReliabilityText;
    in.SmallDefocusWarning = SmallDefocusWarningText(Calibration);
    in.CausticsWarning = CausticsWarning;
    in.CalcReport = CalcReport;
    in.DisplayedMapNote = DisplayedMapNote();
    if (MultiFrameStats.PairCount > 0)
    {
        in.MultiFrame = true;
        in.MultiFrameSummary = MultiFrameSummary(MultiFrameStats);
        in.MultiFrameProtocol = WriteMultiFrameProtocol(MultiFrameStats);
    }
    // The full-frame block reuses StarCount and StarMeanRms as its solved count and mean RMS;
    // those members therefore serve two sections of the text.
    if (ResultKind == TRoddierResultKind::rkFullFrame)
    {
        in.FullFrame = true;
        in.FullFrameSolved = StarCount;
        in.FullFrameSelected = FullFrameSelected;
        in.FullFrameCandidates = FullFrameCandidates;
        in.FullFrameMeanRms = StarMeanRms;
        in.FullFrameRmsSd = FullFrameRmsSd;
        in.FullFrameIntra = FullFrameIntra;
        in.FullFrameExtra = FullFrameExtra;
    }
    if (ResultKind == TRoddierResultKind::rkMultiPlane)
    {
        in.MultiPlane = true;
        in.MultiPlaneProtocol = MultiPlaneProtocol;
    }
    in.Coefficients = Result.Coefficients;
    return ResultTextLines(in);
}

void TMainForm::WriteResultFiles(const std::string& textFile, const std::string& pictureBase)
{
    TRoddierInstrument instrument;
    int32_t sign = 1;
    std::string message;
    // The instrument is read before any file is written, and a refusal is raised rather than
    // shown, so the caller decides how to report it.
    if (!ReadInstrument(instrument, sign, message))
        throw platform::Exception("Instrument parameters: " + message);
    std::string error;
    // The text goes first. If it cannot be written, the exception leaves before any picture is
    // encoded.
    if (!platform::ReplaceFileContents(textFile, platform::JoinLines(ResultTextFileLines(instrument)), &error))
        throw platform::EInOutError(error);
    const std::pair<const char*, TImage*> pictures[] = {
        {"_WAVEFRONT.png", ImageWavefront},      {"_INTERFEROGRAM.png", ImageInterferogram},
        {"_PROFILE.png", ImageWavefrontProfile}, {"_PSF.png", ImagePSF},
        {"_RONCHI.png", ImageRonchigram},        {"_MTF.png", ImageMTF}};
    // The encodings run side by side on the kept threads; a picture never drawn is left out.
    std::vector<std::pair<const platform::TPicture*, std::string>> files;
    // The list holds bare pointers to the pictures, so none of them may be replaced or destroyed
    // until SavePictureFiles returns.
    for (const auto& [suffix, control] : pictures)
    {
        const platform::TPicture& picture = ZoomSet.PictureOf(control);
        if (!picture.Empty() && !picture.Graphic().isNull())
            files.emplace_back(&picture, pictureBase + suffix);
    }
    framework::SavePictureFiles(files);
}

bool TMainForm::SavePicturePng(TImage* image, const std::string& fileName)
{
    const platform::TPicture& picture = ZoomSet.PictureOf(image);
    // False means that the control has no picture to save; no file is created in that case.
    if (picture.Empty() || picture.Graphic().isNull())
        return false;
    // Through the durable writer: a failed write raises and leaves no cut picture behind.
    framework::SavePictureFile(picture, fileName);
    return true;
}

// ---- the commands ----------------------------------------------------------------------------------

bool TMainForm::ReadyForExport(const char* title, const char* noResultText, TRoddierInstrument& instrument)
{
    // Checks for a result first and for readable instrument fields second, telling the user about
    // the one that fails. On true, instrument is filled and ready for the export.
    if (!ResultValid)
    {
        ShowMessageBox(title, noResultText, TMsgDlgType::mtInformation);
        return false;
    }
    // ReadInstrument delivers the defocus sign as well; the exports that call this have no use for
    // it.
    int32_t sign = 1;
    std::string message;
    if (!ReadInstrument(instrument, sign, message))
    {
        RefuseInstrument(message);
        return false;
    }
    return true;
}

void TMainForm::ExportResultFiles()
{
    TRoddierInstrument instrument;
    if (!ReadyForExport("Result export", "Wavefront not found. Solve wavefront first.", instrument))
        return;
    // The base comes from the intra file and names the pictures, whatever text file the user
    // picks. With base "M1" and a chosen "final.txt", the folder receives final.txt, final.pdf and
    // pictures such as M1_PSF.png.
    const std::string base = DefaultBaseName(IntraFile);
    std::string file;
    if (!AskExportFile(this, "Export to TXT and PNG files", "Text files (*.txt)|*.txt", "txt", base + "_RESULTS.txt",
                       file))
        return;
    const std::string folder = platform::IncludeTrailingPathDelimiter(platform::ExtractFilePath(file));
    // Taken before the first write, so that the files written below are not older than the time
    // handed to CollectProtocolPictures.
    const platform::TDateTime start = platform::Now();
    // Errors from here on reach the application's error handling (the text may be written).
    WriteResultFiles(file, folder + base);
    std::vector<std::string> pictures;
    // The path is built from the base, not from the chosen file, because the pictures carry the
    // base in their names.
    framework::CollectProtocolPictures(folder + base + ".txt", pictures, start);
    std::string written;
    // The protocol text is read back from disk, so the PDF is made from what the text file really
    // contains.
    if (!platform::ReadWholeFile(file, written))
        throw platform::EInOutError("cannot read " + file);
    std::vector<std::string> lines;
    AppendTextLines(lines, written);
    std::string error;
    if (!framework::WriteProtocolPdf(platform::ChangeFileExt(file, ".pdf"), "OrvoRoddier protocol", lines, pictures,
                                     error))
        throw platform::EInOutError(error);
    SetStatus("Results are exported to: " + file + " + PDF");
}

void TMainForm::MenuItem2Click()
{
    ExportResultFiles();
}

void TMainForm::actReportExecute()
{
    TRoddierInstrument instrument;
    if (!ReadyForExport("PDF report", "Calculate the wavefront first.", instrument))
        return;
    // Unlike ExportResultFiles, this command reports its own errors; the message box ends the
    // export and the success status is not reached.
    try
    {
        std::string file;
        if (!AskExportFile(this, "Export measurement report", "PDF files (*.pdf)|*.pdf", "pdf",
                           PlainBaseName(IntraFile, "Roddier") + "-Roddier-report.pdf", file))
            return;
        bool modal = false;
        // SelectDisplayedMap also sets modal, so the call has to come before modal is passed on.
        // Map and flag belong together.
        const TWavefrontResult shown = SelectDisplayedMap(modal);
        const std::string title = DisplayedMapTitle();
        BuildReportPdf(file, "OrvoRoddier Report", IntraFile, ExtraFile, instrument, Calibration, shown, modal,
                       ProvenanceText(), title);
        SetStatus("PDF report saved: " + file);
    }
    catch (const std::exception& e)
    {
        ShowMessageBox("PDF report error", e.what(), TMsgDlgType::mtError);
    }
}

void TMainForm::actWavefrontExportExecute()
{
    TRoddierInstrument instrument;
    if (!ReadyForExport("DFTFringe export", "Calculate the wavefront first.", instrument))
        return;
    try
    {
        std::string file;
        if (!AskExportFile(this, "Export wavefront for DFTFringe", "DFTFringe wavefront (*.wft)|*.wft", "wft",
                           PlainBaseName(IntraFile, "Roddier-wavefront") + ".wft", file))
            return;
        // AskExportFile keeps an extension the user typed, so it is replaced here: "m1.txt" is
        // written as "m1.wft".
        file = platform::ChangeFileExt(file, ".wft");
        bool modal = false;
        const TWavefrontResult shown = SelectDisplayedMap(modal);
        ronchi::TDftFringeExportOptions options = ronchi::WftExportInfoFromMap(Result, instrument, Calibration);
        // The export info is drawn from Result, but the map written is the displayed one; this
        // flag has to match the map that SelectDisplayedMap returned.
        options.UseModalMap = modal;
        ronchi::WriteDftFringeWft(file, shown, options);
        SetStatus("DFTFringe WFT file saved: " + file);
    }
    catch (const std::exception& e)
    {
        ShowMessageBox("DFTFringe export error", e.what(), TMsgDlgType::mtError);
    }
}

} // namespace roddier

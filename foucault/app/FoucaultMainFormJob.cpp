// The OrvoFoucault main window: the protocol (preview, pictures, text and PDF), the DFTFringe
// export, the job of the suite controller (batch and setup, from timer ticks) and the GUI self
// test.
#include "foucault/app/FoucaultMainFormUnit.h"
#include "foucault/engine/FoucaultReport.h"
#include "framework/app/OrvoJobRunner.h"
#include "framework/app/OrvoWindowFrame.h"
#include "framework/runtime/OrvoProcess.h"
#include "framework/runtime/OrvoProtocolExport.h"
#include "framework/views/OrvoProtocolFormUnit.h"
#include "framework/views/OrvoViewDialogs.h"
#include "interferogram/model/IFModel.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"

#include <QApplication>
#include <QScopeGuard>
#include <cmath>

namespace foucault
{

// ---- protocol -----------------------------------------------------------------------------------

void TFoucaultMainForm::BuildProtocolParts(framework::TProtocolPictures& pictures, framework::TProtocolHeader& header)
{
    using K = framework::TProtocolPictureKind;
    const bool images = !Measurement.Images.empty();
    // The row order is the order of the pictures in the protocol. Rows that need a Foucaultgram
    // are left out when the image list is empty.
    const struct
    {
        K Kind;
        const char* Caption;
        TImage* Control;
        bool Shown;
    } table[] = {{K::ppkMap, "Wavefront at the focus", ImageMap, true},
                 {K::ppkPSF, "PSF", ImagePSF, true},
                 {K::ppkMTF, "MTF", ImageMTF, true},
                 {K::ppkImage, "Zernike coefficients of the map", ImageZernike, true},
                 {K::ppkProfile, "Surface profile", ImageProfile, true},
                 {K::ppkGraph2, "Transverse aberration", ImageTA, true},
                 {K::ppkImage, "Readings", ImageReadings, true},
                 {K::ppkImage, "Deviation of the readings", ImageDeviation, true},
                 {K::ppkImage, "Foucaultgram with the virtual Couder mask", ImageFoucault, images},
                 {K::ppkImage, "Contrast of the zone windows", ImageContrast, images},
                 {K::ppkImage, "Couder mask", ImageMask, true}};
    pictures.clear();
    // The list receives the addresses of the pictures held by ZoomSet, not copies. It has to be
    // used while those pictures exist, and it shows whatever they contain at that moment.
    for (const auto& row : table)
        if (row.Shown)
            pictures.push_back({row.Kind, row.Caption, &ZoomSet.PictureOf(row.Control)});
    header = framework::TProtocolHeader();
    header.Info = ProtocolHeaderLine(Version, Measurement, Result);
    header.Warning = FoucaultReliabilityText(Result);
    header.Results = FoucaultSummaryText(Measurement, Result);
    // Takes the colour from the reliability panel, so the protocol header and the window cannot
    // show different ones.
    header.ResultsColor = platform::QColorToColor(pnReliability->palette().color(QPalette::Window));
}

TSingleImageResult TFoucaultMainForm::CurrentSingleResult() const
{
    // SingleResult may outlive the run that was made from it. Without such a run in the
    // measurement, an empty result with image index -1 is handed out, so the protocol does not
    // describe an evaluation that no longer takes part.
    if (FirstSingleRun(Measurement) >= 0)
        return SingleResult;
    TSingleImageResult empty;
    empty.ImageIndex = -1;
    return empty;
}

std::string TFoucaultMainForm::ProtocolText() const
{
    return WriteFoucaultProtocol(Measurement, Result, SeriesResult, !Measurement.Images.empty(), CurrentSingleResult(),
                                 OpticsResult, Version);
}

void TFoucaultMainForm::SaveProtocolOutputs(const std::string& fileName)
{
    // The text goes first, and a failure to write it throws before any picture is made. Callers
    // therefore need a handler or must let the exception pass on.
    std::string error;
    if (!platform::ReplaceFileContents(fileName, ProtocolText(), &error))
        throw platform::EInOutError(error);
    // The text file's name without its extension is the stem of every picture: "m1_protocol.txt"
    // gives "m1_protocol_MAP.png" and its companions in the same folder.
    const std::string base = platform::ChangeFileExt(fileName, "");
    const bool images = !Measurement.Images.empty();
    const struct
    {
        const char* Suffix;
        TImage* Control;
        bool When;
    } table[] = {{"_MAP.png", ImageMap, true},
                 {"_PSF.png", ImagePSF, true},
                 {"_MTF.png", ImageMTF, true},
                 {"_PROFILE.png", ImageProfile, true},
                 {"_TA.png", ImageTA, true},
                 {"_ZERNIKE.png", ImageZernike, !ZernikeCoefficients.empty()},
                 {"_READINGS.png", ImageReadings, true},
                 {"_IMAGE.png", ImageFoucault, images},
                 {"_CONTRAST.png", ImageContrast, images}};
    // The encodings run side by side on the kept threads; a picture never drawn is left out.
    std::vector<std::pair<const platform::TPicture*, std::string>> files;
    for (const auto& row : table)
    {
        const platform::TPicture& picture = ZoomSet.PictureOf(row.Control);
        if (row.When && !picture.Graphic().isNull() && picture.Width() > 0 && picture.Height() > 0)
            files.emplace_back(&picture, base + row.Suffix);
    }
    // The list points into ZoomSet, so the pictures must not be redrawn while they are being
    // encoded.
    framework::SavePictureFiles(files);
}

bool TFoucaultMainForm::AskOutputFile(const std::string& title, const std::string& filter, const std::string& proposed,
                                      const std::string& defaultExt, std::string& file)
{
    platform::TSaveDialog dialog;
    dialog.Title = title;
    dialog.Filter = filter;
    dialog.FileName = proposed;
    dialog.InitialDir = LastFolder;
    if (!dialog.Execute(this))
        return false;
    // The caller's variable is written only after the dialog was accepted; on cancel it keeps its
    // value. The default extension is added just to names without one: "mirror" becomes
    // "mirror.txt", while "mirror.dat" stays.
    file = dialog.FileName;
    if (platform::ExtractFileExt(file).empty())
        file += defaultExt;
    return true;
}

void TFoucaultMainForm::btShowProtocolClick()
{
    if (!Result.Ok)
        return;
    framework::TProtocolPictures pictures;
    framework::TProtocolHeader header;
    BuildProtocolParts(pictures, header);
    // The save button of the preview runs the same path as the one in the main window, including
    // the file dialog and the error message.
    framework::ShowProtocolPreview(this, ProtocolText(), header, pictures,
                                   [this](framework::TProtocolForm*) { btSaveProtocolClick(); });
}

void TFoucaultMainForm::btSaveProtocolClick()
{
    if (!Result.Ok)
        return;
    std::string file;
    // For a set "m1" with any extension the proposal is "m1_protocol.txt". A set without a file
    // name leaves the field empty.
    if (!AskOutputFile("Save the protocol", "Text protocol (*.txt)|*.txt",
                       SetFileName.empty() ? "" : platform::ChangeFileExt(SetFileName, "") + "_protocol.txt", ".txt",
                       file))
        return;
    try
    {
        std::string summary, error;
        // The callback writes the text and all pictures for the file name it is given. A reported
        // failure is turned into an exception, so that it and the errors thrown while writing end
        // in the same message below.
        if (!framework::SaveProtocolFile(
                file, "OrvoFoucault protocol", [this](const std::string& textFile) { SaveProtocolOutputs(textFile); },
                summary, error))
            throw platform::EInOutError(error);
        SetStatus("Protocol saved: " + summary);
    }
    catch (const std::exception& e)
    {
        platform::ShowError(this, "Save protocol", e.what());
    }
}

void TFoucaultMainForm::btExportWftClick()
{
    if (!Result.Ok)
        return;
    // A result of low reliability is exported only after a confirmation. With a TestMarker set the
    // question is skipped, because no one could answer it.
    if (Result.Reliability == TFoucaultReliability::frLow && TestMarker.empty() &&
        platform::AskQuestion(this, "Export DFTFringe", "The reliability of the result is LOW. Export anyway?", true) !=
            platform::TDialogAnswer::daYes)
        return;
    std::string file;
    if (!AskOutputFile("Export for DFTFringe", "DFTFringe wavefront (*.wft)|*.wft",
                       SetFileName.empty() ? "" : platform::ChangeFileExt(SetFileName, ".wft"), ".wft", file))
        return;
    try
    {
        // The job and the self test pass the same 256, so the three ways of exporting stay alike;
        // change them together.
        ExportFoucaultWft(file, Result, Measurement.Mirror, 256);
        SetStatus("Exported for DFTFringe: " + file);
    }
    catch (const std::exception& e)
    {
        platform::ShowError(this, "Export DFTFringe", e.what());
    }
}

// ---- job of the suite controller ---------------------------------------------------------------

void TFoucaultMainForm::tmTestTimer()
{
    // One timer serves two purposes. An active contract lets it go on ticking through the steps of
    // RunJob, while the self test runs once and stops the timer first, so that no later tick can
    // start it again.
    if (Contract.Active)
        RunJob();
    else
    {
        tmTest->stop();
        RunSelfTest();
    }
}

bool TFoucaultMainForm::WriteJobOutputs(std::string& error)
{
    // File names are appended directly, so OutDir has to end with a path separator.
    const std::string& out = Contract.OutDir;
    SaveProtocolOutputs(out + "protocol.txt");
    ExportFoucaultWft(out + "wavefront.wft", Result, Measurement.Mirror, 256);
    // The contract result comes last, after the protocol and the wavefront. An exception from
    // either leaves it unwritten, so it does not announce outputs that failed. Only its own
    // failure is reported through the return value and the error text.
    framework::TOrvoContractResult c = JobContractResult(Result, Measurement.Mirror, Version, Contract.JobFile);
    return framework::WriteContractResult(out, c, error);
}

void TFoucaultMainForm::WriteSetupOutputs()
{
    framework::WriteSetupOutputs(
        Contract, [this](std::string& error) { return WriteJobOutputs(error); },
        [this](const std::string& status) { SetStatus(status); });
}

void TFoucaultMainForm::RunJob()
{
    // The hooks are built anew on every tick and keep nothing between ticks. Progress lives in
    // JobStarted and JobSetLoaded, members that RunJobTick receives with each call.
    framework::TJobTickHooks hooks;
    hooks.Module = FoucaultProgramName;
    hooks.Version = Version;
    hooks.Batch.OpenSet = [this]
    {
        // Opening the set would draw the Foucaultgram view, and the evaluation that follows would
        // draw it again. The drawing is put off for the time of OpenSet, and the scope guard ends
        // that on every way out, an exception included.
        DeferFoucaultgramView = true;
        const auto drawLater = qScopeGuard([this] { DeferFoucaultgramView = false; });
        return OpenSet(Contract.JobFile);
    };
    hooks.Batch.Analyse = [this]
    {
        // The outcome is kept in a variable because the postponed view has to be drawn before
        // returning, whether the analysis succeeded or not.
        const bool ok = Analyze(true);
        // An analysis that evaluated no images has not drawn the view yet.
        DrawPendingFoucaultgramView();
        return ok;
    };
    hooks.Batch.WriteOutputs = [this](std::string& error) { return WriteJobOutputs(error); };
    hooks.Batch.StopRequested = [this] { return EvaluationStopped; };
    // The analysis' own error text is preferred; the status line stands in when the analysis left
    // none.
    hooks.Batch.FailureText = [this] { return !Result.ErrorText.empty() ? Result.ErrorText : StatusText(); };
    hooks.Batch.OpenFailureText = [this] { return StatusText(); };
    framework::SetWindowJobEnds(hooks, this, tmTest, ExitCode, Modified, ParentGone);
    hooks.ShowSetupPage = [this] { PageMain->setCurrentWidget(tsMirror); };
    hooks.SetStatus = [this](const std::string& status) { SetStatus(status); };
    framework::RunJobTick(Contract, tmTest, JobStarted, JobSetLoaded, hooks);
}

// ---- GUI self test -------------------------------------------------------------------------------

void TFoucaultMainForm::RunSelfTest()
{
    framework::TSelfTestHooks hooks;
    hooks.SetStatus = [this](const std::string& status) { SetStatus(status); };
    hooks.Run = [this](const framework::TTestSetText& test, std::vector<std::string>& log, int32_t& outcome)
    {
        const std::string& out = test.OutDir;
        TestOutputFolder = out;
        if (!OpenSet(test.SetFile))
        {
            outcome = framework::coSetNotOpened;
            return;
        }
        // Taken before the analysis, since this page shows the input of the set. The pages below
        // need the result and follow after it.
        framework::SavePageScreenshot(this, PageMain, tsMirror, out + "foucault_gui_mirror.png");
        if (!Analyze(true))
        {
            outcome = framework::coAnalysisFailed;
            return;
        }
        const std::pair<QWidget*, const char*> pages[] = {{tsReadings, "foucault_gui_readings.png"},
                                                          {tsImages, "foucault_gui_images.png"},
                                                          {tsResult, "foucault_gui_result.png"},
                                                          {tsResultWf, "foucault_gui_wavefront.png"}};
        for (const auto& [page, file] : pages)
            framework::SavePageScreenshot(this, PageMain, page, out + file);
        SaveProtocolOutputs(out + "foucault_gui_protocol.txt");
        ExportFoucaultWft(out + "foucault_gui.wft", Result, Measurement.Mirror, 256);
        // Printing is tested only when the test set names a printer. The parts are built after the
        // analysis, so the pictures and the header belong to the current result.
        if (!test.PrinterName.empty())
        {
            framework::TProtocolPictures pictures;
            framework::TProtocolHeader header;
            BuildProtocolParts(pictures, header);
            // The suite's PDF printer is the print layout's own file output: no printer queue.
            const std::string printer =
                test.PrinterName == framework::SelfTestPdfPrinterName ? std::string() : test.PrinterName;
            const std::string error = framework::PrintProtocolOn(this, ProtocolText(), header, pictures, printer,
                                                                 out + "foucault_gui_protocol_print.pdf");
            // A printing failure is logged and sets the outcome, but does not return: the slope
            // picture below is still made, unlike after a failed opening or analysis.
            if (!error.empty())
            {
                log.push_back("print: " + error);
                outcome = FoucaultSelfTestPrintFailed;
            }
        }
        // The slope map exists only for a valid single-image evaluation, and its index is checked
        // against the current list before it becomes the selection. The box is unticked again
        // after the screenshot, so the view does not stay on the map.
        if (SingleResult.Valid && SingleResult.ImageIndex >= 0 &&
            SingleResult.ImageIndex < int32_t(Measurement.Images.size()))
        {
            SelectedImage = SingleResult.ImageIndex;
            ShowImages();
            cbShowSlope->setChecked(true);
            DrawFoucaultgramView();
            framework::SavePageScreenshot(this, PageMain, tsImages, out + "foucault_gui_slope.png");
            cbShowSlope->setChecked(false);
        }
    };
    hooks.Finish = [this](std::vector<std::string>& log) { log.push_back(StatusText()); };
    ExitCode = framework::RunSelfTestFrame(TestMarker, FoucaultSelfTestFolderPrefix, "foucault_gui_status.txt", hooks);
    // Cleared before close(), so the closing window finds no unsaved change.
    Modified = false;
    close();
}

} // namespace foucault

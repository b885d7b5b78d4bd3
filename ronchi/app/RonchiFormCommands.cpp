// The protocol and wavefront export commands of the OrvoRonchi window: what the window hands to
// the protocol writer, the preview and the export, and the files of "Save protocol...".
#include "framework/app/OrvoJobRunner.h"
#include "framework/runtime/OrvoProtocolExport.h"
#include "framework/views/OrvoViewDialogs.h"
#include "framework/views/OrvoZoom.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/gui/FormParts.h"
#include "platform/os/Files.h"
#include "roddier/shared/RoddierCore.h"
#include "ronchi/app/RonchiAnalysisFormUnit.h"
#include "ronchi/shared/RonchiUserText.h"
#include "ronchi/shared/RonchiWft.h"
#include "ronchi/ui/RonchiPictures.h"

#include <QApplication>

namespace ronchi
{

using namespace platform::formparts;

// Gathers the state of the last analysis for the protocol text. Both the preview and the saved
// file take their input from here, so the two read the same; a value that the protocol should show
// has to be set here.
TRonchiReportInput TRonchiAnalysisForm::BuildReportInput() const
{
    TRonchiReportInput input;
    input.Title = "ORVORONCHI - RONCHI ANALYSIS PROTOCOL";
    input.ResultTime = ResultTime;
    input.InputText = SetSummary;
    input.Optics = Optics;
    input.FitOptions = FitOptions;
    // The options go along as a record of the fit settings. Only this copy loses its Progress
    // hook; the FitOptions of the window keep theirs.
    input.FitOptions.Progress = nullptr;
    input.Observations = TRonchiObservations(Observations);
    input.FitResult = TRonchiFitResult(FitResult);
    input.Validated = Validated;
    input.Validation = ValidationResult;
    input.SideAuto = SidesSearched;
    input.SideCostRatio = CostRatio;
    return input;
}

std::string TRonchiAnalysisForm::ResultTitleLine() const
{
    std::string line = "Result " + ResultTime + " - reliability " +
                       RonchiReliabilityName(ResultReliability(FitResult, Validated, ValidationResult)) + ", " +
                       ResultStatusText(Validated, ValidationResult);
    const std::string version = RonchiProgramVersion();
    // An empty version leaves the line starting with "Result", without a dangling "Version ;".
    if (!version.empty())
        line = "Version " + version + "; " + line;
    return line;
}

framework::TProtocolHeader TRonchiAnalysisForm::BuildProtocolHeader() const
{
    framework::TProtocolHeader header;
    header.Info = ResultTitleLine();
    header.Warning = RonchiReliabilityLine(Observations, FitResult, Validated, ValidationResult);
    // Both numbers come from the filtered wavefront, and the Strehl value below is derived from
    // the same RMS, so the three results in the header belong together. An RMS of 12.34 is printed
    // as "12.3 nm".
    const double rms = FitResult.Wavefront.FilteredRms, pv = FitResult.Wavefront.FilteredPv;
    header.Results = UserFormat("Strehl %.3f", {roddier::StrehlFromRms(rms, Optics.Wavelength)}) + "\r\n" +
                     UserFormat("RMS %.1f nm    PV %.1f nm", {rms, pv});
    // Takes the background the reliability panel has at this moment, so the header repeats the
    // rating colour seen in the window.
    header.ResultsColor = platform::QColorToColor(pnReliability->palette().color(QPalette::Window));
    return header;
}

// Collects pointers to pictures that the window owns, not pictures of its own. ZoomSet,
// FitOverview and FitPictures must therefore stay in place while the returned list is in use.
framework::TProtocolPictures TRonchiAnalysisForm::BuildProtocolPictures()
{
    using K = framework::TProtocolPictureKind;
    framework::TProtocolPictures pictures;
    auto add = [&](K kind, const std::string& caption, const platform::TPicture* picture) {
        pictures.push_back({kind, caption, picture});
    };
    add(K::ppkMap, "Wavefront (single pass)", &ZoomSet.PictureOf(ImageMap));
    add(K::ppkPSF, "PSF", &ZoomSet.PictureOf(ImagePSF));
    add(K::ppkMTF, "MTF", &ZoomSet.PictureOf(ImageMTF));
    add(K::ppkFits, "Fit of every image: measured | model | residual", &FitOverview);
    // The shorter of the two lists ends the loop, because the caption needs the observation and
    // the entry needs the picture. With 5 pictures and 4 observations, four are added, numbered 1
    // to 4.
    for (size_t i = 0; i < FitPictures.size() && i < Observations.size(); ++i)
        add(K::ppkImage,
            platform::Format("Image %d - %s: measured | model | residual", {int32_t(i + 1), Observations[i].Name}),
            &FitPictures[i]);
    return pictures;
}

void TRonchiAnalysisForm::SavePicturePng(const std::string& base, const platform::TPicture& picture,
                                         const std::string& suffix)
{
    // An empty picture is left out without an error, so the set of PNG files depends on what has
    // been drawn.
    if (picture.Empty())
        return;
    framework::SavePictureFile(picture, base + suffix);
}

void TRonchiAnalysisForm::SaveControlPicture(QWidget* page, const std::string& fileName)
{
    framework::SavePageScreenshot(this, PageResults, page, fileName);
}

// Writes the text first and the pictures after it. A failure at the text throws before any PNG is
// written. btSaveProtocolClick passes this method to SaveProtocolFile as the writing step.
void TRonchiAnalysisForm::WriteProtocolFiles(const std::string& fileName)
{
    std::string error;
    // The writer may fail without giving a reason; the exception then carries the file name
    // instead of an empty message.
    if (!platform::ReplaceFileContents(fileName, BuildRonchiProtocol(BuildReportInput()), &error))
        throw platform::EInOutError(error.empty() ? "cannot write " + fileName : error);
    // The PNG names are built on the name without its extension: "Mirror.txt" gives
    // "Mirror_MAP.png", "Mirror_INPUT.png" and so on.
    const std::string base = platform::ChangeFileExt(fileName, "");
    SavePicturePng(base, ZoomSet.PictureOf(ImageMap), "_MAP.png");
    SavePicturePng(base, ZoomSet.PictureOf(ImagePSF), "_PSF.png");
    SavePicturePng(base, ZoomSet.PictureOf(ImageMTF), "_MTF.png");
    SavePicturePng(base, FitOverview, "_FITS.png");
    // The page the user was on is remembered before the screenshots of the four pages and put back
    // on both ways out, also when one of them throws.
    QWidget* active = PageResults->currentWidget();
    try
    {
        SaveControlPicture(tsInput, base + "_INPUT.png");
        SaveControlPicture(tsGeometry, base + "_GEOMETRY.png");
        SaveControlPicture(tsFit, base + "_FIT.png");
        SaveControlPicture(tsResult, base + "_RESULT.png");
    }
    catch (...)
    {
        PageResults->setCurrentWidget(active);
        throw;
    }
    PageResults->setCurrentWidget(active);
}

void TRonchiAnalysisForm::btShowProtocolClick()
{
    if (!HasResult)
        return;
    const framework::TProtocolPictures pictures = BuildProtocolPictures();
    // The save button of the preview runs the same command as the window, including its file
    // dialog.
    framework::ShowProtocolPreview(this, BuildRonchiProtocol(BuildReportInput()), BuildProtocolHeader(), pictures,
                                   [this](framework::TProtocolForm*) { btSaveProtocolClick(); });
}

void TRonchiAnalysisForm::btSaveProtocolClick()
{
    if (!HasResult)
        return;
    // The export command uses this same SaveDialog, so title, filter and file name are all set
    // anew before each call.
    SaveDialog.Title = "Save Ronchi protocol and PNG images";
    SaveDialog.Filter = OpticalDialogFilter("Text files (*.txt)|*.txt");
    SaveDialog.FileName = BaseName + "-Ronchi.txt";
    if (!SaveDialog.Execute(this))
        return;
    std::string name = SaveDialog.FileName;
    // Only a name without any extension gets one: "test" becomes "test.txt", while "test.log"
    // stays as typed.
    if (platform::ExtractFileExt(name).empty())
        name += ".txt";
    std::string summary, error;
    // The callback does the writing and the helper reports back through summary and error. A false
    // result becomes an exception, so the status line below is reached only after success.
    if (!framework::SaveProtocolFile(
            name, "OrvoRonchi protocol", [this](const std::string& file) { WriteProtocolFiles(file); }, summary, error))
        throw platform::Exception(error);
    SetStatus("Protocol saved: " + summary);
}

void TRonchiAnalysisForm::btExportWftClick()
{
    if (!HasResult)
        return;
    // The caveat has two uses: the question before the export and the note in the status line
    // after it. When it is empty, both are skipped.
    const std::string caveat = RonchiCaveatText(Observations, Validated, ValidationResult);
    // Any answer other than daYes, such as closing the question, ends the export before a file
    // name is asked for.
    if (!caveat.empty() && platform::AskQuestion(this, "DFTFringe export", caveat + "\r\n\r\nExport anyway?", true) !=
                               platform::TDialogAnswer::daYes)
        return;
    SaveDialog.Title = "Export the Ronchi wavefront for DFTFringe";
    SaveDialog.Filter = OpticalDialogFilter("DFTFringe wavefront (*.wft)|*.wft");
    SaveDialog.FileName = BaseName + "-Ronchi.wft";
    if (!SaveDialog.Execute(this))
        return;
    // The extension is forced here, unlike in the protocol command: "test.dat" becomes "test.wft".
    const std::string name = platform::ChangeFileExt(SaveDialog.FileName, ".wft");
    ExportRonchiWft(name, FitResult, Optics);
    std::string status = "DFTFringe WFT file saved: " + name;
    if (!caveat.empty())
        status += " - orientation only (see DFTFRINGE EXPORT in the protocol).";
    // Terms left out of the evaluated result are named in the status, so that the reader of the
    // file knows what the wavefront lacks.
    const std::string excluded = ExcludedTermsText(FitOptions);
    if (!excluded.empty())
        status += " Without the excluded " + excluded + " (as the evaluated result).";
    SetStatus(status);
}

} // namespace ronchi

// The set, protocol and export commands of the Shack-Hartmann window, and files handed over on
// the command line or dropped onto the window.
#include "framework/runtime/OrvoProtocolExport.h"
#include "framework/views/OrvoProtocolFormUnit.h"
#include "framework/views/OrvoViewDialogs.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/FormParts.h"
#include "platform/os/Files.h"
#include "shartman/app/SHMainFormUnit.h"
#include "shartman/engine/SHProtocol.h"

#include <QGuiApplication>

namespace shartman
{

using namespace platform::formparts;

// Replaces, stores and hands out the window's one Measurement. New and OpenSet swap it and drop
// the reference, result and optics worked out from the old one, leaving both stale flags set so
// that later steps compute afresh. Files from the command line or a drop are sorted by extension:
// a set goes to OpenSet, a calibration is loaded at once, and the rest are added as images.
// Protocol and export read the current Result, so their button handlers return early while it is
// not valid.
bool IsCalibrationFileName(const std::string& fileName)
{
    const std::string ext = platform::LowerCase(platform::ExtractFileExt(fileName));
    return ext == ".json" || ext == ".txt" || ext == ".cal";
}

// ---- new, open, save ---------------------------------------------------------------------------

void TSHMainForm::btNewClick()
{
    if (!ConfirmDiscard())
        return;
    // The fields that outlive the reset are copied first, because InitMeasurement below overwrites
    // Measurement itself. The images are left out, so the new measurement does not take over the
    // old list.
    const TSHMeasurement old = [this]
    {
        TSHMeasurement m;
        m.Sensor = Measurement.Sensor;
        m.Options = Measurement.Options;
        m.Dark.Enabled = Measurement.Dark.Enabled;
        m.Dark.FileName = Measurement.Dark.FileName;
        m.Dark.ForReference = Measurement.Dark.ForReference;
        m.CalSource = Measurement.CalSource;
        m.CalFile = Measurement.CalFile;
        return m;
    }();
    InitMeasurement(Measurement);
    Measurement.Sensor = old.Sensor;
    // Of the options only the flips and the sign are taken back, as they go with the sensor
    // set-up. The others, a pupil entered by hand among them, stay as InitMeasurement left them.
    Measurement.Options.FlipX = old.Options.FlipX;
    Measurement.Options.FlipY = old.Options.FlipY;
    Measurement.Options.InvertSign = old.Options.InvertSign;
    Measurement.Dark.Enabled = old.Dark.Enabled;
    Measurement.Dark.FileName = old.Dark.FileName;
    Measurement.Dark.ForReference = old.Dark.ForReference;
    // A calibration read from a file is carried over with its name. For another source the choice
    // made by InitMeasurement stands.
    if (old.CalSource == TSHCalSource::csFile)
    {
        Measurement.CalSource = TSHCalSource::csFile;
        Measurement.CalFile = old.CalFile;
    }
    // Without a set name the next save proposes the title or nothing, not the file of the previous
    // set.
    SetFileName.clear();
    Reference = TSHReference();
    ReferencePicture = TDoubleImage();
    ReferenceError.clear();
    ReferenceStale = EvaluationsStale = true;
    AutoPupilCircle = TSHPupil();
    Result = TSHResult();
    Optics = interferogram::TOpticsResult();
    CurrentImage = -1;
    ShowSetup();
    RefreshAll();
    // Cleared after the controls are refilled, so that nothing done to the flag on the way counts
    // as a change by the user.
    Modified = false;
    PageMain->setCurrentWidget(tsSetup);
    SetStatus("New measurement.");
}

void TSHMainForm::btOpenSetClick()
{
    if (!ConfirmDiscard())
        return;
    OpenSetDialog.InitialDir = LastDir;
    if (OpenSetDialog.Execute(this))
        OpenSet(OpenSetDialog.FileName);
}

// Returns false with the reason in the status line, where JobStep picks it up as the failure text.
// The message box is left out under automation, where nobody could close it.
bool TSHMainForm::OpenSet(const std::string& fileName)
{
    const std::string file = platform::ExpandFileName(fileName);
    // The set is read into a local measurement, so a file that fails to load leaves the present
    // one as it was.
    TSHMeasurement m;
    std::string error;
    if (!LoadSHSetFile(file, m, error))
    {
        SetStatus(error);
        if (!Automated())
            platform::ShowError(this, "Open set", error);
        return false;
    }
    Measurement = std::move(m);
    SetFileName = file;
    LastDir = platform::ExtractFilePath(file);
    // These values belong to the images of the previous set. Result.ImageIndex, for one, holds
    // positions in the old list and would point at the wrong rows of the new one.
    Reference = TSHReference();
    ReferencePicture = TDoubleImage();
    ReferenceError.clear();
    ReferenceStale = EvaluationsStale = true;
    AutoPupilCircle = TSHPupil();
    Result = TSHResult();
    Optics = interferogram::TOpticsResult();
    // With no image selected, the next ShowImagesGrid picks the first one if the set has any.
    CurrentImage = -1;
    int32_t missing = 0;
    {
        TWaitCursor wait;
        // A missing image file does not stop the opening. The image stays in the list with its
        // error, which the grid shows, and is counted whether or not it is enabled.
        for (size_t i = 0; i < Measurement.Images.size(); ++i)
            if (platform::FileExists(Measurement.Images[i].FileName))
                EnsureImageLoaded(Measurement, int32_t(i));
            else
            {
                Measurement.Images[i].Error = "File not found: " + Measurement.Images[i].FileName;
                ++missing;
            }
    }
    ShowSetup();
    EnsureReference(true);
    RefreshAll();
    Modified = false;
    // Set after EnsureReference and RefreshAll, so this text replaces what they may have put into
    // the status line. With three images and one file gone it ends in "1 image file(s) not found."
    std::string status = missing == 0
                             ? "Set opened: " + file
                             : platform::Format("Set opened: %s - %d image file(s) not found.", {file, missing});
    if (!Measurement.ValueWarning.empty())
        status += " " + Measurement.ValueWarning;
    SetStatus(status);
    return true;
}

void TSHMainForm::btSaveSetClick()
{
    // The set's own name comes first, then the title: a title "M1" without a set name proposes
    // "M1.shset". With neither, the dialog starts with an empty name.
    SaveSetDialog.FileName =
        !SetFileName.empty() ? SetFileName : (Measurement.Title.empty() ? std::string() : Measurement.Title + ".shset");
    SaveSetDialog.InitialDir = LastDir;
    if (SaveSetDialog.Execute(this))
        SaveSetTo(SaveSetDialog.FileName);
}

bool TSHMainForm::SaveSetTo(const std::string& fileName)
{
    // Entries still standing in the controls are brought into Measurement first, or they would be
    // missing from the saved file.
    ReadSetup();
    const std::string file = platform::ExpandFileName(fileName);
    try
    {
        // A failed save throws, so the set name, the folder and Modified change only after
        // success. The set then still counts as modified, and the caller gets false.
        SaveSHSetFile(Measurement, file);
    }
    catch (const std::exception& e)
    {
        if (!ParentGone && !Automated())
            platform::ShowError(this, "Save set", e.what());
        SetStatus(std::string("Set not saved: ") + e.what());
        return false;
    }
    SetFileName = file;
    LastDir = platform::ExtractFilePath(file);
    Modified = false;
    SetStatus("Set saved: " + file);
    return true;
}

// ---- files handed over -------------------------------------------------------------------------

void TSHMainForm::FormDropFiles(const std::vector<std::string>& files)
{
    OpenFileList(files);
}

void TSHMainForm::OpenFileList(const std::vector<std::string>& files)
{
    std::vector<std::string> images;
    for (const std::string& file : files)
    {
        // A set ends the list, whether or not the user agrees to discard. Of a.png, b.shset, c.png
        // only the set is opened: a.png was merely collected and c.png is not reached. A
        // calibration file named before the set has already been loaded.
        if (platform::LowerCase(platform::ExtractFileExt(file)) == ".shset")
        {
            if (ConfirmDiscard())
                OpenSet(file);
            return;
        }
        if (IsCalibrationFileName(file))
            LoadCalibration(file);
        else
            images.push_back(file);
    }
    std::vector<std::string> missing;
    const std::vector<std::string> existing = framework::ExistingFiles(images, missing);
    // The images go in together, so the grid is rebuilt and the result reset once for the whole
    // list.
    if (!existing.empty())
        AddImageFiles(existing);
    // Comes last, so that the missing files are what the status line shows and not the count of
    // added images.
    if (!missing.empty())
        SetStatus(framework::MissingFilesText(missing));
}

// ---- protocol and export -----------------------------------------------------------------------

const platform::TPicture& TSHMainForm::ProtocolPicture(TImage* control) const
{
    // A zoomer keeps the whole picture while the control may show an enlarged section of it. The
    // protocol takes the whole one, and controls without a zoomer give what they show.
    if (framework::TImageZoomer* z = FindZoomer(control))
        return z->Bitmap();
    return control->Picture();
}

void TSHMainForm::BuildProtocolPictures(framework::TProtocolPictures& pictures, framework::TProtocolHeader& header)
{
    using K = framework::TProtocolPictureKind;
    pictures.clear();
    auto add = [&](K kind, const char* caption, TImage* control) {
        // The address of a picture held by the zoomer or the control is passed on, not a copy made
        // here. Use the list before those pictures are redrawn.
        pictures.push_back({kind, caption, &ProtocolPicture(control)});
    };
    add(K::ppkMap, "Wavefront error", ImageMap);
    add(K::ppkPSF, "PSF", ImagePSF);
    add(K::ppkMTF, "MTF", ImageMTF);
    add(K::ppkProfile, "Cross-sections of the wavefront", ImageProfile);
    add(K::ppkGraph2, "Zernike coefficients", ImageZernike);
    add(K::ppkImage, "Spot image with the displacement vectors", ImageSpots);
    // The charts across the images need at least two of them to compare.
    if (Result.ImageCount > 1)
    {
        add(K::ppkImage, "RMS of the single images", ImageStability);
        add(K::ppkImage, "Tilt of the single images", ImageTilt);
    }
    add(K::ppkImage, "Reference", ImageReference);
    // An empty title drops its separator too. With title "M1" and 200 mm the line runs "Version
    // ...; M1; D 200.0 mm, ...".
    header.Info = "Version " + ProgramVersionText + "; " + Measurement.Title + (Measurement.Title.empty() ? "" : "; ") +
                  "D " + framework::FloatToFixedStr(Measurement.System.DiameterMm, 1) + " mm, " +
                  TestModeText(Measurement.System.TestMode) + ", reliability " + SHReliabilityName(Result.Reliability);
    ReliabilityNoteText(header.Warning, Result);
    SHResultSummaryText(header.Results, Measurement, Result);
    // The colour is read from the panel on the result page, so the panel must already show the
    // current result.
    header.ResultsColor = platform::QColorToColor(pnReliability->palette().color(QPalette::Window));
}

std::string TSHMainForm::ProtocolText() const
{
    std::string text;
    BuildProtocolText(text, Measurement, Reference, Result, Optics, ProgramVersionText);
    return text;
}

void TSHMainForm::WriteProtocolFiles(const std::string& fileName)
{
    std::string error;
    // The text is written first, and a failure throws before a picture file is started. When no
    // reason comes back, the message names the file.
    if (!platform::ReplaceFileContents(fileName, ProtocolText(), &error))
        throw platform::EInOutError(error.empty() ? "cannot write " + fileName : error);
    // The picture names grow from the text's name without its extension: run.txt gives
    // run_MAP.png, run_PSF.png and so on in the same folder.
    const std::string base = platform::ChangeFileExt(fileName, "");
    struct TFile
    {
        const char* Suffix;
        TImage* Control;
    };
    std::vector<TFile> files = {{"_MAP.png", ImageMap},         {"_PSF.png", ImagePSF},
                                {"_MTF.png", ImageMTF},         {"_PROFILE.png", ImageProfile},
                                {"_ZERNIKE.png", ImageZernike}, {"_SPOTS.png", ImageSpots}};
    if (Result.ImageCount > 1)
        files.push_back({"_STABILITY.png", ImageStability});
    // A control without a picture is passed over without an error, so the number of files can
    // differ from run to run.
    for (const TFile& f : files)
        if (!f.Control->Picture().Empty() && f.Control->Picture().Width() > 0)
            framework::SavePictureFile(f.Control->Picture(), base + f.Suffix);
}

void TSHMainForm::btShowProtocolClick()
{
    if (!Result.Valid)
        return;
    framework::TProtocolPictures pictures;
    framework::TProtocolHeader header;
    BuildProtocolPictures(pictures, header);
    // The preview's save button comes back to btSaveProtocolClick, so saving from there takes the
    // same path as from the window.
    framework::ShowProtocolPreview(this, ProtocolText(), header, pictures,
                                   [this](framework::TProtocolForm*) { btSaveProtocolClick(); });
}

void TSHMainForm::btSaveProtocolClick()
{
    if (!Result.Valid)
        return;
    // The whole ending takes the place of the extension: mirror.shset proposes
    // mirror_protocol.txt.
    SaveDialog.FileName = SetFileName.empty() ? std::string() : platform::ChangeFileExt(SetFileName, "_protocol.txt");
    SaveDialog.InitialDir = LastDir;
    if (!SaveDialog.Execute(this))
        return;
    std::string summary, error;
    // SaveProtocolFile is handed the writer as a callback and reports failure through error. The
    // exception then leaves LastDir and the status line unchanged.
    if (!framework::SaveProtocolFile(
            SaveDialog.FileName, "OrvoSHartman protocol", [this](const std::string& file) { WriteProtocolFiles(file); },
            summary, error))
        throw platform::Exception(error);
    LastDir = platform::ExtractFilePath(SaveDialog.FileName);
    SetStatus("Protocol saved: " + summary);
}

void TSHMainForm::btExportWftClick()
{
    if (!Result.Valid)
        return;
    // A result of low reliability is exported only after a yes. Under automation the question is
    // skipped and the export goes on.
    if (Result.Reliability == TSHReliability::srLow && !Automated() &&
        platform::AskQuestion(this, "Export DFTFringe", "The reliability of the result is LOW. Export anyway?", true) !=
            platform::TDialogAnswer::daYes)
        return;
    SaveWftDialog.FileName = SetFileName.empty() ? std::string() : platform::ChangeFileExt(SetFileName, ".wft");
    SaveWftDialog.InitialDir = LastDir;
    if (!SaveWftDialog.Execute(this))
        return;
    try
    {
        // ExportWft reports failure by throwing. The reason then goes to the status line, and
        // LastDir keeps its old folder.
        ExportWft(SaveWftDialog.FileName, Result, Measurement);
    }
    catch (const std::exception& e)
    {
        SetStatus(std::string("Not exported: ") + e.what());
        if (!Automated())
            platform::ShowError(this, "Export DFTFringe", e.what());
        return;
    }
    LastDir = platform::ExtractFilePath(SaveWftDialog.FileName);
    SetStatus("Exported for DFTFringe: " + SaveWftDialog.FileName);
}

} // namespace shartman

// TfrmMain: stacks of files and the writing of every stack result. One stack-from-files dialog per
// mode asks the window for its job and hands back the stacked frame, which the window then holds,
// shows, enhances, saves, exports and solves like a live stack once no stacker runs. Save FITS,
// the picture exports and the state files act on the running live stack when there is one.
//
// The writers put each file in place only when it is complete; their errors are not caught here,
// so they reach the user through the application's guard with the writer's message.

#include "capture/app/core/uCaptureStart.h"
#include "capture/app/core/uStackTexts.h"
#include "capture/app/fMain.h"
#include "capture/panels/fFileStack.h"
#include "capture/panels/uDockPanels.h"
#include "capture/pipeline/uCaptureSession.h"
#include "capture/pipeline/uFitsWriter.h"
#include "capture/pipeline/uImageExport.h"
#include "capture/sky/solve/uObjectCatalog.h"
#include "capture/sky/solve/uPlateSolve.h"
#include "capture/sky/ui/uSolvePanel.h"
#include "capture/toolkit/uFileDlg.h"
#include "capture/toolkit/uTheme.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"

#include <QApplication>
#include <QComboBox>
#include <QSpinBox>
#include <filesystem>

namespace capture
{

namespace
{

// The hourglass while a stack is written or read.
struct TBusyCursor
{
    // Qt keeps override cursors on a stack, so each set needs exactly one restore. The destructor
    // supplies it on every way out, exceptions included; copying is deleted because a copy would
    // restore a second time.
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// Underscores stand in for colons, which Windows does not allow in file names: 21:05:09 becomes
// 21_05_09.
std::string TimePart(double now)
{
    return platform::FormatDateTime("hh_nn_ss", now);
}

// The error_code overload turns a missing or unreadable path into false where the other overload
// would throw.
bool FolderExists(const std::string& folder)
{
    std::error_code ec;
    return !folder.empty() && std::filesystem::is_directory(std::filesystem::u8path(folder), ec);
}

// The path without its extension, followed by "_sharp.fits".
std::string SharpName(const std::string& path)
{
    return platform::ChangeFileExt(path, "") + "_sharp.fits";
}

// Creates all missing levels of the parent folder. An error is not reported here; the writer that
// follows cannot create its file in a folder that is still missing.
void CreateFolderOf(const std::string& path)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::u8path(path).parent_path(), ec);
}

// Label and pattern separated by a bar, shared by the save and load dialogs so both offer the same
// files.
const char* const kStateFilter = "Stack state (*.qvstack)|*.qvstack";

} // namespace

// ---- Stacks of files ----------------------------------------------------------------------------

std::string TfrmMain::FileStackTitle() const
{
    // The capture:: prefix is needed: inside the class the plain name would find this member,
    // which hides the free function. The same holds for FileStackBaseName.
    return capture::FileStackTitle(FileMode);
}

std::string TfrmMain::FileStackBaseName() const
{
    return capture::FileStackBaseName(FileMode, FileName);
}

// The dialogs ask for this through OnMinStars, so they get the current value of the control, or 8
// if it does not exist.
int32_t TfrmMain::FileStackMinStars() const
{
    return seStackMinStars ? seStackMinStars->value() : 8;
}

TFileStackDlg* TfrmMain::FileStackDialog(TFileStackMode mode)
{
    // The mode is the index into the array of dialogs, limited to its three places. The reference
    // lets the new dialog be stored straight into its slot, which keeps its files and settings
    // between openings.
    auto& slot = FileStackDialogs[std::clamp(int32_t(mode), 0, 2)];
    if (!slot)
    {
        slot = std::make_unique<TFileStackDlg>(this, mode, CaptureSettingsPath());
        slot->OnStack = [this](const TColorFileInfos& files, bool bySequences, const std::vector<std::string>& darks,
                               const std::vector<std::string>& flats, TFileStackMode m, int32_t keep, int32_t size)
        { return CreateFilesJob(files, bySequences, darks, flats, m, keep, size); };
        slot->OnStackDone = [this](const TQVFrame& frame, TFileStackMode m, const std::string& name)
        { TakeFilesResult(frame, m, name); };
        slot->OnMinStars = [this] { return FileStackMinStars(); };
        slot->OnLog = [this](const std::string& text) { AddLog(text); };
    }
    return slot.get();
}

void TfrmMain::OpenColorFilesDialog()
{
    TFileStackDlg* d = FileStackDialog(TFileStackMode::fmColor);
    d->show();
    d->raise();
}

void TfrmMain::OpenMonoFilesDialog()
{
    TFileStackDlg* d = FileStackDialog(TFileStackMode::fmMono);
    d->show();
    d->raise();
}

void TfrmMain::OpenPlanetFilesDialog()
{
    TFileStackDlg* d = FileStackDialog(TFileStackMode::fmPlanet);
    d->show();
    d->raise();
}

// Has to run regularly, since it is also what moves the progress display of the dialogs.
void TfrmMain::FileStackDialogsTick()
{
    // Folders and files of the command line go to their dialog once; then the dialogs that exist
    // show their progress.
    if (!Queued.ColorFilesFolder.empty())
    {
        // The request is copied and cleared before the dialog acts on it, so an exception or a
        // tick that comes in meanwhile does not run it a second time.
        const std::string folder = Queued.ColorFilesFolder;
        Queued.ColorFilesFolder.clear();
        OpenColorFilesDialog();
        FileStackDialog(TFileStackMode::fmColor)->AddFolder(folder);
    }
    if (!Queued.MonoFilesFolder.empty())
    {
        const std::string folder = Queued.MonoFilesFolder;
        Queued.MonoFilesFolder.clear();
        OpenMonoFilesDialog();
        FileStackDialog(TFileStackMode::fmMono)->AddFolder(folder);
    }
    if (!Queued.PlanetFilesPath.empty())
    {
        const std::string path = Queued.PlanetFilesPath;
        Queued.PlanetFilesPath.clear();
        OpenPlanetFilesDialog();
        std::error_code ec;
        // A planet request may name a single file or a folder. Whatever is not a regular file, a
        // path that does not exist included, is handed on as a folder.
        if (std::filesystem::is_regular_file(std::filesystem::u8path(path), ec))
            FileStackDialog(TFileStackMode::fmPlanet)->AddFile(path);
        else
            FileStackDialog(TFileStackMode::fmPlanet)->AddFolder(path);
    }
    for (auto& d : FileStackDialogs)
        if (d)
            d->UpdateProgress();
}

// Called by a dialog through OnStack; the caller owns the returned job. Besides building it, this
// sets FileScale, which ExportSolve needs later for the finished frame.
std::unique_ptr<TColorFilesJob> TfrmMain::CreateFilesJob(const std::vector<TColorFileInfo>& files, bool onlyComplete,
                                                         const std::vector<std::string>& darks,
                                                         const std::vector<std::string>& flats, TFileStackMode mode,
                                                         int32_t keepPct, int32_t pointSize)
{
    const std::string title = capture::FileStackTitle(mode);
    int32_t n = 0;
    // The count is only for the log line; the job receives the full list, unusable files included.
    for (const TColorFileInfo& f : files)
        if (f.Usable && f.Note.empty())
            ++n;
    AddLog(
        platform::Format("%s: %d files%s\u2026", {title, n, onlyComplete ? ", only complete filter sequences" : ""}));

    // The window's masters go with the job as a copy of their own; the dialog's files replace them.
    std::unique_ptr<TCalibration> calibration;
    if (Calibration && (Calibration->UsesDark() || Calibration->UsesFlat()))
    {
        // The switches below change only the clone, so the window's own calibration stays as the
        // user set it. With a dark and a flat in the window and darks from the dialog, only the
        // window's flat remains in use.
        calibration = Calibration->Clone();
        if (!darks.empty())
            calibration->SetUseDark(false);
        if (!flats.empty())
            calibration->SetUseFlat(false);
        // Read again after the switches, so the log names just the masters that really go with the
        // job.
        const bool dark = calibration->UsesDark();
        const bool flat = calibration->UsesFlat();
        if (dark || flat)
        {
            const std::string used = platform::Trim((dark ? "dark " + calibration->DarkFileName() : std::string()) +
                                                    "  " + (flat ? "flat " + calibration->FlatFileName() : ""));
            AddLog(title + ": from the Calibration section is used " + used);
        }
    }

    if (mode == TFileStackMode::fmPlanet)
    {
        FileScale = 1;
        TPlanetSettings s = CollectPlanetSettings();
        // Only PointBestPercent comes from the window; the share of frames and the point size come
        // from the dialog. Sharpening, dispersion and halo correction are off, so the stacked
        // frame arrives without them and TakeFilesResult applies the window's enhancement to a
        // separate copy.
        TPlanetSettings p{};
        p.Sharpen = {0, 0, 0};
        p.BestPercent = keepPct;
        p.PointSize = pointSize;
        p.PointBestPercent = s.PointBestPercent;
        p.FixDispersion = false;
        p.HaloPercent = 0;
        return TColorFilesJob::CreatePlanet(files, p, std::move(calibration), &darks, &flats);
    }
    // The list index plus one is the scale: entry 0 gives 1, entry 1 gives 2. No selection is
    // index -1, which is raised to 0 and also gives 1.
    FileScale = (cbStackDrizzle ? std::max(0, cbStackDrizzle->currentIndex()) : 0) + 1;
    // Complete sequences are asked for only in color mode, whatever the dialog passes for the
    // others. The calibration may be null here, when the window has no master in use.
    return TColorFilesJob::Create(files, CollectStackSettings(), CollectColorBalance(),
                                  mode == TFileStackMode::fmColor && onlyComplete, std::move(calibration), &darks,
                                  &flats, mode);
}

// Keeps two frames: FileRaw as stacked and FileDisplay as shown. Saving writes the raw one and,
// with enhancement on, the shown one beside it. A frame without width is ignored and the previous
// result stays.
void TfrmMain::TakeFilesResult(const TQVFrame& frame, TFileStackMode mode, const std::string& name)
{
    if (frame.Width <= 0)
        return;
    FileMode = mode;
    FileName = name;
    FileRaw.Assign(frame);
    // Enhancement still under way belongs to an earlier picture, so it is cancelled before work on
    // the new frame is set up.
    CancelEnhance();
    const TEnhanceSettings settings = CollectEnhanceSettings();
    if (EnhanceIsActive(settings) && IsLargeFrame(FileRaw))
    {
        // Shown raw first; the background job replaces it when it has enhanced it.
        FileDisplay.Assign(FileRaw);
        FileColorsAligned = false;
        // The job is submitted at once only if the enhancer is idle. Otherwise the serial is
        // raised and the frame is marked as pending, so the request is not lost.
        if (EnhanceJobIdle())
            SubmitEnhance(FileRaw, 1);
        else
        {
            ++EnhanceSerial;
            EnhancePending = true;
        }
    }
    else
    {
        // Smaller frames, and frames with no enhancement active, are handled right here, so
        // FileDisplay is final before it is shown.
        const TRGBShift shift = ApplyEnhancement(FileRaw, FileDisplay, settings);
        ReportColorAlignment(shift);
        FileColorsAligned = chkPlanetRGB && chkPlanetRGB->Checked();
    }
    LatestFrame->Assign(FileDisplay);
    ShowFrame(LatestFrame.get());
    UpdateStackStatus();
    if (CapturePanel && PanelManager)
        PanelManager->ShowPanel(CapturePanel);
    if (secStack)
        RevealSection(secStack);
    AddLog(capture::FileStackTitle(mode) +
           (Stacker ? ": the stack buttons now belong to the running live stack, the combined frame can be saved after "
                      "it stops."
                    : ": stacked, save it with the Save FITS or Export PNG/TIFF buttons in the Capture panel."));
}

// ---- Saving and export --------------------------------------------------------------------------

std::string TfrmMain::StackTargetFolder(const TCaptureSettings& settings, const TQVFrame& frame, double time)
{
    std::string folder = platform::IncludeTrailingPathDelimiter(settings.Folder);
    // The expanded template is trimmed and its backslashes become slashes, so either separator
    // makes subfolders: M31\Light under /data gives /data/M31/Light/. If nothing is left, the
    // files go straight into the main folder.
    std::string sub = platform::Trim(ExpandNameTemplate(settings.SubfolderTemplate, settings, &frame, time));
    std::replace(sub.begin(), sub.end(), '\\', '/');
    if (!sub.empty())
        folder += platform::IncludeTrailingPathDelimiter(sub);
    return folder;
}

void TfrmMain::StackSaveClick()
{
    // A running enhancement has to finish first, so that the enhanced copy written below matches
    // the settings now in force.
    WaitForEnhance();
    // One time serves both the folder and the file name, so the two cannot disagree when midnight
    // falls between them.
    const double now = platform::Now();
    if (Stacker)
    {
        TStackStatus status;
        Stacker->GetStatus(status);
        const TCaptureSettings settings = GetCaptureSettings();
        const std::string name =
            LiveStackFileName(settings.Meta.Object, status.Stacked, StackPreview.Exposure, TimePart(now));
        const std::string path = MakeUniqueFileName(StackTargetFolder(settings, StackPreview, now) + name, ".fits");
        CreateFolderOf(path);
        // False means that no frame has been stacked yet; a failed write arrives as an exception
        // instead.
        if (!Stacker->SaveFits(path, settings.Meta))
        {
            AddLog("The stack is empty so far.");
            return;
        }
        AddLog(platform::Format("Stack (%d frames, %.1f s) saved as 32-bit FITS: %s",
                                {status.Stacked, status.TotalExposure, path}));
        // StackPreview is written as the enhanced version only if StackEnhanced says it is one;
        // otherwise the file would repeat the plain stack under the _sharp name.
        if (EnhanceIsActive(CollectEnhanceSettings()) && StackEnhanced && StackRaw.Width > 0 && StackPreview.Width > 0)
        {
            const std::string sharp = SharpName(path);
            SaveFits(sharp, StackPreview, settings.Meta);
            AddLog("Enhanced version (Enhance tab) saved: " + sharp);
        }
        return;
    }
    if (!FileResultExists())
    {
        AddLog("Stack not running \u2013 nothing to save.");
        return;
    }
    TCaptureSettings settings = GetCaptureSettings();
    // The filter entry describes the stacked files and not the current capture settings, so it is
    // replaced in this local copy only.
    settings.Meta.Filter = FileStackFilter(FileMode, FileName);
    const std::string name = FileStackFileName(settings.Meta.Object, FileStackBaseName(), TimePart(now));
    const std::string path = MakeUniqueFileName(StackTargetFolder(settings, FileDisplay, now) + name, ".fits");
    CreateFolderOf(path);
    // The raw frame is preferred, with the shown one as a fallback. In that case no _sharp file
    // follows, since there is no separate raw version.
    SaveFits(path, FileRaw.Width > 0 ? FileRaw : FileDisplay, settings.Meta);
    AddLog(FileStackTitle() + " \u2013 saved: " + path);
    if (FileRaw.Width > 0 && EnhanceIsActive(CollectEnhanceSettings()))
    {
        const std::string sharp = SharpName(path);
        SaveFits(sharp, FileDisplay, settings.Meta);
        AddLog("Enhanced version (Enhance tab) saved: " + sharp);
    }
}

void TfrmMain::StackExportClick()
{
    WaitForEnhance();
    // A live stacker takes precedence over a finished file stack, even while its preview is still
    // empty; the export then reports an empty stack.
    const bool fromFiles = !Stacker && FileResultExists();
    const TQVFrame* source = fromFiles ? &FileDisplay : (Stacker && StackPreview.Width > 0 ? &StackPreview : nullptr);
    if (!source)
    {
        AddLog("The stack is empty so far \u2013 nothing to export.");
        return;
    }
    TStackStatus status;
    // When the source is not a file result, the check above has passed only because Stacker
    // exists, so it can be used here without another test.
    if (!fromFiles)
        Stacker->GetStatus(status);
    const double now = platform::Now();
    const TCaptureSettings settings = GetCaptureSettings();
    const std::string folder = StackTargetFolder(settings, *source, now);

    TFlatSaveDialog dialog;
    dialog.Title = "Export stack";
    // The order of the entries is fixed by the code below: FilterIndex counts from 1 and selects
    // the case of the switch. A new or moved entry needs the clamp, ExportExtension and the switch
    // changed with it.
    dialog.Filter = "PNG 8 bit \u2013 stretched as in the preview (*.png)|*.png|"
                    "TIFF 16 bit \u2013 linear data (*.tif)|*.tif|"
                    "PNG 16 bit \u2013 linear data (*.png)|*.png"
                    "|"
                    "PNG 8 bit \u2013 stretched, objects of the catalogue annotated (plate solving) (*.png)|*.png|"
                    "TIFF 16 bit \u2013 stretched, objects of the catalogue annotated (plate solving) (*.tif)|*.tif";
    dialog.FilterIndex = 1;
    dialog.OverwritePrompt = true;
    dialog.InitialDir = FolderExists(folder) ? folder : settings.Folder;
    dialog.FileName = fromFiles ? FileStackFileName(settings.Meta.Object, FileStackBaseName(), TimePart(now))
                                : LiveStackExportName(settings.Meta.Object, status.Stacked, TimePart(now));
    if (!dialog.Execute(this))
        return;
    const int32_t entry = std::clamp(dialog.FilterIndex, 1, 5);
    // The chosen entry decides the extension, not the typed name: m42.png with the second entry
    // becomes m42.tif, in line with what the writer produces.
    const std::string path = ReplaceExtension(dialog.FileName, ExportExtension(entry));

    // A lambda, so the table is computed only for the stretched formats; the linear ones never
    // need it.
    const auto table = [&]
    {
        TRgbLUT luts;
        const int32_t white = std::max(1, source->MaxValue);
        // The window's stretch is used only while it is showing the stack. Otherwise it was set
        // for another picture, so a stretch is worked out from the histogram of the exported frame
        // itself.
        if (StackViewShown())
            BuildRgbLut(Stretch, ColorLevels, white, luts);
        else
        {
            THistogram histogram;
            ComputeHistogram(*source, histogram);
            BuildRgbLut(AutoStretch(histogram, 0.25, -2.8), DefaultColorLevels(), white, luts);
        }
        return luts;
    };
    switch (entry)
    {
    case 1:
        ExportPngStretched(*source, table(), path);
        break;
    case 2:
        ExportTiff(*source, path);
        break;
    case 3:
        ExportPngLinear(*source, path);
        break;
    default:
    {
        const TRgbLUT luts = table();
        TSolveResult solution;
        // Without a solution the export ends before any file is written, as labels could not be
        // placed.
        if (!ExportSolve(*source, fromFiles, solution))
        {
            AddLog("Annotation: the stack was not solved \u2013 nothing exported (ASTAP and its star database are "
                   "needed).");
            return;
        }
        const TOrvoDsos catalog = GetDsoCatalog();
        // An empty catalogue is only reported; the picture is still written.
        if (catalog.empty())
            AddLog("Annotation: no catalogue of objects (deep_sky.csv of ASTAP or OpenNGC in the settings folder).");
        TOrvoSkyWcs wcs;
        // Reference pixel, its sky position and the CD matrix are taken over unscaled. That holds
        // because ExportSolve accepts a solution only if its size equals that of the exported
        // frame.
        wcs.Crpix1 = solution.CRPIX1;
        wcs.Crpix2 = solution.CRPIX2;
        wcs.Crval1 = solution.CRVAL1;
        wcs.Crval2 = solution.CRVAL2;
        wcs.Cd11 = solution.CD1_1;
        wcs.Cd12 = solution.CD1_2;
        wcs.Cd21 = solution.CD2_1;
        wcs.Cd22 = solution.CD2_2;
        const int32_t n = ExportPngAnnotated(*source, luts, wcs, catalog, entry == 5, path);
        AddLog(platform::Format("Annotation: %d objects labelled.", {n}));
        break;
    }
    }
    if (fromFiles)
        AddLog(FileStackTitle() + " \u2013 exported: " + path);
    else
        AddLog(platform::Format("Stack (%d frames) exported: %s", {status.Stacked, path}));
}

// Solves the unenhanced counterpart of the frame where one of equal size exists. Equal size
// matters because the positions found there are used to label the enhanced picture.
bool TfrmMain::ExportSolve(const TQVFrame& frame, bool fromFiles, TSolveResult& solution)
{
    int32_t scale;
    const TQVFrame* solved = &frame;
    if (fromFiles)
    {
        // The scale was stored when the file job was created, so changing the drizzle list
        // afterwards does not affect it. A live stack reads the list directly.
        scale = FileScale;
        if (FileRaw.Width == frame.Width && FileRaw.Height == frame.Height)
            solved = &FileRaw;
    }
    else
    {
        scale = (cbStackDrizzle ? std::max(0, cbStackDrizzle->currentIndex()) : 0) + 1;
        if (StackEnhanced && StackRaw.Width == frame.Width && StackRaw.Height == frame.Height)
            solved = &StackRaw;
    }
    AddLog("Annotation: plate solving the stack\u2026");
    if (!SolvePanel || !SolvePanel->SolveStackBlocking(*solved, scale, solution))
        return false;
    // The solution is in pixels of the solved picture: one for 1500 x 1000 would put labels in the
    // wrong place on a 3000 x 2000 frame, so it is refused.
    return solution.Solved && solution.Width == frame.Width && solution.Height == frame.Height;
}

void TfrmMain::StackStateClick()
{
    if (!Stacker)
        return;
    TFlatSaveDialog dialog;
    dialog.Title = "Save stack state";
    dialog.Filter = kStateFilter;
    dialog.DefaultExt = "qvstack";
    dialog.OverwritePrompt = true;
    if (!dialog.Execute(this))
        return;
    std::string file = dialog.FileName;
    // Only a name with no extension gets one: night becomes night.qvstack, while night.dat is kept
    // as typed.
    if (platform::ExtractFileExt(file).empty())
        file += ".qvstack";
    // Created after the dialog has closed, so the hourglass covers the writing and not the user's
    // choice of a name.
    TBusyCursor busy;
    if (Stacker->SaveState(file))
        AddLog("Stack state saved: " + file);
    else
        AddLog("The stack is empty so far \u2013 nothing to save.");
}

// The state is loaded into the running stacker, so a stack must have been started first; without
// one the click does nothing.
void TfrmMain::StackLoadClick()
{
    if (!Stacker)
        return;
    TFlatOpenDialog dialog;
    dialog.Title = "Load stack state";
    dialog.Filter = kStateFilter;
    if (!dialog.Execute(this))
        return;
    TBusyCursor busy;
    std::string error;
    if (Stacker->LoadState(dialog.FileName, error))
        AddLog("Stack continues from the state: " + dialog.FileName);
    else
        AddLog("Stack state cannot be loaded: " + error);
}

} // namespace capture

// The image list and the set commands of the OrvoRonchi window, the per-image settings of the two
// detail panels with the calibration frames, and the geometry views with the pupil edits.
#include "framework/views/OrvoViewDialogs.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/FormParts.h"
#include "roddier/views/ResultsUnit.h"
#include "ronchi/app/RonchiAnalysisFormUnit.h"

#include <QApplication>
#include <cmath>

namespace ronchi
{

using namespace platform::formparts;

namespace
{

// Cuts at each line feed and keeps empty lines; a carriage return before the feed stays in the
// line. "a\nb" gives two lines, "a\n" gives "a" and an empty one, and an empty text gives no lines
// at all, which btAutoOrientClick reads as "nothing changed".
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // After a final line feed, start equals the text size. That is still a valid position for find
    // and substr, and it yields the last, empty line.
    while (start <= text.size() && !text.empty())
    {
        const size_t at = text.find('\n', start);
        lines.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            break;
        start = at + 1;
    }
    return lines;
}

std::string Join(const std::vector<std::string>& lines, const std::string& separator)
{
    std::string text;
    // The separator is added only once the text holds something, so empty lines at the front leave
    // no separator behind.
    for (const std::string& line : lines)
        text += (text.empty() ? "" : separator) + line;
    return text;
}

} // namespace

// ---- adding and the set file ------------------------------------------------------------------------

void TRonchiAnalysisForm::FormDropFiles(const std::vector<std::string>& files)
{
    // A drop can arrive at any moment, so it is refused while a job is running and the image set
    // does not change under it.
    if (IsRunning())
        return;
    AddImageFiles(files);
    PageResults->setCurrentWidget(tsInput);
}

void TRonchiAnalysisForm::btAddImagesClick()
{
    if (!OpenDialog.Execute(this))
        return;
    // Falls back to the single FileName when the dialog returns no list.
    AddImageFiles(OpenDialog.Files.empty() ? std::vector<std::string>{OpenDialog.FileName} : OpenDialog.Files);
    if (!OpenDialog.FileName.empty())
        OpenDialog.InitialDir = platform::ExtractFilePath(OpenDialog.FileName);
    PageResults->setCurrentWidget(tsInput);
}

// Loads and analyses each file in turn, then clears the old results and refreshes the views once
// for the whole batch. A set file among the names hands over to OpenSetFile.
void TRonchiAnalysisForm::AddImageFiles(const std::vector<std::string>& files)
{
    // The analysis works with the obstruction in the settings, so the value now in the edit is
    // copied there before the first image is measured.
    ImageSet.Settings.Optics.Obstruction = ObstructionFromEdit();
    std::string message;
    int32_t added = 0;
    {
        TWaitCursor wait;
        for (const std::string& file : files)
        {
            if (platform::LowerCase(platform::ExtractFileExt(file)) == ".ronchiset")
            {
                // The set takes over here: the names after it are not read, and the closing steps
                // below are skipped because OpenSetFile refreshes the views and sets the status
                // itself.
                OpenSetFile(file);
                return;
            }
            // At the limit the loop ends instead of skipping one file, since no later file could
            // fit either. The message names the first file left out.
            if (ImageSet.Count() >= MaxRonchiImages)
            {
                message = platform::Format("At most %d images can be in a set - %s not added.",
                                           {MaxRonchiImages, platform::ExtractFileName(file)});
                break;
            }
            const int32_t index = ImageSet.AddImage(file);
            if (index < 0)
                break;
            // A new image starts with an unknown side of focus; the closing status asks the user
            // to check it.
            ImageSet.Images[size_t(index)].Side = TRonchiFocusSide::rsUnknown;
            if (!ImageSet.LoadImage(index))
            {
                // The reason is stored in the entry itself, so it must be read before DeleteImage
                // removes that entry.
                message = platform::ExtractFileName(file) + ": " + ImageSet.Images[size_t(index)].Info;
                ImageSet.DeleteImage(index);
                continue;
            }
            const bool analysed = ImageSet.AnalyzeImage(index, true);
            // The first image has no earlier one to be compared with, and an image that was not
            // analysed has no usable line direction.
            if (index > 0 && analysed)
            {
                ImageSet.AnalyzeOrientation();
                TRonchiImageEntry& e = ImageSet.Images[size_t(index)];
                // A measured turn near a right angle is taken as a grating that was turned on
                // purpose. With a warning present, 88 or -88 degrees both enter a turn of 90,
                // while 40 degrees leaves the entry alone and the warning standing.
                if (!e.OrientationWarning.empty() && std::fabs(e.MeasuredTurn) >= 70)
                {
                    e.GratingTurnDeg = 90;
                    e.Orientation = TRonchiOrientationMode::romAuto;
                }
            }
            ++added;
            SelectedImage = index;
        }
    }
    ClearResults();
    RefreshImageViews();
    // A problem takes precedence over the success text: if three files were added and one failed,
    // the status shows the failure, and the list shows the three.
    if (!message.empty())
        SetStatus(message);
    else if (added > 0)
        SetStatus(platform::Format("%d image(s) added - %d in the set. Check the side of focus, the grating distance "
                                   "and the grating turn of every image, then Analyze.",
                                   {added, ImageSet.Count()}));
}

// Loads the set, shows its settings, analyses its images and then rebuilds the views, in that
// order. If loading fails, the file name and the results are left as they were.
void TRonchiAnalysisForm::OpenSetFile(const std::string& name)
{
    std::string error;
    if (ImageSet.LoadFromFile(name, error))
    {
        SetFileName = name;
        // Has to come before ObstructionFromEdit below. That call reads the edit, so with the
        // order reversed the obstruction of the previous set would replace the one just loaded.
        ShowSetSettings();
        int32_t failures = 0;
        {
            TWaitCursor wait;
            ImageSet.Settings.Optics.Obstruction = ObstructionFromEdit();
            failures = ImageSet.LoadAndAnalyzeAll();
        }
        SelectedImage = ImageSet.ReferenceIndex;
        ClearResults();
        RefreshImageViews();
        ShowSetFile(name);
        std::string status =
            failures == 0
                ? platform::Format("Set opened: %d image(s). Check the settings, then Analyze.", {ImageSet.Count()})
                : platform::Format("Set opened: %d image(s), %d could not be analysed - see the list.",
                                   {ImageSet.Count(), failures});
        // The warning about values in the file is appended to either status text, because a later
        // SetStatus would replace the first.
        if (!ImageSet.ValueWarning.empty())
            status += " " + ImageSet.ValueWarning;
        SetStatus(status);
        return;
    }
    SetStatus(error);
    // An unattended run has nobody to close a message box, so there the error appears in the
    // status line only.
    if (!Unattended())
        platform::ShowError(this, "Image set", error);
    RefreshImageViews();
}

void TRonchiAnalysisForm::btOpenSetClick()
{
    if (OpenSetDialog.Execute(this))
    {
        OpenSetDialog.InitialDir = platform::ExtractFilePath(OpenSetDialog.FileName);
        OpenSetFile(OpenSetDialog.FileName);
    }
    PageResults->setCurrentWidget(tsInput);
}

void TRonchiAnalysisForm::btSaveSetClick()
{
    ApplyEditsToSet();
    // Proposes the name the set already has; a new set takes the name of its first image, so
    // "M1.png" suggests "M1.ronchiset". With no images and no earlier name, the dialog keeps what
    // it had.
    if (!SetFileName.empty())
        SaveSetDialog.FileName = SetFileName;
    else if (ImageSet.Count() > 0)
        SaveSetDialog.FileName =
            platform::ChangeFileExt(platform::ExtractFileName(ImageSet.Images[0].FileName), ".ronchiset");
    if (!SaveSetDialog.Execute(this))
        return;
    std::string name = SaveSetDialog.FileName;
    if (platform::ExtractFileExt(name).empty())
        name += ".ronchiset";
    SaveSetTo(name);
}

bool TRonchiAnalysisForm::SaveSetTo(const std::string& name)
{
    // Repeated here although btSaveSetClick has already done it, so that a direct call also writes
    // the current edits.
    ApplyEditsToSet();
    ImageSet.SaveToFile(name);
    // The name is taken over only after the save, so an exception from SaveToFile leaves the
    // previous set name in force.
    SetFileName = name;
    ShowSetFile(name);
    SetStatus("Image set saved: " + name);
    return true;
}

void TRonchiAnalysisForm::ShowSetFile(const std::string& name)
{
    lbSetFile->setText(Q("Image set: " + platform::ExtractFileName(name) + "\r\n" + platform::ExtractFilePath(name)));
    lbSetFile->setToolTip(Q(name));
}

// ---- list commands ------------------------------------------------------------------------------------

void TRonchiAnalysisForm::btRemoveImageClick()
{
    if (!HasSelection())
        return;
    ImageSet.DeleteImage(SelectedImage);
    // The selection stays at the same position and so moves to the next image. After removing the
    // last of three, index 2 becomes 1; after removing the only image it becomes -1, which
    // HasSelection reads as none.
    if (SelectedImage >= ImageSet.Count())
        SelectedImage = ImageSet.Count() - 1;
    ClearResults();
    RefreshImageViews();
}

void TRonchiAnalysisForm::btImageMoveClick(bool up)
{
    if (!HasSelection())
        return;
    const int32_t target = SelectedImage + (up ? -1 : 1);
    if (target < 0 || target >= ImageSet.Count())
        return;
    ImageSet.MoveImage(SelectedImage, target);
    // The selection follows the moved image, so repeated clicks keep moving the same one.
    SelectedImage = target;
    ClearResults();
    RefreshImageViews();
}

void TRonchiAnalysisForm::btReferenceClick()
{
    if (!HasSelection())
        return;
    // Read before the loop, because the loop changes the selected entry too. The turns count
    // relative to the reference: with 0 and 90, making the second image the reference gives -90
    // and 0, and the difference between them stays 90.
    const double t0 = ImageSet.Images[size_t(SelectedImage)].GratingTurnDeg;
    for (TRonchiImageEntry& e : ImageSet.Images)
        e.GratingTurnDeg -= t0;
    ImageSet.Images[size_t(SelectedImage)].GratingTurnDeg = 0;
    ImageSet.SetReference(SelectedImage);
    ClearResults();
    RefreshImageViews();
    SetStatus(platform::Format("Image %d is the reference now (grating turns re-based).", {SelectedImage + 1}));
}

void TRonchiAnalysisForm::btAutoOrientClick()
{
    std::string text;
    // The text comes back with the changes, one to a line; an empty text means that nothing was
    // changed.
    ImageSet.SuggestGratingTurns(text, true);
    ClearResults();
    RefreshImageViews();
    const std::vector<std::string> lines = SplitLines(text);
    if (!lines.empty())
    {
        SetStatus("Orientation corrected: " + Join(lines, "; "));
        if (!Unattended())
            platform::ShowMessageBox(platform::TMessageKind::mtInformation, "Auto orientation",
                                     "Changed:\r\n" + Join(lines, "\r\n"), this);
    }
    else
        SetStatus("The entered orientation of every image matches its lines - nothing changed.");
}

// ---- selection and refresh --------------------------------------------------------------------------

bool TRonchiAnalysisForm::HasSelection() const
{
    // Guards the direct accesses to Images[SelectedImage]. An index of -1 stands for no selection
    // and occurs with an empty set.
    return SelectedImage >= 0 && SelectedImage < ImageSet.Count();
}

void TRonchiAnalysisForm::SelectImage(int32_t index)
{
    // Choosing the image that is already selected does nothing, which spares a full redraw of the
    // views.
    if (index < 0 || index >= ImageSet.Count() || index == SelectedImage)
        return;
    SelectedImage = index;
    RefreshImageViews();
}

void TRonchiAnalysisForm::gridImagesSelection(int32_t row)
{
    // FillImagesGrid moves the current cell itself; without this check that would come back here
    // as a user selection and start another refresh.
    if (UpdatingControls)
        return;
    // Grid row 0 is the header, so row 1 is image 0. The header gives -1, which SelectImage
    // ignores.
    SelectImage(row - 1);
}

void TRonchiAnalysisForm::ThumbClick(TImage* sender)
{
    SelectImage(sender->Tag);
}

// Brings the controls in line with the image set; commands that add, remove or reorder images end
// here. The selection is put in range first, since the later steps index with it.
void TRonchiAnalysisForm::RefreshImageViews()
{
    // With images present, the first one is selected when none was. With an empty set the second
    // check turns an index of 0 into -1.
    if (SelectedImage < 0 && ImageSet.Count() > 0)
        SelectedImage = 0;
    if (SelectedImage >= ImageSet.Count())
        SelectedImage = ImageSet.Count() - 1;
    // Must run before the fills: the details and the geometry views show the pair orientation and
    // the warnings it determines.
    ImageSet.AnalyzeOrientation();
    FillImagesGrid();
    ShowDetails();
    DrawGeometryViews();
    UpdateCommandStates();
}

void TRonchiAnalysisForm::FillImagesGrid()
{
    TFlagScope updating(UpdatingControls);
    // One row more than there are images, for the header.
    gridImages->setRowCount(ImageSet.Count() + 1);
    for (int32_t i = 0; i < ImageSet.Count(); ++i)
    {
        const std::vector<std::string> row = ImageRowTexts(ImageSet, i);
        for (int32_t c = 0; c < int32_t(row.size()); ++c)
            SetCell(gridImages, i + 1, c, row[size_t(c)]);
    }
    if (HasSelection())
        gridImages->setCurrentCell(SelectedImage + 1, 0);
    FitGridColumn(gridImages, 1, 170);
}

// ---- the detail panels --------------------------------------------------------------------------------

void TRonchiAnalysisForm::ShowDetailControls(int32_t set)
{
    TDetailPanel& d = Details[size_t(set)];
    // Setting a value makes the Qt control report a change. While this flag is up, the change
    // handlers return at once and do not write half-filled panels back into the entry.
    TFlagScope updating(UpdatingControls);
    if (!HasSelection())
    {
        // The other controls keep their last values here; DetailChange and PupilEditChange ignore
        // them as long as nothing is selected.
        d.FileLabel->setText("No image selected - add images (toolbar) or open a set.");
        d.FileLabel->setToolTip(QString());
        return;
    }
    const TRonchiImageEntry& e = ImageSet.Images[size_t(SelectedImage)];
    const std::string file = platform::ExtractFileName(e.FileName);
    std::string label;
    if (set == 1)
        label = platform::Format("Image %d: %s", {SelectedImage + 1, file});
    else
    {
        label = e.Loaded ? platform::Format("Image %d: %s  (%s)", {SelectedImage + 1, file, e.Raw.Info})
                         : platform::Format("Image %d: %s", {SelectedImage + 1, file});
        label += "\r\n" + platform::ExtractFilePath(e.FileName);
    }
    d.FileLabel->setText(Q(label));
    d.FileLabel->setToolTip(Q(e.FileName));
    d.Channel->setCurrentIndex(int32_t(e.Channel));
    d.Enabled->setChecked(e.Enabled);
    d.Side->setCurrentIndex(int32_t(e.Side));
    d.OrientMode->setCurrentIndex(int32_t(e.Orientation));
    d.Z->setText(Q(FloatToStrDot(e.DistanceMm)));
    d.Turn->setCurrentText(Q(FloatToStrDot(e.GratingTurnDeg)));
    d.CamTurn->setCurrentIndex(e.CameraTurnDeg < 0 ? 1 : 0);
    // The limits must be set before the values, because the controls cut a value to their current
    // range. For a plane of 3000 x 2000, x may go to 3000, y to 2000 and the radius to 3000. An
    // empty plane gives limits of 1 rather than 0.
    const int32_t w = std::max(1, e.Plane.Width()), h = std::max(1, e.Plane.Height());
    d.Cx->setMaximum(w);
    d.Cy->setMaximum(h);
    d.R->setMaximum(std::max(w, h));
    d.Cx->setValue(e.PupilX);
    d.Cy->setValue(e.PupilY);
    d.R->setValue(e.PupilR);
}

void TRonchiAnalysisForm::ShowDetails()
{
    TFlagScope updating(UpdatingControls);
    ShowDetailControls(0);
    ShowDetailControls(1);
    ShowSelectedInfo();
}

void TRonchiAnalysisForm::ShowSelectedInfo()
{
    lbOrientWarn->clear();
    lbSelInfoInput->clear();
    if (!HasSelection())
        return;
    const TRonchiImageEntry& e = ImageSet.Images[size_t(SelectedImage)];
    std::string info = e.Info;
    // The reference has no partner to be compared with, so it gets a fixed text in place of the
    // pair orientation.
    if (SelectedImage == ImageSet.ReferenceIndex)
        info += "\r\nReference image: the pupil frame and grating turn 0.";
    else if (!e.PairOrientation.Text.empty())
        info += "\r\n" + e.PairOrientation.Text;
    lbSelInfoInput->setText(Q(info));
    // A pupil that was not found comes first and hides the orientation warning, which would mean
    // little without an analysis. Disabled images and images not loaded do not get the pupil
    // message.
    std::string warn = e.Enabled && e.Loaded && !e.Analyzed
                           ? "The pupil was not found - set it manually (x, y, r) or check the image."
                           : e.OrientationWarning;
    // Counts only the enabled images: a set of three with two switched off is treated as a single
    // Ronchigram. Trim removes the leading blank when there was no earlier warning.
    if (ImageSet.EnabledCount() == 1 && e.Enabled && e.Side == TRonchiFocusSide::rsUnknown)
        warn = platform::Trim(warn + " A single Ronchigram needs its side of focus.");
    lbOrientWarn->setText(Q(warn));
}

// Climbs from the parent of the control to the top and looks for the geometry group. This tells
// the handlers which of the two panels was edited; null gives false and so means the input panel.
bool TRonchiAnalysisForm::IsGeometryControl(const QWidget* control) const
{
    for (const QWidget* p = control ? control->parentWidget() : nullptr; p; p = p->parentWidget())
        if (p == GroupGeoDetail)
            return true;
    return false;
}

// Takes all values of the edited panel into the entry, whichever control sent the change, then
// brings the other panel and the views up to date.
void TRonchiAnalysisForm::DetailChange(QWidget* sender)
{
    if (UpdatingControls || !HasSelection())
        return;
    const int32_t set = IsGeometryControl(sender) ? 1 : 0;
    TDetailPanel& d = Details[size_t(set)];
    TRonchiImageEntry& e = ImageSet.Images[size_t(SelectedImage)];
    e.Enabled = d.Enabled->isChecked();
    // The list order has to match the enum, since the index is cast directly. The clamp turns the
    // -1 of an empty selection into 0.
    const auto side = TRonchiFocusSide(std::clamp(d.Side->currentIndex(), 0, 2));
    // The handler also runs for changes of distance or turn. Without this comparison each of those
    // would mark the side as entered by the user and drop the note that it came from the fit.
    if (side != e.Side)
    {
        e.Side = side;
        e.SideEntered = side != TRonchiFocusSide::rsUnknown;
        e.SideFromFit = false;
    }
    double z = 0;
    // Text that is not a number, or one outside 0 to 1000, leaves the old distance in force. While
    // "12." is being typed, the entry simply waits for a readable value. The turn below works
    // likewise, with 180 as its limit either way.
    if (TryEditFloat(S8(d.Z->text()), z) && z >= 0 && z <= 1000)
        e.DistanceMm = z;
    double turn = 0;
    if (TryEditFloat(S8(d.Turn->currentText()), turn) && std::fabs(turn) <= 180)
        e.GratingTurnDeg = turn;
    e.Orientation = TRonchiOrientationMode(std::clamp(d.OrientMode->currentIndex(), 0, 2));
    const bool minus = d.CamTurn->currentIndex() == 1;
    // Written only when the sign changes, so a stored turn other than 90 or -90 survives edits of
    // the other fields. With 0 stored and the first choice showing, 0 is kept.
    if (minus != (e.CameraTurnDeg < 0))
        e.CameraTurnDeg = minus ? -90 : 90;
    {
        TFlagScope updating(UpdatingControls);
        // Refills only the other panel. Writing to the edited one would replace the text under the
        // cursor, for instance "5." by "5".
        ShowDetailControls(1 - set);
    }
    ClearResults();
    // The steps of RefreshImageViews are called singly here, without ShowDetails, because that
    // would refill the edited panel as well. The orientation still has to come before the grid and
    // the labels.
    ImageSet.AnalyzeOrientation();
    FillImagesGrid();
    ShowSelectedInfo();
    DrawGeometryViews();
    UpdateCommandStates();
}

void TRonchiAnalysisForm::cbChannelChange(QWidget* sender)
{
    if (UpdatingControls || !HasSelection())
        return;
    const TDetailPanel& d = Details[IsGeometryControl(sender) ? 1 : 0];
    // The choice only takes effect through a new analysis, so unlike the fields in DetailChange it
    // goes through ReanalyzeImage.
    ImageSet.Images[size_t(SelectedImage)].Channel = TRonchiChannel(std::clamp(d.Channel->currentIndex(), 0, 4));
    ReanalyzeImage(SelectedImage, true);
}

// Measures one image again and discards the results that rested on the old measurement. With
// automatic false the pupil entered by hand is to be used, as PupilEditChange asks.
void TRonchiAnalysisForm::ReanalyzeImage(int32_t index, bool automatic)
{
    if (index < 0 || index >= ImageSet.Count())
        return;
    ImageSet.Settings.Optics.Obstruction = ObstructionFromEdit();
    {
        TWaitCursor wait;
        ImageSet.AnalyzeImage(index, automatic);
    }
    ClearResults();
    RefreshImageViews();
}

void TRonchiAnalysisForm::SettingChange()
{
    if (UpdatingControls)
        return;
    // The shown results no longer belong to the changed setting, so they go at once. No image is
    // measured again here; only the geometry views are redrawn.
    ClearResults();
    DrawGeometryViews();
}

// ---- calibration frames -------------------------------------------------------------------------------

void TRonchiAnalysisForm::ShowDarkFile()
{
    const TRonchiSetSettings& s = ImageSet.Settings;
    // Merges the single dark file with the list of frames, so the count covers both ways of
    // choosing them. The inner test then separates the list from a lone dark file.
    const framework::TOrvoCalibFiles all = framework::BuildCalibFiles(s.DarkFile, s.CalibFiles);
    std::string text;
    if (framework::CalibFileCount(all) > 0)
        text = framework::CalibFileCount(s.CalibFiles) > 0
                   ? "Calibration frames: " + framework::CalibFilesSummary("", s.CalibFiles)
                   : "Dark frame: " + s.DarkFile;
    else
        text = "Calibration frames: not chosen (dark = light blocked, same exposure)";
    lbDarkFile->setText(Q(text));
}

void TRonchiAnalysisForm::ReanalyzeAllForDark()
{
    // Comes first, so that the loop does not work with the dark data of the previous choice.
    ImageSet.ResetDark();
    ImageSet.Settings.Optics.Obstruction = ObstructionFromEdit();
    {
        TWaitCursor wait;
        // Images not loaded are passed over. A pupil set by hand is kept through the automatic
        // flag, while the others are searched again, as the calibrated image may give a different
        // edge.
        for (int32_t i = 0; i < ImageSet.Count(); ++i)
            if (ImageSet.Images[size_t(i)].Loaded)
                ImageSet.AnalyzeImage(i, !ImageSet.Images[size_t(i)].ManualPupil);
    }
    ClearResults();
    RefreshImageViews();
}

void TRonchiAnalysisForm::cbDarkSubtractChange()
{
    if (UpdatingControls)
        return;
    TRonchiSetSettings& s = ImageSet.Settings;
    s.DarkEnabled = cbDarkSubtract->isChecked();
    const bool chosen = framework::CalibFileCount(framework::BuildCalibFiles(s.DarkFile, s.CalibFiles)) > 0;
    // Ticking the box without any chosen frame opens the selection, and btDarkFileClick then
    // starts the analysis itself. In the other cases, unticking included, the images are analysed
    // again here.
    if (s.DarkEnabled && !chosen)
        btDarkFileClick();
    else
        ReanalyzeAllForDark();
}

void TRonchiAnalysisForm::btDarkFileClick()
{
    TRonchiSetSettings& s = ImageSet.Settings;
    // The dialog works on copies, so cancelling leaves the settings as they were.
    std::string dark = s.DarkFile;
    framework::TOrvoCalibFiles files = s.CalibFiles;
    const bool confirmed = framework::AskCalibFrames(this, dark, files, OpenDialog.InitialDir);
    if (confirmed)
    {
        s.DarkFile = dark;
        s.CalibFiles = files;
    }
    const bool chosen = framework::CalibFileCount(framework::BuildCalibFiles(s.DarkFile, s.CalibFiles)) > 0;
    if (confirmed && chosen)
    {
        s.DarkEnabled = true;
        {
            // The flag keeps setChecked from calling cbDarkSubtractChange, which would analyse the
            // whole set a second time.
            TFlagScope updating(UpdatingControls);
            cbDarkSubtract->setChecked(true);
        }
        ShowDarkFile();
        ReanalyzeAllForDark();
    }
    else if (!chosen)
    {
        {
            TFlagScope updating(UpdatingControls);
            cbDarkSubtract->setChecked(false);
        }
        s.DarkEnabled = false;
    }
}

// ---- geometry views ---------------------------------------------------------------------------------------

void TRonchiAnalysisForm::ShowGrayImage(const TDoubleImage& image, const TByteMask* mask, TImage* control,
                                        const TGrayOverlayInfo& info)
{
    // The picture is rendered at the present size of the control. A control without any extent yet
    // still gets a picture of 1 x 1 instead of an empty one.
    const roddier::TRgbImage buffer =
        RenderGrayPicture(image, mask, std::max(1, control->width()), std::max(1, control->height()), info);
    QImage bitmap;
    roddier::RgbImageToBitmap(buffer, bitmap);
    control->Picture().Assign(bitmap);
}

void TRonchiAnalysisForm::ShowEntryPreview(const TRonchiImageEntry* entry, TImage* control, double obstruction)
{
    const TDoubleImage* image = nullptr;
    TGrayOverlayInfo info;
    // A null entry and an entry without a preview are handled alike: the control is cleared, so no
    // picture of an earlier image stays behind. Callers can pass null for "nothing to show".
    if (!entry || !EntryPreviewInfo(*entry, obstruction, image, info))
    {
        control->Picture().Clear();
        return;
    }
    ShowGrayImage(*image, nullptr, control, info);
}

void TRonchiAnalysisForm::DrawGeometryViews()
{
    const double obstruction = ObstructionFromEdit();
    const int32_t count = ImageSet.Count();
    const int32_t ref = ImageSet.ReferenceIndex;
    // The reference index is checked against the count before its address is taken; an empty set
    // passes null and clears the view.
    ShowEntryPreview(count > 0 && ref >= 0 && ref < count ? &ImageSet.Images[size_t(ref)] : nullptr, ImageRef,
                     obstruction);
    // Cleared in advance, because the block below fills them only for an analysed image whose
    // pupil could be resampled.
    ImageSelCommon->Picture().Clear();
    ImagePreviewCommon->Picture().Clear();
    lbSelInfo->clear();
    lbOrientInfo->clear();
    if (HasSelection())
    {
        const TRonchiImageEntry& e = ImageSet.Images[size_t(SelectedImage)];
        ShowEntryPreview(&e, ImageSel, obstruction);
        ShowEntryPreview(&e, ImagePreview, obstruction);
        if (e.Analyzed)
        {
            TDoubleImage grid;
            TByteMask mask;
            TRonchiPupilGeometry geometry;
            // The pupil frame is that of the reference, so the reference is drawn unturned and
            // each other image is turned by the rotation found for its pair.
            const double turn = SelectedImage == ref ? 0.0 : e.PairOrientation.ImageRotation;
            if (ResamplePupil(e.Frame, 241, turn, 0.05, obstruction, grid, mask, geometry))
            {
                TGrayOverlayInfo info;
                // A fixed range from 0 to 1 for the resampled pupil, so the brightness scale does
                // not vary from image to image.
                info.Low = 0;
                info.High = 1;
                ShowGrayImage(grid, &mask, ImageSelCommon, info);
                ShowGrayImage(grid, &mask, ImagePreviewCommon, info);
            }
        }
        lbSelInfo->setText(Q(
            platform::Format("Image %d (%s): %s", {SelectedImage + 1, platform::ExtractFileName(e.FileName), e.Info})));
        std::string orient = SelectedImage == ref ? std::string("The selected image is the reference.")
                                                  : "Orientation: " + e.PairOrientation.Text;
        if (!e.OrientationWarning.empty())
            orient += "\r\nWARNING: " + e.OrientationWarning;
        lbOrientInfo->setText(Q(orient));
    }
    else
    {
        ImageSel->Picture().Clear();
        ImagePreview->Picture().Clear();
    }
    lbGroups->setText(Q(ImageSet.LineDirectionGroupsText()));
    // Runs over all thumbnail places and not just the images, so that places freed by a removal
    // are cleared. With three images, places 0 to 2 are drawn and the rest are emptied.
    for (int32_t i = 0; i < MaxRonchiImages; ++i)
    {
        TImage* thumb = ImageThumb[size_t(i)];
        QLabel* caption = lbThumb[size_t(i)];
        if (i < count)
        {
            const TRonchiImageEntry& e = ImageSet.Images[size_t(i)];
            ShowEntryPreview(&e, thumb, obstruction);
            caption->setText(Q(ThumbCaption(ImageSet, i, SelectedImage)));
            caption->setStyleSheet(e.Enabled ? QString() : QString("color: gray"));
        }
        else
        {
            thumb->Picture().Clear();
            caption->clear();
        }
    }
}

void TRonchiAnalysisForm::PupilEditChange(QWidget* sender)
{
    if (UpdatingControls || !HasSelection())
        return;
    TRonchiImageEntry& e = ImageSet.Images[size_t(SelectedImage)];
    const TDetailPanel& d = Details[IsGeometryControl(sender) ? 1 : 0];
    // A radius of zero describes no pupil, and without a loaded image there is nothing to measure;
    // the entry then keeps its values.
    if (!e.Loaded || d.R->value() <= 0)
        return;
    // Marks the pupil as set by hand, so that ReanalyzeAllForDark later keeps it instead of
    // searching again.
    e.ManualPupil = true;
    e.PupilX = d.Cx->value();
    e.PupilY = d.Cy->value();
    e.PupilR = d.R->value();
    ReanalyzeImage(SelectedImage, false);
}

void TRonchiAnalysisForm::btAutoPupilClick()
{
    if (HasSelection())
        ReanalyzeImage(SelectedImage, true);
}

} // namespace ronchi

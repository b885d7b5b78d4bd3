// The "Measurement images" page of the Shack-Hartmann window: the image list and its grid, the
// spot picture with the pupil editor, the calibration frames and the pupil entered by hand, drawn
// with the mouse or found automatically.
#include "framework/views/OrvoDraw.h"
#include "framework/views/OrvoFormFit.h"
#include "framework/views/OrvoViewDialogs.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/gui/FormParts.h"
#include "shartman/app/SHMainFormUnit.h"
#include "shartman/engine/SHProtocol.h"
#include "shartman/engine/SHPupil.h"
#include "shartman/ui/SHPictures.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <algorithm>
#include <cmath>

namespace shartman
{

using namespace platform::formparts;

namespace
{

// Keeps the image list, its grid, the spot picture and the pupil in step with each other. A change
// to the list marks the set as modified, resets what was evaluated from it and then calls
// ShowImagesGrid, which also corrects CurrentImage and redraws the pictures. The pupil shown comes
// from CurrentPupil, and the mouse editor reaches it through the conversions between picture and
// image coordinates. The shared flag Updating is set while code fills the controls, so that change
// handlers which test it return at once.
double OneDecimal(double v)
{
    return double(platform::Round(v * 10)) / 10;
}

// An image meant to be used whose file could not be read is shown as missing at once, with the
// reason in the note, rather than as used until an evaluation skips it.
std::string UseText(const TSHImageItem& item)
{
    // Being switched off comes before a read error: a disabled image shows "no" even if its file
    // is missing.
    if (!item.Enabled)
        return "no";
    return !item.Loaded && !item.Error.empty() ? "missing" : "yes";
}

} // namespace

// Rebuilds the grid from Measurement.Images and then brings the selection, the pupil boxes and the
// pictures in line. Call it after the list or the evaluation has changed, with the stale flags
// already set, because they decide what the cells show.
void TSHMainForm::ShowImagesGrid()
{
    const TSHImageItems& items = Measurement.Images;
    static const char* headers[] = {"#", "File", "Use", "Spots", "Sat.", "RMS [nm]", "Note"};
    static const int32_t widths[] = {22, 112, 32, 40, 32, 62, 144};
    gridImages->setColumnCount(7);
    // The caption row and one row per image; an empty list keeps one blank row under the captions.
    gridImages->setRowCount(std::max<int32_t>(2, int32_t(items.size()) + 1));
    for (int32_t c = 0; c < 7; ++c)
    {
        SetCell(gridImages, 0, c, headers[c]);
        SetColumnWidthForCaption(gridImages, c, framework::FitScale96(this, widths[c]));
    }
    // The first row below the captions is emptied because no image fills it when the list is
    // empty. Otherwise the loop below overwrites it.
    for (int32_t c = 0; c < 7; ++c)
        SetCell(gridImages, 1, c, "");
    for (size_t i = 0; i < items.size(); ++i)
    {
        const TSHImageItem& item = items[i];
        const int32_t row = int32_t(i) + 1;
        // Counts from an outdated evaluation are left blank, since they may belong to another
        // pupil or reference.
        const bool evaluated = item.Eval.Ok && !EvaluationsStale;
        std::string rms;
        // The result lists only the images it used, so its positions differ from the grid's. With
        // ImageIndex {0, 2} the RMS of the third image is ImageRms[1], and the second image's cell
        // stays empty.
        if (Result.Valid)
            for (size_t k = 0; k < Result.ImageIndex.size() && k < Result.ImageRms.size(); ++k)
                if (Result.ImageIndex[k] == int32_t(i))
                    rms = FormatFloatOrEmpty(Result.ImageRms[k], 1);
        // The image's error, else what the current evaluation said of it, else its own note: an
        // image evaluated without remark keeps the note it was added with.
        std::string note = item.Error;
        if (note.empty() && !EvaluationsStale)
            note = item.Eval.Message;
        if (note.empty())
            note = item.Info;
        SetCell(gridImages, row, 0, std::to_string(i + 1));
        SetCell(gridImages, row, 1, platform::ExtractFileName(item.FileName));
        SetCell(gridImages, row, 2, UseText(item));
        SetCell(gridImages, row, 3, evaluated ? std::to_string(item.Eval.Info.ValidCount) : "");
        SetCell(gridImages, row, 4, evaluated ? std::to_string(item.Eval.Info.SaturatedCount) : "");
        SetCell(gridImages, row, 5, rms);
        SetCell(gridImages, row, 6, note);
        // A reason with a whole path is wider than the column: the hint shows all of it.
        gridImages->item(row, 6)->setToolTip(QString::fromStdString(note));
    }
    // "missing" is wider than the caption the column was sized for.
    const int32_t useWidth = gridImages->columnWidth(2);
    gridImages->resizeColumnToContents(2);
    gridImages->setColumnWidth(2, std::max(useWidth, gridImages->columnWidth(2)));
    GridResize(gridImages);
    // An index past the end moves to the last image, or to -1 when the list is empty. The next
    // step turns -1 into the first image once there is one.
    if (CurrentImage >= int32_t(items.size()))
        CurrentImage = int32_t(items.size()) - 1;
    if (CurrentImage == -1 && !items.empty())
        CurrentImage = 0;
    // The old value is kept and put back, not simply set to false, so that a call made from within
    // another update does not switch the handlers on too early.
    const bool was = Updating;
    Updating = true;
    cbImageEnabled->setEnabled(CurrentImage >= 0);
    if (CurrentImage >= 0)
        cbImageEnabled->setChecked(items[size_t(CurrentImage)].Enabled);
    const TSHPupil pupil = CurrentPupil();
    // The boxes follow a found pupil only while none is entered by hand. Otherwise the user's own
    // numbers would be written over.
    if (!Measurement.Options.Pupil.Valid && pupil.Valid)
    {
        seCx->setValue(OneDecimal(pupil.CenterX));
        seCy->setValue(OneDecimal(pupil.CenterY));
        seR->setValue(OneDecimal(pupil.Radius));
    }
    Updating = was;
    RedrawSpots();
    DrawImageCharts();
}

// A pupil entered by hand wins at once, even before a new evaluation. Then comes the one the valid
// result was computed with, and last the circle found automatically. The answer may be an invalid
// pupil, so callers have to look at Valid.
TSHPupil TSHMainForm::CurrentPupil() const
{
    if (Measurement.Options.Pupil.Valid)
        return Measurement.Options.Pupil;
    if (Result.Valid)
        return Result.Pupil;
    return AutoPupilCircle;
}

void TSHMainForm::DrawSpots(double zoom, double centerX, double centerY)
{
    if (CurrentImage < 0 || CurrentImage >= int32_t(Measurement.Images.size()))
    {
        Zoomers.DrawPlaceholder(ImageSpots, "No measurement image - Add images... (or drop files onto the window).");
        return;
    }
    // The image is loaded on demand. If that fails, the placeholder shows the file name with the
    // reason.
    EnsureImageLoaded(Measurement, CurrentImage);
    const TSHImageItem& item = Measurement.Images[size_t(CurrentImage)];
    const std::string name = platform::ExtractFileName(item.FileName);
    if (!item.Loaded)
    {
        Zoomers.DrawPlaceholder(ImageSpots, name + ": " + item.Error);
        return;
    }
    std::string title = platform::Format("%d: %s", {CurrentImage + 1, name});
    TSHMeasSpots spots;
    // Spots are drawn only if they belong to the current evaluation and there is a reference to
    // measure them against. Otherwise spots stays empty and the picture appears without them.
    if (item.Eval.Ok && !EvaluationsStale && Reference.Valid)
    {
        spots = item.Eval.Spots;
        title += platform::Format(" - %d spots", {item.Eval.Info.ValidCount});
    }
    // The obstruction is kept in percent and passed as a fraction: 20 becomes 0.2.
    DrawSpotPicture(ImageSpots, item.Image, Reference, spots, CurrentPupil(), title,
                    Measurement.System.ObstructionPct / 100, zoom, centerX, centerY);
}

void TSHMainForm::RedrawSpots()
{
    DrawSpots();
}

// Works out where the image lies inside the spot picture. Both coordinate conversions use it, so
// it has to agree with the way the picture is drawn, or the pupil editor would miss the spot under
// the mouse.
void TSHMainForm::SpotPictureLayout(double& scale, double& left, double& top) const
{
    int32_t W = std::max(40, ImageSpots->width()), H = std::max(40, ImageSpots->height());
    // With a zoomer the coordinates refer to its source picture, whose size may differ from the
    // control's present size.
    if (framework::TImageZoomer* z = FindZoomer(ImageSpots); z && z->Source.Width() > 0 && z->Source.Height() > 0)
    {
        W = z->Source.Width();
        H = z->Source.Height();
    }
    // An image without a size counts as 1 x 1, which keeps the divisions below from dividing by
    // zero.
    int32_t iw = 1, ih = 1;
    if (CurrentImage >= 0 && CurrentImage < int32_t(Measurement.Images.size()))
    {
        iw = std::max(1, Measurement.Images[size_t(CurrentImage)].Image.Width());
        ih = std::max(1, Measurement.Images[size_t(CurrentImage)].Image.Height());
    }
    // The smaller ratio makes the image fit both ways. A picture of 444 x 322 and an image of 880
    // x 600 give 440/880 and 300/600, so the scale is 0.5.
    scale = std::min(double(W - 4) / iw, double(H - 22) / ih);
    // The image is centred in whole pixels: 444 less 440 leaves 2 on the left. An odd remainder is
    // rounded down, as the division is done in integers.
    left = double((W - std::max<int64_t>(1, platform::Round(iw * scale))) / 2);
    top = 20;
}

void TSHMainForm::PictureToImage(double px, double py, double& ix, double& iy) const
{
    double s = 1, left = 0, top = 0;
    SpotPictureLayout(s, left, top);
    // The reverse of ImageToPicture. With scale 0.5, left 2 and top 20 the picture point (102,
    // 120) is the image point (200, 200). Points outside the image are not clipped.
    ix = (px - left) / s;
    iy = (py - top) / s;
}

void TSHMainForm::ImageToPicture(double ix, double iy, double& px, double& py) const
{
    double s = 1, left = 0, top = 0;
    SpotPictureLayout(s, left, top);
    px = left + ix * s;
    py = top + iy * s;
}

bool TSHMainForm::PupilCanEdit() const
{
    if (!cbEditPupil->isChecked() || CurrentImage < 0 || CurrentImage >= int32_t(Measurement.Images.size()))
        return false;
    const TSHImageItem& item = Measurement.Images[size_t(CurrentImage)];
    return item.Loaded && item.Image.Width() >= 1;
}

bool TSHMainForm::PupilGetCircle(foucault::TPupilCircle& circle) const
{
    const TSHPupil p = CurrentPupil();
    // A radius of zero makes the circle invalid even if the pupil itself is marked as valid.
    circle = foucault::TPupilCircle{p.CenterX, p.CenterY, p.Radius, p.Valid && p.Radius > 0};
    // A missing circle is an answer too: the editor then draws a new one.
    return true;
}

// Shows the circle in the boxes while it is being dragged. Measurement is not touched here;
// PupilChanged takes the circle over at the end.
void TSHMainForm::PupilPreview(const foucault::TPupilCircle& circle)
{
    const bool was = Updating;
    Updating = true;
    seCx->setValue(OneDecimal(circle.X));
    seCy->setValue(OneDecimal(circle.Y));
    seR->setValue(OneDecimal(circle.R));
    Updating = was;
}

void TSHMainForm::PupilChanged(const foucault::TPupilCircle& circle, foucault::TPupilDrag kind)
{
    const bool was = Updating;
    Updating = true;
    // The tick and the three boxes are set under Updating, and PupilEditChange then runs once for
    // the complete circle, not for a half-filled one.
    cbPupilManual->setChecked(true);
    seCx->setValue(OneDecimal(circle.X));
    seCy->setValue(OneDecimal(circle.Y));
    seR->setValue(OneDecimal(circle.R));
    Updating = was;
    PupilEditChange();
    SetStatus(foucault::PupilEditKindText(kind) + " (entered by hand) - press Evaluate the spots.");
}

// ---- the image list --------------------------------------------------------------------------

void TSHMainForm::AddImageFiles(const std::vector<std::string>& files)
{
    int32_t added = 0;
    bool refused = false;
    for (const std::string& file : files)
    {
        // Checked before each file, so a list that is too long is taken as far as it fits. With
        // one place left and three files, the first is added and the message about the limit stays
        // in the status line.
        if (int32_t(Measurement.Images.size()) >= SHMaxImages)
        {
            SetStatus(platform::Format("At most %d images.", {SHMaxImages}));
            refused = true;
            break;
        }
        TSHImageItem item;
        item.FileName = platform::ExpandFileName(file);
        item.Enabled = true;
        Measurement.Images.push_back(std::move(item));
        // The image has to be in the list before it is loaded, since loading goes by index. One
        // that cannot be read stays there with its error.
        EnsureImageLoaded(Measurement, int32_t(Measurement.Images.size()) - 1);
        CurrentImage = int32_t(Measurement.Images.size()) - 1;
        LastDir = platform::ExtractFilePath(Measurement.Images.back().FileName);
        ++added;
    }
    if (added == 0)
        return;
    MarkModified();
    // With csImage the reference does not depend on this list and stays current, so only the
    // evaluations and the result are reset.
    if (Measurement.CalSource != TSHCalSource::csImage)
        InvalidateEvaluation();
    else
    {
        EvaluationsStale = true;
        ClearResult();
    }
    ShowImagesGrid();
    UpdateCommands();
    PageMain->setCurrentWidget(tsImages);
    if (!refused)
        SetStatus(platform::Format("%d image(s) added - press Evaluate the spots or Analyze.", {added}));
}

void TSHMainForm::btAddImagesClick()
{
    OpenDialog.InitialDir = LastDir;
    // A dialog that fills in only the single name still yields a list of one file.
    if (OpenDialog.Execute(this))
        AddImageFiles(OpenDialog.Files.empty() ? std::vector<std::string>{OpenDialog.FileName} : OpenDialog.Files);
}

void TSHMainForm::btRemoveImageClick()
{
    if (CurrentImage < 0 || CurrentImage >= int32_t(Measurement.Images.size()))
        return;
    Measurement.Images.erase(Measurement.Images.begin() + CurrentImage);
    // The image that moves up takes over the selection. Removing the last of three gives min(2, 1)
    // = 1, the new last one, and removing the only image gives -1.
    CurrentImage = std::min(CurrentImage, int32_t(Measurement.Images.size()) - 1);
    MarkModified();
    // With csImage the remaining images keep their evaluations, which are stored with them. The
    // result must go in either case, because its indices refer to the list before the removal.
    if (Measurement.CalSource != TSHCalSource::csImage)
        InvalidateEvaluation();
    else
        ClearResult();
    ShowImagesGrid();
    UpdateCommands();
}

void TSHMainForm::btClearImagesClick()
{
    if (Measurement.Images.empty())
        return;
    if (!Automated() && platform::AskQuestion(this, "Measurement images", "Remove all images from the list?") !=
                            platform::TDialogAnswer::daYes)
        return;
    Measurement.Images.clear();
    CurrentImage = -1;
    MarkModified();
    if (Measurement.CalSource != TSHCalSource::csImage)
        InvalidateEvaluation();
    else
        ClearResult();
    ShowImagesGrid();
    UpdateCommands();
}

void TSHMainForm::cbImageEnabledChange()
{
    // The box is also set by code when the selection changes, and that must not count as the user
    // switching an image on or off.
    if (Updating || CurrentImage < 0 || CurrentImage >= int32_t(Measurement.Images.size()))
        return;
    Measurement.Images[size_t(CurrentImage)].Enabled = cbImageEnabled->isChecked();
    MarkModified();
    EvaluationsStale = true;
    // Without csImage the set of enabled images has a part in the reference, so it has to be
    // determined again too.
    if (Measurement.CalSource != TSHCalSource::csImage)
        ReferenceStale = true;
    ClearResult();
    ShowImagesGrid();
    UpdateCommands();
}

void TSHMainForm::gridImagesSelection(int32_t, int32_t row)
{
    // Row 0 holds the captions and row n shows image n - 1. The blank row of an empty list is
    // turned away here as well, because 1 is greater than 0 images.
    if (Updating || row <= 0 || row > int32_t(Measurement.Images.size()) || row - 1 == CurrentImage)
        return;
    CurrentImage = row - 1;
    const bool was = Updating;
    Updating = true;
    cbImageEnabled->setChecked(Measurement.Images[size_t(CurrentImage)].Enabled);
    Updating = was;
    RedrawSpots();
    UpdateCommands();
}

// ---- calibration frames ------------------------------------------------------------------------

void TSHMainForm::ShowCalibFrames()
{
    const TSHDarkFrame& d = Measurement.Dark;
    std::string text = "Calibration frames: " + framework::CalibFilesSummary(d.FileName, d.Files);
    // An error takes the place of the summary, while the tool tip still shows the file name.
    if (!d.Error.empty())
        text = d.Error;
    if (d.MastersReady && d.Masters.HasDark)
        text += platform::Format(" (%d x %d)", {d.Masters.Dark.Red.Width(), d.Masters.Dark.Red.Height()});
    lbDarkFile->setText(Q(text));
    lbDarkFile->setToolTip(Q(d.FileName));
    cbDarkRef->setEnabled(cbDarkSubtract->isChecked());
}

void TSHMainForm::ApplyCalibFrames()
{
    // The old calibration is dropped before the loop, so that the images loaded there go with the
    // new settings.
    InvalidateDarkFrame(Measurement);
    {
        TWaitCursor wait;
        for (size_t i = 0; i < Measurement.Images.size(); ++i)
            EnsureImageLoaded(Measurement, int32_t(i));
    }
    MarkModified();
    InvalidateEvaluation();
    ShowCalibFrames();
    ShowImagesGrid();
    const TSHDarkFrame& d = Measurement.Dark;
    if (d.Enabled && !d.Error.empty())
        SetStatus(d.Error);
    else if (d.Enabled)
        SetStatus("Images calibrated: " + framework::CalibFilesSummary(d.FileName, d.Files));
    else
        SetStatus("Calibration frames not used.");
    // A reference from its own image only has its details shown anew. Otherwise it is rebuilt,
    // which needs at least one enabled image.
    if (Measurement.CalSource == TSHCalSource::csImage)
        ShowCalibrationInfo();
    else if (EnabledImageCount(Measurement) > 0)
        EnsureReference(true);
}

void TSHMainForm::DarkOptionsChange()
{
    if (Updating)
        return;
    TSHDarkFrame& d = Measurement.Dark;
    // Ticking the box without any frames chosen opens the selection first. If there are still none
    // afterwards, the tick is taken back under Updating. An accepted selection has already been
    // applied by btDarkFileClick, so this handler returns either way.
    if (cbDarkSubtract->isChecked() && framework::CalibFileCount(framework::BuildCalibFiles(d.FileName, d.Files)) == 0)
    {
        btDarkFileClick();
        if (framework::CalibFileCount(framework::BuildCalibFiles(d.FileName, d.Files)) == 0)
        {
            const bool was = Updating;
            Updating = true;
            cbDarkSubtract->setChecked(false);
            Updating = was;
            cbDarkRef->setEnabled(false);
        }
        return;
    }
    d.Enabled = cbDarkSubtract->isChecked();
    d.ForReference = cbDarkRef->isChecked();
    ApplyCalibFrames();
}

void TSHMainForm::btDarkFileClick()
{
    TSHDarkFrame& d = Measurement.Dark;
    if (!framework::AskCalibFrames(this, d.FileName, d.Files, LastDir))
        return;
    // Choosing frames switches the calibration on, and accepting an empty list switches it off.
    // The box follows below without running DarkOptionsChange.
    d.Enabled = framework::CalibFileCount(framework::BuildCalibFiles(d.FileName, d.Files)) > 0;
    d.ForReference = cbDarkRef->isChecked();
    const bool was = Updating;
    Updating = true;
    cbDarkSubtract->setChecked(d.Enabled);
    Updating = was;
    ApplyCalibFrames();
}

void TSHMainForm::btAutoPupilClick()
{
    const bool was = Updating;
    Updating = true;
    cbPupilManual->setChecked(false);
    Updating = was;
    // Takes the cleared tick into Measurement, as the box was changed without its handler running.
    ReadSetup();
    UpdateSetupEnabling();
    // Must come before the redraw: CurrentPupil prefers the pupil of a valid result to the
    // automatic circle.
    ClearResult();
    // The spots are evaluated again only if something is out of date. Otherwise the circle already
    // found is still good and a redraw is enough.
    if (EvaluationsStale || ReferenceStale)
        EvaluateSpots(false);
    else
        ShowImagesGrid();
    if (AutoPupilCircle.Valid)
        SetStatus(platform::Format("Automatic pupil: x %s, y %s, r %s px.",
                                   {framework::FloatToFixedStr(AutoPupilCircle.CenterX, 1),
                                    framework::FloatToFixedStr(AutoPupilCircle.CenterY, 1),
                                    framework::FloatToFixedStr(AutoPupilCircle.Radius, 1)}));
}

} // namespace shartman

// The OrvoFoucault main window: the Foucaultgram list with its knife readings, the options of the
// series and single-image evaluations, the pupil (entered, found in the images, or edited with the
// mouse on ImageFoucault) and the calibration frames.
#include "foucault/app/FoucaultMainFormUnit.h"
#include "framework/image/shared/OrvoTypes.h"
#include "framework/views/OrvoCalibFormUnit.h"
#include "interferogram/model/IFTexts.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/gui/FormParts.h"

#include <QApplication>
#include <algorithm>
#include <cmath>

namespace foucault
{

namespace
{

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Keeps one decimal: 12.34 becomes 123.4, is rounded to 123 and comes back as 12.3. The pupil
// handlers pass mouse positions through it before they reach the number fields.
double Rounded01(double v)
{
    return platform::Round(v * 10) / 10.0;
}

// A number edit read back when it holds a number; otherwise the field keeps its value.
void ReadOption(const QLineEdit* edit, double& field)
{
    double value = 0;
    if (framework::TryStrToFloatDot(edit->text().toStdString(), value))
        field = value;
}

} // namespace

// ---- options and controls -----------------------------------------------------------------

void TFoucaultMainForm::SeriesOptionsToControls()
{
    // Filling the controls can fire their change handlers. With Updating set, OptionsChanged
    // returns at once, so a half-filled page is not read back over the options that are being
    // shown.
    platform::formparts::TFlagScope guard(Updating);
    const TImageSeriesOptions& o = Measurement.ImageOptions;
    cbChannel->setCurrentIndex(int32_t(o.Channel));
    edAxis->setText(Q(interferogram::FloatToEditText(o.AxisDeg)));
    edHalfAngle->setText(Q(interferogram::FloatToEditText(o.HalfAngleDeg)));
    // BandRel is stored as a fraction and edited as a hundredfold number: 0.05 is shown as 5.
    // ReadSeriesControls divides by 100 on the way back.
    edBand->setText(Q(interferogram::FloatToEditText(o.BandRel * 100)));
    cbPupilManual->setChecked(o.Pupil.Valid);
    seCx->setValue(o.Pupil.X);
    seCy->setValue(o.Pupil.Y);
    seR->setValue(o.Pupil.R);
    cbSingleCalib->setCurrentIndex(int32_t(o.SingleCalib));
    edSingleWidth->setText(Q(interferogram::FloatToEditText(o.SingleWidthUm)));
    edSingleWidth->setEnabled(o.SingleCalib == TSingleCalibration::scManual);
    cbDarkSubtract->setChecked(Measurement.DarkFrame.Enabled);
}

// Copies every series control into Measurement.ImageOptions in place and forces the numbers into
// their ranges. It marks nothing stale and clears no result; the callers do that.
void TFoucaultMainForm::ReadSeriesControls()
{
    TImageSeriesOptions& o = Measurement.ImageOptions;
    // A combo box without a selection reports -1, which the clamp turns into the first channel.
    // The upper bound 4 must follow the number of entries that can be cast to TOrvoChannel.
    o.Channel = TOrvoChannel(std::clamp(cbChannel->currentIndex(), 0, 4));
    ReadOption(edAxis, o.AxisDeg);
    // Starting from the stored value means that unreadable text leaves the old angle standing.
    // Readable text is clamped: 120 is stored as 85 and 1 as 3.
    double v = o.HalfAngleDeg;
    ReadOption(edHalfAngle, v);
    o.HalfAngleDeg = std::clamp(v, 3.0, 85.0);
    // The fraction is written only when the text parses, so an unreadable field leaves BandRel
    // exactly as it was. Typing 7 stores 0.07, and 80 is limited to 50 and stores 0.5.
    v = o.BandRel * 100;
    if (framework::TryStrToFloatDot(edBand->text().toStdString(), v))
        o.BandRel = std::clamp(v, 0.0, 50.0) / 100;
    // The circle is stored even while the manual pupil is switched off. SeriesOptionsToControls
    // can then show the same numbers again; only Valid decides whether they are used.
    o.Pupil.X = seCx->value();
    o.Pupil.Y = seCy->value();
    o.Pupil.R = seR->value();
    // The radius must be strictly above 5: with the box ticked, 5 still gives an invalid pupil and
    // 5.1 a valid one.
    o.Pupil.Valid = cbPupilManual->isChecked() && seR->value() > 5;
    o.SingleCalib = cbSingleCalib->currentIndex() == 1 ? TSingleCalibration::scManual : TSingleCalibration::scAuto;
    v = o.SingleWidthUm;
    ReadOption(edSingleWidth, v);
    o.SingleWidthUm = std::clamp(v, 0.1, 10000.0);
    edSingleWidth->setEnabled(o.SingleCalib == TSingleCalibration::scManual);
}

void TFoucaultMainForm::MarkImagesStale()
{
    // Only the flags change here. The old results stay in memory until a caller replaces them.
    SeriesStale = true;
    SingleStale = true;
}

void TFoucaultMainForm::SeriesOptChange()
{
    // A series option may be the channel, so prepared images may have to go.
    OptionsChanged(true);
}

void TFoucaultMainForm::PupilEditChange()
{
    // The pupil does not affect the prepared pixels, so they are kept and need not be read again.
    OptionsChanged(false);
}

// Common path of every edited option: read the controls, compare with the options before, and only
// on a real difference drop what was computed from them. Programmatic changes under Updating are
// ignored.
void TFoucaultMainForm::OptionsChanged(bool channelMayChange)
{
    if (Updating)
        return;
    // A copy, not a reference, because ReadSeriesControls overwrites the options in place and the
    // comparison needs the values from before.
    const TImageSeriesOptions old = Measurement.ImageOptions;
    ReadSeriesControls();
    // Retyping the same number, or text that cannot be read, ends here and keeps the current
    // result and the unmodified state.
    if (SameSeriesOptions(old, Measurement.ImageOptions))
        return;
    if (channelMayChange && old.Channel != Measurement.ImageOptions.Channel)
        ClearPreparedImages(Measurement.Images);
    MarkImagesStale();
    MarkModified();
    ClearResult();
    DrawFoucaultgramView();
}

// ---- the image list ---------------------------------------------------------------------------

void TFoucaultMainForm::btAddImagesClick()
{
    OpenImagesDialog->InitialDir = LastFolder;
    // The dialog may deliver a single choice in FileName alone, so an empty Files list is replaced
    // by a list with that one name.
    if (OpenImagesDialog->Execute(this))
        AddImageFiles(OpenImagesDialog->Files.empty() ? std::vector<std::string>{OpenImagesDialog->FileName}
                                                      : OpenImagesDialog->Files);
}

void TFoucaultMainForm::AddImageFiles(const std::vector<std::string>& files)
{
    int32_t added = 0;
    for (const std::string& file : files)
    {
        TFoucaultImageItems& images = Measurement.Images;
        // The limit is tested before each file, so the files that still fit are kept and only the
        // rest of the selection is left out.
        if (int32_t(images.size()) >= FoucaultMaxImages)
        {
            SetStatus(platform::Format("At most %d images.", {FoucaultMaxImages}));
            break;
        }
        const size_t c = images.size();
        double knife = 0;
        // Proposes the next knife reading by repeating the last step. The first image gets 0 and
        // the second 0.1 more than the first; after 1.0 and 1.25 the proposal is 1.5. Two equal
        // readings give no step, so 0.1 is used again.
        if (c > 0)
        {
            double step = 0.1;
            if (c >= 2 && std::fabs(images[c - 1].KnifeMm - images[c - 2].KnifeMm) >= 1e-9)
                step = images[c - 1].KnifeMm - images[c - 2].KnifeMm;
            // Rounding to four decimals keeps the floating-point error of repeated additions out
            // of the readings shown in the grid.
            knife = platform::Round((images[c - 1].KnifeMm + step) * 10000) / 10000.0;
        }
        images.emplace_back();
        images.back().FileName = file;
        images.back().KnifeMm = knife;
        images.back().Enabled = true;
        std::string error;
        // The index c is the list size before the append, hence the new item. The image stays in
        // the list whatever PrepareImage reports; its error text is not used here.
        PrepareImage(int32_t(c), error);
        SelectedImage = int32_t(c);
        LastFolder = platform::ExtractFilePath(file);
        ++added;
    }
    if (added == 0)
        return;
    MarkImagesStale();
    MarkModified();
    ClearResult();
    ShowImages();
    UpdateControls();
    PageMain->setCurrentWidget(tsImages);
    SetStatus(platform::Format("%d image(s) added - enter the knife reading of every image (column Knife).", {added}));
}

// Common end of removing one image or all. The series result is emptied and the run made from it
// is checked against the images that are left; ShowImages then brings SelectedImage back into the
// shortened list.
void TFoucaultMainForm::DropSeriesResults()
{
    ResetSingleResult();
    MarkImagesStale();
    SeriesResult = TImageSeriesResult();
    DisableStaleImagesRun();
    MarkModified();
    ClearResult();
    ShowImages();
    UpdateControls();
}

void TFoucaultMainForm::btRemoveImageClick()
{
    if (Updating || SelectedImage < 0 || SelectedImage >= int32_t(Measurement.Images.size()))
        return;
    Measurement.Images.erase(Measurement.Images.begin() + SelectedImage);
    // SingleImage is an index into the same list and has to follow the erase. With 3 as the single
    // image, removing image 1 makes it 2, removing image 3 makes it -1 (none), and removing image
    // 4 leaves it alone.
    int32_t& single = Measurement.ImageOptions.SingleImage;
    if (single == SelectedImage)
        single = -1;
    else if (single > SelectedImage)
        --single;
    DropSeriesResults();
}

void TFoucaultMainForm::btClearImagesClick()
{
    if (Updating || Measurement.Images.empty())
        return;
    // With a TestMarker set, nobody is there to answer, so the question is left out and the list
    // is cleared directly.
    if (TestMarker.empty() && platform::AskQuestion(this, "Remove all", "Remove all Foucaultgrams of the series?") !=
                                  platform::TDialogAnswer::daYes)
        return;
    Measurement.Images.clear();
    SelectedImage = -1;
    Measurement.ImageOptions.SingleImage = -1;
    DropSeriesResults();
}

void TFoucaultMainForm::gridImagesEditingDone()
{
    if (Updating)
        return;
    bool changed = false;
    // The handler is not told which cell was edited, so the whole knife column is compared with
    // the stored readings. Grid row 0 holds the captions, which puts image i in row i + 1. Text
    // that is not a number leaves its reading unchanged.
    for (size_t i = 0; i < Measurement.Images.size(); ++i)
    {
        double knife = 0;
        if (framework::TryStrToFloatDot(CellText(gridImages, int32_t(i) + 1, 2), knife) &&
            knife != Measurement.Images[i].KnifeMm)
        {
            Measurement.Images[i].KnifeMm = knife;
            changed = true;
        }
    }
    if (!changed)
        return;
    MarkImagesStale();
    MarkModified();
    ClearResult();
    DrawFoucaultgramView();
}

void TFoucaultMainForm::gridImagesSelection(int32_t column, int32_t row)
{
    (void)column;
    if (Updating)
        return;
    if (row > 0 && row <= int32_t(Measurement.Images.size()))
    {
        SelectedImage = row - 1;
        {
            // Showing the state of the newly selected image must not look like a click on the box.
            // Without the flag, cbImageEnabledChange would mark the series modified and clear the
            // result on a mere change of row.
            platform::formparts::TFlagScope guard(Updating);
            cbImageEnabled->setEnabled(true);
            cbImageEnabled->setChecked(Measurement.Images[size_t(SelectedImage)].Enabled);
        }
        DrawFoucaultgramView();
    }
    UpdateControls();
}

void TFoucaultMainForm::cbImageEnabledChange()
{
    if (Updating || SelectedImage < 0 || SelectedImage >= int32_t(Measurement.Images.size()))
        return;
    const bool on = cbImageEnabled->isChecked();
    Measurement.Images[size_t(SelectedImage)].Enabled = on;
    {
        // SetCell puts a new item into the grid, which would signal an edit. Both the flag and the
        // blocked signals keep that from coming back here, and the earlier blocking state is
        // restored, not simply switched off.
        platform::formparts::TFlagScope guard(Updating);
        const bool blocked = gridImages->blockSignals(true);
        SetCell(gridImages, SelectedImage + 1, 3, on ? "yes" : "no");
        gridImages->blockSignals(blocked);
    }
    MarkImagesStale();
    DisableStaleImagesRun();
    MarkModified();
    ClearResult();
    UpdateControls();
}

// A run made from the series no longer stands for it when fewer than three enabled images remain.
// The run is disabled, not deleted, so its values stay in the readings table and can be enabled
// again.
void TFoucaultMainForm::DisableStaleImagesRun()
{
    const int32_t run = FirstSeriesRun(Measurement);
    if (run < 0 || !Measurement.Runs[size_t(run)].Enabled || EnabledImageCount(Measurement) >= 3)
        return;
    Measurement.Runs[size_t(run)].Enabled = false;
    ShowReadings();
    SetStatus("Fewer than 3 images: the run \"" + Measurement.Runs[size_t(run)].Name +
              "\" from the previous evaluation was disabled.");
}

void TFoucaultMainForm::btAutoPupilClick()
{
    if (Updating || Measurement.Images.empty())
        return;
    TPupil pupil;
    RunWithHourglass(StatusText(),
                     [&]
                     {
                         // Images switched on later, or emptied by a channel change, may not be
                         // prepared yet. Only those are loaded here, before the search over the
                         // list. A failure leaves the item unprepared and does not stop the loop.
                         for (size_t i = 0; i < Measurement.Images.size(); ++i)
                             if (Measurement.Images[i].Enabled && !Measurement.Images[i].Prepared)
                             {
                                 std::string ignored;
                                 PrepareImage(int32_t(i), ignored);
                             }
                         pupil = AutoPupilFromImages(Measurement.Images);
                     });
    if (!pupil.Valid)
    {
        SetStatus("The pupil was not found - enter x, y, r by hand.");
        return;
    }
    {
        // The four controls are set as one step. Without the guard, each would run OptionsChanged
        // on a mixture of old and new values; ReadSeriesControls takes all of them over once the
        // guard has ended.
        platform::formparts::TFlagScope guard(Updating);
        seCx->setValue(pupil.X);
        seCy->setValue(pupil.Y);
        seR->setValue(pupil.R);
        cbPupilManual->setChecked(true);
    }
    ReadSeriesControls();
    MarkImagesStale();
    MarkModified();
    ClearResult();
    DrawFoucaultgramView();
    SetStatus(platform::Format("Pupil found on the flat image (maximum of the series): x %.1f, y %.1f, r %.1f px.",
                               {pupil.X, pupil.Y, pupil.R}));
}

// ---- the pupil editor on ImageFoucault ------------------------------------------------------

void TFoucaultMainForm::CreatePupilEditor()
{
    PupilEditor = std::make_unique<TPupilEditor>(ZoomSet.Find(ImageFoucault));
    // Lies above the limit of 5 in ReadSeriesControls, so a circle of the smallest editable size
    // still counts as a valid manual pupil.
    PupilEditor->MinRadius = 6;
    PupilEditor->CanEdit = [this] { return PupilCanEdit(); };
    PupilEditor->GetPupil = [this](TPupilCircle& c) { return PupilCurrent(c); };
    PupilEditor->MapScreenToImage = [this](double ax, double ay, double& bx, double& by)
    { PupilScreenToImage(ax, ay, bx, by); };
    PupilEditor->MapImageToScreen = [this](double ax, double ay, double& bx, double& by)
    { PupilImageToScreen(ax, ay, bx, by); };
    // The preview only updates the number fields, while the change commits the circle and
    // invalidates the results.
    PupilEditor->OnChange = [this](const TPupilCircle& c, TPupilDrag kind) { PupilChanged(c, kind); };
    PupilEditor->OnPreview = [this](const TPupilCircle& c, TPupilDrag) { PupilPreview(c); };
}

bool TFoucaultMainForm::PupilCanEdit() const
{
    // The order of the tests matters: the index is checked at both ends before the image is read.
    // The slope map is excluded because a circle drawn on it would not lie on the Foucaultgram.
    return cbEditPupil->isChecked() && !ShowingSlopeMap && SelectedImage >= 0 &&
           SelectedImage < int32_t(Measurement.Images.size()) && Measurement.Images[size_t(SelectedImage)].Prepared &&
           Measurement.Images[size_t(SelectedImage)].Data.Width() > 0;
}

bool TFoucaultMainForm::PupilCurrent(TPupilCircle& circle) const
{
    // A valid pupil in the options goes before the one found by the last series evaluation. With
    // neither, the circle is filled from an empty TPupil and the method returns false.
    TPupil p;
    if (Measurement.ImageOptions.Pupil.Valid)
        p = Measurement.ImageOptions.Pupil;
    else if (SeriesResult.Pupil.Valid)
        p = SeriesResult.Pupil;
    circle = {p.X, p.Y, p.R, p.Valid && p.R > 0};
    return circle.Valid;
}

TPupilViewGeometry TFoucaultMainForm::PupilViewGeometry() const
{
    int32_t w = 0, h = 0, b = 1;
    if (SelectedImage >= 0 && SelectedImage < int32_t(Measurement.Images.size()))
    {
        const TFoucaultImageItem& item = Measurement.Images[size_t(SelectedImage)];
        w = item.Data.Width();
        h = item.Data.Height();
        b = std::max(item.Bin, 1);
    }
    const framework::TImageZoomer* zoomer = ZoomSet.Find(ImageFoucault);
    // The drawn picture sets the scale, as it can differ in size from the control. Before anything
    // is drawn, the control's size is used, at least 40 by 40.
    int32_t pw = zoomer ? zoomer->Source.Width() : 0, ph = zoomer ? zoomer->Source.Height() : 0;
    if (pw <= 0)
        pw = std::max(ImageFoucault->width(), 40);
    if (ph <= 0)
        ph = std::max(ImageFoucault->height(), 40);
    return FoucaultgramViewGeometry(w, h, b, pw, ph);
}

void TFoucaultMainForm::PupilScreenToImage(double x, double y, double& ix, double& iy) const
{
    // Removes the offset and scale of the view, then goes from binned to full pixels; (Bin - 1) /
    // 2 aims at the centre of the binned block. With X0 = 10, S = 2 and Bin = 2, x = 30 gives 20 /
    // 2 * 2 + 0.5 = 20.5.
    const TPupilViewGeometry g = PupilViewGeometry();
    ix = (x - g.X0) / g.S * g.Bin + (g.Bin - 1) / 2.0;
    iy = (y - g.Y0) / g.S * g.Bin + (g.Bin - 1) / 2.0;
}

void TFoucaultMainForm::PupilImageToScreen(double x, double y, double& sx, double& sy) const
{
    // Exact inverse of PupilScreenToImage and to be changed only together with it: with the same
    // geometry, 20.5 gives 10 + 20 / 2 * 2 = 30.
    const TPupilViewGeometry g = PupilViewGeometry();
    sx = g.X0 + (x - (g.Bin - 1) / 2.0) / g.Bin * g.S;
    sy = g.Y0 + (y - (g.Bin - 1) / 2.0) / g.Bin * g.S;
}

void TFoucaultMainForm::PupilPreview(const TPupilCircle& circle)
{
    // Keeps the result alive while the mouse moves: the fields follow the circle, but
    // OptionsChanged does not react.
    platform::formparts::TFlagScope guard(Updating);
    seCx->setValue(Rounded01(circle.X));
    seCy->setValue(Rounded01(circle.Y));
    seR->setValue(Rounded01(circle.R));
}

void TFoucaultMainForm::PupilChanged(const TPupilCircle& circle, TPupilDrag kind)
{
    {
        platform::formparts::TFlagScope guard(Updating);
        cbPupilManual->setChecked(true);
        seCx->setValue(Rounded01(circle.X));
        seCy->setValue(Rounded01(circle.Y));
        seR->setValue(Rounded01(circle.R));
    }
    // Has to come after the guard's block. With Updating still set, OptionsChanged would return at
    // once and the new circle would be shown but never stored.
    PupilEditChange();
    SetStatus(PupilEditKindText(kind) + " (entered by hand) - press Evaluate the images.");
}

// ---- calibration frames -------------------------------------------------------------------

void TFoucaultMainForm::ShowCalibrationLabel()
{
    const TFoucaultDarkFrame& dark = Measurement.DarkFrame;
    std::string text = "Calibration frames: " + framework::CalibFilesSummary(dark.LegacyFile, dark.Files);
    if (!dark.Status.empty())
        text = dark.Status;
    else if (dark.MastersReady && dark.Masters.Valid)
    {
        // The size is taken from the first master present, in the order dark, bias, flat. It is
        // added only when no status text has taken the place of the summary.
        const framework::TOrvoRawImage* first = dark.Masters.HasDark   ? &dark.Masters.Dark
                                                : dark.Masters.HasBias ? &dark.Masters.Bias
                                                : dark.Masters.HasFlat ? &dark.Masters.Flat
                                                                       : nullptr;
        if (first && first->Red.Width() > 0)
            text += platform::Format(" (%d x %d)", {first->Red.Width(), first->Red.Height()});
    }
    lbDarkFile->setText(Q(text));
    lbDarkFile->setToolTip(Q(dark.LegacyFile));
}

void TFoucaultMainForm::DarkOptionsChange()
{
    if (Updating)
        return;
    // Ticking the box with no frames chosen opens the frame editor first. If the list is still
    // empty afterwards, the tick is taken back. The return avoids a second calibration, as
    // btDarkFileClick has already applied an accepted choice.
    if (cbDarkSubtract->isChecked() && framework::CalibFileCount(framework::BuildCalibFiles(
                                           Measurement.DarkFrame.LegacyFile, Measurement.DarkFrame.Files)) == 0)
    {
        btDarkFileClick();
        if (framework::CalibFileCount(
                framework::BuildCalibFiles(Measurement.DarkFrame.LegacyFile, Measurement.DarkFrame.Files)) == 0)
        {
            platform::formparts::TFlagScope guard(Updating);
            cbDarkSubtract->setChecked(false);
        }
        return;
    }
    Measurement.DarkFrame.Enabled = cbDarkSubtract->isChecked();
    ApplyImageCalibration();
}

void TFoucaultMainForm::btDarkFileClick()
{
    TFoucaultDarkFrame& dark = Measurement.DarkFrame;
    const auto edit = EditCalibFramesHook
                          ? EditCalibFramesHook
                          : [](QWidget* owner, std::string& legacy, TOrvoCalibFiles& lists, const std::string& folder)
    { return framework::EditCalibFrames(owner, legacy, lists, folder); };
    if (!edit(this, dark.LegacyFile, dark.Files, LastFolder))
        return;
    // Accepting the editor also decides the switch: at least one file turns the calibration on, an
    // emptied list turns it off.
    dark.Enabled = framework::CalibFileCount(framework::BuildCalibFiles(dark.LegacyFile, dark.Files)) > 0;
    {
        platform::formparts::TFlagScope guard(Updating);
        cbDarkSubtract->setChecked(dark.Enabled);
    }
    ApplyImageCalibration();
}

void TFoucaultMainForm::ApplyImageCalibration()
{
    TFoucaultDarkFrame& dark = Measurement.DarkFrame;
    // Prepared images carry the calibration they were made with, so all are dropped before the
    // enabled ones are made again. The masters and the status go too; an old status would
    // otherwise keep its precedence in ShowCalibrationLabel.
    ClearPreparedImages(Measurement.Images);
    dark.MastersReady = false;
    dark.Masters = TOrvoCalibMasters{};
    dark.Status.clear();
    RunWithHourglass(StatusText(),
                     [&]
                     {
                         std::string status;
                         DarkFrameStatus(status, dark);
                         for (size_t i = 0; i < Measurement.Images.size(); ++i)
                             if (Measurement.Images[i].Enabled)
                             {
                                 std::string ignored;
                                 PrepareImage(int32_t(i), ignored);
                             }
                     });
    SeriesResult = TImageSeriesResult();
    MarkImagesStale();
    MarkModified();
    ClearResult();
    ShowCalibrationLabel();
    ShowImages();
    UpdateControls();
    if (dark.Enabled && !dark.Status.empty())
        SetStatus(dark.Status);
    else if (dark.Enabled)
        SetStatus("Images calibrated: " + framework::CalibFilesSummary(dark.LegacyFile, dark.Files));
    else
        SetStatus("Calibration frames not used.");
}

} // namespace foucault

// The OrvoIF main window: the optics and test inputs and the image list.
#include "framework/app/OrvoAppSettings.h"
#include "framework/image/FitsSimple.h"
#include "framework/image/OrvoZernike.h"
#include "framework/runtime/OrvoPlatform.h"
#include "framework/runtime/OrvoProcess.h"
#include "framework/runtime/OrvoProtocolExport.h"
#include "framework/views/OrvoAboutFormUnit.h"
#include "framework/views/OrvoFormFit.h"
#include "framework/views/OrvoGuiTour.h"
#include "framework/views/OrvoViewDialogs.h"
#include "interferogram/app/IFJobMode.h"
#include "interferogram/app/IFMainFormParts.h"
#include "interferogram/app/IFMainFormUnit.h"
#include "interferogram/engine/IFCombine.h"
#include "interferogram/engine/IFCore.h"
#include "interferogram/engine/IFFFT.h"
#include "interferogram/engine/IFPupil.h"
#include "interferogram/model/IFProgress.h"
#include "interferogram/model/IFReport.h"
#include "interferogram/model/IFSet.h"
#include "interferogram/model/IFTexts.h"
#include "interferogram/model/IFVersion.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/ControlLayout.h"
#include "platform/gui/Dialogs.h"
#include "platform/os/Files.h"
#include "platform/os/LargeBlocks.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QHeaderView>
#include <QMenuBar>
#include <QMimeData>
#include <QResizeEvent>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace interferogram
{

using namespace formparts;

// ---- inputs -------------------------------------------------------------------------------------

void TIFMainForm::SetToControls()
{
    // Filling the controls can set off their change handlers, which return at once while FUpdating
    // is set. Without it DisplayChange would call ControlsToSet and read half-filled controls back
    // into FMeas.
    FUpdating = true;
    try
    {
        const TIFOptics& o = FMeas.Optics;
        const TIFOptions& p = FMeas.Options;
        edTitle->setText(Q(o.Title));
        edDiameter->setText(Q(FloatToEditText(o.DiameterMm)));
        edFocal->setText(Q(FloatToEditText(o.FocalMm)));
        edRoc->setText(Q(FloatToEditText(o.RocMm)));
        edConic->setText(Q(FloatToEditText(o.ConicTarget)));
        // The set keeps the obstruction as a ratio and the field shows percent: 0.25 appears as
        // 25, and ControlsToSet divides by 100 again.
        edObstruction->setText(Q(FloatToEditText(o.ObstructionRatio * 100)));
        cbWavelength->setCurrentText(Q(FloatToEditText(o.WavelengthNm)));
        // The enum value serves as the item index here and for the method and channel lists below,
        // so the items must stand in the order of the enum values.
        rgTestType->SetItemIndex(int32_t(o.TestType));
        cbArtificialNull->setChecked(o.ArtificialNull);
        cbAutoInvert->setChecked(p.AutoInvert);
        cbBathCorr->setChecked(o.BathCorrection);
        edBeamSep->setText(Q(FloatToEditText(o.BeamSepMm)));
        edBeamAngle->setText(Q(FloatToEditText(o.BeamAngleDeg)));
        cbMethod->setCurrentIndex(int32_t(p.Method));
        // An order that is not in ZernikeOrders shows the entry with index 2, and the next
        // ControlsToSet then stores that entry's order in the set.
        int32_t order = 2;
        for (int32_t i = 0; i < 6; ++i)
            if (ZernikeOrders[i] == p.ZernikeOrder)
                order = i;
        cbZernOrder->setCurrentIndex(order);
        edFilterRel->setText(Q(FloatToEditText(p.FilterRel)));
        edDCRadius->setText(Q(FloatToEditText(p.DCRadius)));
        edEdgeMask->setText(Q(FloatToEditText(p.EdgeMaskPct)));
        edSmooth->setText(Q(FloatToEditText(p.SmoothPx)));
        edMaxPupil->setText(QString::number(p.MaxPupilPx));
        edExtrapIter->setText(QString::number(p.ExtrapolateIter));
        cbChannel->setCurrentIndex(int32_t(p.Channel));
        cbRefine->setChecked(p.Refine);
        cbRemoveAstig->setChecked(p.RemoveAstig);
        cbRemoveComa->setChecked(p.RemoveComa);
        cbRemoveSph->setChecked(p.RemoveSpherical);
        cbShowFringe->setChecked(p.ShowFringe);
        cbAnnular->setChecked(p.AnnularZernike);
        cbDark->setChecked(FMeas.Dark.Enabled);
        cbRemoveStripes->setChecked(p.RemoveStripes);
        cbAdaptiveFilter->setChecked(p.AdaptiveFilter);
        edMinContrast->setText(Q(FloatToEditText(p.MinContrastRel)));
        cbStandAstig->setChecked(p.RemoveStandAstig);
        cbRejectOutliers->setChecked(p.RejectOutliers);
        cbSignAgreement->setChecked(p.AutoSignAgreement);
        // The map kind does not come from the set; an existing choice is kept and just a list
        // without one gets its first entry.
        if (cbMapKind->currentIndex() < 0)
            cbMapKind->setCurrentIndex(0);
    }
    catch (...)
    {
        // Left set, the flag would make the change handlers ignore the user from then on.
        FUpdating = false;
        throw;
    }
    FUpdating = false;
    // The handlers were muted while the test type and the Bath box changed, so the dependent
    // fields are enabled here.
    UpdateTestControls();
}

// Reads the controls into FMeas and returns "" or the text of a refusal, with FRefusedField
// pointing at the field. Reading goes on after a refusal, so check boxes and lists further down
// still reach the set; a caller that needs a complete set must test the returned text.
std::string TIFMainForm::ControlsToSet()
{
    std::string error;
    FRefusedField = nullptr;
    // The field of the first refusal is kept with its message, for the user to mend it there.
    const auto read =
        [&](QWidget* field, const std::string& text, const char* label, double& value, double minimum, double maximum)
    {
        // Taken before the call, because the call itself may fill in the error; a later refusal
        // must not move FRefusedField away from the first one.
        const bool first = error.empty();
        const bool accepted = ReadBoundedFloat(text, label, value, minimum, maximum, error);
        if (!accepted && first)
            FRefusedField = field;
        return accepted;
    };
    const auto refuse = [&](QWidget* field, const char* text)
    {
        error = text;
        FRefusedField = field;
    };
    TIFOptics& o = FMeas.Optics;
    TIFOptions& p = FMeas.Options;
    o.Title = Text(edTitle);
    read(edDiameter, Text(edDiameter), "Diameter", o.DiameterMm, 0, 100000);
    read(edFocal, Text(edFocal), "Focal length", o.FocalMm, 0, 10000000);
    read(edRoc, Text(edRoc), "Radius of curvature", o.RocMm, 0, 10000000);
    read(edConic, Text(edConic), "Conic constant", o.ConicTarget, -100, 100);
    // Works on a copy in percent, so a refused entry leaves the stored ratio alone. An entry of 30
    // is stored as 0.3.
    double percent = o.ObstructionRatio * 100;
    if (read(edObstruction, Text(edObstruction), "Central obstruction", percent, 0, 90))
        o.ObstructionRatio = percent / 100;
    read(cbWavelength, cbWavelength->currentText().toStdString(), "Wavelength", o.WavelengthNm, 200, 2000);
    // An index of -1 means nothing is chosen; the set then keeps its value instead of taking an
    // invalid enum.
    if (rgTestType->ItemIndex() >= 0)
        o.TestType = TIFTestType(rgTestType->ItemIndex());
    o.ArtificialNull = cbArtificialNull->isChecked();
    o.BathCorrection = cbBathCorr->isChecked();
    read(edBeamSep, Text(edBeamSep), "Beam separation", o.BeamSepMm, 0, 1000);
    read(edBeamAngle, Text(edBeamAngle), "Beam separation angle", o.BeamAngleDeg, -360, 360);
    const bool coc = o.TestType == TIFTestType::ttCenterOfCurvature;
    // The range checks above accept 0 for a length that was not entered. Whether it is needed
    // depends on the test type and the corrections, so that is checked here, and just while no
    // field was refused, as refuse overwrites the error.
    if (error.empty() && coc && (o.ArtificialNull || o.BathCorrection) && o.RocMm <= 0)
        refuse(edRoc, "Enter the radius of curvature (artificial null / Bath astigmatism).");
    // In autocollimation the Bath correction asks for the focal length just when a beam separation
    // is given; with a separation of 0 the focal length may stay 0.
    if (error.empty() && o.TestType == TIFTestType::ttAutocollimation && o.BathCorrection && o.BeamSepMm > 0 &&
        o.FocalMm <= 0)
        refuse(edFocal, "Enter the focal length (Bath astigmatism).");
    if (error.empty() && coc && o.ArtificialNull && o.DiameterMm <= 0)
        refuse(edDiameter, "Enter the diameter (artificial null).");
    if (cbMethod->currentIndex() >= 0)
        p.Method = TIFMethod(cbMethod->currentIndex());
    if (cbZernOrder->currentIndex() >= 0)
        p.ZernikeOrder = ZernikeOrders[cbZernOrder->currentIndex()];
    read(edFilterRel, Text(edFilterRel), "Sideband filter", p.FilterRel, 0.1, 0.95);
    read(edDCRadius, Text(edDCRadius), "DC region", p.DCRadius, 0.5, 50);
    read(edEdgeMask, Text(edEdgeMask), "Rim excluded", p.EdgeMaskPct, 0, 20);
    read(edSmooth, Text(edSmooth), "Smoothing", p.SmoothPx, 0, 50);
    // The field is read as a floating-point number and rounded when accepted: 512.4 becomes 512.
    // The same variable then serves the iteration count, so it is set anew before each read.
    double number = p.MaxPupilPx;
    if (read(edMaxPupil, Text(edMaxPupil), "Max. pupil diameter", number, 64, 4096))
        p.MaxPupilPx = int32_t(platform::Round(number));
    number = p.ExtrapolateIter;
    if (read(edExtrapIter, Text(edExtrapIter), "Extrapolation iterations", number, 0, 100))
        p.ExtrapolateIter = int32_t(platform::Round(number));
    if (cbChannel->currentIndex() >= 0)
        p.Channel = TOrvoChannel(cbChannel->currentIndex());
    p.Refine = cbRefine->isChecked();
    p.AutoInvert = cbAutoInvert->isChecked();
    p.RemoveAstig = cbRemoveAstig->isChecked();
    p.RemoveComa = cbRemoveComa->isChecked();
    p.RemoveSpherical = cbRemoveSph->isChecked();
    p.ShowFringe = cbShowFringe->isChecked();
    p.AnnularZernike = cbAnnular->isChecked();
    p.RemoveStandAstig = cbStandAstig->isChecked();
    p.RemoveStripes = cbRemoveStripes->isChecked();
    p.AdaptiveFilter = cbAdaptiveFilter->isChecked();
    read(edMinContrast, Text(edMinContrast), "Contrast limit", p.MinContrastRel, 0, 0.9);
    p.RejectOutliers = cbRejectOutliers->isChecked();
    p.AutoSignAgreement = cbSignAgreement->isChecked();
    FMeas.Dark.Enabled = cbDark->isChecked();
    return error;
}

// Enables the inputs that the chosen test type uses: focal length for autocollimation, radius of
// curvature, artificial null and automatic inversion for the centre of curvature. Values in
// disabled fields are kept, and ControlsToSet still reads them.
void TIFMainForm::UpdateTestControls()
{
    const int32_t t = rgTestType->ItemIndex();
    const bool autocollimation = t == int32_t(TIFTestType::ttAutocollimation);
    const bool coc = t == int32_t(TIFTestType::ttCenterOfCurvature);
    edFocal->setEnabled(autocollimation);
    lbFocal->setEnabled(autocollimation);
    edRoc->setEnabled(coc);
    lbRoc->setEnabled(coc);
    cbArtificialNull->setEnabled(coc);
    cbAutoInvert->setEnabled(coc);
    cbBathCorr->setEnabled(t != int32_t(TIFTestType::ttSinglePass));
    // Both conditions count: the Bath box keeps its tick while single pass disables it, and the
    // beam fields must then be disabled as well.
    const bool beam = cbBathCorr->isEnabled() && cbBathCorr->isChecked();
    edBeamSep->setEnabled(beam);
    edBeamAngle->setEnabled(beam);
    lbBeamSep->setEnabled(edBeamSep->isEnabled());
    lbBeamAngle->setEnabled(edBeamAngle->isEnabled());
}

// For inputs that change the analysis itself. The items are marked for a new analysis, but the
// shown result stays until the user presses Analyze, and the controls are not read into FMeas
// here.
void TIFMainForm::SetupChange(QObject* sender)
{
    if (FUpdating)
        return;
    if (sender == cbBathCorr || sender == rgTestType)
        UpdateTestControls();
    MarkAllDirty();
    MarkModified();
    if (FResult.Ok)
        SetStatus("Settings changed - press Analyze to update the result.");
}

void TIFMainForm::TestTypeClick()
{
    if (FUpdating)
        return;
    UpdateTestControls();
    SetupChange(rgTestType);
}

// For options that affect just the combined result and its display. No item is marked dirty, so
// the phases are kept and the change shows without a new analysis.
void TIFMainForm::DisplayChange()
{
    if (FUpdating)
        return;
    MarkModified();
    ControlsToSet();
    if (FResult.Ok)
    {
        // The combination comes first, as the views and the list are drawn from FResult; the list
        // leaves out the terms marked in FResult.RemovedTerms.
        CombineResults();
        RedrawResultViews();
        RefreshImageList();
    }
}

void TIFMainForm::ChannelChange()
{
    if (FUpdating)
        return;
    // The new channel must be in FMeas before ReloadImages, which loads with
    // FMeas.Options.Channel.
    ControlsToSet();
    MarkModified();
    ReloadImages();
}

// Switching calibration on without frames asks for them first. If there are still none, the box
// goes back to off, and the images are not reloaded.
void TIFMainForm::DarkChange()
{
    if (FUpdating)
        return;
    FMeas.Dark.Enabled = cbDark->isChecked();
    auto noFiles = [this]
    { return framework::CalibFileCount(framework::BuildCalibFiles(FMeas.Dark.DarkFile, FMeas.Dark.CalibFiles)) == 0; };
    if (FMeas.Dark.Enabled && noFiles())
    {
        // Masters made from the former files must not be applied with the new list; ReloadImages
        // prepares them again.
        if (framework::AskCalibFrames(this, FMeas.Dark.DarkFile, FMeas.Dark.CalibFiles, FLastDir))
            FMeas.Dark.Masters = TOrvoCalibMasters();
        // Counted again instead of relying on the dialog's answer, since an accepted dialog can
        // also leave the list empty.
        if (noFiles())
        {
            FUpdating = true;
            cbDark->setChecked(false);
            FUpdating = false;
            FMeas.Dark.Enabled = false;
            return;
        }
    }
    MarkModified();
    ReloadImages();
}

// Accepting the frames decides the switch too: at least one file turns calibration on, an empty
// list turns it off. A cancelled dialog changes nothing.
void TIFMainForm::btDarkClick()
{
    if (!framework::AskCalibFrames(this, FMeas.Dark.DarkFile, FMeas.Dark.CalibFiles, FLastDir))
        return;
    FMeas.Dark.Masters = TOrvoCalibMasters();
    FMeas.Dark.Enabled =
        framework::CalibFileCount(framework::BuildCalibFiles(FMeas.Dark.DarkFile, FMeas.Dark.CalibFiles)) > 0;
    FUpdating = true;
    cbDark->setChecked(FMeas.Dark.Enabled);
    FUpdating = false;
    MarkModified();
    ReloadImages();
}

// Builds separate masters for the loader, or default ones while calibration is switched off. The
// members are copied one by one, so a member added to TOrvoCalibMasters must be added here too or
// it is lost on the way to LoadInterferogram.
TOrvoCalibMasters TIFMainForm::ActiveCalibMasters() const
{
    if (!FMeas.Dark.Enabled)
        return {};
    TOrvoCalibMasters masters;
    masters.Valid = FMeas.Dark.Masters.Valid;
    masters.Message = FMeas.Dark.Masters.Message;
    masters.Key = FMeas.Dark.Masters.Key;
    masters.Failed = FMeas.Dark.Masters.Failed;
    masters.HasDark = FMeas.Dark.Masters.HasDark;
    masters.HasBias = FMeas.Dark.Masters.HasBias;
    masters.HasFlat = FMeas.Dark.Masters.HasFlat;
    auto copy = [](const framework::TOrvoRawImage& from, framework::TOrvoRawImage& to)
    {
        // The colour planes go through Clone() while the plain members are simply assigned.
        to.Red = from.Red.Clone();
        to.Green = from.Green.Clone();
        to.Blue = from.Blue.Clone();
        to.IsColour = from.IsColour;
        to.SaturationLevel = from.SaturationLevel;
        to.Info = from.Info;
    };
    copy(FMeas.Dark.Masters.Dark, masters.Dark);
    copy(FMeas.Dark.Masters.Bias, masters.Bias);
    copy(FMeas.Dark.Masters.Flat, masters.Flat);
    return masters;
}

void TIFMainForm::CalibrationSummary()
{
    std::string text =
        "Calibration frames: " + framework::CalibFilesSummary(FMeas.Dark.DarkFile, FMeas.Dark.CalibFiles);
    // The size shown is that of the dark master's red plane, so sets with just bias or flat frames
    // show none.
    if (FMeas.Dark.Masters.Valid && FMeas.Dark.Masters.HasDark)
        text +=
            platform::Format(" (%d x %d)", {FMeas.Dark.Masters.Dark.Red.Width(), FMeas.Dark.Masters.Dark.Red.Height()});
    lbDarkFile->setText(Q(text));
}

// Loads each item again from its file after a change of channel or calibration. The masters are
// prepared before ActiveCalibMasters copies them. A message from the preparation goes to the
// status line and does not stop the loading.
void TIFMainForm::ReloadImages()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (FMeas.Dark.Enabled)
    {
        const std::string message = PrepareCalibration(FMeas);
        if (!message.empty())
            SetStatus(message);
    }
    const TOrvoCalibMasters masters = ActiveCalibMasters();
    for (TIFImageItem& item : FMeas.Items)
    {
        std::string loadError;
        LoadInterferogram(loadError, item, FMeas.Options.Channel, masters);
        // An outline found automatically belongs to the former pixels and is dropped, to be
        // detected again; one entered by the user is kept.
        if (!item.Pupil.Manual)
            item.Pupil.Valid = false;
    }
    QApplication::restoreOverrideCursor();
    MarkAllDirty();
    CalibrationSummary();
    RefreshImageList();
    ShowSelectedItem();
}

// FPhase, FWavefronts and FDirty run parallel to FMeas.Items by index. Growing adds empty entries
// marked dirty; shrinking cuts at the end, so removing an item from the middle must first erase
// the same index in each vector.
void TIFMainForm::SizeItemArrays()
{
    const size_t n = FMeas.Items.size();
    FPhase.resize(n);
    FWavefronts.resize(n);
    FDirty.resize(n, true);
}

// Sets the flags and leaves the stored phases in place, so the list can go on showing their values
// until the next analysis.
void TIFMainForm::MarkAllDirty()
{
    SizeItemArrays();
    std::fill(FDirty.begin(), FDirty.end(), true);
}

void TIFMainForm::ClearResults()
{
    // The combined result goes before the views are redrawn, so what is drawn below cannot come
    // from it.
    FResult = TIFResult();
    FOptics = TOpticsResult();
    DropJobResult();
    for (TImage* view : {ImageSpectrum, ImageWrapped, ImageModulation, ImageUnwrapped, ImageAstig})
        FGallery.DrawPlaceholder(view, "No result yet - press Analyze.");
    DrawEmptyResultViews();
    mmSummary->clear();
    mmAverage->clear();
    lvAverage->clear();
    FillPhaseImages();
    ShowNoReliability();
}

void TIFMainForm::btAddImagesClick()
{
    if (FBusy || FListLocked)
        return;
    const std::string filter = framework::ImageDialogFilter(
        "Interferograms and wavefronts|*.fit;*.fits;*.fts;*.png;*.tif;*.tiff;*.jpg;*.jpeg;*.bmp;*.wft|FITS|*.fit;"
        "*.fits;*.fts|Raster images|*.png;*.tif;*.tiff;*.jpg;*.jpeg;*.bmp|Wavefront DFTFringe (*.wft)|*.wft|All "
        "files|*.*");
    std::vector<std::string> files;
    if (ChooseFiles(this, "Add interferograms", filter, FLastDir, files))
        AddImageFiles(files);
}

// Loads the files in order and appends those that could be read. A failed file does not enter the
// list and does not stop the others; the status line gives the number of failures and the last
// one's text.
void TIFMainForm::AddImageFiles(const std::vector<std::string>& names)
{
    // Tested here as well as in btAddImagesClick, because events were handled while the file
    // dialog was open.
    if (FBusy || FListLocked)
        return;
    // Channel and obstruction are used below from FMeas, so the controls are read first.
    ControlsToSet();
    if (FMeas.Dark.Enabled && !FMeas.Dark.Masters.Valid)
        PrepareCalibration(FMeas);
    const int32_t firstNew = int32_t(FMeas.Items.size());
    int32_t failures = 0, appended = 0;
    std::string lastFailure;
    const TOrvoCalibMasters masters = ActiveCalibMasters();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // processEvents in the loop lets clicks through. The lock makes the handlers that add, remove
    // or clear items return, so the list cannot change under the loop and adding cannot start a
    // second time.
    FListLocked = true;
    const int32_t n = int32_t(names.size());
    // Counts from 1 for the progress text, "(1 / 3)" for the first of three, hence p - 1 as the
    // index.
    for (int32_t p = 1; p <= n; ++p)
    {
        TIFImageItem item = InitIFImageItem(platform::ExpandFileName(names[size_t(p - 1)]));
        std::string error;
        LoadInterferogram(error, item, FMeas.Options.Channel, masters);
        const std::string shortName = platform::ExtractFileName(item.File);
        if (!error.empty())
        {
            ++failures;
            lastFailure = shortName + ": " + error;
            continue;
        }
        // A wavefront brought its outline with it from the loader; detecting one would overwrite
        // it.
        if (!IsWftFile(item.File))
        {
            SetStatus(platform::Format("Detecting the mirror outline of %s (%d / %d)...", {shortName, p, n}));
            // Lets the status text appear before the detection, which runs in this thread and
            // holds up painting.
            QCoreApplication::processEvents();
            item.Pupil = DetectPupil(item.Image, FMeas.Optics.ObstructionRatio);
            // Marks the outline as detected, so that ReloadImages may drop it later.
            item.Pupil.Manual = false;
        }
        FMeas.Items.push_back(std::move(item));
        ++appended;
    }
    FListLocked = false;
    QApplication::restoreOverrideCursor();
    // New items stand at the end, so existing entries keep their index and the new ones start
    // dirty.
    SizeItemArrays();
    if (appended > 0)
    {
        // With three items before, firstNew is 3 and the first added file, in the fourth row,
        // becomes the selected one.
        FSelected = firstNew;
        FLastDir = platform::ExtractFilePath(FMeas.Items[size_t(firstNew)].File);
        MarkModified();
    }
    RefreshImageList();
    ShowSelectedItem();
    if (failures > 0)
        SetStatus(platform::Format("%d image(s) not loaded - %s", {failures, lastFailure}));
    else
        SetStatus(platform::Format("%d interferogram(s) added - check the outline and press Analyze.", {appended}));
    if (appended > 0)
        PageMain->setCurrentWidget(tsImages);
    UpdateButtons();
}

// Rebuilds the rows from the items, phases and wavefronts. Clearing the tree changes its current
// row, and FUpdating keeps lvImagesSelectItem from taking that for a choice by the user.
void TIFMainForm::RefreshImageList()
{
    FUpdating = true;
    lvImages->setUpdatesEnabled(false);
    lvImages->clear();
    SizeItemArrays();
    for (size_t i = 0; i < FMeas.Items.size(); ++i)
    {
        const TIFImageItem& item = FMeas.Items[i];
        const TIFPhaseResult& phase = FPhase[i];
        const bool wft = IsWftFile(item.File);
        QStringList cells;
        // The cells are appended in column order, so each branch below must add exactly one, even
        // if it is empty. A PSI step of NaN means none was entered and gives an empty cell.
        cells << QString::number(i + 1) << Q(platform::ExtractFileName(item.File)) << (item.Enabled ? "yes" : "no")
              << Q(Fixed1(item.RotationDeg)) << (item.Invert ? "yes" : "")
              << (std::isnan(item.PsiStepDeg) ? QString() : Q(Fixed1(item.PsiStepDeg))) << QString::number(item.Group);
        // Centre and radius in pixels; the star marks an outline that was entered and not
        // detected.
        if (item.Pupil.Valid)
            cells << Q(platform::Format("%s, %s, %s%s", {Fixed1(item.Pupil.CX), Fixed1(item.Pupil.CY),
                                                         Fixed1(item.Pupil.R), item.Pupil.Manual ? " *" : ""}));
        else
            cells << (item.Loaded ? "automatic" : "not loaded");
        cells << (item.Pupil.Valid && item.Pupil.Obstruction > 0
                      ? Q(platform::FormatFixed(100 * item.Pupil.Obstruction, 0) + " %")
                      : QString());
        if (wft)
            cells << ".wft";
        else if (phase.Ok)
            cells << (phase.IsPSI && phase.FrameCount > 0 ? QString("PSI") : Q(Fixed1(phase.CarrierFringes)));
        else
            cells << "";
        cells << (phase.Ok && !wft ? Q(platform::FormatFixed(phase.MeanContrast, 2)) : QString());
        if (FWavefronts[i].Ok && FResult.Ok)
        {
            // Root of the summed squares of the coefficients, without entry 0 and without the
            // removed terms. Coefficients 7, 3, 4 give 5; with entry 1 removed they give 4.
            // Entries beyond the end of RemovedTerms count as kept.
            double sum = 0;
            const TDoubleVector& c = FWavefronts[i].Coefs;
            for (size_t j = 1; j < c.size(); ++j)
                if (!(j < FResult.RemovedTerms.size() && FResult.RemovedTerms[j]))
                    sum += c[j] * c[j];
            cells << Q(Fixed1(std::sqrt(sum)));
        }
        else
            cells << (!phase.Error.empty() ? "failed" : "");
        lvImages->addTopLevelItem(new QTreeWidgetItem(cells));
    }
    // Clearing the tree lost its selection, so it is set again from FSelected, which is the
    // lasting record.
    if (FSelected >= 0 && FSelected < lvImages->topLevelItemCount())
    {
        QTreeWidgetItem* row = lvImages->topLevelItem(FSelected);
        row->setSelected(true);
        lvImages->setCurrentItem(row);
    }
    lvImages->setUpdatesEnabled(true);
    lbImageCount->setText(
        Q(platform::Format("%d interferogram(s), %d used", {int32_t(FMeas.Items.size()), UsedItemCount(FMeas)})));
    // Cleared outright and not restored, so a caller that had set FUpdating itself finds it off
    // after this call.
    FUpdating = false;
    UpdateButtons();
}

// Null when nothing is selected. The pointer leads into the vector FMeas.Items, so it must not be
// kept across adding or removing items.
TIFImageItem* TIFMainForm::SelectedItem()
{
    if (FSelected < 0 || FSelected >= int32_t(FMeas.Items.size()))
        return nullptr;
    return &FMeas.Items[size_t(FSelected)];
}

double TIFMainForm::EffectiveObstruction(const TIFPupil& pupil) const
{
    // The larger of the set's ratio and the item's own counts: 0.20 in the set and 0.25 in the
    // outline give 0.25.
    return std::max(FMeas.Optics.ObstructionRatio, pupil.Obstruction);
}

// Does not set FUpdating itself; ShowSelectedItem has it set around the call so that the edits are
// not taken for input.
void TIFMainForm::ShowOutlineEdits(const TIFPupil& pupil)
{
    if (pupil.Valid)
    {
        edPupilX->setText(Q(Fixed1(pupil.CX)));
        edPupilY->setText(Q(Fixed1(pupil.CY)));
        edPupilR->setText(Q(Fixed1(pupil.R)));
        edPupilObs->setText(Q(Fixed1(100 * pupil.Obstruction)));
    }
    else
        for (QLineEdit* e : {edPupilX, edPupilY, edPupilR, edPupilObs})
            e->clear();
}

// Fills the item fields, the outline and the info line from the selected item and redraws the
// preview. Call it after each change of FSelected or of the list, or the fields describe another
// item.
void TIFMainForm::ShowSelectedItem()
{
    FUpdating = true;
    TIFImageItem* item = SelectedItem();
    if (!item)
    {
        // An index outside the list, such as one left after clearing, becomes the plain "none".
        FSelected = -1;
        cbItemEnabled->setChecked(false);
        cbItemInvert->setChecked(false);
        for (QLineEdit* e : {edRotation, edPsiStep, edGroup, edPupilX, edPupilY, edPupilR, edPupilObs})
            e->clear();
        lbItemInfo->clear();
        FUpdating = false;
        FGallery.DrawPlaceholder(ImagePreview, "Add interferograms (Add images... or drop files onto the window).");
        return;
    }
    cbItemEnabled->setChecked(item->Enabled);
    cbItemInvert->setChecked(item->Invert);
    edRotation->setText(Q(FloatToEditText(item->RotationDeg)));
    edPsiStep->setText(Q(FloatToEditText(item->PsiStepDeg)));
    edGroup->setText(QString::number(item->Group));
    ShowOutlineEdits(item->Pupil);
    const TIFPupil& pupil = item->Pupil;
    std::string info =
        platform::ExtractFileName(item->File) + ": " + (item->Loaded ? item->Info : "not loaded - " + item->Error);
    if (IsWftFile(item->File))
        info += "; wavefront error taken as it is (rotation, inversion and averaging apply)";
    if (pupil.Valid)
    {
        info += pupil.Manual ? "; outline entered" : "; outline detected automatically";
        // The shadow's offset is kept in units of the outline radius: 0.02 at a radius of 300 px
        // is 6 px. Below 0.05 px it is left out, since it would be printed as 0.0.
        if (EffectiveObstruction(pupil) > 0 && std::hypot(pupil.ObsDX, pupil.ObsDY) * pupil.R >= 0.05)
            info += platform::Format("; central shadow off the centre by %.1f, %.1f px",
                                     {pupil.ObsDX * pupil.R, pupil.ObsDY * pupil.R});
    }
    else
        info += "; the outline is detected at the analysis (or press Detect automatically)";
    // FPhase is indexed next, so it must have an entry for each item.
    SizeItemArrays();
    const TIFPhaseResult& phase = FPhase[size_t(FSelected)];
    // A PSI series and an imported wavefront are tested before the plain case, because their
    // phases are Ok as well but have no carrier to report.
    if (phase.Ok && phase.IsPSI && phase.FrameCount > 0)
        info +=
            platform::Format("; first frame of the PSI series (%d frames, %s), contrast %.2f, unwrapping errors %d px",
                             {phase.FrameCount, phase.MethodText, phase.MeanContrast, phase.UnwrapErrors});
    else if (phase.Ok && phase.IsImportedWft)
        info += "; analysed";
    else if (phase.Ok)
        info += platform::Format("; carrier %.1f fringes at %.0f deg, contrast %.2f, unwrapping errors %d px",
                                 {phase.CarrierFringes, phase.CarrierAngle, phase.MeanContrast, phase.UnwrapErrors});
    else if (!phase.Error.empty())
        info += "; analysis failed: " + phase.Error;
    lbItemInfo->setText(Q(info));
    FUpdating = false;
    RenderPreview(1, 0, 0);
}

void TIFMainForm::lvImagesSelectItem()
{
    if (FUpdating)
        return;
    // A change that leaves no selected row is ignored, so the item fields keep showing the last
    // chosen item.
    QTreeWidgetItem* row = lvImages->currentItem();
    if (!row || !row->isSelected())
        return;
    FSelected = lvImages->indexOfTopLevelItem(row);
    ShowSelectedItem();
    UpdateButtons();
}

// Stores one edited field in the selected item and marks as dirty just what depends on it. Input
// that cannot be used returns early, so the item keeps its last value and the set is not marked as
// modified.
void TIFMainForm::ItemChange(QObject* sender)
{
    TIFImageItem* item = SelectedItem();
    if (FUpdating || !item)
        return;
    const bool psi = FMeas.Options.Method == TIFMethod::imPSI;
    double value = 0;
    if (sender == cbItemEnabled)
    {
        item->Enabled = cbItemEnabled->isChecked();
        // PSI evaluates several frames together, so adding or leaving out one affects the others'
        // phases. With other methods an image's own phase does not depend on this switch, and no
        // flag is set.
        if (psi)
            MarkAllDirty();
    }
    else if (sender == edGroup)
    {
        int32_t group = 0;
        // Groups start at 1; a field that is empty for a moment while the user types, or a 0, is
        // passed over.
        if (!platform::TryStrToInt(platform::Trim(Text(edGroup)), group) || group < 1)
            return;
        item->Group = group;
        if (psi)
            MarkAllDirty();
    }
    else if (sender == edPsiStep)
    {
        // An empty field means no step was entered and is stored as NaN, which stays distinct from
        // a step of 0 degrees.
        if (platform::Trim(Text(edPsiStep)).empty())
            item->PsiStepDeg = std::numeric_limits<double>::quiet_NaN();
        else if (ParseEditNumber(Text(edPsiStep), value))
            item->PsiStepDeg = value;
        else
            return;
        MarkAllDirty();
    }
    else if (sender == cbItemInvert)
    {
        item->Invert = cbItemInvert->isChecked();
        FDirty[size_t(FSelected)] = true;
    }
    else if (sender == edRotation)
    {
        if (!ParseEditNumber(Text(edRotation), value))
            return;
        // No flag is set: the item's phase is kept when just its rotation changes.
        item->RotationDeg = value;
    }
    else
        return;
    MarkModified();
    RefreshImageList();
    if (FResult.Ok)
        SetStatus("Interferogram settings changed - press Analyze to update the result.");
}

void TIFMainForm::btRemoveImageClick()
{
    if (FBusy || FListLocked || !SelectedItem())
        return;
    // Each parallel vector must have an entry at the index before it can be erased there; erasing
    // the same index in all four keeps phases and items together.
    SizeItemArrays();
    const auto at = std::ptrdiff_t(FSelected);
    FMeas.Items.erase(FMeas.Items.begin() + at);
    FPhase.erase(FPhase.begin() + at);
    FWavefronts.erase(FWavefronts.begin() + at);
    FDirty.erase(FDirty.begin() + at);
    SizeItemArrays();
    // The selection stays at its index, where the next item has moved up. Removing the last of
    // three moves it from 2 to 1, and removing a single item gives -1, which is no selection.
    if (FSelected > int32_t(FMeas.Items.size()) - 1)
        FSelected = int32_t(FMeas.Items.size()) - 1;
    MarkModified();
    RefreshImageList();
    ShowSelectedItem();
    FillPhaseImages();
}

void TIFMainForm::btClearImagesClick()
{
    if (FBusy || FListLocked)
        return;
    // The question is left out when FQuietMarker is set, as in a batch or test run, where nobody
    // is there to answer and the box would hold up the run.
    if (FQuietMarker.empty() && platform::AskQuestion(this, "OrvoIF", "Remove all interferograms from the set?", false,
                                                      false) != platform::TDialogAnswer::daYes)
        return;
    FMeas.Items.clear();
    FPhase.clear();
    FWavefronts.clear();
    FDirty.clear();
    // The items and the parallel vectors are emptied before ClearResults, which fills the phase
    // views anew.
    SizeItemArrays();
    FSelected = -1;
    ClearResults();
    MarkModified();
    RefreshImageList();
    ShowSelectedItem();
}

void TIFMainForm::btNewClick()
{
    // The user can still keep the old set here; if ConfirmSaveModified returns false, nothing has
    // been changed yet.
    if (FBusy || FListLocked || !ConfirmSaveModified())
        return;
    InitIFMeasurement(FMeas);
    FPhase.clear();
    FWavefronts.clear();
    FDirty.clear();
    FSelected = -1;
    // The new set has no file, so it must not stay tied to the one opened before.
    FSetFile.clear();
    // LoadSettings follows the reset, which would otherwise overwrite what it loads, and precedes
    // SetToControls, which shows the outcome in the window.
    LoadSettings();
    SetToControls();
    ClearResults();
    CalibrationSummary();
    RefreshImageList();
    ShowSelectedItem();
    // Cleared after the controls and lists are filled, so the new set starts as unmodified.
    FModified = false;
    PageMain->setCurrentWidget(tsSetup);
    SetStatus("New set: enter the optics and add interferograms.");
    UpdateButtons();
}

} // namespace interferogram

// The OrvoIF main window: the zoomable views with their popup, and the result, phase and average pages.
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

// ---- views ------------------------------------------------------------------------------------

void TIFMainForm::ZoomImageMouseWheel(QWidget* sender, TShiftState, int32_t wheelDelta, QPoint mousePos, bool& handled)
{
    // The event is marked as handled before the sender is looked at, so the wheel does not also
    // scroll a parent when the sender has no zoomer.
    handled = true;
    // One wheel notch is 120 units in Qt: 240 zooms in by 2.0 steps, and a fine touchpad delta of
    // 30 by 0.25. The floating-point division keeps such fractions.
    if (framework::TImageZoomer* z = ZoomerOf(dynamic_cast<TImage*>(sender)))
        z->ZoomAt(mousePos.x(), mousePos.y(), wheelDelta / 120.0);
}

// On the preview, while the outline is edited, every button but the middle one goes to the outline
// and the zoomer does not see the press. In the other cases the zoomer gets the button as it came.
void TIFMainForm::ZoomImageMouseDown(TImage* sender, TMouseButton button, TShiftState shift, int32_t x, int32_t y)
{
    framework::TImageZoomer* z = ZoomerOf(sender);
    if (sender == ImagePreview && EditingOutline())
    {
        if (button != TMouseButton::mbMiddle)
        {
            OutlineMouseDown(button, shift, x, y);
            return;
        }
        // The middle button is handed on as the left one, so the picture can still be dragged
        // while the left button belongs to the outline.
        button = TMouseButton::mbLeft;
    }
    if (z)
        z->BeginDrag(button, x, y);
}

// A running outline drag (FDragMode other than 0) takes the move for itself. Otherwise the zoomer
// gets it first, and the outline then sees the same position.
void TIFMainForm::ZoomImageMouseMove(TImage* sender, TShiftState shift, int32_t x, int32_t y)
{
    if (sender == ImagePreview && FDragMode != 0)
    {
        DragOutline(shift, x, y);
        return;
    }
    if (framework::TImageZoomer* z = ZoomerOf(sender))
        z->DragTo(x, y);
    // FDragMode is 0 here, so DragOutline has to cope with moves for which no outline drag has
    // begun.
    if (sender == ImagePreview && EditingOutline())
        DragOutline(shift, x, y);
}

// Mirrors ZoomImageMouseDown: a press that went to the outline did not reach BeginDrag, so its
// release returns before EndDrag.
void TIFMainForm::ZoomImageMouseUp(TImage* sender, TMouseButton, TShiftState shift, int32_t x, int32_t y)
{
    // The test asks for FDragMode and not for EditingOutline(), so a drag that has begun is also
    // ended if editing was switched off in the meantime.
    if (sender == ImagePreview && FDragMode != 0)
    {
        EndOutlineDrag();
        return;
    }
    if (framework::TImageZoomer* z = ZoomerOf(sender))
        z->EndDrag();
    // Ending the zoomer's drag comes first; the outline then gets the release position, again with
    // FDragMode 0.
    if (sender == ImagePreview && EditingOutline())
        DragOutline(shift, x, y);
}

void TIFMainForm::ZoomImageDblClick(TImage* sender)
{
    framework::TImageZoomer* z = ZoomerOf(sender);
    if (z && z->IsZoomed())
        z->ZoomFit();
}

void TIFMainForm::pmImagePopup(platform::TPopupMenu* sender)
{
    // The cast gives null if the menu was opened on something other than a TImage. The three menu
    // handlers below take their view from FGallery.PopupView(), not from the menu, so this has to
    // run before them.
    FGallery.PreparePopup(dynamic_cast<TImage*>(sender->PopupComponent), miImageFit, miImageSave, miImageSaveFull);
}

void TIFMainForm::miImageFitClick()
{
    if (framework::TImageZoomer* z = ZoomerOf(FGallery.PopupView()))
        z->ZoomFit();
}

void TIFMainForm::miImageSaveClick()
{
    if (TImage* view = FGallery.PopupView())
        SaveViewPicture(view, view->Picture());
}

void TIFMainForm::miImageSaveFullClick()
{
    // Takes the same path as miImageSaveClick but with the picture the gallery holds for the view
    // instead of the one the control shows.
    if (TImage* view = FGallery.PopupView())
        SaveViewPicture(view, FGallery.ViewPicture(view));
}

// The common end of both save commands. An empty picture returns before the dialog opens, and a
// cancelled dialog leaves FLastDir as it was.
void TIFMainForm::SaveViewPicture(TImage* view, const platform::TPicture& picture)
{
    if (picture.Width() <= 0 || picture.Height() <= 0)
        return;
    SaveImageDialog->FileName = framework::TViewGallery::PictureName(view, FSetFile, Text(edTitle)) + ".png";
    SaveImageDialog->FilterIndex = 1;
    SaveImageDialog->InitialDir = FLastDir;
    if (!SaveImageDialog->Execute(this))
        return;
    // The name is completed from the filter chosen in the dialog, so the file written and reported
    // can differ from the name typed.
    const std::string file =
        framework::TViewGallery::WithPictureExt(SaveImageDialog->FileName, SaveImageDialog->FilterIndex);
    // A failed save ends as a status text and does not leave the menu handler as an exception.
    // FLastDir follows the write, so a folder that could not be written to does not become the
    // next starting folder.
    try
    {
        framework::SavePictureFile(picture, file);
        FLastDir = platform::ExtractFilePath(file);
        SetStatus("Picture saved: " + file);
    }
    catch (const std::exception& e)
    {
        SetStatus(std::string("Picture not saved: ") + e.what());
    }
}

void TIFMainForm::RedrawResultViews()
{
    UpdateResultView();
}

// Rebuilds the result and average pages from FResult, FOptics and FMeas. It changes none of these,
// so it can run again after any change, such as another choice in cbMapKind.
void TIFMainForm::UpdateResultView()
{
    // A page that was never shown has neither its size nor its arrangement yet: all pages share
    // the size of the one shown.
    for (QWidget* page : {tsResult, tsAverage})
    {
        // The size has to be set before ArrangeControls runs, because the views are drawn after it
        // into the space they then have.
        if (QWidget* shown = PageMain->currentWidget(); shown && shown != page && page->size() != shown->size())
            page->resize(shown->size());
        ArrangeControls(page);
    }
    // UpdateAverageView is called without a result too: it tests FResult.Ok itself and then shows
    // its own placeholder.
    if (!FResult.Ok)
    {
        UpdateAverageView();
        ShowNoReliability();
        DrawEmptyResultViews();
        mmSummary->clear();
        lbResultNotes->clear();
        UpdateButtons();
        return;
    }
    const TIFResult& r = FResult;
    ShowReliability();
    const TByteMask& mask = r.Wavefront.Mask;
    TDoubleImage map;
    std::string title;
    switch (cbMapKind->currentIndex())
    {
    case 1:
        // The halving works on a clone. Done in FResult itself, it would halve the stored map
        // again at each redraw: 100 nm, then 50, then 25. The factor is there because reflection
        // doubles a surface error, so 50 nm of wavefront is 25 nm of surface.
        map = r.EvalMap.Clone();
        for (double& v : map.Values())
            v /= 2;
        title = "Surface error (wavefront / 2): PV " + Fixed(r.SurfacePvNm, 1) + " nm, RMS " +
                Fixed(r.SurfaceRmsNm, 1) + " nm";
        break;
    case 2:
        map = r.ResidualMap.Clone();
        title = "Non-modal residual: RMS " + Fixed(r.ResidualRmsNm, 1) + " nm";
        break;
    case 3:
        // The residual is the map minus its Zernike fit, so the fit is what is left.
        map = r.EvalMap.Clone();
        // Both maps are read with the same x and y, so the subtraction needs equal sizes.
        if (r.ResidualMap.Width() == map.Width() && r.ResidualMap.Height() == map.Height())
            for (int32_t y = 0; y < map.Height(); ++y)
                for (int32_t x = 0; x < map.Width(); ++x)
                    map[y][x] -= r.ResidualMap[y][x];
        title = "Zernike part: PV " + Fixed(r.FitPvNm, 1) + " nm, RMS " + Fixed(r.FitRmsNm, 1) + " nm";
        break;
    // Covers the first entry and also index -1, which the combo box gives when nothing is
    // selected. The PV named first is FitPvNm; PvNm, the one of the map, stands in brackets.
    default:
        map = r.EvalMap.Clone();
        title = "Wavefront error: PV " + Fixed(r.FitPvNm, 1) + " nm (map " + Fixed(r.PvNm, 1) + "), RMS " +
                Fixed(r.RmsNm, 1) + " nm";
        break;
    }
    ResultMapTitle = title;
    framework::DrawMapWithScale(ImageMap, map, mask, title, framework::TMapPalette::mpJet, "nm", false);
    // The profile gets the map chosen above and so follows cbMapKind. The optics and Zernike
    // pictures read FOptics and FResult and stay the same for each choice.
    DrawResultProfile(map, mask);
    DrawResultOptics();
    DrawResultZernike();
    mmSummary->setPlainText(Q(ResultSummaryLines(FResult, FMeas)));
    const std::string warnings = platform::TrimRight(r.Warnings), notes = platform::TrimRight(r.Notes);
    std::string text = warnings.empty() ? std::string() : "Warnings: " + warnings + "\n";
    text += notes;
    lbResultNotes->setText(Q(text));
    // The label keeps its palette between calls, so the colour is set in both cases: dark red with
    // a warning, the disabled grey with notes alone. Otherwise the red of an earlier result would
    // remain.
    QPalette palette = lbResultNotes->palette();
    palette.setColor(QPalette::WindowText, warnings.empty()
                                               ? QApplication::palette().color(QPalette::Disabled, QPalette::WindowText)
                                               : QColor(128, 0, 0));
    lbResultNotes->setPalette(palette);
    UpdateAverageView();
    UpdateButtons();
}

void TIFMainForm::DrawEmptyResultViews()
{
    // Each empty picture names what it will show, so that the five are told apart.
    const std::pair<TImage*, const char*> views[] = {{ImageMap, "Wavefront map"},
                                                     {ImageProfile, "Cross-sections"},
                                                     {ImagePSF, "PSF"},
                                                     {ImageMTF, "MTF"},
                                                     {ImageZernike, "Zernike coefficients"}};
    for (const auto& [view, title] : views)
        FGallery.DrawPlaceholder(view, std::string(title) + " - no result yet");
}

// Draws the row and the column through the middle of the map over one radius axis. That needs a
// square map and a mask of the same size, as one index k runs along both; an empty or different
// map gives a placeholder.
void TIFMainForm::DrawResultProfile(const TDoubleImage& map, const TByteMask& mask)
{
    const int32_t n = map.Width();
    if (n <= 0 || map.Height() != n || mask.Width() != n || mask.Height() != n)
    {
        FGallery.DrawPlaceholder(ImageProfile, "");
        return;
    }
    // With an even n no cell lies exactly in the middle, and c is the one just past it: for n = 4,
    // c = 2, whose centre is at 0.25 on the axis.
    const int32_t c = n / 2;
    const size_t count = size_t(n);
    TDoubleVector x(count), horizontal(count), vertical(count);
    // NaN stands for cells outside the mask. It keeps the three vectors equally long without
    // passing off a height of 0 as measured.
    const double gap = std::numeric_limits<double>::quiet_NaN();
    for (int32_t k = 0; k < n; ++k)
    {
        // Maps cell centres to the range -1 to 1, hence the 0.5: n = 4 gives -0.75, -0.25, 0.25
        // and 0.75. In the vertical section -0.75 is the first row.
        x[size_t(k)] = (k + 0.5) / n * 2 - 1;
        horizontal[size_t(k)] = mask[c][k] ? map[c][k] : gap;
        vertical[size_t(k)] = mask[k][c] ? map[k][c] : gap;
    }
    framework::TGraphSeriesArray series(2);
    framework::MakeGraphSeries(series[0], x, horizontal, platform::clBlue, framework::TSeriesStyle::ssLine,
                               "horizontal");
    framework::MakeGraphSeries(series[1], x, vertical, platform::clRed, framework::TSeriesStyle::ssLine, "vertical");
    framework::TGraphOptions options;
    framework::InitGraphOptions(options, "Cross-sections", "radius", "nm");
    framework::DrawXYChart(ImageProfile, series, options);
}

void TIFMainForm::DrawResultOptics()
{
    // FOptics has an Ok of its own, so the PSF and MTF can be absent although FResult is valid.
    if (!FOptics.Ok)
    {
        FGallery.DrawPlaceholder(ImagePSF, "PSF not available");
        FGallery.DrawPlaceholder(ImageMTF, "MTF not available");
        return;
    }
    framework::DrawPsfImage(ImagePSF, FOptics.PsfCrop, "PSF (Strehl " + Fixed(FOptics.Strehl, 3) + ")");
    framework::TGraphSeriesArray series(2);
    framework::MakeGraphSeries(series[0], FOptics.MtfFreq, FOptics.PerfectMtf, platform::clGray,
                               framework::TSeriesStyle::ssDash, "perfect");
    framework::MakeGraphSeries(series[1], FOptics.MtfFreq, FOptics.Mtf, platform::clBlue,
                               framework::TSeriesStyle::ssLine, "measured");
    framework::TGraphOptions options;
    framework::InitGraphOptions(options, "MTF", "spatial frequency / cut-off", "MTF");
    // An MTF is normalised to 1 at frequency zero. The fixed axis from 0 to 1 lets the curves of
    // different measurements be compared by eye.
    options.FixedY = true;
    options.YMin = 0;
    options.YMax = 1;
    framework::DrawXYChart(ImageMTF, series, options);
}

// The bars are indexed by ANSI place in both modes. In Fringe mode the values are converted and
// then moved to these places, so the drawing call is the same.
void TIFMainForm::DrawResultZernike()
{
    const TIFResult& r = FResult;
    const bool fringe = FMeas.Options.ShowFringe;
    TDoubleVector values = r.Wavefront.Coefs;
    // A standard error needs at least two interferograms; with one, the empty vector means no
    // error bars.
    TDoubleVector errors = r.UsedCount > 1 ? r.CoefStdErr : TDoubleVector();
    if (fringe)
    {
        // Each Fringe term stands at the ANSI place of its (n, m); they have no error bars.
        const TDoubleVector terms = framework::AnsiToFringeCoefficients(r.Wavefront.Coefs);
        // The vector keeps its length but loses its ANSI values. Places without a Fringe term
        // would otherwise still show ANSI coefficients among the Fringe ones.
        std::fill(values.begin(), values.end(), 0.0);
        for (int32_t j = 1; j <= 37; ++j)
        {
            int32_t n = 0, m = 0;
            if (!framework::FringeZernikeNM(j, n, m))
                continue;
            // In the standard ANSI order the index is (n(n + 2) + m) / 2. Fringe term 9 is (4, 0),
            // so it goes to place 12, and values[12] takes terms[8] because j counts from 1.
            const int32_t k = framework::AnsiZernikeIndex(n, m);
            // High Fringe terms can lie beyond the fitted ANSI set: term 37 is (12, 0) with ANSI
            // index 84, so it is left out when there are fewer than 85 coefficients.
            if (k >= 0 && size_t(k) < values.size())
                values[size_t(k)] = terms[size_t(j - 1)];
        }
        errors.clear();
    }
    framework::DrawZernikeBars(ImageZernike, values, errors, r.RemovedTerms, 0, fringe,
                               r.AnnularObstruction > 0 ? "Annular Zernike coefficients" : "Zernike coefficients",
                               "nm");
}

void TIFMainForm::cbMapKindChange()
{
    if (!FUpdating)
        UpdateResultView();
}

void TIFMainForm::ShowNoReliability()
{
    // Goes back to the application's palette, as the panel would otherwise keep the colour of the
    // last result.
    pnReliability->setPalette(QApplication::palette());
    lbReliability->setText("No result yet - add interferograms and press Analyze.");
}

void TIFMainForm::ShowReliability()
{
    const TIFResult& r = FResult;
    QPalette palette = pnReliability->palette();
    palette.setColor(QPalette::Window, platform::ColorToQColor(ReliabilityColor(r.Reliability)));
    pnReliability->setPalette(palette);
    // Turns the list of checks into one line: "- A\r\n- B\r\n" becomes "A; B; ", is trimmed to "A;
    // B;" and loses the last semicolon below. "\r\n" is replaced before "\n", or a stray "\r"
    // would stay in the text.
    std::string reasons = platform::ReplaceAll(r.Checks, "- ", "");
    reasons = platform::ReplaceAll(platform::ReplaceAll(reasons, "\r\n", "; "), "\n", "; ");
    reasons = platform::Trim(reasons);
    if (!reasons.empty() && reasons.back() == ';')
        reasons.pop_back();
    // The RMS is also given as a fraction of the wavelength: 632.8 nm with an RMS of 20 nm shows
    // as lambda/31.6. The lower bound of 1e-9 in the quotient prevents a division by zero for a
    // perfect map.
    const double wl = FMeas.Optics.WavelengthNm;
    lbReliability->setText(
        Q(platform::Format("Reliability %s - %s.   RMS %s nm (lambda/%s), PV %s nm, Strehl %s",
                           {IFReliabilityName(r.Reliability), reasons, Fixed(r.RmsNm, 1),
                            Fixed(wl / std::max(r.RmsNm, 1e-9), 1), Fixed(r.FitPvNm, 1), Fixed(r.Strehl, 3)})));
}

// Refills the phase list and FPhaseMap together: FPhaseMap[entry] is the index of the item behind
// that entry. If item 1 of 0 to 2 is an imported wavefront, the map is {0, 2}, and the second
// entry is labelled "3: ...".
void TIFMainForm::FillPhaseImages()
{
    const int32_t chosen = cbPhaseImage->currentIndex();
    // Remembers the item, not the entry, because entries shift when items gain or lose their maps.
    // It has to be read before the map and the list are cleared.
    const int32_t previous = chosen >= 0 && size_t(chosen) < FPhaseMap.size() ? FPhaseMap[size_t(chosen)] : -1;
    FPhaseMap.clear();
    // Clearing, filling and selecting each raise change signals. With FUpdating set,
    // cbPhaseImageChange ignores them and does not draw from a half-filled FPhaseMap.
    FUpdating = true;
    try
    {
        cbPhaseImage->clear();
        // The first entry is chosen if the item shown before is no longer in the list.
        int32_t selection = 0;
        for (size_t i = 0; i < FPhase.size() && i < FMeas.Items.size(); ++i)
        {
            const TIFPhaseResult& phase = FPhase[i];
            // A wavefront read from a file has no phase maps.
            if (!phase.Ok || phase.IsImportedWft)
                continue;
            const std::string name = ShortName(FMeas.Items[i]);
            const int32_t number = int32_t(i) + 1;
            // The size before push_back is the index this entry is about to get.
            if (int32_t(i) == previous)
                selection = int32_t(FPhaseMap.size());
            FPhaseMap.push_back(int32_t(i));
            cbPhaseImage->addItem(Q(
                phase.IsPSI ? platform::Format("PSI series of %d frames (%d: %s ...)", {phase.FrameCount, number, name})
                            : platform::Format("%d: %s", {number, name})));
        }
        if (cbPhaseImage->count() > 0)
            cbPhaseImage->setCurrentIndex(selection);
    }
    catch (...)
    {
        // Without this reset an exception would leave FUpdating set, and later choices in the
        // combo boxes would be ignored.
        FUpdating = false;
        throw;
    }
    FUpdating = false;
    // The signals were suppressed, so the page is redrawn here once. An empty list leaves index
    // -1, for which UpdatePhaseView draws placeholders.
    UpdatePhaseView();
}

void TIFMainForm::cbPhaseImageChange()
{
    if (!FUpdating)
        UpdatePhaseView();
}

// Finds the phase result behind the chosen entry and passes it to the drawing method for its kind,
// PSI or Fourier.
void TIFMainForm::UpdatePhaseView()
{
    if (QWidget* shown = PageMain->currentWidget(); shown && shown != tsPhase && tsPhase->size() != shown->size())
        tsPhase->resize(shown->size());
    ArrangeControls(tsPhase);
    const int32_t chosen = cbPhaseImage->currentIndex();
    const int32_t item = chosen >= 0 && size_t(chosen) < FPhaseMap.size() ? FPhaseMap[size_t(chosen)] : -1;
    // The index is checked against FPhase as it is now, not as it was when the list was filled.
    if (item < 0 || size_t(item) >= FPhase.size() || !FPhase[size_t(item)].Ok)
    {
        // The order of PhaseTitles is fixed: spectrum, wrapped phase, contrast, unwrapped phase.
        // DrawPhaseMaps and its callers address the titles by these numbers.
        PhaseTitles = {"Spectrum - analyse the interferograms first.", "Wrapped phase", "Fringe contrast",
                       "Unwrapped phase"};
        TImage* const views[] = {ImageSpectrum, ImageWrapped, ImageModulation, ImageUnwrapped};
        for (size_t k = 0; k < 4; ++k)
            FGallery.DrawPlaceholder(views[k], PhaseTitles[k]);
        lbPhaseInfo->clear();
        return;
    }
    const TIFPhaseResult& r = FPhase[size_t(item)];
    if (r.IsPSI)
        DrawPsiPhase(r);
    else
        DrawFourierPhase(r);
}

// The contrast and the unwrapped phase of both methods, and the wrapped phase under its title.
void TIFMainForm::DrawPhaseMaps(const TIFPhaseResult& r, const std::string& wrappedTitle)
{
    // Sets titles 1 to 3. The resize keeps element 0, which both callers fill before they call
    // this.
    PhaseTitles.resize(4);
    PhaseTitles[1] = wrappedTitle;
    framework::DrawMapWithScale(ImageWrapped, r.Phase, r.Mask, wrappedTitle, framework::TMapPalette::mpGray, "rad",
                                true);
    PhaseTitles[2] = platform::Format("Fringe contrast (mean %.2f)", {r.MeanContrast});
    framework::DrawMapWithScale(ImageModulation, r.Contrast, r.Mask, PhaseTitles[2], framework::TMapPalette::mpJet, "",
                                false);
    if (r.Unwrapped.Width() <= 0)
    {
        PhaseTitles[3] = "Unwrapped phase";
        FGallery.DrawPlaceholder(ImageUnwrapped, PhaseTitles[3]);
        return;
    }
    // Cells at unwrapping errors are left out and show white.
    TByteMask unwrapped = r.Mask.Clone();
    // Works on a clone of the mask, since the result is drawn again later. With an error mask of
    // another size, or none, the pupil mask alone decides what is shown.
    if (r.ErrorMask.Width() == unwrapped.Width() && r.ErrorMask.Height() == unwrapped.Height())
        for (int32_t y = 0; y < unwrapped.Height(); ++y)
            for (int32_t x = 0; x < unwrapped.Width(); ++x)
                if (r.ErrorMask[y][x])
                    unwrapped[y][x] = 0;
    PhaseTitles[3] = platform::Format("Unwrapped phase - %d error pixels (white)", {r.UnwrapErrors});
    framework::DrawMapWithScale(ImageUnwrapped, r.Unwrapped, unwrapped, PhaseTitles[3], framework::TMapPalette::mpJet,
                                "rad", false);
}

// Shows the part of the spectrum around its centre that holds both sidebands, with the filter
// regions as circles, and then the maps shared with PSI.
void TIFMainForm::DrawFourierPhase(const TIFPhaseResult& r)
{
    PhaseTitles.assign(4, std::string());
    const int32_t n = r.FFTSize, c = n / 2;
    if (n > 0 && r.Spectrum.Width() == n && r.Spectrum.Height() == n)
    {
        // The distance from the centre of the spectrum to the far edge of the sideband window.
        const double reach = std::sqrt(r.CarrierX * r.CarrierX + r.CarrierY * r.CarrierY) + r.WindowRadius;
        // Carrier (30, 40) with a window of 22 reaches 72, and 1.6 times that, rounded up, is 116.
        // An FFT of 512 is then cropped to 232 x 232, while one of 128 is limited to its half of
        // 64. NaN and huge values are caught first, because converting them to int32_t is
        // undefined.
        const int32_t h = std::max(16, int32_t(std::ceil(1.6 * (std::isfinite(reach) ? std::min(reach, 1e6) : 0.0))));
        const int32_t half = std::min(n / 2, h);
        TDoubleImage crop(2 * half, 2 * half);
        for (int32_t i = 0; i < 2 * half; ++i)
        {
            // Row c of the spectrum lands at index half of the crop, and so does column c. The
            // overlay circles below count on this origin.
            const double* row = r.Spectrum[std::clamp(c - half + i, 0, n - 1)];
            for (int32_t j = 0; j < 2 * half; ++j)
                crop[i][j] = row[std::clamp(c - half + j, 0, n - 1)];
        }
        framework::TGrayOverlay overlay;
        // The spectrum of a real image is symmetric about its centre, so the sideband at +carrier
        // has a twin at -carrier. Green marks the first, yellow its twin and red the region around
        // the centre.
        framework::AddOverlayCircle(overlay, platform::clLime, half + r.CarrierX, half + r.CarrierY, r.WindowRadius);
        framework::AddOverlayCircle(overlay, platform::clYellow, half - r.CarrierX, half - r.CarrierY, r.WindowRadius);
        framework::AddOverlayCircle(overlay, platform::clRed, half, half, r.DCRadiusPx);
        PhaseTitles[0] = platform::Format("Spectrum (log), centre %d x %d of FFT %d x %d", {2 * half, 2 * half, n, n});
        framework::DrawGrayOverlay(ImageSpectrum, crop, PhaseTitles[0], overlay, false, true, 0.5, 99.8, 1, 0, 0);
    }
    else
    {
        PhaseTitles[0] = "Spectrum - analyse the interferograms first.";
        FGallery.DrawPlaceholder(ImageSpectrum, PhaseTitles[0]);
    }
    DrawPhaseMaps(r, std::string("Wrapped phase") + (r.Refined ? " (residual of the second pass)" : ""));
    // Saturated is a fraction and is multiplied by 100 for the text: 0.012 shows as 1.2 %.
    lbPhaseInfo->setText(Q(platform::Format(
        "Carrier %.1f fringes across the pupil at %.0f deg; sideband window radius %.1f%s, DC region %.1f spectrum px "
        "(FFT %d, binning %d); mean contrast %.2f, saturated %.1f %%; unwrapping errors %d px, residues %d.",
        {r.CarrierFringes, r.CarrierAngle, r.WindowRadius, std::string(r.WindowNarrowed ? " (narrowed: noise)" : ""),
         r.DCRadiusPx, n, r.Binning, r.MeanContrast, 100 * r.Saturated, r.UnwrapErrors, r.Residues})));
    lbPhaseHelp->setText(
        Q(platform::Trim(ItemQualityText(r) +
                         " Spectrum: sideband window (green), DC region (red); pixels at unwrapping errors white.")));
}

// A PSI series has no spectrum, so the first picture is a placeholder whose title lists the phase
// steps. The other three come from DrawPhaseMaps.
void TIFMainForm::DrawPsiPhase(const TIFPhaseResult& r)
{
    std::string entered, estimated;
    for (size_t k = 0; k < r.StepsEstimated.size(); ++k)
    {
        // A step that was not entered is missing or NaN and shows as "?", which keeps both lists
        // aligned: 0, NaN, 180 reads "0.0 ? 180.0".
        const bool known = k < r.StepsEntered.size() && std::isfinite(r.StepsEntered[k]);
        entered += known ? Fixed(r.StepsEntered[k], 1) + " " : std::string("? ");
        estimated += Fixed(r.StepsEstimated[k], 1) + " ";
    }
    entered = platform::Trim(entered);
    estimated = platform::Trim(estimated);
    PhaseTitles.assign(4, std::string());
    PhaseTitles[0] = "PSI series - no spectrum. Steps entered: " + entered + " deg; estimated: " + estimated + " deg.";
    FGallery.DrawPlaceholder(ImageSpectrum, PhaseTitles[0]);
    DrawPhaseMaps(r, "Wrapped phase (PSI)");
    std::string info =
        platform::Format("PSI: %d frames, %s; steps estimated %s deg", {r.FrameCount, r.MethodText, estimated});
    // Without a finite scale there is nothing to compare the entered steps with, so the residual
    // is left out as well.
    if (std::isfinite(r.StepScale))
        info += platform::Format(" (real / entered steps %.3f, residual %.1f deg)", {r.StepScale, r.StepResidual});
    if (!r.StepsConverged)
        info += " - the estimate did not converge";
    info += platform::Format("; frame shift %.1f px; mean contrast %.2f, saturated %.1f %%; unwrapping errors %d px, "
                             "residues %d.",
                             {r.FrameShift, r.MeanContrast, 100 * r.Saturated, r.UnwrapErrors, r.Residues});
    lbPhaseInfo->setText(Q(info));
    lbPhaseHelp->setText(Q(platform::Trim(ItemQualityText(r) + " Pixels at unwrapping errors white.")));
}

void TIFMainForm::UpdateAverageView()
{
    const TIFResult& r = FResult;
    lvAverage->clear();
    const size_t rows = r.Ok ? r.ItemIndex.size() : 0;
    if (rows == 0)
    {
        FGallery.DrawPlaceholder(ImageAstig, "Astigmatism of the interferograms - analyse several interferograms.");
        mmAverage->clear();
        return;
    }
    // A vector shorter than the list of items reads as 0, so a missing value does not stop the
    // page from being drawn.
    const auto at = [](const TDoubleVector& v, size_t i) { return i < v.size() ? v[i] : 0.0; };
    // Each row adds one value to both vectors of its pair, used or rejected. The pairs therefore
    // stay equally long and can serve as x and y of the plot.
    TDoubleVector used0, used45, rejected0, rejected45;
    for (size_t row = 0; row < rows; ++row)
    {
        const int32_t j = r.ItemIndex[row];
        const bool used = row < r.Used.size() && r.Used[row];
        std::string file = j >= 0 && size_t(j) < FMeas.Items.size() ? ShortName(FMeas.Items[size_t(j)]) : "";
        if (j >= 0 && size_t(j) < FPhase.size() && FPhase[size_t(j)].IsPSI)
            file = platform::Format("PSI series %d (%s ...)", {FMeas.Items[size_t(j)].Group, file});
        // The tree owns the entry from here on and deletes it at the next clear().
        auto* entry = new QTreeWidgetItem(lvAverage);
        entry->setText(0, QString::number(j + 1));
        entry->setText(1, Q(file));
        std::string status = used ? "used" : "rejected (outlier)";
        // The inversion is read back from the text of the warnings, so this wording has to match
        // the one written there; if it changes, ", inverted" silently disappears. The search uses
        // the plain short name because file may already read "PSI series ...".
        if (!file.empty() && j >= 0 && size_t(j) < FMeas.Items.size() &&
            r.Warnings.find(ShortName(FMeas.Items[size_t(j)]) + ": wavefront inverted to agree") != std::string::npos)
            status += ", inverted";
        entry->setText(2, Q(Fixed(at(r.ItemRotationDeg, row), 1)));
        entry->setText(3, Q(Fixed(at(r.ItemRmsNm, row), 1)));
        entry->setText(4, Q(Fixed(at(r.ItemAstig0, row), 1)));
        entry->setText(5, Q(Fixed(at(r.ItemAstig45, row), 1)));
        entry->setText(6, Q(status));
        (used ? used0 : rejected0).push_back(at(r.ItemAstig0, row));
        (used ? used45 : rejected45).push_back(at(r.ItemAstig45, row));
    }
    DrawAstigScatter(used0, used45, rejected0, rejected45);

    std::vector<std::string> lines;
    lines.push_back(platform::Format("Interferograms / series analysed: %d, used: %d, rejected: %d",
                                     {int32_t(rows), r.UsedCount, int32_t(r.Rejected.size())}));
    if (!std::isfinite(r.RmsStdErr))
        lines.push_back("Wavefront RMS " + Fixed(r.RmsNm, 1) + " nm (one interferogram - no scatter)");
    else
        lines.push_back("Wavefront RMS " + Fixed(r.RmsNm, 1) + " +- " + Fixed(r.RmsStdErr, 1) +
                        " nm (standard error from the scatter of the interferograms)");
    // The list's RMS comes from each interferogram's own Zernike terms, the wavefront RMS from the
    // averaged map: the two differ even for one interferogram, so the page says which is which.
    lines.push_back("RMS in the list: the Zernike terms of each interferogram; wavefront RMS: the averaged map, "
                    "as on the Result page");
    const auto magnitude = [](double a0, double a45) { return std::hypot(a0, a45); };
    // Astigmatism repeats after 180 deg, so its two components form a vector at twice the axis
    // angle, hence the half. (0, 10) gives 45 deg, (-10, 0) gives 90 deg; axes run from -90 to 90.
    const auto angle = [](double a0, double a45) { return std::atan2(a45, a0) / 2 * 180 / std::numbers::pi; };
    // If no separation was fitted, the text says so when RemoveStandAstig asked for one; otherwise
    // the subject is not mentioned.
    if (r.StandAstigFitted)
    {
        lines.push_back(
            "Astigmatism of the stand / interferometer: " + Fixed(magnitude(r.StandAstig0, r.StandAstig45), 1) +
            " nm RMS at " + Fixed(angle(r.StandAstig0, r.StandAstig45), 0) + " deg (0 deg " + Fixed(r.StandAstig0, 1) +
            ", 45 deg " + Fixed(r.StandAstig45, 1) + " nm)");
        lines.push_back("Astigmatism of the optics: " + Fixed(magnitude(r.OpticsAstig0, r.OpticsAstig45), 1) +
                        " nm RMS at " + Fixed(angle(r.OpticsAstig0, r.OpticsAstig45), 0) +
                        " deg (frame of the optics, rotation 0)");
        if (std::isfinite(r.StandFitResidual))
            lines.push_back("Residual of the fit: " + Fixed(r.StandFitResidual, 1) + " nm RMS");
    }
    else if (FMeas.Options.RemoveStandAstig)
        lines.push_back(
            "Astigmatism of the stand not separated (needs rotations of the optics differing by 45 or 90 deg).");
    const std::string warnings = platform::TrimRight(r.Warnings);
    if (!warnings.empty())
    {
        lines.push_back("");
        lines.push_back(warnings);
    }
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    mmAverage->setPlainText(Q(text));
}

// Plots each interferogram as a point with its two astigmatism components as coordinates, together
// with the circle of the fit if there is one.
void TIFMainForm::DrawAstigScatter(const TDoubleVector& used0, const TDoubleVector& used45,
                                   const TDoubleVector& rejected0, const TDoubleVector& rejected45)
{
    const TIFResult& r = FResult;
    framework::TGraphSeriesArray series;
    const auto add = [&](const TDoubleVector& x, const TDoubleVector& y, platform::TColor color,
                         framework::TSeriesStyle style, const std::string& name)
    {
        // Empty series are dropped, so no name stands for points that do not exist.
        if (x.empty())
            return;
        series.emplace_back();
        framework::MakeGraphSeries(series.back(), x, y, color, style, name);
    };
    if (r.StandAstigFitted)
    {
        // The astigmatism of the optics turns with them while that of the stand stays. The
        // measured points therefore lie on a circle around the stand's value, with the magnitude
        // of the optics' astigmatism as radius.
        const double radius = std::hypot(r.OpticsAstig0, r.OpticsAstig45);
        TDoubleVector cx, cy;
        // The points are 2 deg apart, from 2 to 362 deg. The last falls on the first and closes
        // the line.
        for (int32_t m = 0; m <= 180; ++m)
        {
            const double t = 2 * std::numbers::pi * (m + 1) / 180;
            cx.push_back(r.StandAstig0 + radius * std::cos(t));
            cy.push_back(r.StandAstig45 + radius * std::sin(t));
        }
        add(cx, cy, platform::clGray, framework::TSeriesStyle::ssLine, "fitted circle");
        add({r.StandAstig0}, {r.StandAstig45}, platform::clRed, framework::TSeriesStyle::ssPoints, "stand (centre)");
    }
    add(used0, used45, platform::clBlue, framework::TSeriesStyle::ssPoints, "interferograms");
    add(rejected0, rejected45, platform::clMaroon, framework::TSeriesStyle::ssPoints, "rejected");
    // Starting at 1 keeps the axes from collapsing when all values are 0. A NaN coordinate changes
    // nothing, since std::max(largest, NaN) returns largest.
    double largest = 1;
    for (const framework::TGraphSeries& s : series)
    {
        for (const double v : s.X)
            largest = std::max(largest, std::abs(v));
        for (const double v : s.Y)
            largest = std::max(largest, std::abs(v));
    }
    framework::TGraphOptions options;
    framework::InitGraphOptions(options, "Astigmatism as measured", "astigmatism 0 deg [nm]",
                                "astigmatism 45 deg [nm]");
    options.FixedX = options.FixedY = true;
    // A quarter of the largest coordinate as margin, so that a single point (or the outermost
    // one) stands inside the plot rather than on its frame.
    options.XMin = options.YMin = -1.25 * largest;
    // Both axes get the same limits around zero: a largest coordinate of 40 nm gives -50 to 50.
    options.XMax = options.YMax = 1.25 * largest;
    framework::DrawXYChart(ImageAstig, series, options);
}

} // namespace interferogram

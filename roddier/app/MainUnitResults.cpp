// The results display of the main window: the displayed map and its mode filter, the RMS, PV and
// Strehl labels, the reliability label, the coefficient grid, the wavefront map, the synthetic
// interferogram, the horizontal profile and (through the results controller) the PSF, the
// Ronchigram and the MTF. Every result source ends in RefreshResultViews, which draws each view of
// the result once.
#include "platform/classlib/Exception.h"
#include "platform/classlib/Format.h"
#include "roddier/app/MainUnit.h"
#include "roddier/core/WavefrontProfileUnit.h"
#include "roddier/field/ui/SupersampledViewRender.h"
#include "roddier/shared/ResultsPicture.h"
#include "roddier/shared/RoddierProfiler.h"
#include "roddier/shared/RoddierZernike.h"
#include "roddier/views/ResultsUnit.h"
#include "roddier/views/WavefrontProfilePlot.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSignalBlocker>
#include <algorithm>
#include <cmath>

namespace roddier
{

namespace
{

// Qt widgets take QString while the rest of the program uses std::string; the bytes are taken as
// UTF-8.
QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The default stands in only for text that does not parse; a typed 0 or negative number comes back
// as it is, so callers that need a positive value must test for it themselves.
double EditValue(const QLineEdit* edit, double defaultValue)
{
    return ParseFloatDefault(edit->text().toStdString(), defaultValue);
}

// 0xBBGGRR background of the reliability label by level.
platform::TColor ReliabilityColour(TRoddierReliability level)
{
    // The hex digits are blue, green, red: 0xA8DCFF is red FF, green DC, blue A8. A level without
    // a case of its own gets the reddish default, so an unexpected value is not shown as a good
    // one.
    switch (level)
    {
    case TRoddierReliability::rrLimited:
        return 0xA8DCFF;
    case TRoddierReliability::rrNormal:
        return 0xD8F2D8;
    case TRoddierReliability::rrHigh:
        return 0xB8EBB8;
    default:
        return 0xB4B4FF;
    }
}

// The renderers need a map of at least 2 x 2 with a mask of its size, finite values and at least
// one pupil sample; anything else is refused with a message before any work is done.
void CheckShownMap(const TWavefrontResult& shown, bool modal)
{
    // The map checked must be the one the view goes on to draw: the FilteredMap slot when modal is
    // set, else the raw wavefront.
    ValidateWavefront(modal ? shown.FilteredMap : shown.Wavefront, shown.Mask);
    // The first sample that is not zero ends the search, so the exception below is reached only
    // when the whole mask is zero.
    for (int32_t y = 0; y < shown.Mask.Height(); ++y)
        for (int32_t x = 0; x < shown.Mask.Width(); ++x)
            if (shown.Mask[y][x] != 0)
                return;
    throw platform::Exception("The pupil mask is empty.");
}

// One bit for each view, combined in PendingRedraws: 5 means that the map and the profile wait
// while the interferogram is up to date. The same values tell OnResultViewDrawn which view was
// drawn.
constexpr int32_t RedrawMap = 1, RedrawInterferogram = 2, RedrawProfile = 4;

} // namespace

void TMainForm::ConnectResultHandlers()
{
    // Must exist before a handler can run, because RefreshResultViews and the deferral methods use
    // AdvancedResults without testing it.
    AdvancedResults = new TAdvancedResultsController(this, ImagePSF, ImageRonchigram, ImageMTF, tbRonchiDensity,
                                                     tbRonchiDefocus, lbRonchiDensity, lbRonchiDefocus);
    // Handlers of controls report their failure like an action does.
    auto guarded = [this](const char* caption, void (TMainForm::*handler)())
    {
        // Caption and handler are captured by value since the returned function outlives this
        // call; the caption is a bare pointer, so pass only string literals.
        return [this, caption, handler]
        {
            // Qt does not support exceptions that leave a slot, so each one derived from
            // std::exception ends here as a message box.
            try
            {
                (this->*handler)();
            }
            catch (const std::exception& e)
            {
                ShowMessageBox(caption, e.what(), TMsgDlgType::mtError);
            }
        };
    };
    // A filter or a map the views cannot draw with the instrument as typed is refused before anything
    // changes: the control goes back to what is shown, and the instrument's refusal names the field.
    connect(cbMapKind, &QComboBox::currentIndexChanged, this,
            [this, change = guarded("Map kind", &TMainForm::cbMapKindChange)]
            {
                // The combo box has already changed when its signal arrives, so refusing means
                // setting it back rather than preventing the change.
                if (ViewInstrumentRefused())
                {
                    // Without the blocker, setting the index back would emit the signal again and
                    // run this handler a second time.
                    const QSignalBlocker quiet(cbMapKind);
                    cbMapKind->setCurrentIndex(ShownMapKindIndex);
                    return;
                }
                // Recorded only once the change is accepted; this is the index that a later
                // refusal returns to.
                ShownMapKindIndex = cbMapKind->currentIndex();
                change();
            });
    // A box has just two states, so its former one is !checked and nothing like ShownMapKindIndex
    // has to be kept.
    for (QCheckBox* box : {cbRemoveTilt, cbRemoveDefocus, cbRemoveComa, cbRemoveSpherical, cbRemoveAstigmatism})
        connect(box, &QCheckBox::toggled, this,
                [this, box, change = guarded("Mode filter", &TMainForm::cbWavefrontModeChange)](bool checked)
                {
                    if (ViewInstrumentRefused())
                    {
                        const QSignalBlocker quiet(box);
                        box->setChecked(!checked);
                        return;
                    }
                    change();
                });
    // The form's event filter now sees the events of these three images before the images do.
    for (TImage* image : {ImageWavefront, ImageInterferogram, ImageWavefrontProfile})
        image->installEventFilter(this);
}

// Returns true when the caller must undo its change; the user has then already been told why.
bool TMainForm::ViewInstrumentRefused()
{
    // Without a result nothing would be drawn, so the controls may change whatever the instrument
    // fields hold.
    if (!ResultValid)
        return false;
    TRoddierInstrument instrument;
    int32_t sign = 1;
    std::string message;
    // Only the verdict and the message matter here; the instrument and sign just read are dropped.
    if (ReadInstrument(instrument, sign, message))
        return false;
    RefuseInstrument(message);
    return true;
}

TWavefrontMapKind TMainForm::DisplayedMapKind() const
{
    // The index is cast directly, so the items of the combo box must stand in the order of the
    // enum. No selection (-1) becomes 0, and an index of 7 would become 3.
    return TWavefrontMapKind(std::clamp(cbMapKind->currentIndex(), 0, 3));
}

// Returns a copy of the result ready for drawing and tells the caller which slot to draw:
// Wavefront for the raw kind, FilteredMap for the others. Corrected and residual maps are put into
// FilteredMap, so that the renderers need no more than this one flag.
TWavefrontResult TMainForm::SelectDisplayedMap(bool& usesModalSlot)
{
    // A copy, because the slot may be overwritten below while Result must keep its own filtered
    // map.
    TWavefrontResult shown = Result;
    const TWavefrontMapKind kind = DisplayedMapKind();
    usesModalSlot = kind != TWavefrontMapKind::wmkRaw;
    if (kind == TWavefrontMapKind::wmkCorrected || kind == TWavefrontMapKind::wmkResidual)
    {
        TDoubleImage map;
        std::string error;
        // On failure the copy still holds the filtered map of Result and the flag stays true, so
        // the views have a map to draw and the status line says which.
        if (BuildWavefrontMap(Result, kind, map, error))
            shown.FilteredMap = std::move(map);
        else
            SetStatus("Selected map not available (" + error + "); the Zernike map is shown.");
    }
    return shown;
}

double TMainForm::TestWavelengthNm() const
{
    // Text that does not parse gives 555, and so does a number that is not positive: "-3" becomes
    // 555. The labels can therefore divide by the result.
    const double lambda = EditValue(edWavelengthNm, 555);
    return lambda > 0 ? lambda : 555;
}

void TMainForm::RefreshResultViews()
{
    if (!ResultValid)
        return;
    UpdateReliability();
    // Passing the stored statistics back in rebuilds the label with the current reliability and
    // keeps its second part.
    ShowReliability(StatisticsText);
    // The labels first: they re-lay the results header, and the pictures are drawn at the sizes
    // that leaves them. The optical views last: their checks raise, and the wavefront views
    // show the result then all the same.
    ShowQualityLabels();
    ShowWavefrontMap();
    ShowInterferogram();
    ShowProfile();
    UpdateOpticalViews();
}

void TMainForm::ShowWavefrontMap()
{
    TProfileScope phase(TProfilePhase::ppDrawWavefront);
    bool modal = false;
    const TWavefrontResult shown = SelectDisplayedMap(modal);
    // Checked before deferring, so that an unusable map raises at once and not later when the held
    // back views are drawn.
    CheckShownMap(shown, modal);
    if (DeferView(RedrawMap))
        return;
    RenderWavefrontView(shown, ImageWavefront, modal, Calibration.Obstruction);
    // Comes after the rendering, so that a render that raises does not mark the view as drawn.
    ViewDrawn(RedrawMap);
    if (OnResultViewDrawn)
        OnResultViewDrawn({RedrawMap, modal, Calibration.Obstruction, {}});
}

void TMainForm::ShowQualityLabels()
{
    TProfileScope phase(TProfilePhase::ppDrawResults);
    ShowZernikeTable(Result, GridCoefficients);
    const double lambda = TestWavelengthNm();
    // Mean star figures take precedence over the displayed map; while they are valid, the map kind
    // and the mode filter do not alter these three labels.
    if (StarMeansValid)
    {
        // The second figure is the same RMS in test wavelengths: 55.5 nm at 555 nm reads 0.100
        // lambda.
        LabelResultRMS->setText(
            Q(platform::Format("Mean star RMS: %.3f nm (%.3f lambda)", {StarMeanRms, StarMeanRms / lambda})));
        LabelResultPV->setText(
            Q(platform::Format("Mean star PV: %.3f nm (%.3f lambda)", {StarMeanPv, StarMeanPv / lambda})));
        LabelStrehl->setText(Q(platform::Format("Mean star SR: %.4f (N=%d)", {StarMeanStrehl, StarCount})));
    }
    else
    {
        bool modal = false;
        const TWavefrontResult shown = SelectDisplayedMap(modal);
        double rms = 0, pv = 0;
        // When the shown map yields no figures, those stored with the filtered map are used, so
        // the labels are filled either way.
        if (!MapRmsPv(shown, modal, rms, pv))
        {
            rms = Result.FilteredRms;
            pv = Result.FilteredPv;
        }
        LabelResultRMS->setText(
            Q(platform::Format("RMS of displayed modes: %.3f nm (%.3f lambda)", {rms, rms / lambda})));
        LabelResultPV->setText(Q(platform::Format("PV of displayed modes: %.3f nm (%.3f lambda)", {pv, pv / lambda})));
        // Taken from the RMS just shown, so it follows the displayed map and the typed wavelength.
        LabelStrehl->setText(Q(platform::Format("Strehl ratio (SR): %.3f", {StrehlFromRms(rms, lambda)})));
    }
    LabelResultScale->setText(Q(RoddierCalibrationText(Calibration)));
    LayoutPages();
}

void TMainForm::ShowInterferogram()
{
    TProfileScope phase(TProfilePhase::ppDrawOther);
    TInterferogramOptions options;
    // The defaults go in first; the two fields set next would otherwise be overwritten.
    InterferogramDefaults(options);
    options.WavelengthNm = TestWavelengthNm();
    options.DoublePass = cbAutocolimation->isChecked();
    bool modal = false;
    const TWavefrontResult shown = SelectDisplayedMap(modal);
    CheckShownMap(shown, modal);
    if (DeferView(RedrawInterferogram))
        return;
    RenderInterferogramView(shown, ImageInterferogram, options, modal, Calibration.Obstruction);
    ViewDrawn(RedrawInterferogram);
    if (OnResultViewDrawn)
        OnResultViewDrawn({RedrawInterferogram, modal, Calibration.Obstruction, options});
}

void TMainForm::ShowProfile()
{
    TProfileScope phase(TProfilePhase::ppDrawOther);
    bool modal = false;
    const TWavefrontResult shown = SelectDisplayedMap(modal);
    CheckShownMap(shown, modal);
    if (DeferView(RedrawProfile))
        return;
    TWavefrontProfile profile;
    WavefrontSectionProfile(modal ? shown.FilteredMap : shown.Wavefront, shown.Mask, profile, -1);
    DrawWavefrontProfile(profile, ImageWavefrontProfile, "Horizontal wavefront profile");
    ViewDrawn(RedrawProfile);
    if (OnResultViewDrawn)
        OnResultViewDrawn({RedrawProfile, modal, Calibration.Obstruction, {}});
}

void TMainForm::UpdateOpticalViews()
{
    if (!ResultValid)
        return;
    // Unlike TestWavelengthNm this keeps a typed 0 or negative number, which is then refused
    // below: with 0 typed the labels use 555, while the optical views raise.
    const double lambda = EditValue(edWavelengthNm, 555);
    const double aperture = EditValue(edApertureMm, 0);
    const double focal = EditValue(edFocalLengthMm, 0);
    // The defocus comes from the first positive source: the field, the size of the calibration's
    // value, then that of the MultiFrame value. An empty field with a calibration of -2.5 gives
    // 2.5. Writing the test as !(x > 0) lets NaN fall through too.
    double defocus = EditValue(edDefocusMm, 0);
    if (!(defocus > 0))
        defocus = std::fabs(Calibration.DefocusMm);
    if (!(defocus > 0))
        defocus = std::fabs(MultiFrameDefocusMm);
    if (!(lambda > 0))
        throw platform::Exception("Test wavelength must be greater than zero.");
    if (!(aperture > 0))
        throw platform::Exception("Aperture must be greater than zero.");
    if (!(focal > 0))
        throw platform::Exception("Focal length must be greater than zero.");
    if (!(defocus > 0))
        throw platform::Exception("One-sided defocus must be greater than zero before calculating the Ronchigram.");
    bool modal = false;
    TWavefrontResult shown = SelectDisplayedMap(modal);
    AdvancedResults->SetResult(std::move(shown), modal, lambda, aperture, focal, defocus);
}

void TMainForm::ShowReliability(const std::string& statistics)
{
    // Without the label the call returns before the statistics are stored.
    QLabel* label = LabelMultiStatistics;
    if (!label)
        return;
    // Kept so that RefreshResultViews can show the same statistics again with a new reliability.
    StatisticsText = statistics;
    std::string text;
    QPalette palette = label->palette();
    if (ResultValid && !ReliabilityText.empty())
    {
        text = "Reliability: " + ReliabilityText;
        if (!statistics.empty())
            text += "\n" + statistics;
        palette.setColor(QPalette::Window, platform::ColorToQColor(ReliabilityColour(ReliabilityLevel)));
        label->setPalette(palette);
        label->setAutoFillBackground(true);
    }
    else
    {
        text = statistics;
        // The colour must go along with the reliability text, or statistics shown alone would keep
        // the background of an earlier result.
        label->setAutoFillBackground(false);
        label->setPalette(QPalette());
    }
    label->setText(Q(text));
    label->setToolTip(Q(text));
    // Hidden when there is nothing to say; the layout call comes last so that it works with the
    // final text and visibility.
    label->setVisible(!text.empty());
    LayoutPages();
}

std::string TMainForm::DisplayedMapTitle()
{
    const TWavefrontMapKind kind = DisplayedMapKind();
    std::string title = WavefrontMapKindName(kind);
    TDoubleImage map;
    std::string error;
    double rms = 0, pv = 0;
    // The figures are added only when the map can be built and measured; otherwise the title is
    // the bare name of the kind and the error is dropped.
    if (BuildWavefrontMap(Result, kind, map, error) && MaskedMapMetrics(map, Result.Mask, rms, pv))
        title += platform::Format(" - RMS %.3f nm, PV %.3f nm", {rms, pv});
    return title;
}

std::string TMainForm::DisplayedMapNote()
{
    std::string text;
    WavefrontMapsReport(text, Result, DisplayedMapKind(),
                        "Displayed map, RMS/PV/Strehl, profile, interferogram, PSF/MTF, PDF report and DFTFringe "
                        "export use",
                        "");
    return text;
}

void TMainForm::cbMapKindChange()
{
    const TWavefrontMapKind kind = DisplayedMapKind();
    // The mode boxes are enabled for these two kinds only. This is set even without a result,
    // where the call below returns at once.
    const bool on = kind == TWavefrontMapKind::wmkCorrected || kind == TWavefrontMapKind::wmkModal;
    // The element type is spelled out because the label and the check boxes have different pointer
    // types, from which none could be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{lbModes, cbRemoveTilt, cbRemoveDefocus, cbRemoveComa,
                                                      cbRemoveSpherical, cbRemoveAstigmatism})
        w->setEnabled(on);
    cbWavefrontModeChange();
}

void TMainForm::cbWavefrontModeChange()
{
    if (!ResultValid)
        return;
    BeginCalcTiming("Mode filter change");
    // Ends the timing on each way out, also when RefreshResultViews raises on a missing aperture
    // or focal length.
    struct TEnd
    {
        TMainForm* form;
        ~TEnd() { form->EndCalcTiming(); }
    } end{this};
    // Astigmatism is passed before spherical, unlike the order of the boxes elsewhere; all
    // arguments are bool, so a swap would compile unnoticed. The states are negated, and Result is
    // changed in place, which is why the views are refreshed after it.
    RebuildFilteredMap(Result, !cbRemoveTilt->isChecked(), !cbRemoveDefocus->isChecked(), !cbRemoveComa->isChecked(),
                       !cbRemoveAstigmatism->isChecked(), !cbRemoveSpherical->isChecked());
    RefreshResultViews();
    if (ResultChangedHook)
        ResultChangedHook(*this);
    PageControl1->setCurrentWidget(TabResults);
}

void TMainForm::actInterferogramExecute()
{
    if (ResultValid)
        ShowInterferogram();
    else
        ShowMessageBox("Interferogram", "Calculate the wavefront first.", TMsgDlgType::mtInformation);
}

void TMainForm::actShowProfileExecute()
{
    if (ResultValid)
        ShowProfile();
    else
        ShowMessageBox("Wavefront profile", "Calculate the wavefront first.", TMsgDlgType::mtInformation);
}

void TMainForm::ImageWavefrontResize(QObject* image)
{
    if (!ResultValid)
        return;
    // Any object other than the two named counts as the wavefront map. The bits add up, so several
    // resizes share one redraw.
    PendingRedraws |= image == ImageInterferogram      ? RedrawInterferogram
                      : image == ImageWavefrontProfile ? RedrawProfile
                                                       : RedrawMap;
    // Stopping and starting again restarts the wait, so the redraw follows the last resize of a
    // drag. While views are deferred only the bit is kept, for DrawDeferredViews.
    tmResize->stop();
    if (!ViewsDeferred)
        tmResize->start();
}

void TMainForm::ViewDrawn(int32_t view)
{
    // Drawn at the size a resize before has given it: that resize needs no redraw of its own.
    PendingRedraws &= ~view;
    // With 5 pending, drawing the map leaves 4 and the timer goes on; drawing the profile then
    // leaves 0 and stops it.
    if (PendingRedraws == 0)
        tmResize->stop();
}

// Returns true when the caller must not draw now; the view's bit is then pending until
// DrawDeferredViews.
bool TMainForm::DeferView(int32_t view)
{
    if (ViewsDeferred)
        PendingRedraws |= view;
    return ViewsDeferred;
}

void TMainForm::DeferResultViews()
{
    // Holds back drawing until DrawDeferredViews is called; the optical views have a flag of their
    // own in the controller, and both must change together.
    ViewsDeferred = true;
    AdvancedResults->Deferred = true;
}

void TMainForm::DrawDeferredViews()
{
    if (!ViewsDeferred)
        return;
    // The layouts the result has asked for, and the resizes they bring, before anything is drawn.
    QCoreApplication::processEvents();
    // Cleared only after the events, so that resizes among them merely set bits, and before the
    // redraw, since the Show methods would otherwise defer themselves again.
    ViewsDeferred = false;
    AdvancedResults->Deferred = false;
    ResizeTimerTimer();
    AdvancedResults->RedrawPending();
}

void TMainForm::ResizeTimerTimer()
{
    tmResize->stop();
    // Taken and cleared before drawing, so a view that raises is not tried again by the timer, and
    // a bit set during the drawing stays for the next round.
    const int32_t pending = PendingRedraws;
    PendingRedraws = 0;
    if (!ResultValid)
        return;
    if (pending & RedrawMap)
        ShowWavefrontMap();
    if (pending & RedrawInterferogram)
        ShowInterferogram();
    if (pending & RedrawProfile)
        ShowProfile();
}

} // namespace roddier

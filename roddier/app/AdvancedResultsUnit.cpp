/*
 * Turns one wavefront result into three pictures and keeps them in step with two sliders and the
 * picture sizes. Slider and resize events only set bits in PendingViews and restart the timer,
 * whose tick hands the collected bits to Draw. A new result is drawn straight away unless Deferred
 * is set. HasResult gates the drawing, because Draw reads Result and Analysis, which SetResult
 * stores together.
 */
#include "roddier/app/AdvancedResultsUnit.h"

#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "roddier/shared/RoddierProfiler.h"
#include "ronchi/ui/RonchiPictures.h"

#include <QEvent>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace roddier
{

// The limit of larger magnitude is the full scale, so the sign of the position survives: with a
// range of 6 mm and limits -1000 to 1000, position 333 gives 6 * 333 / 1000 = 1.998 mm. The
// product is formed in double first, so no integer division truncates it.
double SliderDefocusMm(double rangeMm, int32_t position, int32_t minimum, int32_t maximum)
{
    const int32_t span = std::max(std::abs(minimum), std::abs(maximum));
    if (span == 0)
        return rangeMm;
    return rangeMm * position / span;
}

std::string DefocusLabelText(double defocusMm)
{
    return "Defocus: " + platform::FormatFloat("+0.000;-0.000;0.000", defocusMm) + " mm";
}

std::string GridLabelText(int32_t linesPerMm)
{
    return platform::Format("Grid: %d lines/mm", {linesPerMm});
}

TAdvancedResultsController::TAdvancedResultsController(QObject* owner, platform::TImage* psfImage,
                                                       platform::TImage* ronchiImage, platform::TImage* mtfImage,
                                                       QSlider* gridTrackBar, QSlider* defocusTrackBar,
                                                       QLabel* gridLabel, QLabel* defocusLabel)
    : QObject(owner), PsfImage(psfImage), RonchiImage(ronchiImage), MtfImage(mtfImage), GridTrackBar(gridTrackBar),
      DefocusTrackBar(defocusTrackBar), GridLabel(gridLabel), DefocusLabel(defocusLabel)
{
    PsfZoom = 1;
    RedrawTimer = new QTimer(this);
    RedrawTimer->setObjectName("RedrawTimer");
    RedrawTimer->setInterval(60);
    RedrawTimer->setSingleShot(false);
    connect(RedrawTimer, &QTimer::timeout, this, [this] { RedrawPending(); });
    // Both sliders mark the Ronchigram alone, since the PSF and MTF drawing calls take neither
    // grid density nor defocus.
    for (QSlider* bar : {GridTrackBar, DefocusTrackBar})
        if (bar)
            connect(bar, &QSlider::valueChanged, this,
                    [this]
                    {
                        UpdateLabels();
                        if (HasResult)
                            Mark(vRonchigram);
                    });
    for (platform::TImage* image : {PsfImage, RonchiImage, MtfImage})
        if (image)
            image->installEventFilter(this);
    Clear();
}

void TAdvancedResultsController::Clear()
{
    RedrawTimer->stop();
    PendingViews = 0;
    HasResult = false;
    DefocusRangeMm = 0;
    ronchi::ClearPsfResult(Analysis);
    for (platform::TImage* image : {PsfImage, RonchiImage, MtfImage})
        if (image)
            image->Picture().Clear();
    if (DefocusTrackBar)
    {
        // Without the blocker setValue could fire valueChanged; the labels are refreshed once
        // below instead, with the range already 0.
        const QSignalBlocker block(DefocusTrackBar);
        DefocusTrackBar->setValue(333);
    }
    UpdateLabels();
}

void TAdvancedResultsController::SetResult(TWavefrontResult result, bool useTermsMap, double wavelengthNm,
                                           double apertureMm, double focalLengthMm, double oneSidedDefocusMm)
{
    // ComputePsf fills a local and reads `result` before it is moved from, so an exception leaves
    // the members and pictures untouched.
    ronchi::TOpticalAnalysisData analysis;
    ronchi::ComputePsf(result, useTermsMap, analysis, wavelengthNm);
    Result.emplace(std::move(result));
    UseTermsMap = useTermsMap;
    WavelengthNm = wavelengthNm;
    ApertureMm = apertureMm;
    FocalLengthMm = focalLengthMm;
    // An offset of -2 mm gives a range of 6 mm: the sign is dropped here and the slider supplies
    // the direction.
    DefocusRangeMm = std::fabs(3 * oneSidedDefocusMm);
    Analysis = std::move(analysis);
    HasResult = Analysis.Valid;
    RedrawTimer->stop();
    PendingViews = 0;
    UpdateLabels();
    if (Deferred)
        PendingViews = vPsf | vRonchigram | vMtf;
    else
        Draw(vPsf | vRonchigram | vMtf);
}

double TAdvancedResultsController::SliderDefocus() const
{
    if (!DefocusTrackBar)
        return DefocusRangeMm;
    return SliderDefocusMm(DefocusRangeMm, DefocusTrackBar->value(), DefocusTrackBar->minimum(),
                           DefocusTrackBar->maximum());
}

void TAdvancedResultsController::UpdateLabels()
{
    if (GridLabel)
        GridLabel->setText(GridTrackBar ? QString::fromStdString(GridLabelText(GridTrackBar->value()))
                                        : QString("Grid density"));
    if (DefocusLabel)
        DefocusLabel->setText(QString::fromStdString(DefocusLabelText(SliderDefocus())));
}

// Stopping and starting begins the interval afresh, so events 20 ms apart draw nothing until 60 ms
// after the last one. With Deferred set, a running timer is halted and the bits wait for a direct
// call of RedrawPending.
void TAdvancedResultsController::Mark(TView view)
{
    PendingViews |= view;
    RedrawTimer->stop();
    if (!Deferred)
        RedrawTimer->start();
}

void TAdvancedResultsController::RedrawPending()
{
    RedrawTimer->stop();
    const int32_t views = PendingViews;
    // Cleared before drawing, so that a view marked from within OnViewDrawn stays pending for a
    // later tick.
    PendingViews = 0;
    if (HasResult)
        Draw(views);
}

void TAdvancedResultsController::Draw(int32_t views)
{
    if (!HasResult || !Result)
        return;
    TProfileScope phase(TProfilePhase::ppDrawOptical);
    if ((views & vPsf) && PsfImage)
    {
        ronchi::DrawPsf(Analysis.Psf, PsfImage, PsfZoom);
        if (OnViewDrawn)
            OnViewDrawn(vPsf, 0);
    }
    if ((views & vRonchigram) && RonchiImage)
    {
        UpdateLabels();
        // Read once, so the callback reports exactly the defocus the picture was drawn with.
        const double defocus = SliderDefocus();
        ronchi::DrawRonchigramPicture(*Result, UseTermsMap, GridTrackBar ? GridTrackBar->value() : 1, RonchiImage,
                                      ApertureMm, FocalLengthMm, defocus);
        if (OnViewDrawn)
            OnViewDrawn(vRonchigram, defocus);
    }
    if ((views & vMtf) && MtfImage)
    {
        ronchi::DrawMtfGraph(Analysis, MtfImage);
        if (OnViewDrawn)
            OnViewDrawn(vMtf, 0);
    }
}

bool TAdvancedResultsController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && HasResult)
    {
        if (watched == PsfImage)
            Mark(vPsf);
        else if (watched == RonchiImage)
            Mark(vRonchigram);
        else if (watched == MtfImage)
            Mark(vMtf);
    }
    // The base filter returns false, so the image still gets the event itself.
    return QObject::eventFilter(watched, event);
}

} // namespace roddier

#pragma once
// The results controller of page 4: keeps the point-spread function, a simulated Ronchigram at the
// grating density and defocus of two sliders, and the MTF graph of the last wavefront up to date.
// It owns the optical analysis of the result and redraws only the views that changed, deferred by
// a 60 ms timer, so that dragging a slider or resizing the window does not redraw on every event.
// GUI thread only. The label texts and the slider rule are plain functions, testable without Qt.
#include "platform/gui/ImageControl.h"
#include "roddier/shared/RoddierCore.h"
#include "ronchi/shared/RonchiOptical.h"

#include <QLabel>
#include <QObject>
#include <QSlider>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace roddier
{

// The defocus (mm) at a slider position: range x position / max(|minimum|, |maximum|); the range
// itself when the slider's span is 0.
double SliderDefocusMm(double rangeMm, int32_t position, int32_t minimum, int32_t maximum);
// "Defocus: " + the value as "+0.000;-0.000;0.000" + " mm".
std::string DefocusLabelText(double defocusMm);
// "Grid: %d lines/mm".
std::string GridLabelText(int32_t linesPerMm);

class TAdvancedResultsController : public QObject
{
public:
    enum TView : int32_t
    {
        vPsf = 1,
        vRonchigram = 2,
        vMtf = 4
    };

    // Every control may be nullptr (that view or label is skipped then).
    TAdvancedResultsController(QObject* owner, platform::TImage* psfImage, platform::TImage* ronchiImage,
                               platform::TImage* mtfImage, QSlider* gridTrackBar, QSlider* defocusTrackBar,
                               QLabel* gridLabel, QLabel* defocusLabel);

    // Drops pending redraws and the analysis, clears the pictures, puts the defocus slider at 333.
    void Clear();
    // Keeps a copy of the result, computes its optical analysis and draws the three views. The
    // analysis's errors propagate (the views then stay as they were).
    void SetResult(TWavefrontResult result, bool useTermsMap, double wavelengthNm, double apertureMm,
                   double focalLengthMm, double oneSidedDefocusMm);
    double SliderDefocus() const;
    void UpdateLabels();
    // The timer's tick: draws the marked views in the order PSF, Ronchigram, MTF.
    void RedrawPending();
    // While set, a new result and a resize only mark their views; RedrawPending draws them later.
    bool Deferred = false;

    platform::TImage *PsfImage, *RonchiImage, *MtfImage;
    QSlider *GridTrackBar, *DefocusTrackBar;
    QLabel *GridLabel, *DefocusLabel;
    ronchi::TOpticalAnalysisData Analysis;
    std::optional<TWavefrontResult> Result; // the result shown; empty before the first
    bool UseTermsMap = false;
    bool HasResult = false;
    double WavelengthNm = 0, ApertureMm = 0, FocalLengthMm = 0;
    double DefocusRangeMm = 0;
    int32_t PsfZoom = 1;
    QTimer* RedrawTimer;
    int32_t PendingViews = 0;
    // Called after each view is drawn, with the view and (for the Ronchigram) the defocus used.
    std::function<void(TView view, double defocusMm)> OnViewDrawn;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Mark(TView view);
    void Draw(int32_t views);
};

} // namespace roddier

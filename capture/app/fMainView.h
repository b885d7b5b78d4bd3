#pragma once
// The display state of TfrmMain (its `View` member): the shown frame's histogram and bitmap, the
// stretch controls' model, the histogram drag, the preview's zoom, pan and mouse state, the
// reticle, the focus assistant, the overlays' records and the saved window modes. The rules live
// in capture/app/core; the window's display files only call them and draw.

#include "capture/app/core/uDisplayStretch.h"
#include "capture/app/core/uFocusAssistant.h"
#include "capture/app/core/uPreviewGeometry.h"
#include "capture/app/core/uReticleRules.h"
#include "capture/pipeline/uStretch.h"
#include "capture/pipeline/uWaitPump.h"
#include "capture/sky/solve/uSolutionOverlays.h"
#include "capture/stacking/uCollimation.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QObject;

namespace capture
{

// The measurement the collimation readout hands to the preview: which tool measured (1 Bahtinov,
// 2 tri-Bahtinov, 3 defocused star) and whether its result is valid.
struct TCollimationMarks
{
    int32_t Tool = 0;
    bool Valid = false;
    TBahtinovResult Bahtinov;
    TTriBahtinovResult TriBahtinov;
    TDefocusResult Defocus;
};

struct TViewState
{
    // Stretch model beside the window's Stretch and ColorLevels.
    THistogram Histogram;
    TRgbLUT Luts;
    TBitmap32 Bitmap;
    TQVFrame DebayerWork; // the bilinear debayer's frame buffer
    int32_t EditedChannel = 0;
    int32_t BalanceMode = bmStar;
    bool Suppress = false; // code writes into the stretch controls
    bool FrameShown = false;
    std::string CurrentText; // the view state as of the last render
    int32_t ColorUi = -1;    // the colour controls' last state (bits), -1 before the first update

    // Histogram painter and drag.
    int32_t HistRange = 0;
    std::array<std::vector<int32_t>, 3> CurveY;
    int32_t DragMode = 0; // 1 black, 2 midtone, 3 white, 4 channel shift
    int32_t DragChannel = 0;
    int32_t DragStartX = 0;
    double DragStartShift = 0;
    int64_t DragLastRender = -1000000;
    TWaitClock* Clock = &SystemWaitClock();
    int32_t DragRenders = 0; // renders during drags (for the throttle's tests)

    // Preview.
    TPreviewView Geometry;
    bool Panning = false;
    QPoint PanStartMouse;
    double PanStartX = 0;
    double PanStartY = 0;
    bool ClickPending = false;
    QPoint ClickDown;
    bool RoiSelecting = false;
    int32_t RoiX0 = 0, RoiY0 = 0, RoiX1 = 0, RoiY1 = 0;
    int32_t ReticleDrag = 0; // 1 centre, 2 circle
    int32_t ReticleCircle = 4;
    int32_t MousePixelY = -1;
    Qt::CursorShape Cursor = Qt::ArrowCursor;
    int32_t LastMaxValue = 0;

    // Overlays.
    TFocusAssistant Focus;
    TCollimationMarks Collimation;
    std::unique_ptr<TSolutionOverlays> Overlays;

    // Window modes.
    bool FullScreen = false;
    Qt::WindowFlags SavedFlags;
    Qt::WindowStates SavedStates;
    QRect SavedGeometry;
    bool PreviewOnly = false;
    bool SavedFullScreen = false;
    bool SavedPanelsHidden = false;
    QRect StopMountBounds;
    bool ObjectGuard = false;

    // The painting and key filters of the window.
    QObject* Events = nullptr;
};

class TfrmMain;

// The window's display state as one record, and back (the master stretch and the channel levels
// stay the window's Stretch and ColorLevels).
TDisplayState CurrentDisplayState(const TfrmMain& form);
void StoreDisplayState(TfrmMain& form, const TDisplayState& state);
// The reticle of the window (mode, centre and radius), clamped.
TReticleState WindowReticle(const TfrmMain& form);
// Whether the stack preview, not the live frame, is shown.
bool StackViewOn(const TfrmMain& form);
// The column of a stretch value (a fraction of full scale) in a histogram `width` pixels wide on the
// stored display range.
int32_t HistMarkerColumn(const TViewState& view, int32_t width, double value);
// Installs the filters that paint the preview and the histogram, take their mouse input and show
// the window every key first.
void InstallViewEvents(TfrmMain& form);

} // namespace capture

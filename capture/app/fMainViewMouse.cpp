// TfrmMain: the preview's zoom and pan, its mouse (panning, the ROI selection, the reticle drags,
// the polar-star pick, the wheel and the double-click), the reticle's mode and texts, the focus
// assistant's switch and the focal length. The rules are those of capture/app/core.

#include "capture/app/core/uCaptureStart.h"
#include "capture/app/core/uPreviewMouse.h"
#include "capture/app/fMain.h"
#include "capture/app/fMainView.h"
#include "capture/core/uIniFiles.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/sky/ui/uSolvePanel.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uUIHelpers.h"

#include <QMenu>
#include <QSpinBox>
#include <algorithm>
#include <cmath>

namespace capture
{

namespace
{

// The mode isn't written back. It lives in Settings.Reticle and changes through SetReticleMode.
void StoreReticle(TfrmMain& w, const TReticleState& r)
{
    w.ReticleCX = r.CX;
    w.ReticleCY = r.CY;
    w.ReticleRadius = r.Radius;
}

// update() only queues a paint, so several calls within one mouse event cost a single repaint.
void Repaint(TfrmMain& w)
{
    if (w.pbPreview)
        w.pbPreview->update();
}

// The displayed frame counts as live only if it is the very object LatestFrame holds, not one with
// equal contents. A true result also guarantees that DisplayedFrame isn't null, which
// PolarPickStar relies on.
bool LiveFrameShown(const TfrmMain& w)
{
    return w.DisplayedFrame && w.DisplayedFrame == w.LatestFrame.get() && w.DisplayedFrame->Width > 0 &&
           w.DisplayedFrame->Height > 0;
}

// The frame pixel under a box point, clamped into the frame.
void ClampedPixel(const TfrmMain& w, int32_t x, int32_t y, int32_t& px, int32_t& py)
{
    const TViewRect r = ImageRect(w.View->Geometry);
    const int32_t fw = std::max(w.View->Geometry.BitmapWidth, 1), fh = std::max(w.View->Geometry.BitmapHeight, 1);
    // With a bitmap 1000 wide drawn 500 wide from Left 10, x = 260 gives floor(1000 * 250 / 500) =
    // 500. x = 0 gives -20, clamped to 0, and x = 700 gives 1380, clamped to 999. Clamping happens
    // before the conversion to an integer, so a far-off mouse can't overflow it.
    const double fx = r.Width > 0 ? std::floor(double(fw) * (x - r.Left) / r.Width) : 0;
    const double fy = r.Height > 0 ? std::floor(double(fh) * (y - r.Top) / r.Height) : 0;
    px = int32_t(std::clamp(fx, 0.0, double(fw - 1)));
    py = int32_t(std::clamp(fy, 0.0, double(fh - 1)));
}

} // namespace

// ---- Zoom ----

double TfrmMain::CurrentScale() const
{
    // The qualified name picks the free function, as the bare one would find this method again.
    return View ? capture::CurrentScale(View->Geometry) : 1.0;
}

void TfrmMain::SetZoom(int32_t anchorX, int32_t anchorY, double zoom)
{
    if (!View)
        return;
    // An anchor of -1, -1 comes from keys and menus, which have no mouse position, while the wheel
    // passes the mouse's own. The setting below takes the zoom from the geometry, not from the
    // argument, so it holds the value really in use.
    capture::SetZoom(View->Geometry, anchorX, anchorY, zoom);
    Settings.ZoomScale = View->Geometry.Zoom; // saved with the window's settings
    RefreshZoomCaption();
    Repaint(*this);
}

void TfrmMain::RefreshZoomCaption()
{
    if (!View || !btnZoomMenu)
        return;
    // A copy is changed, not the view's geometry: without a shown frame the caption is made for a
    // 0 by 0 bitmap, while the real size stays in place.
    TPreviewView g = View->Geometry;
    if (!View->FrameShown)
        g.BitmapWidth = g.BitmapHeight = 0;
    const QString caption = QString::fromStdString(ZoomCaption(g));
    if (btnZoomMenu->Text() != caption)
        btnZoomMenu->SetText(caption);
}

void TfrmMain::PreviewResize()
{
    if (!View || !pbPreview)
        return;
    ResizeBox(View->Geometry, pbPreview->width(), pbPreview->height());
    RefreshZoomCaption();
}

void TfrmMain::ZoomFitClick()
{
    // Zoom 0 means fit to the box. It is a mode rather than a scale, which is why panning tests
    // for it.
    SetZoom(-1, -1, 0);
}

void TfrmMain::Zoom100Click()
{
    SetZoom(-1, -1, 1);
}

void TfrmMain::ZoomInClick()
{
    // The step starts from the scale on screen. In fit mode the stored zoom is 0 and would give no
    // starting point.
    SetZoom(-1, -1, ZoomStep(true, CurrentScale()));
}

void TfrmMain::ZoomOutClick()
{
    SetZoom(-1, -1, ZoomStep(false, CurrentScale()));
}

void TfrmMain::ZoomMenuBtnClick()
{
    if (pmZoom && btnZoomMenu)
        pmZoom->popup(btnZoomMenu->mapToGlobal(QPoint(0, btnZoomMenu->height())));
}

void TfrmMain::ZoomMenuClick(int32_t tag)
{
    SetZoom(-1, -1, ZoomPreset(tag));
}

void TfrmMain::DebayerChange()
{
    if (btnDebayer)
        Settings.Debayer = btnDebayer->Down();
    RenderPreview();
}

// ---- Reticle ----

void TfrmMain::SetReticleMode(int32_t mode)
{
    // A mode outside the range lands on the nearest end, so 7 becomes 3 and -2 becomes 0. Mode 0
    // is no reticle.
    Settings.Reticle = std::clamp(mode, 0, 3);
    if (btnReticle)
        btnReticle->SetDown(Settings.Reticle > 0);
    Repaint(*this);
}

int32_t TfrmMain::ReticleHitTest(int32_t x, int32_t y, int32_t& circle) const
{
    // The circle number has a valid value even when nothing is hit. The result is 0 for nothing, 1
    // for the centre and 2 for a circle, the values ReticleDrag stores.
    circle = 4;
    if (!View)
        return 0;
    return capture::ReticleHitTest(WindowReticle(*this), ImageRect(View->Geometry), View->FrameShown, x, y, ScalePx(10),
                                   ScalePx(6), circle);
}

std::string TfrmMain::ReticleDistanceText(double lengthPx) const
{
    // A focal length or pixel size that isn't known goes in as 0, while the binning is at least 1.
    TReticleOptics o;
    o.FocalMm = seFocal ? seFocal->value() : 0;
    o.PixelUm = CameraConnectedNow() ? CamInfo.PixelSizeX : 0;
    o.Binning = DisplayedFrame ? std::max(1, DisplayedFrame->BinX) : 1;
    return capture::ReticleDistanceText(lengthPx, o);
}

void TfrmMain::FocalChange()
{
    // The capture metadata, the solver's optics and the sequencer read the field's value.
    if (seFocal)
        Settings.FocalLength = seFocal->value();
    Repaint(*this);
    // Only a change made while the field has the focus is written to the file. A value set by code
    // updates the setting and the picture but not the file here.
    if (seFocal && seFocal->hasFocus())
    {
        TQvIniFile ini(CaptureSettingsPath());
        ini.WriteInteger("View", "FocalLength", seFocal->value());
    }
}

void TfrmMain::FocusChange()
{
    if (!View)
        return;
    // The measurements start afresh whichever way the switch went.
    View->Focus.Reset();
    Repaint(*this);
}

// ---- Mouse ----

void TfrmMain::PreviewMouseDown(int32_t x, int32_t y, Qt::MouseButton button)
{
    if (!View || button == Qt::RightButton)
        return;
    TViewState& v = *View;
    bool started = false;
    if (button == Qt::LeftButton)
    {
        // The click is noted even if a drag starts below. PreviewMouseUp compares this point with
        // the release to tell a click from a drag.
        v.ClickPending = true;
        v.ClickDown = QPoint(x, y);
        int32_t px = 0, py = 0;
        if (btnROI && btnROI->Down())
        {
            if (CameraConnectedNow() && !LiveFrameShown(*this) && DisplayedFrame && DisplayedFrame->Width > 0)
                AddLog("ROI cannot be selected in the stack view.");
            else if (CameraConnectedNow() && LiveFrameShown(*this) && ScreenToImage(v.Geometry, x, y, px, py))
            {
                v.RoiSelecting = true;
                v.RoiX0 = v.RoiX1 = px;
                v.RoiY0 = v.RoiY1 = py;
                started = true;
            }
        }
        else
        {
            int32_t circle = 4;
            const int32_t hit = ReticleHitTest(x, y, circle);
            if (hit != 0)
            {
                v.ReticleDrag = hit;
                v.ReticleCircle = circle;
                started = true;
            }
        }
    }
    // Panning is what is left when neither a selection nor a reticle drag began. In fit mode there
    // is nothing to pan. The middle button skips the left-button block and so pans even over the
    // reticle or in ROI mode.
    if (!started && v.Geometry.Zoom != 0 && v.FrameShown)
    {
        v.Panning = true;
        v.PanStartMouse = QPoint(x, y);
        v.PanStartX = v.Geometry.PanX;
        v.PanStartY = v.Geometry.PanY;
        v.Cursor = Qt::SizeAllCursor;
        pbPreview->setCursor(v.Cursor);
    }
}

void TfrmMain::PreviewMouseMove(int32_t x, int32_t y)
{
    if (!View)
        return;
    TViewState& v = *View;
    const TViewRect r = ImageRect(v.Geometry);
    if (v.Panning)
    {
        // The pan is taken from the start of the drag, not added up move by move. A pan of -100
        // grabbed at x = 300 is -60 at x = 340. Because ClampPan doesn't touch the start values, a
        // drag beyond the limit and back finds the same image point under the mouse again.
        v.Geometry.PanX = v.PanStartX + (x - v.PanStartMouse.x());
        v.Geometry.PanY = v.PanStartY + (y - v.PanStartMouse.y());
        ClampPan(v.Geometry);
        Repaint(*this);
    }
    else if (v.ReticleDrag != 0)
    {
        TReticleState state = WindowReticle(*this);
        if (v.ReticleDrag == 1)
            DragReticleCentre(state, r, x, y);
        else
            DragReticleCircle(state, r, v.ReticleCircle, x, y);
        // The reticle is kept as fractions, so the dragged state is stored at once and the repaint
        // reads it back through WindowReticle.
        StoreReticle(*this, state);
        Repaint(*this);
    }
    else
    {
        int32_t circle = 4;
        // In ROI mode the reticle can't be grabbed, and -1 selects the cross cursor instead of a
        // hit.
        const int32_t hit = (btnROI && btnROI->Down()) ? -1 : ReticleHitTest(x, y, circle);
        v.Cursor = hit < 0    ? Qt::CrossCursor
                   : hit == 1 ? Qt::SizeAllCursor
                   : hit == 2 ? Qt::SizeFDiagCursor
                              : Qt::ArrowCursor;
        if (pbPreview)
            pbPreview->setCursor(v.Cursor);
    }
    int32_t px = 0, py = 0;
    // This runs after the pan above, so the readout matches the moved image. Outside the image
    // MousePixel is -1, and MousePixelY then keeps its last value and means nothing.
    if (ScreenToImage(v.Geometry, x, y, px, py))
    {
        MousePixel = px;
        v.MousePixelY = py;
    }
    else
        MousePixel = -1;
    if (v.RoiSelecting)
    {
        // Unlike the readout, the selection's moving corner is clamped, so dragging out of the
        // image keeps it on the edge pixel.
        ClampedPixel(*this, x, y, v.RoiX1, v.RoiY1);
        Repaint(*this);
    }
}

void TfrmMain::PreviewMouseLeave()
{
    MousePixel = -1;
}

void TfrmMain::PreviewMouseUp(int32_t x, int32_t y, Qt::MouseButton button)
{
    if (!View)
        return;
    TViewState& v = *View;
    // The release of any button ends a reticle drag or a pan, not only that of the button which
    // began it.
    v.ReticleDrag = 0;
    if (v.Panning)
    {
        v.Panning = false;
        v.Cursor = Qt::ArrowCursor;
        pbPreview->setCursor(v.Cursor);
    }
    if (button == Qt::LeftButton && v.ClickPending)
    {
        v.ClickPending = false;
        if (IsClick(v.ClickDown.x(), v.ClickDown.y(), x, y))
            PolarPickStar(x, y);
    }
    if (!v.RoiSelecting)
        return;
    // The flag falls before the checks below, so the rubber band disappears even if no valid
    // region comes out.
    v.RoiSelecting = false;
    Repaint(*this);
    if (!DisplayedFrame)
        return;
    const TRoiRequest roi = RoiFromDrag(*DisplayedFrame, v.RoiX0, v.RoiY0, v.RoiX1, v.RoiY1);
    if (roi.Valid && CameraWorker)
    {
        // The ROI button is released only when a region was queued. After an invalid drag it stays
        // down for another try, and the log line tells the outcome in both cases.
        CameraWorker->QueueRoi(roi.X, roi.Y, roi.Width, roi.Height, roi.Bin);
        if (btnROI)
            btnROI->SetDown(false);
    }
    AddLog(roi.Message);
}

void TfrmMain::PolarPickStar(int32_t x, int32_t y)
{
    // The star is searched in the live frame only, and only while the polar arrow is active.
    // ScreenToImage also refuses a click beside the image.
    if (!View || !SolvePanel || !SolvePanel->PolarArrowActive() || (btnROI && btnROI->Down()) || !LiveFrameShown(*this))
        return;
    int32_t px = 0, py = 0, sx = 0, sy = 0;
    if (!ScreenToImage(View->Geometry, x, y, px, py) || !PickPolarStar(*DisplayedFrame, px, py, sx, sy))
        return;
    SolvePanel->PolarPickStar(sx, sy);
    Repaint(*this);
}

void TfrmMain::PreviewMouseWheel(int32_t x, int32_t y, int32_t delta, bool shift)
{
    if (!View)
        return;
    // With Shift the wheel belongs to the reticle and never zooms, even when no reticle is shown.
    if (shift)
    {
        if (Settings.Reticle >= 1 && !(btnROI && btnROI->Down()))
        {
            TReticleState state = WindowReticle(*this);
            WheelReticle(state, delta > 0);
            StoreReticle(*this, state);
            Repaint(*this);
        }
        return;
    }
    if (View->FrameShown)
        SetZoom(x, y, WheelZoom(CurrentScale(), delta > 0));
}

void TfrmMain::PreviewDblClick(int32_t x, int32_t y)
{
    if (!View)
        return;
    // This test comes first, so a double-click on the reticle in preview-only mode leaves the mode
    // instead of centring the reticle.
    if (View->PreviewOnly)
    {
        SetPreviewOnly(false);
        return;
    }
    if (btnROI && btnROI->Down())
        return;
    int32_t circle = 4;
    if (ReticleHitTest(x, y, circle) != 0)
    {
        // 0.5 is the middle of the image in both directions. The radius stays as it was.
        ReticleCX = 0.5;
        ReticleCY = 0.5;
        View->ReticleDrag = 0;
        Repaint(*this);
    }
    else if (View->FrameShown)
        SetPreviewOnly(true);
}

void TfrmMain::FullFrameClick()
{
    if (!CameraConnectedNow())
        return;
    TCamCommand c;
    c.Kind = TCamCmdKind::ccFullFrame;
    CameraWorker->QueueCommand(c);
    AddLog("ROI cleared \u2013 full chip");
}

void TfrmMain::ToggleClick()
{
    if (!View)
        return;
    View->RoiSelecting = false;
    Repaint(*this);
}

} // namespace capture

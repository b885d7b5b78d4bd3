// The OrvoIF main window: the editing of the mirror outline over the preview.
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

// ---- outline editing --------------------------------------------------------------------------------

bool TIFMainForm::EditingOutline() const
{
    // The index is checked before the list is read, as FSelected is -1 when the list is empty. A
    // run also rules out editing: RunFinished replaces FMeas.Items with the worker's copies, so an
    // outline changed meanwhile would be lost.
    if (!cbEditOutline->isChecked() || FBusy || FSelected < 0 || FSelected >= int32_t(FMeas.Items.size()))
        return false;
    const TIFImageItem& item = FMeas.Items[size_t(FSelected)];
    return item.Loaded && !IsWftFile(item.File);
}

// Draws the selected item into ImagePreview from its current outline, so callers change the
// TIFPupil first and then call this. An imported wavefront is drawn as a colour map without
// outline circles, and there the zoom arguments have no effect.
void TIFMainForm::RenderPreview(double zoom, double centerX, double centerY)
{
    TIFImageItem* item = SelectedItem();
    if (!item || !item->Loaded)
        return;
    const std::string name = platform::ExtractFileName(item->File);
    if (IsWftFile(item->File))
    {
        framework::DrawMapWithScale(ImagePreview, item->Image, item->ItemMask, name + " - imported wavefront",
                                    framework::TMapPalette::mpJet, "nm", true);
        return;
    }
    framework::TGrayOverlay overlay;
    const TIFPupil& p = item->Pupil;
    if (p.Valid)
    {
        const platform::TColor green = platform::RGBToColor(0, 255, 0), red = platform::RGBToColor(255, 0, 0);
        framework::AddOverlayCircle(overlay, green, p.CX, p.CY, p.R);
        // The obstruction is a fraction of the outline radius: 0.25 with R = 200 draws a red
        // circle of 50 px. At 0 there is no red circle and no red mark.
        const double h = EffectiveObstruction(p);
        if (h > 0)
        {
            // The shadow's offset is also stored in units of R, so it scales with the outline: CX
            // = 500, R = 200 and ObsDX = 0.1 put the shadow centre at x = 520.
            const double sx = p.CX + p.ObsDX * p.R, sy = p.CY + p.ObsDY * p.R;
            framework::AddOverlayCircle(overlay, red, sx, sy, h * p.R);
            // Below half a pixel the red mark would fall on the green centre mark, so it is left
            // out.
            if (std::hypot(p.ObsDX, p.ObsDY) * p.R >= 0.5)
                framework::AddOverlayMark(overlay, red, sx, sy);
        }
        framework::AddOverlayMark(overlay, green, p.CX, p.CY);
    }
    framework::TImageZoomer* z = ZoomerOf(ImagePreview);
    // Callers that only want a refresh pass zoom 1. If the user has zoomed in, the picture is
    // drawn whole and the zoomer then redraws its own section; without this, every mouse move of a
    // drag would throw the view back to the whole picture.
    if (zoom <= 1 && z && z->IsZoomed())
    {
        framework::DrawGrayOverlay(ImagePreview, item->Image, name, overlay, false, false, 0.5, 99.8, 1, 0, 0);
        z->Redraw();
    }
    else
        framework::DrawGrayOverlay(ImagePreview, item->Image, name, overlay, false, false, 0.5, 99.8, zoom, centerX,
                                   centerY);
}

// Turns a point of the preview widget into image pixels by undoing first the zoom and then the fit
// of the picture into the widget. The output arguments are set only when it returns true, which
// also proves that FSelected is a valid index and the image is loaded.
bool TIFMainForm::ScreenToImage(int32_t x, int32_t y, double& ix, double& iy, double& perScreenPixel) const
{
    const TIFImageItem* item =
        FSelected >= 0 && FSelected < int32_t(FMeas.Items.size()) ? &FMeas.Items[size_t(FSelected)] : nullptr;
    if (!item || !item->Loaded)
        return false;
    const double W = item->Image.Width(), H = item->Image.Height();
    const int32_t cw = std::max(40, ImagePreview->width()), ch = std::max(40, ImagePreview->height());
    double px = x, py = y, zoom = 1;
    if (framework::TImageZoomer* z = ZoomerOf(ImagePreview))
    {
        zoom = z->Zoom;
        // The zoom is undone about the widget's middle: 800 px wide, Zoom 4 and CenterX 300 turn x
        // = 500 into 300 + 100 / 4 = 325.
        px = z->CenterX + (x - ImagePreview->width() / 2.0) / zoom;
        py = z->CenterY + (y - ImagePreview->height() / 2.0) / zoom;
    }
    if (W <= 0 || H <= 0)
        return false;
    // The smaller ratio makes the whole picture fit. An image of 1000 x 800 in a widget of 804 x
    // 622 gives min(0.8, 0.75) = 0.75, a drawn width of 750 and left = 27. SelfTestOutlineEditing
    // repeats this formula, so both have to change together.
    const double s = std::min((cw - 4) / W, (ch - 22) / H);
    if (s <= 0)
        return false;
    const int32_t left = (cw - std::max<int32_t>(1, int32_t(platform::Round(W * s)))) / 2;
    // Whole image coordinates lie at pixel centres, hence the half pixel. With the numbers above,
    // px = 402 gives (402 - 27) / 0.75 - 0.5 = 499.5, the middle of columns 0 to 999.
    ix = (px - left) / s - 0.5;
    iy = (py - 20) / s - 0.5;
    perScreenPixel = 1 / s / zoom;
    return true;
}

// Tells what a press at an image point would start: 1 moves the outline, 2 changes its radius, 3
// the shadow's radius, 4 the shadow's position, 5 draws a new outline. It never returns 0, which
// FDragMode uses for "no drag". FSelected is used unchecked, so call it only after ScreenToImage
// has succeeded.
int32_t TIFMainForm::HitTestOutline(bool ctrl, bool shift, double x, double y, double tolerance) const
{
    if (ctrl)
        return 5;
    const TIFPupil& p = FMeas.Items[size_t(FSelected)].Pupil;
    if (!p.Valid || p.R <= 0)
        return 5;
    const double h = EffectiveObstruction(p);
    const double d = std::hypot(x - p.CX, y - p.CY);
    const double ds = std::hypot(x - (p.CX + p.ObsDX * p.R), y - (p.CY + p.ObsDY * p.R));
    // Shift is tested before the circles, so that a Shift + drag begun on the red circle moves the
    // shadow instead of resizing it.
    if (shift && h > 0 && d < p.R)
        return 4;
    // The circles come before the inside test, because points on the red circle and just within
    // the green one are inside as well. Where both circles are within the tolerance, the green one
    // wins.
    if (std::abs(d - p.R) <= tolerance)
        return 2;
    if (h > 0 && std::abs(ds - h * p.R) <= tolerance)
        return 3;
    if (d < p.R)
        return 1;
    return 5;
}

void TIFMainForm::SetEditCursor(int32_t mode)
{
    if (mode == 1 || mode == 4)
        ImagePreview->setCursor(Qt::SizeAllCursor);
    else if (mode == 2 || mode == 3)
        ImagePreview->setCursor(Qt::SizeFDiagCursor);
    else
        ImagePreview->setCursor(Qt::CrossCursor);
}

void TIFMainForm::OutlineMouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y)
{
    if (button != TMouseButton::mbLeft)
        return;
    double ix = 0, iy = 0, per = 0;
    if (!ScreenToImage(x, y, ix, iy, per))
        return;
    TIFPupil& p = FMeas.Items[size_t(FSelected)].Pupil;
    // The copy is taken before anything changes. Modes 1 and 4 measure their movement from it, and
    // EndOutlineDrag compares with it or puts it back.
    FDragStartPupil = p;
    // The tolerance is 8 screen pixels at any zoom: at a fit scale of 0.75 that is about 10.7
    // image pixels, and at zoom 4 about 2.7.
    FDragMode = HitTestOutline(shift & platform::ssCtrl, shift & platform::ssShift, ix, iy, 8 * per);
    FDragStartX = ix;
    FDragStartY = iy;
    if (FDragMode == 5)
    {
        const bool wasValid = p.Valid;
        // The pressed point becomes the centre of a new outline, which stays invalid until the
        // drag has reached a radius of 10 px. If the button is released earlier, EndOutlineDrag
        // restores the old outline.
        p.CX = ix;
        p.CY = iy;
        p.R = 0;
        p.Valid = false;
        // An outline drawn over a valid one keeps its shadow ratio; without a valid predecessor
        // the new one starts with no shadow.
        if (!wasValid)
            p.Obstruction = 0;
    }
    SetEditCursor(FDragMode);
}

void TIFMainForm::DragOutline(TShiftState shift, int32_t x, int32_t y)
{
    double ix = 0, iy = 0, per = 0;
    if (!ScreenToImage(x, y, ix, iy, per))
        return;
    // With no drag under way the move only shows, through the cursor, what a press here would do.
    if (FDragMode == 0)
    {
        SetEditCursor(HitTestOutline(shift & platform::ssCtrl, shift & platform::ssShift, ix, iy, 8 * per));
        return;
    }
    TIFPupil& p = FMeas.Items[size_t(FSelected)].Pupil;
    const TIFPupil& start = FDragStartPupil;
    switch (FDragMode)
    {
    case 1:
        // The new centre comes from the start of the drag and not from the last move, so no
        // rounding adds up: a centre at 500 grabbed at 520 and dragged to 535 goes to 515.
        p.CX = start.CX + (ix - FDragStartX);
        p.CY = start.CY + (iy - FDragStartY);
        break;
    case 2:
        // The lower limit of 10 px is the one EndOutlineDrag and btPupilApplyClick ask for, so
        // resizing cannot make the outline invalid.
        p.R = std::max(10.0, std::hypot(ix - p.CX, iy - p.CY));
        break;
    case 3:
        if (p.R > 0)
        {
            // The distance is taken from the shadow's own centre, which may be off the outline's:
            // 50 px with R = 200 gives 0.25. Values below 0.03 snap to 0, and 0.9 is the upper
            // end.
            double u = std::hypot(ix - (p.CX + p.ObsDX * p.R), iy - (p.CY + p.ObsDY * p.R)) / p.R;
            if (u < 0.03)
                u = 0;
            p.Obstruction = std::clamp(u, 0.0, 0.9);
        }
        break;
    case 4:
        if (p.R > 0)
        {
            p.ObsDX = start.ObsDX + (ix - FDragStartX) / p.R;
            p.ObsDY = start.ObsDY + (iy - FDragStartY) / p.R;
            // Offset plus shadow radius may not exceed the outline radius, and the offset alone
            // may not exceed half of it: an obstruction of 0.3 allows 0.5, one of 0.7 allows 0.3.
            const double limit = std::min(0.5, 1 - EffectiveObstruction(p));
            const double length = std::hypot(p.ObsDX, p.ObsDY);
            if (length > limit && length > 0)
            {
                // Scaling both parts by the same factor keeps the direction of the drag: with the
                // limit 0.5 an offset of (0.6, 0.8) becomes (0.3, 0.4).
                p.ObsDX *= limit / length;
                p.ObsDY *= limit / length;
            }
        }
        break;
    case 5:
        p.R = std::hypot(ix - p.CX, iy - p.CY);
        p.Valid = p.R >= 10;
        break;
    default:
        break;
    }
    // While FUpdating is set, handlers that test it take a change of a control as the program's
    // own and not as user input.
    FUpdating = true;
    edPupilX->setText(Q(Fixed1(p.CX)));
    edPupilY->setText(Q(Fixed1(p.CY)));
    edPupilR->setText(Q(Fixed1(p.R)));
    edPupilObs->setText(Q(Fixed1(100 * p.Obstruction)));
    FUpdating = false;
    RenderPreview(1, 0, 0);
    SetEditCursor(FDragMode);
}

// Common end of the outline edits. FDirty passes the item to the next run as changed and is
// indexed by FSelected, so each caller here calls SizeItemArrays first.
void TIFMainForm::ItemOutlineChanged(const std::string& status)
{
    FDirty[size_t(FSelected)] = true;
    MarkModified();
    RefreshImageList();
    ShowSelectedItem();
    SetStatus(status);
}

void TIFMainForm::EndOutlineDrag()
{
    const int32_t mode = FDragMode;
    // The mode is cleared before the early returns, so that no way out leaves a drag open.
    FDragMode = 0;
    TIFImageItem* item = SelectedItem();
    if (!item)
        return;
    TIFPupil& p = item->Pupil;
    // A click without a drag, or a new outline drawn too small, ends here: the old outline returns
    // and the set does not count as changed.
    if (!p.Valid || p.R < 10)
    {
        p = FDragStartPupil;
        ShowSelectedItem();
        return;
    }
    // Pressing and releasing on the spot must not mark the outline as manual or the set as
    // modified. The exact comparison is enough, because untouched values are still the same bits.
    if (FDragStartPupil.Valid && SamePupil(p, FDragStartPupil))
        return;
    p.Manual = true;
    SizeItemArrays();
    switch (mode)
    {
    case 1:
        ItemOutlineChanged("Outline moved - it is kept in the set; press Analyze.");
        break;
    case 2:
        ItemOutlineChanged("Outline radius changed - it is kept in the set; press Analyze.");
        break;
    case 3:
        ItemOutlineChanged("Central shadow changed - it is kept in the set; press Analyze.");
        break;
    case 4:
        ItemOutlineChanged(platform::Format("Central shadow moved off the centre by %.1f, %.1f px (Centre the shadow "
                                            "returns it) - it is kept in the set; press Analyze.",
                                            {p.ObsDX * p.R, p.ObsDY * p.R}));
        break;
    default:
        ItemOutlineChanged("New outline drawn - it is kept in the set; press Analyze.");
        break;
    }
}

void TIFMainForm::btPupilApplyClick()
{
    TIFImageItem* item = SelectedItem();
    if (!item)
        return;
    if (IsWftFile(item->File))
    {
        SetStatus(WftOutlineText);
        return;
    }
    double x = 0, y = 0, r = 0, obs = 0;
    // Centre and radius are read into locals and checked before the outline is touched, so a
    // refused entry changes nothing.
    if (!ParseEditNumber(Text(edPupilX), x) || !ParseEditNumber(Text(edPupilY), y) ||
        !ParseEditNumber(Text(edPupilR), r) || r < 10)
    {
        SetStatus("Enter the centre x, y and the radius (at least 10 px) of the mirror outline.");
        return;
    }
    // Unlike the other fields, an empty or unreadable shadow field is not refused but counts as 0.
    if (!ParseEditNumber(Text(edPupilObs), obs))
        obs = 0;
    TIFPupil& p = item->Pupil;
    // The field holds percent: 25 becomes 0.25 and 120 is held at 0.9. The shadow's offset has no
    // field and stays the same fraction of the new radius.
    p.Obstruction = std::clamp(obs / 100, 0.0, 0.9);
    p.CX = x;
    p.CY = y;
    p.R = r;
    p.Valid = true;
    p.Manual = true;
    SizeItemArrays();
    ItemOutlineChanged("Outline entered - it is kept in the set.");
}

void TIFMainForm::btPupilAutoClick()
{
    TIFImageItem* item = SelectedItem();
    if (!item || !item->Loaded)
        return;
    if (IsWftFile(item->File))
    {
        SetStatus(WftOutlineText);
        return;
    }
    // The fields go into FMeas first, so that the detection works with the obstruction ratio now
    // entered.
    ControlsToSet();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The whole outline is replaced, even when none is found; the item is then left without a
    // valid outline until one is entered or drawn.
    item->Pupil = DetectPupil(item->Image, FMeas.Optics.ObstructionRatio);
    item->Pupil.Manual = false;
    QApplication::restoreOverrideCursor();
    SizeItemArrays();
    const bool found = item->Pupil.Valid;
    ItemOutlineChanged(found ? "Outline detected." : "The outline was not found - enter it.");
}

void TIFMainForm::btShadowCentreClick()
{
    TIFImageItem* item = SelectedItem();
    if (!item || !item->Pupil.Valid)
        return;
    if (IsWftFile(item->File))
    {
        SetStatus(WftOutlineText);
        return;
    }
    TIFPupil& p = item->Pupil;
    // A shadow already in the centre leaves the item and the set unmarked.
    if (p.ObsDX != 0 || p.ObsDY != 0)
    {
        p.ObsDX = 0;
        p.ObsDY = 0;
        p.Manual = true;
        SizeItemArrays();
        ItemOutlineChanged("Central shadow moved back to the centre of the outline - press Analyze.");
    }
    else
        SetStatus("The central shadow is in the centre of the outline.");
}

void TIFMainForm::cbEditOutlineClick()
{
    FDragMode = 0;
    if (cbEditOutline->isChecked())
    {
        lbPreview->setText("Outline editing: drag inside = move, drag the green / red circle = radius / central "
                           "shadow, Shift + drag = move the shadow, Ctrl + drag or outside = new outline; wheel = "
                           "zoom, middle = pan.");
        ImagePreview->setCursor(Qt::CrossCursor);
    }
    else
    {
        lbPreview->setText("Interferogram with the mirror outline (green) and the central shadow (red).");
        ImagePreview->unsetCursor();
        RenderPreview(1, 0, 0);
    }
}

// Plays mouse drags through the same handlers the preview uses and compares the outline with the
// expected one. It returns the number of failures, or 0 when there is no outline to test with.
int32_t TIFMainForm::SelfTestOutlineEditing(std::vector<std::string>& log)
{
    int32_t failures = 0;
    auto fail = [&](const std::string& name)
    {
        ++failures;
        log.push_back("outline editing FAILED: " + name);
    };
    int32_t index = -1;
    for (size_t i = 0; i < FMeas.Items.size(); ++i)
        if (!IsWftFile(FMeas.Items[i].File))
        {
            index = int32_t(i);
            break;
        }
    if (index < 0 || !FMeas.Items[size_t(index)].Loaded || !FMeas.Items[size_t(index)].Pupil.Valid)
    {
        log.push_back("outline editing: no outline - skipped");
        return 0;
    }
    PageMain->setCurrentWidget(tsImages);
    FSelected = index;
    ShowSelectedItem();
    // The expected numbers below hold for the whole picture, so any zoom is undone first. The
    // events are then processed so that the preview has its final size before it is measured.
    if (framework::TImageZoomer* z = ZoomerOf(ImagePreview))
        z->ZoomFit();
    QCoreApplication::processEvents();
    TIFImageItem& item = FMeas.Items[size_t(index)];
    const TIFPupil saved = item.Pupil;
    const std::string savedStatus = StatusText();
    cbEditOutline->setChecked(true);

    const double W = item.Image.Width(), H = item.Image.Height();
    const int32_t cw = std::max(40, ImagePreview->width()), ch = std::max(40, ImagePreview->height());
    const double s = std::min((cw - 4) / W, (ch - 22) / H);
    const int32_t left = (cw - std::max<int32_t>(1, int32_t(platform::Round(W * s)))) / 2;
    // One screen pixel in image pixels plus one percent: at() rounds to whole screen pixels, so
    // results that depend on an absolute position cannot be checked more closely. At s = 0.5 this
    // is 2.02.
    const double t = 1.01 / s;
    // The reverse of ScreenToImage at zoom 1.
    auto at = [&](double x, double y)
    { return QPoint(int(platform::Round(left + (x + 0.5) * s)), int(platform::Round(20 + (y + 0.5) * s))); };
    auto drag = [&](QPoint a, QPoint b, TShiftState shift)
    {
        ZoomImageMouseDown(ImagePreview, TMouseButton::mbLeft, shift | platform::ssLeft, a.x(), a.y());
        ZoomImageMouseMove(ImagePreview, shift | platform::ssLeft, (a.x() + b.x()) / 2, (a.y() + b.y()) / 2);
        ZoomImageMouseMove(ImagePreview, shift | platform::ssLeft, b.x(), b.y());
        ZoomImageMouseUp(ImagePreview, TMouseButton::mbLeft, shift, b.x(), b.y());
    };
    // A reference into the item list, so it shows what the handlers have done, whereas old and
    // saved are copies.
    TIFPupil& p = item.Pupil;
    double h = EffectiveObstruction(p);

    // Move.
    TIFPupil old = p;
    // Halfway between shadow edge and outline, so that the press hits neither circle: h = 0.3
    // gives 0.65. The direction (-0.6, 0.8) has length 1, which puts the point at 0.65 R.
    double f = (h + 1) * 0.5;
    QPoint a = at(p.CX - f * 0.6 * p.R, p.CY + f * 0.8 * p.R);
    drag(a, a + QPoint(20, 10), 0);
    log.push_back(platform::Format("outline move: %.1f, %.1f -> %.1f, %.1f (expected +%.1f, +%.1f px), manual %s",
                                   {old.CX, old.CY, p.CX, p.CY, 20 / s, 10 / s, p.Manual ? "True" : "False"}));
    // Both ends of the drag carry the same rounding, which cancels out in a movement; hence the
    // narrow tolerance here and the wider one for the radius.
    if (std::abs(p.CX - old.CX - 20 / s) > 1e-6 || std::abs(p.CY - old.CY - 10 / s) > 1e-6 ||
        std::abs(p.R - old.R) > 1e-9 || !p.Manual)
        fail("move");

    // Radius.
    old = p;
    a = at(p.CX + p.R, p.CY);
    drag(a, a + QPoint(15, 0), 0);
    log.push_back(platform::Format("outline radius: %.1f -> %.1f (expected about +%.1f px)", {old.R, p.R, 15 / s}));
    if (std::abs(p.R - old.R - 15 / s) > 2 * t || std::abs(p.CX - old.CX) > 1e-9)
        fail("radius");

    if (h > 0.05)
    {
        old = p;
        const double oldH = EffectiveObstruction(p);
        a = at(p.CX - oldH * p.R, p.CY);
        drag(a, a + QPoint(-10, 0), 0);
        log.push_back(platform::Format("outline shadow: %.3f -> %.3f (expected about +%.3f)",
                                       {old.Obstruction, p.Obstruction, (10 / s) / p.R}));
        if (std::abs(p.Obstruction - oldH - (10 / s) / p.R) > 2 * t / p.R)
            fail("central shadow");

        old = p;
        h = EffectiveObstruction(p);
        a = at(p.CX + (h + 1) * 0.5 * p.R, p.CY);
        drag(a, a + QPoint(12, -8), platform::ssShift);
        // A Shift + drag moves the shadow by the mouse path in image pixels: at s = 0.5 the path
        // (12, -8) is (24, -16). Centre, radius and obstruction must stay exactly as they were.
        const double ex = old.ObsDX * old.R + 12 / s, ey = old.ObsDY * old.R - 8 / s;
        log.push_back(platform::Format("outline shadow off the centre: %.2f, %.2f px (expected %.2f, %.2f px)",
                                       {p.ObsDX * p.R, p.ObsDY * p.R, ex, ey}));
        if (std::abs(p.ObsDX * p.R - ex) > 1e-6 || std::abs(p.ObsDY * p.R - ey) > 1e-6 || p.CX != old.CX ||
            p.CY != old.CY || p.R != old.R || p.Obstruction != old.Obstruction)
            fail("central shadow off the centre");

        old = p;
        btShadowCentre->click();
        if (p.ObsDX != 0 || p.ObsDY != 0 || p.CX != old.CX)
            fail("centre the shadow");
    }

    // A click without a drag.
    old = p;
    a = at(p.CX + 0.5 * p.R, p.CY);
    // Ctrl starts a new outline even inside the old one, so the press alone has already cleared
    // the radius; the release has to bring the old outline back.
    ZoomImageMouseDown(ImagePreview, TMouseButton::mbLeft, platform::ssCtrl | platform::ssLeft, a.x(), a.y());
    ZoomImageMouseUp(ImagePreview, TMouseButton::mbLeft, platform::ssCtrl, a.x(), a.y());
    if (!p.Valid || p.CX != old.CX || p.R != old.R)
        fail("click without a drag");

    // A new outline.
    a = at(W / 2, H / 2);
    drag(a, a + QPoint(100, 0), platform::ssCtrl);
    log.push_back(
        platform::Format("outline new: centre %.1f, %.1f, r %.1f (expected r about %.1f)", {p.CX, p.CY, p.R, 100 / s}));
    if (!p.Valid || std::abs(p.R - 100 / s) > 2 * t || std::abs(p.CX - W / 2) > t)
        fail("new outline");

    // The outline is restored before the box is unchecked, because that may redraw the preview.
    p = saved;
    FDirty[size_t(index)] = false;
    cbEditOutline->setChecked(false);
    ShowSelectedItem();
    SetStatus(savedStatus);
    log.push_back(platform::Format("outline editing: %d failure(s)", {failures}));
    return failures;
}

} // namespace interferogram

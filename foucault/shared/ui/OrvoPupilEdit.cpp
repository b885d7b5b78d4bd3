/*
 * Turns the mouse events of a zoomable view into edits of a circle held in image pixels. A
 * position passes through two mappings, control to picture by the zoomer and picture to image by
 * the window's callback; drawing takes the same way back. The press stores the circle, the start
 * point and the drag kind. Each move computes the edited circle from these stored values and not
 * from the previous move, so errors do not add up. The release clears the drag state before it
 * calls the window's handlers.
 */
#include "foucault/shared/ui/OrvoPupilEdit.h"

#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <cmath>

namespace foucault
{

using framework::TImageZoomer;
using framework::TZoomMouseKind;
using platform::TMouseButton;
using platform::TShiftState;

namespace
{

// Coordinates beyond this many pixels are not drawn: a circle that large shows no usable outline,
// and the painter's fixed-point rasteriser is not meant for them.
constexpr double kDrawLimit = 1 << 24;

// NaN and infinities fail here as well as large values. The limit, 16777216, is well inside the
// range of int, which RoundPixel relies on.
bool Drawable(double v)
{
    return std::isfinite(v) && std::abs(v) <= kDrawLimit;
}

// Call it only for values that passed Drawable: converting NaN or a value beyond int is undefined.
int RoundPixel(double v)
{
    return int(platform::Round(v));
}

} // namespace

TPupilEditor::TPupilEditor(TImageZoomer* zoomer) : Zoomer(zoomer)
{
    // The hook keeps a plain pointer to this object, so the editor must stay at its address and
    // outlive the hook; its copying is disabled. A hook set earlier is replaced.
    if (Zoomer)
        Zoomer->OnEditMouse = THook{this};
}

TPupilEditor::~TPupilEditor()
{
    if (!Zoomer)
        return;
    // target gives null when the hook is empty or of another type. The pointer comparison then
    // covers a second editor installed later on the same zoomer.
    const THook* hook = Zoomer->OnEditMouse.target<THook>();
    if (hook && hook->Editor == this)
        Zoomer->OnEditMouse = nullptr;
}

bool TPupilEditor::IsActive() const
{
    // Each callback is tested before use, since calling an empty std::function throws. MouseEvent
    // relies on this check when it calls GetPupil directly.
    return Zoomer && CanEdit && CanEdit() && GetPupil && MapScreenToImage && MapImageToScreen;
}

bool TPupilEditor::ControlToImage(int32_t x, int32_t y, double& ix, double& iy) const
{
    ix = iy = NAN;
    if (!Zoomer || !MapScreenToImage)
        return false;
    // Starting from NaN makes a mapping that leaves its outputs untouched count as a failure.
    // Callers must go by the return value, as one of ix and iy may be finite even then.
    double px = NAN, py = NAN;
    Zoomer->ScreenToImage(x, y, px, py);
    if (!std::isfinite(px) || !std::isfinite(py))
        return false;
    MapScreenToImage(px, py, ix, iy);
    return std::isfinite(ix) && std::isfinite(iy);
}

double TPupilEditor::ImagePixelsPerControlPixel() const
{
    if (!Zoomer || !MapImageToScreen)
        return 1;
    // Two image points 100 pixels apart give the scale. If they land 50 picture pixels apart at a
    // display scale of 1, s is 0.5 and the result 2, so a grab tolerance of 8 control pixels spans
    // 16 image pixels. The distance makes rotation and mirroring irrelevant, but one scale is
    // taken for both axes.
    double ax = NAN, ay = NAN, bx = NAN, by = NAN;
    MapImageToScreen(0, 0, ax, ay);
    MapImageToScreen(100, 0, bx, by);
    const double s = std::hypot(bx - ax, by - ay) / 100 * Zoomer->DisplayScale();
    // Also a mapping that gives NaN or infinities counts as no usable scale.
    if (!(s > 1e-9) || !std::isfinite(s))
        return 1;
    return 1 / s;
}

TPupilDrag TPupilEditor::HitTest(bool ctrl, double x, double y) const
{
    TPupilCircle c;
    if (!GetPupil || !GetPupil(c))
        c = TPupilCircle{};
    const double t = GrabTolerance * ImagePixelsPerControlPixel();
    if (!c.Valid || ctrl || c.R <= 0)
        return TPupilDrag::pdNew;
    // The rim is tested before the inside. With R = 100 and t = 8, distances from 92 to 108 change
    // the radius, smaller ones move the circle and larger ones draw a new one. A circle with R not
    // above t has no zone for moving.
    const double d = std::hypot(x - c.X, y - c.Y);
    if (std::abs(d - c.R) <= t)
        return TPupilDrag::pdRadius;
    if (d < c.R)
        return TPupilDrag::pdMove;
    return TPupilDrag::pdNew;
}

TPupilCircle TPupilEditor::ApplyDrag(TPupilDrag kind, double sx, double sy, double x, double y) const
{
    // Works from the circle at the press. With its centre at (200, 150), a press at (210, 150) and
    // the pointer now at (225, 140), a move gives (215, 140).
    TPupilCircle c = StartCircle;
    switch (kind)
    {
    case TPupilDrag::pdMove:
        c.X += x - sx;
        c.Y += y - sy;
        break;
    case TPupilDrag::pdRadius:
        // The rim jumps to the pointer, and the radius stops at MinRadius. A new circle is not
        // held at that limit but stays invalid until it reaches it.
        c.R = std::max(MinRadius, std::hypot(x - c.X, y - c.Y));
        break;
    case TPupilDrag::pdNew:
        c.X = sx;
        c.Y = sy;
        c.R = std::hypot(x - sx, y - sy);
        c.Valid = c.R >= MinRadius;
        break;
    case TPupilDrag::pdNone:
        break;
    }
    return c;
}

void TPupilEditor::SetDragCursor(TPupilDrag kind) const
{
    if (!Zoomer || !Zoomer->Image)
        return;
    switch (kind)
    {
    case TPupilDrag::pdMove:
        Zoomer->Image->setCursor(Qt::SizeAllCursor);
        break;
    case TPupilDrag::pdRadius:
        Zoomer->Image->setCursor(Qt::SizeFDiagCursor);
        break;
    default:
        Zoomer->Image->setCursor(Qt::CrossCursor);
        break;
    }
}

void TPupilEditor::DrawOverlay()
{
    if (Overlay.isNull() || !Zoomer)
        return;
    // Each move draws on a fresh copy; drawing on Overlay itself would leave the circles of
    // earlier moves in the picture and in what the release restores.
    QImage b = Overlay.copy();
    if (EditCircle.R > 0)
    {
        // The painter lives in this block so that it has finished with b before the image is
        // handed to the zoomer.
        QPainter painter(&b);
        const QColor color = platform::ColorToQColor(Color);
        double cx = NAN, cy = NAN, ex = NAN, ey = NAN;
        if (MapImageToScreen)
        {
            double px = NAN, py = NAN;
            MapImageToScreen(EditCircle.X, EditCircle.Y, px, py);
            Zoomer->ImageToScreen(px, py, cx, cy);
            // A rim point goes through both mappings, and its distance from the mapped centre is
            // the radius on the picture. Without a mapping the values stay NaN: no circle is
            // drawn, but the text still is.
            MapImageToScreen(EditCircle.X + EditCircle.R, EditCircle.Y, px, py);
            Zoomer->ImageToScreen(px, py, ex, ey);
        }
        const double r = std::hypot(ex - cx, ey - cy);
        // The edges need their own check: cx and r of 10000000 both pass, yet their sum is beyond
        // the limit.
        if (Drawable(cx) && Drawable(cy) && Drawable(r) && Drawable(cx - r) && Drawable(cx + r) && Drawable(cy - r) &&
            Drawable(cy + r))
        {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(color, 2));
            // From ([cx - r], [cy - r]) to ([cx + r] + 1, [cy + r] + 1), the second corner outside.
            const int left = RoundPixel(cx - r), top = RoundPixel(cy - r);
            const int right = RoundPixel(cx + r) + 1, bottom = RoundPixel(cy + r) + 1;
            painter.drawEllipse(QRect(left, top, right - left, bottom - top));
            painter.setPen(QPen(color, 1));
            const int ix = RoundPixel(cx), iy = RoundPixel(cy);
            painter.drawLine(ix - 6, iy, ix + 7, iy);
            painter.drawLine(ix, iy - 6, ix, iy + 7);
        }
        QFont font("Arial");
        font.setPointSize(8);
        painter.setFont(font);
        painter.setPen(color);
        const QFontMetrics metrics(font, &b);
        const std::string text = platform::Format("X %.1f  Y %.1f  R %.1f", {EditCircle.X, EditCircle.Y, EditCircle.R});
        // The class library places the top of the text; Qt places its baseline.
        const int top = b.height() - metrics.height() - 4;
        painter.drawText(4, top + metrics.ascent(), QString::fromStdString(text));
    }
    Zoomer->AssignDirect(b);
}

bool TPupilEditor::MouseEvent(TImageZoomer*, TZoomMouseKind kind, TMouseButton button, TShiftState shift, int32_t x,
                              int32_t y)
{
    // IsActive is asked only while idle, so a drag under way can finish even if editing is
    // switched off meanwhile.
    if (Drag == TPupilDrag::pdNone && !IsActive())
        return false;
    const bool ctrl = (shift & platform::ssCtrl) != 0;
    double ix = NAN, iy = NAN;
    switch (kind)
    {
    case TZoomMouseKind::zmDown:
    {
        if (button != TMouseButton::mbLeft)
            return false;
        // The press is still taken, so the zoomer does not pan, but no drag starts.
        if (!ControlToImage(x, y, ix, iy) || !GetPupil(StartCircle))
            return true;
        Drag = HitTest(ctrl, ix, iy);
        StartX = ix;
        StartY = iy;
        EditCircle = StartCircle;
        // Zero radius and Valid = false make a click without a move count as no change;
        // StartCircle keeps the old circle.
        if (Drag == TPupilDrag::pdNew)
            EditCircle = TPupilCircle{ix, iy, 0, false};
        // Without a picture Overlay stays null: DrawOverlay then does nothing, while the previews
        // go on.
        Overlay = QImage();
        if (Zoomer->Image && !Zoomer->Image->Picture().Empty())
        {
            const QImage& shown = Zoomer->Image->Picture().Graphic();
            // Painting onto white RGB32 fills transparent parts and gives a format QPainter can
            // draw on, which indexed images are not.
            Overlay = QImage(shown.size(), QImage::Format_RGB32);
            Overlay.fill(Qt::white);
            QPainter painter(&Overlay);
            painter.drawImage(0, 0, shown);
        }
        SetDragCursor(Drag);
        return true;
    }
    case TZoomMouseKind::zmMove:
        // During a drag an unusable position is swallowed and the last edited circle stays.
        if (!ControlToImage(x, y, ix, iy))
            return Drag != TPupilDrag::pdNone;
        if (Drag == TPupilDrag::pdNone)
        {
            SetDragCursor(HitTest(ctrl, ix, iy));
            return true;
        }
        EditCircle = ApplyDrag(Drag, StartX, StartY, ix, iy);
        if (OnPreview)
            OnPreview(EditCircle, Drag);
        DrawOverlay();
        SetDragCursor(Drag);
        return true;
    case TZoomMouseKind::zmUp:
    {
        if (Drag == TPupilDrag::pdNone)
            return false;
        const TPupilDrag done = Drag;
        // Reset before the handlers run, so that they find the editor idle; done keeps the kind
        // for OnChange.
        Drag = TPupilDrag::pdNone;
        // Exact comparison works because an unmoved circle is a plain copy of StartCircle.
        const bool changed = EditCircle.Valid && EditCircle.R >= MinRadius &&
                             (!StartCircle.Valid || EditCircle.X != StartCircle.X || EditCircle.Y != StartCircle.Y ||
                              EditCircle.R != StartCircle.R);
        if (!Overlay.isNull())
        {
            // Copied first: the handlers below may start another edit.
            const QImage shown = Overlay;
            Overlay = QImage();
            Zoomer->AssignDirect(shown);
        }
        // Without a change, a valid old circle is previewed again with pdNone; if there was none,
        // no handler is called.
        if (changed)
        {
            if (OnChange)
                OnChange(EditCircle, done);
        }
        else if (StartCircle.Valid && OnPreview)
            OnPreview(StartCircle, TPupilDrag::pdNone);
        return true;
    }
    }
    return false;
}

std::string PupilEditKindText(int32_t kind)
{
    // The numbers follow the order of TPupilDrag, whose overload casts to int: reordering the
    // enumerators would mix up the texts.
    switch (kind)
    {
    case 1:
        return "Pupil moved";
    case 2:
        return "Pupil radius changed";
    case 3:
        return "New pupil drawn";
    default:
        return "Pupil";
    }
}

} // namespace foucault

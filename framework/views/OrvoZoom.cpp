/*
 * Shows a picture, or a magnified cut of it, in an image control and lets the mouse move that cut.
 * A zoomer keeps the whole picture in Source and the view as Zoom plus a centre in source pixels;
 * zoom steps and drags end in Redraw, which clamps the view and hands the result to the control.
 * Hooked zoomers also listen to the control's picture, mark themselves dirty when others change it
 * and read it at the next use through SyncSource. The zoom set routes mouse, wheel and menu events
 * to the zoomer of the control.
 */
#include "framework/views/OrvoZoom.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/UserFormat.h"
#include "platform/os/Files.h"
#include "platform/os/Parallel.h"

#include <QBuffer>
#include <QCursor>
#include <QEvent>
#include <QImageWriter>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

namespace framework
{

namespace
{

// Resets a flag on every way out of a scope, also when the scope raises.
class TFlagScope
{
public:
    explicit TFlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    // Writes false, not the former value, so two scopes on the same flag must not nest.
    ~TFlagScope() { flag_ = false; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& flag_;
};

// A picture on a white ground, so that transparent parts come out white.
QImage OnWhite(const QImage& graphic, int32_t width, int32_t height)
{
    // The result has no alpha channel. A null graphic gives a plain white picture of the size
    // asked for.
    QImage bitmap(width, height, QImage::Format_RGB32);
    bitmap.fill(Qt::white);
    if (!graphic.isNull())
    {
        QPainter painter(&bitmap);
        painter.drawImage(0, 0, graphic);
    }
    return bitmap;
}

// Wheel turns over a window that is no image control: the window's zoomer under the cursor.
class TWheelFilter : public QObject
{
public:
    TWheelFilter(QObject* parent, TImageZoomSet* set) : QObject(parent), set_(set) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The widget test makes the cast below valid. Returning true keeps the wheel event from
        // the window, which happens only when a zoomer took it.
        if (event->type() != QEvent::Wheel || !watched->isWidgetType())
            return false;
        auto* wheel = static_cast<QWheelEvent*>(event);
        bool handled = false;
        set_->ImageMouseWheel(static_cast<QWidget*>(watched),
                              platform::ShiftStateOf(wheel->modifiers(), wheel->buttons()), wheel->angleDelta().y(),
                              wheel->position().toPoint(), handled);
        return handled;
    }

private:
    TImageZoomSet* set_;
};

// The rectangle copy of the canvas: `from` of the source stretched onto the whole of `to`, each
// target pixel taking the source pixel under its centre. Rows that repeat a source row are
// copied whole, so that a zoomed 24-megapixel view costs little more than writing it once.
void StretchCopy(const QImage& source, QRect from, QImage& to)
{
    // The rows are read as 32-bit pixels below, so any other format is converted first. The source
    // must not be empty, as the clamps need at least one row and column.
    const QImage src = source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32
                           ? source
                           : source.convertToFormat(QImage::Format_RGB32);
    const int w = to.width(), h = to.height();
    if (from.width() <= 0 || from.height() <= 0 || w <= 0 || h <= 0)
    {
        to.fill(Qt::white);
        return;
    }
    // The source column of each target pixel is worked out once for all rows. With two source
    // columns on four target pixels, x = 0..3 gives 2/8, 6/8, 10/8 and 14/8, so columns 0, 0, 1,
    // 1. The 64-bit products cannot overflow at large sizes, and the clamp catches a rectangle
    // that rounding pushed past the edge.
    std::vector<int> column(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x)
        column[size_t(x)] =
            std::clamp(from.left() + int((int64_t(2 * x + 1) * from.width()) / (2 * int64_t(w))), 0, src.width() - 1);
    // No clamped row is -1, so the first row is built from the source and never copied from a row
    // above it.
    int previous = -1;
    for (int y = 0; y < h; ++y)
    {
        const int sy =
            std::clamp(from.top() + int((int64_t(2 * y + 1) * from.height()) / (2 * int64_t(h))), 0, src.height() - 1);
        auto* out = reinterpret_cast<QRgb*>(to.scanLine(y));
        if (sy == previous)
        {
            std::memcpy(out, to.constScanLine(y - 1), size_t(w) * sizeof(QRgb));
            continue;
        }
        const auto* in = reinterpret_cast<const QRgb*>(src.constScanLine(sy));
        for (int x = 0; x < w; ++x)
            out[x] = in[column[size_t(x)]] | 0xFF000000u;
        previous = sy;
    }
}

} // namespace

// A limit below 1 is raised to 1, since ClampView applies the limit last and would otherwise leave
// a zoom below 1.
TImageZoomer::TImageZoomer(TImage* image, TZoomRedrawEvent redraw, double maxZoom)
    : Image(image), MaxZoom(maxZoom < 1 ? 1 : maxZoom), OnRedraw(std::move(redraw)),
      asyncTarget_(std::make_unique<QObject>())
{
}

// Makes a zoomer that follows whatever others put into the control. It starts dirty, so the
// present picture is read at the first use and not here. The former change handler is kept, called
// from PictureChanged and put back by the destructor.
std::unique_ptr<TImageZoomer> TImageZoomer::CreateHooked(TImage* image, double maxZoom)
{
    auto zoomer = std::make_unique<TImageZoomer>(image, nullptr, maxZoom);
    zoomer->hooked_ = true;
    zoomer->dirty_ = true;
    if (image)
    {
        zoomer->previousPictureHandler_ = image->Picture().OnChange;
        TImageZoomer* self = zoomer.get();
        image->Picture().OnChange = [self](TPicture* sender) { self->PictureChanged(sender); };
    }
    return zoomer;
}

TImageZoomer::~TImageZoomer()
{
    // Destroying the target first discards a queued RestoreZoom, which would otherwise run on a
    // zoomer that is gone.
    asyncTarget_.reset();
    if (hooked_ && Image)
        Image->Picture().OnChange = previousPictureHandler_;
}

double TImageZoomer::HalfWidth() const
{
    return double(float(ViewWidth()) / 2.0f);
}

double TImageZoomer::HalfHeight() const
{
    return double(float(ViewHeight()) / 2.0f);
}

// Before there is a source the control's size stands in, so that centre and limits still have
// sensible values.
int32_t TImageZoomer::ViewWidth() const
{
    if (!Source.Empty())
        return Source.Width();
    return Image ? Image->width() : 0;
}

int32_t TImageZoomer::ViewHeight() const
{
    if (!Source.Empty())
        return Source.Height();
    return Image ? Image->height() : 0;
}

void TImageZoomer::SetPicture(const QImage& graphic)
{
    // Compared before Source is overwritten. A new picture of the same size keeps zoom and centre;
    // another size starts whole, because the old centre would mean a different place.
    const bool sameSize = Source.Width() == graphic.width() && Source.Height() == graphic.height();
    Source.Assign(graphic);
    // A picture delivered while OnRedraw runs is the handler's own result. It is shown directly,
    // as a Redraw here would call the handler again without end.
    if (inRedrawEvent_)
    {
        AssignDirect(graphic);
        return;
    }
    if (!sameSize)
    {
        Zoom = 1;
        CenterX = HalfWidth();
        CenterY = HalfHeight();
    }
    Redraw();
}

// Keeps the cut inside the picture. At width 800 and Zoom 4 the half cut is 100, so CenterX stays
// within 100 to 700; at Zoom 1 both limits meet at 400. Zoom is limited first, because below 1 the
// two limits would cross.
void TImageZoomer::ClampView()
{
    if (Zoom < 1)
        Zoom = 1;
    if (Zoom > MaxZoom)
        Zoom = MaxZoom;
    const double hw = HalfWidth() / Zoom;
    const double hh = HalfHeight() / Zoom;
    const double w = ViewWidth(), h = ViewHeight();
    if (CenterX < hw)
        CenterX = hw;
    if (CenterX > w - hw)
        CenterX = w - hw;
    if (CenterY < hh)
        CenterY = hh;
    if (CenterY > h - hh)
        CenterY = h - hh;
}

void TImageZoomer::UpdateCursor()
{
    if (!Image)
        return;
    if (IsZoomed())
    {
        Image->setCursor(dragging_ ? Qt::SizeAllCursor : Qt::PointingHandCursor);
        cursorSet_ = true;
    }
    else if (cursorSet_)
    {
        // Unset only if this zoomer had set it, so that a cursor given to the control by other
        // code survives.
        Image->unsetCursor();
        cursorSet_ = false;
    }
}

// Shows the present view in one of three ways: the whole source at Zoom 1, the picture of the
// OnRedraw handler, or a stretched cut of the source with the zoom factor written in its corner.
// The clamping comes first because the callers set zoom and centre without checking them.
void TImageZoomer::Redraw()
{
    ClampView();
    UpdateCursor();
    if (!IsZoomed())
    {
        AssignDirect(Source.Graphic());
        viewBuffers_[0] = viewBuffers_[1] = QImage(); // only zoomed views use them
        return;
    }
    if (OnRedraw)
    {
        TFlagScope inEvent(inRedrawEvent_);
        OnRedraw(this);
        return;
    }
    if (Source.Empty())
        return;
    const int32_t w = ViewWidth(), h = ViewHeight();
    QImage& bitmap = ViewBuffer(w, h);
    // At width 800, Zoom 2 and CenterX 300 the cut is 400 wide and runs from 100 to 500. The edges
    // are rounded separately and the width is their difference.
    const double vw = w / Zoom, vh = h / Zoom;
    const int64_t left = platform::Round(CenterX - vw / 2), top = platform::Round(CenterY - vh / 2);
    const int64_t right = platform::Round(CenterX + vw / 2), bottom = platform::Round(CenterY + vh / 2);
    StretchCopy(Source.Graphic(), QRect(int(left), int(top), int(right - left), int(bottom - top)), bitmap);
    {
        // The painter has a block of its own so that it has finished before the bitmap is passed
        // on.
        QPainter painter(&bitmap);
        QFont font("Arial");
        font.setPointSizeF(7);
        painter.setFont(font);
        painter.setPen(platform::ColorToQColor(0x808080));
        const QString text = "zoom " + platform::FormatUserFixed(Zoom, 1) + "x";
        const QFontMetrics metrics(font, &bitmap);
        const int textWidth = metrics.horizontalAdvance(text);
        painter.drawText(w - 4 - textWidth, 3 + metrics.ascent(), text);
    }
    AssignDirect(bitmap);
}

// Returns a bitmap of the given size that no other QImage shares. Its old content is still in it,
// so the caller must write every pixel. In a run of zoom steps the two buffers take turns: while
// the control shows one, the next view is drawn into the other.
QImage& TImageZoomer::ViewBuffer(int32_t w, int32_t h)
{
    // The control holds the view shown last; the other buffer is ours alone and is drawn over
    // without a new allocation (a fresh 24-megapixel bitmap costs more in page faults than the
    // drawing itself).
    for (QImage& b : viewBuffers_)
        if (b.width() == w && b.height() == h && b.isDetached())
            return b;
    // A null image does not count as detached, hence the separate test for a buffer not yet made.
    QImage& spare = viewBuffers_[0].isDetached() || viewBuffers_[0].isNull() ? viewBuffers_[0] : viewBuffers_[1];
    spare = QImage(w, h, QImage::Format_RGB32);
    return spare;
}

void TImageZoomer::ZoomFit()
{
    SyncSource();
    Zoom = 1;
    CenterX = HalfWidth();
    CenterY = HalfHeight();
    dragging_ = false;
    Redraw();
}

// Zooms by a factor of 1.25 per step, negative steps zooming out, and keeps the source point under
// the cursor in place where the edges allow it.
void TImageZoomer::ZoomAt(int32_t x, int32_t y, double steps)
{
    SyncSource();
    if (Source.Width() <= 0 || Source.Height() <= 0)
        return;
    double px, py, sx, sy;
    // The point must be converted while Zoom and centre still describe the picture on display.
    ControlToPicture(x, y, px, py);
    ViewToSource(px, py, sx, sy);
    double z = Zoom * std::pow(1.25, steps);
    if (z < 1)
        z = 1;
    if (z > MaxZoom)
        z = MaxZoom;
    // At either limit further steps change nothing, which spares a full redraw.
    if (std::abs(z - Zoom) < 1e-9)
        return;
    Zoom = z;
    // Solves ViewToSource for the centre. At width 800, Zoom 1 and centre 400, a step at px 600
    // has sx 600 and z 1.25, so the centre becomes 600 - 200 / 1.25 = 440, and px 600 still shows
    // source column 600.
    CenterX = sx - (px - HalfWidth()) / z;
    CenterY = sy - (py - HalfHeight()) / z;
    Redraw();
}

void TImageZoomer::BeginDrag(TMouseButton button, int32_t x, int32_t y)
{
    SyncSource();
    if (button != TMouseButton::mbLeft && button != TMouseButton::mbMiddle)
        return; // the right button opens the popup menu
    if (!IsZoomed())
        return;
    dragging_ = true;
    // The anchor is kept in picture pixels, together with the centre at the start, so that DragTo
    // can work from the start of the drag.
    ControlToPicture(x, y, dragAnchorX_, dragAnchorY_);
    dragCenterX_ = CenterX;
    dragCenterY_ = CenterY;
    UpdateCursor();
}

void TImageZoomer::DragTo(int32_t x, int32_t y)
{
    if (!dragging_)
        return;
    double px, py;
    ControlToPicture(x, y, px, py);
    // The offset counts from the start and is not summed up move by move, so a pointer that
    // overshoots an edge and comes back finds the picture where it was. At Zoom 4 a move of 40
    // picture pixels to the right shifts the centre 10 source pixels to the left.
    CenterX = dragCenterX_ - (px - dragAnchorX_) / Zoom;
    CenterY = dragCenterY_ - (py - dragAnchorY_) / Zoom;
    Redraw();
}

void TImageZoomer::EndDrag()
{
    if (!dragging_)
        return;
    dragging_ = false;
    UpdateCursor();
}

// For a hooked zoomer this first takes in a picture changed since the last use, which also resets
// the zoom.
const TPicture& TImageZoomer::Bitmap()
{
    SyncSource();
    return Source;
}

void TImageZoomer::AssignDirect(const QImage& picture)
{
    if (!Image)
        return;
    // Marks the change as the zoomer's own. Without the flag PictureChanged would take the
    // magnified cut for a new source picture and drop the zoom.
    TFlagScope assigning(assigning_);
    Image->Picture().Assign(picture);
}

void TImageZoomer::ScreenToImage(int32_t x, int32_t y, double& sx, double& sy)
{
    SyncSource();
    double px, py;
    ControlToPicture(x, y, px, py);
    ViewToSource(px, py, sx, sy);
}

// Converts a control position to pixels of the picture on display, which may be drawn scaled or
// shifted. With the picture 800 wide drawn 400 wide from x = 10, control x 110 gives 100 * 800 /
// 400 = 200. Without a control or a drawn picture the position comes back unchanged, and points
// beside the picture give values outside it.
void TImageZoomer::ControlToPicture(int32_t x, int32_t y, double& px, double& py) const
{
    px = x;
    py = y;
    if (!Image)
        return;
    const QRect d = Image->DestRect();
    const int64_t pw = Image->Picture().Width(), ph = Image->Picture().Height();
    if (pw <= 0 || ph <= 0 || d.width() <= 0 || d.height() <= 0)
        return;
    px = double(int64_t(x - d.x()) * pw) / d.width();
    py = double(int64_t(y - d.y()) * ph) / d.height();
}

void TImageZoomer::ViewToSource(double px, double py, double& sx, double& sy) const
{
    sx = CenterX + (px - HalfWidth()) / Zoom;
    sy = CenterY + (py - HalfHeight()) / Zoom;
}

// The inverse of ViewToSource. The result is in pixels of the picture on display, not of the
// control: at Zoom 2, centre 300 and half width 400, source column 350 lands on 500.
void TImageZoomer::ImageToScreen(double sx, double sy, double& px, double& py) const
{
    px = (sx - CenterX) * Zoom + HalfWidth();
    py = (sy - CenterY) * Zoom + HalfHeight();
}

// Control pixels per source pixel: Zoom 2 with a picture 800 wide drawn 400 wide gives 1.
double TImageZoomer::DisplayScale() const
{
    if (!Image)
        return Zoom;
    const QRect d = Image->DestRect();
    const int32_t pw = Image->Picture().Width();
    if (pw < 1 || d.width() <= 0)
        return Zoom;
    return Zoom * d.width() / pw;
}

// Reads the control's picture into Source if others changed it since the last read, and goes back
// to the whole picture. It draws nothing. Methods that use Source or the view call it first, and a
// zoomer that is not hooked gets its source through SetPicture instead.
void TImageZoomer::SyncSource()
{
    if (!hooked_ || !dirty_ || !Image)
        return;
    dirty_ = false;
    const QImage& g = Image->Picture().Graphic();
    if (g.isNull() || g.width() <= 0 || g.height() <= 0)
        Source.Clear();
    else
        Source.Assign(OnWhite(g, g.width(), g.height()));
    Zoom = 1;
    CenterX = HalfWidth();
    CenterY = HalfHeight();
}

// Runs on every change of the control's picture, including the zoomer's own, which the former
// handler still gets to see.
void TImageZoomer::PictureChanged(TPicture* sender)
{
    if (previousPictureHandler_)
        previousPictureHandler_(sender);
    if (assigning_)
        return;
    // Source still holds the old picture here, so its size is what RestoreZoom compares with the
    // new one. The restore is queued so that it runs after the code now changing the picture, and
    // several changes in a row lead to one restore.
    if (IsZoomed() && !restorePending_)
    {
        rememberedWidth_ = Source.Width();
        rememberedHeight_ = Source.Height();
        rememberedZoom_ = Zoom;
        rememberedCenterX_ = CenterX;
        rememberedCenterY_ = CenterY;
        restorePending_ = true;
        QMetaObject::invokeMethod(
            asyncTarget_.get(), [this] { RestoreZoom(); }, Qt::QueuedConnection);
    }
    dirty_ = true;
    Zoom = 1;
    dragging_ = false;
    UpdateCursor();
}

void TImageZoomer::RestoreZoom()
{
    if (!restorePending_)
        return;
    restorePending_ = false;
    // If the user has already zoomed or begun to drag again, that newer view wins.
    if (dragging_ || IsZoomed() || !Image)
        return;
    const QImage& g = Image->Picture().Graphic();
    if (g.isNull() || g.width() <= 0 || g.height() <= 0)
        return;
    if (g.width() != rememberedWidth_ || g.height() != rememberedHeight_)
        return; // a picture of another size stays unzoomed
    // Must come before the remembered values are set, because it resets zoom and centre.
    SyncSource();
    Zoom = rememberedZoom_;
    CenterX = rememberedCenterX_;
    CenterY = rememberedCenterY_;
    Redraw();
}

TImageZoomSet::~TImageZoomSet()
{
    // The controls may outlive the set: they must not call into it afterwards.
    for (const QPointer<TImage>& image : hookedImages_)
        if (image)
        {
            image->OnMouseDown = nullptr;
            image->OnMouseMove = nullptr;
            image->OnMouseUp = nullptr;
            image->OnMouseWheel = nullptr;
            image->OnDblClick = nullptr;
        }
    // This handler captures the set as well.
    if (boundPopup_)
        boundPopup_->OnPopup = nullptr;
    // Removed from last to first: two hooked zoomers on one control form a chain of change
    // handlers, and each must put back the one it found.
    while (!Zoomers.empty())
        Zoomers.pop_back();
}

// Such a zoomer neither follows the control's picture nor gets mouse events through this call; the
// caller feeds it with SetPicture.
TImageZoomer* TImageZoomSet::Add(TImage* image, TZoomRedrawEvent redraw, double maxZoom)
{
    Zoomers.push_back(std::make_unique<TImageZoomer>(image, std::move(redraw), maxZoom));
    return Zoomers.back().get();
}

TImageZoomer* TImageZoomSet::AddImage(TImage* image, bool hookMouse, double maxZoom)
{
    Zoomers.push_back(TImageZoomer::CreateHooked(image, maxZoom));
    if (hookMouse && image)
    {
        // The handlers capture this set, so it must stay at its address while the controls live;
        // the destructor takes the handlers off again.
        image->OnMouseDown = [this](TImage* s, TMouseButton b, TShiftState sh, int32_t x, int32_t y)
        { ImageMouseDown(s, b, sh, x, y); };
        image->OnMouseMove = [this](TImage* s, TShiftState sh, int32_t x, int32_t y) { ImageMouseMove(s, sh, x, y); };
        image->OnMouseUp = [this](TImage* s, TMouseButton b, TShiftState sh, int32_t x, int32_t y)
        { ImageMouseUp(s, b, sh, x, y); };
        image->OnMouseWheel = [this](QWidget* s, TShiftState sh, int32_t d, QPoint p, bool& handled)
        { ImageMouseWheel(s, sh, d, p, handled); };
        image->OnDblClick = [this](TImage* s) { ImageDblClick(s); };
        // The menu must have been bound by BindButtons before this call for the control to receive
        // it here.
        if (PopupMenu)
            image->PopupMenu = PopupMenu;
        hookedImages_.push_back(image);
    }
    return Zoomers.back().get();
}

// Creates the items without any action behind them; BindButtons connects them to a zoom set.
TPictureMenu MakePictureMenu(QWidget* owner, const TPictureMenuNames& names)
{
    TPictureMenu menu;
    menu.Popup = new platform::TPopupMenu(owner);
    menu.Popup->setObjectName(names.Popup);
    auto item = [&menu](const char* caption, const char* name)
    {
        platform::TMenuItem* action = menu.Popup->addAction(caption);
        action->setObjectName(name);
        return action;
    };
    menu.Fit = item("Whole picture", names.Fit);
    menu.SaveView = item("Save picture as shown...", names.SaveView);
    menu.SaveFull = item("Save the whole picture...", names.SaveFull);
    return menu;
}

// Any argument may be null, and what depends on it is then left out. The set keeps plain pointers
// for its later menu and save calls. The item connections use context_ as receiver, so they end
// with it.
void TImageZoomSet::BindButtons(platform::TPopupMenu* popup, platform::TMenuItem* fitItem,
                                platform::TMenuItem* saveViewItem, platform::TMenuItem* saveFullItem,
                                platform::TSaveDialog* saveDialog)
{
    PopupMenu = popup;
    FitItem = fitItem;
    SaveViewItem = saveViewItem;
    SaveFullItem = saveFullItem;
    SaveDialog = saveDialog;
    if (popup)
    {
        popup->OnPopup = [this](platform::TPopupMenu*) { MenuPopup(); };
        boundPopup_ = popup;
    }
    if (fitItem)
        QObject::connect(fitItem, &QAction::triggered, context_.get(), [this] { FitClick(); });
    if (saveViewItem)
        QObject::connect(saveViewItem, &QAction::triggered, context_.get(), [this] { SaveViewClick(); });
    if (saveFullItem)
        QObject::connect(saveFullItem, &QAction::triggered, context_.get(), [this] { SaveFullClick(); });
}

void TImageZoomSet::HookWheel(QWidget* control)
{
    if (!control)
        return;
    if (auto* image = dynamic_cast<TImage*>(control))
    {
        // A wheel handler already on the control, such as the one from AddImage, is left in place.
        if (!image->OnMouseWheel)
            image->OnMouseWheel = [this](QWidget* s, TShiftState sh, int32_t d, QPoint p, bool& handled)
            { ImageMouseWheel(s, sh, d, p, handled); };
        return;
    }
    // The filter is a child of context_, so it is deleted with it and then no longer receives the
    // window's events.
    control->installEventFilter(new TWheelFilter(context_.get(), this));
}

TImageZoomer* TImageZoomSet::Find(const QWidget* control) const
{
    // The test of control keeps a null argument from matching a zoomer whose control is gone.
    for (const auto& z : Zoomers)
        if (control && z->Image == control)
            return z.get();
    return nullptr;
}

TImageZoomer* TImageZoomSet::FindUnderCursor() const
{
    for (const auto& z : Zoomers)
    {
        // Hidden controls are skipped, since one on another page can cover the same spot of the
        // screen.
        if (!z->Image || !z->Image->isVisible())
            continue;
        const QPoint p = z->Image->mapFromGlobal(QCursor::pos());
        if (p.x() >= 0 && p.x() < z->Image->width() && p.y() >= 0 && p.y() < z->Image->height())
            return z.get();
    }
    return nullptr;
}

// When the view is not zoomed the control already shows the whole picture, so that one is
// returned.
const TPicture& TImageZoomSet::PictureOf(TImage* image)
{
    TImageZoomer* z = Find(image);
    if (z && z->IsZoomed())
        return z->Bitmap();
    return image->Picture();
}

void TImageZoomSet::FitAll()
{
    for (const auto& z : Zoomers)
        if (z->IsZoomed())
            z->ZoomFit();
}

// Asks for a file and writes the picture as shown or, with full, the whole one. Answers the file
// name, or an empty text when there is nothing to save, the user cancels or writing fails; a
// failure is reported here and does not reach the caller.
std::string TImageZoomSet::SavePicture(TImage* image, bool full)
{
    if (!image || !SaveDialog)
        return {};
    const TPicture& picture = full ? PictureOf(image) : image->Picture();
    if (picture.Width() == 0 || picture.Height() == 0)
        return {};
    std::string name = image->objectName().toStdString();
    // "ImagePSF" with the prefix "Run1" is proposed as "Run1_psf.png"; the prefix is added after
    // the lowering and keeps its case.
    if (platform::SameText(name.substr(0, 5), "Image"))
        name.erase(0, 5);
    name = platform::LowerCase(name);
    if (OnNamePrefix)
        NamePrefix = OnNamePrefix();
    if (!NamePrefix.empty())
        name = NamePrefix + "_" + name;
    SaveDialog->FileName = name + ".png";
    SaveDialog->FilterIndex = 1;
    if (!SaveFolder.empty())
        SaveDialog->InitialDir = SaveFolder;
    if (!SaveDialog->Execute(image->window()))
        return {};
    std::string fileName = SaveDialog->FileName;
    const std::string ext = platform::LowerCase(platform::ExtractFileExt(fileName));
    if (ext != ".png" && ext != ".bmp" && ext != ".jpg" && ext != ".jpeg")
        fileName += SaveDialog->FilterIndex == 2 ? ".bmp" : SaveDialog->FilterIndex == 3 ? ".jpg" : ".png";
    try
    {
        SavePictureFile(picture, fileName);
    }
    catch (const std::exception& e)
    {
        if (OnStatus)
            OnStatus(std::string("Picture not saved: ") + e.what());
        else
            platform::ShowMessageBox(platform::TMessageKind::mtError, "Save picture",
                                     std::string("Picture not saved:\r\n") + e.what(), image->window());
        return {};
    }
    // Remembered only after a successful save, so a folder that could not be written to is not
    // proposed next time.
    SaveFolder = platform::ExtractFilePath(fileName);
    if (OnStatus)
        OnStatus("Picture saved: " + fileName);
    return fileName;
}

void TImageZoomSet::ImageMouseDown(QWidget* sender, TMouseButton button, TShiftState shift, int32_t x, int32_t y)
{
    TImageZoomer* z = Find(sender);
    if (!z)
        return;
    // The edit handler is asked first, and by answering true it keeps the press from starting a
    // drag.
    if (z->OnEditMouse && z->OnEditMouse(z, TZoomMouseKind::zmDown, button, shift, x, y))
        return;
    z->BeginDrag(button, x, y);
}

void TImageZoomSet::ImageMouseMove(QWidget* sender, TShiftState shift, int32_t x, int32_t y)
{
    TImageZoomer* z = Find(sender);
    if (!z)
        return;
    // During a drag the edit handler is passed over, so it cannot hold up the picture halfway. A
    // move has no button of its own; mbLeft just fills the argument.
    if (!z->Dragging() && z->OnEditMouse &&
        z->OnEditMouse(z, TZoomMouseKind::zmMove, TMouseButton::mbLeft, shift, x, y))
        return;
    z->DragTo(x, y);
}

void TImageZoomSet::ImageMouseUp(QWidget* sender, TMouseButton button, TShiftState shift, int32_t x, int32_t y)
{
    TImageZoomer* z = Find(sender);
    if (!z)
        return;
    // A release that ends a drag must reach EndDrag, so the edit handler is not asked then.
    if (!z->Dragging() && z->OnEditMouse && z->OnEditMouse(z, TZoomMouseKind::zmUp, button, shift, x, y))
        return;
    z->EndDrag();
}

void TImageZoomSet::ImageMouseWheel(QWidget* sender, TShiftState, int32_t wheelDelta, QPoint, bool& handled)
{
    TImageZoomer* z = Find(sender);
    if (!z)
        z = FindUnderCursor();
    if (!z || !z->Image)
        return;
    // The cursor's own position, not the event's: the event may come from the window.
    const QPoint p = z->Image->mapFromGlobal(QCursor::pos());
    // One wheel notch is 120 units; a fine wheel sending 60 gives half a step, a factor of about
    // 1.118.
    z->ZoomAt(p.x(), p.y(), wheelDelta / 120.0);
    // Set even when the zoom is at its limit, so that the window does not start scrolling there.
    handled = true;
}

void TImageZoomSet::ImageDblClick(QWidget* sender)
{
    TImageZoomer* z = Find(sender);
    if (z && z->IsZoomed())
        z->ZoomFit();
}

void TImageZoomSet::MenuPopup()
{
    if (!PopupMenu)
        return;
    auto* image = dynamic_cast<TImage*>(PopupMenu->PopupComponent);
    const bool hasPicture = image && image->Picture().Width() > 0;
    TImageZoomer* z = Find(PopupMenu->PopupComponent);
    if (SaveViewItem)
        SaveViewItem->setEnabled(hasPicture);
    // Unzoomed, the whole picture is the one shown, and the other save item covers it.
    if (SaveFullItem)
        SaveFullItem->setEnabled(hasPicture && z && z->IsZoomed());
    if (FitItem)
        FitItem->setEnabled(z && z->IsZoomed());
}

void TImageZoomSet::FitClick()
{
    if (!PopupMenu)
        return;
    if (TImageZoomer* z = Find(PopupMenu->PopupComponent))
        z->ZoomFit();
}

void TImageZoomSet::SaveViewClick()
{
    if (PopupMenu)
        if (auto* image = dynamic_cast<TImage*>(PopupMenu->PopupComponent))
            SavePicture(image, false);
}

void TImageZoomSet::SaveFullClick()
{
    if (PopupMenu)
        if (auto* image = dynamic_cast<TImage*>(PopupMenu->PopupComponent))
            SavePicture(image, true);
}

// Encodes the picture in memory and writes the file only when that has worked, so an encoding
// error leaves an existing file as it was. Raises EInOutError on failure. An extension other than
// BMP or JPEG yields PNG data under the given name.
void SavePictureFile(const TPicture& picture, const std::string& fileName)
{
    const std::string ext = platform::LowerCase(platform::ExtractFileExt(fileName));
    if (picture.Width() <= 0 || picture.Height() <= 0)
        throw platform::EInOutError("cannot write " + fileName + ": the picture is empty");
    // Transparent parts come out white in all three formats, PNG included.
    const QImage bitmap = OnWhite(picture.Graphic(), picture.Width(), picture.Height());
    const char* format = ext == ".bmp" ? "BMP" : (ext == ".jpg" || ext == ".jpeg") ? "JPEG" : "PNG";
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (ext == ".jpg" || ext == ".jpeg")
        writer.setQuality(95);
    if (!writer.write(bitmap))
        throw platform::EInOutError("cannot encode " + fileName + ": " + writer.errorString().toStdString());
    std::string error;
    if (!platform::ReplaceFileContents(fileName, std::string(data.constData(), size_t(data.size())), &error))
        throw platform::EInOutError(error); // names the file and the cause
}

// Writes the files in parallel; the pictures must stay alive and unchanged until it returns. A
// failed file does not stop the others.
void SavePictureFiles(const std::vector<std::pair<const TPicture*, std::string>>& files)
{
    if (files.empty())
        return;
    // One slot per file, so the workers need no lock.
    std::vector<std::exception_ptr> errors(files.size());
    platform::ParallelChunks(0, int64_t(files.size()) - 1, 1,
                             platform::ProcessorCountIn(1, int32_t(std::min<size_t>(files.size(), 8))),
                             [&](int64_t lo, int64_t hi)
                             {
                                 for (int64_t i = lo; i <= hi; ++i)
                                     try
                                     {
                                         SavePictureFile(*files[size_t(i)].first, files[size_t(i)].second);
                                     }
                                     catch (...)
                                     {
                                         errors[size_t(i)] = std::current_exception();
                                     }
                             });
    // The first error in list order is raised, whichever worker failed first; further errors are
    // dropped.
    for (const std::exception_ptr& e : errors)
        if (e)
            std::rethrow_exception(e);
}

} // namespace framework

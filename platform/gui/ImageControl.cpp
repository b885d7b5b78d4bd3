/*
 * Shows a picture in a widget and turns Qt input events into calls of assignable handlers. A
 * picture change comes back through the picture's hook to PictureChanged, which drops the recorded
 * texts and asks for a repaint; paintEvent then draws into the rectangle DestRect computes from
 * the flags and the current size. Press and release events pass through MouseButtonOf, so buttons
 * it doesn't know reach no handler.
 */
#include "platform/gui/ImageControl.h"

#include "platform/gui/DrawnTexts.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace platform
{

TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons)
{
    // Keys and buttons share one mask: Shift with the left button held gives 1 | 8 = 9. ssDouble
    // is not set here.
    TShiftState s = 0;
    if (modifiers & Qt::ShiftModifier)
        s |= ssShift;
    if (modifiers & Qt::AltModifier)
        s |= ssAlt;
    if (modifiers & Qt::ControlModifier)
        s |= ssCtrl;
    if (buttons & Qt::LeftButton)
        s |= ssLeft;
    if (buttons & Qt::RightButton)
        s |= ssRight;
    if (buttons & Qt::MiddleButton)
        s |= ssMiddle;
    return s;
}

bool MouseButtonOf(Qt::MouseButton button, TMouseButton& result)
{
    switch (button)
    {
    case Qt::LeftButton:
        result = TMouseButton::mbLeft;
        return true;
    case Qt::RightButton:
        result = TMouseButton::mbRight;
        return true;
    case Qt::MiddleButton:
        result = TMouseButton::mbMiddle;
        return true;
    // `result` stays untouched for other buttons, so callers must test the return value before
    // using it.
    default:
        return false;
    }
}

TPopupMenu::TPopupMenu(QWidget* parent) : QMenu(parent)
{
    // OnPopup is looked up at each opening, so it may be assigned or replaced after construction.
    connect(this, &QMenu::aboutToShow, this,
            [this]
            {
                if (OnPopup)
                    OnPopup(this);
            });
}

void TPopupMenu::PopupFor(QWidget* component, const QPoint& globalPos)
{
    // Set before popup(), which emits aboutToShow and so runs OnPopup; the handler can then read
    // PopupComponent.
    PopupComponent = component;
    popup(globalPos);
}

void TPopupMenu::PreparePopup(QWidget* component)
{
    PopupComponent = component;
    if (OnPopup)
        OnPopup(this);
}

TImage::TImage(QWidget* parent, const QString& name) : QWidget(parent)
{
    if (!name.isEmpty())
        setObjectName(name);
    // This hook is what makes the control follow its picture. Code that puts its own OnChange in
    // its place also takes over the repaint and the clearing of the texts.
    picture_.OnChange = [this](TPicture*) { PictureChanged(); };
    // The class library reports moves without a pressed button too (editors follow the cursor).
    setMouseTracking(true);
}

TImage::~TImage()
{
    // A hook installed by someone else must not run on a half-destroyed control.
    picture_.OnChange = nullptr;
}

void TImage::SetStretch(bool on)
{
    stretch_ = on;
    update();
}

void TImage::SetProportional(bool on)
{
    proportional_ = on;
    update();
}

void TImage::SetCenter(bool on)
{
    center_ = on;
    update();
}

QRect TImage::DestRect() const
{
    int32_t w = picture_.Width();
    int32_t h = picture_.Height();
    const int32_t cw = width();
    const int32_t ch = height();
    // Proportional without stretch only shrinks: a 100x50 picture in a 200x200 control keeps its
    // size.
    if (stretch_ || (proportional_ && (w > cw || h > ch)))
    {
        if (proportional_ && w > 0 && h > 0)
        {
            const double aspect = double(w) / double(h);
            // The longer side is fitted first and the other side corrects it. A 400x200 picture in
            // a 200x50 control first becomes 200x100, which is too high, and then 100x50.
            if (w > h)
            {
                w = cw;
                h = int32_t(cw / aspect);
                if (h > ch)
                {
                    h = ch;
                    w = int32_t(ch * aspect);
                }
            }
            else
            {
                h = ch;
                w = int32_t(ch * aspect);
                if (w > cw)
                {
                    w = cw;
                    h = int32_t(cw / aspect);
                }
            }
        }
        else
        {
            w = cw;
            h = ch;
        }
    }
    QRect r(0, 0, w, h);
    // The offset is negative for a picture larger than the control, so both sides are cut alike:
    // 300 pixels in a width of 200 start at -50.
    if (center_)
        r.translate((cw - w) / 2, (ch - h) / 2);
    return r;
}

// Runs inside Assign, Clear and Changed of the picture, so texts for a new picture must be
// recorded after those calls.
void TImage::PictureChanged()
{
    // A new picture: the texts the old one held are gone with it.
    SetDrawnTexts(this, {});
    update();
}

void TImage::paintEvent(QPaintEvent*)
{
    if (picture_.Empty())
        return;
    QPainter painter(this);
    painter.drawImage(DestRect(), picture_.Graphic());
}

void TImage::mousePressEvent(QMouseEvent* event)
{
    TMouseButton button;
    if (OnMouseDown && MouseButtonOf(event->button(), button))
    {
        const QPoint p = event->position().toPoint();
        OnMouseDown(this, button, ShiftStateOf(event->modifiers(), event->buttons()), p.x(), p.y());
    }
}

void TImage::mouseMoveEvent(QMouseEvent* event)
{
    if (OnMouseMove)
    {
        const QPoint p = event->position().toPoint();
        OnMouseMove(this, ShiftStateOf(event->modifiers(), event->buttons()), p.x(), p.y());
    }
}

void TImage::mouseReleaseEvent(QMouseEvent* event)
{
    // The control still gets the release when the mouse was dragged off it, hence the test against
    // rect(). The click is reported before the mouse-up.
    if (OnClick && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        OnClick(this);
    TMouseButton button;
    if (OnMouseUp && MouseButtonOf(event->button(), button))
    {
        const QPoint p = event->position().toPoint();
        // buttons() no longer holds the button just released, so a plain left release comes
        // without ssLeft.
        OnMouseUp(this, button, ShiftStateOf(event->modifiers(), event->buttons()), p.x(), p.y());
    }
}

void TImage::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The class library reports the press of a double click as a mouse-down too.
    mousePressEvent(event);
    if (OnDblClick && event->button() == Qt::LeftButton)
        OnDblClick(this);
}

void TImage::wheelEvent(QWheelEvent* event)
{
    // Stays false without a handler, so the turn then goes to the parent.
    bool handled = false;
    if (OnMouseWheel)
        OnMouseWheel(this, ShiftStateOf(event->modifiers(), event->buttons()), event->angleDelta().y(),
                     event->position().toPoint(), handled);
    // Unhandled turns go on to the parent, as the class library passes them to the form.
    event->setAccepted(handled);
}

void TImage::contextMenuEvent(QContextMenuEvent* event)
{
    if (!PopupMenu)
    {
        // An ignored request is passed on to the parent widget.
        event->ignore();
        return;
    }
    PopupMenu->PopupFor(this, event->globalPos());
}

} // namespace platform

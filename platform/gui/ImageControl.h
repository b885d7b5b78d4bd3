#pragma once
// The class library's image control on Qt: a widget that shows one TPicture in its destination
// rectangle (stretch, proportional and centre placement), repaints when the picture changes and
// passes mouse events to assignable handlers in control pixels, the way the class library's
// events report them. Right clicks open the assigned popup menu with the control as its popup
// component.

#include "platform/gui/Graphics.h"

#include <QAction>
#include <QMenu>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

namespace platform
{

enum class TMouseButton
{
    mbLeft,
    mbRight,
    mbMiddle
};

// The class library's shift state as bit flags.
enum TShiftFlag : uint32_t
{
    ssShift = 1,
    ssAlt = 2,
    ssCtrl = 4,
    ssLeft = 8,
    ssRight = 16,
    ssMiddle = 32,
    ssDouble = 64
};
using TShiftState = uint32_t;

TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons);
bool MouseButtonOf(Qt::MouseButton button, TMouseButton& result);

using TMenuItem = QAction;

// A popup menu that knows which control it was opened over, with the class library's OnPopup.
class TPopupMenu : public QMenu
{
public:
    explicit TPopupMenu(QWidget* parent = nullptr);
    QWidget* PopupComponent = nullptr;
    std::function<void(TPopupMenu* sender)> OnPopup;
    // Opens the menu for `component` at a global position (not modal).
    void PopupFor(QWidget* component, const QPoint& globalPos);
    // Runs the OnPopup handler for `component` without showing the menu (what opening does
    // before the menu appears).
    void PreparePopup(QWidget* component);
};

class TImage : public QWidget
{
public:
    using TMouseEvent =
        std::function<void(TImage* sender, TMouseButton button, TShiftState shift, int32_t x, int32_t y)>;
    using TMouseMoveEvent = std::function<void(TImage* sender, TShiftState shift, int32_t x, int32_t y)>;
    using TMouseWheelEvent =
        std::function<void(QWidget* sender, TShiftState shift, int32_t wheelDelta, QPoint mousePos, bool& handled)>;
    using TNotifyEvent = std::function<void(TImage* sender)>;

    explicit TImage(QWidget* parent = nullptr, const QString& name = {});
    ~TImage() override;

    TPicture& Picture() { return picture_; }
    const TPicture& Picture() const { return picture_; }

    bool Stretch() const { return stretch_; }
    bool Proportional() const { return proportional_; }
    bool Center() const { return center_; }
    void SetStretch(bool on);
    void SetProportional(bool on);
    void SetCenter(bool on);

    // Where the picture is drawn, in control pixels.
    QRect DestRect() const;

    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;
    TMouseWheelEvent OnMouseWheel;
    TNotifyEvent OnDblClick;
    // A left press and release over the control.
    TNotifyEvent OnClick;
    TPopupMenu* PopupMenu = nullptr;
    // The class library's free-use number of a control.
    int32_t Tag = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void PictureChanged();

    TPicture picture_;
    bool stretch_ = false;
    bool proportional_ = false;
    bool center_ = false;
};

} // namespace platform

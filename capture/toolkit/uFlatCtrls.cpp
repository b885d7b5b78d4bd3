/*
 * Implements the hand-painted controls of the toolkit: buttons, checks and radio items, tool
 * buttons, a slider, tabbed pages and group frames. TFlatControl keeps the caption and the hover
 * flag and asks for a repaint when they change; the derived classes turn mouse and keyboard input
 * into Click or SetPosition, which update the state first and then call the handlers. Push buttons
 * and checks borrow their shape from Qt's style by day and are drawn from the theme colours at
 * night. TFlatPages owns the captions, the hidden flags and the active index, while its tab strip
 * computes rectangles from them and reports a press back through SetActiveIndex. Setters named
 * Quiet change state without calling handlers, which keeps groups of radio items from answering
 * themselves.
 */
#include "capture/toolkit/uFlatCtrls.h"

#include "capture/toolkit/core/uTxtUI.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/classlib/Format.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComplex>
#include <QStyledItemDelegate>
#include <QTextEdit>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace capture
{

using namespace platform;

namespace
{

QColor C(TColor color)
{
    return ColorToQColor(color);
}

// A control without a parent falls back to its own palette.
QColor ParentColor(const QWidget* w)
{
    const QWidget* parent = w->parentWidget();
    return (parent ? parent : w)->palette().color(QPalette::Window);
}

// The keypad modifier is not tested, so Enter on the number pad passes as an unmodified key.
bool NoShift(const QKeyEvent* event)
{
    return (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0;
}

// In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int32_t RoundEven(double v)
{
    return int32_t(std::nearbyint(v));
}

// Qt's style draws the native look by day.
bool NativeDay()
{
    return !NightMode;
}

} // namespace

// Disabled wins over any colour of the control's own. At night the default and black text colours
// become the theme's text colour, as black would vanish on a dark face, and red becomes the
// theme's error colour; other colours pass unchanged. By day only clDefault is replaced.
TColor FlatTextColor(TColor fontColor, bool enabled)
{
    if (!enabled)
        return ThemeColor(tcDisabled);
    if (NightMode)
    {
        if (fontColor == clDefault || fontColor == clWindowText || fontColor == clBtnText || fontColor == clBlack)
            return ThemeColor(tcText);
        if (fontColor == clRed)
            return ThemeColor(tcErr);
        return fontColor;
    }
    return fontColor == clDefault ? clBtnText : fontColor;
}

// A caption too long for the rectangle is cut at its edges. The painter's clip, pen and brush are
// restored, so a caller can draw several captions in a row.
void DrawFlatCaption(QPainter& painter, const QRect& rect, const QString& text, TColor color)
{
    painter.save();
    painter.setClipRect(rect);
    painter.setPen(C(color));
    painter.setBrush(Qt::NoBrush);
    painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, text);
    painter.restore();
}

// ---- TFlatControl ----

TFlatControl::TFlatControl(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_Hover);
}

void TFlatControl::SetText(const QString& text)
{
    if (text == caption_)
        return;
    caption_ = text;
    // Runs after the new caption is stored, so an override reads the new text.
    CaptionChanged();
    update();
}

void TFlatControl::enterEvent(QEnterEvent* event)
{
    hot_ = true;
    update();
    QWidget::enterEvent(event);
}

void TFlatControl::leaveEvent(QEvent* event)
{
    hot_ = false;
    update();
    QWidget::leaveEvent(event);
}

void TFlatControl::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange)
    {
        // A control disabled under the mouse must not come back looking hovered; the next enter
        // event sets the flag again.
        hot_ = false;
        EnabledChanged();
        update();
    }
    QWidget::changeEvent(event);
}

void TFlatControl::focusInEvent(QFocusEvent* event)
{
    // The border or focus frame depends on the focus, so gaining it needs a repaint, and losing it
    // likewise.
    update();
    QWidget::focusInEvent(event);
}

void TFlatControl::focusOutEvent(QFocusEvent* event)
{
    update();
    QWidget::focusOutEvent(event);
}

void TFlatControl::FillParentBackground(QPainter& painter)
{
    painter.fillRect(rect(), ParentColor(this));
}

// ---- TFlatButton ----

TFlatButton::TFlatButton(QWidget* parent) : TFlatControl(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    resize(ScalePx(75), ScalePx(28));
}

// The mouse, the keyboard and the dialog helper all end up here. ModalResult is read after OnClick
// has run, so a handler can set it to 0 to keep the dialog open or to another value to change the
// answer. Outside a QDialog it has no effect.
void TFlatButton::Click()
{
    if (OnClick)
        OnClick(this);
    if (ModalResult != 0)
        if (auto* dialog = qobject_cast<QDialog*>(window()))
            dialog->done(ModalResult);
}

void TFlatButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && isEnabled())
    {
        pressed_ = true;
        hot_ = true;
        update();
    }
    TFlatControl::mousePressEvent(event);
}

// A click needs the press and the release on the same button; dragging off before letting go
// cancels it.
void TFlatButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
    {
        // The flag is copied and cleared before Click, because Click may open a modal window and
        // the button would stay drawn as pressed behind it.
        const bool wasPressed = pressed_;
        pressed_ = false;
        hot_ = rect().contains(event->position().toPoint());
        update();
        if (wasPressed && hot_)
            Click();
    }
    TFlatControl::mouseReleaseEvent(event);
}

void TFlatButton::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && NoShift(event) && isEnabled())
    {
        event->accept();
        Click();
        return;
    }
    TFlatControl::keyPressEvent(event);
}

void TFlatButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    FillParentBackground(painter);
    const bool enabled = isEnabled();
    if (NativeDay())
    {
        QStyleOptionButton option;
        option.initFrom(this);
        // The style's own idea of hover and press is dropped and set again from pressed_ and hot_,
        // so one of the looks shows at a time: pressed first, then hovered, then focused. Focus is
        // shown as the default-button look instead of a focus frame.
        option.state &= ~(QStyle::State_MouseOver | QStyle::State_Sunken | QStyle::State_HasFocus);
        if (enabled && pressed_ && hot_)
            option.state |= QStyle::State_Sunken;
        else if (enabled && hot_)
            option.state |= QStyle::State_MouseOver;
        else if (enabled && hasFocus())
            option.features |= QStyleOptionButton::DefaultButton;
        // Draws the bevel without a label; the caption is drawn further down, in the same way for
        // both looks.
        style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);
    }
    else
    {
        const TColor face = !enabled           ? ThemeColor(tcBtnFace)
                            : pressed_ && hot_ ? ThemeColor(tcBtnDown)
                            : hot_             ? ThemeColor(tcBtnHot)
                                               : ThemeColor(tcBtnFace);
        const TColor border = !enabled               ? ThemeColor(tcSectionLine)
                              : (hasFocus() || hot_) ? ThemeColor(tcAccent)
                                                     : ThemeColor(tcBtnLine);
        painter.setPen(C(border));
        painter.setBrush(C(face));
        // A one-pixel pen makes drawRect cover one pixel more than the rectangle's size. For a
        // width of 75 the reduced rectangle of 74 paints columns 0 to 74, and the full one would
        // lose its right and bottom lines.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    QRect caption = rect().adjusted(ScalePx(3), ScalePx(1), -ScalePx(3), -ScalePx(1));
    if (pressed_ && hot_)
        caption.translate(0, 1);
    DrawFlatCaption(painter, caption, Text(), FlatTextColor(FontColor, enabled));
}

// ---- TFlatCheck ----

TFlatCheck::TFlatCheck(QWidget* parent) : TFlatControl(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    resize(ScalePx(120), ScalePx(20));
}

// Changes the mark without calling a handler, for code that brings the display in line with state
// kept elsewhere.
void TFlatCheck::SetCheckedQuiet(bool value)
{
    if (value == checked_)
        return;
    checked_ = value;
    update();
}

// Calls OnChange and then OnClick, also when the program and not the user sets the value. It does
// not clear sibling radio items; Click does that.
void TFlatCheck::SetChecked(bool value)
{
    if (value == checked_)
        return;
    checked_ = value;
    update();
    if (OnChange)
        OnChange(this);
    if (OnClick)
        OnClick(this);
}

void TFlatCheck::Click()
{
    if (!RadioItem)
    {
        SetChecked(!checked_);
        return;
    }
    // A radio item cannot be switched off by clicking it again.
    if (checked_)
        return;
    // Radio items under one parent form one group, so separate groups need separate parents. The
    // siblings are cleared quietly and before this item is set, so the handlers run once and see
    // no second item checked.
    if (QWidget* parent = parentWidget())
        for (QObject* child : parent->children())
            if (auto* sibling = qobject_cast<TFlatCheck*>(child); sibling && sibling != this && sibling->RadioItem)
                sibling->SetCheckedQuiet(false);
    SetChecked(true);
}

void TFlatCheck::mouseReleaseEvent(QMouseEvent* event)
{
    // Qt sends the release to the widget that took the press, so testing the release point is
    // enough; letting go outside changes nothing.
    if (event->button() == Qt::LeftButton && isEnabled() && rect().contains(event->position().toPoint()))
        Click();
    TFlatControl::mouseReleaseEvent(event);
}

void TFlatCheck::keyPressEvent(QKeyEvent* event)
{
    // Enter is not taken here, which leaves it to the default button of the dialog.
    if (event->key() == Qt::Key_Space && NoShift(event) && isEnabled())
    {
        event->accept();
        Click();
        return;
    }
    TFlatControl::keyPressEvent(event);
}

// Unscaled, a caption of 60 pixels gives a width of 82: the text starts at 19 and ends at 79, and
// the focus frame around it ends at 81.
QSize TFlatCheck::sizeHint() const
{
    const QFontMetrics fm(font());
    return QSize(ScalePx(13) + ScalePx(9) + fm.horizontalAdvance(Text()),
                 std::max(fm.height() + ScalePx(4), ScalePx(19)));
}

// The height alone decides: with a line spacing of 16 the caption wraps from a height of 32 on.
bool TFlatCheck::WrapsCaption() const
{
    return height() >= 2 * QFontMetrics(font()).lineSpacing();
}

int32_t TFlatCheck::TextLeft() const
{
    return BoxRect().left() + BoxRect().width() + ScalePx(5);
}

// QRect's bottom is the last row inside, hence the + 1. At a height of 20 a box of 13 starts at (0
// + 19 + 1 - 13) / 2 = 3.
QRect TFlatCheck::BoxRect() const
{
    const int32_t b = ScalePx(13);
    const QRect client = rect();
    return QRect(client.left() + 1, (client.top() + client.bottom() + 1 - b) / 2, b, b);
}

void TFlatCheck::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    FillParentBackground(painter);
    const bool enabled = isEnabled();
    const QRect box = BoxRect();
    const int32_t b = box.width();
    if (NativeDay())
    {
        QStyleOptionButton option;
        option.initFrom(this);
        // Restricts the style to the indicator; initFrom had set the whole control.
        option.rect = box;
        option.state &= ~(QStyle::State_MouseOver | QStyle::State_On | QStyle::State_Off | QStyle::State_HasFocus);
        option.state |= checked_ ? QStyle::State_On : QStyle::State_Off;
        if (enabled && hot_)
            option.state |= QStyle::State_MouseOver;
        style()->drawPrimitive(RadioItem ? QStyle::PE_IndicatorRadioButton : QStyle::PE_IndicatorCheckBox, &option,
                               &painter, this);
    }
    else
    {
        const TColor border = !enabled               ? ThemeColor(tcSectionLine)
                              : (hot_ || hasFocus()) ? ThemeColor(tcAccent)
                                                     : ThemeColor(tcBtnLine);
        const TColor mark = enabled ? ThemeColor(tcText) : ThemeColor(tcDisabled);
        // The inset of the mark, a quarter of the box. For a box of 13 it is 3.
        const int32_t m = b / 4;
        painter.setPen(C(border));
        painter.setBrush(C(ThemeColor(tcEditBg)));
        if (RadioItem)
        {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.drawEllipse(box.adjusted(0, 0, -1, -1));
            if (checked_)
            {
                painter.setPen(Qt::NoPen);
                painter.setBrush(C(mark));
                painter.drawEllipse(box.adjusted(m, m, -m - 1, -m - 1));
            }
        }
        else
        {
            painter.drawRect(box.adjusted(0, 0, -1, -1));
            if (checked_)
            {
                const int32_t left = box.left(), top = box.top(), right = box.left() + b, bottom = box.top() + b;
                QPen pen(C(mark));
                pen.setWidth(std::max(1, ScalePx(2)));
                painter.setPen(pen);
                // The tick as three points. In a box of 13 they lie at (2, 6), (5, 9) and (10, 3)
                // from its top left corner.
                const QPoint points[] = {QPoint(left + m - 1, top + b / 2), QPoint(left + 5 * b / 12, bottom - m - 1),
                                         QPoint(right - m, top + m)};
                painter.drawPolyline(points, 3);
            }
        }
    }
    const int32_t textLeft = TextLeft();
    const QRect textRect(textLeft, 0, std::max(0, width() - textLeft), height());
    painter.setPen(C(FlatTextColor(FontColor, enabled)));
    painter.setClipRect(textRect);
    // A check made two lines tall wraps a caption that does not fit on one.
    const int lines = WrapsCaption() ? Qt::TextWordWrap : Qt::TextSingleLine;
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | lines, Text());
    // The focus frame begins one pixel left of the text rectangle and would lose that edge under
    // the clip.
    painter.setClipping(false);
    if (hasFocus() && !Text().isEmpty())
    {
        const int32_t tw = QFontMetrics(font()).horizontalAdvance(Text());
        // Corner points of a QRect are inclusive, hence the - 1. A caption of 60 pixels starting
        // at 19 gets a frame over columns 18 to 80, less if the control ends sooner.
        const QRect around(QPoint(textLeft - 1, 0), QPoint(std::min(width(), textLeft + tw + 2) - 1, height() - 1));
        if (NightMode)
        {
            // The style's focus colour is the system highlight: at night a dotted accent frame.
            painter.setPen(QPen(C(ThemeColor(tcAccent)), 1, Qt::DotLine));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(around.adjusted(0, 0, -1, -1));
        }
        else
        {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = around;
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
        }
    }
}

// ---- TFlatSpeed ----

TFlatSpeed::TFlatSpeed(QWidget* parent) : TFlatControl(parent)
{
    resize(ScalePx(32), ScalePx(32));
}

// The pointer is kept and read at each paint, so the list must outlive the button or be replaced
// first.
void TFlatSpeed::SetImages(TIconList* images)
{
    images_ = images;
    update();
}

void TFlatSpeed::SetImageIndex(int32_t index)
{
    if (index != imageIndex_)
    {
        imageIndex_ = index;
        update();
    }
}

// Stores the code without touching the picture; AssignIconGlyphs turns the code into a list and an
// index.
void TFlatSpeed::SetIconCode(uint16_t code)
{
    if (code != iconCode_)
    {
        iconCode_ = code;
        update();
    }
}

void TFlatSpeed::SetDown(bool down)
{
    if (down != down_)
    {
        down_ = down;
        update();
    }
}

void TFlatSpeed::SetShowCaption(bool show)
{
    if (show != showCaption_)
    {
        showCaption_ = show;
        update();
    }
}

void TFlatSpeed::Click()
{
    // The state flips before OnClick, so the handler reads the new one. Other buttons of the same
    // group are not touched here.
    if (GroupIndex != 0 && AllowAllUp)
        SetDown(!down_);
    if (OnClick)
        OnClick(this);
}

// Widens the button to fit and never narrows it; true means that the width changed. Unscaled, a
// caption of 40 with icons of 16 and a margin of 6 needs 40 + 16 + 4 + 12 = 72.
bool TFlatSpeed::AutoFitWidth(int32_t margin)
{
    if (!showCaption_ || Text().isEmpty())
        return false;
    int32_t want = QFontMetrics(font()).horizontalAdvance(Text());
    if (images_)
        want += images_->Width() + ScalePx(4);
    want += 2 * margin;
    if (width() >= want)
        return false;
    resize(want, height());
    return true;
}

void TFlatSpeed::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && isEnabled())
    {
        pressed_ = true;
        update();
    }
    TFlatControl::mousePressEvent(event);
}

void TFlatSpeed::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
    {
        const bool wasPressed = pressed_;
        pressed_ = false;
        hot_ = rect().contains(event->position().toPoint());
        update();
        if (wasPressed && hot_)
            Click();
    }
    TFlatControl::mouseReleaseEvent(event);
}

void TFlatSpeed::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const bool enabled = isEnabled();
    TColor face = 0, border = 0;
    bool background = true;
    // The order of the cases sets the look: pressed or down under the mouse, down, hovered, then
    // disabled but down. In the remaining cases nothing is filled and whatever lies behind the
    // button shows through.
    if (enabled && ((pressed_ && hot_) || (down_ && hot_)))
        face = ThemeColor(tcBtnDown), border = ThemeColor(tcAccent);
    else if (enabled && down_)
        face = ThemeColor(tcBtnDown), border = ThemeColor(tcBtnLine);
    else if (enabled && hot_)
        face = ThemeColor(tcBtnHot), border = ThemeColor(tcBtnLine);
    else if (!enabled && down_)
        face = ThemeColor(tcBtnHot), border = ThemeColor(tcSectionLine);
    else
        background = false;
    if (background)
    {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(C(border));
        painter.setBrush(C(face));
        const qreal r = ScalePx(4) / 2.0;
        // An antialiased line is centred on its path, so moving the path in by half a pixel puts
        // the border on whole pixels instead of smearing it over two.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
        painter.setRenderHint(QPainter::Antialiasing, false);
    }
    const bool hasImage = images_ && imageIndex_ >= 0 && imageIndex_ < images_->Count();
    const bool hasText = showCaption_ && !Text().isEmpty();
    const QFontMetrics fm(font());
    const int32_t textWidth = hasText ? fm.horizontalAdvance(Text()) : 0;
    const int32_t imageWidth = hasImage ? images_->Width() : 0;
    // The gap counts only between a picture and a text, so either of them alone is centred
    // exactly.
    const int32_t content = textWidth + imageWidth + (hasText && hasImage ? ScalePx(4) : 0);
    int32_t x = (width() - content) / 2;
    const int32_t offset = pressed_ && hot_ ? 1 : 0;
    if (hasImage)
    {
        const int32_t y = offset + (height() - images_->Height()) / 2;
        const uint16_t code = images_->CodeAt(imageIndex_);
        if (!enabled && code != 0)
        {
            // The grey picture is looked up by its code in the other list, so the two lists need
            // not hold their icons in the same order. An icon without a code is drawn from the
            // normal list, with the enabled flag off.
            TIconList* disabled = images_->DisabledList();
            disabled->Draw(painter, x, y, disabled->IconIndex(code));
        }
        else
            images_->Draw(painter, x, y, imageIndex_, enabled);
        x += imageWidth + ScalePx(4);
    }
    if (hasText)
    {
        painter.setPen(C(FlatTextColor(FontColor, enabled)));
        painter.drawText(QRect(x, offset + (height() - fm.height()) / 2, textWidth, fm.height()),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, Text());
    }
}

// Looks at direct children only, so buttons inside nested panels need a call of their own. Buttons
// with code 0 keep the pictures they have.
void AssignIconGlyphs(QWidget* container, TIconList* iconList)
{
    for (QObject* child : container->children())
        if (auto* speed = qobject_cast<TFlatSpeed*>(child); speed && speed->IconCode() != 0)
        {
            speed->SetImages(iconList);
            speed->SetImageIndex(iconList->IconIndex(speed->IconCode()));
        }
}

// ---- TFlatTrack ----

TFlatTrack::TFlatTrack(QWidget* parent) : TFlatControl(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    resize(ScalePx(150), ScalePx(26));
}

// Clicks, drags, keys and the wheel all come through here, so callers may pass values outside the
// range. OnChange runs only when the clamped value differs, and also for changes made by the
// program.
void TFlatTrack::SetPosition(int32_t value)
{
    const int32_t clamped = std::min(std::max(value, min_), max_);
    if (clamped == position_)
        return;
    position_ = clamped;
    update();
    if (OnChange)
        OnChange(this);
}

// The other end is pushed along, so min_ never exceeds max_. With a range of 0 to 100 and the
// position at 20, SetMin(150) gives the range 150 to 150 and moves the position to 150, which
// calls OnChange once.
void TFlatTrack::SetMin(int32_t value)
{
    if (value == min_)
        return;
    min_ = value;
    if (max_ < min_)
        max_ = min_;
    if (position_ < min_)
        SetPosition(min_);
    update();
}

void TFlatTrack::SetMax(int32_t value)
{
    if (value == max_)
        return;
    max_ = value;
    if (min_ > max_)
        min_ = max_;
    // max_ is already new here, because SetPosition clamps against it.
    if (position_ > max_)
        SetPosition(max_);
    update();
}

// The centre travels from half a thumb to the width less half a thumb, so the thumb stays inside
// the control. At width 150, thumb 10 and range 0 to 100, position 25 lies at 5 + 25 * 140 / 100 =
// 40.
int32_t TFlatTrack::ThumbCentre() const
{
    const int32_t t = ScalePx(10);
    // An empty range would divide by zero; the thumb then rests at the left end.
    if (min_ >= max_)
        return t / 2;
    // The differences are taken in 64 bits, since a range from the lowest to the highest int32_t
    // does not fit in 32.
    return t / 2 + RoundEven(double(int64_t(position_) - min_) * (width() - t) / (double(int64_t(max_) - min_)));
}

QRect TFlatTrack::ThumbRect() const
{
    const int32_t t = ScalePx(10);
    const int32_t left = ThumbCentre() - t / 2;
    return QRect(QPoint(left, height() / 2 - ScalePx(9)), QPoint(left + t - 1, height() / 2 + ScalePx(9) - 1));
}

QRect TFlatTrack::GrooveRect() const
{
    return QRect(QPoint(ScalePx(5), height() / 2 - ScalePx(2)),
                 QPoint(width() - ScalePx(5) - 1, height() / 2 + ScalePx(2) - 1));
}

// The inverse of ThumbCentre: with the same sizes x = 40 gives (40 - 5) / 140 * 100 = 25. Points
// beyond the ends give values outside the range, which SetPosition then clamps.
int32_t TFlatTrack::PositionFromX(int32_t x) const
{
    const int32_t t = ScalePx(10);
    // Without room to travel the division below would be by zero or a negative number.
    if (t >= width())
        return min_;
    const double span = double(int64_t(max_) - min_);
    const double p = double(min_) + std::nearbyint(double(x - t / 2) / double(width() - t) * span);
    // Converting a double that does not fit in int32_t is undefined, so it is limited before the
    // cast.
    return int32_t(std::clamp(p, double(INT32_MIN), double(INT32_MAX)));
}

void TFlatTrack::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && isEnabled())
    {
        if (focusPolicy() != Qt::NoFocus)
            setFocus(Qt::MouseFocusReason);
        dragging_ = true;
        SetPosition(PositionFromX(event->position().toPoint().x()));
        // Needed even when the position did not change, because dragging_ alters the colour of the
        // thumb.
        update();
    }
    TFlatControl::mousePressEvent(event);
}

void TFlatTrack::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging_)
        SetPosition(PositionFromX(event->position().toPoint().x()));
    TFlatControl::mouseMoveEvent(event);
}

void TFlatTrack::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
    {
        dragging_ = false;
        update();
    }
    TFlatControl::mouseReleaseEvent(event);
}

void TFlatTrack::wheelEvent(QWheelEvent* event)
{
    if (!isEnabled())
    {
        TFlatControl::wheelEvent(event);
        return;
    }
    // A fiftieth of the range per wheel event, but at least 1: a range of 100 moves by 2, and a
    // range of 30 would give 0 and moves by 1.
    const int32_t step = std::max<int64_t>(1, (int64_t(max_) - min_) / 50);
    const int delta = event->angleDelta().y();
    // The sum is formed in 64 bits and limited before the cast, so a step near the ends of int32_t
    // cannot wrap round.
    SetPosition(int32_t(std::clamp<int64_t>(int64_t(position_) + (delta < 1 ? -step : step), INT32_MIN, INT32_MAX)));
    event->accept();
}

void TFlatTrack::keyPressEvent(QKeyEvent* event)
{
    // The arrow keys move by a hundredth of the range and the page keys by ten times that, so a
    // range of 255 gives 2 and 20. The lower limit of 1 keeps a short range movable.
    const int64_t small = std::max<int64_t>(1, (int64_t(max_) - min_) / 100);
    int64_t target = position_;
    switch (event->key())
    {
    case Qt::Key_PageUp:
        target += 10 * small;
        break;
    case Qt::Key_PageDown:
        target -= 10 * small;
        break;
    case Qt::Key_End:
        target = max_;
        break;
    case Qt::Key_Home:
        target = min_;
        break;
    case Qt::Key_Left:
    case Qt::Key_Down:
        target -= small;
        break;
    case Qt::Key_Up:
    case Qt::Key_Right:
        target += small;
        break;
    default:
        // Unused keys go to the base class, so Tab or a shortcut still works while the slider has
        // the focus.
        TFlatControl::keyPressEvent(event);
        return;
    }
    event->accept();
    SetPosition(int32_t(std::clamp<int64_t>(target, INT32_MIN, INT32_MAX)));
}

void TFlatTrack::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    FillParentBackground(painter);
    const bool enabled = isEnabled();
    const bool active = dragging_ || hot_ || hasFocus();
    TColor groove, filled, thumb;
    if (NightMode)
    {
        groove = ThemeColor(tcBtnFace);
        filled = ThemeColor(tcBtnLine);
        thumb = !enabled ? ThemeColor(tcDisabled) : active ? ThemeColor(tcAccent) : ThemeColor(tcText);
    }
    else
    {
        groove = 0xDCDCDC;
        filled = 0xC8A060;
        thumb = !enabled ? 0xC0C0C0 : dragging_ ? 0xA05000 : active ? 0xC06000 : DayPalette[tcAccent];
    }
    const QRect g = GrooveRect();
    painter.setPen(C(groove));
    painter.setBrush(C(groove));
    painter.drawRect(g.adjusted(0, 0, -1, -1));
    const int32_t centre = ThumbCentre();
    // Paints the part left of the thumb, and only on an enabled slider. The thumb is drawn last
    // and covers the end of the fill.
    if (enabled && centre > g.left())
        painter.fillRect(QRect(QPoint(g.left(), g.top()), QPoint(centre - 1, g.bottom())), C(filled));
    painter.setPen(C(thumb));
    painter.setBrush(C(thumb));
    const qreal r = ScalePx(4) / 2.0;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawRoundedRect(QRectF(ThumbRect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
}

// ---- TFlatTabStrip and TFlatPages ----

TFlatTabStrip::TFlatTabStrip(TFlatPages* pages) : QWidget(pages), pages_(pages)
{
    // Without tracking, Qt reports moves only while a button is held, and the tab under the mouse
    // would not light up.
    setMouseTracking(true);
    resize(pages->width(), ScalePx(28));
}

// Computes the tab rectangles for a given width and returns the height the rows need, without
// resizing the strip. Painting and hit tests use the stored rectangles, so it must run again after
// a change of pages, captions or width; UpdateTabs does so.
int32_t TFlatTabStrip::Layout(int32_t width)
{
    const int32_t h = ScalePx(26), p = ScalePx(10);
    int32_t x = ScalePx(2), y = ScalePx(2);
    const QFontMetrics fm(font());
    // Each page has an entry, and a hidden one keeps an empty rectangle, so the position in
    // tabRects_ is always the page number.
    tabRects_.assign(size_t(pages_->PageCount()), QRect());
    for (int32_t i = 0; i < pages_->PageCount(); ++i)
    {
        if (!pages_->PageVisible(i))
            continue;
        const int32_t w = fm.horizontalAdvance(pages_->PageCaption(i)) + 2 * p;
        // The second test keeps a tab wider than the strip from starting a row when it already
        // stands first in one. Unscaled, three tabs of 90 in a width of 200 start at 2, 92 and, in
        // the second row, 2 again; the height returned is 28 + 26 + 1 = 55.
        if (x + w > width - ScalePx(2) && x > ScalePx(2))
        {
            x = ScalePx(2);
            y += h;
        }
        tabRects_[size_t(i)] = QRect(x, y, w, h);
        x += w;
    }
    return y + h + ScalePx(1);
}

// Gives the page number, or -1 beside the tabs. Tabs of hidden pages are empty and are never hit.
int32_t TFlatTabStrip::TabAt(const QPoint& point) const
{
    for (size_t i = 0; i < tabRects_.size(); ++i)
        if (!tabRects_[i].isEmpty() && tabRects_[i].contains(point))
            return int32_t(i);
    return -1;
}

void TFlatTabStrip::mouseMoveEvent(QMouseEvent* event)
{
    const int32_t hot = TabAt(event->position().toPoint());
    if (hot != hotIndex_)
    {
        hotIndex_ = hot;
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void TFlatTabStrip::leaveEvent(QEvent* event)
{
    if (hotIndex_ != -1)
    {
        hotIndex_ = -1;
        update();
    }
    QWidget::leaveEvent(event);
}

void TFlatTabStrip::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
    {
        const int32_t tab = TabAt(event->position().toPoint());
        if (tab >= 0)
            pages_->SetActiveIndex(tab);
    }
    QWidget::mousePressEvent(event);
}

void TFlatTabStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), C(ThemeColor(tcPanelHead)));
    painter.setPen(C(ThemeColor(tcSectionLine)));
    painter.drawLine(0, height() - 1, width() - 1, height() - 1);
    for (size_t i = 0; i < tabRects_.size(); ++i)
    {
        const QRect r = tabRects_[i];
        if (r.isEmpty())
            continue;
        const bool active = int32_t(i) == pages_->ActiveIndex();
        // A copy for each tab, so the bold face of the active one does not carry over to the next.
        QFont font = this->font();
        if (active)
        {
            painter.fillRect(r, C(ThemeColor(tcPanel)));
            painter.fillRect(QRect(r.left(), r.bottom() + 1 - ScalePx(3), r.width(), ScalePx(3)),
                             C(ThemeColor(tcAccent)));
            font.setBold(true);
        }
        else if (int32_t(i) == hotIndex_)
            painter.fillRect(r, C(ThemeColor(tcBtnHot)));
        painter.setFont(font);
        DrawFlatCaption(painter, r, pages_->PageCaption(int32_t(i)),
                        active ? FlatTextColor(clDefault, true) : ThemeColor(tcPanelHeadTx));
    }
}

TFlatPages::TFlatPages(QWidget* parent) : QWidget(parent), tabs_(new TFlatTabStrip(this))
{
    tabs_->hide();
}

// The page belongs to this control and starts hidden; SetActiveIndex is what shows it. The first
// page becomes active at once, which calls OnChange if it is set.
QWidget* TFlatPages::AddPage(const QString& caption)
{
    auto* page = new QWidget(this);
    page->hide();
    // pages_, captions_ and hidden_ are read with the same index and must keep the same length.
    pages_.push_back(page);
    captions_.push_back(caption);
    hidden_.push_back(false);
    if (activeIndex_ < 0)
        SetActiveIndex(0);
    UpdateTabs();
    return page;
}

// A wrong index throws here and in PageCaption, while ActivePage answers with null and PageVisible
// with false.
QWidget* TFlatPages::Page(int32_t i) const
{
    if (i < 0 || i >= PageCount())
        throw EListError(platform::Format("List index (%d) out of bounds", {i}));
    return pages_[size_t(i)];
}

QString TFlatPages::PageCaption(int32_t i) const
{
    if (i < 0 || i >= PageCount())
        throw EListError(platform::Format("List index (%d) out of bounds", {i}));
    return captions_[size_t(i)];
}

int32_t TFlatPages::IndexOfPage(const QWidget* page) const
{
    const auto hit = std::find(pages_.begin(), pages_.end(), page);
    return hit == pages_.end() ? -1 : int32_t(hit - pages_.begin());
}

QWidget* TFlatPages::ActivePage() const
{
    return activeIndex_ >= 0 && activeIndex_ < PageCount() ? pages_[size_t(activeIndex_)] : nullptr;
}

void TFlatPages::SetActiveIndex(int32_t i)
{
    // A hidden page cannot be made active; the call is ignored, as it is for a wrong or unchanged
    // index.
    if (i < 0 || i >= PageCount() || i == activeIndex_ || hidden_[size_t(i)])
        return;
    activeIndex_ = i;
    // The pages get their geometry before the new one is shown, so it does not appear at an old
    // size first. OnChange runs last, when the switch is complete.
    PlacePages();
    for (int32_t j = 0; j < PageCount(); ++j)
        pages_[size_t(j)]->setVisible(j == i);
    tabs_->update();
    if (OnChange)
        OnChange(this);
}

void TFlatPages::SetActivePage(QWidget* page)
{
    const int32_t index = IndexOfPage(page);
    if (index >= 0)
        SetActiveIndex(index);
}

bool TFlatPages::PageVisible(int32_t i) const
{
    return i >= 0 && i < int32_t(hidden_.size()) && !hidden_[size_t(i)];
}

void TFlatPages::SetPageVisible(int32_t i, bool visible)
{
    if (i < 0 || i >= int32_t(hidden_.size()) || hidden_[size_t(i)] == !visible)
        return;
    // The flag is set before the search below, so the page being hidden cannot be picked again.
    // Hiding page 1 while it is active moves to page 0 if that one is visible.
    hidden_[size_t(i)] = !visible;
    if (!visible && i == activeIndex_)
        for (int32_t j = 0; j < PageCount(); ++j)
            if (!hidden_[size_t(j)])
            {
                SetActiveIndex(j);
                break;
            }
    UpdateTabs();
}

void TFlatPages::SetShowTabs(bool value)
{
    if (value == showTabs_)
        return;
    showTabs_ = value;
    UpdateTabs();
}

// Pointers that callers got from AddPage are invalid after this.
void TFlatPages::Clear()
{
    // The lists are emptied before the pages are deleted, so code that runs during the deletion
    // finds no pointer to a dead page here.
    std::vector<QWidget*> old = std::move(pages_);
    pages_.clear();
    captions_.clear();
    hidden_.clear();
    activeIndex_ = -1;
    for (QWidget* page : old)
        delete page;
    UpdateTabs();
}

void TFlatPages::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    UpdateTabs();
}

void TFlatPages::UpdateTabs()
{
    const bool visible = showTabs_ && PageCount() > 0;
    tabs_->setVisible(visible);
    if (visible)
    {
        // Layout comes first because it tells how many rows, and so how much height, the tabs need
        // at this width.
        const int32_t needed = tabs_->Layout(std::max(ScalePx(60), width()));
        if (tabs_->height() != needed || tabs_->width() != width())
            tabs_->setGeometry(0, 0, width(), needed);
        tabs_->update();
    }
    // Comes last, since the pages start below the strip and its height may just have changed.
    PlacePages();
}

void TFlatPages::PlacePages()
{
    // isHidden is the strip's own flag. isVisible would be false until the window is on screen,
    // and the pages would be placed over the tabs. Inactive pages are placed as well, so they are
    // ready when shown.
    const int32_t top = tabs_->isHidden() ? 0 : tabs_->height();
    for (QWidget* page : pages_)
        page->setGeometry(0, top, width(), std::max(0, height() - top));
}

// ---- group frame, radio group, group box ----

void PaintGroupFrame(QWidget* control, QPainter& painter, const QString& caption, TColor fontColor)
{
    painter.fillRect(control->rect(), ParentColor(control));
    const QFontMetrics fm(control->font());
    const int32_t th = fm.boundingRect(QStringLiteral("Ag")).height() > 0 ? fm.height() : 0;
    const int32_t tw = fm.horizontalAdvance(caption);
    painter.setPen(C(NightMode ? ThemeColor(tcSectionLine) : ThemeColor(tcBtnLine)));
    painter.setBrush(Qt::NoBrush);
    const QRect client = control->rect();
    if (!caption.isEmpty())
    {
        // The frame starts at half the text height, so its top line runs through the middle of the
        // caption. The gap is then cleared and the text drawn into it, in that order. Unscaled, a
        // caption 40 wide clears columns 8 to 51 and fills 10 to 49.
        painter.drawRect(
            QRect(QPoint(client.left(), client.top() + th / 2), client.bottomRight()).adjusted(0, 0, -1, -1));
        painter.fillRect(QRect(QPoint(client.left() + ScalePx(8), client.top()),
                               QPoint(client.left() + ScalePx(12) + tw - 1, client.top() + th - 1)),
                         ParentColor(control));
        painter.setPen(C(FlatTextColor(fontColor, control->isEnabled())));
        painter.drawText(QRect(client.left() + ScalePx(10), client.top(), tw, th), Qt::AlignLeft | Qt::AlignTop,
                         caption);
    }
    else
        painter.drawRect(client.adjusted(0, 0, -1, -1));
}

TFlatRadioGroup::TFlatRadioGroup(QWidget* parent) : TFlatControl(parent) {}

void TFlatRadioGroup::SetItems(const QStringList& items)
{
    items_ = items;
    Rebuild();
}

// Any index outside the list means no selection, stored as -1. The buttons are set quietly, so
// OnClick does not run for a change made by the program.
void TFlatRadioGroup::SetItemIndex(int32_t i)
{
    if (i < -1 || i >= int32_t(buttons_.size()))
        i = -1;
    itemIndex_ = i;
    for (TFlatCheck* button : buttons_)
    {
        button->SetCheckedQuiet(button->Tag == i);
        button->update();
    }
}

void TFlatRadioGroup::SetColumns(int32_t n)
{
    n = std::max(1, n);
    if (n == columns_)
        return;
    columns_ = n;
    LayoutItems();
}

// The old buttons are deleted at once, so SetItems must not be called from the group's OnClick,
// which runs inside a click of one of them.
void TFlatRadioGroup::Rebuild()
{
    for (TFlatCheck* button : buttons_)
        delete button;
    buttons_.clear();
    for (int32_t j = 0; j < int32_t(items_.size()); ++j)
    {
        auto* item = new TFlatCheck(this);
        item->RadioItem = true;
        item->SetText(items_[j]);
        // Tag carries the item's index; SetItemIndex and ItemClicked compare it with itemIndex_.
        item->Tag = j;
        item->SetCheckedQuiet(j == itemIndex_);
        item->OnClick = [this](TFlatCheck* sender) { ItemClicked(sender); };
        // A child added to a parent already on screen stays invisible until it is shown.
        item->show();
        buttons_.push_back(item);
    }
    LayoutItems();
}

void TFlatRadioGroup::ItemClicked(TFlatCheck* item)
{
    // The siblings were cleared quietly, so this runs just for the button that was switched on.
    // itemIndex_ is updated before OnClick, and the handler reads the new choice.
    if (item->Checked() && item->Tag != itemIndex_)
    {
        itemIndex_ = item->Tag;
        if (OnClick)
            OnClick(this);
    }
}

// Fills the grid row by row: with 2 columns item 3 goes to row 1, column 1. The first row starts
// lower when there is a caption to leave room for.
void TFlatRadioGroup::LayoutItems()
{
    const int32_t y = Text().isEmpty() ? ScalePx(4) : ScalePx(22);
    const int32_t n = int32_t(buttons_.size());
    // No more columns than items, and at least one, so the divisions by cols are valid for an
    // empty list too.
    const int32_t cols = std::max(1, std::min(columns_, n));
    const int32_t row = ScalePx(22);
    if (cols == 1)
    {
        for (int32_t i = 0; i < n; ++i)
            buttons_[size_t(i)]->setGeometry(ScalePx(12), y + i * row, std::max(10, width() - ScalePx(24)), row);
        return;
    }
    std::vector<int32_t> colW(size_t(cols), 0);
    for (int32_t i = 0; i < n; ++i)
    {
        const int32_t w =
            QFontMetrics(buttons_[size_t(i)]->font()).horizontalAdvance(buttons_[size_t(i)]->Text()) + ScalePx(26);
        // A column is as wide as its widest caption plus room for the mark.
        colW[size_t(i % cols)] = std::max(colW[size_t(i % cols)], w);
    }
    const int32_t avail = std::max(10, width() - ScalePx(12));
    int32_t total = 0;
    for (const int32_t w : colW)
        total += w;
    // Spare width is shared equally; if the columns do not fit, they all get the same width. With
    // 200 available, columns of 60 and 80 become 90 and 110, while columns of 100 and 140 become
    // 100 each.
    for (int32_t& w : colW)
        w = total > avail ? avail / cols : w + (avail - total) / cols;
    int32_t x = ScalePx(8);
    for (int32_t i = 0; i < n; ++i)
    {
        if (i % cols == 0)
            x = ScalePx(8);
        buttons_[size_t(i)]->setGeometry(x, y + (i / cols) * row, colW[size_t(i % cols)], row);
        x += colW[size_t(i % cols)];
    }
}

void TFlatRadioGroup::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PaintGroupFrame(this, painter, Text(), FontColor);
}

void TFlatRadioGroup::resizeEvent(QResizeEvent* event)
{
    TFlatControl::resizeEvent(event);
    LayoutItems();
}

void TFlatRadioGroup::changeEvent(QEvent* event)
{
    TFlatControl::changeEvent(event);
}

TFlatGroupBox::TFlatGroupBox(QWidget* parent) : TFlatControl(parent) {}

void TFlatGroupBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PaintGroupFrame(this, painter, Text(), FontColor);
}

void TFlatGroupBox::changeEvent(QEvent* event)
{
    TFlatControl::changeEvent(event);
    // The children's painting depends on whether they are enabled, so the whole tree below the box
    // is repainted; findChildren also reaches nested controls.
    if (event->type() == QEvent::EnabledChange)
        for (QWidget* child : findChildren<QWidget*>())
            child->update();
}

} // namespace capture

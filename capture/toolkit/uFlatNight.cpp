#include "capture/toolkit/uFlatNight.h"

#include "capture/toolkit/core/uTxtUI.h"
#include "capture/toolkit/uFlatCtrls.h"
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

const char* const kColor = "Color";
const char* const kParentColor = "ParentColor";
const char* const kFontColor = "FontColor";
const char* const kParentFont = "ParentFont";

bool IsOwnPainted(const QWidget* w)
{
    return qobject_cast<const TFlatControl*>(w) || qobject_cast<const TFlatTabStrip*>(w) ||
           qobject_cast<const TSectionHeader*>(w);
}

bool IsLabel(const QWidget* w)
{
    return qobject_cast<const QLabel*>(w) != nullptr;
}

// A colour of the class library as Qt draws it: clDefault is the application's colour of the role.
QColor Resolve(const QWidget* w, TColor color, QPalette::ColorRole role)
{
    if (color == clDefault)
        return QApplication::palette(w).color(role);
    return ColorToQColor(color);
}

QColor StateColor(const QStyleOption* option)
{
    if (!(option->state & QStyle::State_Enabled))
        return ColorToQColor(ThemeColor(tcDisabled));
    if (option->state & QStyle::State_HasFocus)
        return ColorToQColor(ThemeColor(tcAccent));
    return ColorToQColor(ThemeColor(tcBtnLine));
}

// The state frame and the dark inner frame that covers the style's own edge.
void PaintNightFrame(QPainter* painter, const QRect& r, const QStyleOption* option)
{
    painter->save();
    painter->setPen(Qt::NoPen);
    const QRect outer = r.adjusted(0, 0, -1, -1);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(StateColor(option));
    painter->drawRect(outer);
    painter->setPen(ColorToQColor(ThemeColor(tcEditBg)));
    painter->drawRect(outer.adjusted(1, 1, -1, -1));
    painter->restore();
}

QPolygon Triangle(int32_t cx, int32_t cy, int32_t s, bool down)
{
    const int32_t h = s / 2;
    if (down)
        return QPolygon({QPoint(cx - s, cy - h), QPoint(cx + s, cy - h), QPoint(cx, cy + s - h)});
    return QPolygon({QPoint(cx - s, cy + h), QPoint(cx + s, cy + h), QPoint(cx, cy - (s - h))});
}

void PaintTriangle(QPainter* painter, const QPolygon& points, const QColor& color)
{
    painter->save();
    painter->setPen(color);
    painter->setBrush(color);
    painter->drawPolygon(points);
    painter->restore();
}

class TNightStyle : public QProxyStyle
{
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (NightMode && (element == PE_PanelLineEdit || element == PE_FrameLineEdit))
        {
            // The line edit inside a spin box or an editable combo box has no frame of its own.
            const bool framed = !widget || !widget->parentWidget() ||
                                !(qobject_cast<QAbstractSpinBox*>(widget->parentWidget()) ||
                                  qobject_cast<QComboBox*>(widget->parentWidget()));
            if (element == PE_PanelLineEdit)
                painter->fillRect(option->rect, option->palette.color(QPalette::Base));
            if (framed)
                PaintNightFrame(painter, option->rect, option);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        if (NightMode && element == CE_ShapedFrame)
        {
            if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
                frame && frame->frameShape != QFrame::NoFrame && frame->frameShape != QFrame::HLine &&
                frame->frameShape != QFrame::VLine)
            {
                PaintNightFrame(painter, option->rect, option);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        if (NightMode && control == CC_ComboBox)
        {
            DrawCombo(option, painter, widget);
            return;
        }
        if (NightMode && control == CC_SpinBox)
        {
            DrawSpin(option, painter, widget);
            return;
        }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }

private:
    void DrawCombo(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const
    {
        const QRect r = option->rect;
        painter->fillRect(r, ColorToQColor(ThemeColor(tcEditBg)));
        const int32_t bar = pixelMetric(PM_ScrollBarExtent, option, widget);
        const QRect arrow(std::max(r.left(), r.right() - bar), r.top() + 1, 0, r.height() - 2);
        const QRect area(arrow.left(), arrow.top(), r.right() - arrow.left(), arrow.height());
        painter->fillRect(area, ColorToQColor(ThemeColor(tcEditBg)));
        const int32_t s = std::max(3, bar / 4);
        const bool enabled = option->state & State_Enabled;
        PaintTriangle(painter, Triangle(area.center().x(), area.center().y(), s, true),
                      ColorToQColor(ThemeColor(enabled ? tcText : tcDisabled)));
        PaintNightFrame(painter, r, option);
    }

    void DrawSpin(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const
    {
        painter->fillRect(option->rect, ColorToQColor(ThemeColor(tcEditBg)));
        const bool enabled = option->state & State_Enabled;
        const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option);
        for (const SubControl part : {SC_SpinBoxUp, SC_SpinBoxDown})
        {
            const QRect half = subControlRect(CC_SpinBox, option, part, widget);
            const bool pressed = spin && (spin->activeSubControls & part) && (option->state & State_Sunken);
            painter->fillRect(half, ColorToQColor(ThemeColor(pressed ? tcBtnDown : tcEditBg)));
            const int32_t s = std::max(2, half.width() / 5);
            PaintTriangle(painter, Triangle(half.center().x(), half.center().y(), s, part == SC_SpinBoxDown),
                          ColorToQColor(ThemeColor(enabled ? tcText : tcDisabled)));
        }
        PaintNightFrame(painter, option->rect, option);
    }
};

// Draws the items of a night drop-down list from the palette.
class TComboPainter : public QStyledItemDelegate
{
public:
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->fillRect(option.rect,
                          ColorToQColor(ThemeColor((option.state & QStyle::State_Selected) ? tcBtnDown : tcEditBg)));
        const QWidget* combo = option.widget ? option.widget->parentWidget() : nullptr;
        while (combo && !qobject_cast<const QComboBox*>(combo))
            combo = combo->parentWidget();
        const bool enabled = combo ? combo->isEnabled() : true;
        painter->save();
        if (combo)
            painter->setFont(combo->font());
        painter->setPen(ColorToQColor(ThemeColor(enabled ? tcText : tcDisabled)));
        const QRect text = option.rect.adjusted(ScalePx(3), 0, 0, 0);
        painter->setClipRect(option.rect);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          index.isValid() ? index.data().toString() : QString());
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), ScalePx(19));
    }
};

TComboPainter* ComboPainter()
{
    static TComboPainter* painter = new TComboPainter;
    return painter;
}

// The palette roles a style uses for buttons, bevels and selections, which the night look takes
// from the palette as well; by day they go back to the application's.
void SetNightRoles(QWidget* w)
{
    QPalette palette = w->palette();
    const QPalette app = QApplication::palette(w);
    const struct
    {
        QPalette::ColorRole Role;
        TThemeColor Night;
    } roles[] = {{QPalette::Button, tcBtnFace},    {QPalette::Light, tcBtnLine},       {QPalette::Midlight, tcBtnFace},
                 {QPalette::Mid, tcBtnLine},       {QPalette::Dark, tcBtnLine},        {QPalette::Shadow, tcBtnFace},
                 {QPalette::Highlight, tcBtnDown}, {QPalette::HighlightedText, tcText}};
    for (const auto& r : roles)
        for (const QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(g, r.Role, NightMode ? ColorToQColor(ThemeColor(r.Night)) : app.color(g, r.Role));
    w->setPalette(palette);
}

void SetRole(QWidget* w, std::initializer_list<QPalette::ColorRole> roles, const QColor& color)
{
    QPalette palette = w->palette();
    for (const QPalette::ColorRole role : roles)
        palette.setColor(role, color); // every group: a disabled edit keeps its background
    w->setPalette(palette);
}

// A background role of every group from a class-library colour: the application's own colours
// stand for clDefault and system colours, per group, so that a disabled control looks as designed.
void SetBackground(QWidget* w, QPalette::ColorRole role, TColor color)
{
    const QPalette app = QApplication::palette(w);
    QPalette palette = w->palette();
    for (const QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(g, role,
                         color == clDefault || (color & clSystemColor) ? app.color(g, role) : ColorToQColor(color));
    w->setPalette(palette);
}

void RealiseColor(QWidget* w)
{
    if (ControlParentColor(w))
        return;
    const TColor color = ControlColor(w);
    if (IsEditLike(w))
        SetBackground(w, QPalette::Base, color);
    else
    {
        SetBackground(w, QPalette::Window, color);
        w->setAutoFillBackground(true);
    }
}

void RealiseFontColor(QWidget* w)
{
    if (ControlParentFont(w))
        return;
    const TColor color = ControlFontColor(w);
    const QPalette app = QApplication::palette(w);
    QPalette palette = w->palette();
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    {
        const QColor active = Resolve(w, color, QPalette::Text);
        palette.setColor(QPalette::Active, role, active);
        palette.setColor(QPalette::Inactive, role, active);
        // Disabled text in the night's disabled colour, by day in the system's.
        palette.setColor(QPalette::Disabled, role,
                         NightMode ? ColorToQColor(ThemeColor(tcDisabled)) : app.color(QPalette::Disabled, role));
    }
    w->setPalette(palette);
}

} // namespace

void InstallMenuHook()
{
    if (!ThemeMenuHook)
        ThemeMenuHook = [](QMenu* menu) { ThemeMenu(menu); };
}

QStyle* NightStyle()
{
    static TNightStyle* style = []
    {
        auto* s = new TNightStyle;
        s->setParent(qApp);
        return s;
    }();
    return style;
}

bool IsEditLike(const QWidget* w)
{
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QAbstractItemView*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QTextEdit*>(w);
}

bool ControlParentColor(const QWidget* w)
{
    const QVariant v = w->property(kParentColor);
    if (v.isValid())
        return v.toBool();
    return !(w->isWindow() || IsEditLike(w));
}

TColor ControlColor(const QWidget* w)
{
    const QVariant v = w->property(kColor);
    if (v.isValid() && !ControlParentColor(w))
        return TColor(v.toUInt());
    if (w->isWindow())
        return clDefault;
    if (IsEditLike(w))
        return clWindow;
    return w->parentWidget() ? ControlColor(w->parentWidget()) : clDefault;
}

void SetControlColor(QWidget* w, TColor color)
{
    w->setProperty(kColor, uint32_t(color));
    w->setProperty(kParentColor, false);
    RealiseColor(w);
}

bool ControlParentFont(const QWidget* w)
{
    const QVariant v = w->property(kParentFont);
    return v.isValid() ? v.toBool() : true;
}

TColor ControlFontColor(const QWidget* w)
{
    if (ControlParentFont(w))
        return w->parentWidget() ? ControlFontColor(w->parentWidget()) : clDefault;
    return TColor(w->property(kFontColor).toUInt());
}

void SetControlFontColor(QWidget* w, TColor color)
{
    w->setProperty(kFontColor, uint32_t(color));
    w->setProperty(kParentFont, false);
    RealiseFontColor(w);
}

void ApplyThemeToForm(QWidget* form)
{
    // Every section is a child of its host, so the sections of the form's columns are in its tree.
    ApplyThemeToControl(form, DayPalette);
}

void ApplyThemeToControl(QWidget* control, const TThemePalette& fromPalette)
{
    InstallMenuHook();
    ApplyPaletteToControl(control, fromPalette, CurrentPalette());
    for (QObject* child : control->children())
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow())
            ApplyThemeToControl(w, fromPalette);
}

void ApplyPaletteToControl(QWidget* control, const TThemePalette& from, const TThemePalette& to)
{
    if (IsOwnPainted(control))
    {
        control->update();
        return;
    }
    const bool editLike = IsEditLike(control);
    if (!ControlParentFont(control))
        SetControlFontColor(control, MapPaletteColor(ControlFontColor(control), from, to, true));
    else if ((editLike || IsLabel(control)) && NightMode)
        SetControlFontColor(control, to[tcText]);

    if (!ControlParentColor(control))
    {
        const TColor color = ControlColor(control);
        if (editLike && (color == clDefault || color == clWindow || color == from[tcEditBg]))
            SetControlColor(control, to[tcEditBg]);
        else if (!IsLabel(control))
            SetControlColor(control, MapPaletteColor(color, from, to, false));
    }

    if (auto* combo = qobject_cast<QComboBox*>(control))
        ThemeComboBox(combo);
    if (auto* bar = qobject_cast<QProgressBar*>(control))
        ThemeProgressBar(bar);
    else if (editLike || qobject_cast<QAbstractScrollArea*>(control) || qobject_cast<QScrollBar*>(control))
    {
        // The frames and arrows stay with our style; it paints the system look by day.
        if (NightMode && control->style() != NightStyle())
            control->setStyle(NightStyle());
        SetNightRoles(control);
    }
    control->update();
}

void ApplyTitleBarTheme(QWidget*) {}

void ThemeMenu(QWidget* menu)
{
    if (!menu)
        return;
    std::vector<QWidget*> menus{menu};
    for (QMenu* sub : menu->findChildren<QMenu*>())
        menus.push_back(sub);
    if (auto* m = qobject_cast<QMenu*>(menu))
        for (QAction* action : m->actions())
            if (action->menu() && std::find(menus.begin(), menus.end(), action->menu()) == menus.end())
                menus.push_back(action->menu());
    for (QWidget* m : menus)
    {
        if (!NightMode)
        {
            m->setPalette(QPalette());
            continue;
        }
        const bool bar = qobject_cast<QMenuBar*>(m) != nullptr;
        QPalette palette = m->palette();
        palette.setColor(QPalette::Window, ColorToQColor(ThemeColor(bar ? tcToolbar : tcBtnFace)));
        palette.setColor(QPalette::Button, ColorToQColor(ThemeColor(bar ? tcToolbar : tcBtnFace)));
        palette.setColor(QPalette::Base, ColorToQColor(ThemeColor(tcBtnFace)));
        for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        {
            palette.setColor(QPalette::Active, role, ColorToQColor(ThemeColor(tcText)));
            palette.setColor(QPalette::Inactive, role, ColorToQColor(ThemeColor(tcText)));
            palette.setColor(QPalette::Disabled, role, ColorToQColor(ThemeColor(tcDisabled)));
        }
        palette.setColor(QPalette::Highlight, ColorToQColor(ThemeColor(tcBtnDown)));
        palette.setColor(QPalette::HighlightedText, ColorToQColor(ThemeColor(tcText)));
        for (const QPalette::ColorRole role : {QPalette::Light, QPalette::Mid, QPalette::Dark, QPalette::Shadow})
            palette.setColor(role, ColorToQColor(ThemeColor(tcBtnLine)));
        m->setPalette(palette);
    }
}

bool ComboPainted(const QComboBox* combo)
{
    return combo->view()->itemDelegate() == ComboPainter();
}

void ThemeComboBox(QComboBox* combo)
{
    const int index = combo->currentIndex();
    const QSignalBlocker blocker(combo);
    if (NightMode)
    {
        if (combo->isEditable() || ComboPainted(combo))
            return;
        combo->setProperty("DayDelegate", QVariant::fromValue<QObject*>(combo->view()->itemDelegate()));
        combo->view()->setItemDelegate(ComboPainter());
    }
    else
    {
        if (!ComboPainted(combo))
            return;
        auto* day = qobject_cast<QAbstractItemDelegate*>(combo->property("DayDelegate").value<QObject*>());
        combo->view()->setItemDelegate(day);
    }
    if (combo->currentIndex() != index)
        combo->setCurrentIndex(index);
}

void ThemeProgressBar(QProgressBar* bar)
{
    const QPalette app = QApplication::palette(bar);
    SetRole(bar, {QPalette::Base}, NightMode ? ColorToQColor(ThemeColor(tcEditBg)) : app.color(QPalette::Base));
    SetRole(bar, {QPalette::Window}, NightMode ? ColorToQColor(ThemeColor(tcEditBg)) : app.color(QPalette::Window));
    SetRole(bar, {QPalette::Highlight},
            NightMode ? ColorToQColor(ThemeColor(tcAccent)) : app.color(QPalette::Highlight));
    if (NightMode && bar->style() != NightStyle())
        bar->setStyle(NightStyle());
}

} // namespace capture

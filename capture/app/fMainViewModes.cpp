// TfrmMain: full screen and preview-only mode, the window's keys, the panels and reticle menus, the
// two object fields that echo each other and the hand-over of a chosen target. The filters that
// paint the preview and the histogram, take their mouse input and show the window every key
// first are installed here too.

#include "capture/app/fMain.h"
#include "capture/app/fMainView.h"
#include "capture/panels/uDockPanels.h"
#include "capture/sky/solve/uObjectCatalog.h"
#include "capture/sky/ui/uSolvePanel.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uFlatNight.h"
#include "capture/toolkit/uFlatStatus.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/gui/ControlLayout.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextEdit>
#include <QWheelEvent>

namespace capture
{

namespace
{

// Paints the preview and the histogram, routes their mouse to the window's handlers and gives the
// window every key of its own widgets first.
class TViewEvents : public QObject
{
public:
    // The window is the filter's parent, so Qt deletes the filter together with it and form_ needs
    // no check of its own.
    explicit TViewEvents(TfrmMain& form) : QObject(&form), form_(form) {}

protected:
    // Returning true ends the event here, and false lets it travel on to its widget. The same
    // object filters both the two paint boxes and the whole application, so an event of a box that
    // gets false from the application pass comes by a second time through the box's own filter.
    // Whatever returns false below must therefore bear running twice, as the Leave case does.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == form_.pbPreview && form_.pbPreview)
            return Preview(event);
        if (watched == form_.pbHistogram && form_.pbHistogram)
            return Histogram(event);
        if (event->type() == QEvent::KeyPress)
            return Key(watched, static_cast<QKeyEvent*>(event));
        return false;
    }

private:
    bool Preview(QEvent* event)
    {
        switch (event->type())
        {
        case QEvent::Paint:
            form_.PreviewPaintTo(*form_.pbPreview);
            return true;
        case QEvent::MouseButtonPress:
        {
            auto* m = static_cast<QMouseEvent*>(event);
            form_.PreviewMouseDown(m->position().toPoint().x(), m->position().toPoint().y(), m->button());
            return true;
        }
        case QEvent::MouseMove:
        {
            auto* m = static_cast<QMouseEvent*>(event);
            form_.PreviewMouseMove(m->position().toPoint().x(), m->position().toPoint().y());
            return true;
        }
        case QEvent::MouseButtonRelease:
        {
            auto* m = static_cast<QMouseEvent*>(event);
            form_.PreviewMouseUp(m->position().toPoint().x(), m->position().toPoint().y(), m->button());
            return true;
        }
        case QEvent::MouseButtonDblClick:
        {
            auto* m = static_cast<QMouseEvent*>(event);
            form_.PreviewDblClick(m->position().toPoint().x(), m->position().toPoint().y());
            return true;
        }
        case QEvent::Leave:
            form_.PreviewMouseLeave();
            return false;
        case QEvent::Wheel:
        {
            auto* w = static_cast<QWheelEvent*>(event);
            // A wheel or touchpad that scrolls sideways only reports its movement in x, so x
            // stands in when y is 0.
            const int delta = w->angleDelta().y() != 0 ? w->angleDelta().y() : w->angleDelta().x();
            form_.PreviewMouseWheel(w->position().toPoint().x(), w->position().toPoint().y(), delta,
                                    (w->modifiers() & Qt::ShiftModifier) != 0);
            return true;
        }
        default:
            return false;
        }
    }

    bool Histogram(QEvent* event)
    {
        switch (event->type())
        {
        case QEvent::Paint:
            form_.HistPaintTo(*form_.pbHistogram);
            return true;
        case QEvent::MouseButtonPress:
        {
            auto* m = static_cast<QMouseEvent*>(event);
            form_.HistMouseDown(m->position().toPoint().x(), m->position().toPoint().y(), m->button());
            return true;
        }
        case QEvent::MouseMove:
        {
            auto* m = static_cast<QMouseEvent*>(event);
            form_.HistMouseMove(m->position().toPoint().x(), m->position().toPoint().y());
            return true;
        }
        case QEvent::MouseButtonRelease:
            form_.HistMouseUp();
            return true;
        default:
            return false;
        }
    }

    bool Key(QObject* watched, QKeyEvent* event)
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        // With an application-wide filter, keys of dialogs and other top-level windows pass here
        // too and are left alone. Qt also sends a key to the native window object, which is no
        // QWidget, so the cast drops that delivery and a shortcut doesn't run once for the window
        // and again for the focused widget.
        if (!widget || widget->window() != &form_)
            return false;
        int32_t key = event->key();
        // The shifted digits of Ctrl+Shift+0 and +1 count as the digits.
        if (key == Qt::Key_ParenRight)
            key = Qt::Key_0;
        else if (key == Qt::Key_Exclam)
            key = Qt::Key_1;
        form_.FormKeyDown(key, event->modifiers());
        // FormKeyDown takes the key by reference and sets it to 0 once it has used it. Qt::Key_0
        // is the character code 48, not 0, so Ctrl+0 can't be mistaken for a used key.
        return key == 0;
    }

    TfrmMain& form_;
};

// Tells whether a widget edits text and so has an undo of its own, which Ctrl+Z must reach. A
// combo box counts only while it is editable, and no focus at all (null) counts as no text field.
bool IsTextField(QWidget* w)
{
    if (!w)
        return false;
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w) ||
        qobject_cast<QAbstractSpinBox*>(w))
        return true;
    auto* combo = qobject_cast<QComboBox*>(w);
    return combo && combo->isEditable();
}

// Looks the field up by object name on each call, so it yields null as long as no such child
// exists. Callers test for that.
QLineEdit* TargetField(const TfrmMain& w)
{
    return w.findChild<QLineEdit*>("edTarget");
}

} // namespace

// View must exist before this call, because the filter is stored in it without a test. The two
// boxes are optional.
void InstallViewEvents(TfrmMain& form)
{
    auto* events = new TViewEvents(form);
    form.View->Events = events;
    if (form.pbPreview)
    {
        form.pbPreview->installEventFilter(events);
        // Without tracking, Qt reports moves only while a button is held, and the cursor shapes
        // and the pixel under the mouse wouldn't follow a free mouse.
        form.pbPreview->setMouseTracking(true);
        // Qt no longer clears the box before a paint, which avoids flicker but obliges the painter
        // to cover every pixel itself.
        form.pbPreview->setAttribute(Qt::WA_OpaquePaintEvent);
    }
    if (form.pbHistogram)
    {
        form.pbHistogram->installEventFilter(events);
        form.pbHistogram->setMouseTracking(true);
        form.pbHistogram->setAttribute(Qt::WA_OpaquePaintEvent);
    }
    if (qApp)
        qApp->installEventFilter(events);
}

// ---- Keys ----

void TfrmMain::FormKeyDown(int32_t& key, Qt::KeyboardModifiers shift)
{
    if (!View || key == 0)
        return;
    // Other modifier bits, such as the one Qt sets for the numeric keypad, are dropped so that the
    // exact comparison with Ctrl below still holds.
    const Qt::KeyboardModifiers mods = shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    // Undo needs Ctrl alone, so Ctrl+Shift+Z isn't taken. In a text field, or with nothing to
    // undo, the key stays unused and goes on to the widget.
    if (key == Qt::Key_Z && mods == Qt::ControlModifier && !IsTextField(QApplication::focusWidget()) &&
        btnViewUndo->isEnabled())
    {
        ViewUndoClick();
        key = 0;
        return;
    }
    // This comes before the switch because F9 and F11 mean something else there. F9 would bring
    // the panels back while PreviewOnly still said true, and the saved state would no longer match
    // the screen.
    if (View->PreviewOnly && (key == Qt::Key_Escape || key == Qt::Key_F9 || key == Qt::Key_F11))
    {
        SetPreviewOnly(false);
        key = 0;
        return;
    }
    switch (key)
    {
    case Qt::Key_Escape:
        // Outside full screen Escape stays unused, so the focused widget can still react to it.
        if (View->FullScreen)
        {
            SetFullScreen(false);
            key = 0;
        }
        break;
    case Qt::Key_F5:
        LiveClick();
        key = 0;
        break;
    case Qt::Key_F9:
        PanelManager->SetPanelsHidden(!PanelManager->PanelsHidden());
        key = 0;
        break;
    case Qt::Key_F11:
        SetFullScreen(!View->FullScreen);
        key = 0;
        break;
    default:
        break;
    }
    // The first switch ignores modifiers and the second needs Ctrl. A key used above is 0 by now
    // and mustn't be looked at again.
    if (key == 0 || !(mods & Qt::ControlModifier))
        return;
    switch (key)
    {
    case Qt::Key_0:
        ZoomFitClick();
        break;
    case Qt::Key_1:
        Zoom100Click();
        break;
    case Qt::Key_Plus:
        ZoomInClick();
        break;
    case Qt::Key_Minus:
        ZoomOutClick();
        break;
    case Qt::Key_N:
        // The night switch of the View menu (preview-only mode keeps its status bar hidden).
        ApplyNightMode(!NightMode);
        break;
    default:
        return;
    }
    key = 0;
}

// ---- Full screen and preview-only mode ----

void TfrmMain::SetFullScreen(bool on)
{
    if (!View)
        return;
    TViewState& v = *View;
    if (on != v.FullScreen)
    {
        // Changing the window flags makes Qt hide the window, so its visibility is noted first and
        // show() is called again only if it was visible. A window that is still hidden at start
        // stays hidden.
        const bool visible = isVisible();
        if (on)
        {
            v.SavedFlags = windowFlags();
            v.SavedStates = windowState();
            // For a maximized window the normal geometry is kept, not the maximized one.
            // Otherwise, un-maximizing after full screen would leave the window at the size of the
            // whole screen.
            v.SavedGeometry = (windowState() & Qt::WindowMaximized) ? normalGeometry() : geometry();
            const QScreen* s = screen();
            const QRect bounds = s ? s->geometry() : geometry();
            // A maximized window may refuse a geometry of its own, so that state goes before the
            // frame is removed and the screen's bounds are set.
            setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
            setWindowFlags(v.SavedFlags | Qt::FramelessWindowHint);
            if (visible)
                show();
            setGeometry(bounds);
        }
        else
        {
            setWindowFlags(v.SavedFlags);
            if (visible)
                show();
            // The normal geometry is set first and the maximized state put back after it, so the
            // window remembers the right size to return to.
            setGeometry(v.SavedGeometry);
            setWindowState(v.SavedStates);
        }
        v.FullScreen = on;
    }
    // This runs even when the mode didn't change, which brings a button that has toggled itself
    // back in line with the window.
    btnFullScreen->SetDown(on);
    btnFullScreen->SetIconCode(on ? 59199 : 59200);
}

void TfrmMain::FullScreenClick()
{
    // The button's own Down state is the wanted mode, so the button must have switched before this
    // runs.
    SetFullScreen(btnFullScreen->Down());
}

// Switches between the normal window and the bare preview. Entering records full screen, hidden
// panels and the stop button's bounds, and leaving puts them back. A call with the current mode
// returns at once, so a second entry can't overwrite the saved values with those of preview-only
// mode.
void TfrmMain::SetPreviewOnly(bool on)
{
    if (!View || on == View->PreviewOnly)
        return;
    TViewState& v = *View;
    // The preview changes place and size below, so start points taken in the old layout would be
    // wrong. Any drag, selection or pending click ends here.
    v.Panning = false;
    v.ReticleDrag = 0;
    v.RoiSelecting = false;
    v.ClickPending = false;
    if (on)
    {
        // Both values must be read before the calls below switch them on.
        v.SavedFullScreen = v.FullScreen;
        v.SavedPanelsHidden = PanelManager->PanelsHidden();
        if (QWidget* menu = menuWidget())
            menu->hide();
        SetFullScreen(true);
        PanelManager->SetPanelsHidden(true);
        pnlTop->hide();
        StatusBar->hide();
        // Read before setParent(), which hides a widget in Qt. isHidden() tells only whether the
        // button itself was hidden, so hiding the toolbar above doesn't affect it, as it would
        // with isVisible().
        const bool shown = !btnStopMount->isHidden();
        v.StopMountBounds = btnStopMount->geometry();
        btnStopMount->setParent(pnlView);
        const int32_t w = v.StopMountBounds.width(), h = v.StopMountBounds.height();
        platform::TControlLayout& l = platform::LayoutOf(btnStopMount);
        // Alignment is switched off first so that the layout doesn't move the button away from its
        // corner. With a view 1000 wide, a button 80 wide and a margin of 12, its left edge is at
        // 1000 - 80 - 12 = 908, and the right anchor is then set from that place.
        l.Align = platform::TAlign::alNone;
        platform::SetBounds(btnStopMount, pnlView->width() - w - ScalePx(12), ScalePx(12), w, h);
        l.Anchors = platform::akTop | platform::akRight;
        btnStopMount->setVisible(shown);
        btnStopMount->raise();
    }
    else
    {
        btnStopMount->setParent(pnlTopRight);
        platform::TControlLayout& l = platform::LayoutOf(btnStopMount);
        l.Anchors = platform::akLeft | platform::akTop;
        platform::SetBounds(btnStopMount, v.StopMountBounds.left(), v.StopMountBounds.top(), v.StopMountBounds.width(),
                            v.StopMountBounds.height());
        // The alignment returns only after parent, anchors and bounds are restored, and
        // ArrangeChildren then lays the panel out with the button in it.
        l.Align = platform::TAlign::alRight;
        btnStopMount->show();
        platform::ArrangeChildren(pnlTopRight);
        if (QWidget* menu = menuWidget())
        {
            menu->show();
            ApplyThemeToForm(menu);
        }
        ThemeStatusBar(StatusBar);
        StatusBar->show();
        pnlTop->show();
        PanelManager->SetPanelsHidden(v.SavedPanelsHidden);
        // If the window was in full screen before preview-only mode, this call changes nothing but
        // the button, and the window stays there.
        SetFullScreen(v.SavedFullScreen);
    }
    v.PreviewOnly = on;
    // Two real size changes make the window lay itself out anew. The second reads the height the
    // first has set, so 800 goes to 799 and back to 800.
    resize(width(), height() - 1);
    resize(width(), height() + 1);
}

void TfrmMain::LeaveFullScreenModes()
{
    // The order matters: leaving preview-only mode may return to a saved full screen, which the
    // second call then ends.
    SetPreviewOnly(false);
    SetFullScreen(false);
}

// ---- Menus of the toolbar ----

void TfrmMain::PanelsClick()
{
    // The menu is built anew for each opening. clear() deletes the actions the menu owns, and
    // their connections go with them, so handlers don't pile up.
    pmPanels->clear();
    PanelManager->FillPanelsMenu(pmPanels);
    pmPanels->addSeparator();
    QAction* hide = pmPanels->addAction("Hide all panels (F9)");
    hide->setCheckable(true);
    hide->setChecked(PanelManager->PanelsHidden());
    connect(hide, &QAction::triggered, this, [this] { PanelManager->SetPanelsHidden(!PanelManager->PanelsHidden()); });
    QAction* reset = pmPanels->addAction("Restore default layout");
    connect(reset, &QAction::triggered, this, [this] { PanelManager->ResetLayout(); });
    pmPanels->popup(btnPanels->mapToGlobal(QPoint(0, btnPanels->height())));
}

void TfrmMain::ReticleBtnClick()
{
    // A click may have toggled the button, so its state is set again from the stored mode. The
    // menu entries follow the mode numbers: entry 0 is mode 0, and so on, so inserting an entry
    // shifts the check mark.
    btnReticle->SetDown(Settings.Reticle > 0);
    const QList<QAction*> items = pmReticle->actions();
    for (int i = 0; i < items.size(); ++i)
    {
        items[i]->setCheckable(true);
        items[i]->setChecked(i == Settings.Reticle);
    }
    pmReticle->popup(btnReticle->mapToGlobal(QPoint(0, btnReticle->height())));
}

void TfrmMain::ReticleMenuClick(int32_t tag)
{
    SetReticleMode(tag);
}

// ---- Object fields and the chosen target ----

void TfrmMain::WireObjectFields()
{
    // This may run more than once, for instance when one field is created later than the other.
    // The property marks a field that is already connected, so its echo isn't connected twice.
    for (QLineEdit* field : {edObject, TargetField(*this)})
        if (field && !field->property("OrvoObjectEcho").toBool())
        {
            field->setProperty("OrvoObjectEcho", true);
            connect(field, &QLineEdit::textChanged, this, [this, field] { ObjectEditChange(field); });
        }
}

void TfrmMain::ObjectEditChange(QObject* sender)
{
    QLineEdit* target = TargetField(*this);
    if (!View || View->ObjectGuard || !edObject || !target)
        return;
    // setText() below emits textChanged at once and leads back into this method for the other
    // field. The guard makes that inner call return, and TClear lowers it on every way out, an
    // exception included.
    View->ObjectGuard = true;
    struct TClear
    {
        bool& flag;
        ~TClear() { flag = false; }
    } clear{View->ObjectGuard};
    if (sender == edObject)
        target->setText(edObject->text());
    else if (sender == target)
        edObject->setText(target->text());
}

void TfrmMain::SetObjectName(const TSkyObject& object)
{
    // While a capture runs the name fields keep their text, but the overlay target below still
    // changes.
    if (!CaptureRunning())
    {
        std::string name;
        CleanObjectName(name, object.Name);
        // Once the fields are wired, setting one is enough, since the echo fills the other.
        // edObject is written directly only when there is no target field.
        if (QLineEdit* target = TargetField(*this))
            target->setText(QString::fromStdString(name));
        else if (edObject)
            edObject->setText(QString::fromStdString(name));
    }
    if (View && SolvePanel)
    {
        if (!View->Overlays)
            View->Overlays = std::make_unique<TSolutionOverlays>(SolvePanel->Core());
        View->Overlays->SetTarget(object);
    }
}

void TfrmMain::SetObjectName(const std::string& name)
{
    TSkyObject object;
    // Only the name is known here, and the rest of the object keeps its default values.
    object.Name = name;
    SetObjectName(object);
}

} // namespace capture

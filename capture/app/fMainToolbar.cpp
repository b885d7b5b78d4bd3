// TfrmMain: the toolbar: its fixed controls and menu-command buttons laid out from the item list,
// the "»" overflow and the customising dialog.

#include "capture/app/core/uMainSettings.h"
#include "capture/app/core/uToolbarLayout.h"
#include "capture/app/fMain.h"
#include "capture/panels/fToolbarCfg.h"
#include "capture/panels/uDockPanels.h"
#include "capture/panels/uFocuserPanel.h"
#include "capture/sky/ui/uSolvePanel.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "framework/views/OrvoGuiTour.h"
#include "platform/gui/ControlLayout.h"
#include "platform/gui/Graphics.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <map>

namespace capture
{

namespace
{

// Both values are icon codes, not image list indices: BuildToolbar turns them into an index with
// Icons->IconIndex.
constexpr uint16_t kIconSolve = 0xE909;
constexpr uint16_t kIconStack = 59422;

// A separator line of the bar, drawn in the toolbar's line colour of the palette in force.
class TToolLine : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), platform::ColorToQColor(ThemeColor(tcToolLine)));
    }
};

// The bar's resize lays the toolbar out again; a right-click on the bar or one of its buttons
// opens the toolbar's pop-up menu.
class TToolbarEvents : public QObject
{
public:
    // The filter is a child of the bar, so Qt deletes it along with the bar, and eventFilter can
    // recognise the bar as parent(). form.pnlTop must therefore exist before this object is made.
    TToolbarEvents(TfrmMain& form) : QObject(form.pnlTop), form_(form) {}
    void Watch(QWidget* widget) { widget->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Buttons are watched by the same filter, so the sender has to be compared. LayoutToolbar
        // sets the bounds of the buttons itself, and answering their resizes too could start a
        // layout inside a layout.
        if (event->type() == QEvent::Resize && watched == parent())
            form_.LayoutToolbar();
        else if (event->type() == QEvent::ContextMenu && form_.pmToolbar)
        {
            form_.pmToolbar->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
            // Consumed here, because an ignored context menu event travels on to the parent
            // widget; one from a button would reach the bar and open the menu a second time.
            return true;
        }
        // A resize is passed on even after the layout has run, so the bar still does its own
        // handling of it.
        return false;
    }

private:
    TfrmMain& form_;
};

// A button without the "Tag" property gives 0, which lies outside the command range 1 to 99.
// Callers can thus tell a fixed button from a menu-command button.
int32_t ButtonTag(const QWidget* button)
{
    return button->property("Tag").toInt();
}

} // namespace

void TfrmMain::BuildToolbar()
{
    // btnTbMore doubles as the mark that the toolbar is built, so a second call creates nothing
    // and connects nothing twice.
    if (!pnlTop || btnTbMore)
        return;
    // Creates a button hidden at left 0; LayoutToolbar later changes just its left edge and
    // visibility. Top, height and fitted width must be right here, since the layout reads the
    // width from the widget. An icon of 0 means a button with text alone.
    const auto make = [&](const char* name, const QString& caption, const QString& hint, uint16_t icon, int32_t width)
    {
        auto* b = new TFlatSpeed(pnlTop);
        b->setObjectName(name);
        b->SetText(caption);
        b->setToolTip(hint);
        if (icon != 0)
        {
            b->SetImages(Icons.get());
            b->SetImageIndex(Icons->IconIndex(icon));
        }
        platform::SetBounds(b, 0, ScalePx(2), ScalePx(width), ScalePx(30));
        b->AutoFitWidth(ScalePx(8));
        b->hide();
        return b;
    };
    btnSolveTb = make("btnSolveTb", "Solve", "Solve frame (plate solving)", kIconSolve, 70);
    btnStackTb = make("btnStackTb", "LiveStack", "Start live stack", kIconStack, 90);
    btnAfTb = make("btnAfTb", "AF", "Autofocus (focuser V-curve)", 0, 40);
    btnTbMore = make("btnTbMore", "\u00bb", "More buttons that did not fit on the toolbar", 0, 24);
    // Stays disabled until StackToolButton has a caption; from then on UpdateMenuButtons copies
    // the enabled state from there.
    btnStackTb->setEnabled(false);
    btnSolveTb->OnClick = [this](TFlatSpeed*) { TbSolveClick(); };
    btnStackTb->OnClick = [this](TFlatSpeed*) { TbStackClick(); };
    btnAfTb->OnClick = [this](TFlatSpeed*) { TbAfClick(); };
    btnTbMore->OnClick = [this](TFlatSpeed*) { TbMoreClick(); };
    // The toolbar's capture button shows the capture section too.
    if (btnCapture)
        btnCapture->OnClick = [this](TFlatSpeed*) { TbCaptureClick(); };

    if (pmToolbar && !miToolbarCfg)
    {
        miToolbarCfg = pmToolbar->addAction("Customize toolbar\u2026");
        miToolbarCfg->setObjectName("miToolbarCfg");
        connect(miToolbarCfg, &QAction::triggered, this, [this] { ToolbarCfgClick(); });
    }
    // ToolbarEvents has to be set before the first layout: the layout may create menu-command
    // buttons, and MenuButton installs this filter on them through that pointer. The loop below
    // covers the fixed buttons; the object field is not among them, as ToolbarButton never returns
    // it.
    auto* events = new TToolbarEvents(*this);
    ToolbarEvents = events;
    events->Watch(pnlTop);
    for (const TToolbarFixedItem& item : ToolbarFixedItems())
        if (TFlatSpeed* b = ToolbarButton(item.Id))
            events->Watch(b);
    events->Watch(btnTbMore);
    LayoutToolbar();
}

// Looks the id up among the fixed buttons first and otherwise reads it as a menu command. The
// table holds pointers to members, not buttons, so it can be built once and still yields the
// current value of each field, null included. ToolbarChoices writes command ids as "m" and the
// tag, so "m12" stands for tag 12. Asking for a command may create its button.
TFlatSpeed* TfrmMain::ToolbarButton(const std::string& id)
{
    static const std::map<std::string, TFlatSpeed* TfrmMain::*> buttons = {
        {"connect", &TfrmMain::btnConnectCam},  {"connectall", &TfrmMain::btnConnectAll},
        {"live", &TfrmMain::btnLive},           {"snapshot", &TfrmMain::btnSnapshot},
        {"capture", &TfrmMain::btnCapture},     {"zoomfit", &TfrmMain::btnZoomFit},
        {"zoom100", &TfrmMain::btnZoom100},     {"zoomout", &TfrmMain::btnZoomOut},
        {"zoomin", &TfrmMain::btnZoomIn},       {"zoommenu", &TfrmMain::btnZoomMenu},
        {"debayer", &TfrmMain::btnDebayer},     {"reticle", &TfrmMain::btnReticle},
        {"focus", &TfrmMain::btnFocus},         {"roi", &TfrmMain::btnROI},
        {"fullframe", &TfrmMain::btnFullFrame}, {"solve", &TfrmMain::btnSolveTb},
        {"stack", &TfrmMain::btnStackTb},       {"autofocus", &TfrmMain::btnAfTb}};
    const auto hit = buttons.find(id);
    if (hit != buttons.end())
        return this->*(hit->second);
    const int32_t tag = ParseMenuItemId(id);
    return tag >= 0 ? MenuButton(tag) : nullptr;
}

QWidget* TfrmMain::ToolbarControl(const std::string& id)
{
    if (id == "object")
        return edObject;
    return ToolbarButton(id);
}

std::string TfrmMain::MenuPath(int32_t tag) const
{
    return MenuPathText(MenuItemPath(tag));
}

// Returns the one button of a menu command, creating it on first request and keeping it in
// MenuButtons from then on. Null comes back for a tag outside 1 to 99, a tag with no menu item, an
// item that opens a submenu, or when there is no bar.
TFlatSpeed* TfrmMain::MenuButton(int32_t tag)
{
    if (tag < 1 || tag > 99 || !pnlTop)
        return nullptr;
    QAction* item = MenuItemOfTag(tag);
    if (!item || item->menu())
        return nullptr;
    for (TFlatSpeed* b : MenuButtons)
        if (ButtonTag(b) == tag)
            return b;
    auto* b = new TFlatSpeed(pnlTop);
    b->setObjectName(QString("btnMenu%1").arg(tag));
    b->setProperty("Tag", tag);
    b->hide();
    b->SetImages(Icons.get());
    const uint16_t icon = uint16_t(MenuTagIcon(tag));
    if (icon != 0 && Icons)
        b->SetImageIndex(Icons->IconIndex(icon));
    const QString caption = QString::fromStdString(MenuButtonCaption(tag, item->text().toStdString()));
    b->SetText(caption);
    b->SetShowCaption(!caption.isEmpty());
    b->setToolTip(QString::fromStdString(MenuPath(tag)));
    // Without a caption the button is a fixed 32 wide. Otherwise the text gets 16 of padding and
    // 24 more for an icon: at a scale of 1, a 60 pixel caption gives 60 + 16 + 24 = 100 with an
    // icon and 76 without.
    const int32_t width = caption.isEmpty() ? ScalePx(32)
                                            : QFontMetrics(font()).horizontalAdvance(caption) + ScalePx(16) +
                                                  (icon != 0 ? ScalePx(24) : 0);
    platform::SetBounds(b, 0, ScalePx(4), width, ScalePx(32));
    b->OnClick = [this](TFlatSpeed* button) { MenuButtonClick(button); };
    if (ToolbarEvents)
        b->installEventFilter(ToolbarEvents);
    // Membership matters beyond reuse: UpdateMenuButtons refreshes the buttons in this list, and
    // LayoutToolbar hides those whose command has left the toolbar.
    MenuButtons.push_back(b);
    return b;
}

// Menu states are refreshed before the test because the timer does so just every 200 ms, and a
// command may have become unavailable since. The second refresh shows at once what the command
// changed, such as a check mark. A null button gives tag 0 and runs nothing.
void TfrmMain::MenuButtonClick(TFlatSpeed* button)
{
    UpdateMenuStates();
    const int32_t tag = button ? ButtonTag(button) : 0;
    if (tag >= 1 && tag <= 99)
        if (QAction* item = MenuItemOfTag(tag); item && item->isEnabled())
            MenuClick(tag);
    UpdateMenuButtons();
}

// Copies the enabled and checked states of the menu items to their buttons. It does not work those
// states out, so callers that need them current run UpdateMenuStates first.
void TfrmMain::UpdateMenuButtons()
{
    for (TFlatSpeed* b : MenuButtons)
        if (QAction* item = MenuItemOfTag(ButtonTag(b)))
        {
            if (b->isEnabled() != item->isEnabled())
                b->setEnabled(item->isEnabled());
            b->SetDown(item->isChecked());
        }
    // The stack button as the live stack's status wants it.
    if (btnStackTb && !StackToolButton.Caption.empty())
    {
        // An empty caption means no stack status has been set yet; the button then keeps the look
        // BuildToolbar gave it.
        SetToolButton(btnStackTb, QString::fromStdString(StackToolButton.Caption),
                      QString::fromStdString(StackToolButton.Hint), uint16_t(StackToolButton.Icon));
        if (btnStackTb->isEnabled() != StackToolButton.Enabled)
            btnStackTb->setEnabled(StackToolButton.Enabled);
    }
}

// LayoutToolbarItems decides positions purely from control numbers and widths; this method maps
// ids to numbers and applies the result to the widgets. It runs on each resize of the bar and
// after the item list changes, and does nothing until BuildToolbar has made the overflow button.
void TfrmMain::LayoutToolbar()
{
    if (!pnlTop || !btnTbMore)
        return;
    // 1. The controls of the list, numbered in the order they are first met.
    std::vector<QWidget*> controls;
    // The number is an index into controls, so a repeated id gets its first number again: live,
    // snapshot, live gives 0, 1, 0. An id without a control gives -1.
    const auto controlOf = [&](const std::string& id) -> int32_t
    {
        QWidget* c = ToolbarControl(id);
        if (!c)
            return -1;
        const auto hit = std::find(controls.begin(), controls.end(), c);
        if (hit != controls.end())
            return int32_t(hit - controls.begin());
        controls.push_back(c);
        return int32_t(controls.size() - 1);
    };
    const auto widthOf = [&](int32_t control) { return controls[size_t(control)]->width(); };
    // 2.-4. Where they go on the bar's width.
    TToolbarMetrics m;
    m.ClientWidth = pnlTop->width();
    m.RightWidth = pnlTopRight ? pnlTopRight->width() : 0;
    m.MoreWidth = btnTbMore->width();
    m.Margin = ScalePx(4);
    m.Spacing = ScalePx(2);
    m.Gap = ScalePx(10);
    const TToolbarLayout layout = LayoutToolbarItems(ToolbarItems, controlOf, widthOf, m);

    // 5. Every fixed control and menu-command button off the list leaves the bar.
    std::vector<QWidget*> shown;
    // shown runs parallel to layout.Items and includes the items that do not fit. With 12 items
    // and a Fit of 9, indices 0 to 8 are placed on the bar, while 9 to 11 are hidden and become
    // ToolbarOverflow.
    for (const TToolbarPlaced& p : layout.Items)
        shown.push_back(controls[size_t(p.Control)]);
    const auto hideUnlisted = [&](QWidget* c)
    {
        if (c && std::find(shown.begin(), shown.end(), c) == shown.end())
            c->hide();
    };
    for (const TToolbarFixedItem& item : ToolbarFixedItems())
        hideUnlisted(ToolbarControl(item.Id));
    // Command buttons are not destroyed when their command is taken off the list, so earlier ones
    // still have to be hidden here.
    for (TFlatSpeed* b : MenuButtons)
        hideUnlisted(b);

    // 6. The controls that fit and their separator lines; the rest wait behind "»".
    for (size_t k = 0; k < layout.Items.size(); ++k)
    {
        QWidget* c = shown[k];
        if (int32_t(k) < layout.Fit)
        {
            platform::SetBounds(c, layout.Items[k].Left, c->y(), c->width(), c->height());
            c->show();
        }
        else
            c->hide();
    }
    for (size_t i = 0; i < layout.SeparatorLefts.size(); ++i)
    {
        // Separator widgets are pooled: one is created when the index reaches the end of the pool,
        // the rest are reused, and the loop after this one hides the surplus.
        if (i == ToolbarSeparators.size())
        {
            auto* line = new TToolLine(pnlTop);
            line->setObjectName(QString("shpToolSep%1").arg(i));
            // Lets a right-click on the line reach the bar beneath, where the event filter opens
            // the pop-up menu.
            line->setAttribute(Qt::WA_TransparentForMouseEvents);
            ToolbarSeparators.push_back(line);
        }
        QWidget* line = ToolbarSeparators[i];
        platform::SetBounds(line, layout.SeparatorLefts[i], ScalePx(9), 1, ScalePx(22));
        line->show();
    }
    for (size_t i = layout.SeparatorLefts.size(); i < ToolbarSeparators.size(); ++i)
        ToolbarSeparators[i]->hide();

    // 7. The overflow and its button.
    ToolbarOverflow.assign(shown.begin() + layout.Fit, shown.end());
    if (layout.MoreVisible)
        platform::SetBounds(btnTbMore, layout.MoreLeft, btnTbMore->y(), btnTbMore->width(), btnTbMore->height());
    btnTbMore->setVisible(layout.MoreVisible);
    if (pnlTopRight)
        pnlTopRight->raise();
    // 8.
    UpdateMenuButtons();
}

// Rebuilds the menu from ToolbarOverflow at each opening. The states are refreshed first because
// the entries take their enabled and down states from the hidden buttons.
void TfrmMain::TbMoreClick()
{
    UpdateMenuStates();
    UpdateMenuButtons();
    pmTbMore->clear();
    for (size_t i = 0; i < ToolbarOverflow.size(); ++i)
    {
        QWidget* c = ToolbarOverflow[i];
        QString caption;
        bool down = false;
        if (c == edObject)
            caption = edObject->text().isEmpty() ? QString("Object name\u2026")
                                                 : "Object name: " + edObject->text() + "\u2026";
        else
        {
            const int32_t tag = ButtonTag(c);
            std::string text;
            for (const TToolbarFixedItem& item : ToolbarFixedItems())
                if (ToolbarButton(item.Id) == c)
                    text = item.Caption;
            // A command button has no fixed caption, so its menu path is used without the leading
            // "Menu ". This relies on MenuPath returning at least those five characters, as substr
            // throws when the start lies past the end.
            if (text.empty() && tag > 0)
                text = MenuPath(tag).substr(std::string("Menu ").size());
            caption = QString::fromStdString(text);
            if (auto* b = qobject_cast<TFlatSpeed*>(c))
                down = b->Down();
        }
        QAction* a = pmTbMore->addAction(caption);
        a->setData(int32_t(i));
        a->setEnabled(c->isEnabled());
        // Checkable only while the button is down, so the other entries carry no check box.
        a->setCheckable(down);
        a->setChecked(down);
        // The entry holds an index, which TbMoreItemClick looks up in ToolbarOverflow as it stands
        // at the click; an index out of range is ignored.
        connect(a, &QAction::triggered, this, [this, i] { TbMoreItemClick(int32_t(i)); });
    }
    // With the overflow button hidden there is nothing to anchor to, so the menu opens at the
    // mouse pointer.
    const QPoint at = btnTbMore->isVisible() ? btnTbMore->mapToGlobal(QPoint(0, btnTbMore->height())) : QCursor::pos();
    pmTbMore->popup(at);
}

void TfrmMain::TbMoreItemClick(int32_t index)
{
    if (index < 0 || size_t(index) >= ToolbarOverflow.size())
        return;
    QWidget* c = ToolbarOverflow[size_t(index)];
    // A text field cannot be clicked from a menu, so its value is asked for in a box; cancelling
    // leaves the text unchanged.
    if (c == edObject)
    {
        QString name = edObject->text();
        if (FlatInputQuery("Object", "Object name:", name))
            edObject->setText(name);
        return;
    }
    if (auto* b = qobject_cast<TFlatSpeed*>(c); b && b->isEnabled())
        b->Click();
}

// Fills two parallel lists, ids and their captions: first the fixed items, then the menu commands.
// Existing contents are discarded.
void TfrmMain::ToolbarChoices(std::vector<std::string>& ids, std::vector<std::string>& captions) const
{
    ids.clear();
    captions.clear();
    for (const TToolbarFixedItem& item : ToolbarFixedItems())
    {
        ids.push_back(item.Id);
        captions.push_back(item.Caption);
    }
    // The menu's plain commands in menu order, each under the tag it is registered for.
    std::map<const QAction*, int32_t> tags;
    // Inverts the tag lookup so that the walk can go from action to tag. emplace keeps the first
    // entry, so an action registered under two tags is offered once, under the lower one.
    for (int32_t tag = 1; tag <= 99; ++tag)
        if (const QAction* item = MenuItemOfTag(tag))
            tags.emplace(item, tag);
    // A std::function rather than auto, because the lambda calls itself for submenus. Actions
    // without a tag are left out, since a toolbar id could not refer to them.
    const std::function<void(const QList<QAction*>&)> walk = [&](const QList<QAction*>& actions)
    {
        for (const QAction* a : actions)
        {
            if (a->isSeparator())
                continue;
            if (a->menu())
                walk(a->menu()->actions());
            else if (const auto hit = tags.find(a); hit != tags.end())
            {
                ids.push_back("m" + std::to_string(hit->second));
                captions.push_back(MenuPath(hit->second));
            }
        }
    };
    if (const auto* bar = qobject_cast<const QMenuBar*>(menuWidget()))
        walk(bar->actions());
}

void TfrmMain::ToolbarCfgClick()
{
    std::vector<std::string> ids, captions;
    ToolbarChoices(ids, captions);
    // The dialog edits a copy, so cancelling leaves ToolbarItems and the layout as they were.
    std::vector<std::string> items = ToolbarItems;
    if (!ShowToolbarConfig(this, ids, captions, items, kDefaultToolbarItems))
        return;
    ToolbarItems = items;
    LayoutToolbar();
    AddLog("Toolbar: " + JoinToolbarItems(ToolbarItems));
}

// The maker runs later, whenever the tour asks for the dialog, and reads the choices and
// ToolbarItems as they are then. It captures this, so the form must still exist at that time.
void TfrmMain::RegisterToolbarTourDialog()
{
    framework::GuiTourRegisterMakerParam("Toolbar",
                                         [this](QObject* owner) -> QWidget*
                                         {
                                             std::vector<std::string> ids, captions;
                                             ToolbarChoices(ids, captions);
                                             auto* dialog = new TTbDlg(qobject_cast<QWidget*>(owner), ids, captions,
                                                                       kDefaultToolbarItems);
                                             dialog->FillList(ToolbarItems);
                                             return dialog;
                                         });
}

void TfrmMain::TbCaptureClick()
{
    if (PanelManager && CapturePanel)
        PanelManager->ShowPanel(CapturePanel);
    if (edTarget)
        RevealSectionOnly(edTarget->parentWidget());
    CaptureClick();
}

void TfrmMain::TbStackClick()
{
    if (PanelManager && CapturePanel)
        PanelManager->ShowPanel(CapturePanel);
    if (secStack)
        RevealSectionOnly(secStack);
    StackClick();
}

// The dock panel and the solver are tested separately, so a solve starts even when there is no
// panel to bring forward.
void TfrmMain::TbSolveClick()
{
    if (PanelManager && SolveDockPanel)
        PanelManager->ShowPanel(SolveDockPanel);
    if (SolvePanel)
        SolvePanel->StartLiveSolve();
}

// Works as a toggle: a click during a run aborts it. That test comes before the device checks, so
// a run can still be stopped after the camera or focuser has disconnected.
void TfrmMain::TbAfClick()
{
    if (!FocuserPanel)
        return;
    if (FocuserPanel->AutofocusRunning())
    {
        FocuserPanel->AbortAutofocus("by the user");
        return;
    }
    if (!FocuserPanel->IsConnected())
    {
        FlatMessageDlg("Autofocus", "Connect a focuser (menu Devices \u2192 Focuser).", TMsgDlgType::mtInformation,
                       mbOK);
        return;
    }
    if (!CameraConnectedNow())
    {
        FlatMessageDlg("Autofocus", "Connect a camera.", TMsgDlgType::mtInformation, mbOK);
        return;
    }
    ShowDevicePage(3);
    FocuserPanel->StartAutofocus();
}

} // namespace capture

// TfrmMain: the main menu, its command handler by tag, night mode, advanced mode and the status
// bar. Every command item carries its tag (1..99) in the menu-by-tag table; the toolbar and the
// tour reach a command through MenuClick with the same tag.

#include "capture/app/core/uCaptureStart.h"
#include "capture/app/core/uMenuStates.h"
#include "capture/app/fMain.h"
#include "capture/app/fMainView.h"
#include "capture/app/fSmallDialogs.h"
#include "capture/panels/fMultiCam.h"
#include "capture/panels/uDevicePanels.h"
#include "capture/panels/uDockPanels.h"
#include "capture/panels/uFilterPanel.h"
#include "capture/panels/uFocuserPanel.h"
#include "capture/panels/uMountPanel.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/sequencer/ui/uSequencePanel.h"
#include "capture/sky/ui/uSolvePanel.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uFlatNight.h"
#include "capture/toolkit/uFlatStatus.h"
#include "capture/toolkit/uTheme.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Paths.h"
#include "services/OrvoModules.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSignalBlocker>
#include <QToolTip>

namespace capture
{

namespace
{

// The tags of the commands that show a check mark.
bool CheckableTag(int32_t tag)
{
    // PrepareMenus asks this once for each item it builds. A Checked state for a tag outside this
    // set has no effect later, because UpdateMenuStates skips actions that are not checkable. The
    // default branch takes the unbroken run 24 to 27, the four reticle choices.
    switch (tag)
    {
    case 2:
    case 28:
    case 29:
    case 31:
    case 34:
    case 35:
    case 36:
    case 40:
    case 41:
    case 46:
    case 47:
    case 58:
    case 71:
        return true;
    default:
        return tag >= 24 && tag <= 27;
    }
}

// The expert commands that only advanced mode shows.
constexpr int32_t kAdvancedTags[] = {50, 51, 52, 53, 54, 57, 58, 61, 70};

// Reads the live widgets, panels and flags into one plain value, which UpdateMenuStates hands to
// MenuCommandStates. Pointers are tested before use, so a missing button counts as disabled and
// not down, and a missing panel as having no device and no connection.
TMenuProgramState ProgramState(const TfrmMain& w)
{
    // Qt also reports a widget as disabled while one of its parents is disabled, so a menu command
    // follows its button in that case too.
    const auto enabled = [](const QWidget* b) { return b && b->isEnabled(); };
    const auto down = [](const TFlatSpeed* b) { return b && b->Down(); };
    TMenuProgramState s;
    s.SnapshotEnabled = enabled(w.btnSnapshot);
    s.CaptureEnabled = enabled(w.btnCapture);
    s.StackSaveEnabled = enabled(w.btnStackSave);
    s.StackExportEnabled = enabled(w.btnStackExport);
    s.LiveEnabled = enabled(w.btnLive);
    s.DebayerEnabled = enabled(w.btnDebayer);
    s.DebayerDown = down(w.btnDebayer);
    s.MakeDarkEnabled = enabled(w.btnMakeDark);
    s.MakeFlatEnabled = enabled(w.btnMakeFlat);
    s.FocusDown = down(w.btnFocus);
    s.RoiDown = down(w.btnROI);
    s.CameraWorker = w.CameraWorker != nullptr;
    s.CameraReady = w.CameraConnectedNow();
    s.CameraLive = w.CameraWorker && w.CameraWorker->IsLive();
    s.MountDevice = w.MountPanel && w.MountPanel->Worker();
    s.WheelDevice = w.FilterPanel && w.FilterPanel->Worker();
    s.FocuserDevice = w.FocuserPanel && w.FocuserPanel->Worker();
    // The qualified name calls the base class's IsConnected directly, even if the panel class
    // declares one of its own.
    s.MountConnected = w.MountPanel && w.MountPanel->TDevicePanelBase::IsConnected();
    s.FocuserConnected = w.FocuserPanel && w.FocuserPanel->TDevicePanelBase::IsConnected();
    s.SequenceRunning = w.SequenceRunning();
    s.CaptureRunning = w.CaptureRunning();
    s.LiveStacking = w.StackerExists();
    s.AutofocusActive = w.FocuserPanel && w.FocuserPanel->AutofocusRunning();
    s.SolveBusy = w.SolvePanel && w.SolvePanel->IsBusy();
    s.Night = NightMode;
    s.RedPreview = w.Settings.NightRedPreview;
    s.Advanced = w.Settings.Advanced;
    s.Annotation = w.AnnotationMode;
    s.HideAll = w.PanelManager && w.PanelManager->PanelsHidden();
    s.FullScreen = w.View && w.View->FullScreen;
    s.ReticleMode = w.Settings.Reticle;
    return s;
}

QString DoubledAmpersands(const QString& name)
{
    // Qt menus take a single ampersand as the mark of a mnemonic and drop it from the text. A
    // profile named "L&R" becomes "L&&R" here and is shown as "L&R".
    QString text = name;
    return text.replace("&", "&&");
}

// The palette of the system's tool tips, kept before night mode first changes it.
QPalette& DayToolTipPalette()
{
    // The static is filled on the first call only, so that call has to come before
    // QToolTip::setPalette. ApplyNightMode makes it near its start, and later calls return the
    // same stored day palette.
    static QPalette palette = QToolTip::palette();
    return palette;
}

// Flips a toolbar toggle as its click would; false when the button is not there.
bool ToggleSpeed(TFlatSpeed* button)
{
    if (!button)
        return false;
    // Only the down state changes here. On true the callers run the matching handler themselves,
    // for example DebayerChange after btnDebayer.
    button->SetDown(!button->Down());
    return true;
}

} // namespace

// ---- Menu structure ----

void TfrmMain::PrepareMenus()
{
    // Builds the menus through small lambdas that share two variables: `menu`, where the next
    // entry goes, and `path`, the captions leading to it. A call of top() must come before the
    // first item(), sub() or separator(), since `menu` starts out null.
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu");
    std::vector<std::string> path;
    QMenu* menu = nullptr;
    const auto item = [&](int32_t tag, const QString& caption) -> QAction*
    {
        QAction* a = menu->addAction(caption);
        a->setObjectName(QString("mi%1").arg(tag));
        // IndexMenuTags finds the action again by this number, so an item without it would never
        // get into MenuByTag.
        a->setData(tag);
        if (CheckableTag(tag))
            a->setCheckable(true);
        // The triggered signal comes from the user's choice and not from setChecked(), so
        // UpdateMenuStates can set check marks without running commands.
        connect(a, &QAction::triggered, this, [this, tag] { MenuClick(tag); });
        // Stores the captions from the top menu down to the item, with ampersands and tab texts
        // left in. Tag 66 gets "&Tools", "Stack files" and its own caption. Captions changed later
        // by UpdateMenuStates do not reach this copy.
        MenuPaths[size_t(tag)] = path;
        MenuPaths[size_t(tag)].push_back(caption.toStdString());
        return a;
    };
    // Adds a submenu but leaves `menu` pointing at the parent. A caller that wants items inside it
    // must switch `menu` and `path` itself and put both back afterwards.
    const auto sub = [&](const QString& caption, const char* name) -> QMenu*
    {
        QMenu* m = menu->addMenu(caption);
        m->setObjectName(name);
        return m;
    };
    const auto top = [&](const QString& caption, const char* name)
    {
        menu = bar->addMenu(caption);
        menu->setObjectName(name);
        // Starting the path afresh drops whatever the previous top menu left in it.
        path = {caption.toStdString()};
        // States and lists are brought up to date each time a top menu opens, so commands need not
        // update the menu after every change. The submenus have no such connection and rely on
        // their top menu opening first.
        connect(menu, &QMenu::aboutToShow, this, [this] { UpdateMenu(); });
    };
    // A separator gets no data, which is how IndexMenuTags tells it from a command.
    const auto separator = [&](const char* name)
    {
        QAction* a = menu->addSeparator();
        a->setObjectName(name);
        return a;
    };

    top("&File", "miFile");
    item(1, "Save frame");
    item(68, "Program settings\u2026");
    separator("miSep1");
    item(3, "Save settings profile\u2026");
    miLoadProfile = sub("Load profile", "miLoadProfile");
    // The submenu does not pass through item(), so its tag and its path are entered by hand. Tag 4
    // has no command of its own; the profile entries inside carry numbers from 1000 up.
    miLoadProfile->menuAction()->setData(4);
    MenuPaths[4] = {"&File", "Load profile"};
    separator("miSep2");
    item(5, "Save stack (FITS)");
    item(6, "Export stack (PNG / TIFF)\u2026");
    separator("miSep3");
    // The text after the tab is only shown in the shortcut column and binds no key. The user guide
    // item further down differs: its setShortcut() call does bind F1.
    item(7, "Exit\tAlt+F4");

    top("&Devices", "miDevices");
    item(10, "Camera \u2013 connect\u2026");
    item(11, "Camera \u2013 disconnect");
    separator("miSep4");
    item(12, "Mount \u2013 connect\u2026");
    item(13, "Mount \u2013 disconnect");
    item(14, "Filter wheel \u2013 connect\u2026");
    item(15, "Filter wheel \u2013 disconnect");
    item(16, "Focuser \u2013 connect\u2026");
    item(17, "Focuser \u2013 disconnect");
    separator("miSep5");
    item(55, "Mount \u2013 GoTo / Sync\u2026");
    item(56, "Mount \u2013 STOP");
    separator("miSep6");
    item(18, "Disconnect all");
    item(19, "Devices panel");
    separator("miSep7");
    item(72, "Sky simulator (OrvoSkySim)...");

    top("&Capture", "miCapture");
    item(40, "Live view\tF5");
    item(2, "Start capture");
    separator("miSep8");
    item(41, "Live stack");
    item(62, "RGB Live stack");
    item(65, "Live stack of planets");
    separator("miSep9");
    item(42, "Create master dark\u2026");
    item(43, "Create master flat\u2026");
    item(44, "Load master dark\u2026");
    item(45, "Load master flat\u2026");
    separator("miSep10");
    item(47, "Mouse ROI");
    item(48, "Full chip");

    top("&Tools", "miTools");
    {
        miStackFiles = sub("Stack files", "miStackFiles");
        // item() adds to whatever `menu` points at, so the parent is kept here and restored after
        // the three file commands. Without that, the rest of the Tools items would land inside
        // "Stack files".
        QMenu* tools = menu;
        menu = miStackFiles;
        path.push_back("Stack files");
        item(66, "Mono stack from files\u2026");
        item(59, "Color from LRGB files\u2026");
        item(67, "Planetary stack from files\u2026");
        path.pop_back();
        menu = tools;
    }
    separator("miSep13");
    item(50, "Solve frame (plate solving)");
    item(51, "Solve file\u2026");
    item(71, "Annotation \u2013 names of objects and stars");
    item(52, "GoTo + center\u2026");
    item(53, "Polar alignment");
    // This separator and the next two advanced ones are kept in members because SetAdvancedMode
    // hides them together with the expert commands.
    miSep14 = separator("miSep14");
    item(57, "Sequencer (Sequence panel)");
    item(58, "Start sequence");
    miSep15 = separator("miSep15");
    item(46, "Focus assistant");
    item(49, "Autofocus");
    item(64, "Collimation and Bahtinov mask");
    item(61, "Sensor analysis\u2026");
    miSep16 = separator("miSep16");
    item(70, "Synchronized sequence of several cameras (Alpaca)\u2026");
    item(54, "Astrometry \u2013 ASTAP settings\u2026");

    top("&View", "miView");
    item(20, "Fit to window\tCtrl+0");
    item(21, "Actual size 100 %\tCtrl+1");
    item(22, "Zoom in\tCtrl++");
    item(23, "Zoom out\tCtrl+\u2212");
    separator("miSep11");
    {
        miReticle = sub("Reticle", "miReticle");
        QMenu* view = menu;
        menu = miReticle;
        path.push_back("Reticle");
        // The exclusive group keeps one reticle choice checked at a time; checking "Grid" clears
        // "Cross".
        auto* group = new QActionGroup(miReticle);
        group->setExclusive(true);
        for (const auto& [tag, caption] : {std::pair{24, "No reticle"}, std::pair{25, "Cross"},
                                           std::pair{26, "Cross + circles"}, std::pair{27, "Grid"}})
            group->addAction(item(tag, caption));
        path.pop_back();
        menu = view;
    }
    item(28, "Preview debayer");
    separator("miSep12");
    miPanels = sub("Panels", "miPanels");
    // As with tag 4, the path is written by hand because the submenu is not made by item().
    // UpdateMenu has PanelManager fill its entries.
    MenuPaths[33] = {"&View", "Panels"};
    item(29, "Hide all panels\tF9");
    item(30, "Restore default layout");
    item(31, "Full screen\tF11");
    separator("miSep17");
    item(34, "Night mode\tCtrl+N");
    item(35, "Red preview in night mode");
    item(36, "Advanced mode")
        ->setToolTip("Show the expert tools (astrometry, polar alignment, sequencer, sensor analysis); off = simple "
                     "mode");
    separator("miSep18");
    item(32, "Customize toolbar\u2026");
    item(63, "GUI scale\u2026");

    top("&Help", "miHelp");
    item(69, "User guide")->setShortcut(QKeySequence(Qt::Key_F1));
    item(60, "About\u2026");

    // Must come after the last menu is built, since it walks the finished bar. Before it runs,
    // MenuItemOfTag has none of these actions to return.
    IndexMenuTags();
    if (btnNight)
        btnNight->OnClick = [this](TFlatSpeed*) { NightClick(); };
    // The status bar's panels are drawn in the theme colours by day as well.
    if (StatusBar)
    {
        SetControlColor(StatusBar, ThemeColor(tcToolbar));
        SetControlFontColor(StatusBar, ThemeColor(tcText));
    }
}

void TfrmMain::IndexMenuTags()
{
    // Clearing first means that a repeated call keeps no pointer to an action that has since gone
    // from the menus.
    std::fill(MenuByTag.begin(), MenuByTag.end(), nullptr);
    // Depth first in menu order; a later item of a tag replaces an earlier one.
    std::function<void(QMenu*)> walk = [&](QMenu* menu)
    {
        for (QAction* a : menu->actions())
        {
            // An action that opens a submenu is followed but not indexed itself, which is why tags
            // 4 and 33 are set separately below.
            if (a->menu())
            {
                walk(a->menu());
                continue;
            }
            bool ok = false;
            const int32_t tag = a->data().toInt(&ok);
            // Separators and placeholders have no data, so the conversion fails and they are
            // passed over. The range check also keeps out profile entries, whose numbers such as
            // 1002 would lie beyond the table.
            if (ok && tag >= 1 && tag <= 99)
                MenuByTag[size_t(tag)] = a;
        }
    };
    for (QAction* a : menuBar()->actions())
        if (a->menu())
            walk(a->menu());
    MenuByTag[4] = miLoadProfile ? miLoadProfile->menuAction() : nullptr;
    MenuByTag[33] = miPanels ? miPanels->menuAction() : nullptr;
    // A disabled placeholder keeps the submenu from being empty until UpdateMenu clears it and
    // puts in the real entries.
    if (miLoadProfile)
        miLoadProfile->addAction("(none)")->setEnabled(false);
    if (miPanels)
        miPanels->addAction("\u2013")->setEnabled(false);
}

QAction* TfrmMain::MenuItemOfTag(int32_t Tag) const
{
    // A tag outside the table gives null, and so does one inside it that no item uses, such as 0.
    // Callers therefore test the result instead of the number.
    return Tag >= 0 && Tag < int32_t(MenuByTag.size()) ? MenuByTag[size_t(Tag)] : nullptr;
}

std::vector<std::string> TfrmMain::MenuItemPath(int32_t Tag) const
{
    // This test doubles as the bounds check for the lookup in MenuPaths, and it gives an empty
    // path for tags without an item.
    if (!MenuItemOfTag(Tag))
        return {};
    return MenuPaths[size_t(Tag)];
}

// ---- Opening a menu and the command states ----

void TfrmMain::UpdateMenu()
{
    // Runs when any top menu is about to show, before the user can reach a submenu. The two
    // changing submenus are emptied and refilled each time, so neither needs to be kept in step
    // with its source in between.
    UpdateMenuStates();
    if (miPanels && PanelManager)
    {
        // clear() deletes the actions the menu owns, and their connections go with them, so
        // refilling does not pile up handlers.
        miPanels->clear();
        PanelManager->FillPanelsMenu(miPanels);
    }
    // The profile list has to be refreshed before cbProfile is read below, as the entries refer to
    // it by position.
    RefreshProfileList();
    if (!miLoadProfile)
        return;
    miLoadProfile->clear();
    const int32_t count = cbProfile ? cbProfile->count() : 0;
    for (int32_t i = 0; i < count; ++i)
    {
        QAction* a = miLoadProfile->addAction(DoubledAmpersands(cbProfile->itemText(i)));
        // The offset of 1000 keeps list positions clear of the command tags. The third profile has
        // i = 2 and the number 1002, which MenuClick turns back into index 2.
        a->setData(1000 + i);
        connect(a, &QAction::triggered, this, [this, i] { MenuClick(1000 + i); });
    }
    if (count == 0)
        miLoadProfile->addAction("(no saved profiles)")->setEnabled(false);
}

void TfrmMain::UpdateMenuStates()
{
    // The result is indexed by tag, and its fields are optional: an unset Enabled, Checked or
    // Caption leaves that property of the action as it is. Values are compared first, so an action
    // already in the right state is not touched.
    const TMenuStates states = MenuCommandStates(ProgramState(*this));
    for (size_t tag = 0; tag < states.size(); ++tag)
    {
        QAction* a = MenuByTag[tag];
        if (!a)
            continue;
        const TMenuCommandState& s = states[tag];
        if (s.Enabled && a->isEnabled() != *s.Enabled)
            a->setEnabled(*s.Enabled);
        if (s.Checked && a->isCheckable() && a->isChecked() != *s.Checked)
            a->setChecked(*s.Checked);
        if (s.Caption)
        {
            const QString caption = QString::fromStdString(*s.Caption);
            if (a->text() != caption)
                a->setText(caption);
        }
    }
}

// ---- Commands ----

void TfrmMain::ShowDevicePage(int32_t tab)
{
    // The panel is brought up before its page is chosen. A page number out of range leaves the
    // current page; the callers use 1 for the mount, 2 for the filter wheel and 3 for the focuser.
    if (PanelManager && DevicesPanel)
        PanelManager->ShowPanel(DevicesPanel);
    if (pcDevices && tab >= 0 && tab < pcDevices->PageCount())
        pcDevices->SetActiveIndex(tab);
}

// Runs the command of a menu tag, from the menu that holds it.
void TfrmMain::MenuClick(int32_t Tag)
{
    // The handlers are tried in turn, and the first to return true ends the chain. No tag is
    // handled by two of them, so their order does not change the outcome. Tags 4 and 33 belong to
    // submenus, are taken by none and do nothing.
    if (Tag >= 1000)
        LoadProfileOfMenu(Tag - 1000);
    else
        FileCommand(Tag) || DeviceCommand(Tag) || ViewCommand(Tag) || CaptureCommand(Tag) || ToolCommand(Tag);
}

// "Load profile" submenu: the profile at `index` of the list.
void TfrmMain::LoadProfileOfMenu(int32_t index)
{
    // The entry was made when the menu opened, so the index is checked against the list as it is
    // now. The name is placed in the combo box first because LoadProfileClick takes no argument.
    if (cbProfile && index < cbProfile->count())
    {
        cbProfile->setCurrentText(cbProfile->itemText(index));
        LoadProfileClick();
    }
}

void TfrmMain::ShowToolPanel(TToolPanel* panel)
{
    // The null tests live here so that command handlers can pass a panel without checking that it
    // exists.
    if (PanelManager && panel)
        PanelManager->ShowPanel(panel);
}

void TfrmMain::ConnectDevicePage(int32_t tab, TDevicePanelBase* panel)
{
    // The page is shown even when the panel is missing; only the choice of a device is then left
    // out.
    ShowDevicePage(tab);
    if (panel)
        panel->ChooseAndConnect();
}

// Making (`make`) or loading a master dark or flat (`flat`) from the Tools panel.
void TfrmMain::CalibrationCommand(bool flat, bool make)
{
    // The panel and its section are shown before the work starts. Tag 42 arrives as flat = false,
    // make = true and makes a dark; tag 45 arrives as true, false and loads a flat.
    ShowToolPanel(ToolsPanel);
    if (secCalib)
        RevealSection(secCalib);
    if (make)
        MakeMasterClick(flat);
    else
        LoadMasterClick(flat);
}

// The File menu.
bool TfrmMain::FileCommand(int32_t tag)
{
    // In all five handlers, true means that the tag was recognised, not that the command
    // succeeded. It is returned even when a missing control or a cancelled question left nothing
    // to do, so that MenuClick stops looking.
    switch (tag)
    {
    case 1:
        SnapshotClick();
        return true;
    case 2:
        CaptureClick();
        return true;
    case 3:
    {
        QString name = cbProfile ? cbProfile->currentText().trimmed() : QString();
        // The question opens with the current profile name filled in. Cancelling, or entering
        // nothing but spaces, saves nothing; " M31 " is saved as "M31".
        if (FlatInputQuery("Save profile", "Profile name:", name) && !name.trimmed().isEmpty() && cbProfile)
        {
            cbProfile->setCurrentText(name.trimmed());
            SaveProfileClick();
        }
        return true;
    }
    case 5:
        StackSaveClick();
        return true;
    case 6:
        StackExportClick();
        return true;
    case 7:
        close();
        return true;
    default:
        return false;
    }
}

// The Devices menu.
bool TfrmMain::DeviceCommand(int32_t tag)
{
    switch (tag)
    {
    case 10:
        ConnectClick();
        return true;
    case 11:
        DisconnectCameraClick();
        return true;
    case 12:
        ConnectDevicePage(1, MountPanel);
        return true;
    case 14:
        ConnectDevicePage(2, FilterPanel);
        return true;
    case 16:
        ConnectDevicePage(3, FocuserPanel);
        return true;
    case 13:
    case 15:
    case 17:
    {
        // The three panels have different types, so each is cast to the shared base to give the
        // conditional expression a single type.
        TDevicePanelBase* panel = tag == 13   ? static_cast<TDevicePanelBase*>(MountPanel)
                                  : tag == 15 ? static_cast<TDevicePanelBase*>(FilterPanel)
                                              : static_cast<TDevicePanelBase*>(FocuserPanel);
        if (panel)
            panel->UserDisconnect();
        return true;
    }
    case 18:
        DisconnectAll();
        return true;
    case 19:
        ShowToolPanel(DevicesPanel);
        return true;
    default:
        return false;
    }
}

// The View menu.
bool TfrmMain::ViewCommand(int32_t tag)
{
    switch (tag)
    {
    case 20:
        ZoomFitClick();
        return true;
    case 21:
        Zoom100Click();
        return true;
    case 22:
        ZoomInClick();
        return true;
    case 23:
        ZoomOutClick();
        return true;
    case 24:
    case 25:
    case 26:
    case 27:
        // The four tags map to modes 0 to 3 in menu order, so tag 26 selects mode 2. Renumbering
        // these items would change the mode they set.
        SetReticleMode(tag - 24);
        return true;
    case 28:
        if (ToggleSpeed(btnDebayer))
            DebayerChange();
        return true;
    case 29:
        if (PanelManager)
            PanelManager->SetPanelsHidden(!PanelManager->PanelsHidden());
        return true;
    case 30:
        if (PanelManager)
            PanelManager->ResetLayout();
        return true;
    case 31:
        if (btnFullScreen && View)
        {
            // The new state is taken from the view and not from the button, so a button out of
            // step with the view is corrected by this command.
            btnFullScreen->SetDown(!View->FullScreen);
            SetFullScreen(btnFullScreen->Down());
        }
        return true;
    case 32:
        ToolbarCfgClick();
        return true;
    case 34:
        ApplyNightMode(!NightMode);
        return true;
    case 35:
        // The preview is rendered anew before the repaint is requested, because the repaint alone
        // would not apply the changed setting to the image.
        Settings.NightRedPreview = !Settings.NightRedPreview;
        RenderPreview();
        if (pbPreview)
            pbPreview->update();
        return true;
    case 36:
        // The second argument makes the sequence and solve panels appear or disappear along with
        // the menu items.
        SetAdvancedMode(!Settings.Advanced, true);
        return true;
    default:
        return false;
    }
}

// The Capture and Tools menus' imaging commands.
bool TfrmMain::CaptureCommand(int32_t tag)
{
    switch (tag)
    {
    case 40:
        LiveClick();
        return true;
    case 41:
        ShowToolPanel(CapturePanel);
        StackClick();
        return true;
    case 42:
    case 43:
        CalibrationCommand(tag == 43, true);
        return true;
    case 44:
    case 45:
        CalibrationCommand(tag == 45, false);
        return true;
    case 46:
        if (ToggleSpeed(btnFocus))
            FocusChange();
        return true;
    case 47:
        if (ToggleSpeed(btnROI))
            ToggleClick();
        return true;
    case 48:
        FullFrameClick();
        return true;
    case 49:
        TbAfClick();
        return true;
    case 50:
        TbSolveClick();
        return true;
    case 51:
        ShowToolPanel(SolveDockPanel);
        if (SolvePanel)
            SolvePanel->SolveFileFromMenu();
        return true;
    case 52:
    case 54:
        ShowToolPanel(SolveDockPanel);
        return true;
    case 53:
        ShowToolPanel(ToolsPanel);
        if (SolvePanel)
        {
            // The section is revealed before the alignment starts, so its controls are in view by
            // then.
            if (SolvePanel->PolarSection)
                RevealSection(SolvePanel->PolarSection);
            SolvePanel->StartPolarAlignment();
        }
        return true;
    case 55:
        ShowDevicePage(1);
        if (MountPanel)
            MountPanel->FocusObjectSearch();
        return true;
    case 56:
        if (MountPanel)
            MountPanel->StopMotion();
        return true;
    case 57:
        ShowToolPanel(SequenceDockPanel);
        return true;
    case 58:
        ShowToolPanel(SequenceDockPanel);
        if (SequencePanel)
            SequencePanel->AskStopSequence();
        return true;
    default:
        return false;
    }
}

// The windows, helpers and programs the menus open.
bool TfrmMain::ToolCommand(int32_t tag)
{
    switch (tag)
    {
    case 59:
        OpenColorFilesDialog();
        return true;
    case 66:
        OpenMonoFilesDialog();
        return true;
    case 67:
        OpenPlanetFilesDialog();
        return true;
    case 60:
        ShowAbout(this, framework::ProgramVersion());
        return true;
    case 61:
        OpenSensorAnalysis();
        return true;
    case 62:
        RgbStackCommand();
        return true;
    case 63:
        GuiScaleCommand();
        return true;
    case 64:
        ShowToolPanel(ToolsPanel);
        if (secCollim)
            RevealSection(secCollim);
        // Only a combo box still at its first entry is moved to the second, so a choice made
        // earlier is kept. With a single entry nothing happens.
        if (cbCollim && cbCollim->currentIndex() == 0 && cbCollim->count() > 1)
        {
            {
                // While the blocker lives, the combo box emits no signal for the new index.
                // CollimChange is then called once by hand after the inner block ends, so the
                // change is not handled twice.
                const QSignalBlocker quiet(cbCollim);
                cbCollim->setCurrentIndex(1);
            }
            CollimChange();
        }
        return true;
    case 65:
        ShowToolPanel(CapturePanel);
        if (secPlanet)
            RevealSection(secPlanet);
        if (chkPlanet)
            chkPlanet->SetChecked(true);
        return true;
    case 68:
        ShowProgramSettings();
        return true;
    case 69:
        OpenUserGuide();
        return true;
    case 70:
        // The third argument is a path below the capture folder: with "D:\Shots" in the field it
        // is "D:\Shots\MultiCam". The trimming keeps stray spaces around the typed folder out of
        // it.
        ShowMultiCamDialog(this, CaptureSettingsPath(),
                           platform::IncludeTrailingPathDelimiter(edFolder ? edFolder->text().trimmed().toStdString()
                                                                           : std::string()) +
                               "MultiCam");
        return true;
    case 71:
        AnnotationMode = !AnnotationMode;
        // Reset on switching off as well as on, so no value from an earlier period carries over
        // into the next.
        LastAnnotationSolve = 0;
        if (AnnotationMode)
            AddLog("Annotation: objects and named stars are labelled after plate solving of the live view frame "
                   "(ASTAP with a star database); the frame is solved by itself, again after the mount moves.");
        // The command may come from outside the menu, so the states are updated at once instead of
        // at the next opening.
        UpdateMenuStates();
        if (pbPreview)
            pbPreview->update();
        return true;
    case 72:
    {
        std::string error;
        if (suite::StartSkySimFrom(SkySimFolder, {"--setup"}, error))
            AddLog("Sky simulator OrvoSkySim: settings opened (" + suite::FindSkySimExe(SkySimFolder) +
                   "); it serves as Alpaca devices (camera, mount, focuser, filter wheel) - connect them via Alpaca "
                   "discovery");
        else
            AddLog("Sky simulator OrvoSkySim cannot be started: " + error);
        return true;
    }
    default:
        return false;
    }
}

// ---- Advanced mode ----

void TfrmMain::SetAdvancedMode(bool on, bool panels)
{
    // Expert items are hidden, not disabled, and they are found by tag, so the menus must have
    // been built and indexed before this is called.
    Settings.Advanced = on;
    for (int32_t tag : kAdvancedTags)
        if (QAction* a = MenuItemOfTag(tag))
            a->setVisible(on);
    // With the expert items gone, these separators would divide very little. In simple mode the
    // end of the Tools menu is tags 71, 46, 49 and 64 in one run.
    for (QAction* separator : {miSep14, miSep15, miSep16})
        if (separator)
            separator->setVisible(on);
    // With `panels` false the dock panels stay as they are and only the setting and the menu
    // change.
    if (panels && PanelManager)
    {
        if (SolveDockPanel)
            PanelManager->SetPanelVisible(SolveDockPanel, on);
        if (SequenceDockPanel)
            PanelManager->SetPanelVisible(SequenceDockPanel, on);
    }
    // setChecked() does not emit triggered, so this does not lead back through MenuClick into
    // another toggle.
    if (QAction* a = MenuItemOfTag(36))
        a->setChecked(on);
}

// ---- Night mode ----

void TfrmMain::NightClick()
{
    ApplyNightMode(!NightMode);
}

void TfrmMain::ThemeMenusRecursive(QObject* owner)
{
    // Menus can belong to any object below the window, so the whole object tree is searched,
    // including the children of menus, which is how nested submenus are reached.
    for (QObject* child : owner->children())
    {
        if (auto* menu = qobject_cast<QMenu*>(child))
            ThemeMenu(menu);
        ThemeMenusRecursive(child);
    }
}

void TfrmMain::ApplyNightMode(bool on)
{
    // NightThemed is false until the first pass, so a first call with the mode already in force
    // still themes the controls. After that, asking for the current mode returns at once.
    if (NightMode == on && NightThemed)
        return;
    // Called for its side effect: the day colours must be stored before the tool tip palette is
    // replaced below.
    DayToolTipPalette();
    // Both palettes are needed, because existing colours are translated from the old one to the
    // new one. CurrentPalette is therefore read only after the switch.
    const TThemePalette previous = SetNightMode(on);
    const TThemePalette current = CurrentPalette();
    NightThemed = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Painting stops while the controls are recoloured, so the window does not show a half-changed
    // theme. This call and the override cursor each need their counterpart at the end, so an early
    // return in between would leave the window frozen.
    setUpdatesEnabled(false);

    for (TIconList* icons : IconLists())
        icons->SetColor(MapPaletteColor(icons->Color(), previous, current, true));
    for (QWidget* form : QApplication::topLevelWidgets())
    {
        bool owned = false;
        // Climbs the parent chain to see whether the top-level window is this one or hangs below
        // it. Dialogs of the main window are themed with it, while unrelated windows keep their
        // colours.
        for (QWidget* w = form; w && !owned; w = w->parentWidget())
            owned = w == this;
        if (!owned)
            continue;
        ApplyThemeToControl(form, previous);
        ApplyTitleBarTheme(form);
    }
    // The bar is not a QMenu, so the recursive search below would pass over it.
    ThemeMenu(menuBar());
    ThemeMenusRecursive(this);
    if (StatusBar)
    {
        ThemeStatusBar(StatusBar);
        // In the preview-only mode the status bar stays hidden whatever the theme.
        if (View && View->PreviewOnly)
            HideStatusBar(StatusBar);
    }
    // Night mode changes two colours of the palette in use and keeps the rest. Day mode puts back
    // the stored palette as a whole.
    if (on)
    {
        QPalette hints = QToolTip::palette();
        hints.setColor(QPalette::ToolTipBase, platform::ColorToQColor(current[tcBtnFace]));
        hints.setColor(QPalette::ToolTipText, platform::ColorToQColor(current[tcText]));
        QToolTip::setPalette(hints);
    }
    else
        QToolTip::setPalette(DayToolTipPalette());
    // The mode can also be switched from the menu, so the button is set to match here.
    if (btnNight)
        btnNight->SetDown(on);

    // Painting must be on again before the update() calls that follow, as Qt ignores them while
    // updates are off. The preview is rendered again because its colours can depend on night mode.
    setUpdatesEnabled(true);
    QApplication::restoreOverrideCursor();
    menuBar()->update();
    RenderPreview();
    if (pbPreview)
        pbPreview->update();
    if (pbHistogram)
        pbHistogram->update();
    update();
}

} // namespace capture

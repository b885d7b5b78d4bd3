// TfrmMain: the window's part of OrvoCapture.cfg. Loading reads the file once; saving holds one
// update lock on the file, reads it, lets the window and every panel write into that copy and
// replaces the file once, so that a save of a few hundred keys costs one durable write and a
// program that writes the file meanwhile waits for the lock instead of losing its key.

#include "capture/app/core/uCaptureStart.h"
#include "capture/app/fMain.h"
#include "capture/core/uIniFiles.h"
#include "capture/panels/core/uSavedConnection.h"
#include "capture/panels/uDockPanels.h"
#include "capture/panels/uFocuserPanel.h"
#include "capture/panels/uMountPanel.h"
#include "capture/sequencer/ui/uGuidePanel.h"
#include "capture/sky/ui/uSolvePanel.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/gui/WindowPlace.h"
#include "platform/os/Process.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QScreen>
#include <QSpinBox>
#include <algorithm>

namespace capture
{

namespace
{

TWorkArea AreaOf(const QRect& r)
{
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// The work area of the screen nearest to the window's place; the place itself without screens.
// A place from a damaged file is narrowed first, so that its rectangle's edges cannot overflow.
TWorkArea NearestArea(const std::vector<QRect>& areas, const TWindowPlace& p)
{
    constexpr int32_t kFar = 1 << 29;
    const QRect window(std::clamp(p.Left, -kFar, kFar), std::clamp(p.Top, -kFar, kFar), std::clamp(p.Width, 1, kFar),
                       std::clamp(p.Height, 1, kFar));
    if (areas.empty())
        return {p.Left, p.Top, p.Left + std::max(p.Width, 1), p.Top + std::max(p.Height, 1)};
    return AreaOf(platform::NearestWorkArea(areas, window));
}

} // namespace

std::function<std::vector<QRect>()> TfrmMain::ScreenWorkAreas;

std::vector<QRect> TfrmMain::WorkAreas()
{
    return ScreenWorkAreas ? ScreenWorkAreas() : platform::ScreenWorkAreas();
}

QMargins TfrmMain::FrameMargins() const
{
    const QRect frame = frameGeometry(), inner = geometry();
    return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
            frame.bottom() - inner.bottom()};
}

QSize TfrmMain::MinimumWindowSize(const QSize& workArea)
{
    // The toolbar, the preview and a dock column stay usable, with the texts of the histogram
    // panel and the log beside the preview whole (narrower, they are cut); never more than the
    // screen offers.
    return {std::min(ScalePx(800), std::max(workArea.width(), 1)),
            std::min(ScalePx(480), std::max(workArea.height(), 1))};
}

void TfrmMain::PlaceOnWorkArea()
{
    // Left and Top are the corner of the window's frame (its title bar included), Width and Height
    // its inside: the frame is what must stay on the work area. Until the window is shown the
    // frame is not known and counts as none; the first show checks the place again.
    const QMargins frame = FrameMargins();
    const int32_t frameWidth = frame.left() + frame.right(), frameHeight = frame.top() + frame.bottom();
    TWindowPlace outer = Settings.Place;
    outer.Width += frameWidth;
    outer.Height += frameHeight;
    const TWorkArea area = NearestArea(WorkAreas(), outer);
    const QSize minimum =
        MinimumWindowSize(QSize(area.Right - area.Left - frameWidth, area.Bottom - area.Top - frameHeight));
    setMinimumSize(minimum);
    outer.Width = std::max(outer.Width, minimum.width() + frameWidth);
    outer.Height = std::max(outer.Height, minimum.height() + frameHeight);
    outer = KeepOnWorkArea(outer, area);
    Settings.Place = {outer.Left, outer.Top, outer.Width - frameWidth, outer.Height - frameHeight};
    move(Settings.Place.Left, Settings.Place.Top);
    resize(Settings.Place.Width, Settings.Place.Height);
}

void TfrmMain::LoadProgramSettings()
{
    const TQvMemIniFile ini(CaptureSettingsPath());
    const QRect g = geometry();
    Settings = ReadMainSettings(ini, {g.left(), g.top(), g.width(), g.height()});
    ToolbarItems = Settings.ToolbarItems;
    PendingNightMode = Settings.NightMode;
    AnnotationMode = Settings.Annotate;
    cbHistChan->setCurrentIndex(Settings.HistChannel);
    chkBalance->SetCheckedQuiet(Settings.ColorBalance);
    rgColorMethod->SetItemIndex(Settings.BalanceMethod);
    pcDevices->SetActiveIndex(Settings.DevicesTab);
    RememberedHistogramTab = std::min(Settings.HistogramTab, pcStretch->PageCount() - 1);
    if (pcStretch->PageVisible(RememberedHistogramTab))
        pcStretch->SetActiveIndex(RememberedHistogramTab);
    LayoutToolbar();

    PlaceOnWorkArea();
    // Checked again when the window is shown and when its frame is known (the frame must be on the
    // work area too), which some window managers tell only after the window has been shown.
    platform::KeepOnWorkAreaAtStart(
        this, &TfrmMain::WorkAreas,
        [this](const QRect& area, const QMargins& frame)
        {
            setMinimumSize(
                MinimumWindowSize(area.size() - QSize(frame.left() + frame.right(), frame.top() + frame.bottom())));
        });
    if (Settings.Maximized)
        setWindowState(windowState() | Qt::WindowMaximized);

    ReticleCX = Settings.ReticleX;
    ReticleCY = Settings.ReticleY;
    ReticleRadius = Settings.ReticleR;
    SetReticleMode(Settings.Reticle);
    RefreshZoomCaption();

    PanelManager->LoadLayout(ini);
    MountPanel->LoadSettings(ini);
    FocuserPanel->LoadSettings(ini);
    SolvePanel->LoadSettings(ini);
    GuidePanel->LoadSettings(ini);
    LoadSequenceSettings(ini);

    StackSettingsToControls(true);
    SettingsToCaptureSection();
    LoadSession();
}

void TfrmMain::SaveProgramSettings()
{
    const std::string path = CaptureSettingsPath();
    Settings.Maximized = isMaximized();
    Settings.ToolbarItems = ToolbarItems;
    Settings.NightMode = NightMode;
    Settings.Annotate = AnnotationMode;
    Settings.HistChannel = std::max(cbHistChan->currentIndex(), 0);
    Settings.ColorBalance = chkBalance->Checked();
    Settings.BalanceMethod = std::max(rgColorMethod->ItemIndex(), 0);
    Settings.DevicesTab = std::max(pcDevices->ActiveIndex(), 0);
    Settings.HistogramTab = RememberedHistogramTab;
    const bool normal = !(windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
    if (normal)
        Settings.Place = {x(), y(), width(), height()}; // the frame's corner, the inside's size
    Settings.ReticleX = ReticleCX;
    Settings.ReticleY = ReticleCY;
    Settings.ReticleR = ReticleRadius;
    StackControlsToSettings();

    // The groups whose controls come with later features stay as the file has them.
    TSettingsScope scope;
    scope.NormalState = normal;
    scope.CameraControls = CameraControlsToSettings();
    scope.CaptureControls = CaptureSectionToSettings();
    // The field as it stands, typed or set by a profile (the sky simulator reads this key).
    scope.FocalControl = seFocal != nullptr;
    if (seFocal)
        Settings.FocalLength = seFocal->value();

    const platform::TFileUpdateLock lock(path);
    if (!lock.Locked())
    {
        AddLog("Settings not saved: " + lock.Error());
        return;
    }
    try
    {
        TQvMemIniFile ini(path);
        WriteMainSettingsHead(ini, Settings, scope);
        PanelManager->SaveLayout(ini);
        MountPanel->SaveSettings(ini);
        FocuserPanel->SaveSettings(ini);
        SolvePanel->SaveSettings(ini);
        GuidePanel->SaveSettings(ini);
        SaveSequenceSettings(ini);
        WriteMainSettingsTail(ini, Settings, scope);
        ini.UpdateFile();
    }
    catch (const std::exception& e)
    {
        AddLog(std::string("Settings not saved: ") + e.what());
    }
}

void TfrmMain::SaveCaptureFolder()
{
    try
    {
        TQvIniFile ini(CaptureSettingsPath());
        if (ini.ReadString("Capture", "Folder", std::string(1, '\x01')) != Settings.Folder)
            ini.WriteString("Capture", "Folder", Settings.Folder);
    }
    catch (const std::exception& e)
    {
        AddLog(std::string("Capture folder not saved: ") + e.what());
    }
}

std::string TfrmMain::QhyWheelFilterNames()
{
    const TQvMemIniFile ini(CaptureSettingsPath());
    return QhyCfwNames(ini);
}

} // namespace capture

// TfrmMain: the command line and the GUI tour's page walk.

#include "capture/app/core/uCommandLine.h"
#include "capture/app/fMain.h"
#include "capture/devices/uIndiClient.h"
#include "capture/panels/core/uDeviceAddress.h"
#include "capture/panels/uFilterPanel.h"
#include "capture/panels/uFocuserPanel.h"
#include "capture/panels/uMountPanel.h"
#include "capture/toolkit/uFlatCtrls.h"

#include <QApplication>
#include <QCoreApplication>

namespace capture
{

std::vector<std::string> TfrmMain::ProgramArguments() const
{
    if (ArgumentSource)
        return ArgumentSource();
    std::vector<std::string> args;
    const QStringList all = QCoreApplication::arguments();
    for (qsizetype i = 1; i < all.size(); ++i)
        args.push_back(all[i].toStdString());
    return args;
}

void TfrmMain::ParseCommandLine()
{
    TCommandLine cl = ParseCommandLineArgs(ProgramArguments());
    for (const TCmdStep& step : cl.Steps)
        switch (step.Kind)
        {
        case TCmdStepKind::csLog:
            AddLog(step.Text);
            break;
        case TCmdStepKind::csIndiTrace:
            IndiTraceFile = step.Text;
            break;
        case TCmdStepKind::csProfile:
            CommandLineProfile(step.Text);
            break;
        case TCmdStepKind::csDevice:
            CommandLineDevice(step);
            break;
        case TCmdStepKind::csCaptureDir:
            SetCaptureFolder(step.Text);
            SaveCaptureFolder();
            break;
        }
    // The queued requests wait for the timer; the awaited devices were marked as they connected.
    cl.Queued.AwaitMount = Queued.AwaitMount;
    cl.Queued.AwaitWheel = Queued.AwaitWheel;
    cl.Queued.AwaitFocuser = Queued.AwaitFocuser;
    Queued = cl.Queued;
    MultiCamRequest = cl.MultiCam;
    if (!cl.CameraAddress.empty())
        if (std::unique_ptr<TAstroCamera> camera = CreateCameraFromAddress(cl.CameraAddress))
        {
            CommandLineCameraPending = true;
            ConnectCamera(std::move(camera));
        }
}

bool TfrmMain::CommandLineCameraFailed()
{
    if (!CommandLineCameraPending)
        return false;
    CommandLineCameraPending = false;
    AddLog("The camera of parameter -connect could not be connected. Details are in the log above.");
    return true;
}

void TfrmMain::CloseModalBoxes()
{
    // Each close ends one nested event loop once control returns to it; a box that refuses to
    // close is left after a bounded number of tries.
    for (int32_t tries = 0; tries < 20; ++tries)
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == this)
            return;
        modal->close();
        if (modal->isVisible())
            modal->hide();
    }
}

void TfrmMain::CommandLineDevice(const TCmdStep& step)
{
    TDevicePanelBase* panels[] = {MountPanel, FilterPanel, FocuserPanel};
    TDevicePanelBase* panel = panels[step.DeviceKind - 1];
    std::unique_ptr<TAstroDevice> device = CreateDeviceFromAddress(step.DeviceKind, step.Text);
    if (!device || !panel)
    {
        AddLog("Unknown parameter " + step.Switch + ": " + step.Text);
        return;
    }
    panel->Connect(std::move(device));
    (step.DeviceKind == 1 ? Queued.AwaitMount : step.DeviceKind == 2 ? Queued.AwaitWheel : Queued.AwaitFocuser) = true;
}

void TfrmMain::CommandLineProfile(const std::string& name)
{
    if (!ApplyProfileByName(name))
        AddLog("Profile does not exist: " + name);
}

namespace
{

// Makes the page the shown one of its page control, and so on for every enclosing page.
void ActivateWithEnclosingPages(QWidget* page)
{
    for (QWidget* w = page; w && !w->isWindow(); w = w->parentWidget())
        if (auto* pages = qobject_cast<TFlatPages*>(w->parentWidget()); pages && pages->IndexOfPage(w) >= 0)
            pages->SetActivePage(w);
}

// Counts the visible pages of the page controls below `control` depth first in child order;
// returns true with the page of step `index` made active and its path in `found`.
bool WalkTourPages(QWidget* control, const std::string& prefix, int32_t index, int32_t& step, std::string& found)
{
    if (auto* pages = qobject_cast<TFlatPages*>(control))
    {
        for (int32_t i = 0; i < pages->PageCount(); ++i)
        {
            if (!pages->PageVisible(i))
                continue;
            QWidget* page = pages->Page(i);
            const std::string path = prefix + "/" + pages->PageCaption(i).toStdString();
            if (step++ == index)
            {
                ActivateWithEnclosingPages(page);
                found = path;
                return true;
            }
            if (WalkTourPages(page, path, index, step, found))
                return true;
        }
        return false;
    }
    for (QObject* child : control->children())
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow())
            if (WalkTourPages(w, prefix, index, step, found))
                return true;
    return false;
}

} // namespace

std::string TfrmMain::TourPageSelect(int32_t index)
{
    std::string found;
    int32_t step = 0;
    if (index >= 0)
        WalkTourPages(this, "", index, step, found);
    return found;
}

} // namespace capture

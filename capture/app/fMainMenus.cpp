// TfrmMain: the command line and the GUI tour's page walk.

#include "capture/app/core/uCommandLine.h"
#include "capture/app/fMain.h"
#include "capture/devices/uIndiClient.h"
#include "capture/panels/core/uDeviceAddress.h"
#include "capture/panels/uFilterPanel.h"
#include "capture/panels/uFocuserPanel.h"
#include "capture/panels/uMountPanel.h"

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
            ConnectCamera(std::move(camera));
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

std::string TfrmMain::TourPageSelect(int32_t)
{
    return {};
}

} // namespace capture

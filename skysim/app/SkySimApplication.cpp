#include "skysim/app/SkySimApplication.h"

#include "capture/toolkit/core/uLang.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/Application.h"
#include "platform/gui/TermClose.h"
#include "skysim/SkySimConfig.h"
#include "skysim/SkySimServer.h"
#include "skysim/ui/SkySimMainForm.h"

namespace skysim
{

bool HasSwitch(const std::vector<std::string>& args, const std::string& name)
{
    for (const std::string& a : args)
        if (platform::SameText(a, name))
            return true;
    return false;
}

int RunOrvoSkySim(int argc, char** argv)
{
    std::vector<std::string> args;
    for (int k = 1; k < argc; ++k)
        args.emplace_back(argv[k]);
    TSkySimConfig config = LoadSkySimConfig(SkySimConfigFile());
    ApplyCommandLine(config, args);
    const auto port = uint16_t(config.Port);

    // Control commands need no window (and no display).
    if (HasSwitch(args, "--quit"))
        return SendControlRequest(port, "quit") ? 0 : 1;
    if (HasSwitch(args, "--status"))
        return PingRunningInstance(port) ? 0 : 1;
    const bool minimized = HasSwitch(args, "--minimized");
    const bool hidden = HasSwitch(args, "--hidden");
    if (PingRunningInstance(port))
    {
        // Another simulator serves this port: wake it and end.
        if (minimized)
            SendControlRequest(port, "minimize");
        else if (!hidden)
            SendControlRequest(port, "setup");
        return 0;
    }

    std::string language;
    capture::ReadLanguageSetting(CaptureSettingsFile(), language);
    capture::LoadTranslation(language, {"OrvoSkySim", ""});

    platform::TGuardedApplication app(argc, argv);
    QApplication::setApplicationName("OrvoSkySim");
    // A hidden simulator keeps running without any visible window.
    QApplication::setQuitOnLastWindowClosed(false);
    // The close request is taken from here on: the window's server answers before the window
    // is complete, so a request that comes then waits in the handler's pipe for the message loop,
    // which closes the window.
    QWidget untilTheWindowExists;
    platform::CloseOnTermSignal(&untilTheWindowExists);
    TSkySimFormOptions options;
    options.Args = args;
    options.StartHidden = minimized;
    TSkySimForm form(options);
    platform::CloseOnTermSignal(&form);
    if (!form.ServerStarted() && hidden)
        return 2; // nobody could see the error
    if (!hidden)
        form.show();
    if (form.Ended())
        return 0;
    app.exec();
    return 0;
}

} // namespace skysim

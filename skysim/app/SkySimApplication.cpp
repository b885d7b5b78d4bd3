#include "skysim/app/SkySimApplication.h"

#include "capture/toolkit/core/uLang.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/Application.h"
#include "platform/gui/TermClose.h"
#include "skysim/engine/SkySimConfig.h"
#include "skysim/engine/SkySimServer.h"
#include "skysim/ui/SkySimMainForm.h"

#include <cstdio>

namespace skysim
{

namespace
{

constexpr const char* HelpText =
    "Usage: OrvoSkySim [switches]\n"
    "A simulated sky served as ASCOM Alpaca camera, mount, focuser and filter wheel.\n"
    "\n"
    "  --help               print this text and end\n"
    "  --quit               ask the simulator on the port to end (exit code 0 when it accepted, else 1)\n"
    "  --status             exit code 0 when a simulator answers on the port, else 1\n"
    "  --minimized          start minimized, or minimize the simulator already running\n"
    "  --hidden             start without a window; a simulator already running is left alone\n"
    "  --port N             TCP port of the Alpaca server (1024..65535)\n"
    "  --color, --mono      colour (Bayer) or mono camera\n"
    "  --idle MINUTES       end after this many minutes without a request (0: never)\n"
    "  -simfocal MM         focal length\n"
    "  -simmag MAG          faintest star magnitude\n"
    "  -simastap PATH       star database folder\n"
    "  -simpe AMP[:PERIOD]  periodic error, arc seconds and seconds\n"
    "  -simpolar ALT[:AZ]   polar alignment errors, arc minutes\n"
    "  -simskyreal          real Sun and Moon\n"
    "  -simsensor FILE      sensor description file\n"
    "  -simcosmic N         cosmic rays\n"
    "  -simhot RATE         hot pixels\n"
    "  -simbits N           ADC bits (8..16)\n"
    "  -simglow N           amplifier glow\n"
    "  -simsat RATE         satellite trails\n";

} // namespace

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
    // Help starts nothing: no server, no window, no request to a running simulator.
    if (HasSwitch(args, "--help"))
    {
        std::fputs(HelpText, stdout);
        return 0;
    }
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

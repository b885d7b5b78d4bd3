/*
 * Turns the program's arguments into a TCommandLine in one pass from left to right. The loop in
 * ParseCommandLineArgs tries an argument against one switch after another and fetches values by
 * moving its own index on, so a consumed value is not examined as a switch. Results go to the
 * ordered steps, to the queued requests, where a later switch overwrites an earlier one of its
 * kind, and to the fields for the camera and multi-camera mode. The helpers for folder,
 * coordinates and camera check their values and add log lines to the same step list. The two Has
 * functions scan the arguments on their own, without regard to position or value.
 */
#include "capture/app/core/uCommandLine.h"

#include "capture/panels/core/uDeviceAddress.h"
#include "capture/panels/core/uSavedConnection.h"
#include "capture/sky/core/uAstroCalc.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"

#include <array>
#include <string_view>

namespace capture
{

namespace
{

// The switches of the simulator that OrvoSkySim replaced; all but the last three took a value.
constexpr std::array<std::string_view, 13> kFormerSimSwitches = {
    "-simsky",  "-simpe",  "-simpolar",      "-simsensor",  "-simcosmic", "-simhot",     "-simbits",
    "-simglow", "-simsat", "-simvirtualerr", "-simskyreal", "-simnodso",  "-simnobodies"};

// The position in the table decides takesValue: entries 0 to 9 take a value, entries 10 to 12 take
// none. A new switch with a value must therefore go before the last three. Without a match
// takesValue is left as it was.
bool FormerSimSwitch(const std::string& arg, bool& takesValue)
{
    for (size_t k = 0; k < kFormerSimSwitches.size(); ++k)
        if (platform::SameText(arg, kFormerSimSwitches[k]))
        {
            takesValue = k < kFormerSimSwitches.size() - 3;
            return true;
        }
    return false;
}

bool PrefixIs(const std::string& arg, std::string_view prefix)
{
    return arg.size() >= prefix.size() && platform::SameText(std::string_view(arg).substr(0, prefix.size()), prefix);
}

// The result becomes the DeviceKind of the step; 0 doubles as "not a device switch", which the
// parser and HasDeviceSwitches both test for.
int32_t DeviceKindOf(const std::string& arg)
{
    if (platform::SameText(arg, "-mount"))
        return 1;
    if (platform::SameText(arg, "-wheel"))
        return 2;
    if (platform::SameText(arg, "-focuser"))
        return 3;
    return 0;
}

void Log(TCommandLine& cl, std::string line)
{
    cl.Steps.push_back({TCmdStepKind::csLog, std::move(line), {}, 0});
}

void CaptureDir(TCommandLine& cl, const std::string& value)
{
    const std::string folder = platform::Trim(value);
    // A blank value, as in "-capturedir=" with nothing after it, adds neither a step nor a log
    // line.
    if (folder.empty())
        return;
    // The root keeps its delimiter: an empty folder would mean the working folder.
    const std::string expanded = platform::ExcludeTrailingPathDelimiter(platform::ExpandFileName(folder));
    const std::string full = expanded.empty() ? std::string(1, '/') : expanded;
    cl.Steps.push_back({TCmdStepKind::csCaptureDir, full, {}, 0});
    Log(cl, "Capture folder (parameter -capturedir): " + full);
}

void Center(TCommandLine& cl, const std::string& ra, const std::string& dec)
{
    double hours = 0, degrees = 0;
    // Both coordinates must parse before a field is written, so an invalid pair leaves the request
    // of an earlier "-center" as it was.
    if (ParseRA(ra, hours) && ParseDec(dec, degrees))
    {
        cl.Queued.Center = true;
        cl.Queued.CenterRA = hours;
        cl.Queued.CenterDec = degrees;
    }
    else
        Log(cl, "Invalid -center coordinates: " + ra + " " + dec);
}

void Connect(TCommandLine& cl, const std::string& address)
{
    // Each "-connect" replaces the camera of the one before, whether or not it names a camera.
    TSavedConnection camera;
    if (ParseCameraAddress(address, camera))
        cl.CameraAddress = address;
    else
    {
        // Without this, "-connect" with a good address followed by one with a bad address would
        // still connect the first camera.
        cl.CameraAddress.clear();
        Log(cl, "Unknown -connect parameter: " + address);
    }
}

} // namespace

TCommandLine ParseCommandLineArgs(const std::vector<std::string>& args)
{
    TCommandLine cl;
    TQueuedActions& q = cl.Queued;
    const size_t count = args.size();
    for (size_t i = 0; i < count; ++i)
    {
        const std::string& arg = args[i];
        const auto is = [&](std::string_view name) { return platform::SameText(arg, name); };
        // A switch that needs a value and is the last argument is no switch at all.
        const bool valued = i + 1 < count;
        // Moves the index before reading, so the caller must have checked that another argument
        // exists: `valued` for one value, i + 2 < count for two.
        const auto next = [&]() -> const std::string& { return args[++i]; };
        bool simValue = false;
        if (is("-live"))
            continue; // the live view starts whenever a camera connects
        if (is("-inditrace") && valued)
        {
            const std::string path = platform::Trim(next());
            // The blank path has already been consumed, so the switch and its value are both
            // skipped and no trace step is added.
            if (path.empty())
                continue;
            const std::string full = platform::ExpandFileName(path);
            cl.Steps.push_back({TCmdStepKind::csIndiTrace, full, arg, 0});
            Log(cl, "INDI protocol log: " + full);
        }
        else if (is("-profile") && valued)
            cl.Steps.push_back({TCmdStepKind::csProfile, next(), arg, 0});
        else if (const int32_t kind = DeviceKindOf(arg); kind != 0 && valued)
            cl.Steps.push_back({TCmdStepKind::csDevice, next(), arg, kind});
        else if (is("-autofocus"))
            q.Autofocus = true;
        else if (is("-solve"))
            q.Solve = true;
        else if (is("-polar"))
            q.Polar = true;
        else if (is("-center") && i + 2 < count)
        {
            // The first coordinate is read in a statement of its own because C++ doesn't fix the
            // order in which function arguments are evaluated; two next() calls inside one call
            // could swap right ascension and declination.
            const std::string& ra = next();
            Center(cl, ra, next());
        }
        else if (is("-goto") && valued)
            q.GotoName = next();
        else if (is("-refine"))
            q.Refine = true;
        else if (is("-sequence") && valued)
            q.SequenceFile = next();
        else if (PrefixIs(arg, "-sequence="))
            q.SequenceFile = arg.substr(10);
        else if (is("-multicam"))
            cl.MultiCam = true;
        else if (is("-capturedir") && valued)
            CaptureDir(cl, next());
        else if (PrefixIs(arg, "-capturedir="))
            CaptureDir(cl, arg.substr(12));
        else if (is("-filestack") && valued)
            q.ColorFilesFolder = next();
        else if (is("-monostack") && valued)
            q.MonoFilesFolder = next();
        else if (is("-planetstack") && valued)
            q.PlanetFilesPath = next();
        else if (is("-target") && valued)
            q.TargetName = next();
        else if (FormerSimSwitch(arg, simValue) && (valued || !simValue))
        {
            Log(cl, "Parameter " + arg +
                        " ignored: the sky simulator is OrvoSkySim (Devices → Sky simulator, connected as an Alpaca "
                        "device)");
            // Skips the value along with its switch, so that in "-simpe 12" the 12 isn't read as
            // an argument of its own. A "-simpe" that comes last has no value, fails the condition
            // above and gets no log line.
            if (simValue)
                ++i;
        }
        else if (is("-sensor"))
            q.Sensor = true;
        else if (is("-stack"))
            q.Stack = true;
        else if (is("-connect") && valued)
            Connect(cl, next());
        // Anything else (a stray value, a file name, a misspelt switch) is ignored unannounced.
    }
    return cl;
}

bool HasDeviceSwitches(const std::vector<std::string>& args)
{
    for (const std::string& a : args)
        if (platform::SameText(a, "-connect") || DeviceKindOf(a) != 0)
            return true;
    return false;
}

bool HasProfileSwitch(const std::vector<std::string>& args)
{
    for (const std::string& a : args)
        if (platform::SameText(a, "-profile"))
            return true;
    return false;
}

} // namespace capture

// The command line as one table: each argument list against what it leaves behind, written as
// lines (the at-once steps in order, then the queued requests, the multi-camera request and the
// camera), so one look shows every rule a case exercises.
#include "capture/app/core/uCommandLine.h"

#include "platform/classlib/Paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace capture;

namespace
{

std::vector<std::string> Describe(const TCommandLine& cl)
{
    std::vector<std::string> out;
    for (const TCmdStep& s : cl.Steps)
        switch (s.Kind)
        {
        case TCmdStepKind::csLog:
            out.push_back("log " + s.Text);
            break;
        case TCmdStepKind::csIndiTrace:
            out.push_back("indi " + s.Text);
            break;
        case TCmdStepKind::csProfile:
            out.push_back("profile " + s.Text);
            break;
        case TCmdStepKind::csDevice:
            out.push_back("device " + std::to_string(s.DeviceKind) + " " + s.Switch + " " + s.Text);
            break;
        case TCmdStepKind::csCaptureDir:
            out.push_back("dir " + s.Text);
            break;
        }
    const TQueuedActions& q = cl.Queued;
    const auto flag = [&](bool on, const char* name)
    {
        if (on)
            out.push_back(name);
    };
    const auto text = [&](const std::string& v, const std::string& name)
    {
        if (!v.empty())
            out.push_back(name + " " + v);
    };
    flag(q.Stack, "stack");
    flag(q.Autofocus, "autofocus");
    flag(q.Solve, "solve");
    flag(q.Polar, "polar");
    if (q.Center)
        out.push_back("center " + std::to_string(q.CenterRA) + " " + std::to_string(q.CenterDec));
    text(q.GotoName, "goto");
    flag(q.Refine, "refine");
    text(q.TargetName, "target");
    text(q.ColorFilesFolder, "filestack");
    text(q.MonoFilesFolder, "monostack");
    text(q.PlanetFilesPath, "planetstack");
    flag(q.Sensor, "sensor");
    text(q.SequenceFile, "sequence");
    flag(cl.MultiCam, "multicam");
    text(cl.CameraAddress, "camera");
    return out;
}

std::string Cwd()
{
    char buf[4096];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

const std::string kSim =
    " ignored: the sky simulator is OrvoSkySim (Devices → Sky simulator, connected as an Alpaca device)";

struct TCase
{
    std::vector<std::string> args;
    std::vector<std::string> expect;
};

} // namespace

TEST(CommandLine, SwitchesAsOneTable)
{
    const std::string cwd = Cwd();
    const TCase cases[] = {
        {{}, {}},
        // Letter case does not matter; the "=" forms match on their prefix, in any case too.
        {{"-STACK", "-AutoFocus", "-Solve", "-POLAR", "-Sensor", "-MultiCam", "-Live"},
         {"stack", "autofocus", "solve", "polar", "sensor", "multicam"}},
        {{"-SEQUENCE=/n/a.tkseq"}, {"sequence /n/a.tkseq"}},
        {{"-Sequence", "b.tkseq"}, {"sequence b.tkseq"}},
        {{"-CaptureDir=/data/night/"}, {"dir /data/night", "log Capture folder (parameter -capturedir): /data/night"}},
        // A value-taking switch at the end is no switch; nothing is logged.
        {{"-goto"}, {}},
        {{"-connect"}, {}},
        {{"-simsky"}, {}},
        {{"-center", "05 35 17"}, {}},
        // Stray values and misspelt switches are ignored without a word.
        {{"M42", "-stak", "--stack", "", "-"}, {}},
        // Later switches replace earlier ones.
        {{"-goto", "M31", "-goto", "M42", "-target", "NGC 7000", "-refine"}, {"goto M42", "refine", "target NGC 7000"}},
        {{"-sequence", "a", "-sequence=b"}, {"sequence b"}},
        // -center: both values skipped either way; the argument after them is a switch again.
        {{"-center", "5:35:17", "-5:23:28", "-stack"}, {"stack", "center 5.588056 -5.391111"}},
        {{"-center", "nan", "+41", "-stack"}, {"log Invalid -center coordinates: nan +41", "stack"}},
        {{"-center", "-stack", "x", "-solve"}, {"log Invalid -center coordinates: -stack x", "solve"}},
        // The former simulator switches skip one value, except three that skip none.
        {{"-simsky", "-stack", "-solve"}, {"log Parameter -simsky" + kSim, "solve"}},
        {{"-SimNoDso", "-stack"}, {"log Parameter -SimNoDso" + kSim, "stack"}},
        {{"-simskyreal", "-simnobodies", "-simbits", "16"},
         {"log Parameter -simskyreal" + kSim, "log Parameter -simnobodies" + kSim, "log Parameter -simbits" + kSim}},
        // Devices, profile and the INDI log take effect at once, in the order written.
        {{"-mount", "sim", "-profile", "Night 1", "-WHEEL", "qhycfw", "-focuser", "bogus"},
         {"device 1 -mount sim", "profile Night 1", "device 2 -WHEEL qhycfw", "device 3 -focuser bogus"}},
        {{"-inditrace", "/tmp/indi.log"}, {"indi /tmp/indi.log", "log INDI protocol log: /tmp/indi.log"}},
        {{"-inditrace", "rel/indi.log"},
         {"indi " + cwd + "/rel/indi.log", "log INDI protocol log: " + cwd + "/rel/indi.log"}},
        // The capture folder: trimmed, made full, without its trailing delimiter; empty does nothing.
        {{"-capturedir", "  /a/b/../c//  "}, {"dir /a/c", "log Capture folder (parameter -capturedir): /a/c"}},
        {{"-capturedir", "x/.."}, {"dir " + cwd, "log Capture folder (parameter -capturedir): " + cwd}},
        {{"-capturedir", "   ", "-capturedir="}, {}},
        {{"-capturedir=/"}, {"dir /", "log Capture folder (parameter -capturedir): /"}},
        // Only the last -connect counts, even when it names no camera.
        {{"-connect", "sim", "-connect", "simcolor"}, {"camera simcolor"}},
        {{"-connect", "sim", "-connect", "alpaca:host"}, {"log Unknown -connect parameter: alpaca:host"}},
        {{"-connect", "indi:h:1:CCD:a:b:c:d:e:f:g"}, {"camera indi:h:1:CCD:a:b:c:d:e:f:g"}},
        {{"-connect", "alpaca:host:99999999"}, {"camera alpaca:host:99999999"}},
        {{"-filestack", "/f", "-monostack", "/m", "-planetstack", "/p.ser"},
         {"filestack /f", "monostack /m", "planetstack /p.ser"}},
    };
    for (const TCase& c : cases)
    {
        std::string trace;
        for (const std::string& a : c.args)
            trace += "[" + a + "] ";
        SCOPED_TRACE(trace);
        EXPECT_EQ(Describe(ParseCommandLineArgs(c.args)), c.expect);
    }
}

TEST(CommandLine, DeviceAndProfileSwitchesAreSeenAnywhere)
{
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{}, false},
        {{"-live", "-profile", "x"}, false},
        {{"-CONNECT", "sim"}, true},
        {{"-Mount", "alpaca:h:1"}, true},
        {{"-wheel"}, true},
        {{"-stack", "-FOCUSER"}, true},
        {{"--connect", "-connect=sim", "connect", "-connectx"}, false},
    };
    for (const auto& [args, expected] : cases)
        EXPECT_EQ(HasDeviceSwitches(args), expected) << (args.empty() ? "" : args[0]);
    EXPECT_FALSE(HasProfileSwitch({"-profile=x", "profile"}));
    EXPECT_TRUE(HasProfileSwitch({"-stack", "-PROFILE"}));
}

TEST(CommandLine, TenThousandSwitchesAndEmptyArguments)
{
    std::vector<std::string> args(10000, "-center");
    args.insert(args.end(), 10000, "");
    args.push_back("-stack");
    const TCommandLine cl = ParseCommandLineArgs(args);
    EXPECT_TRUE(cl.Queued.Stack);
    // Each "-center" takes the next two as its bad coordinates: 3,333 of them eat 9,999 arguments,
    // and the last one takes two empty arguments; one log line each.
    ASSERT_EQ(cl.Steps.size(), 3334u);
    EXPECT_EQ(cl.Steps.back().Text, "Invalid -center coordinates:  ");
}

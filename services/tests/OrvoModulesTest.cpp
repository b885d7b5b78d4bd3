// The module table and name lookup, the locator in scratch trees, the executable search and the
// sky simulator's start. Cases that depend on the running program's own folder run this test
// program again from a copy inside a scratch folder.

#include "services/OrvoModules.h"

#include "framework/runtime/OrvoPlatform.h"
#include "framework/runtime/tests/RunTool.h"
#include "platform/classlib/Paths.h"
#include "platform/os/Files.h"
#include "platform/os/System.h"
#include "testing/OrvoTesting.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace suite;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
namespace fs = std::filesystem;

namespace
{

// An executable script at `path` (folders created); `body` runs under /bin/sh.
void WriteProgram(const std::string& path, const std::string& body = "exit 0")
{
    // The folders are made before the file because several cases write into trees that do not
    // exist yet, such as modules/OrvoRonchi/ or root/opt/orvoshartman/.
    fs::create_directories(fs::path(path).parent_path());
    orvo::testing::WriteTextFile(path, "#!/bin/sh\n" + body + "\n");
    // Execute permission is set as a step of its own: without it neither a start nor a search for
    // executable files could accept the script.
    chmod(path.c_str(), 0755);
}

// Both folders lie in the scratch tree. `programDir` must end with a slash, as the expected paths
// are built by plain joining, and InstallRoot stands in front of /opt and /usr/bin, so a module
// installed on the machine cannot be picked up by accident.
TOrvoModuleLocator LocatorIn(const TTempDir& tmp, const std::string& programDir)
{
    TOrvoModuleLocator locator;
    locator.ProgramDir = programDir;
    locator.InstallRoot = tmp / "root/";
    return locator;
}

} // namespace

TEST(OrvoModules, TableAndTexts)
{
    struct Row
    {
        TOrvoModuleId id;
        const char *name, *former, *caption, *exe, *package, *ext;
        TOrvoModuleRole role;
        bool flag1, flag2;
    };
    // The capture module is the odd row: its Linux executable is lower case while ExeBase keeps
    // the capitals, and it has no set extension. The others use one spelling for name and
    // executable.
    const Row rows[] = {
        {TOrvoModuleId::omOrvoCapture, "OrvoCapture", "Tarvimok", "OrvoCapture (capture)", "orvocapture", "orvocapture",
         "", TOrvoModuleRole::orCapture, false, false},
        {TOrvoModuleId::omRonchi, "OrvoRonchi", "Marvesta", "OrvoRonchi (Ronchi test)", "OrvoRonchi", "orvoronchi",
         ".ronchiset", TOrvoModuleRole::orAnalysis, true, true},
        {TOrvoModuleId::omIF, "OrvoIF", "Bellmora", "OrvoIF (interferograms)", "OrvoIF", "orvoif", ".ifset",
         TOrvoModuleRole::orAnalysis, true, true},
        {TOrvoModuleId::omSH, "OrvoSHartman", "Tiberane", "OrvoSHartman (Shack-Hartmann)", "OrvoSHartman",
         "orvoshartman", ".shset", TOrvoModuleRole::orAnalysis, true, true},
        {TOrvoModuleId::omFoucault, "OrvoFoucault", "Dunsefa", "OrvoFoucault (Foucault test)", "OrvoFoucault",
         "orvofoucault", ".foucaultset", TOrvoModuleRole::orAnalysis, true, true},
        {TOrvoModuleId::omRoddier, "OrvoRoddier", "Kelvaro", "OrvoRoddier (Roddier test)", "OrvoRoddier", "orvoroddier",
         ".roddierset", TOrvoModuleRole::orAnalysis, true, false},
    };
    for (const Row& r : rows)
    {
        const TOrvoModuleDef d = ModuleDefOf(r.id);
        EXPECT_EQ(d.Name, r.name);
        EXPECT_EQ(d.FormerName, r.former);
        EXPECT_EQ(d.Caption, r.caption);
        EXPECT_EQ(d.Role, r.role);
        // ExeBase is held against the name and not the `exe` column. For the first row that means
        // "OrvoCapture" here and "orvocapture" in the next two checks.
        EXPECT_EQ(d.ExeBase, r.name);
        EXPECT_EQ(d.ExeLinux, r.exe);
        EXPECT_EQ(ExeFileName(d), r.exe);
        EXPECT_EQ(d.PackageName, r.package);
        EXPECT_EQ(d.SetExt, r.ext);
        EXPECT_EQ(d.Flag1, r.flag1);
        EXPECT_EQ(d.Flag2, r.flag2);
        EXPECT_FALSE(d.NotPorted);
        // Left without a value on purpose of the && below: `id` is read only after the lookup has
        // returned true and filled it.
        TOrvoModuleId id;
        EXPECT_TRUE(FindModuleByName(r.name, id) && id == r.id) << r.name;
        EXPECT_TRUE(FindModuleByName(r.former, id) && id == r.id) << r.former;
    }
    // Starts at a value other than the one expected, so the check after the failed lookup proves
    // that `id` was written. The lookup respects case, and a package name such as "orvoif" is no
    // match.
    TOrvoModuleId id = TOrvoModuleId::omIF;
    EXPECT_FALSE(FindModuleByName("orvoif", id));
    EXPECT_EQ(id, TOrvoModuleId::omOrvoCapture);

    EXPECT_EQ(RoleText(TOrvoModuleRole::orCapture), "capture");
    // A role outside the enum falls back to "analysis" instead of failing.
    EXPECT_EQ(RoleText(TOrvoModuleRole(7)), "analysis");
    // The position in the array is the numeric value of TOrvoFoundBy, so reordering that enum
    // breaks this loop. The values 6 and -1 read "-", the same as 0.
    const char* texts[] = {"-", "settings", "bundled", "installed", "development", "PATH", "-"};
    for (int i = 0; i <= 6; ++i)
        EXPECT_EQ(FoundByText(TOrvoFoundBy(i)), texts[i]);
    EXPECT_EQ(FoundByText(TOrvoFoundBy(-1)), "-");
}

TEST(OrvoModules, MigrateModuleNames)
{
    // The single name and the list are migrated in one call. In the list only the key before "="
    // changes; the path after it stays, and the renamed entry moves to the end: "Marvesta=..." was
    // first and comes back as "OrvoRonchi=..." behind "OrvoIF=y".
    std::string name = "Bellmora";
    std::vector<std::string> list = {"Marvesta=/opt/x/OrvoRonchi", "OrvoIF=y"};
    EXPECT_TRUE(MigrateModuleNames(&list, name));
    EXPECT_EQ(name, "OrvoIF");
    EXPECT_EQ(list, (std::vector<std::string>{"OrvoIF=y", "OrvoRonchi=/opt/x/OrvoRonchi"}));

    // The current name wins over the former one.
    list = {"Marvesta=a", "OrvoRonchi=b"};
    // With an empty name the true result can come only from the list, where the former entry "a"
    // is dropped and "b" is kept.
    name.clear();
    EXPECT_TRUE(MigrateModuleNames(&list, name));
    EXPECT_EQ(list, (std::vector<std::string>{"OrvoRonchi=b"}));

    // Nothing here carries a former name, so the result is false and all four lines survive, even
    // the one with an empty key and the one without "=".
    list = {"OrvoIF=1", "=x", "Other=2", "plain line"};
    name = "OrvoIF";
    EXPECT_FALSE(MigrateModuleNames(&list, name));
    EXPECT_EQ(list.size(), 4u);
    // A null list is allowed; then only the name is looked at, and it is already current.
    EXPECT_FALSE(MigrateModuleNames(nullptr, name));
}

TEST(OrvoModules, LocateInScratchTrees)
{
    TTempDir tmp;
    const std::string prog = tmp / "app/";
    fs::create_directories(prog);
    // PATH names a folder that is never created, so the search path cannot answer for an earlier
    // stage that failed.
    const TScopedEnv path("PATH", (tmp / "nothing").c_str());
    TOrvoModuleInfo info;

    // Settings path that exists.
    WriteProgram(tmp / "mine/OrvoIF");
    LocatorIn(tmp, prog).Locate(info, TOrvoModuleId::omIF, tmp / "mine/OrvoIF");
    EXPECT_EQ(info.ExePath, tmp / "mine/OrvoIF");
    EXPECT_EQ(info.FoundBy, TOrvoFoundBy::ofSettings);
    EXPECT_EQ(info.Error, "");
    EXPECT_EQ(info.Def.Name, "OrvoIF");

    // Missing settings path, the module beside the program: bundled, and the error stays.
    WriteProgram(prog + "OrvoIF");
    // A bad settings path does not end the search. The user still gets a working module, and Error
    // tells that the configured one was not used.
    LocatorIn(tmp, prog).Locate(info, TOrvoModuleId::omIF, tmp / "gone/OrvoIF");
    EXPECT_EQ(info.ExePath, prog + "OrvoIF");
    EXPECT_EQ(info.FoundBy, TOrvoFoundBy::ofBundled);
    EXPECT_EQ(info.Error, "path from the settings not found: " + tmp / "gone/OrvoIF");

    // Settings paths that are a folder or a dangling link fail the test likewise.
    fs::create_directories(tmp / "folder");
    // The link itself exists but its target does not, so a test that looks at the link without
    // following it would wrongly accept it. Both bad paths fall back to the OrvoIF written beside
    // the program above.
    fs::create_symlink(tmp / "nowhere", tmp / "dangling");
    for (const std::string& bad : {tmp / "folder", tmp / "dangling"})
    {
        LocatorIn(tmp, prog).Locate(info, TOrvoModuleId::omIF, bad);
        EXPECT_EQ(info.FoundBy, TOrvoFoundBy::ofBundled) << bad;
        EXPECT_EQ(info.Error, "path from the settings not found: " + bad);
    }

    // modules/<Name>/<exe>, then /opt/<package>/<exe>, then /usr/bin/<package>.
    WriteProgram(prog + "modules/OrvoRonchi/OrvoRonchi");
    LocatorIn(tmp, prog).Locate(info, TOrvoModuleId::omRonchi, "");
    EXPECT_EQ(info.ExePath, prog + "modules/OrvoRonchi/OrvoRonchi");
    EXPECT_EQ(info.FoundBy, TOrvoFoundBy::ofBundled);

    // The two installed places use different file names: /usr/bin holds the lower case package
    // name, /opt/<package>/ the executable name. The /usr/bin file is written first and found
    // alone; once the /opt file exists too, it wins.
    WriteProgram(tmp / "root/usr/bin/orvoshartman");
    LocatorIn(tmp, prog).Locate(info, TOrvoModuleId::omSH, "");
    EXPECT_EQ(info.ExePath, tmp / "root/usr/bin/orvoshartman");
    EXPECT_EQ(info.FoundBy, TOrvoFoundBy::ofInstalled);
    WriteProgram(tmp / "root/opt/orvoshartman/OrvoSHartman");
    LocatorIn(tmp, prog).Locate(info, TOrvoModuleId::omSH, "");
    EXPECT_EQ(info.ExePath, tmp / "root/opt/orvoshartman/OrvoSHartman");
    // Both installed files are still there, so "not found" can only come from the switched-off
    // stage.
    TOrvoModuleLocator noInstalled = LocatorIn(tmp, prog);
    noInstalled.SearchInstalled = false;
    noInstalled.Locate(info, TOrvoModuleId::omSH, "");
    EXPECT_EQ(info.Error, "not found");

    // The executable search path, with the version of the file found.
    WriteProgram(tmp / "bin2/OrvoFoucault", std::string("# \x01OrvoFileVersion=9.8.7\x01"));
    {
        // The list has three entries: a quoted folder without the module, an empty one, and the
        // folder that holds it. The search must get past the first two.
        const TScopedEnv onPath("PATH", ("\"" + tmp / "empty" + "\"::" + tmp / "bin2").c_str());
        LocatorIn(tmp, prog).Locate(info, TOrvoModuleId::omFoucault, "");
        EXPECT_EQ(info.ExePath, tmp / "bin2/OrvoFoucault");
        EXPECT_EQ(info.FoundBy, TOrvoFoundBy::ofPath);
        EXPECT_EQ(info.Version, "9.8.7");
    }

    // Nothing found.
    LocatorIn(tmp, prog).Locate(info, TOrvoModuleId::omRoddier, "");
    EXPECT_EQ(info.ExePath, "");
    EXPECT_EQ(info.FoundBy, TOrvoFoundBy::ofNone);
    EXPECT_EQ(info.Version, "");
    EXPECT_EQ(info.Error, "not found");
}

// The version is read again whenever the program's file changes: rebuilt with the same size
// (only its time differs), replaced by a longer one, removed and put back.
TEST(OrvoModules, VersionFollowsTheProgramFile)
{
    TTempDir tmp;
    const std::string prog = tmp / "app/";
    const std::string exe = prog + "OrvoIF";
    const TScopedEnv path("PATH", (tmp / "nothing").c_str());
    // A fresh `info` for each call, so a version can't simply be left over from the call before.
    const auto versionFound = [&]
    {
        TOrvoModuleInfo info;
        LocatorIn(tmp, prog).Locate(info, TOrvoModuleId::omIF, "");
        return info.Version;
    };
    const fs::file_time_type start = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // Writing a file sets its time to now, so each stamp must follow the write. Times counted from
    // one fixed start make "same time" and "one second later" exact, whatever the speed of the
    // run.
    const auto stampAt = [&](int seconds) { fs::last_write_time(exe, start + std::chrono::seconds(seconds)); };
    WriteProgram(exe, std::string("# \x01OrvoFileVersion=1.0.1\x01"));
    stampAt(0);
    EXPECT_EQ(versionFound(), "1.0.1");
    EXPECT_EQ(versionFound(), "1.0.1");
    // "1.0.2" is as long as "1.0.1", so the size stays equal and only the stamp, one second later,
    // gives the change away.
    WriteProgram(exe, std::string("# \x01OrvoFileVersion=1.0.2\x01"));
    stampAt(1);
    EXPECT_EQ(versionFound(), "1.0.2");
    // The reverse case: the stamp stays at second 1, but "1.0.30" makes the file one byte longer.
    WriteProgram(exe, std::string("# \x01OrvoFileVersion=1.0.30\x01"));
    stampAt(1);
    EXPECT_EQ(versionFound(), "1.0.30");
    fs::remove(exe);
    EXPECT_EQ(versionFound(), "");
    // Content, size and stamp now equal those of the second build, after two other states came
    // between. The version must be that of the file on disk, not 1.0.30 or the empty one.
    WriteProgram(exe, std::string("# \x01OrvoFileVersion=1.0.2\x01"));
    stampAt(1);
    EXPECT_EQ(versionFound(), "1.0.2");
}

TEST(OrvoModules, DevelopmentTreeAncestors)
{
    TTempDir tmp;
    const std::string tree = tmp / "tree/";
    orvo::testing::WriteTextFile(tree + "placeholder", "");
    fs::create_directories(tree + "cmake");
    orvo::testing::WriteTextFile(tree + kDevTreeMarker, "");
    // The climb is limited: from `fifth` the tree is five levels up and still found, from `sixth`
    // it is six and no longer reached.
    const std::string fifth = tree + "1/2/3/4/5/";
    const std::string sixth = tree + "1/2/3/4/5/6/";
    fs::create_directories(sixth);
    EXPECT_EQ(FindDevRoot(tree), tree);
    EXPECT_EQ(FindDevRoot(fifth), tree);
    EXPECT_EQ(FindDevRoot(sixth), "");
    EXPECT_EQ(FindDevRoot("/"), "");

    const TScopedEnv path("PATH", nullptr);
    // The build folder carries the processor architecture, so the path is put together at run time
    // to match the machine.
    WriteProgram(tree + "OrvoAnalyser_Linux/OrvoRoddier/build/" + framework::CpuArchName() + "-gtk2/OrvoRoddier");
    TOrvoModuleInfo info;
    LocatorIn(tmp, fifth).Locate(info, TOrvoModuleId::omRoddier, "");
    EXPECT_EQ(info.FoundBy, TOrvoFoundBy::ofDevelopment);
    LocatorIn(tmp, sixth).Locate(info, TOrvoModuleId::omRoddier, "");
    EXPECT_EQ(info.Error, "not found");
    // A DevRoot set by hand replaces the climb, so the same program folder that failed above now
    // succeeds. It is given without a closing slash.
    TOrvoModuleLocator given = LocatorIn(tmp, sixth);
    given.DevRoot = tmp / "tree";
    given.Locate(info, TOrvoModuleId::omRoddier, "");
    EXPECT_EQ(info.FoundBy, TOrvoFoundBy::ofDevelopment);
}

TEST(OrvoModules, FindOnPathNeverTakesTheCurrentFolder)
{
    TTempDir tmp;
    WriteProgram(tmp / "here/OrvoIF");
    WriteProgram(tmp / "bin/OrvoIF");
    // The current folder belongs to the whole process. It is put back at the end, before the
    // scratch folder goes, and the checks between are EXPECT so that a failure does not skip that
    // step.
    const std::string oldDir = fs::current_path().string();
    fs::current_path(tmp / "here");
    {
        // By Unix custom an empty PATH entry means the current folder, which holds an OrvoIF here.
        // The search must pass over it and take the one in bin.
        const TScopedEnv path("PATH", (":" + tmp / "bin").c_str());
        EXPECT_EQ(FindOnPath("OrvoIF"), tmp / "bin/OrvoIF");
    }
    // The casts give the braced list one element type; a bare nullptr among strings would not
    // compile. Null leaves PATH unset.
    for (const char* path : {static_cast<const char*>(""), ":", "::", static_cast<const char*>(nullptr)})
    {
        const TScopedEnv env("PATH", path);
        EXPECT_EQ(FindOnPath("OrvoIF"), "") << (path ? path : "(unset)");
    }
    {
        // One entry far longer than a Linux path may be; it has to count as a miss.
        const TScopedEnv env("PATH", std::string(100000, 'x').c_str());
        EXPECT_EQ(FindOnPath("OrvoIF"), "");
    }
    EXPECT_EQ(FindOnPath("./OrvoIF"), "./OrvoIF"); // a path is used as given
    fs::current_path(oldDir);
}

// --- The sky simulator, from a copy of this program in a scratch folder ----------------------

namespace
{

// True once the process is gone or only waits to be reaped (a zombie).
bool Ended(int32_t pid)
{
    // The line reads "pid (name) state ...". The name may itself hold spaces and brackets, so the
    // last ")" is searched, and the state letter stands two characters after it. A vanished
    // process gives no ")" and counts as ended.
    const std::string stat = orvo::testing::ReadTextFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

// Ends a simulator with a bounded wait.
void StopByPid(int32_t pid)
{
    kill(pid, SIGTERM);
    // At most 200 waits of 10 ms, about two seconds, before the hard kill. Nothing is reaped here,
    // which is why a zombie must count as ended.
    for (int i = 0; i < 200 && !Ended(pid); ++i)
        usleep(10000);
    if (!Ended(pid))
        kill(pid, SIGKILL);
}

// Runs the child case `name` from a copy of this program placed in `folder`.
orvo_test::TToolResult RunCopyIn(const std::string& folder, const std::string& name)
{
    // The name is joined directly, so `folder` must end with a slash.
    const std::string copy = folder + "modules_test";
    fs::copy_file(platform::ExecutablePath(), copy, fs::copy_options::overwrite_existing);
    chmod(copy.c_str(), 0755);
    // The variable turns the selected child case from skipped into running.
    return orvo_test::RunTool({copy, "--gtest_filter=OrvoModulesChild." + name}, {"ORVO_MODULES_CHILD=1"}, 60000);
}

bool IsChild()
{
    return platform::GetEnv("ORVO_MODULES_CHILD").has_value();
}

} // namespace

TEST(OrvoModulesChild, StartsTwoAndPrunes)
{
    if (!IsChild())
        GTEST_SKIP() << "runs only as the child of the simulator tests";
    const std::string dir = framework::ProgramDir();
    ASSERT_EQ(FindSkySimExe(""), dir + "OrvoSkySim");
    std::string error;
    // The fake simulator records its arguments, one per line, then waits to be stopped.
    ASSERT_TRUE(StartSkySim({"--minimized", "a b", "q\"uote", "new\nline"}, error)) << error;
    ASSERT_TRUE(StartSkySim({"--setup"}, error)) << error;
    EXPECT_EQ(SkySimProcessCount(), 2);
    // Let the first one record its arguments before it is stopped.
    for (int i = 0; i < 500 && orvo::testing::ReadTextFile(dir + "args.txt").find("line\n") == std::string::npos; ++i)
        usleep(10000);
    const auto ids = SkySimProcessIds();
    // Leaves a zombie, since this process is the parent and has not waited for it yet.
    StopByPid(ids[0]);
    // Starting drops ended simulators first: two, less the stopped one, plus this one gives two.
    ASSERT_TRUE(StartSkySim({}, error)) << error;
    EXPECT_EQ(SkySimProcessCount(), 2); // the ended one was dropped and reaped
    EXPECT_FALSE(platform::QueryFileInfo("/proc/" + std::to_string(ids[0])).exists); // reaped, no zombie
    // The parent test reads these lines to find the processes it must stop.
    for (int32_t pid : SkySimProcessIds())
        std::printf("simulator pid %d\n", pid);
}

TEST(OrvoModulesChild, NotFoundOrNotStartable)
{
    if (!IsChild())
        GTEST_SKIP() << "runs only as the child of the simulator tests";
    std::string error;
    EXPECT_FALSE(StartSkySim({}, error));
    // The parent runs this case twice, first with nothing beside the copy and then with a folder
    // of that name, so the expected message is chosen from what is on disk.
    const std::string exe = platform::ExpandFileName(platform::ExecutablePath());
    if (platform::QueryFileInfo(framework::ProgramDir() + "OrvoSkySim").isDirectory)
        EXPECT_EQ(error, "not an executable file: " + framework::ProgramDir() + "OrvoSkySim");
    else
        EXPECT_EQ(error, "OrvoSkySim not found beside " + exe);
}

TEST(OrvoModules, SkySimStartsFromTheProgramFolder)
{
    TTempDir tmp;
    const std::string args = tmp / "args.txt";
    // The simulator must not hold this program's output pipe open while it waits.
    WriteProgram(tmp / "OrvoSkySim", "printf '%s\\n' \"$@\" >> '" + args + "'\nexec sleep 30 >/dev/null 2>&1");
    const auto run = RunCopyIn(tmp.Path(), "StartsTwoAndPrunes");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    // The simulators outlive the program that started them; stop them here.
    int stopped = 0;
    for (size_t at = run.Output.find("simulator pid "); at != std::string::npos;
         at = run.Output.find("simulator pid ", at + 1))
    {
        // 14 is the length of "simulator pid ", so the number starts right behind it.
        StopByPid(std::atoi(run.Output.c_str() + at + 14));
        ++stopped;
    }
    EXPECT_EQ(stopped, 2);
    // Searched and not compared whole, because the other two simulators append to the same file.
    // The order shows that spaces, quotes and line breaks reach the program as single arguments.
    const std::string recorded = orvo::testing::ReadTextFile(args);
    EXPECT_NE(recorded.find("--minimized\na b\nq\"uote\nnew\nline\n"), std::string::npos) << recorded;
}

TEST(OrvoModules, SkySimMissingOrNotStartable)
{
    TTempDir tmp;
    auto run = RunCopyIn(tmp.Path(), "NotFoundOrNotStartable");
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    fs::create_directories(tmp / "OrvoSkySim"); // a folder counts as found (a bundle) but cannot start
    run = RunCopyIn(tmp.Path(), "NotFoundOrNotStartable");
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
}

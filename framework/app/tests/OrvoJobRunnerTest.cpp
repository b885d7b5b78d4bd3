// The job runner with hooks that stand for a program: the contract's course with each outcome,
// a stop at each stage, raising hooks; the settings every program keeps alike; the self-test frame.
#include "framework/app/OrvoJobRunner.h"

#include "framework/app/OrvoAppSettings.h"
#include "framework/app/OrvoWindowFrame.h"
#include "framework/runtime/OrvoContract.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "testing/OrvoTesting.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace framework;
using namespace orvo::testing;

namespace
{

// One stage of a job and what it does there.
enum class TStage
{
    None,
    Open,
    Analyse,
    Write
};

struct TJobCase
{
    const char* Name;
    TStage FailAt = TStage::None;  // the hook answers false
    TStage RaiseAt = TStage::None; // the hook raises
    TStage StopAt = TStage::None;  // the stop file appears during the hook
    int32_t Outcome = coDone;
    const char* Status = "done";     // the phase status.ini ends with
    const char* ResultStatus = "ok"; // result.ini's Status
    const char* Warnings = "";       // the start of result.ini's Warnings
    bool OutOfMemory = false;        // the raise is the allocator's
};

class JobRunner : public ::testing::TestWithParam<TJobCase>
{
protected:
    TTempDir dir;
    std::vector<std::string> stages;

    TJobHooks Hooks(const TOrvoContract& contract)
    {
        const TJobCase& c = GetParam();
        const auto stage = [this, &c, contract](TStage s, const char* name)
        {
            stages.push_back(name);
            if (c.StopAt == s)
                WriteTextFile(contract.OutDir + "stop", "");
            if (c.RaiseAt == s && c.OutOfMemory)
                throw std::bad_alloc();
            if (c.RaiseAt == s)
                throw std::runtime_error(std::string(name) + " raised");
            return c.FailAt != s;
        };
        TJobHooks hooks;
        hooks.OpenSet = [=] { return stage(TStage::Open, "open"); };
        hooks.Analyse = [=] { return stage(TStage::Analyse, "analyse"); };
        hooks.WriteOutputs = [=](std::string& error)
        {
            if (!stage(TStage::Write, "write"))
            {
                error = "disk full";
                return false;
            }
            TOrvoContractResult result = InitContractResult("OrvoTest", "1.0");
            result.Status = "ok";
            return WriteContractResult(contract.OutDir, result, error);
        };
        hooks.FailureText = [] { return std::string(" No interferogram could be analysed. "); };
        hooks.OpenFailureText = [] { return std::string(" File not found: job.set "); };
        return hooks;
    }
};

TEST_P(JobRunner, EndsEachCourseWithItsCodeStatusAndResult)
{
    const TJobCase& c = GetParam();
    TOrvoContract contract = ParseContractArgs({"--job=" + dir.File("job.set"), "--out=" + dir.File("out"), "--batch"});
    ASSERT_TRUE(contract.Active);
    // An old result never survives a new run.
    std::filesystem::create_directories(contract.OutDir);
    WriteTextFile(contract.OutDir + "result.ini", "[Result]\nStatus=ok\n");
    PrepareJobFolder(contract);
    EXPECT_FALSE(std::filesystem::exists(contract.OutDir + "result.ini"));
    EXPECT_NE(ReadTextFile(contract.OutDir + "status.ini").find("loading"), std::string::npos);

    EXPECT_EQ(RunBatchJob(contract, "OrvoTest", "1.0", Hooks(contract)), c.Outcome);
    EXPECT_NE(ReadTextFile(contract.OutDir + "status.ini").find(std::string("=") + c.Status), std::string::npos)
        << ReadTextFile(contract.OutDir + "status.ini");
    TOrvoContractResult result;
    ReadContractResult(contract.OutDir, result);
    EXPECT_EQ(result.Status, c.ResultStatus);
    // "@" stands for the job's set file.
    const std::string warnings = platform::ReplaceAll(c.Warnings, "@", contract.JobFile);
    EXPECT_EQ(result.Warnings.rfind(warnings, 0), 0u) << result.Warnings;
    // A stage after a stop or a failure never runs.
    const std::vector<std::string> all = {"open", "analyse", "write"};
    for (size_t i = 1; i < stages.size(); ++i)
        EXPECT_EQ(stages[i], all[i]);
}

INSTANTIATE_TEST_SUITE_P(
    Courses, JobRunner,
    ::testing::Values(TJobCase{"Done"},
                      // The reader's reason follows the file, as a raise's text does.
                      TJobCase{"SetNotOpened", TStage::Open, TStage::None, TStage::None, coSetNotOpened, "failed",
                               "failed", "set not opened: @ (File not found: job.set)"},
                      TJobCase{"OpenRaises", TStage::None, TStage::Open, TStage::None, coSetNotOpened, "failed",
                               "failed", "set not opened: @ (open raised)"},
                      TJobCase{"AnalysisFailed", TStage::Analyse, TStage::None, TStage::None, coAnalysisFailed,
                               "failed", "failed", "No interferogram could be analysed."},
                      TJobCase{"AnalyseRaises", TStage::None, TStage::Analyse, TStage::None, coAnalysisFailed, "failed",
                               "failed", "analyse raised"},
                      TJobCase{"AnalysisRunsOutOfMemory", TStage::None, TStage::Analyse, TStage::None, coAnalysisFailed,
                               "failed", "failed", "not enough memory", true},
                      TJobCase{"OutputsNotWritten", TStage::Write, TStage::None, TStage::None, coOutputsNotWritten,
                               "failed", "failed", "outputs not written: disk full"},
                      TJobCase{"WriteRaises", TStage::None, TStage::Write, TStage::None, coOutputsNotWritten, "failed",
                               "failed", "outputs not written: write raised"},
                      TJobCase{"StopWhileOpening", TStage::None, TStage::None, TStage::Open, coStopped, "stopped",
                               "stopped"},
                      TJobCase{"StopWhileAnalysing", TStage::Analyse, TStage::None, TStage::Analyse, coStopped,
                               "stopped", "stopped"}),
    [](const ::testing::TestParamInfo<TJobCase>& info) { return std::string(info.param.Name); });

TEST(JobRunnerStop, TheWindowsStopAndAStopFileBeforeTheStartStopTheJob)
{
    TTempDir dir;
    TOrvoContract contract = ParseContractArgs({"--job=" + dir.File("job.set"), "--out=" + dir.File("out"), "--batch"});
    PrepareJobFolder(contract);
    int opened = 0;
    TJobHooks hooks;
    hooks.OpenSet = [&] { return ++opened > 0; };
    hooks.StopRequested = [] { return true; };
    EXPECT_EQ(RunBatchJob(contract, "OrvoTest", "1.0", hooks), coStopped);
    hooks.StopRequested = nullptr;
    WriteTextFile(contract.OutDir + "stop", "");
    EXPECT_EQ(RunBatchJob(contract, "OrvoTest", "1.0", hooks), coStopped);
    EXPECT_EQ(opened, 0);
    // The watch of a long analysis sees the file at once, then no more than once a second.
    TContractStopWatch watch;
    EXPECT_TRUE(watch.StopDue(contract));
    EXPECT_FALSE(watch.StopDue(contract));
    contract.Batch = false;
    TContractStopWatch setupWatch;
    EXPECT_FALSE(setupWatch.StopDue(contract));
}

// The watch tells why a stop is due: the end of the parent process, or the stop file, which
// wins when both hold (the controller's file is left as it wrote it).
TEST(JobRunnerStop, TheWatchTellsAParentsEndFromTheStopFile)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child); // the pid of a process that has ended
    for (const bool stopFile : {false, true})
    {
        SCOPED_TRACE(stopFile ? "stop file" : "parent only");
        TTempDir dir;
        TOrvoContract contract = ParseContractArgs({"--job=" + dir.File("job.set"), "--out=" + dir.File("out"),
                                                    "--batch", "--parent-pid=" + std::to_string(child)});
        PrepareJobFolder(contract);
        if (stopFile)
            WriteTextFile(contract.OutDir + "stop", "");
        TContractStopWatch watch;
        EXPECT_FALSE(watch.ParentEnded());
        EXPECT_TRUE(watch.StopDue(contract));
        EXPECT_EQ(watch.ParentEnded(), !stopFile);
    }
    // A parent that lives: no stop.
    TTempDir dir;
    TOrvoContract contract = ParseContractArgs({"--job=" + dir.File("job.set"), "--out=" + dir.File("out"), "--batch",
                                                "--parent-pid=" + std::to_string(getpid())});
    PrepareJobFolder(contract);
    TContractStopWatch watch;
    EXPECT_FALSE(watch.StopDue(contract));
    EXPECT_FALSE(watch.ParentEnded());
}

// The phase each stage sees: "analysing" at 30 once the set is open, or (OrvoRonchi) at 10 before
// the set is opened.
TEST(JobRunnerPhases, AnalysingBeforeOrAfterTheOpening)
{
    for (const bool before : {false, true})
    {
        TTempDir dir;
        const TOrvoContract contract =
            ParseContractArgs({"--job=" + dir.File("job.set"), "--out=" + dir.File("out"), "--batch"});
        PrepareJobFolder(contract);
        const auto phase = [&]
        {
            const platform::TMemIniFile status(contract.OutDir + "status.ini");
            return status.ReadString("Status", "Phase", "") + " " + status.ReadString("Status", "Percent", "");
        };
        std::vector<std::string> seen;
        TJobHooks hooks;
        hooks.AnalysingBeforeOpen = before;
        hooks.OpenSet = [&]
        {
            seen.push_back(phase());
            return true;
        };
        hooks.Analyse = [&]
        {
            seen.push_back(phase());
            return true;
        };
        hooks.WriteOutputs = [&](std::string& error)
        {
            seen.push_back(phase());
            TOrvoContractResult result = InitContractResult("OrvoTest", "1.0");
            result.Status = "ok";
            return WriteContractResult(contract.OutDir, result, error);
        };
        EXPECT_EQ(RunBatchJob(contract, "OrvoTest", "1.0", hooks), coDone);
        const std::vector<std::string> expected =
            before ? std::vector<std::string>{"analysing 10", "analysing 10", "writing 90"}
                   : std::vector<std::string>{"loading 0", "analysing 30", "writing 90"};
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(phase(), "done 100");
    }
}

// The outputs of every analyser (its protocol, its wavefront map and a result.ini that names
// them) written, and then the output folder taken away before the job ends: removed, renamed or
// replaced by a file (result.ini's writer makes a removed folder again), or one named file
// removed, or status.ini unable to say "done" (a full disk). The job is never done: it ends as
// "outputs not written" (exit code 3) with the missing file named.
TEST(JobRunnerOutputs, AJobWhoseOutputsAreGoneIsNotDone)
{
    namespace fs = std::filesystem;
    struct TVanish
    {
        const char* name;
        const char* missing; // the file the reason names
        std::function<void(const std::string& out)> take;
    };
    const auto folderOf = [](const std::string& out) { return out.substr(0, out.size() - 1); };
    const TVanish vanishes[] = {
        {"folder removed", "protocol.txt", [](const std::string& out) { fs::remove_all(out); }},
        {"folder renamed", "protocol.txt",
         [&](const std::string& out) { fs::rename(folderOf(out), folderOf(out) + ".moved"); }},
        {"folder replaced by a file", "result.ini",
         [&](const std::string& out)
         {
             fs::remove_all(out);
             WriteTextFile(folderOf(out), "x");
         }},
        {"wavefront removed", "wavefront.wft", [](const std::string& out) { fs::remove(out + "wavefront.wft"); }},
        {"status.ini cannot be written", "status.ini",
         [](const std::string& out)
         {
             fs::remove(out + "status.ini");
             fs::create_directories(out + "status.ini/full");
         }},
    };
    for (const char* module : {"OrvoIF", "OrvoFoucault", "OrvoRonchi", "OrvoSHartman", "OrvoRoddier"})
        for (const TVanish& v : vanishes)
        {
            SCOPED_TRACE(std::string(module) + ", " + v.name);
            TTempDir dir;
            const TOrvoContract contract =
                ParseContractArgs({"--job=" + dir.File("job.set"), "--out=" + dir.File("out"), "--batch"});
            PrepareJobFolder(contract);
            const std::string& out = contract.OutDir;
            bool resultTaken = false;
            TJobHooks hooks;
            hooks.OpenSet = [] { return true; };
            hooks.Analyse = [] { return true; };
            // As the analysers write them: the protocol and the map, which may go unnoticed, then
            // result.ini, whose folder is made again when it is missing.
            hooks.WriteOutputs = [&](std::string& /*error*/)
            {
                WriteTextFile(out + "protocol.txt", "RMS [nm] 10\n");
                WriteTextFile(out + "wavefront.wft", "map\n");
                const bool folderTaken = std::string(v.name).rfind("folder", 0) == 0;
                if (folderTaken)
                    v.take(out);
                TOrvoContractResult result = AnalysedJobResult(module, "1.0", contract.JobFile);
                std::string ignored;
                WriteContractResult(out, result, ignored);
                if (!folderTaken)
                    v.take(out);
                resultTaken = true;
                return true; // what a writer says that does not look at its files
            };
            EXPECT_EQ(RunBatchJob(contract, module, "1.0", hooks), coOutputsNotWritten);
            EXPECT_TRUE(resultTaken);
            TOrvoContractResult result;
            if (ReadContractResult(out, result))
            {
                EXPECT_EQ(result.Status, "failed");
                EXPECT_EQ(result.Warnings.rfind("outputs not written: ", 0), 0u) << result.Warnings;
                EXPECT_NE(result.Warnings.find(out + v.missing), std::string::npos) << result.Warnings;
            }
            if (fs::is_regular_file(out + "status.ini"))
            {
                const platform::TMemIniFile status(out + "status.ini");
                EXPECT_EQ(status.ReadString("Status", "Phase", ""), "failed");
            }
        }
}

TEST(ProgramSettings, KeepTheSharedAndTheProgramsKeys)
{
    TTempDir dir;
    TScopedEnv config("ORVO_CONFIG_DIR", (dir.Path() + "config/").c_str());
    TAppSettingsFile settings("OrvoTest", "Former.ini", dir.Path() + "program/");
    settings.LastDir = "/data/igrams/";
    settings.Maximized = true;
    settings.Save([](platform::TMemIniFile& ini) { ini.WriteString("Optics", "WavelengthNm", "532"); });
    TAppSettingsFile back("OrvoTest", "Former.ini", dir.Path() + "program/");
    std::string wavelength;
    back.Load([&](platform::TMemIniFile& ini) { wavelength = ini.ReadString("Optics", "WavelengthNm", ""); });
    EXPECT_EQ(back.FileName(), dir.Path() + "config/OrvoTest.cfg");
    EXPECT_EQ(back.LastDir, "/data/igrams/");
    EXPECT_TRUE(back.Maximized);
    EXPECT_EQ(wavelength, "532");
}

TEST(ProgramSettings, FileOfEachProgramWithItsLegacyCopies)
{
    TTempDir dir;
    TScopedEnv config("ORVO_CONFIG_DIR", (dir.Path() + "config/").c_str());
    const std::string legacy = dir.Path() + "program/";
    std::filesystem::create_directories(legacy);
    WriteTextFile(legacy + "Dunsefa.ini", "[Main]\nFrom=former\n");
    WriteTextFile(legacy + "OrvoIF.ini", "[Main]\nFrom=own\n");
    WriteTextFile(legacy + "Bellmora.ini", "[Main]\nFrom=former\n");
    // The program's own .ini wins over its former name; each program keeps its own file.
    const struct
    {
        const char* Program;
        const char* Legacy;
        const char* From;
    } cases[] = {{"OrvoFoucault", "Dunsefa.ini", "former"}, {"OrvoIF", "Bellmora.ini", "own"}};
    for (const auto& c : cases)
    {
        const std::string file = ProgramSettingsFileName(c.Program, c.Legacy, legacy);
        EXPECT_EQ(file, dir.Path() + "config/" + c.Program + ".cfg");
        EXPECT_NE(ReadTextFile(file).find(std::string("From=") + c.From), std::string::npos) << c.Program;
    }
    // An existing settings file is kept.
    WriteTextFile(dir.Path() + "config/OrvoIF.cfg", "[Main]\nFrom=kept\n");
    EXPECT_NE(ReadTextFile(ProgramSettingsFileName("OrvoIF", "Bellmora.ini", legacy)).find("kept"), std::string::npos);
    // A configuration folder that cannot be made: no file, the program runs on its defaults.
    WriteTextFile(dir.Path() + "blocked", "");
    TScopedEnv blocked("ORVO_CONFIG_DIR", (dir.Path() + "blocked/config/").c_str());
    EXPECT_EQ(ProgramSettingsFileName("OrvoIF", "Bellmora.ini", legacy), "");
}

TEST(SelfTestFrame, TextIsSplitStrictlyAndWithoutAFolderGetsAPerUserOne)
{
    TTempDir dir;
    TScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().c_str());
    const struct
    {
        const char* Text;
        const char* Set;
        const char* Out; // "" = a new folder in the runtime folder
        const char* Printer;
    } cases[] = {
        {"a.ifset;/x/out;PDF", "a.ifset", "/x/out/", "PDF"},
        {" a b.ifset ; /x/o u t/ ; My Printer ", "a b.ifset", "/x/o u t/", "My Printer"},
        {"\"q;/x\";/y", "\"q", "/x\"/", "/y"}, // no quote handling
        {"a.ifset", "a.ifset", "", ""},
        {"a.ifset;;P", "a.ifset", "", "P"},
        {";;;", "", "", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases)
    {
        const TTestSetText t = SplitTestSetText(c.Text, "orvoif-test-");
        EXPECT_EQ(t.SetFile, c.Set) << c.Text;
        EXPECT_EQ(t.PrinterName, c.Printer) << c.Text;
        if (*c.Out)
            EXPECT_EQ(t.OutDir, c.Out) << c.Text;
        else
        {
            EXPECT_EQ(t.OutDir.rfind(dir.Path() + "orvoif-test-", 0), 0u) << t.OutDir;
            EXPECT_TRUE(std::filesystem::is_directory(t.OutDir)) << t.OutDir;
        }
    }
    // Two runs never share a folder; without a runtime folder it lies in the configuration folder.
    EXPECT_NE(SplitTestSetText("a", "p-").OutDir, SplitTestSetText("a", "p-").OutDir);
    TScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
    TScopedEnv config("ORVO_CONFIG_DIR", (dir.Path() + "config/").c_str());
    EXPECT_EQ(CreatePrivateTempFolder("p-").rfind(dir.Path() + "config/p-", 0), 0u);
}

TEST(SelfTestFrame, LogsTheStepsAndARaiseFailsTheTest)
{
    TTempDir dir;
    const struct
    {
        const char* Name;
        int32_t SetBefore; // what a step set before the raise; coDone: nothing
        bool Raise;
        int32_t Outcome;
    } cases[] = {{"passes", coDone, false, coDone},
                 {"raises", coDone, true, coAnalysisFailed},
                 {"raises-after-own-outcome", 4, true, 4}};
    for (const auto& c : cases)
    {
        const std::string out = dir.Path() + c.Name + "/";
        TSelfTestHooks hooks;
        hooks.Run = [&](const TTestSetText& test, std::vector<std::string>& log, int32_t& outcome)
        {
            EXPECT_EQ(test.SetFile, "a.set");
            log.push_back("step");
            outcome = c.SetBefore;
            if (c.Raise)
                throw std::runtime_error("picture not written");
        };
        hooks.Finish = [](std::vector<std::string>& log) { log.push_back("end"); };
        EXPECT_EQ(RunSelfTestFrame("a.set;" + out, "p-", "status.txt", hooks), c.Outcome) << c.Name;
        EXPECT_EQ(ReadTextFile(out + "status.txt"),
                  c.Raise ? "step\r\npicture not written\r\nend\r\n" : "step\r\nend\r\n")
            << c.Name;
    }
    // A folder that cannot be made: the status says why, nothing runs.
    WriteTextFile(dir.Path() + "blocked", "");
    std::string status;
    TSelfTestHooks hooks;
    hooks.SetStatus = [&](const std::string& text) { status = text; };
    hooks.Run = [](const TTestSetText&, std::vector<std::string>&, int32_t&) { ADD_FAILURE() << "ran"; };
    EXPECT_EQ(RunSelfTestFrame("a.set;" + dir.Path() + "blocked/out", "p-", "status.txt", hooks), coSetNotOpened);
    EXPECT_NE(status.find("blocked/out"), std::string::npos) << status;
}

} // namespace

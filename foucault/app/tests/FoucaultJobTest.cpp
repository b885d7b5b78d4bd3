// OrvoFoucault under the suite controller's contract, played by this test: sets of the engine's
// generator written as .foucaultset files, the program run as a batch, setup or self-test job
// (offscreen, every run with a bounded wait), its exit code, status.ini, result.ini and outputs.
#include "foucault/app/FoucaultWindowRules.h"
#include "foucault/engine/FoucaultSet.h"
#include "foucault/engine/tests/FoucaultTestFits.h"
#include "foucault/engine/tests/FoucaultTruth.h"
#include "framework/runtime/OrvoContract.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "platform/os/Process.h"
#include "testing/OrvoRecorded.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <thread>

using namespace orvo::testing;
using namespace foucault;

namespace
{

const std::string Program = ORVO_FOUCAULT_PROGRAM;

std::string WriteSet(const TTempDir& dir, const std::string& name, const std::string& generatorCase)
{
    const foucault_test::TCaseData d = foucault_test::Data(foucault_test::Case(generatorCase));
    TFoucaultMeasurement m = DefaultFoucaultMeasurement();
    m.Title = "job mirror";
    m.Mirror = d.Mirror;
    m.Zones = d.Zones;
    m.Runs = d.Runs;
    const std::string file = dir.File(name);
    SaveFoucaultSet(m, file);
    return file;
}

TToolResult RunProgram(const TTempDir& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {Program};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(argv, {"ORVO_CONFIG_DIR=" + dir.Path()}, 60000);
}

// A Foucaultgram series of the renderer as FITS files: `count` images of `size` pixels; with
// `dark`, a dark frame of zeros is subtracted from each (the images stay what they are).
std::string WriteImageSeries(const TTempDir& dir, int32_t size, int32_t count, bool dark = false)
{
    TSynthMirror synth;
    synth.ActualConic = -0.8;
    synth.ImageSize = size;
    synth.PupilRadiusPx = 0.4 * size;
    TFoucaultMeasurement m = DefaultFoucaultMeasurement();
    m.Mirror = synth.Mirror;
    MakeEqualAreaZones(m.Zones, 6, synth.Mirror.DiameterMm, 10);
    m.Runs.clear();
    for (int32_t k = 0; k < count; ++k)
    {
        const double knife = -0.2 + 2.4 * k / (count - 1);
        TDoubleImage image;
        RenderSynthFoucaultgram(image, synth, knife, 0);
        TFoucaultImageItem item;
        item.FileName = dir.File("knife " + std::to_string(k) + ".fits");
        item.KnifeMm = knife;
        foucault_test::WriteFits(item.FileName, image);
        m.Images.push_back(std::move(item));
    }
    if (dark)
    {
        TDoubleImage zeros(size, size, 0.0);
        const std::string file = dir.File("dark.fits");
        foucault_test::WriteFits(file, zeros);
        m.DarkFrame.Enabled = true;
        m.DarkFrame.Files[framework::TOrvoCalibKind::ockDark] = {file};
    }
    const std::string file = dir.File("series.foucaultset");
    SaveFoucaultSet(m, file);
    return file;
}

// The outputs of a job that do not depend on the day or the folder, each headed by its name: the
// protocol without its date line, result.ini without its time and set, and the wavefront file by
// its map figures (compared by what they mean, testing/OrvoRecorded.h).
std::string JobOutputRecord(const std::string& out)
{
    std::string record;
    auto keep = [&](const std::string& file, std::initializer_list<const char*> dropped)
    {
        record += "== " + file + "\n";
        const std::string text = ReadTextFile(out + file);
        size_t start = 0;
        while (start < text.size())
        {
            size_t end = text.find('\n', start);
            end = end == std::string::npos ? text.size() : end + 1;
            const std::string line = text.substr(start, end - start);
            bool drop = false;
            for (const char* prefix : dropped)
                drop = drop || line.rfind(prefix, 0) == 0;
            if (!drop)
                record += line;
            start = end;
        }
    };
    keep("protocol.txt", {"Date:"});
    keep("result.ini", {"Time=", "Set="});
    record += "== wavefront.wft\n" + orvo::testing::WftRecord("wavefront.wft", ReadTextFile(out + "wavefront.wft"));
    return record;
}

TEST(FoucaultJob, BatchJobWritesTheContractFiles)
{
    TTempDir dir;
    const std::string set = WriteSet(dir, "Spiegel für 8 Zoll.foucaultset", "astig_moving");
    const std::string out = dir.File("out dir/");
    const TToolResult run =
        RunProgram(dir, {"--batch", "--job=" + set, "--out=" + out, "--parent-pid=" + std::to_string(getpid())});
    ASSERT_FALSE(run.TimedOut) << run.Output;
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    platform::TMemIniFile status(out + "status.ini");
    EXPECT_EQ(status.ReadString("Status", "Phase", status.ReadString("Job", "Phase", "")), "done")
        << ReadTextFile(out + "status.ini");
    framework::TOrvoContractResult result;
    ASSERT_TRUE(framework::ReadContractResult(out, result)) << ReadTextFile(out + "result.ini");
    EXPECT_EQ(result.Status, "ok");
    EXPECT_EQ(result.Module, "OrvoFoucault");
    EXPECT_EQ(result.Wft, "wavefront.wft");
    EXPECT_EQ(result.Protocol, "protocol.txt");
    // The totals with the astigmatism, as the engine gives them for the same data.
    TFoucaultMeasurement m;
    std::string error;
    ASSERT_TRUE(LoadFoucaultSet(set, m, error)) << error;
    const TFoucaultResult r = EvaluateFoucault(m.Mirror, m.Zones, m.Runs);
    ASSERT_TRUE(r.AstigValid);
    EXPECT_NEAR(result.RmsNm, r.TotalRmsNm, 1e-6 * std::max(1.0, r.TotalRmsNm));
    EXPECT_NEAR(result.PvNm, r.TotalPvNm, 1e-6 * std::max(1.0, r.TotalPvNm));
    EXPECT_NEAR(result.Strehl, r.TotalStrehl, 1e-6);
    EXPECT_NEAR(result.RmsUncNm, JobContractResult(r, m.Mirror, "", set).RmsUncNm, 1e-6);
    EXPECT_NE(result.Warnings.find("RMS, PV and Strehl include the astigmatism (PV "), std::string::npos)
        << result.Warnings;
    for (const char* file :
         {"protocol.txt", "wavefront.wft", "protocol_MAP.png", "protocol_PSF.png", "protocol_MTF.png",
          "protocol_PROFILE.png", "protocol_TA.png", "protocol_ZERNIKE.png", "protocol_READINGS.png"})
        EXPECT_TRUE(platform::FileExists(out + file)) << file;
    EXPECT_FALSE(platform::FileExists(out + "protocol_IMAGE.png")) << "no Foucaultgrams in the set";
    const std::string protocol = ReadTextFile(out + "protocol.txt");
    EXPECT_NE(protocol.find("\r\n"), std::string::npos);
}

TEST(FoucaultJob, EveryOutcomeHasItsCode)
{
    struct TCase
    {
        const char* Name;
        int Code;
        const char* Status;
        const char* Warning;
    };
    const TCase cases[] = {{"noset", 2, "failed", "set not opened: "},
                           {"badset", 2, "failed", "set not opened: "},
                           {"analysis", 1, "failed", ""},
                           {"stop", 4, "stopped", ""},
                           {"unwritable", 3, "failed", "outputs not written: "}};
    for (const TCase& c : cases)
    {
        TTempDir dir;
        const std::string out = dir.File("out/");
        std::string set = WriteSet(dir, "m.foucaultset", "parab_moving_8z_3r");
        const std::string name = c.Name;
        if (name == "noset")
            set = dir.File("missing.foucaultset");
        if (name == "badset")
            WriteTextFile(set, "[Mirror]\nDiameterMm=abc\n[Zones]\nCount=-5\n");
        if (name == "analysis")
        {
            TFoucaultMeasurement m = DefaultFoucaultMeasurement();
            m.Runs = {NewReadingRun("empty", int32_t(m.Zones.size()))};
            SaveFoucaultSet(m, set);
        }
        platform::ForceDirectories(out);
        if (name == "stop")
            WriteTextFile(out + "stop", "");
        if (name == "unwritable")
            platform::ForceDirectories(out + "protocol.txt/");
        const TToolResult run = RunProgram(dir, {"--batch", "--job=" + set, "--out=" + out});
        ASSERT_FALSE(run.TimedOut) << c.Name;
        EXPECT_EQ(run.ExitCode, c.Code) << c.Name << "\n" << run.Output;
        framework::TOrvoContractResult result;
        framework::ReadContractResult(out, result);
        EXPECT_EQ(result.Status, c.Status) << c.Name << "\n" << ReadTextFile(out + "result.ini");
        EXPECT_EQ(result.Warnings.rfind(c.Warning, 0), 0u) << c.Name << ": " << result.Warnings;
        EXPECT_NE(result.Status, "ok");
        // status.ini ends with the same reason.
        const platform::TMemIniFile status(out + "status.ini");
        EXPECT_EQ(status.ReadString("Status", "Phase", ""), c.Code == 4 ? "stopped" : "failed") << c.Name;
        if (c.Code != 4)
        {
            EXPECT_EQ(status.ReadString("Status", "Error", ""), result.Warnings) << c.Name;
        }
        // A set that is not opened says why: the reader's reason follows its name.
        if (c.Code == 2)
        {
            EXPECT_EQ(result.Warnings.rfind("set not opened: " + set + " (", 0), 0u) << result.Warnings;
            EXPECT_GT(result.Warnings.size(), set.size() + 20) << result.Warnings;
            EXPECT_EQ(result.Warnings.back(), ')') << result.Warnings;
        }
    }
    // Without an output folder nothing is written.
    TTempDir dir;
    const std::string set = WriteSet(dir, "m.foucaultset", "parab_moving_8z_3r");
    const TToolResult run = RunProgram(dir, {"--batch", "--job=" + set});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_FALSE(platform::FileExists(dir.File("result.ini")));
}

// The series and the single-Foucaultgram job cases of the controller's fixture give the outputs
// recorded from the program before its evaluations ran on a worker.
TEST(FoucaultJob, ImageJobsGiveTheRecordedOutputs)
{
    // Beside each record, its lines that have a reason of their own: the contract's result.ini,
    // the run the fixture's images fill ("Images" for a series, its own name for the single
    // Foucaultgram) and, for the series, its 13 knife readings from -0.2 to 2.2 mm in steps of 0.2.
    const std::vector<std::string> contract = {"Contract=1", "Module=OrvoFoucault", "Status=ok", "Wft=wavefront.wft",
                                               "Protocol=protocol.txt"};
    const std::map<std::string, std::vector<std::string>> own = {
        {"series", {"Zone\tr1\tr2\th\tImages", "Images used: 13, knife readings -0.200 .. 2.200 mm"}},
        {"single", {"Zone\tr1\tr2\th\tsingle Foucaultgram"}}};
    for (const std::string kind : {"series", "single"})
    {
        TTempDir dir;
        const TToolResult fixture = RunTool({ORVO_FOUCAULT_JOB_FIXTURE, kind, dir.Path()});
        ASSERT_EQ(fixture.ExitCode, 0) << fixture.Output;
        const std::string set = ReadTextFile(dir.File("set.txt"));
        const std::string out = dir.File("out/");
        const TToolResult run = RunProgram(dir, {"--batch", "--job=" + set, "--out=" + out});
        ASSERT_EQ(run.ExitCode, 0) << kind << "\n" << run.Output;
        const std::string record = JobOutputRecord(out);
        const std::string golden = SourcePath("foucault/app/tests/golden/job_" + kind + ".txt");
        if (std::getenv("ORVO_WRITE_GOLDEN"))
            WriteTextFile(golden, record);
        EXPECT_EQ(orvo::testing::RecordedFileDifferences(ReadTextFile(golden), record), std::vector<std::string>{})
            << kind;
        std::vector<std::string> lines = contract;
        lines.insert(lines.end(), own.at(kind).begin(), own.at(kind).end());
        EXPECT_EQ(orvo::testing::MissingLines(record, lines), std::vector<std::string>{}) << kind;
        // The fixture renders a mirror of conic -0.8.
        const std::string conic = "Best fit conic constant: ";
        const size_t at = record.find(conic);
        ASSERT_NE(at, std::string::npos) << kind;
        EXPECT_NEAR(std::stod(record.substr(at + conic.size())), -0.8, 0.03) << kind;
    }
}

// The controller's stop file, SIGTERM and the controller's end stop a batch job in the middle of
// the evaluation of the images: code 4, result.ini and status.ini "stopped".
TEST(FoucaultJob, StopFileSigtermOrTheControllersEndStopTheEvaluationOfTheImages)
{
    TTempDir dir;
    // Enough images that the evaluation on one processor outlasts the stop watch's
    // once-a-second look at the stop file and the parent. With calibration frames nothing is
    // evaluated ahead while the job starts: on a loaded machine the work ahead could finish the
    // series before the analysis, leaving no evaluation for the stop to land in.
    const std::string set = WriteImageSeries(dir, 1000, 32, true);
    TScopedEnv config("ORVO_CONFIG_DIR", dir.Path().c_str());
    for (const std::string how : {"stop file", "SIGTERM", "controller's end"})
    {
        const std::string out = dir.File(std::to_string(how.size()) + "/");
        std::string error;
        auto parent = platform::TChildProcess::Spawn("/bin/sleep", {"600"}, dir.Path(), error);
        ASSERT_TRUE(parent) << error;
        // The job on one processor (taskset executes the program in its own process): however
        // many threads it starts, the evaluation takes its whole CPU time and outlasts the look.
        auto child = platform::TChildProcess::Spawn("/usr/bin/taskset",
                                                    {"-c", "0", Program, "--batch", "--job=" + set, "--out=" + out,
                                                     "--parent-pid=" + std::to_string(parent->Pid())},
                                                    dir.Path(), error);
        ASSERT_TRUE(child) << error;
        // The evaluation has begun once the status says "analysing".
        const auto begun = std::chrono::steady_clock::now();
        while (platform::TMemIniFile(out + "status.ini").ReadString("Status", "Phase", "") != "analysing")
        {
            ASSERT_FALSE(child->Ended()) << "the job ended before its analysis";
            ASSERT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(30));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const auto asked = std::chrono::steady_clock::now();
        if (how == "SIGTERM")
            ASSERT_TRUE(child->RequestTerminate());
        else if (how == "stop file")
            WriteTextFile(out + "stop", "");
        else
            ASSERT_TRUE(parent->RequestTerminate() && parent->WaitForEnd(5000));
        ASSERT_TRUE(child->WaitForEnd(30000));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        std::printf("%s: the job ended %.2f s after the stop\n", how.c_str(), seconds);
        EXPECT_EQ(child->ExitCode(), 4) << how;
        framework::TOrvoContractResult result;
        ASSERT_TRUE(framework::ReadContractResult(out, result)) << ReadTextFile(out + "result.ini");
        EXPECT_EQ(result.Status, "stopped") << how;
        EXPECT_EQ(platform::TMemIniFile(out + "status.ini").ReadString("Status", "Phase", ""), "stopped") << how;
        EXPECT_FALSE(platform::FileExists(out + "protocol.txt")) << how;
        if (!parent->Ended())
        {
            parent->RequestTerminate();
            EXPECT_TRUE(parent->WaitForEnd(5000));
        }
    }
}

TEST(FoucaultJob, SetupJobClosesWhenTheControllerEnds)
{
    TTempDir dir;
    const std::string set = WriteSet(dir, "m.foucaultset", "parab_moving_8z_3r");
    std::string error;
    auto parent = platform::TChildProcess::Spawn("/bin/sleep", {"1"}, dir.Path(), error);
    ASSERT_TRUE(parent) << error;
    TScopedEnv config("ORVO_CONFIG_DIR", dir.Path().c_str());
    auto child = platform::TChildProcess::Spawn(
        Program,
        {"--setup", "--job=" + set, "--out=" + dir.File("out/"), "--parent-pid=" + std::to_string(parent->Pid())},
        dir.Path(), error);
    ASSERT_TRUE(child) << error;
    ASSERT_TRUE(parent->WaitForEnd(5000));
    const auto end = std::chrono::steady_clock::now();
    // The window looks for its parent every 2.5 s once it runs; the bound leaves room for the
    // start of the program on a loaded machine, which may come after the parent's end.
    ASSERT_TRUE(child->WaitForEnd(30000));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - end).count(), 20.0);
    EXPECT_EQ(child->ExitCode(), 0);
    // The set was saved back into the job file without a question.
    TFoucaultMeasurement m;
    EXPECT_TRUE(LoadFoucaultSet(set, m, error)) << error;
}

TEST(FoucaultJob, SelfTestWritesItsFiles)
{
    TTempDir dir;
    const std::string set = WriteSet(dir, "m.foucaultset", "astig_moving");
    const std::string out = dir.File("self test/");
    const TToolResult run = RunProgram(dir, {"--test-set=" + set + ";" + out + ";Orvo PDF"});
    ASSERT_FALSE(run.TimedOut);
    EXPECT_EQ(run.ExitCode, 0) << run.Output << ReadTextFile(out + "foucault_gui_status.txt");
    for (const char* file : {"foucault_gui_mirror.png", "foucault_gui_readings.png", "foucault_gui_images.png",
                             "foucault_gui_result.png", "foucault_gui_wavefront.png", "foucault_gui_protocol.txt",
                             "foucault_gui.wft", "foucault_gui_protocol_print.pdf", "foucault_gui_status.txt"})
        EXPECT_TRUE(platform::FileExists(out + file)) << file;
    EXPECT_FALSE(platform::FileExists(out + "foucault_gui_slope.png"));
    EXPECT_NE(ReadTextFile(out + "foucault_gui_status.txt").find("Done: wavefront PV "), std::string::npos);
    const TToolResult text = RunTool({"pdftotext", out + "foucault_gui_protocol_print.pdf", "-"});
    EXPECT_NE(text.Output.find("Foucault"), std::string::npos) << text.Output.substr(0, 400);
    // The self test's protocol equals that of a batch run but for its date line.
    const TToolResult batch = RunProgram(dir, {"--batch", "--job=" + set, "--out=" + dir.File("batch/")});
    ASSERT_EQ(batch.ExitCode, 0) << batch.Output;
    auto withoutDate = [](std::string t)
    {
        std::string kept;
        size_t start = 0;
        while (start < t.size())
        {
            size_t end = t.find('\n', start);
            end = end == std::string::npos ? t.size() : end + 1;
            const std::string line = t.substr(start, end - start);
            if (line.find("Date") == std::string::npos)
                kept += line;
            start = end;
        }
        return kept;
    };
    EXPECT_EQ(withoutDate(ReadTextFile(out + "foucault_gui_protocol.txt")),
              withoutDate(ReadTextFile(dir.File("batch/protocol.txt"))));
    // A set that cannot be opened: code 2 and the reason in the status file.
    const TToolResult bad = RunProgram(dir, {"--test-set=" + dir.File("none.foucaultset") + ";" + dir.File("bad/")});
    EXPECT_EQ(bad.ExitCode, 2) << bad.Output;
    EXPECT_FALSE(ReadTextFile(dir.File("bad/foucault_gui_status.txt")).empty());
}

} // namespace

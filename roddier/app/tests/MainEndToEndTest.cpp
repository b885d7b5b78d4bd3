// OrvoRoddier end to end: one known wavefront per set method, its images made by the generators
// with the truth they compute, is recovered
// - in batch, by the program itself as the controller starts it (exit 0, RmsNm within the
//   analysis's tolerance of the truth, RmsUncNm for the multi-frame series, a .wft that reads
//   back), and
// - in the window, by opening the same set and evaluating it through the same menu entries, which
//   must show the batch's numbers in the labels.
// Methods: a pair registered and not, a multi-frame series of four pairs, a field frame of six
// defocused stars, a multi-plane task of five planes with the focus.
#include "framework/image/FitsSimple.h"
#include "framework/image/OrvoWft.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "roddier/app/MainUnit.h"
#include "roddier/app/MainUnitSet.h"
#include "roddier/field/ui/FullFrameFormUnit.h"
#include "roddier/multiframe/ui/MultiFrameFormUnit.h"
#include "roddier/multiplane/DiffractionDumps.h"
#include "roddier/multiplane/ui/MultiPlaneFormUnit.h"
#include "roddier/multiplane/ui/tests/MultiPlaneFormFixture.h"
#include "roddier/shared/RoddierSetFile.h"
#include "testing/OrvoTesting.h"

#include <QTest>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>

using namespace roddier;
namespace ot = orvo::testing;

namespace
{

const std::string Program = RODDIER_PROGRAM;
const std::string JobCheck = RODDIER_JOB_CHECK;

struct TCase
{
    std::string Name;
    std::string Set;
    double TruthRmsNm = 0;
    double Tolerance = 0;
    TRoddierSetMethod Method = TRoddierSetMethod::smPair;
};

double Tolerance(double truth)
{
    return std::max(5.0, 0.1 * truth);
}

// The set's common sections: the instrument, the solver and the display of the coma, astigmatism
// and spherical terms.
std::string SetHead(const char* method, double defocusMm, double pixelUm, double apertureMm, int32_t order)
{
    return platform::Format(
        "[Set]\r\nFormat=OrvoRoddierSet\r\nVersion=1\r\nMethod=%s\r\n[Instrument]\r\nApertureMm=%s\r\n"
        "FocalLengthMm=1000\r\nPixelSizeUm=%s\r\nWavelengthNm=550\r\nObstructionPct=0\r\nBinning=1\r\n"
        "DefocusMm=%s\r\nDefocusSign=1\r\nDiscDiameterPx=0\r\n[Registration]\r\nEnabled=1\r\nRotateExtra180=1\r\n"
        "MaxShiftPx=10\r\nSubPixelStep=0.05\r\n[Solver]\r\nMode=0\r\nSORIterations=1000\r\nZernikeOrder=%d\r\n"
        "[Display]\r\nKeepTilt=0\r\nKeepDefocus=0\r\nKeepComa=1\r\nKeepAstigmatism=1\r\nKeepSpherical=1\r\n"
        "MapKind=2\r\n",
        {method, FloatToIni(apertureMm), FloatToIni(pixelUm), FloatToIni(defocusMm), order});
}

// `nudge` changes the set's defocus by that relative amount.
TCase PairCase(const ot::TTempDir& dir, const char* kind, const char* nudge = "0")
{
    const std::string folder = dir.File(std::string("pair_") + kind);
    const ot::TToolResult made = ot::RunTool({"/usr/bin/python3", JobCheck, "makeset", folder, kind, nudge});
    EXPECT_EQ(made.ExitCode, 0) << made.Output;
    const double truth = std::stod(ot::ReadTextFile(folder + "/truth_rms.txt"));
    return {std::string("pair ") + kind, ot::ReadTextFile(folder + "/set.txt"), truth, Tolerance(truth),
            TRoddierSetMethod::smPair};
}

TCase MultiFrameCase(const ot::TTempDir& dir)
{
    const std::string series =
        ot::GeneratedDir("roddier/multiframe/ui/tests/mf_series_files.py",
                         {"--defocus", "1.6,1.6,1.6,1.6", "--terms", "2,2,40;4,0,30", "--size", "112", "--turn-extra",
                          "--level", "3000", "--background", "20", "--poisson"});
    const double truth = nlohmann::json::parse(ot::ReadTextFile(series + "/series.json"))["rms_nm"];
    std::string text = SetHead("multiframe", 1.6, 3.76, 200, 4) + "[Images]\r\nCount=8\r\n";
    for (int32_t k = 0; k < 8; ++k)
        text += platform::Format(
            "[Image%d]\r\nFile=%s/%s%d.fits\r\nSide=%s\r\nDefocusMm=%s\r\n",
            {k + 1, series, k % 2 ? "e" : "i", k / 2, k % 2 ? "extra" : "intra", k % 2 ? "1.6" : "-1.6"});
    const std::string set = dir.File("series.roddierset");
    ot::WriteTextFile(set, text);
    return {"multi-frame", set, truth, Tolerance(truth), TRoddierSetMethod::smMultiFrame};
}

TCase FieldCase(const ot::TTempDir& dir)
{
    // Every star has the wavefront of the field centre: astigmatism 40 nm, no coma.
    const std::string field = ot::GeneratedDir("roddier/field/tests/field_gen.py",
                                               {"--cols", "3", "--rows", "2", "--width", "720", "--height", "480",
                                                "--astig-nm", "40", "--coma-nm", "20", "--identical", "--seed", "21"});
    std::string text = SetHead("fullframe", 1.0, 3.76, 200, 4) +
                       "[FullFrame]\r\nMaxStars=6\r\n[Images]\r\nCount=2\r\n" + "[Image1]\r\nFile=" + field +
                       "/intra.fits\r\nSide=intra\r\n[Image2]\r\nFile=" + field + "/extra.fits\r\nSide=extra\r\n";
    // The generator records the EXTRA disc as the camera does: the field analysis turns it itself.
    const std::string set = dir.File("field.roddierset");
    ot::WriteTextFile(set, text);
    return {"field stars", set, 40, Tolerance(40), TRoddierSetMethod::smFullFrame};
}

TCase MultiPlaneCase(const ot::TTempDir& dir)
{
    // Five planes at -0.9, -0.45, 0 (the focus), 0.45 and 0.9 mm of astigmatism 30 nm and coma 25 nm.
    const roddier::testing::TMpCase c = roddier::testing::AstigmatismComaCase({-0.9, -0.45, 0.0, 0.45, 0.9});
    const std::string gen = roddier::testing::GenerateCases({c});
    std::vector<std::string> files;
    for (size_t j = 0; j < 5; ++j)
    {
        framework::TDoubleImage image = roddier::testing::ReadCaseImage(gen, 0, j, c.Planes[j]);
        for (size_t e = 0; e < image.Size(); ++e)
            image.Data()[e] = image.Data()[e] * 1e6 + 100;
        files.push_back(dir.File("plane" + std::to_string(j) + ".fits"));
        WriteFitsDouble(files.back(), image);
    }
    TDiffractionTaskData task = roddier::testing::SmallTask(files);
    for (size_t j = 0; j < 5; ++j)
        task.Planes[j].PositionMm = c.Planes[j].ZMm;
    const std::string taskFile = dir.File("five.mpd");
    WriteTaskFile(task, taskFile);
    const std::string head = SetHead("multiplane", 0.9, 3.76, 100, 3);
    const std::string set = dir.File("planes.roddierset");
    ot::WriteTextFile(set, head);
    platform::TMemIniFile setIni(set);
    ImportMultiPlaneTaskIntoSet(taskFile, setIni, platform::ExtractFilePath(set));
    setIni.UpdateFile();
    const double truth = std::hypot(30.0, 25.0);
    return {"multi-plane", set, truth, Tolerance(truth), TRoddierSetMethod::smMultiPlane};
}

double FirstNumber(const std::string& text)
{
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("(-?[0-9]+\\.[0-9]+)")))
        return std::nan("");
    return std::stod(m[1]);
}

// The analysis windows driven as a user would: Analyze (Detect first for the field), Calculate.
void DriveTheWindows(TMainForm& form)
{
    form.ShowModalHook = [](QDialog& d)
    {
        if (auto* mf = dynamic_cast<TMultiFrameForm*>(&d))
        {
            QTest::mouseClick(mf->btnAnalyze, Qt::LeftButton);
            return mf->ResultAvailable ? int(QDialog::Accepted) : int(QDialog::Rejected);
        }
        if (auto* ff = dynamic_cast<TFullFrameForm*>(&d))
        {
            ff->btnDetectClick();
            ff->btnAnalyzeClick();
            return ff->HasResults ? int(QDialog::Accepted) : int(QDialog::Rejected);
        }
        if (auto* mp = dynamic_cast<TMultiPlaneForm*>(&d))
        {
            mp->btnCalculateClick();
            if (!QTest::qWaitFor([&] { return !mp->Running(); }, 120000))
            {
                ADD_FAILURE() << "the multi-plane calculation did not finish within 120 s";
                return int(QDialog::Rejected);
            }
            return mp->ResultValid ? int(QDialog::Accepted) : int(QDialog::Rejected);
        }
        return d.exec();
    };
}

// The window's road: the set opened, then the method's menu entry.
void EvaluateInTheWindow(TMainForm& form, const TCase& c)
{
    DriveTheWindows(form);
    form.OpenSetByPath(c.Set);
    switch (c.Method)
    {
    case TRoddierSetMethod::smPair:
        if (form.cbZarovnat->isChecked())
            form.actRegister->trigger();
        form.actSolveResult->trigger();
        break;
    case TRoddierSetMethod::smMultiFrame:
        form.actMultiFrame->trigger();
        break;
    case TRoddierSetMethod::smFullFrame:
        form.actFullFrame->trigger();
        break;
    case TRoddierSetMethod::smMultiPlane:
        form.actMultiPlane->trigger();
        break;
    }
}

// One configuration folder for the runs: the FFTW wisdom of the first serves the others.
class RoddierProgramEndToEnd : public ::testing::TestWithParam<const char*>
{
protected:
    static ot::TTempDir& Config()
    {
        static ot::TTempDir config;
        return config;
    }
};

TEST_P(RoddierProgramEndToEnd, RecoversTheWavefrontInBatchAndInTheWindow)
{
    ot::TTempDir dir;
    ot::TScopedEnv config("ORVO_CONFIG_DIR", Config().Path().c_str());
    const std::string method = GetParam();
    const TCase c = method == "reg" || method == "noreg" ? PairCase(dir, method.c_str())
                    : method == "multiframe"             ? MultiFrameCase(dir)
                    : method == "fullframe"              ? FieldCase(dir)
                                                         : MultiPlaneCase(dir);
    // Batch.
    const std::string out = dir.File("out");
    const ot::TToolResult run =
        ot::RunTool({Program, "--batch", "--job=" + c.Set, "--out=" + out},
                    {"ORVO_CONFIG_DIR=" + Config().Path(), "QT_QPA_PLATFORM=offscreen"}, 240000);
    ASSERT_FALSE(run.TimedOut) << run.Output;
    const platform::TMemIniFile result(out + "/result.ini");
    ASSERT_EQ(run.ExitCode, 0) << result.ReadString("Result", "Error", "") << "\n" << run.Output;
    EXPECT_EQ(result.ReadString("Result", "Status", ""), "ok");
    const double rms = ParseFloatDefault(result.ReadString("Result", "RmsNm", ""), std::nan(""));
    EXPECT_NEAR(rms, c.TruthRmsNm, c.Tolerance);
    const std::string unc = result.ReadString("Result", "RmsUncNm", "");
    if (c.Method == TRoddierSetMethod::smMultiFrame)
    {
        EXPECT_GT(ParseFloatDefault(unc, std::nan("")), 0) << unc;
    }
    framework::TOrvoWftData wft;
    EXPECT_EQ(framework::LoadWft(out + "/wavefront.wft", 0, 0, wft), "");
    EXPECT_GT(wft.GridSize, 0);
    EXPECT_DOUBLE_EQ(wft.Lambda, 550);

    // The window.
    TMainForm form;
    InstallSetCommands(form);
    form.resize(1200, 760);
    form.show();
    EvaluateInTheWindow(form, c);
    ASSERT_TRUE(form.ResultValid) << form.StatusText();
    if (c.Method == TRoddierSetMethod::smFullFrame)
    {
        // The label gives the mean of the stars, which the protocol of the batch names too.
        const std::string label = form.LabelResultRMS->text().toStdString();
        EXPECT_EQ(label.rfind("Mean star RMS: ", 0), 0u) << label;
        const std::string mean = platform::Format("%.3f", {FirstNumber(label)});
        EXPECT_NE(ot::ReadTextFile(out + "/protocol.txt").find(mean), std::string::npos) << mean;
        EXPECT_NEAR(form.Result.FilteredRms, rms, 0.01);
    }
    else
    {
        EXPECT_NEAR(FirstNumber(form.LabelResultRMS->text().toStdString()), rms, 0.0015)
            << form.LabelResultRMS->text().toStdString();
    }
    platform::testing::KeepShot(&form, "endtoend_" + method);
}

INSTANTIATE_TEST_SUITE_P(Methods, RoddierProgramEndToEnd,
                         ::testing::Values("reg", "noreg", "multiframe", "fullframe", "multiplane"));

// A setup job of the controller on the multi-frame set: the user evaluates the series in the
// window, changes a setting, and the edited set goes back into the job when the window closes.
TEST(RoddierSetupEndToEnd, EditedMultiFrameSetIsSavedIntoTheJob)
{
    ot::TTempDir dir;
    ot::TScopedEnv config("ORVO_CONFIG_DIR", dir.Path().c_str());
    const TCase c = MultiFrameCase(dir);
    TMainForm form;
    InstallSetCommands(form);
    form.StartJobHook = nullptr;
    framework::TOrvoContract contract;
    contract.Active = true;
    contract.Setup = true;
    contract.JobFile = c.Set;
    contract.OutDir = dir.File("out/");
    form.StartJob(contract);
    form.tmContract->stop();
    form.ContractTimerTimer();
    ASSERT_TRUE(form.SetOpened) << form.StatusText();
    form.show();
    DriveTheWindows(form);
    form.actMultiFrame->trigger(); // preloaded with the set's frames
    ASSERT_TRUE(form.ResultValid) << form.StatusText();
    EXPECT_TRUE(platform::FileExists(contract.OutDir + "result.ini"));
    form.edWavelengthNm->setText("546");
    EXPECT_TRUE(form.close());
    const platform::TMemIniFile saved(c.Set);
    EXPECT_EQ(saved.ReadString("Set", "Method", ""), "multiframe");
    EXPECT_EQ(saved.ReadString("Set", "Program", "").rfind("OrvoRoddier ", 0), 0u);
    EXPECT_EQ(saved.ReadString("Instrument", "WavelengthNm", ""), "546");
    EXPECT_EQ(saved.ReadInteger("Images", "Count", 0), 8);
}

// ---- job mode on both roads: the GPU SOR and a comma locale ----------------------------------

struct TJobRun
{
    int ExitCode = -1;
    std::string Protocol;
    std::string Result;
};

// The lines that change from run to run (times) left out.
std::string WithoutTimes(const std::string& text)
{
    std::string kept;
    for (const std::string& line : platform::SplitLines(text))
        if (line.find("time: ") == std::string::npos && !line.starts_with("Time=") &&
            line.find("Elapsed") == std::string::npos)
            kept += line + "\n";
    return kept;
}

TJobRun RunJob(const ot::TTempDir& dir, const std::string& set, const std::string& name, std::vector<std::string> env)
{
    const std::string out = dir.File(name);
    env.push_back("ORVO_CONFIG_DIR=" + dir.File("config"));
    env.push_back("QT_QPA_PLATFORM=offscreen");
    const ot::TToolResult run = ot::RunTool({Program, "--batch", "--job=" + set, "--out=" + out}, env, 240000);
    EXPECT_FALSE(run.TimedOut) << name;
    TJobRun r;
    r.ExitCode = run.ExitCode;
    r.Protocol = ot::ReadTextFile(out + "/protocol.txt");
    r.Result = ot::ReadTextFile(out + "/result.ini");
    return r;
}

std::string PairSet(const ot::TTempDir& dir, int32_t mode)
{
    const std::string set = PairCase(dir, "reg").Set;
    std::string text = ot::ReadTextFile(set);
    const size_t at = text.find("Mode=0");
    EXPECT_NE(at, std::string::npos);
    text.replace(at, 6, "Mode=" + std::to_string(mode));
    const std::string file = dir.File("mode" + std::to_string(mode) + ".roddierset");
    ot::WriteTextFile(file, text);
    return file;
}

std::string FakeGpu(const std::string& variant)
{
    return "RODDIER_CUDA_LIBRARY=" + std::string(RODDIER_FAKE_GPU_DIR) + "/" + variant + "/libroddier_cuda.so";
}

// A job of each road under a comma locale writes the bytes of the C-locale job.
TEST(RoddierJobRoads, CommaLocaleWritesTheCLocaleFiles)
{
    ot::TTempDir dir;
    const std::string locales = dir.File("locales");
    std::filesystem::create_directories(locales);
    ASSERT_EQ(std::system(("localedef -i de_DE -f UTF-8 " + locales + "/de_DE.UTF-8 >/dev/null 2>&1").c_str()), 0);
    for (const int32_t mode : {0, 1})
    {
        const std::string set = PairSet(dir, mode);
        const std::string road = mode == 0 ? "sor" : "dm";
        const TJobRun point = RunJob(dir, set, road + "_c", {"LC_ALL=C"});
        const TJobRun comma =
            RunJob(dir, set, road + "_comma", {"LOCPATH=" + locales, "LANG=C", "LC_NUMERIC=de_DE.UTF-8"});
        ASSERT_EQ(point.ExitCode, 0) << point.Result;
        ASSERT_EQ(comma.ExitCode, 0) << comma.Result;
        EXPECT_NE(point.Protocol.find("relative residual of the Neumann-Poisson system "), std::string::npos);
        EXPECT_EQ(WithoutTimes(comma.Protocol), WithoutTimes(point.Protocol)) << road;
        EXPECT_EQ(WithoutTimes(comma.Result), WithoutTimes(point.Result)) << road;
    }
}

// A pair job's outputs, SOR alone and with the forward correction, with and without registration,
// say what a recorded run says (golden/job_*.txt, written by rod_job_check.py recorded with
// ORVO_WRITE_GOLDEN set): the texts word for word with their numbers at the precision they are
// printed with, the pictures within one level, the .wft within 1e-7 of its RMS; times, elapsed
// seconds and the fixture's folder left out. A defocus 1e-12 larger changes the last digits of
// the job (the SOR residual, samples of the .wft), not what it says; a defocus 1 % larger scales
// the RMS by 1 %, which the recording must not accept.
TEST(RoddierJobRoads, PairOutputsAsRecorded)
{
    struct Case
    {
        const char* kind;
        const char* golden;
        std::vector<std::string> env;
        const char* nudge;
        bool agrees;
    };
    const Case cases[] = {
        {"reg", "job_reg.txt", {}, "0", true},
        {"noreg", "job_noreg.txt", {}, "0", true},
        {"reg", "job_reg_forward.txt", {"RODDIER_SOR_FORWARD=2"}, "0", true},
        {"reg", "job_reg.txt", {}, "1e-12", true},
        {"reg", "job_reg.txt", {}, "0.01", false},
    };
    for (const Case& c : cases)
    {
        ot::TTempDir dir;
        const std::string set = PairCase(dir, c.kind, c.nudge).Set;
        const TJobRun run = RunJob(dir, set, "out", c.env);
        ASSERT_EQ(run.ExitCode, 0) << c.golden << "\n" << run.Result;
        const ot::TToolResult check = ot::RunTool(
            {"/usr/bin/python3", JobCheck, "recorded", dir.File("out"), set.substr(0, set.rfind('/')),
             ot::SourcePath(std::string("roddier/app/tests/golden/") + c.golden)},
            // A nudged job is never recorded.
            c.nudge == std::string("0") ? std::vector<std::string>{} : std::vector<std::string>{"ORVO_WRITE_GOLDEN="});
        EXPECT_EQ(check.ExitCode, c.agrees ? 0 : 1) << c.golden << ", defocus larger by " << c.nudge << "\n"
                                                    << check.Output;
        if (!c.agrees)
        {
            EXPECT_NE(check.Output.find("RmsNm="), std::string::npos) << check.Output;
        }
    }
}

// With the GPU library the program's SOR runs on it and the report says so; a library that
// fails every call leaves the solve to the processor, and the report gives the library's reason.
TEST(RoddierJobRoads, GpuSorInTheProgram)
{
    ot::TTempDir dir;
    const std::string sor = PairSet(dir, 0);
    const TJobRun cpu = RunJob(dir, sor, "cpu", {});
    const TJobRun gpu = RunJob(dir, sor, "gpu", {FakeGpu("complete")});
    const TJobRun failing = RunJob(dir, sor, "failing", {FakeGpu("complete"), "FAKE_GPU_FAIL=*"});
    ASSERT_EQ(cpu.ExitCode, 0) << cpu.Result;
    ASSERT_EQ(gpu.ExitCode, 0) << gpu.Result;
    ASSERT_EQ(failing.ExitCode, 0) << failing.Result;
    EXPECT_NE(cpu.Protocol.find("\nCompute backend: CPU lexicographic SOR\r\n"), std::string::npos) << cpu.Protocol;
    EXPECT_NE(gpu.Protocol.find("\nCompute backend: CUDA Red-Black SOR FP32\r\n"), std::string::npos) << gpu.Protocol;
    EXPECT_NE(gpu.Protocol.find(" iterations (CUDA Red-Black SOR FP32), omega "), std::string::npos);
    const std::string fallback = "CPU lexicographic SOR (CPU fallback: fake: roddier_sor_solve failed)";
    EXPECT_NE(failing.Protocol.find("\nCompute backend: " + fallback + "\r\n"), std::string::npos) << failing.Protocol;
    EXPECT_NE(failing.Protocol.find(" iterations (" + fallback + "), omega "), std::string::npos);
    // The same wavefront on every back end.
    const auto rms = [](const TJobRun& r)
    {
        const std::string key = "RmsNm=";
        const size_t at = r.Result.find("\n" + key);
        return at == std::string::npos ? std::nan("") : std::stod(r.Result.substr(at + 1 + key.size()));
    };
    EXPECT_NEAR(rms(gpu), rms(cpu), 0.05);
    EXPECT_DOUBLE_EQ(rms(failing), rms(cpu));

    // The DM road with the failing library: its fit falls back and says why.
    const TJobRun dm = RunJob(dir, PairSet(dir, 1), "dm_failing", {FakeGpu("complete"), "FAKE_GPU_FAIL=*"});
    ASSERT_EQ(dm.ExitCode, 0) << dm.Result;
    EXPECT_NE(dm.Protocol.find("\n  Fallback: CPU fallback: "), std::string::npos) << dm.Protocol;
}

} // namespace

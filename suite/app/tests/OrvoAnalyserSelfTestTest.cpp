// The results self-test of the program itself, offscreen: OrvoAnalyser --test-results="..." with
// one and two job folders, an output folder and the self-test's PDF printer, and the exit code of
// each case.

#include "platform/classlib/Paths.h"
#include "suite/controller/OrvoSettings.h"
#include "suite/controller/tests/OrvoResultFixture.h"
#include "testing/OrvoTesting.h"

#include <QImage>
#include <filesystem>
#include <gtest/gtest.h>

namespace suite
{
namespace
{

// Runs the built program once for each command line and compares its exit code, then looks at the
// files that the runs left behind. The cases share one scratch folder but write to separate
// folders below "out", so the checks after the loop can tell their outputs apart.
TEST(OrvoAnalyserSelfTest, ExitCodesAndOutputs)
{
    orvo::testing::TTempDir dir;
    TOrvoSettings settings(dir / "config/OrvoAnalyser.cfg");
    settings.DataDir = dir / "data/";
    // The settings are saved into the folder that ORVO_CONFIG_DIR names below, which is how the
    // child process learns the scratch data folder.
    std::filesystem::create_directories(dir / "config");
    std::string error;
    ASSERT_TRUE(settings.Save(error)) << error;
    testing::TResultJobCase a, b, none;
    a.Folder = a.Name = "a";
    b.Folder = b.Name = "b";
    b.Time = "2026-03-01 09:00:00";
    b.Terms = {{4, 10.0}, {12, 5.0}};
    none.Folder = none.Name = "none";
    none.WriteMap = false;
    const std::string ja = testing::WriteResultJob(settings.DataDir, a);
    const std::string jb = testing::WriteResultJob(settings.DataDir, b);
    const std::string jn = testing::WriteResultJob(settings.DataDir, none);
    const std::string out = dir / "out";

    // One or two job folders followed by an output folder succeed. Three job folders or nothing
    // but separators give 2, a job written without its map gives 1, and an unknown printer gives
    // 3.
    const struct
    {
        std::string Argument;
        int Code;
    } cases[] = {
        {ja + ";" + out + "/one", 0},
        {ja + ";" + jb + ";" + out + "/two;Orvo PDF", 0},
        {ja + ";" + jb + ";" + ja + ";" + out + "/three", 2},
        {";;;", 2},
        {jn + ";" + out + "/none", 1},
        {ja + ";" + out + "/printer;No Such Printer", 3},
    };
    // The / binds tighter than the +, so the path is joined first and then appended to the
    // variable's name.
    const std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "ORVO_CONFIG_DIR=" + dir / "config",
                                          "XDG_DOCUMENTS_DIR=" + dir / "docs"};
    for (const auto& c : cases)
    {
        const auto run = orvo::testing::RunTool({ORVO_ANALYSER_PROGRAM, "--test-results=" + c.Argument}, env, 120000);
        EXPECT_FALSE(run.TimedOut) << c.Argument;
        EXPECT_EQ(run.ExitCode, c.Code) << c.Argument << "\n" << run.Output;
    }
    EXPECT_EQ(orvo::testing::ReadTextFile(out + "/one/summary.txt").rfind("ORVO ANALYSER - RESULT\n", 0), 0u);
    for (const char* png : {"/one/summary_1.png", "/one/summary_2.png", "/one/summary_3.png", "/two/summary_3.png"})
        EXPECT_FALSE(QImage(QString::fromStdString(out + png)).isNull()) << png;
    // Case "one" names no printer, so it must leave no PDF.
    EXPECT_FALSE(platform::FileExists(out + "/one/summary.pdf"));
    const auto info = orvo::testing::RunTool({"pdfinfo", out + "/two/summary.pdf"});
    EXPECT_EQ(info.ExitCode, 0) << info.Output;
    const auto text = orvo::testing::RunTool({"pdftotext", "-layout", out + "/two/summary.pdf", "-"});
    // The difference section needs two jobs, so it is looked for in case "two".
    EXPECT_NE(text.Output.find("Difference A - B (piston, tilt and defocus removed)"), std::string::npos)
        << text.Output;
    // The unknown printer costs only the PDF: the text summary is still written although the exit
    // code is 3.
    EXPECT_TRUE(platform::FileExists(out + "/printer/summary.txt"));
    EXPECT_FALSE(platform::FileExists(out + "/printer/summary.pdf"));
}

} // namespace
} // namespace suite

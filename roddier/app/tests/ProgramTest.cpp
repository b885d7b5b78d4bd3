// The OrvoRoddier program as it is started: the automatic close of the self test, the GUI tour
// with the layout audit, the close request of the process tools (an ordinary close that saves the
// FFTW wisdom), and bad input on the command line and in the environment.
#include "platform/classlib/Paths.h"
#include "platform/os/Process.h"
#include "testing/OrvoTesting.h"

#include <chrono>
#include <sstream>
#include <gtest/gtest.h>
#include <thread>

using namespace orvo::testing;

namespace
{

const std::string Program = RODDIER_PROGRAM;

TEST(RoddierProgram, AutomaticCloseEndsTheProgram)
{
    TTempDir dir;
    const TToolResult run =
        RunTool({Program, "", "-", "--no-such-switch", "\xff\xfe", std::string(5000, 'a') + ".roddierset"},
                {"ORVO_CONFIG_DIR=" + dir.Path(), "RODDIER_TEST_AUTOQUIT=1", "RODDIER_TEST_AUTOQUIT_GPU=1",
                 "RODDIER_TEST_INSTRUMENT=-1;nan;1e999", "RODDIER_TEST_MULTIPLANE_KEEP=garbage"},
                30000);
    ASSERT_FALSE(run.TimedOut) << run.Output;
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(platform::FileExists(dir.Path() + "OrvoRoddier/RoddierFFTW.wisdom"));
}

TEST(RoddierProgram, TourVisitsEveryPageAndTheAuditFindsNothing)
{
    TTempDir dir;
    const TToolResult run = RunTool({Program},
                                    {"ORVO_CONFIG_DIR=" + dir.Path(), "ORVO_GUI_TOUR=" + dir.File("tour.log"),
                                     "ORVO_LAYOUT_AUDIT=" + dir.File("audit.log"), "ORVO_GUI_TOUR_MS=60"},
                                    30000);
    ASSERT_FALSE(run.TimedOut) << run.Output;
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    const std::string tour = ReadTextFile(dir.File("tour.log"));
    for (const char* page : {"1. Instrument and calibration", "2. Images and registration",
                             "3. Results: wavefront and Zernike", "4. Results: PSF, Ronchigram and MTF"})
        EXPECT_NE(tour.find(std::string("/PageControl1:") + page), std::string::npos) << page << "\n" << tour;
    EXPECT_NE(ReadTextFile(dir.File("audit.log")).find("0 finding(s)"), std::string::npos)
        << ReadTextFile(dir.File("audit.log"));
}

TEST(RoddierProgram, CloseRequestIsAnOrdinaryClose)
{
    TTempDir dir;
    TScopedEnv config("ORVO_CONFIG_DIR", dir.Path().c_str());
    std::string error;
    auto child = platform::TChildProcess::Spawn(Program, {}, dir.Path(), error);
    ASSERT_TRUE(child) << error;
    // A request that comes before the window exists waits for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_TRUE(child->RequestTerminate());
    ASSERT_TRUE(child->WaitForEnd(20000));
    EXPECT_EQ(child->ExitCode(), 0);
    EXPECT_TRUE(platform::FileExists(dir.Path() + "OrvoRoddier/RoddierFFTW.wisdom"));
}

} // namespace

namespace
{

TEST(RoddierProgram, GuiSelfTestRecordsEveryWindowAndEnds)
{
    TTempDir dir;
    const std::string out = dir.File("gui");
    const TToolResult run =
        RunTool({Program}, {"ORVO_CONFIG_DIR=" + dir.Path(), "RODDIER_TEST_GUI=" + out}, 120000);
    ASSERT_FALSE(run.TimedOut) << run.Output;
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    const std::string layout = ReadTextFile(out + "/layout.txt");
    const std::string hints = ReadTextFile(out + "/hints.txt");
    // The main window in both sizes and every page, then the dialogs in their order.
    for (const char* size : {"design", "small"})
        for (int page = 0; page < 4; ++page)
            EXPECT_TRUE(platform::FileExists(out + "/Main_" + size + "_PageControl1_" + std::to_string(page) + ".png"))
                << size << page;
    EXPECT_TRUE(platform::FileExists(out + "/HintMain_edDefocusMm.png"));
    EXPECT_TRUE(platform::FileExists(out + "/ManualDiskMeasureForm_design.png"));
    size_t at = 0;
    for (const char* dialog : {"MultiFrame", "FullFrame", "Chromatic", "MultiPlane", "DefocusCalculator", "ManualDisc",
                               "About", "FrameCalibration"})
    {
        const size_t next = layout.find(std::string("--- ") + dialog + "\n", at);
        ASSERT_NE(next, std::string::npos) << dialog << "\n" << layout;
        at = next;
    }
    // No finding of the layout audit: every line is a picture, a heading, the screen or the hint.
    std::istringstream lines(layout);
    for (std::string line; std::getline(lines, line);)
    {
        if (!line.empty() && line.rfind("--- ", 0) != 0 && line.rfind("Screen ", 0) != 0 &&
            line.rfind("HintMain_", 0) != 0)
        {
            EXPECT_EQ(line.find(": "), std::string::npos) << line;
        }
    }
    EXPECT_EQ(hints.find("NO HINT"), std::string::npos) << hints;
    EXPECT_NE(hints.find("edDefocusMm"), std::string::npos);
}

} // namespace

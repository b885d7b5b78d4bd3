// The OrvoIF program as it is started: offscreen with the GUI tour and the layout audit, closed by
// the process tools' close request, and with bad settings folders.
#include "platform/os/Process.h"
#include "testing/OrvoTesting.h"

#include <chrono>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace orvo::testing;

namespace
{

const std::string Program = ORVO_IF_PROGRAM;

TEST(IFProgram, TourVisitsEveryPageAndTheAuditFindsNothing)
{
    TTempDir dir;
    const TToolResult run = RunTool({Program},
                                    {"ORVO_CONFIG_DIR=" + dir.Path(), "ORVO_GUI_TOUR=" + dir.File("tour.log"),
                                     "ORVO_LAYOUT_AUDIT=" + dir.File("audit.log"), "ORVO_GUI_TOUR_MS=60"},
                                    20000);
    ASSERT_FALSE(run.TimedOut) << run.Output;
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    const std::string tour = ReadTextFile(dir.File("tour.log"));
    for (const char* page : {"Optics and test", "Interferograms", "Phase", "Result", "Average"})
        EXPECT_NE(tour.find(std::string("/PageMain:") + page), std::string::npos) << page << "\n" << tour;
    EXPECT_NE(ReadTextFile(dir.File("audit.log")).find("0 finding(s)"), std::string::npos)
        << ReadTextFile(dir.File("audit.log"));
    EXPECT_EQ(ReadTextFile(dir.File("audit.log")).find("OUTSIDE"), std::string::npos);
}

TEST(IFProgram, CloseRequestClosesTheWindowAndWritesTheSettings)
{
    TTempDir dir;
    TScopedEnv config("ORVO_CONFIG_DIR", dir.Path().c_str());
    std::string error;
    auto child = platform::TChildProcess::Spawn(Program, {}, dir.Path(), error);
    ASSERT_TRUE(child) << error;
    // The close request is honoured as soon as the application object exists; a request that
    // comes before that would end the program by the signal, so give it a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_TRUE(child->RequestTerminate());
    ASSERT_TRUE(child->WaitForEnd(10000));
    EXPECT_EQ(child->ExitCode(), 0);
    EXPECT_NE(ReadTextFile(dir.File("OrvoIF.cfg")).find("TestType=autocollimation"), std::string::npos);
}

TEST(IFProgram, BadSettingsLeaveTheDefaults)
{
    TTempDir dir;
    WriteTextFile(dir.File("OrvoIF.cfg"), std::string("\x01\xff garbage [[[\n=\n[Optics\nTestType", 33));
    const TToolResult garbage =
        RunTool({Program},
                {"ORVO_CONFIG_DIR=" + dir.Path(), "ORVO_GUI_TOUR=" + dir.File("t.log"), "ORVO_GUI_TOUR_MS=20"}, 20000);
    EXPECT_EQ(garbage.ExitCode, 0) << garbage.Output;

    // A configuration folder that cannot be made: the program still runs and closes.
    WriteTextFile(dir.File("plainfile"), "x");
    const TToolResult blocked = RunTool(
        {Program},
        {"ORVO_CONFIG_DIR=" + dir.File("plainfile/sub/"), "ORVO_GUI_TOUR=" + dir.File("t2.log"), "ORVO_GUI_TOUR_MS=20"},
        20000);
    EXPECT_EQ(blocked.ExitCode, 0) << blocked.Output;
    EXPECT_NE(ReadTextFile(dir.File("t2.log")).find("end"), std::string::npos);
}

} // namespace

// The OrvoFoucault program as it is started: offscreen with the GUI tour and the layout audit,
// closed by the process tools' close request, with bad settings and with files on the command line.
#include "platform/os/Process.h"
#include "testing/OrvoTesting.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace orvo::testing;

namespace
{

const std::string Program = ORVO_FOUCAULT_PROGRAM;

TEST(FoucaultProgram, TourVisitsEveryPageAndTheAuditFindsNothing)
{
    TTempDir dir;
    const TToolResult run = RunTool({Program},
                                    {"ORVO_CONFIG_DIR=" + dir.Path(), "ORVO_GUI_TOUR=" + dir.File("tour.log"),
                                     "ORVO_LAYOUT_AUDIT=" + dir.File("audit.log"), "ORVO_GUI_TOUR_MS=60"},
                                    20000);
    ASSERT_FALSE(run.TimedOut) << run.Output;
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    const std::string tour = ReadTextFile(dir.File("tour.log"));
    for (const char* page : {"Mirror and mask", "Readings", "Foucaultgrams", "Result", "Result-Wavefront"})
        EXPECT_NE(tour.find(std::string("/PageMain:") + page), std::string::npos) << page << "\n" << tour;
    EXPECT_NE(ReadTextFile(dir.File("audit.log")).find("0 finding(s)"), std::string::npos)
        << ReadTextFile(dir.File("audit.log"));
}

TEST(FoucaultProgram, CloseRequestClosesTheWindowAndWritesTheSettings)
{
    TTempDir dir;
    TScopedEnv config("ORVO_CONFIG_DIR", dir.Path().c_str());
    // Files with blanks and non-ASCII letters on the command line, a switch that is no switch.
    WriteTextFile(dir.File("Spiegel für 8 Zoll.foucaultset"), "[Mirror]\nDiameterMm=203\n");
    std::string error;
    auto child = platform::TChildProcess::Spawn(
        Program, {"--no-such-switch", dir.File("Spiegel für 8 Zoll.foucaultset"), dir.File("missing image.fit")},
        dir.Path(), error);
    ASSERT_TRUE(child) << error;
    // The close request is honoured once the application object exists.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_TRUE(child->RequestTerminate());
    ASSERT_TRUE(child->WaitForEnd(10000));
    EXPECT_EQ(child->ExitCode(), 0);
    EXPECT_NE(ReadTextFile(dir.File("OrvoFoucault.cfg")).find("WavelengthNm=550.0"), std::string::npos);
}

TEST(FoucaultProgram, BadSettingsLeaveTheDefaults)
{
    TTempDir dir;
    WriteTextFile(dir.File("OrvoFoucault.cfg"), std::string("\x01\xff garbage [[[\n=\n[Defaults\nSource"));
    const TToolResult garbage =
        RunTool({Program},
                {"ORVO_CONFIG_DIR=" + dir.Path(), "ORVO_GUI_TOUR=" + dir.File("t.log"), "ORVO_GUI_TOUR_MS=20"}, 20000);
    EXPECT_EQ(garbage.ExitCode, 0) << garbage.Output;
    WriteTextFile(dir.File("plainfile"), "x");
    const TToolResult blocked = RunTool(
        {Program},
        {"ORVO_CONFIG_DIR=" + dir.File("plainfile/sub/"), "ORVO_GUI_TOUR=" + dir.File("t2.log"), "ORVO_GUI_TOUR_MS=20"},
        20000);
    EXPECT_EQ(blocked.ExitCode, 0) << blocked.Output;
    EXPECT_NE(ReadTextFile(dir.File("t2.log")).find("end"), std::string::npos);
}

} // namespace

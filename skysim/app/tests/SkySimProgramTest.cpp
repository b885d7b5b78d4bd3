// The OrvoSkySim program as scripts and the suite controller start it: real processes on
// 127.0.0.1 (the bind and discovery switches of the environment), a port per test, each started
// simulator ended with --quit or SIGTERM and a bounded wait.

#include "platform/os/Process.h"
#include "platform/os/Sockets.h"
#include "skysim/app/SkySimApplication.h"
#include "testing/OrvoTesting.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace orvo::testing;

namespace
{

const std::string Program = ORVO_SKYSIM_PROGRAM;

struct SkySimProgram : ::testing::Test
{
    TTempDir Dir;
    TScopedEnv Config{"ORVO_CONFIG_DIR", Dir.Path().c_str()};
    TScopedEnv Bind{"ORVO_SKYSIM_BIND", "127.0.0.1"};
    TScopedEnv Udp{"ORVO_SKYSIM_DISCOVERY_PORT", std::to_string(platform::FreeLoopbackUdpPort()).c_str()};
    const std::string Port = std::to_string(platform::FreeLoopbackPort());

    // A control run of the program (no display needed: QT_QPA_PLATFORM is not set).
    int Run(std::vector<std::string> args, const std::string& port)
    {
        args.insert(args.begin(), Program);
        args.push_back("--port");
        args.push_back(port);
        const TToolResult r = RunTool(args, {}, 15000);
        EXPECT_FALSE(r.TimedOut) << r.Output;
        return r.ExitCode;
    }
    std::unique_ptr<platform::TChildProcess> StartSimulator(std::vector<std::string> args, const std::string& port)
    {
        TScopedEnv offscreen("QT_QPA_PLATFORM", "offscreen");
        args.push_back("--port");
        args.push_back(port);
        std::string error;
        auto child = platform::TChildProcess::Spawn(Program, args, Dir.Path(), error);
        EXPECT_TRUE(child) << error;
        return child;
    }
    // Waits (bounded) until the simulator of the port answers its status request.
    bool WaitForStatus(const std::string& port)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < until)
        {
            if (Run({"--status"}, port) == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
};

TEST(SkySimSwitches, WholeArgumentsInAnyCase)
{
    EXPECT_TRUE(skysim::HasSwitch({"a", "--QUIT"}, "--quit"));
    EXPECT_TRUE(skysim::HasSwitch({"--Hidden"}, "--hidden"));
    EXPECT_FALSE(skysim::HasSwitch({"--quit=1"}, "--quit"));
    EXPECT_FALSE(skysim::HasSwitch({"x--quit", "--qui"}, "--quit"));
    EXPECT_FALSE(skysim::HasSwitch({}, "--status"));
}

// --help prints the switches and starts nothing: no simulator answers on the port afterwards.
TEST_F(SkySimProgram, HelpStartsNothing)
{
    const TToolResult help = RunTool({Program, "--help", "--port", Port}, {}, 15000);
    ASSERT_FALSE(help.TimedOut) << help.Output;
    EXPECT_EQ(help.ExitCode, 0) << help.Output;
    for (const char* text : {"Usage: OrvoSkySim", "--quit", "--status", "--port", "-simmag"})
        EXPECT_NE(help.Output.find(text), std::string::npos) << text;
    EXPECT_EQ(Run({"--status"}, Port), 1);
}

// The GUI tour brings every tab to the front, audits the layout and ends the simulator.
TEST_F(SkySimProgram, TourVisitsEveryTab)
{
    const TToolResult run = RunTool({Program, "--port", Port},
                                    {"QT_QPA_PLATFORM=offscreen", "ORVO_GUI_TOUR=" + Dir.File("tour.log"),
                                     "ORVO_LAYOUT_AUDIT=" + Dir.File("audit.log"), "ORVO_GUI_TOUR_MS=60"},
                                    20000);
    ASSERT_FALSE(run.TimedOut) << run.Output;
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    const std::string tour = ReadTextFile(Dir.File("tour.log"));
    for (const char* tab : {"Mount", "Focuser / wheel", "Camera", "Sky", "Server"})
        EXPECT_NE(tour.find(std::string("/pcMain:") + tab), std::string::npos) << tab << "\n" << tour;
    EXPECT_NE(ReadTextFile(Dir.File("audit.log")).find("0 finding(s)"), std::string::npos)
        << ReadTextFile(Dir.File("audit.log"));
}

TEST_F(SkySimProgram, ControlCommandsWithoutASimulator)
{
    EXPECT_EQ(Run({"--status"}, Port), 1);
    EXPECT_EQ(Run({"--quit"}, Port), 1);
    EXPECT_EQ(Run({"--QUIT", "--status"}, Port), 1);
}

TEST_F(SkySimProgram, OneSimulatorPerPortAndItsControlCommands)
{
    auto first = StartSimulator({"--hidden"}, Port);
    ASSERT_TRUE(first);
    ASSERT_TRUE(WaitForStatus(Port));
    // A second start on the port only wakes the first (or leaves it alone) and ends with 0.
    for (const std::vector<std::string>& second :
         {std::vector<std::string>{"--hidden"}, {"--minimized"}, {"--setup"}, {"--port", Port, "--unknown", "--idle"}})
        EXPECT_EQ(Run(second, Port), 0);
    EXPECT_FALSE(first->Ended());
    EXPECT_EQ(Run({"--quit=1", "--status"}, Port), 0); // --quit=1 is not the switch

    // A second simulator on another port runs beside it; --quit with that port ends only it.
    const std::string other = std::to_string(platform::FreeLoopbackPort());
    auto second = StartSimulator({"--hidden"}, other);
    ASSERT_TRUE(second);
    ASSERT_TRUE(WaitForStatus(other));
    EXPECT_EQ(Run({"--status", "--quit"}, other), 0); // --quit wins over --status
    EXPECT_TRUE(second->WaitForEnd(10000));
    EXPECT_EQ(second->ExitCode(), 0);
    EXPECT_FALSE(first->Ended());
    EXPECT_EQ(Run({"--quit"}, Port), 0);
    ASSERT_TRUE(first->WaitForEnd(10000));
    EXPECT_EQ(first->ExitCode(), 0);
    EXPECT_EQ(Run({"--status"}, Port), 1);
}

TEST_F(SkySimProgram, HiddenStartOnAPortHeldByAnotherProgram)
{
    std::string error;
    auto listener = platform::TTcpListener::ListenLoopback(0, error);
    ASSERT_TRUE(listener) << error;
    auto child = StartSimulator({"--hidden"}, std::to_string(listener->Port()));
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->WaitForEnd(15000));
    EXPECT_EQ(child->ExitCode(), 2);
}

TEST_F(SkySimProgram, CloseRequestEndsAShownSimulator)
{
    auto child = StartSimulator({}, Port);
    ASSERT_TRUE(child);
    ASSERT_TRUE(WaitForStatus(Port));
    ASSERT_TRUE(child->RequestTerminate());
    ASSERT_TRUE(child->WaitForEnd(10000));
    EXPECT_EQ(child->ExitCode(), 0);
    EXPECT_EQ(Run({"--status"}, Port), 1);
}

} // namespace

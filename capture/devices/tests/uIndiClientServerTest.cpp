// The INDI client against the real indiserver and its simulator drivers on 127.0.0.1. One
// server serves the whole program; the test of a dying server starts one of its own.

#include "capture/devices/tests/IndiTestSupport.h"
#include "capture/devices/uIndiClient.h"
#include "platform/classlib/Strings.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>

using namespace capture;
using capture::testing::TIndiServerProcess;

namespace
{

// The server is started once for the class and deleted after its last test. Connections made to a
// driver therefore persist from one test to the next, and the tests here do not assume a
// disconnected camera.
class IndiServerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { server_ = new TIndiServerProcess(capture::testing::SimulatorDrivers()); }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(server_->Running()) << server_->Error(); }
    static int32_t Port() { return server_->Port(); }

    static TIndiServerProcess* server_;
};
TIndiServerProcess* IndiServerTest::server_ = nullptr;

// These names must match those the simulators announce, character for character.
const char* const kDevices[] = {"Telescope Simulator", "CCD Simulator", "Filter Simulator", "Focuser Simulator"};

} // namespace

TEST_F(IndiServerTest, StoreFillsAndTheCameraConnects)
{
    TIndiClient client;
    client.Connect("127.0.0.1", Port(), 3000);
    client.GetProperties();
    for (const char* device : kDevices)
        EXPECT_TRUE(client.WaitProperty(device, "CONNECTION", 5000)) << device;
    // Searched with find, since the order in which the drivers report is not fixed.
    const auto devices = client.GetDevices();
    for (const char* device : kDevices)
        EXPECT_NE(std::find(devices.begin(), devices.end(), device), devices.end()) << device;
    client.SendSwitches("CCD Simulator", "CONNECTION", {"CONNECT"});
    EXPECT_TRUE(client.WaitDeviceConnected("CCD Simulator", 5000));
    EXPECT_TRUE(client.DeviceConnected("CCD Simulator"));
    // Awaited after the connection is made, as a driver may define its camera properties only
    // then.
    EXPECT_TRUE(client.WaitProperty("CCD Simulator", "CCD_EXPOSURE", 5000));
}

TEST_F(IndiServerTest, ExposureQueuesAFitsBlobAndTracesOneShortLine)
{
    orvo::testing::TTempDir dir;
    // The client takes over the trace name when it is constructed. Clearing the global right after
    // that keeps clients created later from tracing too.
    IndiTraceFile = dir.File("trace.log");
    TIndiClient client;
    IndiTraceFile.clear();
    client.Connect("127.0.0.1", Port(), 3000);
    client.GetProperties();
    ASSERT_TRUE(client.WaitProperty("CCD Simulator", "CONNECTION", 5000));
    client.SendSwitches("CCD Simulator", "CONNECTION", {"CONNECT"});
    ASSERT_TRUE(client.WaitDeviceConnected("CCD Simulator", 5000));
    ASSERT_TRUE(client.WaitProperty("CCD Simulator", "CCD_EXPOSURE", 5000));
    // An INDI server does not send BLOBs until a client asks for them, so without this the loop
    // below would run into its 15 seconds.
    client.EnableBLOB("CCD Simulator", "Also");
    client.SendNumber("CCD Simulator", "CCD_EXPOSURE", "CCD_EXPOSURE_VALUE", 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (client.CountBlobs("CCD Simulator", false) == 0 && std::chrono::steady_clock::now() < deadline)
        client.WaitEvent(100);
    TIndiBlob blob;
    // The last argument picks the queue: false means single frames, true means stream frames.
    ASSERT_TRUE(client.TakeBlob("CCD Simulator", blob, false));
    EXPECT_EQ(blob.Format, ".fits");
    EXPECT_EQ(int64_t(blob.Data.size()), blob.Size);
    // 2880 bytes are one FITS block, so more than that means there is data behind the header.
    ASSERT_GT(blob.Data.size(), 2880u);
    EXPECT_EQ(std::string(blob.Data.begin(), blob.Data.begin() + 6), "SIMPLE");
    // Ends the traffic before the trace is read, so no line is added meanwhile.
    client.Disconnect();

    int blobLines = 0;
    for (const std::string& line : platform::SplitLines(orvo::testing::ReadTextFile(dir.File("trace.log"))))
    {
        EXPECT_LE(line.size(), 4020u);
        if (line.find("<oneBLOB") != std::string::npos)
        {
            ++blobLines;
            // In place of the image the trace holds a note of how many characters were left out,
            // which keeps the line below 400.
            EXPECT_NE(line.find("characters]...</oneBLOB></setBLOBVector>"), std::string::npos);
            EXPECT_LT(line.size(), 400u);
        }
    }
    EXPECT_EQ(blobLines, 1);
}

TEST_F(IndiServerTest, DeviceSearchesFindTheSimulators)
{
    using V = std::vector<std::string>;
    // DRIVER_INTERFACE is a set of bits and a device is found if it shares one with the mask. 22
    // is 16 + 4 + 2, so the camera simulator matches the masks 2 and 16 but neither 1 nor 8.
    struct Search
    {
        int32_t Mask;
        const char* Property;
        V Found;
        // Written by the one thread that runs this search and compared after the joins, so no lock
        // is needed.
        V Result;
    } searches[] = {{2, "CCD_EXPOSURE", {"CCD Simulator"}, {}},
                    {1, "EQUATORIAL_EOD_COORD", {"Telescope Simulator"}, {}},
                    {8, "ABS_FOCUS_POSITION", {"Focuser Simulator"}, {}},
                    // The camera simulator's DRIVER_INTERFACE 22 has the filter bit too.
                    {16, "FILTER_SLOT", {"CCD Simulator", "Filter Simulator"}, {}}};
    // Each search waits for the end of the definition burst: run them side by side.
    std::vector<platform::TThread> threads;
    for (Search& s : searches)
        threads.push_back(platform::StartThread(
            [&s]
            {
                s.Result = IndiScanDevices("127.0.0.1", Port(), s.Mask, s.Property, 3000);
                // Found is listed in alphabetical order, so the result has to be sorted before
                // they are compared.
                std::sort(s.Result.begin(), s.Result.end());
            },
            256 * 1024));
    for (auto& t : threads)
        t.Join();
    for (const Search& s : searches)
        EXPECT_EQ(s.Result, s.Found) << s.Property;
    EXPECT_EQ(IndiScanCameras("127.0.0.1", Port(), 3000), V{"CCD Simulator"});
}

TEST(IndiServerLoss, PendingWaitAndSendSeeTheKilledServer)
{
    TIndiServerProcess server({"indi_simulator_focus"});
    ASSERT_TRUE(server.Running()) << server.Error();
    TIndiClient client;
    client.Connect("127.0.0.1", server.Port(), 3000);
    client.GetProperties();
    ASSERT_TRUE(client.WaitProperty("Focuser Simulator", "CONNECTION", 5000));
    // Kills the server 200 ms into the wait below, so the loss hits a call that is already
    // pending. The lambda refers to `server`, so the thread must be joined before the test ends.
    platform::TThread killer = platform::StartThread(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            server.Kill();
        },
        256 * 1024);
    const auto start = std::chrono::steady_clock::now();
    // The property does not exist, so without the loss this would take the full 10 seconds.
    // Returning within 2 shows that a lost connection wakes the waiting call.
    EXPECT_FALSE(client.WaitProperty("Focuser Simulator", "NEVER_DEFINED", 10000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    killer.Join();
    try
    {
        // A request must fail loudly instead of vanishing into a dead socket.
        client.GetProperties();
        FAIL() << "Send to a dead server must raise";
    }
    catch (const EIndiError& e)
    {
        EXPECT_STREQ(e.what(), "INDI: no connection to the server server closed the connection");
    }
}

// The discovery responder: the request rule as a table, the answer's text, a responder on
// 127.0.0.1 with a port of the system's choosing (answers, bad datagrams, address reuse, a port
// held without reuse, the bounded end), the device layer's discovery and device list against it
// and the Alpaca server, and one serial run on the real port with datagrams to 127.0.0.1 only.

#include "skysim/engine/SkySimDiscovery.h"

#include "capture/devices/uAlpacaDiscovery.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Sockets.h"
#include "skysim/engine/SkySimServer.h"
#include "testing/OrvoTesting.h"

#include <chrono>
#include <gtest/gtest.h>
#include <random>

namespace
{

using namespace skysim;
namespace ot = orvo::testing;

constexpr uint32_t Loopback = 0x7F000001;

TEST(SkySimDiscovery, RequestRule)
{
    struct TCase
    {
        // A std::string and not a plain pointer, because the case of 255 zero bytes would
        // otherwise end at its first byte.
        std::string Text;
        bool Answered;
    };
    std::string big(1500, 'x');
    // Overwrites the first 16 bytes, exactly the length of the request text, so the datagram keeps
    // its 1500 bytes.
    big.replace(0, 16, "alpacadiscovery1");
    // The cases pin down a prefix rule: the 16 characters must come first, in upper or lower case,
    // and whatever follows is ignored, readable or not. One character short, a different last
    // digit or anything in front is refused.
    for (const TCase& c : std::vector<TCase>{{"alpacadiscovery1", true},
                                             {"AlpacaDiscovery1", true},
                                             {"ALPACADISCOVERY1 and more", true},
                                             {"alpacadiscovery1\xff\xfe", true},
                                             {"xalpacadiscovery1", false},
                                             {"alpacadiscovery", false},
                                             {"alpacadiscovery2", false},
                                             {"", false},
                                             {"\xc3\x28\xff alpacadiscovery1", false},
                                             {std::string(255, '\0'), false},
                                             {big, true}})
        EXPECT_EQ(IsDiscoveryRequest(c.Text.data(), c.Text.size()), c.Answered) << c.Text.substr(0, 40);
    EXPECT_EQ(DiscoveryAnswer(11111), "{\"AlpacaPort\":11111}");
    EXPECT_EQ(DiscoveryAnswer(32323), "{\"AlpacaPort\":32323}");
}

TEST(SkySimDiscovery, EnvironmentSwitches)
{
    {
        // A null value stands for a variable that is not set, so the defaults show even on a
        // machine that sets them. The block ends both overrides before the next ones begin.
        ot::TScopedEnv bind("ORVO_SKYSIM_BIND", nullptr);
        ot::TScopedEnv port("ORVO_SKYSIM_DISCOVERY_PORT", nullptr);
        EXPECT_EQ(SkySimBindAddress(), "0.0.0.0");
        EXPECT_EQ(SkySimDiscoveryUdpPort(), 32227);
    }
    ot::TScopedEnv bind("ORVO_SKYSIM_BIND", "127.0.0.1");
    EXPECT_EQ(SkySimBindAddress(), "127.0.0.1");
    // Only a whole number from the port range is taken. 65535 is the last one accepted, while 0,
    // 65536, a negative number and trailing letters fall back to 32227.
    for (const auto& [text, port] : std::vector<std::pair<const char*, int32_t>>{{"40001", 40001},
                                                                                 {"65535", 65535},
                                                                                 {"0", 32227},
                                                                                 {"65536", 32227},
                                                                                 {"-5", 32227},
                                                                                 {"12x", 32227},
                                                                                 {"", 32227}})
    {
        ot::TScopedEnv env("ORVO_SKYSIM_DISCOVERY_PORT", text);
        EXPECT_EQ(SkySimDiscoveryUdpPort(), port) << text;
    }
}

// Sends `request` to the responder and returns the answer ("" when none came within 1 s).
std::string Ask(uint16_t udpPort, const std::string& request)
{
    std::string error;
    // A new socket for each question, so a late answer to an earlier one cannot be taken for this
    // one.
    auto socket = platform::TUdpSocket::Open(1000, error);
    EXPECT_TRUE(socket) << error;
    if (!socket)
        return "";
    socket->SendTo({Loopback, udpPort}, request.data(), request.size());
    char buffer[512];
    platform::TUdpEndpoint sender;
    const int64_t n = socket->ReceiveFrom(buffer, sizeof buffer, sender);
    // A timeout gives a negative count. It is turned into an empty string, which no caller expects
    // as an answer.
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

TEST(SkySimDiscovery, AnswersOnTheLoopback)
{
    // UDP port 0 lets the system choose, and UdpPort then tells which one it was. No Alpaca server
    // needs to run on 11111, since the responder only puts the number into its answer.
    TSkySimDiscovery responder(11111, 0, "127.0.0.1");
    ASSERT_TRUE(responder.Active()) << responder.Error();
    const uint16_t port = responder.UdpPort();
    EXPECT_EQ(Ask(port, "AlpacaDiscovery1"), "{\"AlpacaPort\":11111}");
    std::string big(1500, 'z');
    big.replace(0, 16, "alpacadiscovery1");
    EXPECT_EQ(Ask(port, big), "{\"AlpacaPort\":11111}");
    EXPECT_EQ(responder.ReplyCount(), 2);

    // Datagrams that are not requests get no answer: empty, 255 zero bytes, random bytes.
    std::string error;
    // A shorter timeout than in Ask, because here silence is the expected result and the whole of
    // it is waited out.
    auto socket = platform::TUdpSocket::Open(300, error);
    ASSERT_TRUE(socket) << error;
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string noise(700, '\0');
    for (char& c : noise)
        c = char(random());
    // Makes sure the noise cannot begin with the request text, whatever the generator produced.
    noise[0] = 'q';
    for (const std::string& d : {std::string(), std::string(255, '\0'), noise, std::string("xalpacadiscovery1")})
        socket->SendTo({Loopback, port}, d.data(), d.size());
    char buffer[64];
    platform::TUdpEndpoint sender;
    // All four datagrams left from this socket, so an answer to any of them would arrive here. One
    // wait covers them all.
    EXPECT_LT(socket->ReceiveFrom(buffer, sizeof buffer, sender), 0);
    EXPECT_EQ(responder.ReplyCount(), 2);
    // Still answering afterwards.
    EXPECT_EQ(Ask(port, "alpacadiscovery1"), "{\"AlpacaPort\":11111}");
}

TEST(SkySimDiscovery, ReuseHeldPortAndBoundedEnd)
{
    // Held by pointer so that the test can end it at a chosen moment and time that.
    auto first = std::make_unique<TSkySimDiscovery>(1, 0, "127.0.0.1");
    ASSERT_TRUE(first->Active()) << first->Error();
    // Binds the port the first responder still holds, so both have to allow address reuse.
    TSkySimDiscovery second(2, first->UdpPort(), "127.0.0.1");
    EXPECT_TRUE(second.Active()) << second.Error(); // address reuse

    std::string error;
    auto held = platform::TUdpSocket::BindLoopback(0, 100, error); // no reuse
    ASSERT_TRUE(held) << error;
    // The port is held by a socket without reuse. The responder must then stay inactive and say
    // why, rather than throw.
    TSkySimDiscovery blocked(3, uint16_t(held->LocalPort()), "127.0.0.1");
    EXPECT_FALSE(blocked.Active());
    EXPECT_NE(blocked.Error().find("taken"), std::string::npos) << blocked.Error();
    EXPECT_FALSE(TSkySimDiscovery(4, 0, "not an address").Active());

    const auto start = std::chrono::steady_clock::now();
    // Ending a responder may take one receive timeout, plus 250 ms of margin for a busy machine.
    first.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(DiscoveryReceiveTimeoutMs + 250));
}

// The device layer's discovery, aimed at 127.0.0.1 and the responder's port, finds exactly this
// server, and its device list names this server's four devices.
TEST(SkySimDiscovery, DeviceLayerFindsTheServer)
{
    ot::TTempDir temp;
    // Set before the server is built, so that it and the device layer work with the temporary
    // folder.
    ot::TScopedEnv config("ORVO_CONFIG_DIR", (temp / "config").c_str());
    TSimSkyState state;
    state.SensorWidth = 96;
    state.SensorHeight = 64;
    const auto port = uint16_t(platform::FreeLoopbackPort());
    TSkySimServer server(port, "127.0.0.1", capture::SystemSimClock(), state);
    ASSERT_TRUE(server.Start()) << server.LastError();
    {
        // The responder is given the server's real port, as the device list is then fetched from
        // the address that discovery reports. The inner block ends it before the server stops.
        TSkySimDiscovery responder(port, 0, "127.0.0.1");
        ASSERT_TRUE(responder.Active()) << responder.Error();
        capture::TAlpacaServerArray servers;
        // The target list names only the loopback and this responder's port, so other servers on
        // the network cannot add to the result.
        capture::AlpacaDiscover(servers, 500, {{Loopback, responder.UdpPort()}});
        // Stops the test on failure, because servers[0] is read next.
        ASSERT_EQ(servers.size(), 1u);
        EXPECT_EQ(servers[0].Host, "127.0.0.1");
        EXPECT_EQ(servers[0].Port, port);
        const capture::TAlpacaDeviceInfoArray devices = capture::AlpacaConfiguredDevices("127.0.0.1", port, "");
        std::vector<std::string> types;
        // Lower case, so that the comparison does not depend on how the server spells its types.
        // The order of the four is still compared.
        for (const auto& d : devices)
            types.push_back(platform::LowerCase(d.DeviceType));
        EXPECT_EQ(types, (std::vector<std::string>{"camera", "telescope", "focuser", "filterwheel"}));
    }
    server.Stop();
}

// The real discovery port, with datagrams to 127.0.0.1 only; skipped while another program holds
// the port without address reuse.
TEST(SkySimDiscoverySerial, RealPort)
{
    // Given only the Alpaca port, the responder takes its default UDP port, which the check below
    // compares with SkySimDiscoveryPort.
    TSkySimDiscovery responder(23456);
    // A port held elsewhere says nothing about the responder, so the test is skipped and not
    // failed.
    if (!responder.Active())
        GTEST_SKIP() << "UDP 32227 is held by another program: " << responder.Error();
    EXPECT_EQ(responder.UdpPort(), SkySimDiscoveryPort);
    EXPECT_EQ(Ask(SkySimDiscoveryPort, "alpacadiscovery1"), "{\"AlpacaPort\":23456}");
}

} // namespace

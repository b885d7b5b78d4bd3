// Alpaca discovery against a UDP responder on 127.0.0.1 (a port the system picks; no test
// broadcasts), the reply parser, the broadcast rule over interface tables, and the management
// queries against the fake server.

#include "capture/devices/uAlpacaDiscovery.h"

#include "capture/devices/tests/AlpacaFakeServer.h"
#include "capture/devices/uAlpacaClient.h"
#include "platform/classlib/NetworkError.h"

#include <chrono>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace capture
{
namespace
{

using nlohmann::json;
using test::TFakeAlpacaServer;
using test::TFakeAnswer;

using test::TDiscoveryResponder;

// Checks each host while collecting, so a caller can compare order and duplicates with one vector
// of ports; a leftover entry such as "stale" fails here too.
std::vector<int32_t> Ports(const TAlpacaServerArray& servers)
{
    std::vector<int32_t> ports;
    for (const auto& s : servers)
    {
        EXPECT_EQ(s.Host, "127.0.0.1");
        ports.push_back(s.Port);
    }
    return ports;
}

TEST(AlpacaDiscovery, OneServerPerHostAndPortInTheOrderOfFirstAnswers)
{
    // 2222 comes back after 1111 and must be dropped. The expected {2222, 1111} also shows that
    // the place of the first answer counts, as a list sorted by port would begin with 1111.
    TDiscoveryResponder responder({R"({"AlpacaPort":2222})", R"({"AlpacaPort":1111})", R"({"AlpacaPort":2222})"});
    // The entry must be gone afterwards: discovery replaces the caller's list and does not append
    // to it.
    TAlpacaServerArray servers{{"stale", 1}};
    // The same responder twice, as a limited and a directed broadcast reach one server twice.
    const auto started = std::chrono::steady_clock::now();
    AlpacaDiscover(servers, 300, {responder.Target(), responder.Target()});
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(Ports(servers), (std::vector<int32_t>{2222, 1111}));
    EXPECT_EQ(responder.Requests(), 2);
    // The answers arrive early, yet the call waits out its 300 ms, since another server may still
    // reply. The cast cuts fractions off, so 299.9 ms would count as 299 and fail; the upper bound
    // leaves a second for a busy machine.
    EXPECT_GE(took, 300);
    EXPECT_LT(took, 1300);
}

TEST(AlpacaDiscovery, UnusableRepliesAreIgnored)
{
    std::string padded = R"({"AlpacaPort":5555})";
    // Trailing blanks are valid JSON whitespace, so this reply of 1023 bytes is still accepted and
    // 5555 is expected.
    padded.resize(1023, ' ');
    // Well-formed JSON with a port in range, but 1128 bytes long. 6666 is missing from the
    // expected ports, so here the length decides and not the content.
    std::string tooLong = R"({"AlpacaPort":6666,"Pad":")" + std::string(1100, 'a') + "\"}";
    // The two good replies come last, so finding them shows that a bad one does not end the
    // collecting. The binary reply needs its explicit length of 4, because its zero byte would
    // otherwise end the string after two bytes.
    TDiscoveryResponder responder({R"({"AlpacaPort":0})", "not json", "[11111]", "", R"({"AlpacaPort":"4444"})",
                                   R"({"AlpacaPort":4.5})", R"({"AlpacaPort":-3})", R"({"AlpacaPort":70000})",
                                   std::string("\xff\xfe\x00{", 4), tooLong, padded, R"({"AlpacaPort":3333})"});
    TAlpacaServerArray servers;
    AlpacaDiscover(servers, 300, {responder.Target()});
    EXPECT_EQ(Ports(servers), (std::vector<int32_t>{5555, 3333}));
}

TEST(AlpacaDiscovery, NoAnswerGivesAnEmptyList)
{
    TAlpacaServerArray servers{{"stale", 1}};
    AlpacaDiscover(servers, 150, {{0x7F000001, platform::FreeLoopbackUdpPort()}});
    EXPECT_TRUE(servers.empty());
}

TEST(AlpacaDiscovery, ReplyParser)
{
    const struct
    {
        std::string reply;
        // 0 means that the reply holds no usable port, which works because 0 is itself refused;
        // the accepted range is 1 to 65535. The twenty-digit number exceeds 64 bits, the member
        // name is case-sensitive, and the bytes c3 28 are not valid UTF-8.
        int32_t port;
    } cases[] = {
        {R"({"AlpacaPort":11111})", 11111},
        {R"( {"AlpacaPort" : 1, "Other":[1,2]} )", 1},
        {R"({"AlpacaPort":65535})", 65535},
        {R"({"AlpacaPort":65536})", 0},
        {R"({"AlpacaPort":0})", 0},
        {R"({"AlpacaPort":-1})", 0},
        {R"({"AlpacaPort":1.5})", 0},
        {R"({"AlpacaPort":"80"})", 0},
        {R"({"AlpacaPort":null})", 0},
        {R"({"AlpacaPort":99999999999999999999})", 0},
        {R"({"alpacaport":80})", 0},
        {"[11111]", 0},
        {"", 0},
        {"{", 0},
        {"\xc3\x28", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseDiscoveryReply(c.reply), c.port) << c.reply;
}

TEST(AlpacaDiscovery, BroadcastAddressesOfInterfaces)
{
    // EXPECT is used because ASSERT returns without a value and so does not compile in a lambda
    // that returns one.
    const auto ip = [](const char* text)
    {
        uint32_t a = 0;
        EXPECT_TRUE(platform::TextToIpv4(text, a)) << text;
        return a;
    };
    const struct
    {
        const char* name;
        std::vector<platform::TInterfaceAddress> table;
        std::vector<std::string> expected;
    } cases[] = {
        {"a /24 network", {{ip("192.168.1.20"), ip("255.255.255.0")}}, {"192.168.1.255"}},
        {"a /16 network", {{ip("10.1.2.3"), ip("255.255.0.0")}}, {"10.1.255.255"}},
        {"a /32 mask", {{ip("192.168.1.20"), ip("255.255.255.255")}}, {}},
        {"no mask", {{ip("192.168.1.20"), 0}}, {}},
        {"loopback", {{ip("127.0.0.1"), ip("255.0.0.0")}, {ip("127.5.5.5"), ip("255.255.255.0")}}, {}},
        {"address 0", {{0, ip("255.255.255.0")}}, {}},
        {"duplicates once",
         {{ip("192.168.1.20"), ip("255.255.255.0")},
          {ip("192.168.1.21"), ip("255.255.255.0")},
          {ip("172.16.0.9"), ip("255.255.0.0")}},
         {"192.168.1.255", "172.16.255.255"}},
    };
    for (const auto& c : cases)
    {
        // Filled beforehand, so that a function which only appends would fail in every case, even
        // those that expect an empty list.
        TInAddrArray list{1, 2, 3};
        BroadcastAddressesOf(c.table, list);
        std::vector<std::string> texts;
        for (const uint32_t a : list)
            texts.push_back(platform::Ipv4ToText(a));
        EXPECT_EQ(texts, c.expected) << c.name;
    }
    // The machine's own table gives no loopback entry.
    TInAddrArray own;
    // The result depends on the machine and may be empty, in which case the loop checks nothing;
    // only the first octet can be tested here.
    GetBroadcastAddresses(own);
    for (const uint32_t a : own)
        EXPECT_NE(a >> 24, 127u);
}

TEST(AlpacaDiscovery, DefaultTargets)
{
    uint32_t directed = 0;
    ASSERT_TRUE(platform::TextToIpv4("192.168.1.255", directed));
    const auto targets = DefaultDiscoveryTargets({directed});
    // Fatal on a mismatch, because targets[1] is read below. The order is the limited broadcast,
    // the directed ones, then loopback; without directed addresses the two fixed targets remain.
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(platform::Ipv4ToText(targets.front().Address), "255.255.255.255");
    EXPECT_EQ(platform::Ipv4ToText(targets[1].Address), "192.168.1.255");
    EXPECT_EQ(platform::Ipv4ToText(targets.back().Address), "127.0.0.1");
    for (const auto& t : targets)
        EXPECT_EQ(t.Port, 32227);
    EXPECT_EQ(DefaultDiscoveryTargets({}).size(), 2u);
}

// googletest builds a new fixture for each test, so answers replaced in one test do not reach the
// next.
class AlpacaManagement : public ::testing::Test
{
protected:
    AlpacaManagement()
    {
        fake.Set("management", "description", TFakeAnswer::Val({{"ServerName", "Observatory"}, {"Manufacturer", "x"}}));
        // Of the six elements, 5 and "camera" are not objects. The last two objects have missing
        // members and members of the wrong type, and they must still be listed, with defaults in
        // place of those members.
        fake.Set("management", "configureddevices",
                 TFakeAnswer::Val(json::array({
                     {{"DeviceName", "Main camera"}, {"DeviceType", "Camera"}, {"DeviceNumber", 0}, {"UniqueID", "u1"}},
                     {{"DeviceName", "Mount"}, {"DeviceType", "Telescope"}, {"DeviceNumber", 1}, {"UniqueID", "u2"}},
                     5,
                     "camera",
                     {{"DeviceType", "camera"}},
                     {{"DeviceName", 7}, {"DeviceType", "CAMERA"}, {"DeviceNumber", "2"}},
                 })));
    }
    TFakeAlpacaServer fake;
};

TEST_F(AlpacaManagement, ConfiguredDevices)
{
    const auto all = AlpacaConfiguredDevices("127.0.0.1", fake.Port(), "");
    ASSERT_EQ(all.size(), 4u); // the elements that are not objects are skipped
    EXPECT_EQ(all[0].ServerName, "Observatory");
    EXPECT_EQ(all[0].Host, "127.0.0.1");
    EXPECT_EQ(all[0].Port, fake.Port());
    EXPECT_EQ(all[1].DeviceName, "Mount");
    EXPECT_EQ(all[1].DeviceNumber, 1);
    EXPECT_EQ(all[1].UniqueID, "u2");
    EXPECT_EQ(all[2].DeviceName, ""); // missing members
    EXPECT_EQ(all[2].DeviceNumber, 0);
    EXPECT_EQ(all[2].UniqueID, "");
    EXPECT_EQ(all[3].DeviceName, ""); // members of the wrong type
    EXPECT_EQ(all[3].DeviceNumber, 0);

    // The type is compared without regard to case: "Camera", "camera" and "CAMERA" match and
    // "Telescope" does not, which leaves three. The entry keeps the server's own spelling.
    const auto cameras = AlpacaConfiguredDevices("127.0.0.1", fake.Port(), "camera");
    ASSERT_EQ(cameras.size(), 3u);
    EXPECT_EQ(cameras[0].DeviceType, "Camera");
    const auto req = fake.Requests("configureddevices").back();
    EXPECT_EQ(req.Accept, "application/json");
    EXPECT_EQ(req.Query, ""); // no client or transaction numbers
}

TEST_F(AlpacaManagement, Failures)
{
    // The server name is optional: an HTTP 500 or a dropped connection leaves it empty and the
    // devices are still listed.
    fake.Set("management", "description", TFakeAnswer::Http(500, "down"));
    auto list = AlpacaConfiguredDevices("127.0.0.1", fake.Port(), "telescope");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].ServerName, "");
    fake.Set("management", "description", TFakeAnswer::Drop());
    EXPECT_EQ(AlpacaServerName("127.0.0.1", fake.Port()), "");

    // An object where the array of devices belongs. Unlike the name, the device list is required,
    // so its failures reach the caller as exceptions.
    fake.Set("management", "configureddevices", TFakeAnswer::Val({{"DeviceType", "Camera"}}));
    try
    {
        AlpacaConfiguredDevices("127.0.0.1", fake.Port(), "");
        // Reached only if the call returns; an exception of another type passes the catch and
        // fails the test as well.
        ADD_FAILURE() << "no error";
    }
    catch (const EAlpacaError& e)
    {
        EXPECT_STREQ(e.what(), "configureddevices: Value has the wrong type (object)");
    }
    fake.Set("management", "configureddevices", TFakeAnswer::Raw("{\"Value\":["));
    EXPECT_THROW(AlpacaConfiguredDevices("127.0.0.1", fake.Port(), ""), EAlpacaError);
    // An HTTP error status keeps its own exception type with the code, apart from EAlpacaError for
    // a reply that arrived but cannot be used.
    fake.Set("management", "configureddevices", TFakeAnswer::Http(404, "none"));
    try
    {
        AlpacaConfiguredDevices("127.0.0.1", fake.Port(), "");
        ADD_FAILURE() << "no error";
    }
    catch (const platform::EHttpError& e)
    {
        EXPECT_EQ(e.StatusCode, 404);
    }
    EXPECT_THROW(AlpacaConfiguredDevices("127.0.0.1", platform::FreeLoopbackPort(), ""), platform::ENetworkError);
}

} // namespace
} // namespace capture

// UDP sockets on 127.0.0.1: a datagram and its sender's address, the receive time-out, cut
// datagrams, the address texts and the interface table.

#include "platform/os/Sockets.h"

#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace platform
{
namespace
{

TEST(UdpSocket, RoundTripOnLoopback)
{
    std::string error;
    auto server = TUdpSocket::BindLoopback(0, 1000, error);
    ASSERT_TRUE(server) << error;
    auto client = TUdpSocket::Open(1000, error);
    ASSERT_TRUE(client) << error;
    const TUdpEndpoint target{0x7F000001, server->LocalPort()};
    ASSERT_EQ(client->SendTo(target, "hello", 5), 5);
    char buffer[16];
    TUdpEndpoint sender;
    ASSERT_EQ(server->ReceiveFrom(buffer, sizeof buffer, sender), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(Ipv4ToText(sender.Address), "127.0.0.1");
    EXPECT_EQ(sender.Port, client->LocalPort());
    // The answer goes back to the sender; a longer datagram than the buffer is cut.
    ASSERT_EQ(server->SendTo(sender, "0123456789", 10), 10);
    EXPECT_EQ(client->ReceiveFrom(buffer, 4, sender), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
}

TEST(UdpSocket, ReceiveTimesOut)
{
    std::string error;
    auto socket = TUdpSocket::BindLoopback(0, 100, error);
    ASSERT_TRUE(socket) << error;
    char buffer[4];
    TUdpEndpoint sender;
    const auto start = std::chrono::steady_clock::now();
    const int64_t n = socket->ReceiveFrom(buffer, sizeof buffer, sender);
    EXPECT_TRUE(n < 0 && TTcpSocket::IsRetryCode(TTcpSocket::ErrorCode(n))) << n;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, 90);
    EXPECT_LT(ms, 1000);
}

TEST(UdpSocket, AddressTextsAndInterfaces)
{
    uint32_t a = 0;
    ASSERT_TRUE(TextToIpv4("192.168.1.255", a));
    EXPECT_EQ(a, 0xC0A801FFu);
    EXPECT_EQ(Ipv4ToText(a), "192.168.1.255");
    for (const char* bad : {"", "1.2.3", "256.1.1.1", "host"})
        EXPECT_FALSE(TextToIpv4(bad, a)) << bad;
    bool loopback = false;
    for (const auto& i : InterfaceAddresses())
        loopback = loopback || (i.Address == 0x7F000001 && i.Mask == 0xFF000000);
    EXPECT_TRUE(loopback);
}

// A reader thread waiting out its time-out and a writer thread on the same socket each get their
// own call's outcome: the error is the result of the call, not a field that both threads write.
TEST(TcpSocket, EachCallCarriesItsOwnError)
{
    std::string error;
    auto listener = TTcpListener::ListenLoopback(0, error);
    ASSERT_TRUE(listener) << error;
    auto client = TTcpSocket::Connect("127.0.0.1", listener->Port(), 2000, error);
    ASSERT_TRUE(client) << error;
    auto server = listener->Accept(2000);
    ASSERT_TRUE(server);
    ASSERT_TRUE(client->SetTimeouts(50, 2000));
    for (int round = 0; round < 5; ++round)
    {
        int64_t readResult = 1;
        std::thread reader(
            [&]
            {
                char c;
                readResult = client->Read(&c, 1);
            });
        int64_t written = 0;
        for (int i = 0; i < 200; ++i)
            written += client->Write("x", 1);
        reader.join();
        EXPECT_EQ(written, 200);
        EXPECT_LT(readResult, 0);
        EXPECT_TRUE(TTcpSocket::IsRetryCode(TTcpSocket::ErrorCode(readResult))) << readResult;
    }
    EXPECT_EQ(TTcpSocket::ErrorCode(5), 0);
    // A peer that has gone: the write fails with the broken pipe (or reset) in its own result.
    server.reset();
    int64_t w = 1;
    for (int i = 0; i < 100 && w > 0; ++i)
        w = client->Write("y", 1);
    ASSERT_LT(w, 0);
    EXPECT_TRUE(TTcpSocket::ErrorCode(w) == EPIPE || TTcpSocket::ErrorCode(w) == ECONNRESET) << w;
}

} // namespace
} // namespace platform

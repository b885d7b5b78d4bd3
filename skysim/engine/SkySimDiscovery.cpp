/*
 * Answers Alpaca discovery requests on a UDP port with the TCP port of the simulator's server. The
 * constructor opens and binds the socket and then starts a thread, which receives, checks and
 * answers until the destructor sets a flag and joins it. A failed setup leaves a message in Error_
 * and starts no thread.
 */
#include "skysim/engine/SkySimDiscovery.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace skysim
{

// An empty variable counts as unset; the default listens on all IPv4 interfaces.
std::string SkySimBindAddress()
{
    const char* text = std::getenv("ORVO_SKYSIM_BIND");
    return text && *text ? std::string(text) : std::string("0.0.0.0");
}

// The whole text must be a number from 1 to 65535; "0", "70000" and "32227x" all give the default.
uint16_t SkySimDiscoveryUdpPort()
{
    const char* text = std::getenv("ORVO_SKYSIM_DISCOVERY_PORT");
    if (!text)
        return SkySimDiscoveryPort;
    const std::string_view s(text);
    int32_t port = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), port);
    return ec == std::errc() && end == s.data() + s.size() && port >= 1 && port <= 65535 ? uint16_t(port)
                                                                                         : SkySimDiscoveryPort;
}

// Compares only the start of the datagram, ignoring ASCII case, so longer requests pass and
// shorter ones fail.
bool IsDiscoveryRequest(const void* data, size_t count)
{
    static constexpr char Key[] = "alpacadiscovery1";
    constexpr size_t KeyLength = sizeof Key - 1;
    if (count < KeyLength)
        return false;
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t k = 0; k < KeyLength; ++k)
    {
        const unsigned char c = p[k] >= 'A' && p[k] <= 'Z' ? p[k] + ('a' - 'A') : p[k];
        if (c != static_cast<unsigned char>(Key[k]))
            return false;
    }
    return true;
}

std::string DiscoveryAnswer(uint16_t alpacaPort)
{
    return "{\"AlpacaPort\":" + std::to_string(alpacaPort) + "}";
}

TSkySimDiscovery::TSkySimDiscovery(uint16_t alpacaPort, uint16_t udpPort, const std::string& bindAddress)
    : Port_(alpacaPort)
{
    Socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (Socket_ < 0)
    {
        Error_ = std::string("no UDP socket: ") + std::strerror(errno);
        return;
    }
    const int on = 1;
    // The time-out lets Execute look at Terminated_ regularly even when nothing arrives. It goes
    // into the microseconds field, so the constant must stay below 1000 ms.
    timeval timeout{0, DiscoveryReceiveTimeoutMs * 1000};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(udpPort);
    if (::inet_pton(AF_INET, bindAddress.c_str(), &addr.sin_addr) != 1)
    {
        Error_ = "not an IPv4 address: " + bindAddress;
        return;
    }
    ::setsockopt(Socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(Socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::bind(Socket_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    {
        Error_ = "UDP " + std::to_string(udpPort) + " taken: " + std::strerror(errno);
        return;
    }
    // Asks the system for the bound port, which differs from udpPort when that was 0.
    socklen_t length = sizeof addr;
    if (::getsockname(Socket_, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
        UdpPort_ = ntohs(addr.sin_port);
    Active_ = true;
    // Started last, because the thread uses the socket and Port_ at once.
    Thread_ = platform::StartThread([this] { Execute(); });
}

TSkySimDiscovery::~TSkySimDiscovery()
{
    // The order matters: the flag ends the loop, Join waits for it, and only then may the socket
    // close, since the thread still receives on it.
    Terminated_ = true;
    Thread_.Join();
    if (Socket_ >= 0)
        ::close(Socket_);
}

void TSkySimDiscovery::Execute()
{
    const std::string answer = DiscoveryAnswer(Port_);
    // A longer datagram is cut to this size, which does no harm as only its start is compared.
    char buffer[DiscoveryMaxRequest];
    while (!Terminated_)
    {
        sockaddr_in sender{};
        socklen_t length = sizeof sender;
        const ssize_t n = ::recvfrom(Socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &length);
        if (Terminated_)
            break;
        // Time-outs and receive errors just loop; a failed send is ignored. The reply is counted
        // before it goes out, so whoever has the answer in hand already sees it in the count.
        if (n > 0 && IsDiscoveryRequest(buffer, size_t(n)))
        {
            ++ReplyCount_;
            if (::sendto(Socket_, answer.data(), answer.size(), MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr*>(&sender), length) < 0)
                --ReplyCount_;
        }
    }
}

} // namespace skysim

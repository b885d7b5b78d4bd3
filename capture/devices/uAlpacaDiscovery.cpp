/*
 * Finds Alpaca servers on the network by UDP and lists their devices over HTTP. Discovery sends
 * one datagram per target, then gathers replies until a deadline, keeping each pair of host and
 * port once. The caller passes a found host and port to AlpacaConfiguredDevices, which makes two
 * management requests, one for the server's name and one for the device list. A missing name is
 * tolerated, while a failed device list raises. Parsing is kept apart from the network calls, so
 * replies, interface tables and JSON answers can be processed without a socket.
 */
#include "capture/devices/uAlpacaDiscovery.h"

#include "capture/core/uTxtDrivers.h"
#include "capture/devices/uAlpacaClient.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/NetworkError.h"
#include "platform/classlib/Strings.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>

namespace capture
{

using nlohmann::json;

namespace
{

constexpr char kDiscoveryMessage[] = "alpacadiscovery1";
constexpr size_t kMaxReply = 1023;
constexpr int32_t kManagementConnectMs = 2000;
constexpr int32_t kManagementReadMs = 5000;
constexpr uint32_t kLoopback = 0x7F000001;

// A missing member and one of another type both give an empty string, so one odd field does not
// lose the whole device.
std::string StringMember(const json& object, const char* name)
{
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Gives 0 for a missing member, for a number with a fraction and for a value outside 32 bits;
// callers cannot tell these from a real 0.
int32_t IntMember(const json& object, const char* name)
{
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number_integer())
        return 0;
    // The parser stores non-negative integers as unsigned. Comparing them as 64-bit values before
    // narrowing keeps 4294967297 from turning into 1; it gives 0.
    if (it->is_number_unsigned())
        return it->get<uint64_t>() <= uint64_t(INT32_MAX) ? int32_t(it->get<uint64_t>()) : 0;
    const int64_t v = it->get<int64_t>();
    return v >= INT32_MIN && v <= INT32_MAX ? int32_t(v) : 0;
}

// "http://host:port/path" into its parts; false for anything else.
bool SplitUrl(const std::string& url, std::string& host, int32_t& port, std::string& path)
{
    constexpr std::string_view kScheme = "http://";
    if (!url.starts_with(kScheme))
        return false;
    const size_t hostStart = kScheme.size();
    const size_t slash = url.find('/', hostStart);
    // Searches backwards from the first slash after the host, so a colon in the path is not taken
    // for the port's. Without a port the search finds the colon of "http:" at 4, which lies before
    // hostStart (7), and the URL is refused.
    const size_t colon = url.rfind(':', slash);
    if (slash == std::string::npos || colon == std::string::npos || colon < hostStart)
        return false;
    host = url.substr(hostStart, colon - hostStart);
    const auto r = std::from_chars(url.data() + colon + 1, url.data() + slash, port);
    path = url.substr(slash);
    // The number must fill the whole space between colon and slash: "80x" stops at the x and is
    // refused, as are an empty port and one too large for 32 bits. The outputs may already be
    // changed when the result is false.
    return r.ec == std::errc() && r.ptr == url.data() + slash && !host.empty();
}

} // namespace

int32_t ParseDiscoveryReply(std::string_view datagram)
{
    // With exceptions turned off, malformed text yields a discarded value. Stray datagrams on the
    // socket are thus ordinary input, not errors.
    const json reply = json::parse(datagram, nullptr, false);
    if (reply.is_discarded() || !reply.is_object())
        return 0;
    const int32_t port = IntMember(reply, "AlpacaPort");
    // Ports outside 1..65535 cannot be reached: the answer names no server.
    return port >= 1 && port <= 65535 ? port : 0;
}

std::vector<platform::TUdpEndpoint> DefaultDiscoveryTargets(const TInAddrArray& broadcasts)
{
    std::vector<platform::TUdpEndpoint> targets{{0xFFFFFFFFu, kAlpacaDiscoveryPort}};
    for (const uint32_t b : broadcasts)
        targets.push_back({b, kAlpacaDiscoveryPort});
    // A server on this machine answers even without a network.
    targets.push_back({kLoopback, kAlpacaDiscoveryPort});
    return targets;
}

// Blocks for about waitMs even when servers answer at once, since the number of answers is unknown
// beforehand. The list is cleared first, so it is empty if no socket can be opened. With waitMs of
// 0 the requests go out but no reply is read.
void AlpacaDiscover(TAlpacaServerArray& servers, int32_t waitMs, const std::vector<platform::TUdpEndpoint>& targets)
{
    servers.clear();
    std::string error;
    const auto socket = platform::TUdpSocket::Open(100, error);
    if (!socket)
        throw platform::Exception(utxtdrivers::rsdiscoverycannotcreateudpsocket.Text);
    // The subtracted 1 leaves the string's terminating zero out of the datagram, so 16 bytes are
    // sent. A target that cannot be reached must not stop the others.
    for (const auto& target : targets)
        socket->SendTo(target, kDiscoveryMessage, sizeof kDiscoveryMessage - 1); // errors are not checked
    // The steady clock keeps a change of the system time from stretching or cutting the wait. The
    // deadline is tested between receives, so the last receive may run past it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    char buffer[kMaxReply];
    while (std::chrono::steady_clock::now() < deadline)
    {
        platform::TUdpEndpoint sender;
        const int64_t n = socket->ReceiveFrom(buffer, sizeof buffer, sender);
        if (n <= 0)
            continue; // the receive time-out, or an empty datagram
        const int32_t port = ParseDiscoveryReply(std::string_view(buffer, size_t(n)));
        if (port < 1)
            continue;
        // The host is the address the reply came from, while the port is the one named in the
        // reply, not the sender's UDP port.
        const std::string host = platform::Ipv4ToText(sender.Address);
        // A server reached through several targets answers several times. Entries are compared by
        // address text and port, so a machine replying from two addresses is listed under both.
        const bool known = std::any_of(servers.begin(), servers.end(),
                                       [&](const TAlpacaServer& s) { return s.Port == port && s.Host == host; });
        if (!known)
            servers.push_back({host, port});
    }
}

void AlpacaDiscover(TAlpacaServerArray& servers, int32_t waitMs)
{
    TInAddrArray broadcasts;
    GetBroadcastAddresses(broadcasts);
    AlpacaDiscover(servers, waitMs, DefaultDiscoveryTargets(broadcasts));
}

void BroadcastAddressesOf(const std::vector<platform::TInterfaceAddress>& table, TInAddrArray& list)
{
    list.clear();
    for (const auto& entry : table)
    {
        // Skips entries that have no directed broadcast: no address or mask, a mask covering all
        // 32 bits (a single host), and the loopback network 127.
        if (entry.Address == 0 || entry.Mask == 0 || entry.Mask == 0xFFFFFFFFu || (entry.Address >> 24) == 127)
            continue;
        // Sets all host bits: with the mask 0xFFFFFF00 a last byte of 0x14 becomes 0xFF. Two
        // interfaces on one subnet give the same result, hence the search before adding.
        const uint32_t b = entry.Address | ~entry.Mask;
        if (std::find(list.begin(), list.end(), b) == list.end())
            list.push_back(b);
    }
}

void GetBroadcastAddresses(TInAddrArray& list)
{
    BroadcastAddressesOf(platform::InterfaceAddresses(), list);
}

json HttpGetJson(const std::string& url)
{
    std::string host, path;
    int32_t port = 0;
    if (!SplitUrl(url, host, port, path))
        throw EAlpacaError(kAlpacaBadAnswer, url + ": not an http URL");
    TAlpacaHttp http(host, port, kManagementConnectMs);
    http.SetTimeout(kManagementReadMs);
    const TAlpacaResponse r = http.Send("GET", path, "", "application/json", url, kAlpacaMaxBodyBytes);
    // Tested before parsing, so an HTML error page is reported by its status and not as invalid
    // JSON.
    if (r.Status != 200)
        throw platform::EHttpError(url, r.Status);
    try
    {
        return json::parse(r.Body);
    }
    catch (const json::exception& e)
    {
        throw EAlpacaError(kAlpacaBadAnswer, url + utxtdrivers::rsinvalidjson.Text + e.what());
    }
}

// Covers every standard exception, network failures included, and returns an empty name for them.
std::string AlpacaServerName(const std::string& host, int32_t port)
{
    try
    {
        const json answer = HttpGetJson(platform::Format("http://%s:%d/management/v1/description", {host, port}));
        const auto value = answer.find("Value");
        if (answer.is_object() && value != answer.end() && value->is_object())
            return StringMember(*value, "ServerName");
    }
    catch (const std::exception&)
    {
        // No name is no reason to hide the server's devices.
    }
    return "";
}

// Devices keep the order of the answer. Entries that are not objects are skipped; missing fields
// become "" or 0, so a device without a number is listed as number 0.
TAlpacaDeviceInfoArray ConfiguredDevicesFromJson(const json& answer, const std::string& host, int32_t port,
                                                 const std::string& serverName, const std::string& typeFilter)
{
    const json* value = nullptr;
    if (answer.is_object())
        if (const auto it = answer.find("Value"); it != answer.end())
            value = &*it;
    // A missing Value and one of another type fail alike; the message names the type found, or
    // "null" when there is none.
    if (!value || !value->is_array())
        throw EAlpacaError(kAlpacaBadAnswer,
                           platform::Format(utxtdrivers::rsvaluehasthewrongtype.Text,
                                            {"configureddevices", "Value", value ? value->type_name() : "null"}));
    TAlpacaDeviceInfoArray list;
    for (const json& e : *value)
    {
        if (!e.is_object())
            continue;
        TAlpacaDeviceInfo info{host,
                               port,
                               serverName,
                               StringMember(e, "DeviceName"),
                               StringMember(e, "DeviceType"),
                               IntMember(e, "DeviceNumber"),
                               StringMember(e, "UniqueID")};
        // An entry without a DeviceType is listed when there is no filter, but never matches one.
        if (!typeFilter.empty() && !platform::SameText(info.DeviceType, typeFilter))
            continue;
        list.push_back(std::move(info));
    }
    return list;
}

// The name is fetched first because it is copied into every entry. Its failure is absorbed, so the
// second request decides whether the call raises.
TAlpacaDeviceInfoArray AlpacaConfiguredDevices(const std::string& host, int32_t port, const std::string& typeFilter)
{
    const std::string name = AlpacaServerName(host, port);
    const json answer = HttpGetJson(platform::Format("http://%s:%d/management/v1/configureddevices", {host, port}));
    return ConfiguredDevicesFromJson(answer, host, port, name, typeFilter);
}

} // namespace capture

#pragma once
// Alpaca discovery and the management queries. AlpacaDiscover sends the discovery datagram
// "alpacadiscovery1" to each target (by default the limited broadcast, every directed broadcast
// of the machine's interfaces and 127.0.0.1, all on port 32227) and collects for WaitMs the
// servers that answer with {"AlpacaPort": n}. AlpacaConfiguredDevices then asks one server over
// HTTP for its description and its devices. Both block the calling thread; nothing is shared
// between calls.

#include "platform/os/Sockets.h"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace capture
{

// IPv4 addresses in host byte order (platform::Ipv4ToText gives their dotted form).
using TInAddrArray = std::vector<uint32_t>;

inline constexpr int32_t kAlpacaDiscoveryPort = 32227;

struct TAlpacaServer
{
    std::string Host; // dotted IPv4 address of the answer's sender
    int32_t Port = 0;
};
using TAlpacaServerArray = std::vector<TAlpacaServer>;

struct TAlpacaDeviceInfo
{
    std::string Host;
    int32_t Port = 0;
    std::string ServerName;
    std::string DeviceName;
    std::string DeviceType; // as the server spells it
    int32_t DeviceNumber = 0;
    std::string UniqueID;
};
using TAlpacaDeviceInfoArray = std::vector<TAlpacaDeviceInfo>;

// Discovery on the given targets; raises platform::Exception when no UDP socket can be had.
void AlpacaDiscover(TAlpacaServerArray& servers, int32_t waitMs, const std::vector<platform::TUdpEndpoint>& targets);
// Discovery on DefaultDiscoveryTargets of this machine's interfaces.
void AlpacaDiscover(TAlpacaServerArray& servers, int32_t waitMs);
// 255.255.255.255, then each of `broadcasts`, then 127.0.0.1, all on port 32227.
std::vector<platform::TUdpEndpoint> DefaultDiscoveryTargets(const TInAddrArray& broadcasts);
// The Alpaca port of a discovery reply, or 0 when the reply gives none that can be reached.
int32_t ParseDiscoveryReply(std::string_view datagram);

// The directed broadcast addresses of an interface table, each once.
void BroadcastAddressesOf(const std::vector<platform::TInterfaceAddress>& table, TInAddrArray& list);
// The same for this machine's interfaces; empty when the system gives no table.
void GetBroadcastAddresses(TInAddrArray& list);

// A management GET ("http://host:port/path"): 2000 ms to connect, 5000 ms to read, Accept
// "application/json". Raises ENetworkError, EHttpError (status not 200) and EAlpacaError -3
// (not JSON).
nlohmann::json HttpGetJson(const std::string& url);
// The server's name from its description; empty when it cannot be read.
std::string AlpacaServerName(const std::string& host, int32_t port);
// The devices the server lists, all when typeFilter is empty, else those of that type (ASCII
// case ignored). Network, status and JSON errors are raised.
TAlpacaDeviceInfoArray AlpacaConfiguredDevices(const std::string& host, int32_t port, const std::string& typeFilter);
// The list from an answer of configureddevices; raises EAlpacaError -3 when Value is not an array.
TAlpacaDeviceInfoArray ConfiguredDevicesFromJson(const nlohmann::json& answer, const std::string& host, int32_t port,
                                                 const std::string& serverName, const std::string& typeFilter);

} // namespace capture

#pragma once
// The simulator's Alpaca discovery responder: a thread on a UDP port (32227 in the program) that
// answers every datagram beginning with "alpacadiscovery1" (any case) with the Alpaca server's
// TCP port. The socket allows address reuse, so that other Alpaca servers on the same computer
// can answer discovery too; a port another program holds exclusively leaves the responder
// inactive and the server works without it.
//
// The UDP port and the bind address are parameters, so that tests use 127.0.0.1 and a port of
// their own. The thread touches only its own fields; Active and ReplyCount are atomics.

#include "platform/os/Threads.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace skysim
{

inline constexpr uint16_t SkySimDiscoveryPort = 32227;
inline constexpr int32_t DiscoveryReceiveTimeoutMs = 250;
inline constexpr size_t DiscoveryMaxRequest = 255;

// Where the program's Alpaca server and discovery responder listen: ORVO_SKYSIM_BIND (a dotted
// IPv4 address) and ORVO_SKYSIM_DISCOVERY_PORT when set, as whole-program tests do, else all
// interfaces and 32227. A port that is not a number from 1 to 65535 gives 32227.
std::string SkySimBindAddress();
uint16_t SkySimDiscoveryUdpPort();

// True when the datagram's text, lower-cased, begins with "alpacadiscovery1".
bool IsDiscoveryRequest(const void* data, size_t count);
// {"AlpacaPort":PORT}, without a terminating zero.
std::string DiscoveryAnswer(uint16_t alpacaPort);

class TSkySimDiscovery
{
public:
    // Binds `udpPort` (0: a port the system picks) on `bindAddress` (dotted IPv4, "0.0.0.0" for
    // all interfaces) and starts the thread when that succeeds.
    explicit TSkySimDiscovery(uint16_t alpacaPort, uint16_t udpPort = SkySimDiscoveryPort,
                              const std::string& bindAddress = "0.0.0.0");
    // Ends the thread (within one receive time-out) and closes the socket.
    ~TSkySimDiscovery();
    TSkySimDiscovery(const TSkySimDiscovery&) = delete;
    TSkySimDiscovery& operator=(const TSkySimDiscovery&) = delete;

    bool Active() const { return Active_; }
    int32_t ReplyCount() const { return ReplyCount_; }
    uint16_t Port() const { return Port_; }
    // The UDP port bound (0 when inactive).
    uint16_t UdpPort() const { return UdpPort_; }
    // Why the responder is inactive ("" when active).
    const std::string& Error() const { return Error_; }

private:
    uint16_t Port_;
    uint16_t UdpPort_ = 0;
    int Socket_ = -1;
    std::atomic<bool> Active_{false};
    std::atomic<bool> Terminated_{false};
    std::atomic<int32_t> ReplyCount_{0};
    std::string Error_;
    platform::TThread Thread_;

    void Execute();
};

} // namespace skysim

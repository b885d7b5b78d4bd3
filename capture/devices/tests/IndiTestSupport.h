#pragma once
// Peers for the INDI tests, all on 127.0.0.1:
// - TScriptedIndiServer: a TCP server on a test thread that accepts one client (and refuses any
//   later one) and plays what
//   the test tells it (writes, a close), recording every byte the client sends;
// - TIndiServerProcess: the real indiserver with simulator drivers, on a free port, with its own
//   local socket name and a scratch HOME (the drivers write ~/.indi), stopped with SIGTERM, a
//   bounded wait, then SIGKILL of its process group (which holds the drivers).

#include "platform/os/Sockets.h"
#include "platform/os/Threads.h"
#include "testing/OrvoTesting.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace capture::testing
{

class TScriptedIndiServer
{
public:
    TScriptedIndiServer();
    ~TScriptedIndiServer();
    int32_t Port() const { return port_; }

    // Queued for the server thread, played in order once the client is connected.
    void Write(std::string bytes);
    void Close();
    // Whenever the client sends `trigger` again, the server writes `reply`.
    void Reply(std::string trigger, std::string reply);
    // Waits until the client has sent `text` (somewhere in all it sent); false at the time-out.
    bool WaitReceived(const std::string& text, int timeoutMs = 2000);
    std::string Received();
    // Waits until every queued step has been played.
    bool WaitPlayed(int timeoutMs = 2000);

private:
    void Run();

    std::unique_ptr<platform::TTcpListener> listener_;
    int32_t port_ = 0;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::string> steps_; // a step "\0close" closes the connection
    std::string received_;
    struct TRule
    {
        std::string Trigger, Reply;
        size_t From = 0;
    };
    std::vector<TRule> rules_;
    bool stop_ = false;
    bool busy_ = false;
    platform::TThread thread_;
};

// A loopback TCP proxy that passes its first connection on to `port` and refuses every later
// one (its listener closes after the first accept), as a server that allows one client.
class TOneConnectionProxy
{
public:
    explicit TOneConnectionProxy(int32_t port);
    ~TOneConnectionProxy();
    int32_t Port() const { return port_; }

private:
    void Pump(platform::TTcpSocket& from, platform::TTcpSocket& to);

    std::unique_ptr<platform::TTcpListener> listener_;
    int32_t port_ = 0;
    int32_t upstreamPort_ = 0;
    std::atomic<bool> stop_{false};
    std::unique_ptr<platform::TTcpSocket> client_, upstream_;
    platform::TThread accept_, back_;
};

class TIndiServerProcess
{
public:
    // Starts indiserver with the drivers and waits (bounded) until it accepts connections.
    explicit TIndiServerProcess(const std::vector<std::string>& drivers);
    ~TIndiServerProcess();
    bool Running() const { return pid_ > 0; }
    int32_t Port() const { return port_; }
    const std::string& Error() const { return error_; }
    // SIGTERM, up to 5 s for the end, then SIGKILL of the whole process group.
    void Stop();
    // SIGKILL of the whole process group at once: a server that dies.
    void Kill();

private:
    void WaitForQuiet();

    orvo::testing::TTempDir home_;
    int32_t port_ = 0;
    int pid_ = 0;
    std::string error_;
};

// The four simulators of the suite's INDI tests.
std::vector<std::string> SimulatorDrivers();
// A small recorded session of those simulators (definitions only, no BLOB).
std::string SimulatorSession();

} // namespace capture::testing

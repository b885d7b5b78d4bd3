#pragma once
// A stand-in for the PHD2 guider's event server on 127.0.0.1 (a port the system picks): it
// accepts one client at a time, keeps every byte it receives, answers each request line by
// script, and lets the test push events, split lines across writes, stall (stop reading and
// answering) and close the connection. Stop() ends it within a bounded wait.

#include "platform/os/Sockets.h"
#include "platform/os/Threads.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace capture::test
{

class TFakePhd2Server
{
public:
    TFakePhd2Server();
    ~TFakePhd2Server();
    TFakePhd2Server(const TFakePhd2Server&) = delete;
    TFakePhd2Server& operator=(const TFakePhd2Server&) = delete;

    int32_t Port() const { return port_; }
    void Stop();

    // Script. An answer for a method is a line whose "{id}" is replaced by the request's id;
    // without one get_connected answers Equipment, get_pixel_scale answers Scale and every
    // other method answers 0. Silent: no answers at all.
    void SetAnswer(const std::string& method, const std::string& line);
    std::atomic<bool> Equipment{true};
    std::atomic<double> Scale{2.0};
    std::atomic<bool> Silent{false};
    void SetLineEnd(const std::string& end);

    // Bytes as they are; the line's end is added by PushLine. Both false when no client is
    // connected.
    bool Push(const std::string& bytes);
    bool PushLine(const std::string& line);
    // Stops reading and answering (the client's writes fill the socket buffers).
    void SetStalled(bool on) { stalled_ = on; }
    // Closes the current client's connection.
    void CloseClient();

    // Everything received, byte for byte, and the request lines so far.
    std::string Received();
    std::vector<std::string> Lines();
    // Waits (real time) until `n` request lines have arrived.
    bool WaitLines(size_t n, int timeoutMs = 5000);
    bool WaitClient(int timeoutMs = 5000);
    int32_t Connections() const { return connections_; }

private:
    void Run();
    void Answer(const std::string& line);

    std::unique_ptr<platform::TTcpListener> listener_;
    int32_t port_ = 0;
    std::atomic<bool> stop_{false}, stalled_{false};
    std::atomic<int32_t> connections_{0};
    std::mutex m_;
    std::condition_variable cv_;
    std::unique_ptr<platform::TTcpSocket> client_;
    std::mutex writeM_;
    std::mutex scriptM_; // the answers and the line end
    std::map<std::string, std::string> answers_;
    std::string lineEnd_ = "\r\n";
    std::string received_;
    std::vector<std::string> lines_;
    platform::TThread thread_;
};

} // namespace capture::test

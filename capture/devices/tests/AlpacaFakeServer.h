#pragma once
// A fake Alpaca server for the tests: cpp-httplib on 127.0.0.1 at a port the system picks,
// started by the constructor and stopped by the destructor with a bounded wait. It logs every
// request and answers device members from a table, with failures scripted per member: device
// error numbers, HTTP statuses, raw bodies (broken JSON, "[1,2]", ImageBytes) and connections
// dropped in the middle of the answer. Members that are not in the table answer 1024 (not
// implemented) to GET and success to PUT. The management API answers from the same table under
// the device type "management".
//
// Threads: the server's listener (started with platform::StartThread) and its workers (a task
// queue of our own, also StartThread); the table and the log are guarded by one mutex.
//
// TDiscoveryResponder plays the UDP side of discovery. TRawHttpResponder is a plain TCP peer for what cpp-httplib's
// server cannot play: answers in HTTP/1.0 and "Connection: Close" in mixed case, each followed by closing the
// connection.

#include "platform/os/Sockets.h"
#include "platform/os/Threads.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace httplib
{
class Server;
}

namespace capture::test
{

struct TFakeRequest
{
    std::string Method;
    std::string DeviceType;
    int32_t DeviceNumber = 0;
    std::string Member;
    std::string Query; // GET: the query text; PUT: the form body
    std::string Accept;
    std::string ContentType;
};

struct TFakeAnswer
{
    enum class TKind
    {
        Value,       // success envelope with Value
        DeviceError, // envelope with ErrorNumber and ErrorMessage
        Http,        // status other than 200 with a text body
        Raw,         // a body of our own (broken JSON, ImageBytes, ...)
        Drop         // headers promise a body, then the connection closes
    };
    TKind Kind = TKind::Value;
    nlohmann::json Value;
    int32_t Number = 0;
    std::string Text;
    std::string ContentType = "application/json";
    int32_t DelayMs = 0; // the answer waits this long

    TFakeAnswer After(int32_t ms) const
    {
        TFakeAnswer a = *this;
        a.DelayMs = ms;
        return a;
    }
    static TFakeAnswer Val(nlohmann::json v);
    static TFakeAnswer Error(int32_t number, std::string message);
    static TFakeAnswer Http(int32_t status, std::string text);
    static TFakeAnswer Raw(std::string body, std::string contentType = "application/json");
    static TFakeAnswer Drop();
};

class TFakeAlpacaServer
{
public:
    TFakeAlpacaServer();
    ~TFakeAlpacaServer();
    TFakeAlpacaServer(const TFakeAlpacaServer&) = delete;
    TFakeAlpacaServer& operator=(const TFakeAlpacaServer&) = delete;

    int32_t Port() const { return port_; }
    // The answer of member (lower case) of every device of that type, for GET and PUT alike;
    // SetPut scripts PUT only and wins over Set. A member written "canmoveaxis?Axis=1" answers
    // only requests whose own parameters are exactly "Axis=1", before the plain member.
    void Set(const std::string& deviceType, const std::string& member, TFakeAnswer answer);
    void SetPut(const std::string& deviceType, const std::string& member, TFakeAnswer answer);
    void Remove(const std::string& deviceType, const std::string& member);
    // A table of values at once (member -> Value).
    void SetValues(const std::string& deviceType, const nlohmann::json& values);

    std::vector<TFakeRequest> Log() const;
    void ClearLog();
    // The logged requests of one member (any method), in order.
    std::vector<TFakeRequest> Requests(const std::string& member) const;
    // Just the "METHOD member" of every request, in order.
    std::vector<std::string> Calls() const;

private:
    void Handle(const std::string& method, const std::string& type, int32_t number, const std::string& member,
                const std::string& query, const std::string& accept, const std::string& contentType,
                const std::string& clientTransaction, void* response);
    TFakeAnswer Lookup(const std::string& method, const std::string& type, const std::string& member,
                       const std::string& query) const;

    std::unique_ptr<httplib::Server> server_;
    platform::TThread listener_;
    std::atomic<bool> listenerDone_{false};
    int32_t port_ = 0;
    mutable std::mutex lock_;
    std::map<std::string, TFakeAnswer> table_;
    std::vector<TFakeRequest> log_;
    uint32_t serverTransaction_ = 0;
};

// Typical answers of a camera, a mount, a filter wheel and a focuser, with values a test can
// check; the tests override members per case.
nlohmann::json FakeCameraValues();
nlohmann::json FakeTelescopeValues();
nlohmann::json FakeFilterWheelValues();
nlohmann::json FakeFocuserValues();

// An ImageBytes body: header fields as given, then `data` (already in transmission order).
std::string MakeImageBytes(int32_t transmissionType, int32_t rank, int32_t w, int32_t h, int32_t p,
                           const std::string& data, int32_t errorNumber = 0, int32_t dataStart = 44,
                           int32_t version = 1, int32_t elementType = 2);
// A JSON image envelope: Value of W columns of H rows (rank 2) or of H rows of P planes.
std::string MakeJsonImage(const std::vector<uint16_t>& samples, int32_t w, int32_t h, int32_t p);

class TRawHttpResponder
{
public:
    enum class TMode
    {
        Http10,          // "HTTP/1.0 200 OK" without keep-alive, then close
        ConnectionClose, // "HTTP/1.1 200 OK" with "Connection: Close", then close
        Trickle,         // a long answer sent one byte every 50 ms until the client goes
        Steady           // the given answer in pieces of 16 KiB every 5 ms (about 3 MB/s)
    };
    explicit TRawHttpResponder(TMode mode, std::string body = {}, std::string contentType = {});
    ~TRawHttpResponder();
    int32_t Port() const { return port_; }
    int32_t Connections() const { return connections_; }
    std::vector<std::string> Bodies() const; // PUT bodies and GET targets, in order

private:
    void Serve();
    TMode mode_;
    std::string body_, contentType_;
    std::unique_ptr<platform::TTcpListener> listener_;
    int32_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int32_t> connections_{0};
    mutable std::mutex lock_;
    std::vector<std::string> bodies_;
    platform::TThread thread_;
};

// A UDP peer on 127.0.0.1 (a port the system picks) that answers every discovery datagram with
// the scripted replies, in order; stopped by the destructor within its 50 ms receive time-out.
class TDiscoveryResponder
{
public:
    explicit TDiscoveryResponder(std::vector<std::string> replies);
    ~TDiscoveryResponder();
    platform::TUdpEndpoint Target() const { return {0x7F000001, socket_->LocalPort()}; }
    int32_t Requests() const { return requests_; }

private:
    void Serve();
    std::vector<std::string> replies_;
    std::unique_ptr<platform::TUdpSocket> socket_;
    std::atomic<bool> stop_{false};
    std::atomic<int32_t> requests_{0};
    platform::TThread thread_;
};

} // namespace capture::test

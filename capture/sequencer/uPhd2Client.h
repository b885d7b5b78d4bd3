#pragma once
// The client of the PHD2 guider's event server: one TCP connection on which the guider sends
// events and responses as JSON objects, one per line, and we send JSON-RPC requests, one per
// line. A reader thread receives and applies the messages and polls the equipment state every
// 5 s; the GUI thread sends requests and reads a copy of the state.
//
// Locks: StateLock guards the status, the samples, the log lines and the pending requests;
// WriteLock guards writing to the socket and freeing it. Neither is held while the other is
// taken.

#include "capture/pipeline/uWaitPump.h"
#include "platform/os/Sockets.h"
#include "platform/os/Threads.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace capture
{

struct TPhd2Status
{
    bool Connected = false;
    std::string Version;
    std::string AppState;
    bool EquipmentConnected = false;
    double PixelScale = 0; // arcseconds per guide-camera pixel, 0 until known
    bool Settling = false;
    bool SettleOk = false;
    std::string SettleError;
    double RmsRA = 0, RmsDec = 0; // guide-camera pixels, NaN while too few samples
    int32_t StarLostCount = 0;
};

struct TPhd2Sample
{
    double RA = 0;
    double Dec = 0;
};
using TPhd2Samples = std::vector<TPhd2Sample>;

class EPhd2Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The spread (population standard deviation) of the last up to 50 samples in RA and Dec; NaN
// with fewer than 5 samples or when the values overflow.
void ComputeRms(const std::deque<TPhd2Sample>& samples, double& rmsRA, double& rmsDec);

// Cuts a byte stream into lines at each line feed; a line that grows past `maxLine` bytes is
// dropped as a whole (reported once through `onOverflow`) and reading goes on after its end.
class TPhd2LineBuffer
{
public:
    explicit TPhd2LineBuffer(size_t maxLine) : maxLine_(maxLine) {}
    // Appends the bytes and calls `onLine` with each complete line (without its line feed).
    void Append(const char* data, size_t count, const std::function<void(std::string_view)>& onLine,
                const std::function<void()>& onOverflow);
    size_t Pending() const { return buffer_.size(); }

private:
    size_t maxLine_;
    std::string buffer_;
    bool dropping_ = false;
};

class TPhd2Client
{
public:
    static constexpr size_t kMaxLineBytes = 1024 * 1024;
    static constexpr size_t kMaxSamples = 600;
    static constexpr int32_t kReadTimeoutMs = 200;
    static constexpr int64_t kPollMs = 5000;
    static constexpr int64_t kWriteGiveUpMs = 3000;
    static constexpr size_t kReaderStack = 4 * 1024 * 1024;

    explicit TPhd2Client(TWaitClock& clock = SystemWaitClock());
    ~TPhd2Client();
    TPhd2Client(const TPhd2Client&) = delete;
    TPhd2Client& operator=(const TPhd2Client&) = delete;

    // Raise EPhd2Error.
    void Connect(const std::string& host, int32_t port, int32_t connectTimeoutMs);
    void Disconnect();

    TPhd2Status GetStatus();
    void TakeLog(std::vector<std::string>& dest);
    TPhd2Samples GetSamples(size_t n);

    // Requests; raise EPhd2Error when not connected or when the write does not get through.
    void Guide(double settlePixels, double settleTime, double settleTimeout, bool recalibrate);
    void Dither(double amount, bool raOnly, double settlePixels, double settleTime, double settleTimeout);
    void StopCapture();
    void SetEquipmentConnected(bool on);
    void Poll();
    int32_t SendRequest(const std::string& method, const std::string& params);

    // One received line (trimmed here); the reader calls it, tests and the fuzzer too. Raises
    // on JSON that cannot be read or on members of the wrong type; the reader logs that.
    void HandleLine(std::string_view line);
    // Bytes as the reader gets them: framed into lines, each handled, errors logged.
    void ReceiveBytes(const char* data, size_t count);
    // Marks the client connected without a socket, for feeding lines in tests and the fuzzer.
    void SetConnectedForTesting();

    // The wire text of one request with its CR LF, and the number form of the requests ("1.500"
    // whatever the locale).
    static std::string RequestLine(const std::string& method, const std::string& params, int32_t id);
    static std::string Number(double value);
    static std::string SettleParams(double pixels, double time, double timeout);

private:
    void ReaderLoop();
    void Log(const std::string& text); // under StateLock
    void HandleEvent(const nlohmann::json& message);
    void HandleResponse(const nlohmann::json& message);
    void SettleFinished(bool ok, const std::string& text); // under StateLock
    void BeginSettle();
    void FailSettle(const std::string& text);

    TWaitClock& clock_;
    std::mutex stateLock_;
    std::mutex writeLock_;
    std::unique_ptr<platform::TTcpSocket> socket_;
    platform::TThread reader_;
    std::atomic<bool> stop_{false};
    TPhd2Status status_;
    std::vector<std::string> logLines_;
    std::vector<std::pair<int32_t, std::string>> pending_;
    int32_t lastId_ = 0;
    std::deque<TPhd2Sample> samples_;
    bool starLostLogged_ = false;
    TPhd2LineBuffer lines_{kMaxLineBytes};
};

} // namespace capture

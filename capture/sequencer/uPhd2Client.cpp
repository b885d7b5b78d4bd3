/*
 * Controls the PHD2 guider over TCP with one JSON message per line. Connect starts a reader thread
 * that passes received bytes through the line buffer to HandleLine, which sends events and
 * responses to their handlers. These update the status, samples and log under stateLock_, and
 * callers fetch copies. Requests leave from callers and from the reader's polling under
 * writeLock_, and pending_ remembers the method of each id so that a response can be understood.
 * The two locks are taken one after the other, never nested.
 */
#include "capture/sequencer/uPhd2Client.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

namespace capture
{

namespace
{

using nlohmann::json;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string_view Trimmed(std::string_view s)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// A text member: a string as it stands, nothing when missing or null, a number or truth value as
// its JSON text, an array or object only named (the member only goes into a log line, and
// writing out a value nested thousands deep would recurse as deep).
std::string TextMember(const json& o, const char* key)
{
    const auto it = o.find(key);
    if (it == o.end() || it->is_null())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_array())
        return "(array)";
    if (it->is_object())
        return "(object)";
    return it->dump();
}

// A state member that must be a string: an error when it is another type.
std::string StringMember(const json& o, const char* key)
{
    const auto it = o.find(key);
    if (it == o.end())
        return {};
    // A null is a wrong type here and throws, unlike in TextMember.
    if (!it->is_string())
        throw EPhd2Error(std::string("member \"") + key + "\" is not a text");
    return it->get<std::string>();
}

double NumberMember(const json& o, const char* key, double missing)
{
    const auto it = o.find(key);
    if (it == o.end())
        return missing;
    if (!it->is_number())
        throw EPhd2Error(std::string("member \"") + key + "\" is not a number");
    return it->get<double>();
}

} // namespace

void ComputeRms(const std::deque<TPhd2Sample>& samples, double& rmsRA, double& rmsDec)
{
    // Only the newest 50 samples count, so the RMS follows current guiding; with fewer than 5 it
    // stays NaN, meaning unknown.
    const size_t n = std::min<size_t>(samples.size(), 50);
    rmsRA = rmsDec = kNaN;
    if (n < 5)
        return;
    // Two passes: the mean first, then the mean square deviation from it (the one-pass form
    // loses digits when the errors sit far from zero).
    double meanRA = 0, meanDec = 0;
    for (size_t i = samples.size() - n; i < samples.size(); ++i)
    {
        meanRA += samples[i].RA;
        meanDec += samples[i].Dec;
    }
    meanRA /= double(n);
    meanDec /= double(n);
    double sRA = 0, sDec = 0;
    for (size_t i = samples.size() - n; i < samples.size(); ++i)
    {
        sRA += (samples[i].RA - meanRA) * (samples[i].RA - meanRA);
        sDec += (samples[i].Dec - meanDec) * (samples[i].Dec - meanDec);
    }
    // This is the spread about the mean, not about zero: five equal errors of 1 give an RMS of 0.
    rmsRA = std::sqrt(sRA / double(n));
    rmsDec = std::sqrt(sDec / double(n));
    // One bad axis makes both unknown, so a reader of the status may test either one.
    if (!std::isfinite(rmsRA) || !std::isfinite(rmsDec))
        rmsRA = rmsDec = kNaN;
}

void TPhd2LineBuffer::Append(const char* data, size_t count, const std::function<void(std::string_view)>& onLine,
                             const std::function<void()>& onOverflow)
{
    // buffer_ and dropping_ carry an unfinished line over to the next call: "ab" followed by
    // "c\nd" delivers "abc" and keeps "d".
    while (count > 0)
    {
        const char* lf = static_cast<const char*>(std::memchr(data, '\n', count));
        const size_t take = lf ? size_t(lf - data) : count;
        if (!dropping_)
        {
            // Tested before appending, so the buffer does not grow past maxLine_ even when no line
            // feed ever comes; a line of exactly maxLine_ bytes still passes.
            if (buffer_.size() + take > maxLine_)
            {
                // Too long for a message: dropped whole, reading goes on after its line feed.
                buffer_.clear();
                // clear alone would normally keep the large allocation.
                buffer_.shrink_to_fit();
                // Also makes onOverflow run once per long line, however many reads it spans.
                dropping_ = true;
                onOverflow();
            }
            else
                buffer_.append(data, take);
        }
        if (!lf)
            return;
        if (!dropping_)
        {
            // The line is taken out before the callback, so the buffer is already empty for the
            // next line if onLine throws.
            const std::string line = std::move(buffer_);
            buffer_.clear();
            onLine(line);
        }
        // The line feed ends the dropped line as well; the next one is collected normally.
        dropping_ = false;
        data = lf + 1;
        count -= take + 1;
    }
}

TPhd2Client::TPhd2Client(TWaitClock& clock) : clock_(clock)
{
    status_.RmsRA = status_.RmsDec = kNaN;
}

TPhd2Client::~TPhd2Client()
{
    // The reader thread uses this object's members, so it must have ended before they are
    // destroyed.
    Disconnect();
}

std::string TPhd2Client::Number(double value)
{
    if (!std::isfinite(value))
        value = 0; // JSON has no text for these
    char buf[64];
    // to_chars ignores the locale, so the decimal sign is always the point JSON requires: 1.5
    // becomes "1.500".
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 3);
    return std::string(buf, r.ptr);
}

std::string TPhd2Client::SettleParams(double pixels, double time, double timeout)
{
    return "{\"pixels\":" + Number(pixels) + ",\"time\":" + Number(time) + ",\"timeout\":" + Number(timeout) + "}";
}

std::string TPhd2Client::RequestLine(const std::string& method, const std::string& params, int32_t id)
{
    // Method and params go in unescaped, so params must already be valid JSON. Method
    // get_connected with id 7 and no params gives {"method":"get_connected","id":7} and a line
    // end.
    std::string line = "{\"method\":\"" + method + "\"";
    if (!params.empty())
        line += ",\"params\":" + params;
    line += ",\"id\":" + std::to_string(id) + "}\r\n";
    return line;
}

void TPhd2Client::Log(const std::string& text)
{
    // The caller must hold stateLock_, which guards logLines_.
    logLines_.push_back("PHD2: " + text);
}

void TPhd2Client::Connect(const std::string& host, int32_t port, int32_t connectTimeoutMs)
{
    // Ends an earlier reader first, so that no old thread touches the state reset below.
    Disconnect();
    std::string error;
    std::unique_ptr<platform::TTcpSocket> socket = platform::TTcpSocket::Connect(host, port, connectTimeoutMs, error);
    if (!socket)
        throw EPhd2Error("PHD2 " + host + ":" + std::to_string(port) +
                         " not available (is it running with the server enabled?) – " + error);
    // The timeout brings the reader back from a silent connection, to look at stop_ and to poll.
    socket->SetTimeouts(kReadTimeoutMs, kReadTimeoutMs);
    {
        std::lock_guard lock(writeLock_);
        socket_ = std::move(socket);
    }
    {
        // Reset before the reader starts, otherwise the first events of the new connection could
        // be wiped out. lastId_ runs on, so ids of the former connection are not reused.
        std::lock_guard lock(stateLock_);
        status_ = TPhd2Status();
        status_.RmsRA = status_.RmsDec = kNaN;
        status_.Connected = true;
        samples_.clear();
        pending_.clear();
        starLostLogged_ = false;
    }
    // Needs no lock: the old reader has ended and the new one does not exist yet.
    lines_ = TPhd2LineBuffer(kMaxLineBytes);
    // Must come before the thread starts, or the loop would end at once.
    stop_ = false;
    reader_ = platform::StartThread([this] { ReaderLoop(); }, kReaderStack);
    Poll();
}

void TPhd2Client::Disconnect()
{
    // Set before the shutdown, so that the woken reader leaves quietly instead of recording a lost
    // connection.
    stop_ = true;
    if (reader_.Joinable())
    {
        {
            // Wakes a read that waits; the socket stays until the thread has ended.
            std::lock_guard lock(writeLock_);
            if (socket_)
                socket_->Shutdown();
        }
        // Joined without holding writeLock_: the reader may be inside a poll that waits for that
        // lock, and both would then wait forever.
        reader_.Join();
    }
    {
        std::lock_guard lock(writeLock_);
        socket_.reset();
    }
    std::lock_guard lock(stateLock_);
    status_.Connected = false;
    status_.Settling = false;
}

void TPhd2Client::SetConnectedForTesting()
{
    std::lock_guard lock(stateLock_);
    status_.Connected = true;
}

TPhd2Status TPhd2Client::GetStatus()
{
    std::lock_guard lock(stateLock_);
    return status_;
}

void TPhd2Client::TakeLog(std::vector<std::string>& dest)
{
    std::lock_guard lock(stateLock_);
    // Appends to dest and empties the store, so each line is handed out once.
    dest.insert(dest.end(), logLines_.begin(), logLines_.end());
    logLines_.clear();
}

TPhd2Samples TPhd2Client::GetSamples(size_t n)
{
    std::lock_guard lock(stateLock_);
    // Asking for 120 samples while 30 are stored returns the 30, oldest first.
    const size_t k = std::min(n, samples_.size());
    return TPhd2Samples(samples_.end() - std::ptrdiff_t(k), samples_.end());
}

int32_t TPhd2Client::SendRequest(const std::string& method, const std::string& params)
{
    int32_t id = 0;
    {
        std::lock_guard lock(stateLock_);
        if (!status_.Connected)
            throw EPhd2Error("PHD2 is not connected");
        id = ++lastId_;
        // Registered before the write, because the reader thread may see the response before this
        // call returns.
        pending_.emplace_back(id, method);
    }
    const std::string line = RequestLine(method, params, id);
    // Held for the whole line, so that requests from two threads cannot mix their bytes.
    std::lock_guard lock(writeLock_);
    // Connected without a socket is the state SetConnectedForTesting creates: the request is
    // registered but nothing is sent.
    if (!socket_)
        return id;
    size_t done = 0;
    const auto start = std::chrono::steady_clock::now();
    while (done < line.size())
    {
        const int64_t n = socket_->Write(line.data() + done, line.size() - done);
        // A write may take only part of the line; the loop goes on from there.
        if (n > 0)
        {
            done += size_t(n);
            continue;
        }
        const bool retry = n == 0 || platform::TTcpSocket::IsRetryCode(platform::TTcpSocket::ErrorCode(n));
        // The time limit runs from the start of the line, not from the last progress, so a
        // trickling connection is given up as well.
        if (!retry || stop_ || std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(kWriteGiveUpMs))
            throw EPhd2Error("PHD2: write failed");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return id;
}

void TPhd2Client::BeginSettle()
{
    std::lock_guard lock(stateLock_);
    status_.Settling = true;
    status_.SettleOk = false;
    status_.SettleError.clear();
}

void TPhd2Client::FailSettle(const std::string& text)
{
    std::lock_guard lock(stateLock_);
    // SettleFinished expects stateLock_ to be held already.
    SettleFinished(false, text);
}

void TPhd2Client::Guide(double settlePixels, double settleTime, double settleTimeout, bool recalibrate)
{
    // Before the request, not after it: a quick SettleDone on the reader thread would otherwise be
    // overwritten and Settling would stay on.
    BeginSettle();
    try
    {
        SendRequest("guide", "{\"settle\":" + SettleParams(settlePixels, settleTime, settleTimeout) +
                                 ",\"recalibrate\":" + (recalibrate ? "true" : "false") + "}");
    }
    catch (const EPhd2Error& e)
    {
        // Nothing reached the guider: no settle will ever be reported for this request.
        FailSettle(e.what());
        throw;
    }
}

void TPhd2Client::Dither(double amount, bool raOnly, double settlePixels, double settleTime, double settleTimeout)
{
    BeginSettle();
    try
    {
        SendRequest("dither", "{\"amount\":" + Number(amount) + ",\"raOnly\":" + (raOnly ? "true" : "false") +
                                  ",\"settle\":" + SettleParams(settlePixels, settleTime, settleTimeout) + "}");
    }
    catch (const EPhd2Error& e)
    {
        // As in Guide, a request that failed to go out must not leave Settling on.
        FailSettle(e.what());
        throw;
    }
}

void TPhd2Client::StopCapture()
{
    {
        // The state shows the stop at once, without waiting for the guider's event. The block
        // releases stateLock_ because SendRequest takes it itself.
        std::lock_guard lock(stateLock_);
        status_.AppState = "Stopped";
        status_.Settling = false;
    }
    SendRequest("stop_capture", "");
}

void TPhd2Client::SetEquipmentConnected(bool on)
{
    SendRequest("set_connected", on ? "[true]" : "[false]");
    // Asks for the resulting state right away instead of waiting for the next poll;
    // EquipmentConnected is set only from this response.
    SendRequest("get_connected", "");
}

void TPhd2Client::Poll()
{
    SendRequest("get_connected", "");
    SendRequest("get_pixel_scale", "");
}

void TPhd2Client::ReceiveBytes(const char* data, size_t count)
{
    lines_.Append(
        data, count,
        [this](std::string_view line)
        {
            // Caught per line, so a malformed message costs only itself and the other lines of the
            // same read are still handled.
            try
            {
                HandleLine(line);
            }
            catch (const std::exception& e)
            {
                std::lock_guard lock(stateLock_);
                Log(std::string("message error: ") + e.what());
            }
        },
        [this]
        {
            std::lock_guard lock(stateLock_);
            Log("message error: a line longer than 1 MiB was dropped");
        });
}

void TPhd2Client::ReaderLoop()
{
    std::string reason;
    uint64_t lastPoll = clock_.TickMs();
    std::vector<char> buffer(4096);
    while (!stop_)
    {
        // Read without writeLock_, since a waiting read would block every sender. This works
        // because Disconnect replaces the socket only after this thread has ended.
        const int64_t n = socket_->Read(buffer.data(), buffer.size());
        if (stop_)
            break;
        if (n == 0)
        {
            reason = "PHD2 closed the connection";
            break;
        }
        if (n < 0)
        {
            const int code = platform::TTcpSocket::ErrorCode(n);
            // A retry code, such as a timeout, is no failure: control falls through to the poll
            // check, so polling goes on while the guider is silent.
            if (!platform::TTcpSocket::IsRetryCode(code))
            {
                reason = "connection error " + std::to_string(code);
                break;
            }
        }
        else
            ReceiveBytes(buffer.data(), size_t(n));
        if (clock_.TickMs() - lastPoll >= uint64_t(kPollMs))
        {
            lastPoll = clock_.TickMs();
            try
            {
                // A failed poll is only logged; the next read decides whether the connection is
                // lost.
                Poll();
            }
            catch (const std::exception& e)
            {
                // The texts of EPhd2Error name the guider already.
                std::lock_guard lock(stateLock_);
                const std::string text = e.what();
                if (text.rfind("PHD2", 0) == 0)
                    logLines_.push_back(text);
                else
                    Log(text);
            }
        }
    }
    // The reason is empty after Disconnect. Otherwise the connection was lost, and a settle in
    // progress ends as failed, so that nobody waits for a SettleDone that cannot come.
    if (!reason.empty())
    {
        std::lock_guard lock(stateLock_);
        Log(reason);
        status_.Connected = false;
        status_.Settling = false;
        status_.SettleOk = false;
        status_.SettleError = reason;
        status_.AppState.clear();
    }
}

void TPhd2Client::HandleLine(std::string_view line)
{
    // Lines are split at the line feed, so a carriage return before it is still attached here.
    line = Trimmed(line);
    if (line.empty())
        return;
    // Throws on malformed text; ReceiveBytes logs that and carries on.
    const json message = json::parse(line.begin(), line.end());
    if (!message.is_object())
        return;
    // Tested first, so a message with both members is treated as an event.
    if (message.contains("Event"))
        HandleEvent(message);
    else if (message.contains("id"))
        HandleResponse(message);
}

void TPhd2Client::SettleFinished(bool ok, const std::string& text)
{
    // The caller must hold stateLock_.
    status_.Settling = false;
    status_.SettleOk = ok;
    status_.SettleError = text;
}

void TPhd2Client::HandleResponse(const json& message)
{
    const auto idIt = message.find("id");
    // An id that is null or not an integer becomes -1. When no pending request matches, method
    // stays empty: an error is still logged, but a result is ignored.
    const int64_t id = idIt->is_number_integer() ? idIt->get<int64_t>() : -1;
    std::lock_guard lock(stateLock_);
    std::string method;
    const auto p = std::find_if(pending_.begin(), pending_.end(), [&](const auto& e) { return e.first == id; });
    if (p != pending_.end())
    {
        method = p->second;
        // Each request is answered once, and removing it keeps the list from growing with every
        // poll.
        pending_.erase(p);
    }
    const auto err = message.find("error");
    if (err != message.end())
    {
        std::string text = "error";
        if (err->is_object())
            text = TextMember(*err, "message");
        Log(method + ": " + text);
        // The guider refused the request, so the settle ends here. An accepted one leaves Settling
        // on until the SettleDone event.
        if (method == "guide" || method == "dither")
            SettleFinished(false, text);
        return;
    }
    const auto result = message.find("result");
    if (result == message.end())
        return;
    // A result of another type, such as a null pixel scale, leaves the former value standing.
    if (method == "get_connected" && result->is_boolean())
        status_.EquipmentConnected = result->get<bool>();
    else if (method == "get_pixel_scale" && result->is_number())
        status_.PixelScale = result->get<double>();
}

void TPhd2Client::HandleEvent(const json& message)
{
    const auto eventIt = message.find("Event");
    if (!eventIt->is_string())
        return;
    // An event name not listed below changes nothing.
    const std::string event = eventIt->get<std::string>();
    // Members are read before the lock, so a member of the wrong type changes nothing.
    if (event == "Version")
    {
        const std::string version = TextMember(message, "PHDVersion"), sub = TextMember(message, "PHDSubver");
        std::lock_guard lock(stateLock_);
        status_.Version = version + sub;
        Log("version " + version);
    }
    else if (event == "AppState")
    {
        const std::string state = StringMember(message, "State");
        std::lock_guard lock(stateLock_);
        status_.AppState = state;
    }
    else if (event == "StartGuiding" || event == "Resumed")
    {
        std::lock_guard lock(stateLock_);
        status_.AppState = "Guiding";
    }
    else if (event == "GuidingStopped" || event == "LoopingExposuresStopped")
    {
        std::lock_guard lock(stateLock_);
        status_.AppState = "Stopped";
    }
    else if (event == "Paused")
    {
        std::lock_guard lock(stateLock_);
        status_.AppState = "Paused";
    }
    else if (event == "StartCalibration")
    {
        std::lock_guard lock(stateLock_);
        status_.AppState = "Calibrating";
        Log("calibration");
    }
    else if (event == "CalibrationComplete")
    {
        std::lock_guard lock(stateLock_);
        Log("calibration done");
    }
    else if (event == "CalibrationFailed")
    {
        const std::string reason = TextMember(message, "Reason");
        std::lock_guard lock(stateLock_);
        Log("calibration failed: " + reason);
    }
    else if (event == "LoopingExposures")
    {
        std::lock_guard lock(stateLock_);
        status_.AppState = "Looping";
    }
    else if (event == "StarLost")
    {
        const std::string text = TextMember(message, "Status");
        std::lock_guard lock(stateLock_);
        status_.AppState = "LostLock";
        ++status_.StarLostCount;
        // Every event raises the count, but only the first of a series is logged; the next
        // GuideStep allows a new entry.
        if (!starLostLogged_)
            Log("star lost: " + text);
        starLostLogged_ = true;
    }
    else if (event == "GuideStep")
    {
        TPhd2Sample s;
        s.RA = NumberMember(message, "RADistanceRaw", 0);
        s.Dec = NumberMember(message, "DECDistanceRaw", 0);
        std::lock_guard lock(stateLock_);
        status_.AppState = "Guiding";
        // Steps during a settle include the deliberate move of a dither, so they stay out of the
        // chart and the RMS.
        if (!status_.Settling)
        {
            samples_.push_back(s);
            while (samples_.size() > kMaxSamples)
                samples_.pop_front();
            ComputeRms(samples_, status_.RmsRA, status_.RmsDec);
        }
        starLostLogged_ = false;
    }
    else if (event == "SettleDone")
    {
        // A missing Status counts as 1, a failure; only 0 means the settle succeeded.
        const double st = NumberMember(message, "Status", 1);
        const std::string error = TextMember(message, "Error");
        std::lock_guard lock(stateLock_);
        SettleFinished(st == 0, error);
    }
    else if (event == "Alert")
    {
        const std::string type = TextMember(message, "Type"), msg = TextMember(message, "Msg");
        std::lock_guard lock(stateLock_);
        Log(type + ": " + msg);
    }
}

} // namespace capture

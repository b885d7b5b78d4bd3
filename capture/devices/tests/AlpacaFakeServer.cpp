/*
 * Plays the remote side of Alpaca for tests over loopback: an HTTP device server, a plain TCP peer
 * and a UDP discovery peer, each running on its own threads from construction to destruction. A
 * request to the HTTP server reaches a worker and goes through Handle, which logs it, asks Lookup
 * for the scripted answer and turns that into a response. Tests change the table and read the log
 * while workers use both, so lock_ covers them. A PUT is logged but leaves the table alone, so a
 * later GET still gives the scripted value. The image builders make bodies that can be handed to
 * TFakeAnswer::Raw.
 */
#include "capture/devices/tests/AlpacaFakeServer.h"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <httplib.h>
#include <thread>

namespace capture::test
{

using nlohmann::json;

namespace
{

// The server's workers, started the suite's way.
class TWorkerQueue : public httplib::TaskQueue
{
public:
    // The threads start in the body, not in the initializer list, because Run uses lock_, wake_,
    // jobs_ and stop_, which are declared after workers_ and must exist first.
    explicit TWorkerQueue(int count)
    {
        for (int i = 0; i < count; ++i)
            workers_.push_back(platform::StartThread([this] { Run(); }));
    }
    void enqueue(std::function<void()> fn) override
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            jobs_.push_back(std::move(fn));
        }
        wake_.notify_one();
    }
    // Lets the workers finish what is queued, then joins them. It has to run before the queue is
    // destroyed, since the workers use its members until they return; httplib calls it when its
    // listen loop ends.
    void shutdown() override
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Set under the lock so that a worker which has just found nothing to do cannot fall
            // asleep between its check and the notify, and miss it.
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& w : workers_)
            w.Join();
    }

private:
    void Run()
    {
        while (true)
        {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> guard(lock_);
                wake_.wait(guard, [this] { return stop_ || !jobs_.empty(); });
                // An empty queue here means stop_ woke the worker. With stop_ set and jobs left
                // the worker goes on, so accepted connections are still served before it returns.
                if (jobs_.empty())
                    return;
                // The job is moved out under the lock but runs after the lock is released;
                // otherwise one slow answer would hold up enqueue and the other workers.
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }
    std::vector<platform::TThread> workers_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
};

// Cuts the query from the raw target instead of rebuilding it from httplib's parsed parameters, so
// order and escapes stay as the client sent them. "/api/v1/camera/0/gain?ClientID=1" gives
// "ClientID=1"; without a '?' the result is empty.
std::string QueryOf(const httplib::Request& req)
{
    const size_t q = req.target.find('?');
    return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

// Waits up to two seconds for `done`; false when it did not come.
bool WaitBounded(const std::atomic<bool>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Reads the flag once more, so a finish during the last sleep still counts as done even when
    // the deadline has passed.
    return done;
}

// Appends the four bytes in the machine's own byte order. memcpy avoids any alignment or aliasing
// question.
void PutInt32(std::string& s, int32_t v)
{
    char b[4];
    std::memcpy(b, &v, 4);
    s.append(b, 4);
}

} // namespace

// Kind keeps its default, Value. A null v is allowed: Handle sends it as "Value":null to GET and
// leaves the field out for PUT.
TFakeAnswer TFakeAnswer::Val(json v)
{
    TFakeAnswer a;
    a.Value = std::move(v);
    return a;
}

// The error travels inside the JSON envelope and the HTTP status stays 200, unlike Http below,
// where the number is the status itself.
TFakeAnswer TFakeAnswer::Error(int32_t number, std::string message)
{
    TFakeAnswer a;
    a.Kind = TKind::DeviceError;
    a.Number = number;
    a.Text = std::move(message);
    return a;
}

TFakeAnswer TFakeAnswer::Http(int32_t status, std::string text)
{
    TFakeAnswer a;
    a.Kind = TKind::Http;
    a.Number = status;
    a.Text = std::move(text);
    // Replaces the JSON default of the struct, so the client sees a body that does not claim to be
    // an envelope.
    a.ContentType = "text/plain";
    return a;
}

TFakeAnswer TFakeAnswer::Raw(std::string body, std::string contentType)
{
    TFakeAnswer a;
    a.Kind = TKind::Raw;
    a.Text = std::move(body);
    a.ContentType = std::move(contentType);
    return a;
}

TFakeAnswer TFakeAnswer::Drop()
{
    TFakeAnswer a;
    a.Kind = TKind::Drop;
    return a;
}

TFakeAlpacaServer::TFakeAlpacaServer() : server_(std::make_unique<httplib::Server>())
{
    // httplib takes ownership of the returned queue and deletes it after shutdown. Each worker
    // serves one connection at a time, so eight connections can be answered at once, delayed
    // answers included.
    server_->new_task_queue = [] { return new TWorkerQueue(8); };
    // An idle kept-alive connection occupies a worker. One second frees it early enough for the
    // listener to finish within the two seconds that the destructor waits.
    server_->set_keep_alive_timeout(1);
    server_->set_tcp_nodelay(true);
    // Takes "/api/v1/telescope/0/slewing" apart into type "telescope", number 0 and member
    // "slewing". For PUT the form body stands in for the query, so Lookup can match parameters the
    // same way for both methods.
    const auto device = [this](const httplib::Request& req, httplib::Response& res)
    {
        const std::string query = req.method == "PUT" ? req.body : QueryOf(req);
        Handle(req.method, req.matches[1], std::stoi(req.matches[2]), req.matches[3], query,
               req.get_header_value("Accept"), req.get_header_value("Content-Type"),
               req.get_param_value("ClientTransactionID"), &res);
    };
    // Only lower-case types and members match. A path in another case gets httplib's own 404 and
    // does not appear in the log.
    const char* devicePath = R"(/api/v1/([a-z]+)/([0-9]+)/([a-z0-9]+))";
    server_->Get(devicePath, device);
    server_->Put(devicePath, device);
    // The version part is optional, so both "/management/apiversions" and
    // "/management/v1/description" arrive here, with the last part as the member. The empty client
    // transaction makes the envelope carry 0 for it.
    server_->Get(R"(/management/(v1/)?([a-z]+))",
                 [this](const httplib::Request& req, httplib::Response& res) {
                     Handle("GET", "management", 0, req.matches[2], QueryOf(req), req.get_header_value("Accept"), "",
                            "", &res);
                 });
    // Binding happens in the constructor's thread, so port_ is valid as soon as the object exists
    // and is not written again.
    port_ = server_->bind_to_any_port("127.0.0.1");
    listener_ = platform::StartThread(
        [this]
        {
            server_->listen_after_bind();
            listenerDone_ = true;
        });
    // bind_to_any_port listens already: connections made before the thread runs wait in the backlog.
}

TFakeAlpacaServer::~TFakeAlpacaServer()
{
    // stop() ends the listen loop, which in turn shuts down the worker queue and joins it. A
    // worker still sleeping in a scripted delay holds that up, so a pending delay of more than two
    // seconds ends in the failure below.
    server_->stop();
    if (WaitBounded(listenerDone_))
        listener_.Join();
    else
    {
        ADD_FAILURE() << "the fake Alpaca server did not stop within 2 s";
        listener_.Detach();
        (void)server_.release(); // the detached listener still uses it
    }
}

void TFakeAlpacaServer::Set(const std::string& deviceType, const std::string& member, TFakeAnswer answer)
{
    std::lock_guard<std::mutex> guard(lock_);
    // The prefix "*" marks answers for both methods and "PUT" those for PUT alone, so both can
    // exist for one member. A second call with the same names replaces the first answer.
    table_["*" + deviceType + "/" + member] = std::move(answer);
}

void TFakeAlpacaServer::SetPut(const std::string& deviceType, const std::string& member, TFakeAnswer answer)
{
    std::lock_guard<std::mutex> guard(lock_);
    table_["PUT" + deviceType + "/" + member] = std::move(answer);
}

// Removes both entries of exactly this member text. An entry set as "canmoveaxis?Axis=1" stays
// until it is removed under that same text.
void TFakeAlpacaServer::Remove(const std::string& deviceType, const std::string& member)
{
    std::lock_guard<std::mutex> guard(lock_);
    table_.erase("*" + deviceType + "/" + member);
    table_.erase("PUT" + deviceType + "/" + member);
}

// Merges into the table: members not named in values keep their answers. Each Set takes the lock
// on its own, so a request arriving meanwhile may see part of the new values.
void TFakeAlpacaServer::SetValues(const std::string& deviceType, const json& values)
{
    for (const auto& [member, value] : values.items())
        Set(deviceType, member, TFakeAnswer::Val(value));
}

// Returns a copy, so the caller can walk it while workers go on appending.
std::vector<TFakeRequest> TFakeAlpacaServer::Log() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return log_;
}

void TFakeAlpacaServer::ClearLog()
{
    std::lock_guard<std::mutex> guard(lock_);
    log_.clear();
}

// Works on the copy from Log, which takes the lock itself; lock_ is not recursive, so it must not
// be held here. The match is by member alone, so "name" collects requests to all device types.
std::vector<TFakeRequest> TFakeAlpacaServer::Requests(const std::string& member) const
{
    std::vector<TFakeRequest> list;
    for (const auto& r : Log())
        if (r.Member == member)
            list.push_back(r);
    return list;
}

std::vector<std::string> TFakeAlpacaServer::Calls() const
{
    std::vector<std::string> list;
    for (const auto& r : Log())
        list.push_back(r.Method + " " + r.Member);
    return list;
}

// Tries keys from the most to the least specific and returns a copy of the first hit. For a PUT
// with own parameters the order is PUT with parameters, "*" with parameters, plain PUT, plain "*".
// So a parameterised Set wins over a plain SetPut.
TFakeAnswer TFakeAlpacaServer::Lookup(const std::string& method, const std::string& type, const std::string& member,
                                      const std::string& query) const
{
    // The caller's own parameters come before ClientID.
    const size_t ids = query.find("ClientID=");
    // Drops the '&' before ClientID as well: in "Axis=1&ClientID=7" ClientID starts at 7, so the
    // first 6 characters, "Axis=1", remain. A query that starts with ClientID, or lacks it, counts
    // as having no own parameters and matches plain keys only.
    const std::string params = ids == std::string::npos || ids == 0 ? std::string() : query.substr(0, ids - 1);
    std::vector<std::string> keys;
    if (!params.empty())
    {
        if (method == "PUT")
            keys.push_back("PUT" + type + "/" + member + "?" + params);
        keys.push_back("*" + type + "/" + member + "?" + params);
    }
    if (method == "PUT")
        keys.push_back("PUT" + type + "/" + member);
    keys.push_back("*" + type + "/" + member);
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& key : keys)
        if (const auto it = table_.find(key); it != table_.end())
            return it->second;
    if (method == "PUT")
        return TFakeAnswer::Val(nullptr);
    return TFakeAnswer::Error(1024, "Property " + member + " is not implemented");
}

// The response comes as void* because the header forward-declares only httplib::Server and stays
// free of httplib's own header.
void TFakeAlpacaServer::Handle(const std::string& method, const std::string& type, int32_t number,
                               const std::string& member, const std::string& query, const std::string& accept,
                               const std::string& contentType, const std::string& clientTransaction, void* response)
{
    auto& res = *static_cast<httplib::Response*>(response);
    uint32_t serverTransaction = 0;
    {
        // Logging comes before the delay and the answer, so a test that has its answer also finds
        // the request in the log. Numbering under the same lock keeps transaction numbers in log
        // order, starting at 1. The block must end before Lookup, which locks again.
        std::lock_guard<std::mutex> guard(lock_);
        log_.push_back({method, type, number, member, query, accept, contentType});
        serverTransaction = ++serverTransaction_;
    }
    const TFakeAnswer a = Lookup(method, type, member, query);
    // Sleeps without the lock and with its own copy of the answer: other requests go on, and a Set
    // made meanwhile affects later requests only.
    if (a.DelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(a.DelayMs));
    json envelope = {{"ClientTransactionID", clientTransaction.empty() ? 0 : std::stoul(clientTransaction)},
                     {"ServerTransactionID", serverTransaction},
                     {"ErrorNumber", 0},
                     {"ErrorMessage", ""}};
    switch (a.Kind)
    {
    case TFakeAnswer::TKind::Value:
        // A PUT without a scripted value gets an envelope with no Value field, while GET always
        // gets the field, even when it is null.
        if (method == "GET" || !a.Value.is_null())
            envelope["Value"] = a.Value;
        res.set_content(envelope.dump(), "application/json");
        break;
    case TFakeAnswer::TKind::DeviceError:
        envelope["ErrorNumber"] = a.Number;
        envelope["ErrorMessage"] = a.Text;
        res.set_content(envelope.dump(), "application/json");
        break;
    case TFakeAnswer::TKind::Http:
        res.status = a.Number;
        res.set_content(a.Text, a.ContentType.c_str());
        break;
    case TFakeAnswer::TKind::Raw:
        res.set_content(a.Text, a.ContentType.c_str());
        break;
    case TFakeAnswer::TKind::Drop:
        // The header announces 100 bytes, but the provider returns false before writing one, so
        // httplib breaks the connection off and the client is left with an incomplete body.
        res.set_content_provider(100, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
        break;
    }
}

// Keys are lower case because the device route accepts nothing else. "gains" and "offsets" are
// absent and so answer 1024, which leaves gain and offset as numbers within their min and max. The
// pixel sizes 3.76 and 3.8 differ, so swapped axes show up in a test.
json FakeCameraValues()
{
    return {{"name", "Fake camera"},
            {"description", "Camera of the tests"},
            {"driverinfo", "fake driver"},
            {"driverversion", "1.0"},
            {"interfaceversion", 3},
            {"sensorname", "IMX000"},
            {"cameraxsize", 4656},
            {"cameraysize", 3520},
            {"pixelsizex", 3.76},
            {"pixelsizey", 3.8},
            {"sensortype", 0},
            {"maxadu", 65535},
            {"electronsperadu", 0.25},
            {"fullwellcapacity", 51000.0},
            {"canabortexposure", true},
            {"canstopexposure", true},
            {"canasymmetricbin", false},
            {"maxbinx", 4},
            {"maxbiny", 4},
            {"exposuremin", 0.0001},
            {"exposuremax", 2000.0},
            {"gainmin", 0},
            {"gainmax", 300},
            {"gain", 100},
            {"offsetmin", 0},
            {"offsetmax", 255},
            {"offset", 10},
            {"readoutmodes", {"Normal", "Fast"}},
            {"readoutmode", 1},
            {"cansetccdtemperature", true},
            {"cangetcoolerpower", true},
            {"ccdtemperature", -10.5},
            {"cooleron", true},
            {"coolerpower", 40.0},
            {"setccdtemperature", -10.0},
            {"imageready", true},
            {"camerastate", 0}};
}

// The json::array call around axisrates keeps it a list holding one object with Minimum and
// Maximum. "canmoveaxis" is true for any axis until a test sets an entry with its own Axis
// parameter.
json FakeTelescopeValues()
{
    return {{"name", "Fake mount"},
            {"description", "Mount of the tests"},
            {"driverinfo", "fake driver"},
            {"driverversion", "1.0"},
            {"interfaceversion", 3},
            {"canslewasync", true},
            {"cansync", true},
            {"canpark", true},
            {"canunpark", true},
            {"canfindhome", true},
            {"cansettracking", true},
            {"canpulseguide", true},
            {"guideraterightascension", 0.002},
            {"guideratedeclination", 0.002},
            {"canmoveaxis", true},
            {"sitelatitude", 48.5},
            {"sitelongitude", 9.0},
            {"altitude", 45.0},
            {"azimuth", 180.0},
            {"sideofpier", 0},
            {"equatorialsystem", 1},
            {"alignmentmode", 2},
            {"trackingrates", {0, 1, 2}},
            {"axisrates", json::array({{{"Minimum", 0.0}, {"Maximum", 4.0}}})},
            {"rightascension", 5.5},
            {"declination", -10.25},
            {"siderealtime", 12.0},
            {"slewing", false},
            {"tracking", true},
            {"atpark", false},
            {"athome", false},
            {"trackingrate", 0},
            {"ispulseguiding", false}};
}

// Names and offsets both have three entries, and position counts from 0, so the wheel stands at
// the slot with the empty name and offset 10. "description" and "interfaceversion" are absent and
// answer 1024.
json FakeFilterWheelValues()
{
    return {{"name", "Fake wheel"},    {"driverinfo", "fake driver"}, {"driverversion", "1.0"},
            {"names", {"L", "", "R"}}, {"focusoffsets", {0, 10, -5}}, {"position", 1}};
}

// The position is the middle of the 50000 steps, and either end is 25000 steps away, five times
// maxincrement.
json FakeFocuserValues()
{
    return {{"name", "Fake focuser"},
            {"description", "Focuser of the tests"},
            {"driverinfo", "fake driver"},
            {"driverversion", "1.0"},
            {"interfaceversion", 3},
            {"absolute", true},
            {"maxstep", 50000},
            {"maxincrement", 5000},
            {"stepsize", 1.5},
            {"temperature", 12.5},
            {"tempcompavailable", true},
            {"tempcomp", true},
            {"position", 25000},
            {"ismoving", false}};
}

// Eleven 32-bit fields make the 44-byte header. The two zeros are the transaction numbers, and p
// is written only for rank 3. Nothing is checked against data, so a test can build bodies whose
// header contradicts them.
std::string MakeImageBytes(int32_t transmissionType, int32_t rank, int32_t w, int32_t h, int32_t p,
                           const std::string& data, int32_t errorNumber, int32_t dataStart, int32_t version,
                           int32_t elementType)
{
    std::string s;
    for (const int32_t v :
         {version, errorNumber, 0, 0, dataStart, elementType, transmissionType, rank, w, h, rank == 3 ? p : 0})
        PutInt32(s, v);
    // Zeros fill the gap up to a later data start: 48 adds 4 bytes. A dataStart below 44 is
    // written to the header as given, but data still follows at byte 44.
    if (dataStart > 44)
        s.append(size_t(dataStart - 44), '\0');
    return s + data;
}

// Reads samples row by row, with the planes of a pixel side by side, and writes them column by
// column as Alpaca orders them. Samples 1,2,3,4 with w=2, h=2, p=1 become [[1,3],[2,4]]. samples
// must hold at least w*h*p entries.
std::string MakeJsonImage(const std::vector<uint16_t>& samples, int32_t w, int32_t h, int32_t p)
{
    std::string s = "{\"Type\":2,\"Rank\":" + std::to_string(p == 3 ? 3 : 2) + ",\"Value\":[";
    // Seven characters per sample cover five digits plus separators, which avoids repeated growth
    // for large images. The cast comes first so that the product is computed in size_t.
    s.reserve(size_t(w) * h * p * 7 + 200);
    char number[8];
    const auto put = [&](uint16_t v)
    {
        // A uint16_t has at most five digits, so the eight-character buffer suffices and the
        // result needs no error check.
        const auto r = std::to_chars(number, number + sizeof number, v);
        s.append(number, r.ptr);
    };
    for (int32_t x = 0; x < w; ++x)
    {
        s += x ? ",[" : "[";
        for (int32_t y = 0; y < h; ++y)
        {
            if (y)
                s += ',';
            const size_t i = (size_t(y) * w + x) * p;
            if (p == 1)
            {
                put(samples[i]);
                continue;
            }
            s += '[';
            for (int32_t k = 0; k < p; ++k)
            {
                if (k)
                    s += ',';
                put(samples[i + k]);
            }
            s += ']';
        }
        s += ']';
    }
    return s + "],\"ClientTransactionID\":1,\"ServerTransactionID\":1,\"ErrorNumber\":0,\"ErrorMessage\":\"\"}";
}

// Port 0 lets the system choose. The thread starts last, since Serve uses the listener at once; if
// listening fails the constructor throws before there is a thread to join. Only Steady sends body
// and contentType.
TRawHttpResponder::TRawHttpResponder(TMode mode, std::string body, std::string contentType)
    : mode_(mode), body_(std::move(body)), contentType_(std::move(contentType))
{
    std::string error;
    listener_ = platform::TTcpListener::ListenLoopback(0, error);
    if (!listener_)
        throw std::runtime_error("raw responder: " + error);
    port_ = listener_->Port();
    thread_ = platform::StartThread([this] { Serve(); });
}

TRawHttpResponder::~TRawHttpResponder()
{
    stop_ = true;
    thread_.Join(); // the accept loop looks at stop_ every 50 ms
}

std::vector<std::string> TRawHttpResponder::Bodies() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return bodies_;
}

// Handles one connection at a time: read the whole request, record it, send the answer for the
// mode, close. Later clients wait until the current one is done.
void TRawHttpResponder::Serve()
{
    while (!stop_)
    {
        auto socket = listener_->Accept(50);
        if (!socket)
            continue;
        ++connections_;
        // Bounds reads and writes, so a client that connects and stays silent cannot keep the
        // thread, and the destructor's Join, waiting for good.
        socket->SetTimeouts(2000, 2000);
        std::string in;
        char buffer[4096];
        size_t headerEnd = std::string::npos;
        while ((headerEnd = in.find("\r\n\r\n")) == std::string::npos)
        {
            const int64_t n = socket->Read(buffer, sizeof buffer);
            if (n <= 0)
                break;
            in.append(buffer, size_t(n));
        }
        // The client left before its headers were complete. The connection has been counted but
        // adds nothing to bodies_, so Connections() can exceed the number of Bodies().
        if (headerEnd == std::string::npos)
            continue;
        size_t length = 0;
        // The position check ignores the same text inside a body. The name takes 16 characters
        // with colon and space, and stoul stops at the line end. Without the header the length is
        // 0 and no body is awaited.
        if (const size_t cl = in.find("Content-Length: "); cl != std::string::npos && cl < headerEnd)
            length = std::stoul(in.substr(cl + 16));
        while (in.size() < headerEnd + 4 + length)
        {
            const int64_t n = socket->Read(buffer, sizeof buffer);
            if (n <= 0)
                break;
            in.append(buffer, size_t(n));
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            const std::string body = in.substr(headerEnd + 4);
            // Without a body, the request line up to its second space is kept: "GET /x HTTP/1.1"
            // is recorded as "GET /x".
            bodies_.push_back(body.empty() ? in.substr(0, in.find(' ', in.find(' ') + 1)) : body);
        }
        const std::string body = R"({"Value":true,"ClientTransactionID":0,"ServerTransactionID":0,)"
                                 R"("ErrorNumber":0,"ErrorMessage":""})";
        std::string out = mode_ == TMode::Http10 ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.1 200 OK\r\nConnection: Close\r\n";
        out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        // At 50 ms a byte the promised 100000 bytes would take over 80 minutes, so sending ends
        // when a write fails or stop_ is set.
        if (mode_ == TMode::Trickle)
            out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n" +
                  std::string("{\"Value\":[[") + std::string(100000, '1');
        if (mode_ == TMode::Steady)
            out = "HTTP/1.1 200 OK\r\nContent-Type: " + contentType_ + "\r\nContent-Length: " +
                  std::to_string(body_.size()) + "\r\n\r\n" + body_;
        // Checks stop_ between writes, so the destructor need not wait for a slow answer to
        // finish. A write may take less than offered; done advances by what was really sent.
        for (size_t done = 0; done < out.size() && !stop_;)
        {
            if (mode_ == TMode::Steady)
            {
                const int64_t n = socket->Write(out.data() + done, std::min<size_t>(16384, out.size() - done));
                if (n <= 0)
                    break;
                done += size_t(n);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            if (mode_ == TMode::Trickle)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (socket->Write(out.data() + done, 1) <= 0)
                    break;
                ++done;
                continue;
            }
            const int64_t n = socket->Write(out.data() + done, out.size() - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        socket->Shutdown();
    }
}

// The socket is bound before the thread starts, so Target() is valid once the constructor returns,
// and a datagram sent at once waits in the socket.
TDiscoveryResponder::TDiscoveryResponder(std::vector<std::string> replies) : replies_(std::move(replies))
{
    std::string error;
    socket_ = platform::TUdpSocket::BindLoopback(0, 50, error);
    if (!socket_)
        throw std::runtime_error("discovery responder: " + error);
    thread_ = platform::StartThread([this] { Serve(); });
}

TDiscoveryResponder::~TDiscoveryResponder()
{
    stop_ = true;
    thread_.Join();
}

void TDiscoveryResponder::Serve()
{
    // Larger than the 16-byte request, so a longer datagram shows its greater length instead of
    // being cut down to one that matches.
    char buffer[64];
    while (!stop_)
    {
        platform::TUdpEndpoint sender;
        const int64_t n = socket_->ReceiveFrom(buffer, sizeof buffer, sender);
        // Also taken when the receive times out, which leads back to the check of stop_.
        if (n != 16 || std::string_view(buffer, 16) != "alpacadiscovery1")
            continue;
        // Counted before the replies go out, so a client that has received one already finds its
        // request in Requests().
        ++requests_;
        for (const auto& reply : replies_)
            socket_->SendTo(sender, reply.data(), reply.size());
    }
}

} // namespace capture::test

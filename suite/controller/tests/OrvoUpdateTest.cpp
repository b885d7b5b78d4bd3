// The update check's request and its evaluation. The release service is played by a cpp-httplib
// server on 127.0.0.1 that the system's curl reaches, so the arguments are checked by what
// arrives; nothing leaves the machine.

#include "suite/controller/OrvoUpdate.h"

#include "testing/OrvoTesting.h"

#include <chrono>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace suite
{
namespace
{

// Surrounding blanks and a leading v in either case are dropped, and the text is cut where the
// number part ends before the dots are split: "v2-beta.1" gives just "2", not "2-beta" and "1".
// Empty parts are kept, so "" still gives one part and "1..2" gives three.
TEST(OrvoUpdate, ParseVersionSplitsTheNumberPart)
{
    struct Case
    {
        const char* text;
        std::vector<std::string> parts;
    };
    const Case cases[] = {{" V1.10.0 ", {"1", "10", "0"}},
                          {"v2-beta.1", {"2"}},
                          {"1.9.3-beta", {"1", "9", "3"}},
                          {"", {""}},
                          {"1..2", {"1", "", "2"}}};
    for (const Case& c : cases)
        EXPECT_EQ(ParseVersion(c.text), c.parts) << c.text;
}

TEST(OrvoUpdate, CompareVersionsTakesThreeWholeNumbers)
{
    struct Case
    {
        const char* a;
        const char* b;
        int32_t result;
    };
    // The first differing part decides, so "2" beats "1.99.99". A missing or non-numeric part
    // counts as 0: "1.2" is below "1.2.1", and "1.x.5" against "1.0.4" ties on 1 and 0, then wins
    // with 5 over 4. A fourth part is ignored, and a number too large for the integer ranks below
    // 1 instead of wrapping to some arbitrary value.
    const Case cases[] = {
        {"V1.10.0", "1.9.3", 1}, {"1.9.3-beta", "1.9.3", 0}, {"2", "1.99.99", 1},   {"1.2.3.9", "1.2.3", 0},
        {"latest", "0.0.0", 0},  {"1.2", "1.2.1", -1},       {"1.x.5", "1.0.4", 1}, {"99999999999999999999", "1", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompareVersions(c.a, c.b), c.result) << c.a << " vs " << c.b;
}

TEST(OrvoUpdate, ParseReleaseJsonCases)
{
    // The second address is the page given when a release brings no usable link of its own; the
    // third is the prefix that a release's html_url must start with to be taken over.
    const TOrvoUpdateAddresses addresses{"http://127.0.0.1:1/latest", "https://example.org/orvo/releases",
                                         "https://example.org/orvo/", "application/json"};
    struct Case
    {
        std::string answer;
        bool ok;
        const char* message;
        const char* tag;
        const char* url;
        bool newer;
    };
    // A parser that recursed once per bracket could exhaust the stack on 100000 levels. Alone, the
    // text is an array and fails just as "[]" does; as a member beside tag_name it must not keep
    // the tag from being read.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string deepMember = "{\"tag_name\":\"v2.0\",\"x\":" + deep + "}";
    // An answer that is no JSON object leaves the link empty, while an object without a usable tag
    // still yields the releases page. A tag that is a number counts as absent, so the message
    // "odd" is shown. The byte \xff is not valid UTF-8 and spoils the whole answer. The link to
    // another host is replaced by the releases page, yet the tag stays valid.
    const Case cases[] = {
        {"  \r\n", false, "no answer", "", "", false},
        {"{}", false, "no release found", "", "https://example.org/orvo/releases", false},
        {"[]", false, "invalid answer", "", "", false},
        {"{\"tag_name\":", false, "invalid answer", "", "", false},
        {"{\"message\":\"Not Found\"}", false, "Not Found", "", "https://example.org/orvo/releases", false},
        {"{\"tag_name\":\"V1.10.0\",\"html_url\":\"https://example.org/orvo/releases/v1.10.0\"}", true, "", "V1.10.0",
         "https://example.org/orvo/releases/v1.10.0", true},
        {"{\"tag_name\":\"0.1.0\",\"html_url\":\"https://elsewhere.example.com/x\"}", true, "", "0.1.0",
         "https://example.org/orvo/releases", false},
        {"{\"tag_name\":12,\"message\":\"odd\"}", false, "odd", "", "https://example.org/orvo/releases", false},
        {"{\"tag_name\":\"v1\xff\"}", false, "invalid answer", "", "", false},
        {deep, false, "invalid answer", "", "", false},
        {deepMember, true, "", "v2.0", "https://example.org/orvo/releases", true},
    };
    for (const Case& c : cases)
    {
        const TOrvoUpdateInfo info = ParseReleaseJson(c.answer, "0.1.0", addresses);
        // The deep rows are 200000 characters long, so a failure prints just the first 60.
        const std::string row = c.answer.substr(0, 60);
        EXPECT_EQ(info.Ok, c.ok) << row;
        EXPECT_EQ(info.Message, c.message) << row;
        EXPECT_EQ(info.Tag, c.tag) << row;
        EXPECT_EQ(info.HtmlUrl, c.url) << row;
        EXPECT_EQ(info.Newer, c.newer) << row;
    }
}

// The release service on 127.0.0.1: /latest redirects to /api/latest, which answers `Body` with
// `Status`; /slow answers after three seconds; /loop redirects to itself.
class TReleaseServer
{
public:
    struct TRequest
    {
        std::string Path;
        std::string Accept;
        std::string Agent;
    };

    TReleaseServer()
    {
        server_.Get("/latest",
                    [this](const httplib::Request& req, httplib::Response& res)
                    {
                        Record(req);
                        res.set_redirect("/api/latest");
                    });
        server_.Get("/api/latest",
                    [this](const httplib::Request& req, httplib::Response& res)
                    {
                        // Record takes mutex_ and releases it on return. It has to run before the
                        // lock below, because a std::mutex locked twice by one thread deadlocks.
                        Record(req);
                        std::lock_guard<std::mutex> lock(mutex_);
                        res.status = Status;
                        res.set_content(Body, "application/json");
                    });
        server_.Get("/slow",
                    [this](const httplib::Request& req, httplib::Response& res)
                    {
                        Record(req);
                        std::this_thread::sleep_for(std::chrono::seconds(3));
                        res.set_content("{}", "application/json");
                    });
        server_.Get("/loop",
                    [this](const httplib::Request& req, httplib::Response& res)
                    {
                        Record(req);
                        res.set_redirect("/loop");
                    });
        // Binding happens before the thread starts, so the port is known to Url() as soon as the
        // constructor returns and no fixed port can collide with another process.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waiting until the accept loop runs means that neither a test's first request nor an
        // early stop() meets a server that is still starting.
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // stop() makes listen_after_bind return, which lets join() finish; destroying a thread that is
    // still joinable would terminate the process. The join also comes before the members are
    // destroyed, since handlers use the mutex, the list and the body.
    ~TReleaseServer()
    {
        server_.stop();
        thread_.join();
    }

    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Handlers run on the server's own threads, so the caller gets a copy made under the lock and
    // can walk it freely.
    std::vector<TRequest> Requests()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    // Status and body change under one lock, so a handler never pairs the new status with the old
    // body. The answer stays in force for later requests until the next call.
    void Answer(int status, std::string body)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Status = status;
        Body = std::move(body);
    }

private:
    void Record(const httplib::Request& req)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A header that was not sent is recorded as an empty string, so its absence shows up as a
        // mismatch in the test.
        requests_.push_back({req.path, req.get_header_value("Accept"), req.get_header_value("User-Agent")});
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<TRequest> requests_;
    int Status = 200;
    std::string Body;
};

// Port 0 in the zeroed address asks the kernel for a free port, and getsockname reads back which
// one it chose, in network byte order. The result is 0 if either call fails.
int UnusedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own server, port
// and empty request list.
class OrvoUpdateCurlTest : public ::testing::Test
{
protected:
    TOrvoUpdateOptions Options(const std::string& path)
    {
        // Starting from the defaults keeps the real curl path and time limit under test; only the
        // addresses are redirected to the local server.
        TOrvoUpdateOptions options = DefaultUpdateOptions();
        options.Addresses = {server_.Url(path), server_.Url("/releases"), server_.Url("/releases/"),
                             "application/vnd.orvo+json"};
        return options;
    }
    TReleaseServer server_;
};

TEST_F(OrvoUpdateCurlTest, CurlFollowsTheRedirectWithTheHeaders)
{
    server_.Answer(200, "{\"tag_name\":\"v9.1.0\",\"html_url\":\"" + server_.Url("/releases/v9.1.0") + "\"}");
    const TOrvoUpdateInfo info = CheckLatestRelease("0.1.0", Options("/latest"));
    EXPECT_TRUE(info.Ok) << info.Message;
    EXPECT_TRUE(info.Newer);
    EXPECT_EQ(info.Tag, "v9.1.0");
    EXPECT_EQ(info.HtmlUrl, server_.Url("/releases/v9.1.0"));
    const auto requests = server_.Requests();
    // Two entries prove that the redirect was followed, and the assertion stops the test before
    // the indexing below could run past the end.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Path, "/latest");
    EXPECT_EQ(requests[1].Path, "/api/latest");
    for (const auto& r : requests)
    {
        // Both hops must carry the headers, not just the first request.
        EXPECT_EQ(r.Accept, "application/vnd.orvo+json");
        EXPECT_EQ(r.Agent, "OrvoAnalyser");
    }
    // Each option and each value is an element of its own, and the Accept header with its blank
    // stays a single argument.
    EXPECT_EQ(UpdateCurlArguments(Options("/latest")),
              (std::vector<std::string>{"-s", "-L", "--max-time", "15", "-H", "Accept: application/vnd.orvo+json", "-A",
                                        "OrvoAnalyser", server_.Url("/latest")}));
}

TEST_F(OrvoUpdateCurlTest, AnswersOfTheServiceAndItsFailures)
{
    // The service's answer for a project without releases comes with its status 404; curl hands
    // the body on as any other answer.
    server_.Answer(404, "{\"message\":\"Not Found\"}");
    EXPECT_EQ(CheckLatestRelease("0.1.0", Options("/latest")).Message, "Not Found");
    // An HTTP error status does not make curl itself fail, so the outcome depends on the body:
    // this one is not JSON and is reported as an invalid answer, not as a connection failure.
    server_.Answer(503, "<html>busy</html>");
    EXPECT_EQ(CheckLatestRelease("0.1.0", Options("/latest")).Message, "invalid answer");
    // 10u << 20 is 10485760 blanks before the object, far more than a pipe holds, so curl's output
    // has to be read while curl is still writing. The equal version then gives Ok without Newer.
    server_.Answer(200, std::string(10u << 20, ' ') + "{\"tag_name\":\"0.1.0\"}");
    const TOrvoUpdateInfo big = CheckLatestRelease("0.1.0", Options("/latest"));
    EXPECT_TRUE(big.Ok) << big.Message;
    EXPECT_FALSE(big.Newer);

    // curl gives up once its redirect limit is reached and exits with an error; the timeout and
    // the refused connection below end in the same message.
    EXPECT_EQ(CheckLatestRelease("0.1.0", Options("/loop")).Message, "curl failed (no connection?)");
    TOrvoUpdateOptions slow = Options("/slow");
    // One second is shorter than the handler's three, so curl's own time limit ends the request.
    slow.MaxTimeSec = 1;
    EXPECT_EQ(CheckLatestRelease("0.1.0", slow).Message, "curl failed (no connection?)");

    // A port nobody listens on: one bound without listening, closed again.
    TOrvoUpdateOptions refused = Options("/latest");
    refused.Addresses.LatestUrl = "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/latest";
    EXPECT_EQ(CheckLatestRelease("0.1.0", refused).Message, "curl failed (no connection?)");

    TOrvoUpdateOptions missing = Options("/latest");
    orvo::testing::TTempDir dir;
    missing.CurlPath = dir / "no-curl";
    const TOrvoUpdateInfo none = CheckLatestRelease("0.1.0", missing);
    EXPECT_FALSE(none.Ok);
    // rfind with position 0 can match only at the start, which makes this a prefix test. The next
    // check demands a reason after the prefix.
    EXPECT_EQ(none.Message.rfind("curl not available: ", 0), 0u) << none.Message;
    EXPECT_GT(none.Message.size(), std::string("curl not available: ").size());
}

} // namespace
} // namespace suite

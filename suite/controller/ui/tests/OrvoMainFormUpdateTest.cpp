// The main window's update check against a release service on 127.0.0.1, reached by the
// system's curl: the log lines and boxes of loud and silent checks, the release page opened
// through the answerer, one check at a time, and a result dropped when the window closes.

#include "framework/runtime/OrvoPlatform.h"
#include "suite/controller/ui/tests/OrvoMainFormFixture.h"

#include <condition_variable>
#include <httplib.h>
#include <mutex>

namespace suite::testing
{
namespace
{

using platform::TDialogAnswer;

// A test sets the reply with Answer, runs a check through the form and compares the log and the
// recorded boxes. The HTTP server answers in a thread of its own, so hold_, requests_, status_ and
// body_ are shared between threads and are touched only under mutex_. Setting hold_ keeps a reply
// back until Release, which is how a check is kept running while the test acts on the form.
class MainFormUpdateTest : public MainFormTest
{
protected:
    MainFormUpdateTest()
    {
        server_.Get("/latest",
                    [this](const httplib::Request&, httplib::Response& res)
                    {
                        std::unique_lock<std::mutex> lock(mutex_);
                        // Counted before the wait, so a test sees the request arrive while its
                        // answer is still held; wait_for gives up the mutex meanwhile.
                        ++requests_;
                        // A held answer waits until the test lets it go (bounded).
                        released_.wait_for(lock, std::chrono::seconds(20), [this] { return !hold_; });
                        res.status = status_;
                        res.set_content(body_, "application/json");
                    });
        // Binding comes before the thread starts, so Url already knows the port and no fixed port
        // has to be free.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~MainFormUpdateTest() override
    {
        // A held reply is let go first so that a running check can end. Only then is the server
        // stopped, which makes listen_after_bind return and the join possible.
        Release();
        WaitFor([] { return UpdateChecksRunning() == 0; }, 30000);
        server_.stop();
        thread_.join();
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    TOrvoMainFormOptions UpdateOptions()
    {
        TOrvoMainFormOptions options = Options();
        options.Update = DefaultUpdateOptions();
        options.Update.Addresses = {Url("/latest"), Url("/releases"), Url("/releases/"), "application/json"};
        return options;
    }
    void Answer(int status, const std::string& body)
    {
        // The reply stays in force until the next Answer, so a loud and a silent check can be
        // given the same one.
        std::lock_guard<std::mutex> lock(mutex_);
        status_ = status;
        body_ = body;
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            hold_ = false;
        }
        released_.notify_all();
    }
    int Requests()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    void RunCheck(TOrvoMainForm& form, bool silent)
    {
        // The fatal assertion needs a void function, and it leaves only this helper, not the
        // calling test.
        form.CheckUpdate(silent);
        ASSERT_TRUE(WaitFor([&] { return !form.UpdateCheckRunning(); }, 30000));
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool hold_ = false;
    int requests_ = 0;
    int status_ = 200;
    std::string body_;
};

TEST_F(MainFormUpdateTest, LoudAndSilentReports)
{
    TOrvoMainForm& form = MakeForm(UpdateOptions());
    const std::string version = framework::ProgramVersion();

    Answer(200, "{\"tag_name\":\"v99.0.0\",\"html_url\":\"" + Url("/releases/v99.0.0") + "\"}");
    askAnswers_ = {TDialogAnswer::daYes};
    RunCheck(form, false);
    const std::vector<std::string> log = Log();
    // Guards the index log.size() - 2 below.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "Check for updates ...");
    EXPECT_EQ(log.back(), "Check for updates: latest release v99.0.0, running " + version);
    ASSERT_EQ(asked_.size(), 2u);
    EXPECT_EQ(asked_[0], "ask|Check for updates|A newer release v99.0.0 is available (running " + version +
                             ").\r\nOpen its page?");
    EXPECT_EQ(asked_[1], "url||" + Url("/releases/v99.0.0"));

    // A newer release is offered also by a silent check; No opens nothing.
    asked_.clear();
    askAnswers_ = {TDialogAnswer::daNo};
    RunCheck(form, true);
    ASSERT_EQ(asked_.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(asked_[0].rfind("ask|Check for updates|A newer release", 0), 0u);

    asked_.clear();
    Answer(200, "{\"tag_name\":\"" + version + "\",\"html_url\":\"https://elsewhere.example.com/\"}");
    RunCheck(form, false);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0],
              "inform|Check for updates|OrvoAnalyser " + version + " is up to date (latest release " + version + ").");
    asked_.clear();
    RunCheck(form, true);
    EXPECT_TRUE(asked_.empty());

    // A 404 counts as "nothing released yet": the body's message goes to the log, and only the
    // loud check shows a box.
    Answer(404, "{\"message\":\"Not Found\"}");
    RunCheck(form, false);
    EXPECT_EQ(Log().back(), "Check for updates: Not Found");
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0], "inform|Check for updates|No public release of OrvoAnalyser is available yet.\r\nReleases: " +
                             Url("/releases"));
    asked_.clear();
    RunCheck(form, true);
    EXPECT_EQ(Log().back(), "Check for updates: Not Found");
    EXPECT_TRUE(asked_.empty());

    Answer(200, "{}");
    RunCheck(form, false);
    EXPECT_EQ(asked_.back(), "inform|Check for updates|The latest release could not be found: no release found");
}

TEST_F(MainFormUpdateTest, OneCheckAtATimeAndClosingDropsTheResult)
{
    // This version would raise a question, so an empty asked_ at the end shows that the result was
    // dropped.
    Answer(200, "{\"tag_name\":\"v99.0.0\"}");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = true;
    }
    TOrvoMainForm& form = MakeForm(UpdateOptions());
    form.CheckUpdate(false);
    form.CheckUpdate(false);
    // The window must close with the request already at the server, not before it was sent.
    ASSERT_TRUE(WaitFor([&] { return Requests() >= 1; }));
    EXPECT_TRUE(form.UpdateCheckRunning());
    EXPECT_TRUE(form.close());
    // Counted after closing, so lines logged by the closing itself do not matter.
    const size_t lines = Log().size();
    Release();
    ASSERT_TRUE(WaitFor([] { return UpdateChecksRunning() == 0; }, 30000));
    // Delivers anything still queued for the form before the checks that nothing came.
    QCoreApplication::processEvents();
    EXPECT_EQ(Requests(), 1);
    EXPECT_EQ(Log().size(), lines);
    EXPECT_TRUE(asked_.empty());
}

} // namespace
} // namespace suite::testing

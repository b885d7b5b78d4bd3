// The PHD2 client against a stand-in server on 127.0.0.1: the wire text of every request (also
// under a comma locale), ids across reconnections, the event table, responses and their errors,
// how a settle ends, line framing, the RMS against numpy, a stalled or vanished server, an
// endless line and malformed input.
#include "capture/sequencer/uPhd2Client.h"

#include "capture/pipeline/uWaitPump.h"
#include "capture/sequencer/tests/FakePhd2Server.h"
#include "testing/CommaLocale.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <thread>

using namespace capture;
using capture::test::TFakePhd2Server;

namespace
{

// Calls done about once a millisecond on the calling thread and returns as soon as it is true. A
// time-out gives false rather than an exception, so a caller has to check the result. The
// predicate may run many times, so it must bear being repeated.
bool Eventually(const std::function<bool()>& done, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end)
    {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last call after the deadline, so that a condition that came true during the final sleep
    // still counts.
    return done();
}

// Taking the log empties it: a second call returns just the lines written since the first.
// EventTable depends on this when it counts lines twice on one client.
std::vector<std::string> Log(TPhd2Client& c)
{
    std::vector<std::string> lines;
    c.TakeLog(lines);
    return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& text)
{
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// rfind with start position 0 can match at the beginning of the line and nowhere else, which makes
// it a plain starts-with check.
bool HasPrefix(const std::vector<std::string>& lines, const std::string& prefix)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// The client connected to a fresh server, past its first two requests.
struct TLink
{
    // The server is declared before the client, so it is built first and destroyed last. The
    // client's destructor still has a live peer to part from.
    TFakePhd2Server server;
    TPhd2Client client;
    explicit TLink(TWaitClock& clock = SystemWaitClock()) : client(clock)
    {
        client.Connect("127.0.0.1", server.Port(), 2000);
        server.WaitLines(2);
        // The pixel scale is the second thing asked on connecting, so a positive value shows that
        // the opening exchange has been answered and handled. Tests read the status right after
        // building a TLink and rely on this wait.
        Eventually([&] { return client.GetStatus().PixelScale > 0; });
    }
};

// Resident memory of this process in kB, taken from the Linux proc file system. The result is 0
// when the file or its VmRSS entry cannot be read.
long RssKb()
{
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key)
    {
        if (key == "VmRSS:")
        {
            long kb = 0;
            in >> kb;
            return kb;
        }
        // Skips the value of a key that is not wanted, with key as scratch space, so that the next
        // extraction starts at the following line's key.
        std::getline(in, key);
    }
    return 0;
}

} // namespace

TEST(Phd2Client, WireTextOfEveryRequest)
{
    struct TCase
    {
        std::function<void(TPhd2Client&)> call;
        std::vector<std::string> lines; // "N" stands for the request's id
    };
    // The rows run in order on one connection and their ids run on from row to row. Changing the
    // equipment connection takes two lines, because the client asks for the resulting state
    // straight after setting it.
    const TCase cases[] = {
        {[](TPhd2Client& c) { c.Poll(); },
         {"{\"method\":\"get_connected\",\"id\":N}", "{\"method\":\"get_pixel_scale\",\"id\":N}"}},
        {[](TPhd2Client& c) { c.Guide(1.5, 10, 60, false); },
         {"{\"method\":\"guide\",\"params\":{\"settle\":{\"pixels\":1.500,\"time\":10.000,\"timeout\":60.000},"
          "\"recalibrate\":false},\"id\":N}"}},
        {[](TPhd2Client& c) { c.Guide(0.25, 0, 5, true); },
         {"{\"method\":\"guide\",\"params\":{\"settle\":{\"pixels\":0.250,\"time\":0.000,\"timeout\":5.000},"
          "\"recalibrate\":true},\"id\":N}"}},
        {[](TPhd2Client& c) { c.Dither(3.25, false, 1.5, 10, 60); },
         {"{\"method\":\"dither\",\"params\":{\"amount\":3.250,\"raOnly\":false,\"settle\":{\"pixels\":1.500,"
          "\"time\":10.000,\"timeout\":60.000}},\"id\":N}"}},
        {[](TPhd2Client& c) { c.StopCapture(); }, {"{\"method\":\"stop_capture\",\"id\":N}"}},
        {[](TPhd2Client& c) { c.SetEquipmentConnected(true); },
         {"{\"method\":\"set_connected\",\"params\":[true],\"id\":N}", "{\"method\":\"get_connected\",\"id\":N}"}},
        {[](TPhd2Client& c) { c.SetEquipmentConnected(false); },
         {"{\"method\":\"set_connected\",\"params\":[false],\"id\":N}", "{\"method\":\"get_connected\",\"id\":N}"}},
    };
    for (const bool comma : {false, true})
    {
        // Declared before the link, so it outlives it: the client is built, used and destroyed
        // under the comma locale. A number formatted through the locale would come out as 1,500
        // and break the JSON.
        std::unique_ptr<orvo::testing::TCommaLocale> locale;
        if (comma)
        {
            locale = std::make_unique<orvo::testing::TCommaLocale>();
            // Without this check, a machine where the locale could not be set would just repeat
            // the first pass and prove nothing about commas.
            ASSERT_TRUE(locale->Active());
        }
        TLink link;
        // The first two lines after Connect, ids from 1 (a fresh client).
        ASSERT_GE(link.server.Lines().size(), 2u);
        std::string expected =
            "{\"method\":\"get_connected\",\"id\":1}\r\n{\"method\":\"get_pixel_scale\",\"id\":2}\r\n";
        int id = 2;
        for (const TCase& c : cases)
        {
            c.call(link.client);
            for (std::string line : c.lines)
            {
                // Replaces just the N of the closing "N}" with the next id. The first row's first
                // line thus gets 3, following the two requests sent by Connect.
                line.replace(line.find("N}"), 1, std::to_string(++id));
                expected += line + "\r\n";
            }
        }
        // Ids start at 1 and rise by one per line, so the last id is also the number of lines to
        // wait for: 2 from Connect and 10 from the table give 12.
        ASSERT_TRUE(link.server.WaitLines(size_t(id)));
        // Compares the raw bytes of the whole conversation, so an extra request, a changed order
        // or a wrong line end fails here as well.
        EXPECT_EQ(link.server.Received(), expected);
    }
}

TEST(Phd2Client, IdsKeepRisingAcrossReconnections)
{
    TFakePhd2Server server;
    TPhd2Client client;
    client.Connect("127.0.0.1", server.Port(), 2000);
    ASSERT_TRUE(server.WaitLines(2));
    client.StopCapture(); // id 3
    client.Disconnect();
    EXPECT_FALSE(client.GetStatus().Connected);
    // The refused Poll must not use up an id: the first request after the reconnection is expected
    // to carry 4, right after the 3 of StopCapture.
    EXPECT_THROW(client.Poll(), EPhd2Error);
    client.Connect("127.0.0.1", server.Port(), 2000);
    // The server's line count runs on across connections: two from the first Connect, one
    // StopCapture and two from the second Connect.
    ASSERT_TRUE(server.WaitLines(5));
    const auto lines = server.Lines();
    EXPECT_EQ(lines[3], "{\"method\":\"get_connected\",\"id\":4}");
    EXPECT_EQ(lines[4], "{\"method\":\"get_pixel_scale\",\"id\":5}");
    EXPECT_EQ(server.Connections(), 2);
}

TEST(Phd2Client, EventTable)
{
    struct TCase
    {
        const char* line;
        std::function<bool(const TPhd2Status&)> check;
        const char* log; // expected log line, or nullptr
    };
    const TCase cases[] = {
        {R"({"Event":"Version","PHDVersion":"2.6.11","PHDSubver":"dev4","MsgVersion":1})",
         [](const TPhd2Status& s) { return s.Version == "2.6.11dev4"; }, "PHD2: version 2.6.11"},
        {R"({"Event":"AppState","State":"Selected"})", [](const TPhd2Status& s) { return s.AppState == "Selected"; },
         nullptr},
        {R"({"Event":"StartGuiding"})", [](const TPhd2Status& s) { return s.AppState == "Guiding"; }, nullptr},
        {R"({"Event":"Resumed"})", [](const TPhd2Status& s) { return s.AppState == "Guiding"; }, nullptr},
        {R"({"Event":"GuidingStopped"})", [](const TPhd2Status& s) { return s.AppState == "Stopped"; }, nullptr},
        {R"({"Event":"Paused"})", [](const TPhd2Status& s) { return s.AppState == "Paused"; }, nullptr},
        {R"({"Event":"StartCalibration"})", [](const TPhd2Status& s) { return s.AppState == "Calibrating"; },
         "PHD2: calibration"},
        {R"({"Event":"CalibrationComplete"})", [](const TPhd2Status&) { return true; }, "PHD2: calibration done"},
        {R"({"Event":"CalibrationFailed","Reason":"star moved too little"})", [](const TPhd2Status&) { return true; },
         "PHD2: calibration failed: star moved too little"},
        {R"({"Event":"LoopingExposures","Frame":3})", [](const TPhd2Status& s) { return s.AppState == "Looping"; },
         nullptr},
        {R"({"Event":"LoopingExposuresStopped"})", [](const TPhd2Status& s) { return s.AppState == "Stopped"; },
         nullptr},
        {R"({"Event":"StarLost","Status":"star lost - low SNR"})",
         [](const TPhd2Status& s) { return s.AppState == "LostLock" && s.StarLostCount == 1; },
         "PHD2: star lost: star lost - low SNR"},
        {R"({"Event":"GuideStep","RADistanceRaw":0.5,"DECDistanceRaw":-0.25})",
         [](const TPhd2Status& s) { return s.AppState == "Guiding"; }, nullptr},
        {R"({"Event":"Alert","Type":"warning","Msg":"mount disconnected"})", [](const TPhd2Status&) { return true; },
         "PHD2: warning: mount disconnected"},
        {R"({"Event":"SomethingNew","State":"x"})", [](const TPhd2Status& s) { return s.AppState.empty(); }, nullptr},
    };
    // Each row gets a fresh client without a socket. HandleLine works on the calling thread, so
    // status and log can be checked at once, with no waiting.
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.line);
        TPhd2Client client;
        client.SetConnectedForTesting();
        client.HandleLine(c.line);
        EXPECT_TRUE(c.check(client.GetStatus()));
        const auto log = Log(client);
        // The whole log is compared, so a row with nullptr demands that the event logs nothing at
        // all.
        EXPECT_EQ(log, c.log ? std::vector<std::string>{c.log} : std::vector<std::string>{});
    }
    // A lost star is logged once until guiding goes on.
    TPhd2Client client;
    client.SetConnectedForTesting();
    for (int i = 0; i < 3; ++i)
        client.HandleLine(R"({"Event":"StarLost","Status":"lost"})");
    EXPECT_EQ(client.GetStatus().StarLostCount, 3);
    EXPECT_EQ(Log(client).size(), 1u);
    client.HandleLine(R"({"Event":"GuideStep","RADistanceRaw":0,"DECDistanceRaw":0})");
    client.HandleLine(R"({"Event":"StarLost","Status":"lost"})");
    // The earlier Log call emptied the log, so this one line is the new loss. It is logged again
    // because the GuideStep in between ended the previous loss.
    EXPECT_EQ(Log(client).size(), 1u);
}

TEST(Phd2Client, ResponsesAndTheirErrors)
{
    TLink link;
    EXPECT_TRUE(link.client.GetStatus().EquipmentConnected);
    EXPECT_DOUBLE_EQ(link.client.GetStatus().PixelScale, 2.0);
    // The answer does not name its method, yet the expected log line does. The client has to find
    // the method through the id, which is why the answer must carry the id of the request.
    link.server.SetAnswer("stop_capture", R"({"jsonrpc":"2.0","error":{"code":1,"message":"not now"},"id":{id}})");
    // Here the error is a bare string instead of an object with a message. The client has no
    // message to quote and logs the word "error" in its place.
    link.server.SetAnswer("set_connected", R"({"jsonrpc":"2.0","error":"busy","id":{id}})");
    link.server.Equipment = false;
    link.client.StopCapture();
    link.client.SetEquipmentConnected(false);
    std::vector<std::string> all;
    ASSERT_TRUE(Eventually(
        [&]
        {
            link.client.TakeLog(all);
            return Has(all, "PHD2: stop_capture: not now") && Has(all, "PHD2: set_connected: error") &&
                   !link.client.GetStatus().EquipmentConnected;
        }));
    // Answers to nothing we asked: a result changes no status, an error is still logged.
    link.server.PushLine(R"({"jsonrpc":"2.0","result":true,"id":999})");
    // Sent after the stray result on purpose. Lines are handled in order, so once this error shows
    // up in the log the result with id 999 has been handled too, and the status check below does
    // not race with it.
    link.server.PushLine(R"({"jsonrpc":"2.0","error":{"message":"who asked"},"id":998})");
    ASSERT_TRUE(Eventually(
        [&]
        {
            link.client.TakeLog(all);
            // No method belongs to id 998, so the name between the two colons stays empty.
            return Has(all, "PHD2: : who asked");
        }));
    EXPECT_FALSE(link.client.GetStatus().EquipmentConnected);
}

TEST(Phd2Client, HowASettleEnds)
{
    struct TCase
    {
        const char* name;
        std::function<void(TLink&)> act;
        bool ok;
        const char* error;
    };
    const TCase cases[] = {
        {"settle done", [](TLink& l) { l.server.PushLine(R"({"Event":"SettleDone","Status":0,"Error":""})"); }, true,
         ""},
        {"settle failed",
         [](TLink& l) { l.server.PushLine(R"({"Event":"SettleDone","Status":1,"Error":"timed out"})"); }, false,
         "timed out"},
        {"error response",
         [](TLink& l)
         {
             l.server.SetAnswer("dither", R"({"jsonrpc":"2.0","error":{"message":"cannot dither"},"id":{id}})");
             l.client.Dither(2, false, 1.5, 10, 60);
         },
         false, "cannot dither"},
        {"stop capture", [](TLink& l) { l.client.StopCapture(); }, false, ""},
        {"disconnect", [](TLink& l) { l.client.Disconnect(); }, false, ""},
        {"closed by the server", [](TLink& l) { l.server.CloseClient(); }, false, "PHD2 closed the connection"},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        TLink link;
        // A successful answer to guide only accepts the request; it must not end the settle. The
        // settle then stays open until the row's own action closes it.
        link.server.SetAnswer("guide", R"({"jsonrpc":"2.0","result":0,"id":{id}})");
        link.client.Guide(1.5, 10, 60, false);
        // Read with no wait in between: Guide itself has to set Settling before it returns, not
        // the reader when the answer arrives.
        EXPECT_TRUE(link.client.GetStatus().Settling);
        c.act(link);
        ASSERT_TRUE(Eventually([&] { return !link.client.GetStatus().Settling; }));
        const TPhd2Status s = link.client.GetStatus();
        EXPECT_EQ(s.SettleOk, c.ok);
        // When the user's own StopCapture or Disconnect ends the settle, only the missing success
        // is checked; the error text is left open.
        if (std::string(c.name) != "stop capture" && std::string(c.name) != "disconnect")
        {
            EXPECT_EQ(s.SettleError, c.error);
        }
    }
    // The error response to "guide" ends its settle too.
    TLink link;
    link.server.SetAnswer("guide", R"({"jsonrpc":"2.0","error":{"message":"no star"},"id":{id}})");
    link.client.Guide(1.5, 10, 60, false);
    ASSERT_TRUE(Eventually([&] { return !link.client.GetStatus().Settling; }));
    EXPECT_EQ(link.client.GetStatus().SettleError, "no star");
    // The log is read once without waiting, so the client must have written this line by the time
    // Settling is seen to be false.
    EXPECT_TRUE(Has(Log(link.client), "PHD2: guide: no star"));
}

TEST(Phd2Client, LinesCutAcrossWritesAndBothLineEnds)
{
    for (const char* end : {"\r\n", "\n"})
    {
        // The reader polls after a read once the poll period of its clock has passed: with the
        // clock moved on twice, the second poll comes after a whole read that began when the
        // bytes were there. The server stays silent, so that no answer joins the cut line.
        TVirtualWaitClock clock;
        TLink link(clock);
        // Set only after the link is built, because the TLink constructor waits for an answered
        // pixel scale.
        link.server.Silent = true;
        const auto readPast = [&]
        {
            for (int i = 0; i < 2; ++i)
            {
                const size_t lines = link.server.Lines().size();
                clock.Advance(TPhd2Client::kPollMs);
                // One poll sends two lines, get_connected and get_pixel_scale, so two more lines
                // mean that one more poll has gone out.
                if (!link.server.WaitLines(lines + 2))
                    return false;
            }
            return true;
        };
        link.server.SetLineEnd(end);
        const std::string line = std::string(R"({"Event":"StarLost","Status":"gone"})") + end;
        // The first ten bytes end just before the event's name, so the client holds an incomplete
        // line that it must neither handle nor report.
        link.server.Push(line.substr(0, 10));
        ASSERT_TRUE(readPast());
        EXPECT_EQ(link.client.GetStatus().StarLostCount, 0);
        // One write carries the end of the first line and the first five bytes of the second. The
        // client has to handle the former and keep the latter for the next read.
        link.server.Push(line.substr(10) + line.substr(0, 5));
        ASSERT_TRUE(Eventually([&] { return link.client.GetStatus().StarLostCount == 1; }));
        link.server.Push(line.substr(5));
        ASSERT_TRUE(Eventually([&] { return link.client.GetStatus().StarLostCount == 2; }));
        // A further full read with nothing new sent shows that the buffer was consumed: a leftover
        // line would raise the count to 3.
        ASSERT_TRUE(readPast());
        EXPECT_EQ(link.client.GetStatus().StarLostCount, 2);
    }
}

TEST(Phd2Client, RmsAgainstNumpy)
{
    std::mt19937 rng(20251209);
    // The means differ from zero on purpose. For RA, the spread about the mean is near 0.4 but the
    // root mean square about zero would be near sqrt(0.09 + 0.16) = 0.5, so the two definitions
    // cannot be confused.
    std::normal_distribution<double> ra(0.3, 0.4), dec(-0.1, 0.25);
    TPhd2Client client;
    client.SetConnectedForTesting();
    std::vector<double> ras, decs;
    orvo::testing::TTempDir dir;
    for (int i = 0; i < 80; ++i)
    {
        ras.push_back(ra(rng));
        decs.push_back(dec(rng));
        char line[200];
        // Seventeen significant digits bring a double back exactly, so the client and numpy work
        // on the same values and the 1e-12 tolerance is fair.
        std::snprintf(line, sizeof line, R"({"Event":"GuideStep","RADistanceRaw":%.17g,"DECDistanceRaw":%.17g})",
                      ras.back(), decs.back());
        client.HandleLine(line);
        if (i == 3 || i == 4)
        {
            // With i at 3 there are four samples and still no RMS; the fifth sample gives the
            // first number.
            EXPECT_EQ(std::isnan(client.GetStatus().RmsRA), i == 3); // NaN with 4 samples
        }
    }
    std::ostringstream values;
    values.precision(17);
    for (size_t i = 0; i < ras.size(); ++i)
        values << ras[i] << " " << decs[i] << "\n";
    orvo::testing::WriteTextFile(dir / "v.txt", values.str());
    // Only the last 50 of the 80 samples enter, which is the window the client's RMS must use.
    // ddof=0 divides by the number of samples, not by one less.
    orvo::testing::WriteTextFile(dir / "rms.py", "import numpy, sys\n"
                                                 "v = numpy.loadtxt(sys.argv[1])[-50:]\n"
                                                 "print('%.17g %.17g' % (v[:, 0].std(ddof=0), v[:, 1].std(ddof=0)))\n");
    const auto r = orvo::testing::RunTool({orvo::testing::Python(), dir / "rms.py", dir / "v.txt"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    double npRA = 0, npDec = 0;
    ASSERT_EQ(std::sscanf(r.Output.c_str(), "%lf %lf", &npRA, &npDec), 2) << r.Output;
    const TPhd2Status s = client.GetStatus();
    EXPECT_NEAR(s.RmsRA, npRA, 1e-12);
    EXPECT_NEAR(s.RmsDec, npDec, 1e-12);

    // No sample while settling; at most 600 kept.
    client.Guide(1.5, 10, 60, false);
    // A step of 50 would shift the RMS visibly if it were stored, so both the count and the RMS
    // must stay as they were.
    client.HandleLine(R"({"Event":"GuideStep","RADistanceRaw":50,"DECDistanceRaw":50})");
    EXPECT_EQ(client.GetSamples(1000).size(), 80u);
    EXPECT_DOUBLE_EQ(client.GetStatus().RmsRA, s.RmsRA);
    // Ends the settle; without it the 700 steps below would be ignored as well.
    client.HandleLine(R"({"Event":"SettleDone","Status":0})");
    for (int i = 0; i < 700; ++i)
        client.HandleLine(R"({"Event":"GuideStep","RADistanceRaw":1,"DECDistanceRaw":2})");
    EXPECT_EQ(client.GetSamples(1000).size(), 600u);
    EXPECT_EQ(client.GetSamples(3).size(), 3u);
    // The last 50 RA values are all 1, so their spread about the mean is exactly 0 although the
    // error itself is not.
    EXPECT_DOUBLE_EQ(client.GetStatus().RmsRA, 0);
}

TEST(Phd2Client, StalledAndVanishingServers)
{
    {
        TLink link;
        link.server.SetStalled(true);
        for (int i = 0; i < 20; ++i)
            link.client.StopCapture();
        const auto t0 = std::chrono::steady_clock::now();
        link.client.Disconnect();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(ms, 400); // the read time-out is 200 ms
        EXPECT_FALSE(link.client.GetStatus().Connected);
    }
    {
        // The server goes away while we write: an error or a disconnected status, never a signal.
        TLink link;
        link.server.Stop();
        bool failed = false;
        // Writes to a peer that has just gone can still succeed while the system buffers them, so
        // the request is repeated until one fails.
        for (int i = 0; i < 2000 && !failed; ++i)
        {
            try
            {
                link.client.Dither(1, false, 1.5, 10, 60);
            }
            catch (const EPhd2Error& e)
            {
                failed = true;
                const std::string text = e.what();
                // Either the write itself fails, or the reader notices the closed connection first
                // and the next request is refused. Which one comes first is a matter of timing.
                EXPECT_TRUE(text == "PHD2: write failed" || text == "PHD2 is not connected") << text;
            }
        }
        EXPECT_TRUE(failed);
        // A Dither that could not be sent must not leave a settle open, since no event would come
        // to end it.
        EXPECT_FALSE(link.client.GetStatus().Settling);
        ASSERT_TRUE(Eventually([&] { return !link.client.GetStatus().Connected; }));
    }
}

TEST(Phd2Client, ConnectFailureNamesHostPortAndCause)
{
    int32_t closedPort = 0;
    {
        std::string error;
        // Port 0 lets the system pick a free port. The listener is destroyed at the end of this
        // block, which leaves a port number where nothing listens.
        auto l = platform::TTcpListener::ListenLoopback(0, error);
        closedPort = l->Port();
    }
    TPhd2Client client;
    try
    {
        client.Connect("127.0.0.1", closedPort, 1000);
        FAIL() << "connected to a closed port";
    }
    catch (const EPhd2Error& e)
    {
        const std::string prefix = "PHD2 127.0.0.1:" + std::to_string(closedPort) +
                                   " not available (is it running with the server enabled?) – ";
        // Only the prefix is compared, because the cause after the dash depends on the system.
        EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
    }
    EXPECT_FALSE(client.GetStatus().Connected);
}

// A peer that never sends a line feed: each line past 1 MiB is dropped with one log line, memory
// stays bounded, and the next line is read as usual.
TEST(Phd2Client, EndlessLineIsDropped)
{
    TLink link;
    const long before = RssKb();
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(link.server.Push(chunk));
    // Ends the 50 MiB line. Without this line feed the StarLost message would count as part of the
    // overlong line and be dropped with it.
    link.server.Push("\n");
    link.server.PushLine(R"({"Event":"StarLost","Status":"after"})");
    ASSERT_TRUE(Eventually([&] { return link.client.GetStatus().StarLostCount == 1; }, 20000));
    // The limit is 16 MiB in kB, far below the 50 MiB sent, so a client that stored the whole line
    // would exceed it.
    EXPECT_LT(RssKb() - before, 16 * 1024);
    const auto log = Log(link.client);
    EXPECT_EQ(std::count(log.begin(), log.end(), "PHD2: message error: a line longer than 1 MiB was dropped"), 1);
    EXPECT_TRUE(link.client.GetStatus().Connected);
}

TEST(Phd2Client, MalformedInputIsLoggedOrIgnored)
{
    struct TCase
    {
        std::string bytes;
        bool logged; // a "message error: " line, else silently ignored
    };
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    const std::string deepObject = "{\"Event\":\"Alert\",\"Msg\":" + deep + "}";
    // Broken JSON, and a known event whose member has the wrong type, are logged. Valid JSON that
    // is no object, or whose Event or id has an unusable type, is passed over in silence.
    const TCase cases[] = {
        {"not json at all", true},
        {"[1,2,3]", false},
        {"42", false},
        {R"("text")", false},
        {R"({"Event":"SettleDone","Status":"0"})", true},
        {R"({"Event":"GuideStep","RADistanceRaw":null,"DECDistanceRaw":1})", true},
        {R"({"Event":"AppState","State":7})", true},
        {R"({"Event":7})", false},
        {R"({"id":"x","result":true})", false},
        {deep, false},
        {std::string("{\"Event\":\"Alert\",\"Msg\":\"\xff\xfe\"}"), true},
        {std::string("{\"Event\":\"Alert\",") + '\0' + "\"Msg\":\"x\"}", true},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.bytes.substr(0, 60));
        TPhd2Client client;
        client.SetConnectedForTesting();
        const std::string line = c.bytes + "\n";
        // Goes through the line framing with an explicit length, so that the row with a zero byte
        // arrives whole instead of ending at that byte.
        client.ReceiveBytes(line.data(), line.size());
        const auto log = Log(client);
        EXPECT_EQ(HasPrefix(log, "PHD2: message error: "), c.logged);
        const TPhd2Status s = client.GetStatus();
        EXPECT_TRUE(s.Connected);
        EXPECT_TRUE(s.AppState.empty());
        EXPECT_FALSE(s.EquipmentConnected);
        EXPECT_TRUE(client.GetSamples(10).empty());
    }
    // Nested ten thousand deep inside a member that goes into a log line: only named, so that
    // nothing recurses ten thousand deep.
    TPhd2Client client;
    client.SetConnectedForTesting();
    client.HandleLine(deepObject);
    // The event has no Type, hence the empty text between the colons, and the array is named by
    // its kind instead of being written out.
    EXPECT_EQ(Log(client), std::vector<std::string>{"PHD2: : (array)"});
    // A wild but finite error gives no RMS rather than a wrong one.
    for (int i = 0; i < 10; ++i)
        client.HandleLine(R"({"Event":"GuideStep","RADistanceRaw":1e308,"DECDistanceRaw":-1e308})");
    // Ten samples are enough for an RMS, so NaN here comes from the values: the sum or the square
    // of numbers near 1e308 overflows a double.
    EXPECT_TRUE(std::isnan(client.GetStatus().RmsRA));
}

TEST(Phd2Client, FloodOfEvents)
{
    TLink link;
    std::string burst;
    for (int i = 0; i < 100000; ++i)
        burst += "{\"Event\":\"GuideStep\",\"RADistanceRaw\":" + std::to_string(i % 7) + ",\"DECDistanceRaw\":0}\r\n";
    // Placed last in the burst: once this star loss is counted, the 100000 steps before it have
    // been handled too, so the elapsed time covers them.
    burst += R"({"Event":"StarLost","Status":"end"})"
             "\r\n";
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(link.server.Push(burst));
    ASSERT_TRUE(Eventually([&] { return link.client.GetStatus().StarLostCount == 1; }, 15000));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(s, 10.0);
    EXPECT_EQ(link.client.GetSamples(1000).size(), 600u);
    EXPECT_TRUE(link.client.GetStatus().Connected);
}

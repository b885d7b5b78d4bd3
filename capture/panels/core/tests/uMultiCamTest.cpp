// The synchronized multi-camera run: the camera list's syntax and messages as one table, the
// cards byte for byte against the Python generator of multicam_oracle.py and read back through
// the suite's card reader, and runs against the stand-in Alpaca server on 127.0.0.1 (several
// camera numbers on one server, two servers) whose files pass fitsverify, whose cards astropy
// reads and which the suite's multi-camera grouping pairs cycle by cycle; the prefix clash, a
// camera that does not answer, an image that never becomes ready, Stop during a long exposure,
// dark frames and unwritable folders.

#include "capture/panels/core/uMultiCam.h"

#include "capture/devices/tests/AlpacaFakeServer.h"
#include "framework/image/FitsSimple.h"
#include "platform/os/Threads.h"
#include "suite/job/OrvoMultiCamera.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace capture
{
namespace
{

namespace fs = std::filesystem;
using test::TFakeAlpacaServer;
using test::TFakeAnswer;

TEST(MultiCam, CameraListSyntaxAndMessages)
{
    struct TCase
    {
        std::string text;
        const char* error;                // empty: accepted
        std::vector<std::string> cameras; // "ID host port device"
    };
    // Entries end at a semicolon or a line break; blank ones and those starting with # are
    // skipped. Port 11111 and device 0 fill in what is left out. The limits are tested on both
    // sides: 16 characters of ID pass and 17 do not, port 65536 and the overflowing 99999999999
    // are refused. A blank after the slash is accepted, one before it is not. The last row needs
    // explicit lengths, because a plain literal would end at the NUL; the host keeps that byte,
    // which makes 13 bytes in the expected text.
    const TCase cases[] = {
        {"A=127.0.0.1:11111/0;B=127.0.0.1:11111/1", "", {"A 127.0.0.1 11111 0", "B 127.0.0.1 11111 1"}},
        {"A=host:11111/0\nB=host/0\nC=host", "", {"A host 11111 0", "B host 11111 0", "C host 11111 0"}},
        {"  # comment\n\n X-1_a = cam.local:32323/ 2 \n", "", {"X-1_a cam.local 32323 2"}},
        {"A=h:32323 /2", "\"A=h:32323 /2\": invalid address (host:port/number)", {}},
        {"ABCDEFGHIJKLMNOP=h", "", {"ABCDEFGHIJKLMNOP h 11111 0"}},
        {"A=h:-0/0", "\"A=h:-0/0\": invalid address (host:port/number)", {}},
        {"ABCDEFGHIJKLMNOPQ=h",
         "\"ABCDEFGHIJKLMNOPQ\": the camera ID may contain only letters, digits, - and _ (at most 16)",
         {}},
        {"A B=h", "\"A B\": the camera ID may contain only letters, digits, - and _ (at most 16)", {}},
        {"Čí=h", "\"Čí\": the camera ID may contain only letters, digits, - and _ (at most 16)", {}},
        {"=h", "\"\": the camera ID may contain only letters, digits, - and _ (at most 16)", {}},
        {"A h", "\"A h\": expected ID=host:port/number", {}},
        {"A=h:0", "\"A=h:0\": invalid address (host:port/number)", {}},
        {"A=:11111", "\"A=:11111\": invalid address (host:port/number)", {}},
        {"A=h:99999999999", "\"A=h:99999999999\": invalid address (host:port/number)", {}},
        {"A=h:65536", "\"A=h:65536\": invalid address (host:port/number)", {}},
        {"A=h:11111/-1", "\"A=h:11111/-1\": invalid address (host:port/number)", {}},
        {"A=h:11111/x", "\"A=h:11111/x\": invalid address (host:port/number)", {}},
        {"A=h:11 111", "\"A=h:11 111\": invalid address (host:port/number)", {}},
        {"A=h\nB=h\nA=g", "camera ID \"A\" used twice", {}},
        {"", "no camera given", {}},
        {"# only\n;;", "no camera given", {}},
        {std::string("A=h\0B", 5), "", {std::string("A h\0B 11111 0", 13)}},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        TMultiCamSpecs specs;
        // Starts with a leftover text, so that an accepted list is seen to clear it.
        std::string error = "old";
        const bool ok = ParseMultiCamSpecs(c.text, specs, error);
        EXPECT_EQ(ok, std::string(c.error).empty());
        if (!ok)
        {
            EXPECT_EQ(error, c.error);
            EXPECT_TRUE(specs.empty()) << "a refused list yields no camera";
            continue;
        }
        EXPECT_EQ(error, "");
        std::vector<std::string> got;
        for (const TMultiCamSpec& s : specs)
            got.push_back(s.Id + " " + s.Host + " " + std::to_string(s.Port) + " " + std::to_string(s.Device));
        EXPECT_EQ(got, c.cameras);
    }
    // 10,000 lines: all read, the duplicate found at the end.
    std::string many;
    // Ports run from 1 to 10000 and device numbers from 0 to 6, with every ID different. Each
    // entry ends with a line break, so the C17 appended below becomes an entry of its own and
    // clashes with the one from i = 17.
    for (int i = 0; i < 10000; ++i)
        many += "C" + std::to_string(i) + "=10.0.0.1:" + std::to_string(1 + i) + "/" + std::to_string(i % 7) + "\n";
    TMultiCamSpecs specs;
    std::string error;
    ASSERT_TRUE(ParseMultiCamSpecs(many, specs, error)) << error;
    EXPECT_EQ(specs.size(), 10000u);
    EXPECT_FALSE(ParseMultiCamSpecs(many + "C17=h", specs, error));
    EXPECT_EQ(error, "camera ID \"C17\" used twice");
    // The frame number is padded to four digits and grows beyond them when needed (12345); a
    // folder that already ends in a slash gets no second one.
    EXPECT_EQ(MultiCamFileName("/data/mc", "multi", "A", 7), "/data/mc/multi_A_0007.fits");
    EXPECT_EQ(MultiCamFileName("/data/mc/", "p", "B", 12345), "/data/mc/p_B_12345.fits");
    // The run tests start from these defaults and look up their files under the prefix "multi", so
    // a changed default reaches them too.
    const TMultiCamOptions d = DefaultMultiCamOptions();
    EXPECT_EQ(d.Exposure, 1.0);
    EXPECT_EQ(d.Count, 1);
    EXPECT_EQ(d.Prefix, "multi");
    EXPECT_TRUE(d.Light);
    EXPECT_EQ(d.Gain, -1);
    EXPECT_EQ(d.Bin, 1);
    EXPECT_EQ(d.ReadTimeout, 60);
}

TEST(MultiCam, CardsAgainstThePythonGeneratorAndTheCardReader)
{
    struct TCase
    {
        const char* kind;
        std::string key, value, comment;
    };
    // 66 letters and a quote: the quote is doubled on the card, which makes 68 characters, and
    // with the two enclosing quotes 70. Together with the 10 columns of the keyword that is the
    // full 80, with no room for a comment.
    const std::string q67 = std::string(66, 'a') + "'";
    // Numbers travel as text, so the 23-digit value must arrive unrounded. The 67 quotes would
    // double to 134 characters and have to be cut between pairs. In the last row the 49 digits
    // leave too little space for the whole comment.
    const std::vector<TCase> cases = {
        {"num", "MCSEQ", "3", "frame of the synchronized sequence"},
        {"num", "MCSPREAD", "0.125", "[ms] spread of the exposure starts"},
        {"num", "MCSPRDHI", "12345678901234567890123", "[ms] upper bound: first request .. last ack"},
        {"str", "CAMID", "A", "camera ID of the synchronized sequence"},
        {"str", "CAMNAME", "O'Brien's cam", "Alpaca camera"},
        {"str", "CAMNAME", "tab\there, é and \x7f", "Alpaca camera"},
        {"str", "CAMNAME", q67, "Alpaca camera"},
        {"str", "CAMNAME", std::string(67, 'a') + "'", "Alpaca camera"},
        {"str", "CAMNAME", std::string(67, '\''), "c"},
        {"str", "CAMNAME", std::string(100, 'x'), "never fits"},
        {"str", "MCSTART", "2026-12-28T04:05:06.789", "common start (UTC)"},
        {"str", "K", "", "empty"},
        {"str", "K", "1234567890123456789012345678901234567890123456789", "a comment too long to fit here"},
    };
    nlohmann::json json = nlohmann::json::array();
    for (const TCase& c : cases)
        json.push_back({c.kind, c.key, c.value, c.comment});
    orvo::testing::TTempDir dir;
    // dump() throws on text that is not valid UTF-8, so new rows must stay valid; control
    // characters are escaped and pass.
    orvo::testing::WriteTextFile(dir.File("cases.json"), json.dump());
    const auto r = orvo::testing::RunTool({orvo::testing::Python(),
                                           orvo::testing::SourcePath("capture/panels/core/tests/multicam_oracle.py"),
                                           "cards", dir.File("cases.json")});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    std::istringstream lines(r.Output);
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.value);
        std::string expected;
        // The generator prints one card per line in the order of the cases, with its trailing
        // blanks, since the comparison covers the whole card.
        ASSERT_TRUE(std::getline(lines, expected));
        const std::string card = std::string(c.kind) == "num" ? FitsNumCard(c.key, c.value, c.comment)
                                                              : FitsStrCard(c.key, c.value, c.comment);
        EXPECT_EQ(card, expected);
        ASSERT_EQ(card.size(), 80u);
        // The suite's card reader gives back what was written.
        const framework::TFitsValue v = framework::ParseFitsCard(card);
        EXPECT_TRUE(v.HasValue);
        EXPECT_FALSE(v.Unterminated);
        if (std::string(c.kind) == "num")
        {
            EXPECT_EQ(v.Text, c.value);
        }
        else
        {
            std::string written;
            // The expected text is taken from the card itself and not from the table, because a
            // long value is cut. The walk begins after the opening quote: a doubled quote yields
            // one quote, a single one ends the string, so 'O''Brien''s cam' gives O'Brien's cam.
            const size_t open = card.find('\'');
            size_t close = open + 1;
            for (; close < card.size(); ++close)
                if (card[close] == '\'')
                {
                    if (close + 1 < card.size() && card[close + 1] == '\'')
                    {
                        written += '\'';
                        ++close;
                    }
                    else
                        break;
                }
                else
                    written += card[close];
            EXPECT_TRUE(v.Quoted);
            // Trailing blanks do not count in a FITS string. For an empty or all-blank value
            // find_last_not_of returns npos, and npos + 1 wraps to 0, which gives the empty
            // string.
            EXPECT_EQ(v.Text, written.substr(0, written.find_last_not_of(' ') + 1));
        }
    }
    // A value of 67 characters ending in a quote fills the 68 exactly; one of 68 would need 69:
    // its quote is dropped whole, and the string stays closed.
    EXPECT_EQ(FitsStrCard("CAMNAME", q67, "c").substr(10, 70), "'" + std::string(66, 'a') + "'''");
    // 67 letters take one column less than the full 70, hence the blank at the end. Keeping half
    // of the doubled quote would leave the string open.
    EXPECT_EQ(FitsStrCard("CAMNAME", std::string(67, 'a') + "'", "c").substr(10, 70),
              "'" + std::string(67, 'a') + "' ");
}

// A fake server with cameras that answer at once, with small images.
void FakeCameras(TFakeAlpacaServer& fake, const std::string& name = "Fake camera")
{
    nlohmann::json values = test::FakeCameraValues();
    values["name"] = name;
    values["cameraxsize"] = 8;
    values["cameraysize"] = 6;
    fake.SetValues("camera", values);
    // 8 by 6 makes 48 samples, rising from 1000 to 2739 with no two alike.
    std::vector<uint16_t> samples(48);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint16_t(1000 + 37 * i);
    fake.Set("camera", "imagearray", TFakeAnswer::Raw(test::MakeJsonImage(samples, 8, 6, 1)));
}

// The check is an EXPECT because an ASSERT cannot be used in a function that returns a value. A
// refused text therefore yields an empty list and a run that ends with "no camera".
TMultiCamSpecs Specs(const std::string& text)
{
    TMultiCamSpecs specs;
    std::string error;
    EXPECT_TRUE(ParseMultiCamSpecs(text, specs, error)) << error;
    return specs;
}

// Holds what a test needs after the run object itself is gone. Prefix is the one really used,
// which can differ from the one in the options.
struct TRunOutcome
{
    TMultiCamResult Result;
    std::vector<std::string> Log;
    std::string Prefix;
};

// Execute blocks the calling thread until the sequence ends, so whatever has to happen meanwhile
// goes into "during", which runs on a helper thread.
TRunOutcome RunSequence(const TMultiCamSpecs& specs, const TMultiCamOptions& o, int64_t deadlineMs = 60000,
                        const std::function<void(TMultiCamRun&)>& during = {})
{
    TRunOutcome out;
    TMultiCamRun run(specs, o);
    run.ConnectDeadlineMs = deadlineMs;
    run.OnLog = [&](const std::string& t) { out.Log.push_back(t); };
    platform::TThread helper;
    // The helper starts before Execute and may be ahead of the first request. Callbacks therefore
    // have to wait for the request they depend on.
    if (during)
        helper = platform::StartThread([&] { during(run); });
    out.Result = run.Execute();
    // Joined before returning, because the helper works on the local run object and on the
    // caller's variables. Without a callback there is no thread to wait for.
    helper.Join();
    out.Prefix = run.Prefix();
    return out;
}

// The script prints one JSON object per file in the order given, so element i belongs to files[i].
// Callers check the count before they index.
std::vector<nlohmann::json> Headers(const std::vector<std::string>& files)
{
    std::vector<std::string> argv{orvo::testing::Python(),
                                  orvo::testing::SourcePath("capture/panels/core/tests/multicam_oracle.py"), "headers"};
    argv.insert(argv.end(), files.begin(), files.end());
    const auto r = orvo::testing::RunTool(argv, {}, 60000);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::vector<nlohmann::json> out;
    std::istringstream lines(r.Output);
    for (std::string line; std::getline(lines, line);)
        out.push_back(nlohmann::json::parse(line));
    return out;
}

TEST(MultiCam, TwoCamerasOnOneServerThreeCycles)
{
    TFakeAlpacaServer fake;
    const std::string name = std::string(66, 'n') + "'"; // 67 characters ending in a quote
    FakeCameras(fake, name);
    orvo::testing::TTempDir dir;
    TMultiCamOptions o = DefaultMultiCamOptions();
    o.Exposure = 0.05;
    o.Count = 3;
    // Neither level of this folder exists yet; the run has to create both.
    o.Folder = dir.File("mc/deep");
    o.Target = "M 42";
    const std::string port = std::to_string(fake.Port());
    const TRunOutcome out = RunSequence(Specs("A=127.0.0.1:" + port + "/0;B=127.0.0.1:" + port + "/1"), o);
    ASSERT_TRUE(out.Result.Ok) << out.Result.Error;
    EXPECT_EQ(out.Result.Frames, 3);
    // Files count per camera, frames per completed cycle: 3 cycles with 2 cameras make 6.
    EXPECT_EQ(out.Result.Files, 6);
    // The measured spread may not exceed its upper bound, nor the mean the maximum. The times
    // themselves vary from run to run and are not compared.
    EXPECT_LE(out.Result.MaxStartSpread, out.Result.MaxSpreadBound);
    EXPECT_LE(out.Result.MeanStartSpread, out.Result.MaxStartSpread);
    // A connect message in first place also shows that the fresh folder caused no change of
    // prefix.
    EXPECT_EQ(out.Log.front(), "A: connecting 127.0.0.1:" + port + "/0");
    // rfind with position 0 tests whether the text starts this way; the measured number that
    // follows is left open.
    EXPECT_EQ(out.Log.back().rfind("synchronized sequence: 3 frames, 6 files, start spread max ", 0), 0u);
    // Both camera numbers were addressed.
    int32_t n0 = 0, n1 = 0;
    for (const test::TFakeRequest& q : fake.Requests("startexposure"))
        (q.DeviceNumber == 0 ? n0 : n1) += 1;
    EXPECT_EQ(n0, 3);
    EXPECT_EQ(n1, 3);

    std::vector<std::string> files;
    // Cycle outside, camera inside: index i is camera A when even and B when odd, in cycle i / 2 +
    // 1. The header checks below rely on this order, for example i = 3 is camera B in cycle 2.
    for (int cycle = 1; cycle <= 3; ++cycle)
        for (const char* id : {"A", "B"})
        {
            files.push_back(MultiCamFileName(o.Folder, "multi", id, cycle));
            ASSERT_TRUE(fs::exists(files.back())) << files.back();
            const auto v = orvo::testing::RunTool({"fitsverify", "-q", files.back()});
            EXPECT_EQ(v.ExitCode, 0) << v.Output;
        }
    const std::vector<nlohmann::json> h = Headers(files);
    ASSERT_EQ(h.size(), 6u);
    for (size_t i = 0; i < h.size(); ++i)
    {
        SCOPED_TRACE(files[i]);
        EXPECT_EQ(h[i]["CAMID"], i % 2 ? "B" : "A");
        EXPECT_EQ(h[i]["CAMNAME"], name);
        // Only the first ten characters are compared here; the full name with its closing quote is
        // checked through CAMNAME.
        EXPECT_EQ(h[i]["INSTRUME"].get<std::string>().substr(0, 10), name.substr(0, 10));
        EXPECT_EQ(h[i]["MCSEQ"], int(i / 2 + 1));
        EXPECT_EQ(h[i]["FRAMENO"], int(i / 2 + 1));
        EXPECT_EQ(h[i]["MCCOUNT"], 2);
        EXPECT_EQ(h[i]["OBJECT"], "M 42");
        EXPECT_EQ(h[i]["IMAGETYP"], "Light Frame");
        EXPECT_LE(h[i]["MCSPREAD"].get<double>(), h[i]["MCSPRDHI"].get<double>());
        // 23 characters are a date and time down to milliseconds, as in 2026-12-28T04:05:06.789.
        EXPECT_EQ(h[i]["MCSTART"].get<std::string>().size(), 23u);
        if (i % 2)
        {
            EXPECT_EQ(h[i]["MCSTART"], h[i - 1]["MCSTART"]); // one common start per cycle
            EXPECT_EQ(h[i]["MCSPREAD"], h[i - 1]["MCSPREAD"]);
        }
    }

    // The suite controller's grouping pairs the two cameras frame by frame.
    suite::TOrvoJob job;
    for (const std::string& f : files)
        job.AddImage(f, {});
    // All six files must be recognised by their headers before the pairing can find one A and one
    // B for each of the 3 cycles.
    EXPECT_EQ(suite::TagCameraSequences(job), 6);
    int32_t pairs = 0, unpaired = 0;
    std::string error;
    ASSERT_TRUE(suite::PairIntraExtra(job, "A", "B", pairs, unpaired, error)) << error;
    EXPECT_EQ(pairs, 3);
    EXPECT_EQ(unpaired, 0);

    // The same folder and prefix again: a date-time prefix, said in the log; and once more
    // within the same second: a counter, so nothing is overwritten.
    const auto before = fs::last_write_time(files[0]);
    const TRunOutcome second = RunSequence(Specs("A=127.0.0.1:" + port + "/0;B=127.0.0.1:" + port + "/1"), o);
    ASSERT_TRUE(second.Result.Ok) << second.Result.Error;
    EXPECT_EQ(second.Prefix.rfind("multi_", 0), 0u);
    // The date and time change with each run, so only the length is compared with a sample of the
    // same form.
    EXPECT_EQ(second.Prefix.size(), std::string("multi_20261228-040506").size()) << second.Prefix;
    EXPECT_EQ(second.Log.front(), "files of the prefix exist in the folder - new prefix " + second.Prefix);
    const TRunOutcome third = RunSequence(Specs("A=127.0.0.1:" + port + "/0;B=127.0.0.1:" + port + "/1"), o);
    ASSERT_TRUE(third.Result.Ok) << third.Result.Error;
    // Holds whether the third run falls into the same second, where the counter separates the
    // names, or into a later one.
    EXPECT_NE(third.Prefix, second.Prefix);
    EXPECT_EQ(fs::last_write_time(files[0]), before);
    int32_t count = 0;
    for (const auto& e : fs::directory_iterator(o.Folder))
        count += e.path().extension() == ".fits";
    // Three runs of 6 files each; an overwritten file would lower the count.
    EXPECT_EQ(count, 18);
}

TEST(MultiCam, TwoServersDarkFramesAndAPrefixThatWouldClimbOut)
{
    TFakeAlpacaServer one, two;
    FakeCameras(one, "first");
    FakeCameras(two, "second");
    orvo::testing::TTempDir dir;
    TMultiCamOptions o = DefaultMultiCamOptions();
    o.Exposure = 0.02;
    o.Count = 1;
    o.Light = false;
    o.Folder = dir.File("out");
    // Joined to the folder unchanged, this would name files two levels above it.
    o.Prefix = "../../escape";
    // The first camera leaves out the device number and gets 0, the second names it. Equal numbers
    // on two servers are still two cameras.
    const TRunOutcome out = RunSequence(
        Specs("in=127.0.0.1:" + std::to_string(one.Port()) + ";ex=127.0.0.1:" + std::to_string(two.Port()) + "/0"), o);
    ASSERT_TRUE(out.Result.Ok) << out.Result.Error;
    EXPECT_EQ(out.Prefix.find('/'), std::string::npos) << out.Prefix;
    // Searches the whole temporary folder, not only the target, so a file written beside it is
    // noticed.
    for (const auto& e : fs::recursive_directory_iterator(dir.Path()))
        if (e.is_regular_file())
        {
            EXPECT_EQ(e.path().parent_path(), fs::path(o.Folder)) << e.path();
        }
    // The names are built from the prefix the run reports, as the one in the options was changed.
    // The order "in", "ex" fixes which header is h[0].
    const std::vector<nlohmann::json> h =
        Headers({MultiCamFileName(o.Folder, out.Prefix, "in", 1), MultiCamFileName(o.Folder, out.Prefix, "ex", 1)});
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0]["IMAGETYP"], "Dark Frame");
    EXPECT_EQ(h[1]["CAMNAME"], "second");
    // The start of the query also fixes how the numbers are written: the exposure as 0.02 and the
    // frame type as lower-case false.
    EXPECT_EQ(one.Requests("startexposure").at(0).Query.rfind("Duration=0.02&Light=false", 0), 0u);
}

TEST(MultiCam, FailuresEndTheRunWithTheirTexts)
{
    orvo::testing::TTempDir dir;
    TMultiCamOptions o = DefaultMultiCamOptions();
    o.Exposure = 0.02;
    o.Folder = dir.File("f");
    // Input refused before any device is touched.
    {
        // Copied afresh from o before each change, so only one setting is wrong at a time.
        TMultiCamOptions bad = o;
        bad.Count = 0;
        EXPECT_EQ(RunSequence(Specs("A=127.0.0.1:1"), bad).Result.Error, "invalid exposure or count");
        bad = o;
        // NaN fails every ordinary comparison, so a check that only asks for "too small" or "too
        // large" would let it through.
        bad.Exposure = NAN;
        EXPECT_EQ(RunSequence(Specs("A=127.0.0.1:1"), bad).Result.Error, "invalid exposure or count");
        EXPECT_EQ(RunSequence({}, o).Result.Error, "no camera");
        orvo::testing::WriteTextFile(dir.File("plain"), "x");
        bad = o;
        // The parent is a plain file, so no folder can be created below it.
        bad.Folder = dir.File("plain") + "/sub";
        EXPECT_EQ(RunSequence(Specs("A=127.0.0.1:1"), bad).Result.Error, "cannot create the folder " + bad.Folder);
    }
    // A camera that does not answer within the (short) deadline.
    {
        TFakeAlpacaServer slow;
        FakeCameras(slow);
        // The answer takes 1500 ms against a deadline of 200 ms, so the connection cannot succeed
        // in time.
        slow.Set("camera", "connected", TFakeAnswer::Val(true).After(1500));
        const TRunOutcome out = RunSequence(Specs("S=127.0.0.1:" + std::to_string(slow.Port())), o, 200);
        EXPECT_EQ(out.Result.Error, "S: no answer");
        EXPECT_FALSE(out.Result.Ok);
        EXPECT_EQ(out.Result.Frames, 0);
    }
    // A camera that fails to connect.
    {
        TFakeAlpacaServer broken;
        FakeCameras(broken);
        broken.Set("camera", "connected", TFakeAnswer::Error(1031, "not today"));
        const TRunOutcome out = RunSequence(Specs("X=127.0.0.1:" + std::to_string(broken.Port())), o);
        // Only the camera ID at the start is fixed; the wording after it is left open.
        EXPECT_EQ(out.Result.Error.rfind("X: ", 0), 0u) << out.Result.Error;
        EXPECT_FALSE(out.Result.Ok);
    }
    // An image that never becomes ready: the read time-out; the other camera's file of that cycle stays.
    {
        TFakeAlpacaServer good, stuck;
        FakeCameras(good);
        FakeCameras(stuck);
        stuck.Set("camera", "imageready", TFakeAnswer::Val(false));
        TMultiCamOptions t = o;
        t.Count = 2;
        t.ReadTimeout = 0.3;
        // With two cycles requested, the failure in the first must end the run: no complete frame,
        // but the one file that G had finished counts.
        const TRunOutcome out = RunSequence(
            Specs("G=127.0.0.1:" + std::to_string(good.Port()) + ";K=127.0.0.1:" + std::to_string(stuck.Port())), t);
        EXPECT_EQ(out.Result.Error, "K: image not ready in time");
        EXPECT_FALSE(out.Result.Ok);
        EXPECT_EQ(out.Result.Frames, 0);
        EXPECT_EQ(out.Result.Files, 1);
        // Looks for the prefix "multi", which holds because the blocks above write no image into
        // this shared folder. A block that did would make the run choose a date-time prefix. The
        // later blocks that look for files or change the folder use folders of their own.
        EXPECT_TRUE(fs::exists(MultiCamFileName(t.Folder, "multi", "G", 1)));
        EXPECT_FALSE(fs::exists(MultiCamFileName(t.Folder, "multi", "K", 1)));
        // The log line carries the frame number, while the error of the result names only the
        // camera and the cause.
        EXPECT_NE(std::find(out.Log.begin(), out.Log.end(), "K: frame 1: image not ready in time"), out.Log.end());
    }
    // A camera that drops the connection in the middle of the image: its error ends the run.
    {
        TFakeAlpacaServer fake;
        FakeCameras(fake);
        fake.Set("camera", "imagearray", TFakeAnswer::Drop());
        const TRunOutcome out = RunSequence(Specs("D=127.0.0.1:" + std::to_string(fake.Port())), o);
        EXPECT_EQ(out.Result.Error.rfind("D: ", 0), 0u) << out.Result.Error;
        // "D: " alone is 3 characters, so there must be a text behind it.
        EXPECT_GT(out.Result.Error.size(), 3u);
        EXPECT_EQ(out.Result.Files, 0);
    }
    // Images of another size from cycle to cycle: each file keeps its own size.
    {
        TFakeAlpacaServer fake;
        FakeCameras(fake);
        TMultiCamOptions t = o;
        t.Count = 2;
        // Gives the helper, which looks every 5 ms, time to exchange the image during the second
        // exposure.
        t.Exposure = 0.2;
        t.Folder = dir.File("sizes");
        const TRunOutcome out =
            RunSequence(Specs("Z=127.0.0.1:" + std::to_string(fake.Port())), t, 60000,
                        [&](TMultiCamRun&)
                        {
                            // Waits for the first image request, so that cycle 1 still delivers
                            // the 8-pixel image. After 2000 turns of 5 ms, about 10 s, it goes on
                            // anyway and the test cannot hang here.
                            for (int i = 0; i < 2000 && fake.Requests("imagearray").empty(); ++i)
                                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                            // 12 samples for 4 by 3 pixels; the reported camera size stays 8 by 6,
                            // so the file must follow the image received.
                            fake.Set("camera", "imagearray",
                                     TFakeAnswer::Raw(test::MakeJsonImage(std::vector<uint16_t>(12, 9), 4, 3, 1)));
                        });
        ASSERT_TRUE(out.Result.Ok) << out.Result.Error;
        const int32_t widths[] = {8, 4};
        for (int cycle = 1; cycle <= 2; ++cycle)
        {
            const std::string file = MultiCamFileName(t.Folder, "multi", "Z", cycle);
            const auto v = orvo::testing::RunTool({"fitsverify", "-q", file});
            EXPECT_EQ(v.ExitCode, 0) << v.Output;
            std::ifstream in(file, std::ios::binary);
            framework::TFitsHeader h;
            ASSERT_TRUE(framework::ReadFitsHeader(in, h));
            EXPECT_EQ(h.NAxis1, widths[cycle - 1]);
        }
    }
    // Stop during a long exposure: every camera aborted, "cancelled".
    {
        TFakeAlpacaServer fake;
        FakeCameras(fake);
        TMultiCamOptions t = o;
        // Far longer than the test should last, so the run can end early only through Stop.
        t.Exposure = 300;
        t.Folder = dir.File("stop");
        const std::string port = std::to_string(fake.Port());
        const TRunOutcome out =
            RunSequence(Specs("A=127.0.0.1:" + port + "/0;B=127.0.0.1:" + port + "/1"), t, 60000,
                        [&](TMultiCamRun& run)
                        {
                            // Both exposures must have been requested before Stop, otherwise a
                            // camera might have nothing to abort.
                            for (int i = 0; i < 2000 && fake.Requests("startexposure").size() < 2; ++i)
                                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                            run.Stop();
                        });
        // Both cameras are cancelled, but the result names the first one of the list.
        EXPECT_EQ(out.Result.Error, "A: cancelled");
        EXPECT_EQ(out.Result.Files, 0);
        std::vector<int32_t> aborted;
        for (const test::TFakeRequest& q : fake.Requests("abortexposure"))
            aborted.push_back(q.DeviceNumber);
        // The abort requests may arrive in either order; after sorting, the comparison asks for
        // exactly one per camera.
        std::sort(aborted.begin(), aborted.end());
        EXPECT_EQ(aborted, (std::vector<int32_t>{0, 1}));
    }
    // The folder turns into a plain file during the run: the FITS error names the camera; no
    // half-written file is left anywhere.
    {
        TFakeAlpacaServer fake;
        FakeCameras(fake);
        TMultiCamOptions t = o;
        // Leaves time to replace the folder after the exposure has started and before its image is
        // written.
        t.Exposure = 0.3;
        t.Folder = dir.File("vanishing");
        const TRunOutcome out = RunSequence(Specs("V=127.0.0.1:" + std::to_string(fake.Port())), t, 60000,
                                            [&](TMultiCamRun&)
                                            {
                                                for (int i = 0; i < 2000 && fake.Requests("startexposure").empty(); ++i)
                                                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                                // The run has already passed its folder check by
                                                // now. A plain file of the same name keeps the
                                                // folder from being created again.
                                                fs::remove_all(t.Folder);
                                                orvo::testing::WriteTextFile(t.Folder, "not a folder");
                                            });
        EXPECT_EQ(out.Result.Error.rfind("V: FITS: ", 0), 0u) << out.Result.Error;
        EXPECT_EQ(out.Result.Files, 0);
        // Image names carry the camera ID between underscores, as in multi_V_0001.fits, so a
        // leftover under a longer temporary name would be found too.
        for (const auto& e : fs::recursive_directory_iterator(dir.Path()))
            EXPECT_EQ(e.path().filename().string().find("_V_"), std::string::npos) << e.path();
    }
}

} // namespace
} // namespace capture

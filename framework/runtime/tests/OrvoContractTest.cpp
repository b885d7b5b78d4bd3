/*
 * Checks the files and switches through which a controller and an analysis program talk: switch
 * lists go through ParseContractArgs, numbers through ContractFloatText and ContractIniFloat, and
 * results through WriteContractResult and back through ReadContractResult. Cases that touch the
 * disk work in their own TTempDir, so they share no files. The first tests pin down exact texts
 * and the treatment of bad input. The last two let readers meet a writer that is still running,
 * out of file space or killed, and accept nothing but complete files.
 */
#include "framework/runtime/OrvoContract.h"

#include "platform/classlib/Strings.h"
#include "platform/os/Threads.h"
#include "platform/os/tests/WriteFaults.h"
#include "testing/OrvoTesting.h"

#include <atomic>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>

using namespace framework;
using orvo::testing::ReadTextFile;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

namespace
{

// Read once at program start. The row with a relative --job expects this folder in front of the
// name, so the working folder must not change before ParseSwitches runs.
const std::string kCwd = std::filesystem::current_path().string();

} // namespace

TEST(OrvoContract, ParseSwitches)
{
    // The rows fix these rules: a non-empty --job or --out makes the contract active, --batch
    // beats --setup in either order, and the last non-empty --out wins, so a later "--out=" does
    // not clear it. OutDir gains a closing slash if it lacks one. ParentPid stays 0 unless the
    // whole text is a number that fits int32_t: "12ab" fails on its tail, 99999999999 on its size.
    // Switches in capitals or with one dash are ignored.
    struct Case
    {
        std::vector<std::string> args;
        bool active, batch, setup;
        std::string job, out;
        int32_t pid;
    } cases[] = {
        {{}, false, false, false, "", "", 0},
        {{"--setup", "--batch"}, false, true, false, "", "", 0},
        {{"--batch", "--setup"}, false, true, false, "", "", 0},
        {{"--setup"}, false, false, true, "", "", 0},
        {{"--out="}, false, false, false, "", "", 0},
        {{"--job=set.ifset"}, true, false, false, kCwd + "/set.ifset", "", 0},
        {{"--out=/jobs/a/out"}, true, false, false, "", "/jobs/a/out/", 0},
        {{"--out=/jobs/a/out/", "--out="}, true, false, false, "", "/jobs/a/out/", 0},
        {{"--out=rel", "--out=/x"}, true, false, false, "", "/x/", 0},
        {{"--parent-pid=1234"}, false, false, false, "", "", 1234},
        {{"--parent-pid=12ab"}, false, false, false, "", "", 0},
        {{"--parent-pid=abc"}, false, false, false, "", "", 0},
        {{"--parent-pid="}, false, false, false, "", "", 0},
        {{"--parent-pid=99999999999"}, false, false, false, "", "", 0},
        {{"image.png", "--BATCH", "--job", "-batch", "--test-set=x"}, false, false, false, "", "", 0},
        {{"--job=/a/../b/set", "--batch", "--parent-pid=7"}, true, true, false, "/b/set", "", 7},
    };
    for (const auto& c : cases)
    {
        const auto p = ParseContractArgs(c.args);
        // EXPECT does not stop the loop, so several rows can fail in one run; the printed switch
        // list tells them apart.
        const std::string row = ::testing::PrintToString(c.args);
        EXPECT_EQ(p.Active, c.active) << row;
        EXPECT_EQ(p.Batch, c.batch) << row;
        EXPECT_EQ(p.Setup, c.setup) << row;
        EXPECT_EQ(p.JobFile, c.job) << row;
        EXPECT_EQ(p.OutDir, c.out) << row;
        EXPECT_EQ(p.ParentPid, c.pid) << row;
    }
}

TEST(OrvoContract, NumberTexts)
{
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    // Texts carry at most ten significant digits with trailing zeros dropped: 123456.789012345
    // rounds to 123456.7890 and is written 123456.789. An exponent appears once the integer part
    // needs more than ten digits (12345678901 gives 1.23456789E10) or the value is as small as
    // 1e-6, while 0.00001 stays plain. NaN and both infinities become an empty text.
    struct Case
    {
        double value;
        const char* text;
    } cases[] = {
        {nan, ""},
        {inf, ""},
        {-inf, ""},
        {1e20, "1E20"},
        {1e-6, "1E-6"},
        {0.00001, "0.00001"},
        {0.0001, "0.0001"},
        {123456.789012345, "123456.789"},
        {632.8, "632.8"},
        {0.0125, "0.0125"},
        {1.5e-7, "1.5E-7"},
        {0, "0"},
        {-2.5, "-2.5"},
        {1234567890, "1234567890"},
        {12345678901.0, "1.23456789E10"},
        {-1.5e-7, "-1.5E-7"},
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContractFloatText(c.value), c.text) << c.value;

    // Blanks around the number are allowed, and the exponent letter may be of either case.
    struct Read
    {
        const char* text;
        double value;
    } reads[] = {{" 632.8 ", 632.8}, {"1E20", 1e20}, {"1.5e-7", 1.5e-7}, {"-3", -3}};
    for (const auto& r : reads)
        EXPECT_DOUBLE_EQ(ContractIniFloat(r.text), r.value) << r.text;
    // The whole text has to be a finite number. "1.5x" fails on its tail, 1e999 overflows a
    // double, and the words NaN and Inf are refused too; each gives NaN instead of an error.
    for (const char* bad : {"", "  ", "abc", "1.5x", "NaN", "Inf", "1,5.3", "1e999"})
        EXPECT_TRUE(std::isnan(ContractIniFloat(bad))) << bad;
}

TEST(OrvoContract, ResultFileLayoutAndRoundTrip)
{
    TTempDir tmp;
    // A fresh result already says "failed" and has no RMS value, so a caller that sets nothing
    // reports a failure.
    auto r = InitContractResult("OrvoIF", "1.2.3");
    EXPECT_EQ(r.Status, "failed");
    EXPECT_TRUE(std::isnan(r.RmsNm));
    r.Status = "ok";
    r.Reliability = "good";
    // A line break inside a value would start a new line in the ini file, so it is written as " |
    // " and comes back that way, not as the original text.
    r.Warnings = "a\r\nb";
    r.WavelengthNm = 632.8;
    r.DiameterMm = 200;
    r.Surface = true;
    r.PvNm = 123456.789012345;
    r.Strehl = 1e-6;
    r.RmsUncNm = 1e20;
    r.Set = "/jobs/j/sets/a.ifset";
    r.Wft = "wavefront.wft";
    r.Protocol = "protocol.txt";
    std::string error;
    // Neither "out" nor "nested" exists yet; the write has to create both.
    const std::string out = tmp / "out/nested";
    ASSERT_TRUE(WriteContractResult(out, r, error)) << error;
    EXPECT_EQ(error, "");

    const std::string text = ReadTextFile(out + "/result.ini");
    // regex_match covers the whole text, so key order, CR LF ends and the blank line before
    // [Files] are all fixed. RmsNm was left NaN and must still appear, as an empty value. Time is
    // checked by shape only.
    const std::regex layout("\\[Result\\]\r\n"
                            "Contract=1\r\nModule=OrvoIF\r\nVersion=1\\.2\\.3\r\nStatus=ok\r\nReliability=good\r\n"
                            "Warnings=a \\| b\r\nWavelengthNm=632\\.8\r\nDiameterMm=200\r\nSurface=1\r\nRmsNm=\r\n"
                            "PvNm=123456\\.789\r\nStrehl=1E-6\r\nRmsUncNm=1E20\r\n"
                            "Time=\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\r\nSet=/jobs/j/sets/a\\.ifset\r\n"
                            "\r\n\\[Files\\]\r\nWft=wavefront\\.wft\r\nProtocol=protocol\\.txt\r\n");
    EXPECT_TRUE(std::regex_match(text, layout)) << text;
    EXPECT_FALSE(std::filesystem::exists(out + "/result.ini.tmp"));

    TOrvoContractResult back;
    ASSERT_TRUE(ReadContractResult(out, back));
    EXPECT_EQ(back.Module, "OrvoIF");
    EXPECT_EQ(back.Status, "ok");
    EXPECT_EQ(back.Warnings, "a | b");
    EXPECT_DOUBLE_EQ(back.WavelengthNm, 632.8);
    EXPECT_TRUE(back.Surface);
    EXPECT_TRUE(std::isnan(back.RmsNm));
    // Compared with the ten-digit text, not with r.PvNm, because the further digits are lost in
    // the file.
    EXPECT_DOUBLE_EQ(back.PvNm, 123456.789);
    EXPECT_DOUBLE_EQ(back.RmsUncNm, 1e20);
    EXPECT_EQ(back.Set, r.Set);
    EXPECT_EQ(back.Wft, "wavefront.wft");
    EXPECT_EQ(back.Protocol, "protocol.txt");
}

TEST(OrvoContract, ReadingDamagedOrOldResults)
{
    TTempDir tmp;
    TOrvoContractResult r;
    // No result.ini is there yet: the read returns false and the status is "failed".
    EXPECT_FALSE(ReadContractResult(tmp.Path(), r));
    EXPECT_EQ(r.Status, "failed");
    EXPECT_FALSE(ReadContractResult("", r));

    // Contract 0: rejected, but the fields are still taken from the file; malformed numbers are NaN.
    WriteTextFile(tmp / "result.ini", "[result]\nCONTRACT=0\nmodule=X\nRmsNm=12,5.1\nPvNm=abc\nStrehl= 0.8 \n"
                                      "Surface=yes\n[Files]\nwft=w.wft\n");
    EXPECT_FALSE(ReadContractResult(tmp.Path(), r));
    EXPECT_EQ(r.Module, "X");
    // The file has no Status key, so the status falls back to "failed". Section and key names in
    // other letter case and bare LF line ends were still understood.
    EXPECT_EQ(r.Status, "failed");
    EXPECT_TRUE(std::isnan(r.RmsNm));
    EXPECT_TRUE(std::isnan(r.PvNm));
    EXPECT_DOUBLE_EQ(r.Strehl, 0.8);
    EXPECT_FALSE(r.Surface);
    EXPECT_EQ(r.Wft, "w.wft");

    // A contract number above 1 is accepted, even with every other key absent; one that is not a
    // number is rejected like 0.
    WriteTextFile(tmp / "result.ini", "[Result]\r\nContract=7\r\n");
    EXPECT_TRUE(ReadContractResult(tmp.Path(), r));
    WriteTextFile(tmp / "result.ini", "[Result]\r\nContract=x\r\n");
    EXPECT_FALSE(ReadContractResult(tmp.Path(), r));
}

TEST(OrvoContract, UnwritableOutputFolderReportsTheTemporaryFile)
{
    TTempDir tmp;
    // A plain file where the parent folder should be makes creating "out" impossible even for
    // root, whom folder permissions would not stop.
    WriteTextFile(tmp / "plain", "x");
    std::string error;
    const auto r = InitContractResult("OrvoIF", "1");
    EXPECT_FALSE(WriteContractResult(tmp / "plain/out", r, error));
    EXPECT_EQ(error, "cannot write " + (tmp / "plain/out/result.ini.tmp"));
}

TEST(OrvoContract, StatusFileIsFiveCrLfLines)
{
    TTempDir tmp;
    // CR LF counts as one break, so the three parts are joined by two separators, not three.
    WriteContractStatus(tmp / "out", "analysing", 30, "first\r\nsecond\nthird");
    const std::string text = ReadTextFile(tmp / "out/status.ini");
    const std::regex layout("\\[Status\\]\r\nPhase=analysing\r\nPercent=30\r\nError=first \\| second \\| third\r\n"
                            "Time=\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\r\n");
    EXPECT_TRUE(std::regex_match(text, layout)) << text;

    // The second write replaces the first, and the Error line stays although its text is empty;
    // otherwise the count would not be five.
    WriteContractStatus(tmp / "out", "done", 100, "");
    EXPECT_EQ(platform::SplitLines(ReadTextFile(tmp / "out/status.ini")).size(), 5u);

    // No folder: nothing is written anywhere; a folder that cannot be made: silently nothing.
    WriteContractStatus("", "open", 0, "");
    WriteTextFile(tmp / "plain", "x");
    WriteContractStatus(tmp / "plain/out", "open", 0, "");
    EXPECT_FALSE(std::filesystem::exists(tmp / "plain/out"));
}

TEST(OrvoContract, StopRequest)
{
    TTempDir tmp;
    EXPECT_FALSE(ContractStopRequested(tmp.Path()));
    EXPECT_FALSE(ContractStopRequested(""));
    // The file is empty: its presence alone is the request.
    WriteTextFile(tmp / "stop", "");
    EXPECT_TRUE(ContractStopRequested(tmp.Path()));
    // The same folder without its closing slash must give the same answer.
    EXPECT_TRUE(ContractStopRequested(tmp.Path().substr(0, tmp.Path().size() - 1)));
}

// A reader that reads result.ini while a writer replaces it again and again only ever sees a
// complete file, the old one or the new one.
TEST(OrvoContract, ReadersNeverSeeAHalfWrittenResult)
{
    TTempDir tmp;
    auto r = InitContractResult("OrvoIF", "1");
    r.Warnings = std::string(20000, 'w'); // large enough that a torn write would show
    std::string error;
    ASSERT_TRUE(WriteContractResult(tmp.Path(), r, error));

    std::atomic<bool> done{false};
    platform::TThread writer = platform::StartThread(
        [&]
        {
            // The writer changes its own copy, because the reading loop uses r.Warnings at the
            // same time.
            auto w = r;
            std::string e;
            for (int i = 0; i < 300; ++i)
            {
                w.RmsNm = i;
                WriteContractResult(tmp.Path(), w, e);
            }
            done = true;
        });
    int reads = 0, torn = 0;
    // At least ten reads are made even if the writer finishes first.
    while (!done || reads < 10)
    {
        const std::string text = ReadTextFile(tmp / "result.ini");
        ++reads;
        // The 22 characters are the section line (10 with CR LF) and the contract line (12).
        // Protocol is the last key, so finding it shows that the end of the file is there, and the
        // full Warnings text shows that the middle is. An empty text counts as torn too.
        if (text.compare(0, 22, "[Result]\r\nContract=1\r\n") != 0 || text.find("Protocol=") == std::string::npos ||
            text.find(r.Warnings) == std::string::npos)
            ++torn;
    }
    writer.Join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

// result.ini and status.ini under a full disk and under a writer killed at any moment: the
// controller reads the previous file or the new one, and no temporary file stays.
TEST(OrvoContract, FullDiskOrKilledWriterLeavesACompleteResultAndStatus)
{
    TTempDir tmp;
    const std::string out = tmp / "out";
    auto r = InitContractResult("OrvoIF", "1");
    r.Status = "ok";
    std::string error;
    ASSERT_TRUE(WriteContractResult(out, r, error)) << error;
    WriteContractStatus(out, "analysing", 10, "");
    const std::string oldResult = ReadTextFile(out + "/result.ini");
    const std::string oldStatus = ReadTextFile(out + "/status.ini");

    // 5000 characters cannot fit under the 1024-byte limit below, so both writes must fail.
    r.Warnings = std::string(5000, 'w');
    EXPECT_EQ(platform::testing::RunWithFileSizeLimit(1024,
                                                      [&]
                                                      {
                                                          std::string e;
                                                          const bool ok = WriteContractResult(out, r, e);
                                                          // This call returns nothing, so its failure shows
                                                          // only in the unchanged status.ini compared below.
                                                          WriteContractStatus(out, "done", 100, std::string(5000, 'e'));
                                                          return !ok && e == "cannot write " + out + "/result.ini.tmp";
                                                      }),
              0);
    EXPECT_EQ(ReadTextFile(out + "/result.ini"), oldResult);
    EXPECT_EQ(ReadTextFile(out + "/status.ini"), oldStatus);

    platform::testing::KillWriterInLoop(
        30,
        [&]
        {
            std::string e;
            WriteContractResult(out, r, e);
            WriteContractStatus(out, "analysing", 50, "");
        },
        [&](int run)
        {
            TOrvoContractResult back;
            ASSERT_TRUE(ReadContractResult(out, back)) << "run " << run;
            // The old file has empty Warnings and the new one all 5000 characters; a length in
            // between would be a mixed or cut file.
            ASSERT_TRUE(back.Warnings.empty() || back.Warnings == r.Warnings) << "run " << run;
            ASSERT_EQ(platform::SplitLines(ReadTextFile(out + "/status.ini")).size(), 5u) << "run " << run;
        },
        200, 150);
    // A killed writer may have left its temporary file, so the folder is listed only after one
    // more complete write of both files.
    ASSERT_TRUE(WriteContractResult(out, r, error)) << error;
    WriteContractStatus(out, "done", 100, "");
    EXPECT_EQ(platform::testing::FolderEntries(out), (std::vector<std::string>{"result.ini", "status.ini"}));
}

// Run results: output folders with and without result.ini (written by the contract writer the
// analysers use), the protocol's headline numbers, the key lines and the summary.

#include "suite/controller/OrvoRunResult.h"

#include "framework/runtime/OrvoContract.h"
#include "platform/classlib/Strings.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

namespace suite
{
namespace
{

using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

// Stands for "no figure" throughout these tests, both in what is written and in what is expected.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// NaN is unequal to itself, so an expected NaN needs its own branch; EXPECT_DOUBLE_EQ would fail
// even when both sides are NaN.
void ExpectSame(double actual, double expected, const std::string& what)
{
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(actual)) << what << ": " << actual;
    else
        EXPECT_DOUBLE_EQ(actual, expected) << what;
}

// The part of a result.ini that the table's cases vary. A field left at NaN or "" means that the
// contract does not give it.
struct TContract
{
    std::string status = "ok";
    double rms = kNaN;
    double pv = kNaN;
    double strehl = kNaN;
    std::string reliability;
    std::string warnings;
    std::string wft;
    std::string protocol;
};

// Lets a case name just the leading fields it needs. The braces fill TContract by position, so the
// parameters and the members must keep the same order; two swapped strings would compile without a
// word.
TContract Contract(std::string status, double rms = kNaN, double pv = kNaN, double strehl = kNaN,
                   std::string reliability = "", std::string warnings = "", std::string wft = "",
                   std::string protocol = "")
{
    return {status, rms, pv, strehl, reliability, warnings, wft, protocol};
}

// One output folder and what must be read from it. The expected file names are given below the
// folder, because the folder itself is a new temporary one for each case.
struct Case
{
    const char* name;
    std::vector<std::pair<std::string, std::string>> files; // name, content
    // nullopt means that no result.ini is written, which is different from a contract whose fields
    // are all empty.
    std::optional<TContract> contract;
    bool ok;
    std::string wft;      // name below the folder, or ""
    std::string protocol; // name below the folder, or ""
    double rms, pv, strehl;
    std::string summary;
};

// Without a contract, a map or a protocol is enough for Ok, even if no figure is found. With one,
// its status decides and its figures stand alone: a figure it leaves out stays NaN although the
// protocol has it. A file it names wins over the one that would be found by itself.
TEST(OrvoRunResult, OutputFoldersTable)
{
    // The three labels are followed by a colon, an equals sign and a blank, all of which may stand
    // before the number. "(Zernike part)" belongs to the PV label.
    const std::string numbers =
        "Wavefront RMS: 12.34 nm\nWavefront PV (Zernike part) = 50.25\nStrehl (Marechal) 0.91\n";
    // clang-format off
    const Case cases[] = {
        {"empty folder", {}, std::nullopt,
         false, "", "", kNaN, kNaN, kNaN, "no result"},
        {"protocol without numbers", {{"protocol.txt", "no numbers here\n"}}, std::nullopt,
         true, "", "protocol.txt", kNaN, kNaN, kNaN, "no values in the protocol"},
        {"map only", {{"a.wft", "x"}}, std::nullopt,
         true, "a.wft", "", kNaN, kNaN, kNaN, "no values in the protocol"},
        {"protocol values", {{"OrvoIF_protocol.txt", numbers}}, std::nullopt,
         true, "", "OrvoIF_protocol.txt", 12.34, 50.25, 0.91, "RMS 12.3 nm, PV 50.3 nm, Strehl 0.910"},
        {"first line with a number wins", {{"protocol.txt", "  RMS [nm] 5\n" + numbers}}, std::nullopt,
         true, "", "protocol.txt", 5, 50.25, 0.91, "RMS 5.0 nm, PV 50.3 nm, Strehl 0.910"},
        {"a label without a number is passed over", {{"protocol.txt", "RMS [nm]\nRMS [nm] n/a\nrms [NM]: 7\n"}},
         std::nullopt, true, "", "protocol.txt", 7, kNaN, kNaN, "RMS 7.0 nm"},
        {"Strehl without (Marechal)", {{"protocol.txt", "Strehl 0.9\n"}}, std::nullopt,
         true, "", "protocol.txt", kNaN, kNaN, kNaN, "no values in the protocol"},
        {"failed contract with warnings", {{"protocol.txt", numbers}},
         Contract("failed", 1, 2, 0.5, "low", "pupil not found", "", "protocol.txt"),
         false, "", "protocol.txt", 1, 2, 0.5, "failed: pupil not found"},
        {"failed contract without warnings", {}, Contract("stopped"),
         false, "", "", kNaN, kNaN, kNaN, "stopped"},
        {"ok contract, RMS and Strehl", {{"wavefront.wft", "x"}}, Contract("ok", 20.5, kNaN, 0.8, "", "", "wavefront.wft"),
         true, "wavefront.wft", "", 20.5, kNaN, 0.8, "RMS 20.5 nm, Strehl 0.800"},
        {"contract values replace the protocol's", {{"protocol.txt", numbers}}, Contract("ok", kNaN, 40, kNaN, "good"),
         true, "", "protocol.txt", kNaN, 40, kNaN, "PV 40.0 nm, reliability good"},
        {"named map replaces the first one", {{"a.wft", "x"}, {"b.wft", "y"}}, Contract("ok", 3, 4, 0.5, "", "", "b.wft"),
         true, "b.wft", "", 3, 4, 0.5, "RMS 3.0 nm, PV 4.0 nm, Strehl 0.500"},
        {"missing named map, failed", {{"a.wft", "x"}}, Contract("failed", 3, kNaN, kNaN, "", "", "gone.wft"),
         false, "", "", 3, kNaN, kNaN, "failed"},
        {"no named map, failed", {{"a.wft", "x"}, {"protocol.txt", "x"}}, Contract("failed"),
         false, "", "protocol.txt", kNaN, kNaN, kNaN, "failed"},
        {"named protocol", {{"protocol.txt", "RMS [nm] 1"}, {"mine.txt", "RMS [nm] 2"}},
         Contract("ok", kNaN, kNaN, kNaN, "", "", "", "mine.txt"),
         true, "", "mine.txt", kNaN, kNaN, kNaN, "no values in the protocol"},
        {"names outside the folder are not taken", {{"a.wft", "x"}},
         Contract("failed", kNaN, kNaN, kNaN, "", "", "../outside.wft", "../outside.txt"),
         false, "", "", kNaN, kNaN, kNaN, "failed"},
        {"folders are not files", {{"dir.wft/x", "x"}, {"z.wft", "x"}}, std::nullopt,
         true, "z.wft", "", kNaN, kNaN, kNaN, "no values in the protocol"},
        {"names compare with case", {{"A.WFT", "x"}, {"PROTOCOL.TXT", "RMS [nm] 1"}}, std::nullopt,
         false, "", "", kNaN, kNaN, kNaN, "no result"},
    };
    // clang-format on
    for (const Case& c : cases)
    {
        TTempDir root;
        const std::string folder = root / "out";
        std::filesystem::create_directories(folder);
        // These two really exist beside the output folder. A reader that followed "../outside.wft"
        // would find a map, so the empty names expected there can only come from refusing such a
        // path.
        WriteTextFile(root / "outside.wft", "x");
        WriteTextFile(root / "outside.txt", "RMS [nm] 99");
        for (const auto& [name, content] : c.files)
        {
            // A name may contain a folder, as in "dir.wft/x", which creates a directory that looks
            // like a map. The parent has to exist before the file is written.
            std::filesystem::create_directories(std::filesystem::path(folder + "/" + name).parent_path());
            WriteTextFile(folder + "/" + name, content);
        }
        if (c.contract)
        {
            framework::TOrvoContractResult r = framework::InitContractResult("OrvoIF", "1.0");
            r.Status = c.contract->status;
            r.RmsNm = c.contract->rms;
            r.PvNm = c.contract->pv;
            r.Strehl = c.contract->strehl;
            r.Reliability = c.contract->reliability;
            r.Warnings = c.contract->warnings;
            r.Wft = c.contract->wft;
            r.Protocol = c.contract->protocol;
            std::string error;
            // If the contract cannot be written, the folder would be read as one without a
            // contract and fail for a misleading reason, so the test stops with the writer's
            // error.
            ASSERT_TRUE(framework::WriteContractResult(folder, r, error)) << error;
        }
        TOrvoRunResult result;
        result.KeyLines = {"stale"};
        ReadRunResult(result, folder);
        // The folder is passed without a delimiter and comes back with one.
        EXPECT_EQ(result.Folder, folder + "/") << c.name;
        EXPECT_EQ(result.Ok, c.ok) << c.name;
        EXPECT_EQ(result.WftFile, c.wft.empty() ? "" : folder + "/" + c.wft) << c.name;
        EXPECT_EQ(result.ProtocolFile, c.protocol.empty() ? "" : folder + "/" + c.protocol) << c.name;
        ExpectSame(result.RmsNm, c.rms, std::string(c.name) + " RMS");
        ExpectSame(result.PvNm, c.pv, std::string(c.name) + " PV");
        ExpectSame(result.Strehl, c.strehl, std::string(c.name) + " Strehl");
        EXPECT_EQ(result.HasContract, c.contract.has_value()) << c.name;
        // Status is the contract's own word and stays empty without a contract, even when Ok is
        // true.
        EXPECT_EQ(result.Status, c.contract ? c.contract->status : "") << c.name;
        EXPECT_EQ(RunResultSummary(result), c.summary) << c.name;
    }
}

// The contract says "ok" each time, yet the reader has to turn the run into a failed one. The
// reason comes first in the summary and the contract's own warning, "seen", follows after a
// semicolon, so nothing the analyser reported is lost.
TEST(OrvoRunResult, ImpossibleFiguresFailTheRunWithTheReason)
{
    const struct
    {
        const char* name;
        // Each row breaks one limit or two at once: a Strehl outside 0 to 1, or a negative RMS or
        // PV. With two, both are named in one message, and a figure within its limits, such as the
        // PV of 80, is not mentioned.
        double rms, pv, strehl;
        const char* summary;
    } cases[] = {
        {"Strehl 1e308", 20, 80, 1e308,
         "failed: result.ini holds impossible figures: Strehl 1E308 (not within 0 .. 1); seen"},
        {"negative RMS", -5, 80, 0.9,
         "failed: result.ini holds impossible figures: RMS -5 (not a size of 0 or more); seen"},
        {"negative PV and Strehl", 20, -1e-3, -0.1,
         "failed: result.ini holds impossible figures: PV -0.001 (not a size of 0 or more), Strehl -0.1 (not within "
         "0 .. 1); seen"},
    };
    for (const auto& c : cases)
    {
        TTempDir dir;
        framework::TOrvoContractResult r = framework::InitContractResult("OrvoIF", "1.0");
        r.Status = "ok";
        r.RmsNm = c.rms;
        r.PvNm = c.pv;
        r.Strehl = c.strehl;
        r.Warnings = "seen";
        std::string error;
        ASSERT_TRUE(framework::WriteContractResult(dir.Path(), r, error)) << error;
        TOrvoRunResult result;
        ReadRunResult(result, dir.Path());
        EXPECT_FALSE(result.Ok) << c.name;
        EXPECT_EQ(result.Status, "failed") << c.name;
        EXPECT_EQ(RunResultSummary(result), c.summary) << c.name;
    }
    // The edges are possible: Strehl 0 and 1, RMS and PV 0.
    TTempDir dir;
    framework::TOrvoContractResult r = framework::InitContractResult("OrvoIF", "1.0");
    r.Status = "ok";
    r.RmsNm = 0;
    r.PvNm = 0;
    r.Strehl = 1;
    std::string error;
    ASSERT_TRUE(framework::WriteContractResult(dir.Path(), r, error)) << error;
    TOrvoRunResult result;
    ReadRunResult(result, dir.Path());
    EXPECT_EQ(result.Status, "ok");
    // Zero is a figure and is printed. Only NaN is left out of the summary.
    EXPECT_EQ(RunResultSummary(result), "RMS 0.0 nm, PV 0.0 nm, Strehl 1.000");
}

// A result.ini that says "ok" with figures that are no finite numbers, or without the files it
// names, is a failed run with the reason; the figures it cannot show are dropped.
TEST(OrvoRunResult, NonFiniteFiguresAndMissingNamedFilesFailTheRun)
{
    const struct
    {
        const char* name;
        // Raw lines for the [Result] section, as the reason quotes the figures in the spelling of
        // the file: "nan", "-Infinity", "NaN".
        const char* figures;
        std::vector<std::string> files; // those in the folder
        const char* summary;
    } cases[] = {
        {"nan and inf", "RmsNm=nan\r\nPvNm=inf\r\nStrehl=0.5\r\n", {"wavefront.wft", "protocol.txt"},
         "failed: result.ini holds impossible figures: RMS nan (not a finite number), PV inf (not a finite number); "
         "seen"},
        {"negative infinity and NaN", "RmsNm=-Infinity\r\nPvNm=40\r\nStrehl=NaN\r\n", {"wavefront.wft", "protocol.txt"},
         "failed: result.ini holds impossible figures: RMS -Infinity (not a finite number), Strehl NaN (not a finite "
         "number); seen"},
        {"named files missing", "RmsNm=10\r\nPvNm=40\r\nStrehl=0.9\r\n", {},
         "failed: result.ini names files that are not in the folder: wavefront.wft, protocol.txt; seen"},
        // Another map in the folder does not stand in for the one named.
        {"named map missing", "RmsNm=10\r\n", {"other.wft", "protocol.txt"},
         "failed: result.ini names files that are not in the folder: wavefront.wft; seen"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TTempDir dir;
        for (const std::string& file : c.files)
            WriteTextFile(dir / file, "RMS [nm] 8\nPV [nm] 30\n");
        // The text is put together by hand so that the reader meets exactly these spellings. The
        // figures have to stand before [Files], or they would belong to the wrong section, and
        // each row ends with a line break so that the next header starts on its own line.
        WriteTextFile(dir / "result.ini", std::string("[Result]\r\nContract=1\r\nModule=OrvoIF\r\nStatus=ok\r\n"
                                                      "Warnings=seen\r\n") +
                                              c.figures + "[Files]\r\nWft=wavefront.wft\r\nProtocol=protocol.txt\r\n");
        TOrvoRunResult result;
        ReadRunResult(result, dir.Path());
        EXPECT_FALSE(result.Ok);
        EXPECT_EQ(result.Status, "failed");
        EXPECT_EQ(RunResultSummary(result), c.summary);
    }
}

TEST(OrvoRunResult, CutAndUnknownResultFiles)
{
    TTempDir root;
    WriteTextFile(root / "protocol.txt", "RMS [nm] 8\n");
    // Cut in the middle of the [Result] section, with a key nobody knows.
    WriteTextFile(root / "result.ini",
                  "[Result]\r\nContract=1\r\nModule=OrvoIF\r\nFuture=7\r\nStatus=ok\r\nRmsNm=1.5e");
    // The same object is read into three times, so every call also has to clear what the one
    // before left behind.
    TOrvoRunResult result;
    ReadRunResult(result, root.Path());
    EXPECT_TRUE(result.HasContract);
    EXPECT_TRUE(result.Ok);
    // "1.5e" has an exponent without digits and is not cut down to 1.5. Unlike a written "nan" it
    // does not fail the run, but the protocol's 8 does not take its place either, since the
    // contract is there.
    EXPECT_TRUE(std::isnan(result.RmsNm)) << "the contract has no readable RMS";
    EXPECT_EQ(RunResultSummary(result), "no values in the protocol");

    // Without Contract=1 it is no contract: the protocol's values stand.
    WriteTextFile(root / "result.ini", "[Result]\r\nStatus=failed\r\n");
    ReadRunResult(result, root.Path());
    // The first call had set this to true. The status "failed" in the file counts for nothing now,
    // and the summary shows the protocol's RMS.
    EXPECT_FALSE(result.HasContract);
    EXPECT_DOUBLE_EQ(result.RmsNm, 8);
    EXPECT_EQ(RunResultSummary(result), "RMS 8.0 nm");

    // A folder that does not exist.
    ReadRunResult(result, root / "missing");
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(RunResultSummary(result), "no result");
}

// Blanks, colons and equals signs before the number are skipped, anything else there refuses the
// text. What follows the number may be a unit or a comma, so "5nm" is 5 and "1,5" is 1, but a
// malformed number such as "1.2.3" or "1e" is refused as a whole. Too large is refused too, while
// too small becomes 0.
TEST(OrvoRunResult, ParseLeadingNumberTable)
{
    struct Row
    {
        std::string text;
        // Counted from 1, as "RMS [nm]" has 8 characters and the rows that follow it start at 9. A
        // start beyond the end of the text is a refusal, not an error.
        size_t start;
        bool ok;
        double value;
    };
    const Row rows[] = {
        {"12.5", 1, true, 12.5},
        {"  : 12.5 nm", 1, true, 12.5},
        {"\t=\t-3e2", 1, true, -300},
        {"=:= +.5", 1, true, 0.5},
        {"RMS [nm] 7", 9, true, 7},
        {"RMS [nm]7", 9, true, 7},
        {"5nm", 1, true, 5},
        {"1,5", 1, true, 1},
        {"1E-3x", 1, true, 0.001},
        {"007", 1, true, 7},
        {"x1", 1, false, kNaN},
        {" ~ 1", 1, false, kNaN},
        {"", 1, false, kNaN},
        {"   ", 1, false, kNaN},
        {"12", 5, false, kNaN},
        {"+", 1, false, kNaN},
        {"-", 1, false, kNaN},
        {".", 1, false, kNaN},
        {"1.2.3", 1, false, kNaN},
        {"1e", 1, false, kNaN},
        {"1e999", 1, false, kNaN},
        {"-1e999", 1, false, kNaN},
        {"NaN", 1, false, kNaN},
        {"inf", 1, false, kNaN},
        {"e5", 1, false, kNaN},
        {std::string(1000, '9'), 1, false, kNaN},
        {"0." + std::string(998, '0') + "5", 1, true, 0},
        {"1" + std::string(300, '0'), 1, true, 1e300},
    };
    for (const Row& r : rows)
    {
        // The 42 must not survive: a refusal has to overwrite the value with NaN, so that a caller
        // who ignores the answer gets no old number.
        double v = 42;
        // Some rows are a thousand characters long; 40 are enough to recognise the row in a
        // failure message.
        EXPECT_EQ(ParseLeadingNumber(r.text, r.start, v), r.ok) << r.text.substr(0, 40);
        ExpectSame(v, r.value, r.text.substr(0, 40));
    }
}

TEST(OrvoRunResult, KeyLines)
{
    // Key lines are chosen by upper and lower case, so "rms" and "pv" do not count, and neither do
    // blank lines or those that start with '#'. The lines kept lose their outer blanks.
    std::vector<std::string> lines = {
        "# RMS of the header is no key line", "",          "   ", "Wavefront PV: 3", "  Strehl   ",
        "rms lower case is not one",          "pv neither"};
    // With the PV and Strehl lines above there are 16 candidates, more than the limit lets
    // through.
    for (int i = 1; i <= 14; ++i)
        lines.push_back("  RMS line " + std::to_string(i) + "  ");
    TOrvoRunResult result;
    ReadProtocolValues(lines, result);
    // The checks below index into the list, so a wrong size has to end the test here.
    ASSERT_EQ(result.KeyLines.size(), kMaxKeyLines);
    EXPECT_EQ(result.KeyLines[0], "Wavefront PV: 3");
    EXPECT_EQ(result.KeyLines[1], "Strehl");
    EXPECT_EQ(result.KeyLines[2], "RMS line 1");
    EXPECT_EQ(result.KeyLines[11], "RMS line 10");
    for (const auto& line : result.KeyLines)
        EXPECT_NE(line[0], '#');
    EXPECT_DOUBLE_EQ(result.PvNm, 3);

    double v = 1;
    // No labels means nothing to find, and the 1 in v has to give way to NaN.
    EXPECT_FALSE(FindProtocolValue(lines, {}, v));
    EXPECT_TRUE(std::isnan(v));
    // The longer label does not fit this line, so the second one has to be tried. Unlike the key
    // lines, labels are compared without regard to case, and leading blanks do not matter.
    EXPECT_TRUE(FindProtocolValue({"  wavefront pv 9"}, {"Wavefront PV (Zernike part)", "Wavefront PV"}, v));
    EXPECT_DOUBLE_EQ(v, 9);
}

} // namespace
} // namespace suite

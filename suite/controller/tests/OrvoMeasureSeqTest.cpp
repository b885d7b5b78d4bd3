// The camera measurement sequence: the file against a golden file written from the line table,
// the exposure texts against Free Pascal's, the target clean-up, the switch and frame tests,
// and the durable write.

#include "suite/controller/OrvoMeasureSeq.h"

#include "platform/classlib/Strings.h"
#include "platform/os/tests/WriteFaults.h"
#include "testing/OrvoTesting.h"

#include <bit>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace suite
{
namespace
{

using orvo::testing::ReadTextFile;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

// Rows of data/controller_numbers.tsv: the value and its texts as Free Pascal writes them.
struct TNumberRow
{
    double value;
    // Only general9 is compared in this file's tests; the other texts are read so that a row keeps
    // the five cells of the table.
    std::string general9, fixed1, fixed3, general15;
};

// Reads the table afresh on each call. A file that cannot be opened gives an empty list and no
// error here, so the caller has to check the row count before it trusts a loop over the rows.
std::vector<TNumberRow> NumberRows()
{
    std::ifstream in(orvo::testing::SourcePath("suite/controller/tests/data/controller_numbers.tsv"));
    std::vector<TNumberRow> rows;
    std::string line;
    while (std::getline(in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> cells;
        size_t start = 0;
        // Cuts at each tab and keeps empty cells: "a\t\tb" gives "a", "" and "b". The loop ends
        // when no tab is left, so the last cell has to be added after it.
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            cells.push_back(line.substr(start, tab - start));
        cells.push_back(line.substr(start));
        // The first cell is the double's bit pattern in hex, which keeps the value exact where
        // decimal text might round: 3FF0000000000000 is 1.0. A row without exactly five cells is
        // dropped silently, while a first cell that does not start as a hex number makes stoull
        // throw.
        if (cells.size() == 5)
            rows.push_back({std::bit_cast<double>(uint64_t(std::stoull(cells[0], nullptr, 16))), cells[1], cells[2],
                            cells[3], cells[4]});
    }
    return rows;
}

TEST(OrvoMeasureSeq, FileEqualsTheGoldenFile)
{
    const std::string golden =
        ReadTextFile(orvo::testing::SourcePath("suite/controller/tests/data/measure_sequence.tkseq"));
    const std::string text = BuildMeasureSequence("  M 42 = Orion \t", 10, -1, -1, 0, 2.5);
    EXPECT_EQ(text, golden);
    const std::vector<std::string> lines = platform::SplitLines(text);
    // The checks below address lines by fixed index, so the count is asserted first; a line added
    // to the format shifts them and has to be matched in the golden file.
    ASSERT_EQ(lines.size(), 46u);
    EXPECT_EQ(lines[36], "");
    EXPECT_EQ(text.find('\r'), std::string::npos) << "the platform's line break";

    // Arguments run target, count, gain, offset, bin, exposure. The blank target, zero count and
    // zero exposure must each come out as a usable fallback, while gain, offset and bin pass
    // through as given.
    const std::vector<std::string> other = platform::SplitLines(BuildMeasureSequence("   ", 0, 100, 20, 2, 0));
    ASSERT_EQ(other.size(), 46u);
    EXPECT_EQ(other[2], "Target=Orvo");
    EXPECT_EQ(other[41], "Exposure=0.1");
    EXPECT_EQ(other[42], "Count=1");
    EXPECT_EQ(other[43], "Gain=100");
    EXPECT_EQ(other[44], "Offset=20");
    EXPECT_EQ(other[45], "Bin=2");
    EXPECT_EQ(platform::SplitLines(BuildMeasureSequence("x", -5, -1, -1, 0, -3))[42], "Count=1");
}

TEST(OrvoMeasureSeq, ExposureTextsAsFreePascalWritesThem)
{
    const std::vector<TNumberRow> rows = NumberRows();
    // Without this, a missing or emptied table would let the loop pass with nothing compared.
    ASSERT_GT(rows.size(), 20u);
    for (const TNumberRow& r : rows)
    {
        // Zero and negative values do not keep their own text; they take the fallback checked
        // below.
        if (r.value > 0)
        {
            EXPECT_EQ(SequenceFloatText(r.value), r.general9) << r.value;
        }
    }
    // The fallback text comes from the table's first row, so that row must stay the one for 0.1.
    // Infinity is in the list because it is greater than zero and a plain sign test would let it
    // through.
    const std::string tenth = rows.front().general9;
    for (double v :
         {0.0, -0.0, -2.5, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
        EXPECT_EQ(SequenceFloatText(v), tenth) << v;
}

TEST(OrvoMeasureSeq, TargetsAndPrefixes)
{
    struct Row
    {
        std::string target, sanitized, prefix;
    };
    // Cleaning turns '=' into '-', a line break (CR LF counted once) into one space, and trims
    // blanks and control characters at the ends. The prefix also replaces characters unfit for
    // file names, so an inner \x01 survives in the target but becomes '_' in the prefix. The
    // "a\x01" "b" literals are split because \x01b would be read as one hex escape.
    const Row rows[] = {
        {"M 42 = Orion", "M 42 - Orion", "M 42 - Orion_Light_"},
        {"   ", "Orvo", "Orvo_Light_"},
        {"", "Orvo", "Orvo_Light_"},
        {"Moon\r\nNorth", "Moon North", "Moon North_Light_"},
        {"a\nb\rc", "a b c", "a b c_Light_"},
        {"\x01\t Vega \x7f\x02", "Vega \x7f", "Vega \x7f_Light_"},
        {"\r\n\r\n", "Orvo", "Orvo_Light_"},
        {"a\x01"
         "b",
         "a\x01"
         "b",
         "a_b_Light_"},
        {"Saturn: test?", "Saturn: test?", "Saturn_ test__Light_"},
        {"<>:\"/\\|?*", "<>:\"/\\|?*", "__________Light_"},
        {"==", "--", "--_Light_"},
    };
    for (const Row& r : rows)
    {
        EXPECT_EQ(SanitizeTarget(r.target), r.sanitized) << r.target;
        EXPECT_EQ(MeasureFilePrefix(r.target), r.prefix) << r.target;
    }
    // Neither function may shorten a long name.
    const std::string longTarget(10000, 'x');
    EXPECT_EQ(SanitizeTarget(longTarget), longTarget);
    EXPECT_EQ(MeasureFilePrefix(longTarget), longTarget + "_Light_");
}

TEST(OrvoMeasureSeq, MeasureFrames)
{
    struct Row
    {
        std::string file, prefix;
        bool frame;
    };
    // The prefix is matched without regard to case and against the file name alone, so a matching
    // folder does not count. An empty prefix accepts any name, but "snapshot" in the name rules a
    // file out even then.
    const Row rows[] = {
        {"/cap/saturn_light_001.fits", "Saturn_Light_", true},
        {"Saturn_Light_0.5s_001.fits", "Saturn_Light_", true},
        {"/cap/Saturn_Light_snapshot.png", "Saturn_Light_", false},
        {"/cap/x_SNAPSHOT_1.fits", "", false},
        {"/cap/any.fits", "", true},
        {"/cap/Saturn_Dark_001.fits", "Saturn_Light_", false},
        {"/Saturn_Light_/other.fits", "Saturn_Light_", false},
        {"/cap/Sat.fits", "Saturn_Light_", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(IsMeasureFrame(r.file, r.prefix), r.frame) << r.file;
}

TEST(OrvoMeasureSeq, CameraSwitchesInAnArgumentList)
{
    struct Row
    {
        std::vector<std::string> args;
        bool sequence, captureDir;
    };
    // A switch counts after trimming, in any case, with one dash, and only if its name ends there
    // or at '='. An empty value still counts; a longer name such as -sequencer does not.
    const Row rows[] = {
        {{}, false, false},
        {{"-sequence"}, true, false},
        {{"-live", " -SEQUENCE=x.tkseq"}, true, false},
        {{"-Sequence=\t"}, true, false},
        {{"-sequencer"}, false, false},
        {{"--sequence"}, false, false},
        {{"-sequence x"}, false, false},
        {{"sequence"}, false, false},
        {{"-capturedir"}, false, true},
        {{"  -CaptureDir=/data  "}, false, true},
        {{"-capturedirs"}, false, false},
        {{"-capturedir", "-sequence=a"}, true, true},
        {{"-capture dir"}, false, false},
    };
    for (const Row& r : rows)
    {
        // An empty list has no first element to show.
        const std::string shown = r.args.empty() ? "(none)" : r.args[0];
        EXPECT_EQ(HasSequenceArg(r.args), r.sequence) << shown;
        EXPECT_EQ(HasCaptureDirArg(r.args), r.captureDir) << shown;
    }
}

TEST(OrvoMeasureSeq, WriteCreatesTheFolderAndWritesDurably)
{
    TTempDir dir;
    const std::string file = dir / "job/capture/measure.tkseq";
    // Starts non-empty to prove that a successful write clears the text.
    std::string error = "stale";
    ASSERT_TRUE(WriteMeasureSequence(file, "M 42 = Orion", 10, 2.5, error)) << error;
    EXPECT_EQ(error, "");
    // This shorter call names no gain, offset or bin, yet must equal the file built with -1, -1
    // and 0.
    EXPECT_EQ(ReadTextFile(file),
              ReadTextFile(orvo::testing::SourcePath("suite/controller/tests/data/measure_sequence.tkseq")));

    // A later write replaces the file; one stopped by a full disk leaves it whole.
    const std::string before = ReadTextFile(file);
    // The 5000-character target is written in full, which pushes the text well past the limit of
    // 100.
    EXPECT_EQ(platform::testing::RunWithFileSizeLimit(
                  100, [&] { return WriteMeasureSequence(file, std::string(5000, 'T'), 3, 1, error); }),
              1);
    EXPECT_EQ(ReadTextFile(file), before);
    // The failed write must not leave a partial or temporary file beside the old one.
    EXPECT_EQ(platform::testing::FolderEntries(dir / "job/capture"), std::vector<std::string>{"measure.tkseq"});
    ASSERT_TRUE(WriteMeasureSequence(file, "Vega", 3, 1, error)) << error;
    EXPECT_NE(ReadTextFile(file).find("Target=Vega\n"), std::string::npos);

    // A plain file stands where a parent folder is needed, so the folder cannot be created.
    WriteTextFile(dir / "plain", "x");
    EXPECT_FALSE(WriteMeasureSequence(dir / "plain/sub/m.tkseq", "Vega", 3, 1, error));
    // The / binds tighter than +, so each path is joined before it is added to the message.
    EXPECT_EQ(error, "sequence " + dir / "plain/sub/m.tkseq: cannot create the folder " + dir / "plain/sub");

    // A non-empty folder holds the target's own name, so the parent exists and the failure comes
    // from the write itself.
    std::filesystem::create_directories(dir / "busy.tkseq/inner");
    EXPECT_FALSE(WriteMeasureSequence(dir / "busy.tkseq", "Vega", 3, 1, error));
    EXPECT_EQ(error.rfind("sequence " + dir / "busy.tkseq: ", 0), 0u) << error;
    // The reason after the prefix is not fixed here; the test only demands that there is one.
    EXPECT_GT(error.size(), ("sequence " + dir / "busy.tkseq: ").size()) << error;
}

} // namespace
} // namespace suite

// The planner's wisdom file in the configuration folder: written after new plans, read when FFTW
// is loaded, and a damaged file costs nothing but planning time. FFTW is loaded once per process,
// so every case runs this program again as a child with its own ORVO_CONFIG_DIR.

#include "IFFFTTestUtil.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/os/Files.h"
#include "platform/os/System.h"

#include <gtest/gtest.h>
#include <sstream>

using namespace interferogram;

namespace
{

// Runs the child case in a fresh process planning one shape ("WxH") with `configDir`.
orvo::testing::TToolResult RunChild(const std::string& configDir, const std::string& shape)
{
    setenv("IFFFT_WISDOM_CONFIG", configDir.c_str(), 1);
    setenv("IFFFT_WISDOM_CHILD", shape.c_str(), 1);
    auto result = orvo::testing::RunTool({platform::ExecutablePath(), "--gtest_filter=IFFFTWisdomChild.*"}, {}, 120000);
    unsetenv("IFFFT_WISDOM_CHILD");
    unsetenv("IFFFT_WISDOM_CONFIG");
    return result;
}

std::string WisdomPathFor(const std::string& configDir)
{
    setenv("ORVO_CONFIG_DIR", configDir.c_str(), 1);
    return framework::ProgramDataDir("") + "fftw-wisdom.txt";
}

std::string ReadText(const std::string& file)
{
    std::string text;
    platform::ReadWholeFile(file, text);
    return text;
}

// The entry lines of a wisdom text (everything but the first and the last line).
std::vector<std::string> EntryLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find("fftw_wisdom") == std::string::npos && line != ")")
            lines.push_back(line);
    return lines;
}

} // namespace

// Not a test of its own: the body of the child process.
TEST(IFFFTWisdomChild, Plan)
{
    const char* shape = std::getenv("IFFFT_WISDOM_CHILD");
    if (!shape)
        GTEST_SKIP() << "runs only as the child of the wisdom tests";
    setenv("ORVO_CONFIG_DIR", std::getenv("IFFFT_WISDOM_CONFIG"), 1); // before FFTW is loaded
    int32_t w = 0, h = 0;
    ASSERT_EQ(std::sscanf(shape, "%dx%d", &w, &h), 2);
    TComplexImage c = iffft_test::RandomImage(w, h, 1);
    ASSERT_TRUE(FFTWAvailable());
    ASSERT_TRUE(TryComplexFFT2D(c, false, 1));
    ASSERT_TRUE(TryComplexFFT2D(c, true, 1));
    EXPECT_LT(iffft_test::RelError(c, iffft_test::RandomImage(w, h, 1)), 1e-12);
}

TEST(IFFFTWisdom, DamagedFileIsReplaced)
{
    iffft_test::TScratchDir dir;
    const std::string wisdom = WisdomPathFor(dir.Path());
    ASSERT_TRUE(platform::WriteWholeFile(wisdom, "(fftw-3.3.10 fftw_wisdom garbage ((((#x12 \x01\xff"));
    const auto child = RunChild(dir.Path(), "40x36");
    ASSERT_EQ(child.ExitCode, 0) << child.Output;
    const std::string text = ReadText(wisdom);
    EXPECT_EQ(text.rfind("(fftw-3", 0), 0u) << text;
    EXPECT_EQ(text.find("garbage"), std::string::npos);
    EXPECT_FALSE(EntryLines(text).empty());
}

TEST(IFFFTWisdom, FileIsReadAtLoading)
{
    iffft_test::TScratchDir first, second, third;
    auto child = RunChild(first.Path(), "48x48");
    ASSERT_EQ(child.ExitCode, 0) << child.Output;
    const auto learned = EntryLines(ReadText(WisdomPathFor(first.Path())));
    ASSERT_FALSE(learned.empty());

    // Started with that wisdom, another shape's export still holds what was learned before.
    ASSERT_TRUE(platform::WriteWholeFile(WisdomPathFor(second.Path()), ReadText(WisdomPathFor(first.Path()))));
    child = RunChild(second.Path(), "40x36");
    ASSERT_EQ(child.ExitCode, 0) << child.Output;
    const std::string withWisdom = ReadText(WisdomPathFor(second.Path()));
    for (const auto& line : learned)
        EXPECT_NE(withWisdom.find(line), std::string::npos) << line;

    // Without it, the same shape learns something else.
    child = RunChild(third.Path(), "40x36");
    ASSERT_EQ(child.ExitCode, 0) << child.Output;
    const std::string without = ReadText(WisdomPathFor(third.Path()));
    size_t found = 0;
    for (const auto& line : learned)
        found += without.find(line) != std::string::npos;
    EXPECT_LT(found, learned.size());
}

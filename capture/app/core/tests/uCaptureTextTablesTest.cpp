#include "capture/app/core/uCaptureTextTables.h"

#include "capture/toolkit/core/uLang.h"
#include "platform/classlib/Strings.h"
#include "testing/OrvoTesting.h"

#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace capture
{
namespace
{

using orvo::testing::ReadTextFile;
using orvo::testing::RunTool;
using orvo::testing::TTempDir;

// The translators' template the tool writes holds every entry of every table the program
// registers: each identifier as a reference above the English text, which gettext accepts.
TEST(PotTemplate, ToolWritesEveryRegisteredEntryInATemplateGettextAccepts)
{
    TTempDir dir;
    const auto run = RunTool({ORVO_POT_TOOL, dir / "OrvoCapture.pot"});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const std::string pot = ReadTextFile(dir / "OrvoCapture.pot");
    const auto check = RunTool({"msgfmt", "--check", "-o", "/dev/null", dir / "OrvoCapture.pot"});
    EXPECT_EQ(check.ExitCode, 0) << check.Output;

    // The English texts as msgids: read as a PO file whose every translation is a mark (the reader
    // keeps no entry without one).
    TPoTable texts;
    std::istringstream in(platform::ReplaceAll(pot, "\nmsgstr \"\"\n", "\nmsgstr \"-\"\n"));
    ReadPoFile(in, texts, nullptr);
    std::set<std::string> references;
    std::istringstream lines(pot);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("#: ", 0) == 0)
            references.insert(line.substr(3));

    RegisterCaptureTextTables();
    for (const auto* table : ProgramTextTables())
        for (const TResourceString* entry : *table)
        {
            if (entry->Text.empty())
                continue;
            EXPECT_TRUE(references.count(entry->Id)) << entry->Id;
            EXPECT_TRUE(texts.count(platform::ReplaceAll(EnglishText(*entry), "\r\n", "\n"))) << entry->Id;
        }
    // Among them the toolkit's, the device layer's and the sequencer's and those registered above.
    for (const char* id : {"utxtui.rsrightbuttonpresettimes", "utxtcore.rscamera", "utxtseq.rsnomeasuredpoint",
                           "utxtsolve.rsastrometry", "ulivestack.rsokmatchesd"})
        EXPECT_TRUE(references.count(id)) << id;
}

} // namespace
} // namespace capture

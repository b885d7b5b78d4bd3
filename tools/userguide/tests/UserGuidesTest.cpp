// The user guides the build makes: every program's Help path names a PDF that the build put in
// the programs' folder and that reads back with its guide's title; the tool refuses a guide
// without a title.
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Paths.h"
#include "testing/OrvoTesting.h"

#include <gtest/gtest.h>

using namespace orvo::testing;

namespace
{

const std::string HelpFolder = platform::IncludeTrailingPathDelimiter(BinaryDir()) + "bin/";

TEST(UserGuides, EveryProgramsHelpPathHoldsItsGuide)
{
    struct TCase
    {
        const char* Program;
        const char* Title;
    };
    const TCase cases[] = {
        {"OrvoCapture", "OrvoCapture user guide"},   {"OrvoIF", "OrvoIF user guide"},
        {"OrvoRoddier", "OrvoRoddier user guide"},   {"OrvoRonchi", "OrvoRonchi user guide"},
        {"OrvoFoucault", "OrvoFoucault user guide"}, {"OrvoSHartman", "OrvoSHartman user guide"},
        {"OrvoAnalyser", "OrvoAnalyser user guide"}, {"OrvoSkySim", "OrvoSkySim user guide"},
    };
    for (const TCase& c : cases)
    {
        // The lookup's path below the program's own folder, found in the folder of the programs.
        const std::string lookup = framework::UserGuidePath(c.Program);
        ASSERT_EQ(lookup.rfind(framework::ProgramDir(), 0), 0u) << lookup;
        const std::string pdf = HelpFolder + lookup.substr(framework::ProgramDir().size());
        ASSERT_TRUE(platform::FileExists(pdf)) << pdf;
        const TToolResult text = RunTool({"pdftotext", "-layout", pdf, "-"});
        ASSERT_EQ(text.ExitCode, 0) << pdf << "\n" << text.Output;
        EXPECT_NE(text.Output.find(c.Title), std::string::npos) << pdf << "\n" << text.Output;
        EXPECT_NE(text.Output.find("Job mode"), std::string::npos) << pdf;
        EXPECT_EQ(text.Output.find("example.org"), std::string::npos) << pdf;
    }
}

TEST(UserGuides, TheToolRefusesAGuideWithoutATitle)
{
    TTempDir dir;
    WriteTextFile(dir.File("Empty.txt"), "\nbody without a title\n");
    WriteTextFile(dir.File("Good.txt"), "Good user guide\nbody\n");
    const TToolResult run = RunTool({ORVO_USER_GUIDE_TOOL, dir.Path(), dir.File("Empty.txt"), dir.File("Good.txt")});
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_NE(run.Output.find("Empty.txt: the first line (the title) is empty"), std::string::npos) << run.Output;
    EXPECT_FALSE(platform::FileExists(dir.File("Empty-UserGuide.pdf")));
    EXPECT_TRUE(platform::FileExists(dir.File("Good-UserGuide.pdf")));
}

} // namespace

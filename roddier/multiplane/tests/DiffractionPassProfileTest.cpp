// The stages of the pass and of the whole reconstruction in their order, read from the profile
// lines (RODDIER_MP_PROFILE names a file for this program) on an injected clock, and the iteration
// budget of the parameter groups.

#include "roddier/multiplane/DiffractionReconstruction.h"
#include "roddier/multiplane/DiffractionSolver.h"
#include "roddier/multiplane/tests/ReconstructionSetup.h"
#include "testing/OrvoTesting.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

namespace roddier
{
namespace
{

using orvo::testing::TScopedEnv;

std::vector<std::string> NewLines(const std::string& file, size_t& from)
{
    const std::string text = orvo::testing::ReadTextFile(file);
    std::vector<std::string> lines;
    std::istringstream in(text.substr(std::min(from, text.size())));
    from = text.size();
    for (std::string l; std::getline(in, l);)
        lines.push_back(l.size() > 22 ? l.substr(22) : l); // without the two times
    return lines;
}

TEST(ReconstructionProfile, StagesInOrderAndTheIterationBudget)
{
    const TScopedEnv cpu("RODDIER_MP_GPU", "0");
    const char* target = std::getenv("RODDIER_MP_PROFILE");
    ASSERT_NE(target, nullptr);
    double now = 0;
    SetProfileClock([&now] { return now += 0.25; });
    testing::TGenParams spec;
    spec.F = 500;
    spec.Z = {-0.8, 0.0, 0.8};
    const testing::TGenSet set = testing::Generate(spec);
    TDiffractionOptions o = testing::SmallOptions(4);
    o.MinPad = 2;
    o.PixelSubsamples = 1;
    o.Start = TDiffractionInitialization::dinGiven;
    // The budget: 1 x (1 + coma + blur + 2 x amplitude) = 5 iterations per round.
    o.MaxIterations = 1;
    o.FitBlur = o.FitComaSlope = o.FitPupilAmplitude = true;
    o.AmplitudeOrder = 1;
    size_t from = orvo::testing::ReadTextFile(target).size();
    TWavefrontResult result;
    TDiffractionDiagnostics d;
    ReconstructMultiPlane(result, set.Planes, set.Pupil, o, d);
    const std::vector<std::string> lines = NewLines(target, from);
    const std::vector<std::string> stages = {"pupil measured, first fit",
                                             "core fit: plan 256 x 128 grid, start mode 1, variance 0",
                                             "  planes prepared",
                                             "  propagator created (CPU",
                                             "  start ready: given wavefront",
                                             "  objective created, first value",
                                             "optimisation, radial order 4 of 4 ...",
                                             "  L-BFGS joint order 4 round 1: ",
                                             "  L-BFGS joint order 4 round 3: ",
                                             "  optimisation done",
                                             "  per-plane diagnostics and residual noise",
                                             "  disc shapes checked",
                                             "  residual symmetry checked",
                                             "  output map",
                                             "reconstruction done"};
    size_t at = 0;
    for (const std::string& stage : stages)
    {
        while (at < lines.size() && lines[at].rfind(stage, 0) != 0)
            ++at;
        ASSERT_LT(at, lines.size()) << "missing or out of order: " << stage;
    }
    // Every joint round stops at the budget of 5 iterations or earlier; the first one reaches it.
    const std::regex round("  L-BFGS joint order 4 round \\d: (\\d+) iterations, .*");
    int32_t rounds = 0, atBudget = 0;
    for (const std::string& l : lines)
    {
        std::smatch m;
        if (std::regex_match(l, m, round))
        {
            ++rounds;
            EXPECT_LE(std::stoi(m[1]), 5) << l;
            atBudget += std::stoi(m[1]) == 5 ? 1 : 0;
        }
    }
    EXPECT_EQ(rounds, 3);
    EXPECT_GE(atBudget, 1);
    // The elapsed time comes from the same monotonic clock: whole quarter seconds.
    EXPECT_GT(d.ElapsedMs, 0);
    EXPECT_EQ(std::fmod(d.ElapsedMs, 250.0), 0.0);
    EXPECT_FALSE(d.AmplitudeFitText.empty());
    EXPECT_EQ(d.AmplitudeFitText.rfind("log-amplitude RMS ", 0), 0u);
    EXPECT_NE(d.AmplitudeFitText.find(" (1,-1)="), std::string::npos);
    EXPECT_EQ(d.ComaSlopeText.rfind("coma of a plane = common + z x slope: Z(3,-1) ", 0), 0u);
    SetProfileClock(nullptr);
}

} // namespace
} // namespace roddier

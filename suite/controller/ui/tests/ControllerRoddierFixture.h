#pragma once
// The controller with the real OrvoRoddier: a pair of the seeded Roddier generator and its set
// (their folder and the set named with blanks and non-ASCII letters), with the truth's RMS.

#include "platform/classlib/Strings.h"
#include "suite/controller/ui/tests/ControllerEndToEndFixture.h"

namespace suite::testing
{

constexpr uint32_t kRoddierRow = uint32_t(TOrvoModuleId::omRoddier);
constexpr int kRoddierBoxRow = 4;

class ControllerRoddierFixture : public ControllerEndToEndTest
{
protected:
    // The generated pair and its set below "pair/"; the set's path.
    std::string MakePairSet()
    {
        const std::string folder = dir_ / "pair/";
        const auto run =
            orvo::testing::RunTool({ORVO_PYTHON, std::string(ORVO_SOURCE_DIR) + "/roddier/app/tests/rod_job_check.py",
                                    "makeset", folder, "reg"});
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        truthNm_ = std::stod(orvo::testing::ReadTextFile(folder + "truth_rms.txt"));
        return platform::Trim(orvo::testing::ReadTextFile(folder + "set.txt"));
    }
    // The analyser's own job checks hold its RMS to 5 nm or a tenth of the truth.
    double Tolerance() const { return std::max(5.0, 0.1 * truthNm_); }
    double truthNm_ = 0;
};

} // namespace suite::testing

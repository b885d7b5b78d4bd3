#pragma once
// Runs a numpy/scipy reference script of this folder for the oracle tests.

#include "testing/OrvoTesting.h"

#include <gtest/gtest.h>
#include <string>

namespace framework::oracle
{

// What the script printed; a failed run fails the calling test.
inline std::string RunReference(const std::string& script)
{
    const auto run = orvo::testing::RunTool(
        {orvo::testing::Python(), orvo::testing::SourcePath("framework/image/shared/tests/" + script)}, {}, 60000);
    EXPECT_EQ(run.ExitCode, 0) << script << ": " << run.Output;
    return run.ExitCode == 0 ? run.Output : std::string();
}

} // namespace framework::oracle

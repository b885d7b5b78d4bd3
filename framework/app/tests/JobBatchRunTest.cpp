// The timed batch run of the job benchmarks, against a job that writes its status and ends at once.

#include "framework/app/bench/JobBatchRun.h"
#include "platform/os/Files.h"
#include "testing/OrvoTesting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{

// A stopped job as the controller sees it: the status written, the stop's code 4 right after.
// Run many times, so that the status and the end often fall between two of the runner's looks.
TEST(JobBatchRun, AStatusWrittenJustBeforeTheEndIsFound)
{
    const orvo::testing::TTempDir dir;
    const std::string job = dir.File("job.sh");
    platform::ReplaceFileContents(job, "#!/bin/sh\n"
                                       "for a; do case \"$a\" in --out=*) out=\"${a#--out=}\";; esac; done\n"
                                       ": > \"${out}status.ini\"\n"
                                       "exit 4\n");
    std::filesystem::permissions(job, std::filesystem::perms::owner_all);
    for (int run = 0; run < 60; ++run)
    {
        double toStatus = -1, toEnd = -1;
        ASSERT_TRUE(framework::bench::RunBatchJob(job, "set", dir.File("out/"), true, 30, toStatus, toEnd))
            << "run " << run << ": the status was not found (" << toStatus << " s)";
        EXPECT_GE(toStatus, 0);
        EXPECT_LE(toStatus, toEnd);
    }
}

} // namespace

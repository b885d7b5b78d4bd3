// A library with only the required and the transform exports: no precision query, no projection.

#include "FakeGpuControl.h"
#include "framework/runtime/OrvoGpu.h"

#include <gtest/gtest.h>

using namespace framework;

TEST(OrvoGpuMinimal, OptionalExportsMissing)
{
    TScopedEnv env("ORVO_GPU", std::nullopt);
    EXPECT_EQ(GpuStatusText(), "GPU: Fake GPU");
    EXPECT_EQ(GpuLibrary().Kind(), TOrvoGpuKind::ogkVulkan);
    EXPECT_TRUE(GpuFftAvailable());
    EXPECT_FALSE(GpuDoublePrecision());
    // The two decisions differ in the fourth argument alone: true leads to the CPU here, where
    // GpuDoublePrecision is false, while false lets the same shape start with ofsWarm.
    EXPECT_EQ(GpuFftDecision(512, 512, false, true, 0), TOrvoGpuFFTStep::ofsCpu);
    EXPECT_EQ(GpuFftDecision(512, 512, false, false, 0), TOrvoGpuFFTStep::ofsWarm);

    EXPECT_FALSE(GpuProjectAvailable());
    // A 4 x 4 field has 16 points: two doubles a point in data and known, one weight and one mask
    // byte.
    std::vector<double> data(2 * 16, 0.0), weights(16, 1.0), known(32, 0.0);
    std::vector<uint8_t> mask(16, 0);
    std::string error;
    EXPECT_FALSE(GpuFftProject(4, 4, 1, 0, data.data(), weights.data(), known.data(), mask.data(), error));
    EXPECT_EQ(error, "kx_fft_project not in the library");
    // The refused projection does not disable the library, so a transform on the same buffer still
    // succeeds.
    EXPECT_TRUE(GpuFft2D(4, 4, false, data.data(), error));
}

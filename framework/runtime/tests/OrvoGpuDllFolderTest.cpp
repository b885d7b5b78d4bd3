// A "dll" subfolder beside the program is the only place the loader searches once it exists.

#include "FakeGpuControl.h"
#include "framework/runtime/OrvoGpu.h"

#include <gtest/gtest.h>

using namespace framework;

TEST(OrvoGpuDllFolder, OnlyTheSubfolderIsSearched)
{
    TScopedEnv env("ORVO_GPU", std::nullopt);
    // liborvo_gpu_cuda.so lies beside the program, the subfolder is empty for that name.
    EXPECT_EQ(GpuLibrary().Status(), "CPU (no GPU library orvo_gpu)");
    EXPECT_FALSE(GpuFftAvailable());
    std::vector<double> data(2 * 16 * 16, 0.0);
    std::string error;
    EXPECT_FALSE(GpuFft2D(16, 16, false, data.data(), error));
    EXPECT_EQ(error, "CPU (no GPU library orvo_gpu)");
    EXPECT_EQ(GpuFftDecision(512, 512, false, false, 0), TOrvoGpuFFTStep::ofsCpu);
    EXPECT_FALSE(GpuDoublePrecision());
    EXPECT_EQ(GpuLastError(), "");

    // The CUDA build beside the program is ignored, the Vulkan build in the subfolder is taken.
    TOrvoGpuLibrary lib("insub", "kx_abi_version", 1, "kx_self_test");
    EXPECT_TRUE(lib.Load());
    EXPECT_EQ(lib.Status(), "GPU: Fake Sub");
    EXPECT_EQ(lib.Kind(), TOrvoGpuKind::ogkVulkan);
}

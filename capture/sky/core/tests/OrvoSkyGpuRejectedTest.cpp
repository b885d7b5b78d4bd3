// The sky renderer's GPU binding when every build of the library is rejected (a wrong ABI
// version, a failing self test): the status says why and everything stays on the CPU.

#include "capture/sky/core/OrvoSkyGpu.h"

#include <gtest/gtest.h>

namespace
{

using namespace capture;

TEST(OrvoSkyGpuRejected, EverythingStaysOnTheCpu)
{
    unsetenv("ORVO_GPU");
    EXPECT_FALSE(SkyGpuAvailable());
    const std::string status = SkyGpuStatusText();
    EXPECT_EQ(status.rfind("CPU (", 0), 0u) << status;
    EXPECT_NE(status.find("ABI 2, needed 1"), std::string::npos) << status;
    EXPECT_NE(status.find("self test failed"), std::string::npos) << status;

    RecordGpuTiming(0, false, 3e6, 10.0);
    EXPECT_FALSE(ShouldUseGpu(0, 3e6));
    SkyGpuForce = true;
    EXPECT_FALSE(ShouldUseGpu(0, 3e6));
    SkyGpuForce = false;
    std::vector<float> image(16);
    const double star[] = {1.0, 1.0, 10.0};
    EXPECT_FALSE(GpuRenderStars(4, 4, image, 1, star, 0, nullptr, 2.0, 1.0, 4.765, 3.0, 1.0, 0));
    EXPECT_FALSE(SkyGpuTimingOf(0).Failed); // nothing was called, nothing failed
}

} // namespace

#pragma once
// Star rendering on a graphics processor through the optional library orvo_skysim_gpu, bound on
// first use through the suite's GPU loader. Frame by frame and PSF mode by PSF mode the renderer
// asks whether the GPU is worth it: the CPU is timed on the first qualifying frame of a mode, the
// GPU on the next, then the faster per unit of work wins (the GPU figure refreshed every GPU
// frame). A failed or raising library call sends that mode to the CPU for the rest of the process.
//
// Thread contract: rendering threads may call ShouldUseGpu, GpuRenderStars and RecordGpuTiming
// at the same time; one lock guards the creation of the library object and the timing table, and
// the call into the library runs outside it.

#include "framework/runtime/OrvoGpu.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace capture
{

// The settings of the sky renderer's GPU use.
extern std::atomic<bool> SkyGpuEnabled;
extern std::atomic<double> SkyGpuMinWork; // frames with less work stay on the CPU
extern std::atomic<bool> SkyGpuForce;     // use the GPU whenever it is there, without timing

inline constexpr int32_t SkyGpuModes = 3; // Gaussian, Moffat, kernel

struct TSkyGpuTiming
{
    double CpuMsPerWork = 0.0; // 0 = not measured yet
    double GpuMsPerWork = 0.0;
    bool Failed = false;
};

// The render entry point: ints and pointers, then doubles, as the library declares it. The
// image (width·height values, row-major) is added to; stars are (x, y, flux) triples.
using TKssRenderStars = int32_t (*)(int32_t width, int32_t height, float* image, int32_t starCount, const double* stars,
                                    int32_t psfMode, const double* kernelCells, int32_t kernelSize, double twoSigma2,
                                    double alpha2, double beta, double radius, double kernelStep);

framework::TOrvoGpuLibrary& SkyGpuLibrary();
bool SkyGpuAvailable();
std::string SkyGpuStatusText();
bool ShouldUseGpu(int32_t mode, double work);
bool GpuRenderStars(int32_t width, int32_t height, std::vector<float>& image, int32_t starCount, const double* stars,
                    int32_t mode, const double* kernelCells, double twoSigma2, double alpha2, double beta,
                    double radius, double kernelStep, int32_t kernelSize);
void RecordGpuTiming(int32_t mode, bool onGpu, double work, double ms);

// A copy of one mode's timing entry, and a reset of the table (a new process, for the tests).
TSkyGpuTiming SkyGpuTimingOf(int32_t mode);
void ResetSkyGpuTiming();

} // namespace capture

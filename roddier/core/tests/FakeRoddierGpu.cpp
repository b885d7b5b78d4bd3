// A fake Roddier GPU library for the tests, written from the library's C interface only: a
// "device" on the processor. Built in several variants by compile definitions:
//   FAKE_ABI n                 cuda_get_abi_version answers n (default 2)
//   FAKE_NO_OPTIMIZE           no cuda_optimize export
//   FAKE_TWO_PRECISION_EXPORTS cuda_get_precision missing (two of the three)
//   FAKE_PRECISION_SUPPORT b   cuda_get_precision_support answers b (default 3: FP64 and FP32)
//   FAKE_NO_SOR                no SOR extension
//   FAKE_SOR_ABI n             roddier_sor_abi answers n (default 1)
//   FAKE_SELF_TEST_FAILS       cuda_self_test answers 0
//   FAKE_EMPTY_ERROR           cuda_get_last_error writes an empty text
//   FAKE_UNTERMINATED          every text buffer is filled to its end without a terminating zero
//   FAKE_FPU_MESS              calls raise floating-point flags and unmask the overflow trap; the
//                              SOR solve then throws
//   FAKE_HELPER                the self test asks a helper library found through the run path
// The SOR is a red-black SOR of the same discrete problem as the suite's CPU solver. A context
// records what is uploaded; its optimiser keeps the start map (no search on this fake);
// FAKE_GPU_FAIL (environment) names one context export that then fails; fake_gpu_counts reports
// the contexts created and destroyed and the pupil geometries uploaded.

#include "roddier/core/RoddierGpuLibrary.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef FAKE_ABI
#define FAKE_ABI 2
#endif
#ifndef FAKE_PRECISION_SUPPORT
#define FAKE_PRECISION_SUPPORT 3
#endif
#ifndef FAKE_SOR_ABI
#define FAKE_SOR_ABI 1
#endif

#ifdef FAKE_HELPER
extern "C" const char* roddier_fake_helper_device();
#endif

namespace
{

std::string lastError = "fake: nothing failed";
int32_t precision = 0; // 0 FP64, 1 FP32

void WriteText(char* buffer, int32_t length, const std::string& text)
{
    if (buffer == nullptr || length <= 0)
        return;
#ifdef FAKE_UNTERMINATED
    for (int32_t i = 0; i < length; ++i)
        buffer[i] = text.empty() ? 'x' : text[size_t(i) % text.size()];
#else
    std::strncpy(buffer, text.c_str(), size_t(length) - 1);
    buffer[length - 1] = 0;
#endif
}

void MessWithTheFpu()
{
#ifdef FAKE_FPU_MESS
    std::feraiseexcept(FE_INEXACT | FE_UNDERFLOW | FE_INVALID);
    feenableexcept(FE_OVERFLOW);
#endif
}

int32_t Fail(const char* text)
{
    lastError = text;
    return 0;
}

struct TFakeContext
{
    int32_t Width, Height, SampleCount;
    double WavelengthNm;
    std::vector<double> Wavefront;
};

struct
{
    int32_t Created = 0, Destroyed = 0, Geometry = 0;
} counts;

bool Failing(const char* name)
{
    const char* fail = std::getenv("FAKE_GPU_FAIL");
    return fail != nullptr && std::strcmp(fail, name) == 0;
}

// One context call: fails for a null context or when the test switch names it.
int32_t Step(void* context, const char* name)
{
    if (context == nullptr)
        return Fail("fake: no context");
    if (Failing(name))
        return Fail((std::string("fake: ") + name + " failed").c_str());
    return 1;
}

} // namespace

extern "C"
{

    __attribute__((visibility("default"))) int32_t cuda_get_abi_version()
    {
        return FAKE_ABI;
    }

    __attribute__((visibility("default"))) int32_t cuda_is_available()
    {
        return 1;
    }

    __attribute__((visibility("default"))) int32_t cuda_self_test(char* buffer, int32_t length, double* memoryGB)
    {
        MessWithTheFpu();
#ifdef FAKE_SELF_TEST_FAILS
        (void)buffer;
        (void)length;
        (void)memoryGB;
        lastError = "fake: the device did not answer";
        return 0;
#else
#ifdef FAKE_HELPER
        WriteText(buffer, length, roddier_fake_helper_device());
#else
        WriteText(buffer, length, "Fake Device [Vulkan]");
#endif
        if (memoryGB)
            *memoryGB = 7.5;
        return 1;
#endif
    }

    __attribute__((visibility("default"))) int32_t cuda_get_last_error(void*, char* buffer, int32_t length)
    {
#ifdef FAKE_EMPTY_ERROR
        WriteText(buffer, length, "");
#else
        WriteText(buffer, length, lastError);
#endif
        return 1;
    }

    // A context keeps what was uploaded; FAKE_GPU_FAIL names one export that fails (test switch).
    __attribute__((visibility("default"))) void* cuda_create_context(int32_t gridN, int32_t width, int32_t height,
                                                                     int32_t sampleCount, double wavelengthNm)
    {
        if (Failing("cuda_create_context") || gridN <= 0 || width <= 0 || height <= 0)
        {
            lastError = "fake: no context";
            return nullptr;
        }
        ++counts.Created;
        return new TFakeContext{width, height, sampleCount, wavelengthNm, {}};
    }

    __attribute__((visibility("default"))) void cuda_destroy_context(void* context)
    {
        ++counts.Destroyed;
        delete static_cast<TFakeContext*>(context);
    }

    __attribute__((visibility("default"))) int32_t cuda_set_pixel_subsamples(void* context, int32_t)
    {
        return Step(context, "cuda_set_pixel_subsamples");
    }

    __attribute__((visibility("default"))) int32_t
    cuda_set_pupil_geometry(void* context, const int32_t*, const int32_t*, const int32_t*, const double*, const double*)
    {
        if (!Step(context, "cuda_set_pupil_geometry"))
            return 0;
        ++counts.Geometry;
        return 1;
    }

    __attribute__((visibility("default"))) int32_t cuda_set_plane_params(void* context, int32_t, const double*,
                                                                         const int32_t*, const int32_t*, const int32_t*,
                                                                         const int32_t*, const double*, const double*)
    {
        return Step(context, "cuda_set_plane_params");
    }

    __attribute__((visibility("default"))) int32_t cuda_set_observed_images(void* context, const double*, const double*)
    {
        return Step(context, "cuda_set_observed_images");
    }

    __attribute__((visibility("default"))) int32_t cuda_set_active_pixels(void* context, int32_t, const int32_t*,
                                                                          const int32_t*)
    {
        return Step(context, "cuda_set_active_pixels");
    }

    __attribute__((visibility("default"))) int32_t cuda_upload_modes(void* context, int32_t, const double*)
    {
        return Step(context, "cuda_upload_modes");
    }

    __attribute__((visibility("default"))) int32_t cuda_set_wavefront(void* context, const double* wavefront)
    {
        if (!Step(context, "cuda_set_wavefront"))
            return 0;
        TFakeContext* c = static_cast<TFakeContext*>(context);
        c->Wavefront.assign(wavefront, wavefront + size_t(c->Width) * size_t(c->Height));
        return 1;
    }

    __attribute__((visibility("default"))) int32_t cuda_get_wavefront(void* context, double* wavefront)
    {
        if (!Step(context, "cuda_get_wavefront"))
            return 0;
        const TFakeContext* c = static_cast<TFakeContext*>(context);
        std::copy(c->Wavefront.begin(), c->Wavefront.end(), wavefront);
        return 1;
    }

    __attribute__((visibility("default"))) int32_t cuda_evaluate_current(void*)
    {
        return Fail("fake: not implemented");
    }

    __attribute__((visibility("default"))) int32_t cuda_evaluate_trial_offset(void*)
    {
        return Fail("fake: not implemented");
    }

    __attribute__((visibility("default"))) int32_t cuda_apply_mode_offset(void*)
    {
        return Fail("fake: not implemented");
    }

#ifndef FAKE_NO_OPTIMIZE
    // Keeps the uploaded start map (no search on this fake) and reports one pass.
    __attribute__((visibility("default"))) int32_t cuda_optimize(void* context,
                                                                 const roddier::TRoddierCudaOptimizeOptions* options,
                                                                 roddier::TRoddierCudaOptimizeResult* result)
    {
        if (!options || options->Size != 80 || !result || result->Size != 144)
            return Fail("fake: record sizes differ");
        if (!Step(context, "cuda_optimize"))
            return 0;
        result->PassesDone = 1;
        result->Evaluations = 1;
        result->StartObjective = result->FinalObjective = 1;
        return 1;
    }
#endif

    __attribute__((visibility("default"))) int32_t cuda_get_context_memory(void* context, double* contextMiB,
                                                                           double* fftWorkMiB)
    {
        if (!context)
            return 0;
        *contextMiB = 12.5;
        *fftWorkMiB = 4;
        return 1;
    }

    // Test hook: contexts created and destroyed, pupil geometries uploaded.
    __attribute__((visibility("default"))) void fake_gpu_counts(int32_t* created, int32_t* destroyed, int32_t* geometry)
    {
        *created = counts.Created;
        *destroyed = counts.Destroyed;
        *geometry = counts.Geometry;
    }

    __attribute__((visibility("default"))) int32_t cuda_get_precision_support()
    {
        return FAKE_PRECISION_SUPPORT;
    }

    __attribute__((visibility("default"))) int32_t cuda_set_precision(int32_t fp32)
    {
        precision = fp32 ? 1 : 0;
        return 1;
    }

#ifndef FAKE_TWO_PRECISION_EXPORTS
    __attribute__((visibility("default"))) int32_t cuda_get_precision()
    {
        return precision;
    }
#endif

    __attribute__((visibility("default"))) int32_t cuda_get_memory_info(double* freeMiB, double* totalMiB)
    {
        *freeMiB = 6000;
        *totalMiB = 8192;
        return 1;
    }

#ifndef FAKE_NO_SOR
    __attribute__((visibility("default"))) int32_t roddier_sor_abi()
    {
        return FAKE_SOR_ABI;
    }

    // Red-black SOR on the mask pixels: phi = (1 - w) phi + w (sum of the neighbours in the mask -
    // scale rhs) / their number; the mean is removed at every check, and the relative change of the
    // check ends the solve below the stop tolerance.
    __attribute__((visibility("default"))) int32_t
    roddier_sor_solve(int32_t width, int32_t height, const double* rhs, const uint8_t* mask, int32_t maxIterations,
                      int32_t checkEvery, double* phi, int32_t* iterations, double scale, double omega,
                      double stopTolerance, double* residual, char* buffer, int32_t length)
    {
        MessWithTheFpu();
#ifdef FAKE_FPU_MESS
        throw std::runtime_error("fake: the solve threw");
#endif
        const double w = std::fmin(std::fmax(omega, 1.0), 1.995);
        auto inside = [&](int32_t x, int32_t y)
        { return x >= 0 && y >= 0 && x < width && y < height && mask[size_t(y) * size_t(width) + size_t(x)] != 0; };
        int32_t done = 0;
        double change = 0;
        for (int32_t it = 1; it <= maxIterations; ++it)
        {
            const bool check = (checkEvery > 0 && it % checkEvery == 0) || it == maxIterations;
            double change2 = 0;
            for (int32_t colour = 0; colour < 2; ++colour)
                for (int32_t y = 0; y < height; ++y)
                    for (int32_t x = (y + colour) % 2; x < width; x += 2)
                    {
                        if (!inside(x, y))
                            continue;
                        double s = 0;
                        int32_t c = 0;
                        for (const auto& [dx, dy] :
                             {std::pair{-1, 0}, std::pair{1, 0}, std::pair{0, -1}, std::pair{0, 1}})
                            if (inside(x + dx, y + dy))
                            {
                                s += phi[size_t(y + dy) * size_t(width) + size_t(x + dx)];
                                ++c;
                            }
                        if (c == 0)
                            continue;
                        double& v = phi[size_t(y) * size_t(width) + size_t(x)];
                        const double old = v;
                        v = (1 - w) * old + w * (s - scale * rhs[size_t(y) * size_t(width) + size_t(x)]) / c;
                        change2 += (v - old) * (v - old);
                    }
            done = it;
            if (!check)
                continue;
            double sum = 0, sum2 = 0;
            int64_t n = 0;
            for (int32_t i = 0; i < width * height; ++i)
                if (mask[i])
                {
                    sum += phi[i];
                    sum2 += phi[i] * phi[i];
                    ++n;
                }
            const double mean = n ? sum / double(n) : 0;
            for (int32_t i = 0; i < width * height; ++i)
                if (mask[i])
                    phi[i] -= mean;
            const double variance = n ? sum2 / double(n) - mean * mean : 0;
            change = variance > 0 ? std::sqrt(change2 / double(n) / variance) : 0;
            if (stopTolerance > 0 && change < stopTolerance)
                break;
        }
        *iterations = done;
        *residual = change;
        WriteText(buffer, length, "fake red-black SOR done");
        return 1;
    }
#endif
}

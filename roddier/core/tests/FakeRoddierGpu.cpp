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
// keeps copies of what is uploaded; its optimiser hands them to the loading program's
// `roddier_fake_gpu_search` (FakeRoddierGpuSearch.h) when the program has one, and otherwise
// keeps the start map and reports one pass;
// FAKE_GPU_FAIL (environment) names one context export that then fails, or "*" for a library that
// loads and passes its self test but fails every context call and every SOR solve; fake_gpu_counts reports
// the contexts created and destroyed and the pupil geometries uploaded.

#include "roddier/core/RoddierGpuLibrary.h"
#include "roddier/core/tests/FakeRoddierGpuSearch.h"

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef FAKE_ABI
// These defaults apply only when the compile command leaves the name undefined, so a variant can
// replace one value and keep the others.
#define FAKE_ABI 2
#endif
#ifndef FAKE_PRECISION_SUPPORT
#define FAKE_PRECISION_SUPPORT 3
#endif
#ifndef FAKE_SOR_ABI
#define FAKE_SOR_ABI 1
#endif

#ifdef FAKE_HELPER
// Only declared here: the definition comes from the helper library, so this variant works only
// where the loader finds that library too.
extern "C" const char* roddier_fake_helper_device();
#endif

namespace
{

// One text for the whole library, not one per context. A successful call does not clear it, so it
// is meaningful only right after a call that reported failure.
std::string lastError = "fake: nothing failed";
// Also library-wide. It is stored and reported back, but no calculation here depends on it: the
// SOR works in double either way.
int32_t precision = 0; // 0 FP64, 1 FP32

// Writes at most length bytes, terminator included, and nothing at all for a null buffer or a
// length below 1. With length 5, "fake: x" arrives as "fake" and a zero.
void WriteText(char* buffer, int32_t length, const std::string& text)
{
    if (buffer == nullptr || length <= 0)
        return;
#ifdef FAKE_UNTERMINATED
    // Repeats the text until the buffer is full: "abc" in 5 bytes gives "abcab". An empty text is
    // replaced by 'x', which also keeps the modulo from dividing by zero.
    for (int32_t i = 0; i < length; ++i)
        buffer[i] = text.empty() ? 'x' : text[size_t(i) % text.size()];
#else
    std::strncpy(buffer, text.c_str(), size_t(length) - 1);
    // strncpy adds no terminator when the text fills the space it was given, so the last byte is
    // set explicitly.
    buffer[length - 1] = 0;
#endif
}

void MessWithTheFpu()
{
#ifdef FAKE_FPU_MESS
    // Raised flags are sticky and the unmasked trap stays on in the calling thread after the
    // return. A caller that wants its own floating-point state back has to save it before the call
    // and restore it afterwards.
    std::feraiseexcept(FE_INEXACT | FE_UNDERFLOW | FE_INVALID);
    feenableexcept(FE_OVERFLOW);
#endif
}

// Returns 0, the failure answer of the exports, so that a call can record its reason and leave in
// one statement. The text is copied, which lets callers pass the characters of a temporary string.
int32_t Fail(const char* text)
{
    lastError = text;
    return 0;
}

// What one image plane needs: DefocusPhase has one entry per pupil sample, the index and fraction
// arrays one per subpixel of the image.
struct TFakePlane
{
    std::vector<double> DefocusPhase, FracX, FracY;
    std::vector<int32_t> Index00, Index10, Index01, Index11;
};

// The uploads depend on each other through the sizes kept here. Subsamples must be set before the
// plane parameters and Px before the modes, because those later calls work out from them how many
// values to read from the caller's pointers.
struct TFakeContext
{
    int32_t GridN = 0, Width = 0, Height = 0, SampleCount = 0;
    double WavelengthNm = 0;
    std::vector<double> Wavefront;
    int32_t Subsamples = 1;
    std::vector<int32_t> GridIndex, MapX0, MapY0, Px, Py;
    std::vector<double> MapFracX, MapFracY, ObservedIntra, ObservedExtra, Modes;
    TFakePlane Planes[2];
    int32_t ModeCount = 0;
};

// Takes a private copy, so the caller may release its array after the call. A null pointer gives
// count zeros rather than an empty vector, which keeps the sizes consistent; any other pointer
// must offer at least count values.
template <class T> std::vector<T> Copy(const T* data, size_t count)
{
    return data ? std::vector<T>(data, data + count) : std::vector<T>(count, T{});
}

// Contexts are made and used from several threads at once, as the real library allows.
struct
{
    // Totals since the library was loaded. Nothing here resets them, so a test that shares the
    // library with others should compare differences.
    std::atomic<int32_t> Created{0}, Destroyed{0}, Geometry{0};
} counts;

// The environment is read at each call, so a test can switch a failure on or off without reloading
// the library. The name must match completely: "cuda_opt" does not fail cuda_optimize.
bool Failing(const char* name)
{
    const char* fail = std::getenv("FAKE_GPU_FAIL");
    return fail != nullptr && (std::strcmp(fail, name) == 0 || std::strcmp(fail, "*") == 0);
}

// One context call: fails for a null context or when the test switch names it.
int32_t Step(void* context, const char* name)
{
    // Checked before the test switch, so a null context is reported as such even when the export
    // is also named to fail.
    if (context == nullptr)
        return Fail("fake: no context");
    if (Failing(name))
        return Fail((std::string("fake: ") + name + " failed").c_str());
    return 1;
}

} // namespace

// C linkage keeps the names unmangled for lookup by dlsym, and the default visibility exports them
// even from a build that hides its symbols.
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
        // Comes before the variants part, so a failing self test disturbs the floating-point state
        // as well.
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
        // The memory figure is optional: a null pointer is skipped.
        if (memoryGB)
            *memoryGB = 7.5;
        return 1;
#endif
    }

    // The context argument is ignored, so this also serves after a failed cuda_create_context,
    // when there is no context to pass. Reading the text does not clear it.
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
        // Refused creations return before the counter is raised, so Created counts only contexts
        // that were really handed out.
        if (Failing("cuda_create_context") || gridN <= 0 || width <= 0 || height <= 0)
        {
            lastError = "fake: no context";
            return nullptr;
        }
        ++counts.Created;
        TFakeContext* c = new TFakeContext;
        c->GridN = gridN;
        c->Width = width;
        c->Height = height;
        c->SampleCount = sampleCount;
        c->WavelengthNm = wavelengthNm;
        return c;
    }

    __attribute__((visibility("default"))) void cuda_destroy_context(void* context)
    {
        // Counts calls, including one with a null pointer, for which the delete itself does
        // nothing.
        ++counts.Destroyed;
        delete static_cast<TFakeContext*>(context);
    }

    __attribute__((visibility("default"))) int32_t cuda_set_pixel_subsamples(void* context, int32_t subsamples)
    {
        if (!Step(context, "cuda_set_pixel_subsamples"))
            return 0;
        // Values below 1 become 1, so the pixel count in cuda_set_plane_params cannot fall to zero
        // through this factor. A later change does not resize planes already uploaded.
        static_cast<TFakeContext*>(context)->Subsamples = std::max(1, subsamples);
        return 1;
    }

    __attribute__((visibility("default"))) int32_t cuda_set_pupil_geometry(void* context, const int32_t* gridIndex,
                                                                           const int32_t* mapX0, const int32_t* mapY0,
                                                                           const double* mapFracX,
                                                                           const double* mapFracY)
    {
        if (!Step(context, "cuda_set_pupil_geometry"))
            return 0;
        TFakeContext* c = static_cast<TFakeContext*>(context);
        // All five arrays have one entry per pupil sample, the number fixed when the context was
        // created.
        const size_t n = size_t(c->SampleCount);
        c->GridIndex = Copy(gridIndex, n);
        c->MapX0 = Copy(mapX0, n);
        c->MapY0 = Copy(mapY0, n);
        c->MapFracX = Copy(mapFracX, n);
        c->MapFracY = Copy(mapFracY, n);
        // Raised only after the copies are made, so rejected uploads do not count.
        ++counts.Geometry;
        return 1;
    }

    __attribute__((visibility("default"))) int32_t cuda_set_plane_params(void* context, int32_t plane,
                                                                         const double* defocusPhase,
                                                                         const int32_t* index00, const int32_t* index10,
                                                                         const int32_t* index01, const int32_t* index11,
                                                                         const double* fracX, const double* fracY)
    {
        if (!Step(context, "cuda_set_plane_params"))
            return 0;
        // Must precede the access below, since Planes has just the entries 0 and 1.
        if (plane < 0 || plane > 1)
            return Fail("fake: plane out of range");
        TFakeContext* c = static_cast<TFakeContext*>(context);
        // One entry per subpixel: a 140 x 140 image with 2 subsamples has 140 * 140 * 2 * 2 =
        // 78400. Converting each factor to size_t first keeps the product out of 32-bit
        // arithmetic.
        const size_t s = size_t(c->Subsamples), pixels = size_t(c->Width) * size_t(c->Height) * s * s;
        TFakePlane& p = c->Planes[plane];
        p.DefocusPhase = Copy(defocusPhase, size_t(c->SampleCount));
        p.Index00 = Copy(index00, pixels);
        p.Index10 = Copy(index10, pixels);
        p.Index01 = Copy(index01, pixels);
        p.Index11 = Copy(index11, pixels);
        p.FracX = Copy(fracX, pixels);
        p.FracY = Copy(fracY, pixels);
        return 1;
    }

    __attribute__((visibility("default"))) int32_t cuda_set_observed_images(void* context, const double* intra,
                                                                            const double* extra)
    {
        if (!Step(context, "cuda_set_observed_images"))
            return 0;
        TFakeContext* c = static_cast<TFakeContext*>(context);
        // The observed images have one value per pixel whatever the subsampling, unlike the plane
        // arrays.
        c->ObservedIntra = Copy(intra, size_t(c->Width) * size_t(c->Height));
        c->ObservedExtra = Copy(extra, size_t(c->Width) * size_t(c->Height));
        return 1;
    }

    __attribute__((visibility("default"))) int32_t cuda_set_active_pixels(void* context, int32_t count,
                                                                          const int32_t* px, const int32_t* py)
    {
        if (!Step(context, "cuda_set_active_pixels"))
            return 0;
        TFakeContext* c = static_cast<TFakeContext*>(context);
        // A negative count is treated as zero; converted directly to size_t it would ask for an
        // enormous array.
        c->Px = Copy(px, size_t(std::max(0, count)));
        c->Py = Copy(py, size_t(std::max(0, count)));
        return 1;
    }

    __attribute__((visibility("default"))) int32_t cuda_upload_modes(void* context, int32_t count, const double* modes)
    {
        if (!Step(context, "cuda_upload_modes"))
            return 0;
        TFakeContext* c = static_cast<TFakeContext*>(context);
        c->ModeCount = std::max(0, count);
        // The modes lie in one block of ModeCount times the number of active pixels, 75000 values
        // for 15 modes on 5000 pixels. cuda_set_active_pixels therefore has to come first.
        c->Modes = Copy(modes, size_t(c->ModeCount) * c->Px.size());
        return 1;
    }

    __attribute__((visibility("default"))) int32_t cuda_set_wavefront(void* context, const double* wavefront)
    {
        if (!Step(context, "cuda_set_wavefront"))
            return 0;
        TFakeContext* c = static_cast<TFakeContext*>(context);
        // Does not go through Copy, so null is not accepted here: the pointer must offer width
        // times height values.
        c->Wavefront.assign(wavefront, wavefront + size_t(c->Width) * size_t(c->Height));
        return 1;
    }

    __attribute__((visibility("default"))) int32_t cuda_get_wavefront(void* context, double* wavefront)
    {
        if (!Step(context, "cuda_get_wavefront"))
            return 0;
        const TFakeContext* c = static_cast<TFakeContext*>(context);
        // Writes as many values as the context holds, so the caller's array needs room for the
        // full map.
        std::copy(c->Wavefront.begin(), c->Wavefront.end(), wavefront);
        return 1;
    }

    __attribute__((visibility("default"))) int32_t cuda_evaluate_current(void*)
    {
        // The export can be looked up by name, but a call only records this text and reports
        // failure. The two exports below behave alike.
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
    // The loading program's search on the copies, else the start map kept and one pass reported.
    __attribute__((visibility("default"))) int32_t cuda_optimize(void* context,
                                                                 const roddier::TRoddierCudaOptimizeOptions* options,
                                                                 roddier::TRoddierCudaOptimizeResult* result)
    {
        // Both records carry their own size in bytes, which the caller must fill in. A mismatch
        // means the two sides disagree on the layout, so it is refused before any other field is
        // read or written.
        if (!options || options->Size != 80 || !result || result->Size != 144)
            return Fail("fake: record sizes differ");
        if (!Step(context, "cuda_optimize"))
            return 0;
        // RTLD_DEFAULT searches the symbols visible to the whole process. The program must export
        // the function dynamically; otherwise dlsym returns null and the fallback below runs.
        if (const auto search = reinterpret_cast<TFakeGpuSearch>(dlsym(RTLD_DEFAULT, "roddier_fake_gpu_search")))
        {
            TFakeContext* c = static_cast<TFakeContext*>(context);
            // Holds borrowed pointers into the context's vectors, with no copies. They last only
            // as long as the context and its uploads stay unchanged, so the search must not keep
            // them after it returns.
            TFakeGpuUpload u{};
            u.GridN = c->GridN;
            u.Width = c->Width;
            u.Height = c->Height;
            u.SampleCount = c->SampleCount;
            u.Subsamples = c->Subsamples;
            u.WavelengthNm = c->WavelengthNm;
            u.GridIndex = c->GridIndex.data();
            u.MapX0 = c->MapX0.data();
            u.MapY0 = c->MapY0.data();
            u.MapFracX = c->MapFracX.data();
            u.MapFracY = c->MapFracY.data();
            for (int32_t k = 0; k < 2; ++k)
            {
                const TFakePlane& p = c->Planes[k];
                u.Planes[k] = {p.DefocusPhase.data(), p.Index00.data(), p.Index10.data(), p.Index01.data(),
                               p.Index11.data(),      p.FracX.data(),   p.FracY.data()};
            }
            u.ObservedIntra = c->ObservedIntra.data();
            u.ObservedExtra = c->ObservedExtra.data();
            u.PixelCount = int32_t(c->Px.size());
            u.Px = c->Px.data();
            u.Py = c->Py.data();
            u.ModeCount = c->ModeCount;
            u.Modes = c->Modes.data();
            // Points at the context's own map, the same storage cuda_get_wavefront reads after the
            // search.
            u.Wavefront = c->Wavefront.data();
            // Starts all zero, so a search that fails without writing a reason still yields a
            // terminated, empty text. Fail copies it before the array goes out of scope.
            char error[256] = {};
            if (!search(&u, options, result, error, int32_t(sizeof error)))
                return Fail(error);
            return 1;
        }
        // Without a search the map stays untouched, and equal start and final objectives report
        // that nothing was gained. Fields not set here keep what the caller put in them.
        result->PassesDone = 1;
        result->Evaluations = 1;
        result->StartObjective = result->FinalObjective = 1;
        return 1;
    }
#endif

    __attribute__((visibility("default"))) int32_t cuda_get_context_memory(void* context, double* contextMiB,
                                                                           double* fftWorkMiB)
    {
        // A null context returns 0 without recording a text, so the last error still describes an
        // earlier call.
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
        // Any nonzero argument selects FP32 and is stored as 1, so reading it back gives only 0 or
        // 1.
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
        // Runs before the throw, so the caller has to cope with a changed floating-point state and
        // an exception leaving a C function in the same call.
        MessWithTheFpu();
#ifdef FAKE_FPU_MESS
        throw std::runtime_error("fake: the solve threw");
#endif
        if (Failing("roddier_sor_solve"))
        {
            // The reason goes into the caller's buffer, not into lastError, so cuda_get_last_error
            // does not report it.
            WriteText(buffer, length, "fake: roddier_sor_solve failed");
            return 0;
        }
        // SOR converges only for factors below 2, hence the upper limit: 2.1 becomes 1.995 and 0.5
        // becomes 1. A NaN becomes 1, because fmax returns its other operand.
        const double w = std::fmin(std::fmax(omega, 1.0), 1.995);
        // The range tests come first and stop the evaluation, so the mask is never read outside
        // the image.
        auto inside = [&](int32_t x, int32_t y)
        { return x >= 0 && y >= 0 && x < width && y < height && mask[size_t(y) * size_t(width) + size_t(x)] != 0; };
        // phi is both the start guess and the result. If maxIterations is below 1 it comes back
        // unchanged, with 0 iterations and a residual of 0.
        int32_t done = 0;
        double change = 0;
        for (int32_t it = 1; it <= maxIterations; ++it)
        {
            // With checkEvery 50 and maxIterations 120 the checks fall on 50, 100 and 120. The
            // test for a positive interval avoids a modulo by zero, and the last iteration is
            // checked in any case so that the result has its mean removed.
            const bool check = (checkEvery > 0 && it % checkEvery == 0) || it == maxIterations;
            double change2 = 0;
            // A sweep visits pixels whose x + y has the parity of colour: row 0 starts at x = 0
            // and row 1 at x = 1 for colour 0. All four neighbours have the other colour, so the
            // order within a sweep does not matter, and the second sweep already uses the values
            // of the first.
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
                                // Neighbours off the mask are left out of both the sum and the
                                // count, which amounts to a zero slope across the mask edge. A
                                // corner pixel with two neighbours inside is divided by 2, not 4.
                                s += phi[size_t(y + dy) * size_t(width) + size_t(x + dx)];
                                ++c;
                            }
                        // An isolated pixel has no neighbour to be tied to; skipping it avoids a
                        // division by zero and leaves its value to the mean removal.
                        if (c == 0)
                            continue;
                        double& v = phi[size_t(y) * size_t(width) + size_t(x)];
                        const double old = v;
                        // With w = 1.5, old = 2, s = 12, c = 4 and a source term of 4, this gives
                        // -0.5 * 2 + 1.5 * 8 / 4 = 2: a value that already satisfies its equation
                        // stays put, whatever w is.
                        v = (1 - w) * old + w * (s - scale * rhs[size_t(y) * size_t(width) + size_t(x)]) / c;
                        change2 += (v - old) * (v - old);
                    }
            done = it;
            if (!check)
                continue;
            // The equations fix only differences between pixels, so a constant can be added to phi
            // without changing them. Taking the mean out at the checks keeps that constant from
            // drifting.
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
            // Uses the sums taken before the subtraction, which does not alter the variance:
            // values 1 and 3 give a mean of 2 and 10 / 2 - 4 = 1.
            const double variance = n ? sum2 / double(n) - mean * mean : 0;
            // RMS change of this single iteration, relative to the RMS of the map about its mean:
            // a mean square change of 1e-8 at variance 1 gives 1e-4. A flat map has no scale to
            // compare with and counts as no change.
            change = variance > 0 ? std::sqrt(change2 / double(n) / variance) : 0;
            // A tolerance of zero or less disables the early stop, and all iterations run.
            if (stopTolerance > 0 && change < stopTolerance)
                break;
        }
        *iterations = done;
        *residual = change;
        // A solve that used up its iterations also ends here and returns 1; the caller judges
        // convergence from the residual.
        WriteText(buffer, length, "fake red-black SOR done");
        return 1;
    }
#endif
}

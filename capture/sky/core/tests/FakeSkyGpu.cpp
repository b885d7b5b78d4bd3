// A CPU stand-in for the sky-rendering GPU library, built by the tests as a shared library: the
// kss_ entry points with a plain star pass (Gaussian with separable weights, Moffat and kernel
// with 3 × 3 sub-samples) so that the binding can be driven without a GPU.
//
// Build-time variants: FAKE_ABI (what kss_abi_version returns), FAKE_SELFTEST_FAIL, FAKE_DEVICE.
// Run-time behaviour through fake_kss_control: "result" (returned by kss_render_stars without
// drawing when not 0), "delay_ms" (a slow device), "throw" (the call raises), "raise_fpe" (each
// call divides by zero, which traps unless the caller masked the exceptions). fake_kss_query
// reads "calls", "unmasked" (calls made with an exception unmasked) and "last_count".

#include <algorithm>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#ifndef FAKE_ABI
// A build replaces this with its own definition, for example to make kss_abi_version report a
// number the binding does not expect.
#define FAKE_ABI 1
#endif
#ifndef FAKE_DEVICE
#define FAKE_DEVICE "Fake Sky GPU"
#endif

// C linkage keeps the kss_ names unmangled, so they can be looked up by name, and default
// visibility exports them even when the library is built with hidden symbols.
#define KSS_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

struct TState
{
    // Rendering holds this for the counters alone and frees it before the delay, so fake_kss_query
    // can answer while a slow call is still running.
    std::mutex lock;
    int result = 0;
    double delayMs = 0;
    bool raise = false;
    bool raiseFpe = false;
    int calls = 0;
    int unmasked = 0;
    int lastCount = 0;
};

TState& State()
{
    // Built on first use and kept for the life of the library, so settings and counters carry over
    // from one call to the next.
    static TState state;
    return state;
}

double KernelValue(const double* cells, int size, int i, int j)
{
    // Cells outside the grid count as 0, which lets KernelAt interpolate across the border without
    // its own range check.
    if (i < 0 || j < 0 || i >= size || j >= size)
        return 0.0;
    return cells[size_t(j) * size + i];
}

double KernelAt(const double* cells, int size, double u, double v)
{
    // Floor, not truncation, keeps the fractions in [0, 1) left of the grid too: u = -0.25 gives i
    // = -1 and fu = 0.75, so cell 0 gets weight 0.75.
    const int i = int(std::floor(u)), j = int(std::floor(v));
    const double fu = u - i, fv = v - j;
    return (1 - fu) * (1 - fv) * KernelValue(cells, size, i, j) + fu * (1 - fv) * KernelValue(cells, size, i + 1, j) +
           (1 - fu) * fv * KernelValue(cells, size, i, j + 1) + fu * fv * KernelValue(cells, size, i + 1, j + 1);
}

double SubSampled(int mode, double px, double py, double cx, double cy, double alpha2, double beta, const double* cells,
                  int size, double step)
{
    double sum = 0;
    for (int oy = -1; oy <= 1; ++oy)
        for (int ox = -1; ox <= 1; ++ox)
        {
            // The offsets -1/3, 0 and 1/3 are the centres of the nine equal squares that make up
            // the pixel.
            const double sx = px + ox / 3.0, sy = py + oy / 3.0;
            if (mode == 1)
                sum += std::pow(1 + ((sx - cx) * (sx - cx) + (sy - cy) * (sy - cy)) / alpha2, -beta);
            else
                sum += KernelAt(cells, size, (sx - cx) / step + size / 2, (sy - cy) / step + size / 2);
        }
    // This factor makes the Moffat profile integrate to 1 over the plane, which needs beta above
    // 1.
    if (mode == 1)
        return sum / 9.0 * (beta - 1) / (M_PI * alpha2);
    // A cell is step pixels wide, so the value per cell becomes a value per pixel: with step 0.5 a
    // pixel covers four cells and the mean is multiplied by 4.
    return sum / 9.0 / (step * step);
}

} // namespace

KSS_EXPORT int32_t kss_abi_version()
{
    return FAKE_ABI;
}

KSS_EXPORT int32_t kss_self_test(char* buffer, int32_t size, int32_t* extra)
{
    // Cleared before the variants part, so a failing self-test sets it as well while leaving the
    // buffer untouched.
    if (extra)
        *extra = 0;
#ifdef FAKE_SELFTEST_FAIL
    (void)buffer;
    (void)size;
    return 0;
#else
    if (buffer && size > 0)
    {
        std::strncpy(buffer, FAKE_DEVICE, size_t(size) - 1);
        // strncpy adds no terminator when the name fills the space: with size 5 the buffer holds
        // "Fake" and this zero.
        buffer[size - 1] = '\0';
    }
    return 1;
#endif
}

KSS_EXPORT int32_t kss_render_stars(int32_t width, int32_t height, float* image, int32_t count, const double* stars,
                                    int32_t mode, const double* cells, int32_t size, double twoSigma2, double alpha2,
                                    double beta, double radius, double step)
{
    TState& s = State();
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.calls++;
        s.lastCount = count;
        // fegetexcept returns the exceptions that trap in the calling thread; 0 means that all of
        // them are masked.
        if (fegetexcept() != 0)
            s.unmasked++;
    }
    if (s.raiseFpe)
    {
        // Volatile keeps the compiler from working out the division itself, so it really happens
        // at run time.
        volatile double zero = 0.0;
        volatile double r = 1.0 / zero;
        (void)r;
    }
    if (s.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(int64_t(s.delayMs * 1000)));
    if (s.raise)
        throw std::runtime_error("fake device lost");
    // The call is already counted here, but the image has not been touched.
    if (s.result != 0)
        return s.result;
    for (int32_t n = 0; n < count; ++n)
    {
        const double x = stars[3 * n], y = stars[3 * n + 1], flux = stars[3 * n + 2];
        // The box is clipped to the image; a star wholly outside leaves i0 above i1 or j0 above
        // j1, and nothing is drawn. For x = 10.4 and radius 3 the columns run from 7 to 14.
        const int i0 = std::max(0, int(std::floor(x - radius))), i1 = std::min(width - 1, int(std::ceil(x + radius)));
        const int j0 = std::max(0, int(std::floor(y - radius))), j1 = std::min(height - 1, int(std::ceil(y + radius)));
        for (int j = j0; j <= j1; ++j)
            for (int i = i0; i <= i1; ++i)
            {
                double v;
                if (mode == 0)
                {
                    const double peak = flux / (M_PI * twoSigma2);
                    const double wy = std::exp(-(j - y) * (j - y) / twoSigma2);
                    // The row weight does not depend on i, so a faint row is skipped at each of
                    // its pixels.
                    if (peak * wy < 0.001)
                        continue;
                    v = peak * wy * std::exp(-(i - x) * (i - x) / twoSigma2);
                }
                else
                    v = flux * SubSampled(mode, i, j, x, y, alpha2, beta, cells, size, step);
                // Adding lets overlapping stars sum up and keeps what the caller had in the image.
                image[size_t(j) * width + i] += float(v);
            }
    }
    return 0;
}

KSS_EXPORT void fake_kss_control(const char* key, double value)
{
    TState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    const std::string k = key;
    if (k == "result")
        s.result = int(value);
    else if (k == "delay_ms")
        s.delayMs = value;
    else if (k == "throw")
        s.raise = value != 0;
    else if (k == "raise_fpe")
        s.raiseFpe = value != 0;
    else if (k == "reset")
        s.calls = s.unmasked = s.lastCount = 0;
}

KSS_EXPORT double fake_kss_query(const char* key)
{
    TState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    const std::string k = key;
    if (k == "calls")
        return s.calls;
    if (k == "unmasked")
        return s.unmasked;
    if (k == "last_count")
        return s.lastCount;
    // An unknown key gives -1, a value the counters do not reach by counting up from 0.
    return -1;
}

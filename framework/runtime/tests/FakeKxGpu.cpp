// A CPU stand-in for the GPU compute library, built by the tests as a shared library. It answers
// the kx_ entry points with a plain C++ FFT (radix 2 for powers of two, a direct sum otherwise)
// so that the binding and the FFT service's GPU route can be driven without a GPU.
//
// Build-time variants (compile definitions): FAKE_ABI (the version kx_abi_version returns),
// FAKE_SELFTEST_FAIL, FAKE_NO_SELFTEST (export left out), FAKE_NO_PRECISION, FAKE_NO_PROJECT,
// FAKE_SINGLE (kx_get_precision says single precision), FAKE_DEVICE (the device name).
// Run-time behaviour through fake_kx_control: "error_code" (returned by kx_fft2d and
// kx_fft_project), "delay_ms" (a slow device), "memo" (a fast device: an input seen before is
// answered from memory), "any_size" (kx_fft_supported accepts every length), "raise_fpe" (each
// transform divides by zero, which traps unless the caller masked the exceptions).

#include <cfenv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#ifndef FAKE_ABI
#define FAKE_ABI 1
#endif
#ifndef FAKE_DEVICE
#define FAKE_DEVICE "Fake GPU"
#endif

#define KX_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

struct TState
{
    std::mutex lock;
    int errorCode = 0;
    double delayMs = 0;
    bool memo = false;
    bool anySize = false;
    bool raiseFpe = false;
    int unmaskedCalls = 0;
    int fftCalls = 0;
    int projectCalls = 0;
    int memoHits = 0;
    std::string lastError;
    // key -> (input, output)
    std::map<std::tuple<int, int, int, int, int>, std::pair<std::vector<double>, std::vector<double>>> memory;
};

TState& State()
{
    static TState state;
    return state;
}

// Every entry point notes whether the caller left a floating-point exception unmasked.
void NoteCall()
{
    if (fegetexcept() != 0)
        State().unmaskedCalls++;
}

void CopyText(char* buffer, int32_t size, const std::string& text)
{
    if (!buffer || size <= 0)
        return;
    std::strncpy(buffer, text.c_str(), size_t(size) - 1);
    buffer[size - 1] = '\0';
}

bool IsPow2(int n)
{
    return n >= 1 && (n & (n - 1)) == 0;
}

// One line of n complex values with stride `stride` in interleaved storage.
void Line(double* data, int n, int stride, bool inverse, std::vector<double>& scratch)
{
    const double sign = inverse ? 1.0 : -1.0;
    scratch.assign(size_t(2 * n), 0.0);
    if (IsPow2(n))
    {
        for (int i = 0; i < n; ++i)
        {
            int r = 0;
            for (int b = 1, v = i; b < n; b <<= 1, v >>= 1)
                r = (r << 1) | (v & 1);
            scratch[2 * r] = data[size_t(i) * stride * 2];
            scratch[2 * r + 1] = data[size_t(i) * stride * 2 + 1];
        }
        for (int len = 2; len <= n; len <<= 1)
        {
            const int half = len / 2;
            for (int k = 0; k < half; ++k)
            {
                const double a = sign * 2.0 * M_PI * k / len;
                const double wr = std::cos(a), wi = std::sin(a);
                for (int s = 0; s < n; s += len)
                {
                    double* u = &scratch[2 * (s + k)];
                    double* v = &scratch[2 * (s + k + half)];
                    const double tr = v[0] * wr - v[1] * wi, ti = v[0] * wi + v[1] * wr;
                    v[0] = u[0] - tr;
                    v[1] = u[1] - ti;
                    u[0] += tr;
                    u[1] += ti;
                }
            }
        }
    }
    else
    {
        for (int k = 0; k < n; ++k)
        {
            double sr = 0, si = 0;
            for (int j = 0; j < n; ++j)
            {
                const double a = sign * 2.0 * M_PI * double((int64_t(j) * k) % n) / n;
                const double xr = data[size_t(j) * stride * 2], xi = data[size_t(j) * stride * 2 + 1];
                sr += xr * std::cos(a) - xi * std::sin(a);
                si += xr * std::sin(a) + xi * std::cos(a);
            }
            scratch[2 * k] = sr;
            scratch[2 * k + 1] = si;
        }
    }
    for (int i = 0; i < n; ++i)
    {
        data[size_t(i) * stride * 2] = scratch[2 * i];
        data[size_t(i) * stride * 2 + 1] = scratch[2 * i + 1];
    }
}

void Fft2D(int w, int h, bool inverse, double* data)
{
    std::vector<double> scratch;
    for (int y = 0; y < h; ++y)
        Line(data + size_t(2) * y * w, w, 1, inverse, scratch);
    for (int x = 0; x < w; ++x)
        Line(data + size_t(2) * x, h, w, inverse, scratch);
    if (inverse)
    {
        const double s = 1.0 / (double(w) * h);
        for (size_t i = 0; i < size_t(2) * w * h; ++i)
            data[i] *= s;
    }
}

[[maybe_unused]] void Project(int w, int h, int iterations, int flags, double* data, const double* weights,
                              const double* known, const uint8_t* mask)
{
    const size_t n = size_t(w) * h;
    for (int it = 1; it <= iterations; ++it)
    {
        Fft2D(w, h, false, data);
        for (size_t i = 0; i < n; ++i)
        {
            data[2 * i] *= weights[i];
            data[2 * i + 1] *= weights[i];
        }
        Fft2D(w, h, true, data);
        if ((flags & 2) && it == iterations)
            break;
        for (size_t i = 0; i < n; ++i)
        {
            if (flags & 1)
                data[2 * i + 1] = 0;
            if (mask[i])
            {
                data[2 * i] = known[2 * i];
                data[2 * i + 1] = known[2 * i + 1];
            }
        }
    }
}

// Common wrapper of the two transforms: delay, forced error, memory of earlier answers.
template <class F> int32_t Run(std::tuple<int, int, int, int, int> key, double* data, size_t count, F compute)
{
    TState& s = State();
    int delay;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        NoteCall();
        if (s.raiseFpe)
        {
            volatile double zero = 0.0;
            volatile double r = 1.0 / zero;
            (void)r;
        }
        if (s.errorCode != 0)
        {
            s.lastError = "fake failure";
            return s.errorCode;
        }
        if (s.memo)
        {
            auto it = s.memory.find(key);
            if (it != s.memory.end() && std::memcmp(it->second.first.data(), data, count * sizeof(double)) == 0)
            {
                std::memcpy(data, it->second.second.data(), count * sizeof(double));
                s.memoHits++;
                return 0;
            }
        }
        delay = int(s.delayMs);
    }
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::vector<double> input;
    if (s.memo)
        input.assign(data, data + count);
    compute();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.memo)
        s.memory[key] = {std::move(input), std::vector<double>(data, data + count)};
    return 0;
}

} // namespace

KX_EXPORT int32_t kx_abi_version()
{
    NoteCall();
    return FAKE_ABI;
}

#ifndef FAKE_NO_SELFTEST
KX_EXPORT int32_t kx_self_test(char* buffer, int32_t size, int32_t* extra)
{
    NoteCall();
    if (extra)
        *extra = 42; // the caller never reads it
#ifdef FAKE_SELFTEST_FAIL
    (void)buffer;
    (void)size;
    State().lastError = "no device";
    return 0;
#else
    CopyText(buffer, size, FAKE_DEVICE);
    return 1;
#endif
}
#endif

KX_EXPORT void kx_last_error(char* buffer, int32_t size)
{
    NoteCall();
    std::lock_guard<std::mutex> hold(State().lock);
    CopyText(buffer, size, State().lastError);
}

KX_EXPORT int32_t kx_fft_supported(int32_t n)
{
    NoteCall();
    return (State().anySize ? n >= 1 : IsPow2(n)) ? 1 : 0;
}

KX_EXPORT int32_t kx_fft2d(int32_t width, int32_t height, uint8_t inverse, double* data)
{
    {
        std::lock_guard<std::mutex> hold(State().lock);
        State().fftCalls++;
    }
    return Run({0, width, height, inverse, 0}, data, size_t(2) * width * height,
               [&] { Fft2D(width, height, inverse != 0, data); });
}

#ifndef FAKE_NO_PROJECT
KX_EXPORT int32_t kx_fft_project(int32_t width, int32_t height, int32_t iterations, int32_t flags, double* data,
                                 const double* weights, const double* known, const uint8_t* mask)
{
    {
        std::lock_guard<std::mutex> hold(State().lock);
        State().projectCalls++;
    }
    return Run({1, width, height, iterations, flags}, data, size_t(2) * width * height,
               [&] { Project(width, height, iterations, flags, data, weights, known, mask); });
}
#endif

#ifndef FAKE_NO_PRECISION
KX_EXPORT int32_t kx_get_precision()
{
    NoteCall();
#ifdef FAKE_SINGLE
    return 1;
#else
    return 0;
#endif
}
#endif

// Test controls, not part of the library's interface.
KX_EXPORT void fake_kx_control(const char* key, double value)
{
    TState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    const std::string k = key;
    if (k == "error_code")
        s.errorCode = int(value);
    else if (k == "delay_ms")
        s.delayMs = value;
    else if (k == "memo")
        s.memo = value != 0;
    else if (k == "any_size")
        s.anySize = value != 0;
    else if (k == "raise_fpe")
        s.raiseFpe = value != 0;
    else if (k == "reset_counts")
        s.unmaskedCalls = s.fftCalls = s.projectCalls = s.memoHits = 0;
}

KX_EXPORT double fake_kx_query(const char* key)
{
    TState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    const std::string k = key;
    if (k == "unmasked_calls")
        return s.unmaskedCalls;
    if (k == "fft_calls")
        return s.fftCalls;
    if (k == "project_calls")
        return s.projectCalls;
    if (k == "memo_hits")
        return s.memoHits;
    return -1;
}

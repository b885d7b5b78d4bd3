// The multi-plane entry points of a fake Roddier GPU library for the tests: a CPU implementation
// written from the calling convention of the mp_ exports only (its own radix-2 transform, its own
// sampling from the 15 geometry values), linked beside the fake's context exports. Variants by
// compile definitions:
//   FAKE_MP_ABI n        mp_get_abi_version answers n (default 1)
//   FAKE_MP_NO_PROJECT   no mp_project (the modal path is then unavailable)
//   FAKE_MP_NO_FORWARD   no mp_forward (a required export missing)
// Switches read from the environment at every call:
//   FAKE_MP_FAIL         "all", an entry point's name, or "name:k" (its k-th call since
//                        fake_mp_reset) fails
//   FAKE_MP_FP32 = 1     mp_get_precision answers 1
//   FAKE_MP_NAN = 1      mp_forward writes NaN
//   FAKE_MP_LONG_ERROR=1 mp_get_last_error writes 600 bytes without a terminating zero
//   FAKE_MP_NULL_CREATE=1 mp_create returns a null handle
// Every entry point raises division-by-zero, overflow and invalid before it returns.
// Test hooks: fake_mp_reset (counters to zero), fake_mp_calls (calls of one entry point),
// fake_mp_live (contexts not destroyed).

#include <cfenv>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#ifndef FAKE_MP_ABI
#define FAKE_MP_ABI 1
#endif

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

using TComplex = std::complex<double>;

// One text is shared by all contexts. A successful call does not clear it, so it describes the
// latest failure until the next one or fake_mp_reset.
std::string mpError = "fake: nothing failed";
std::map<std::string, int32_t> calls;
int32_t live = 0;

// Only the exact value "1" turns a switch on; "0", "true" or an unset variable leave it off.
bool Switch(const char* name)
{
    const char* v = std::getenv(name);
    return v != nullptr && std::strcmp(v, "1") == 0;
}

// Counts the call, messes with the floating-point flags and answers whether it must fail.
bool Enter(const char* name, bool canFail = true)
{
    // These flags are sticky, so they are still set when the entry point returns, whatever its own
    // arithmetic did.
    std::feraiseexcept(FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID);
    // Counting comes before the failure test, so the first call has k = 1 and failed calls count
    // too. With FAKE_MP_FAIL=mp_forward:2 the first call passes, the second fails and the third
    // passes.
    const int32_t k = ++calls[name];
    const char* fail = std::getenv("FAKE_MP_FAIL");
    // Callers that pass canFail = false leave here even under "all", but their call has been
    // counted and the flags raised.
    if (!canFail || fail == nullptr || *fail == 0)
        return false;
    const std::string f = fail;
    const bool failing = f == "all" || f == name || f == std::string(name) + ":" + std::to_string(k);
    if (failing)
        mpError = std::string("fake: ") + name + " failed at call " + std::to_string(k);
    return failing;
}

// A Width of 0 marks a plane that mp_set_plane has not filled yet; ValidPlane refuses it.
struct TPlane
{
    int32_t Width = 0, Height = 0, Sub = 1;
    // Sample uses 0 and 1 as the centre, 2 and 3 as pixel steps, 4 and 5 as the rotation pair
    // (only when 10 is nonzero), 6 and 7 as flips and 8 as the grid step. Value 9 scales the
    // image, and 11 to 14 turn grid derivatives into the centre gradients.
    double G[15] = {};
    std::vector<double> Defocus;
};

// State behind one handle. Opd comes from mp_set_opd or mp_set_coefficients, mp_forward turns it
// into Field and Spectrum for one plane, and one adjoint call uses these up. mp_adjoint hands the
// OPD gradient out directly, while mp_adjoint_acc adds it to Accumulated for mp_project.
struct TContext
{
    int32_t N = 0, P = 0;
    // Row-major cell of the N x N grid for each of the P pupil points; cells not listed stay zero
    // before the transform.
    std::vector<int32_t> Index;
    std::vector<double> Amplitude;
    double WavelengthNm = 0;
    std::vector<TPlane> Planes;
    std::vector<double> Opd;
    int32_t ModeCount = 0;
    // Mode by mode: the value of mode k at point j is at k * P + j.
    std::vector<double> Modes;
    std::vector<double> Accumulated;
    // Of the last forward.
    int32_t Kept = -1;
    std::vector<TComplex> Field, Spectrum;
};

// In-place transform of n elements that lie stride apart, without normalisation. n must be a power
// of two, which mp_create enforces.
void Fft1(TComplex* a, int32_t n, int32_t stride, const std::vector<TComplex>& twiddle)
{
    // Bit-reversal order: j is a counter that carries from the top bit down. For n = 8, i = 1, 2,
    // 3 gives j = 4, 2, 6.
    for (int32_t i = 1, j = 0; i < n; ++i)
    {
        int32_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        // Swapping only when i < j treats each pair once; otherwise i = 4 would undo the swap made
        // at i = 1.
        if (i < j)
            std::swap(a[size_t(i) * stride], a[size_t(j) * stride]);
    }
    for (int32_t len = 2; len <= n; len <<= 1)
        for (int32_t i = 0; i < n; i += len)
            for (int32_t k = 0; k < len / 2; ++k)
            {
                // The table is made for length n, so shorter butterflies step through it: with n =
                // 8 and len = 4 they use entries 0 and 2.
                const TComplex w = twiddle[size_t(k) * size_t(n / len)];
                TComplex& x = a[size_t(i + k) * stride];
                TComplex& y = a[size_t(i + k + len / 2) * stride];
                const TComplex t = w * y;
                // x and y refer to the array itself, so y has to be written while x still holds
                // its old value.
                y = x - t;
                x = x + t;
            }
}

// Rows first, then columns. As no factor is applied, the +1 transform is the exact adjoint of the
// -1 transform and not its inverse: running both multiplies the data by n * n.
void Fft2(std::vector<TComplex>& a, int32_t n, double sign)
{
    std::vector<TComplex> twiddle(size_t(n / 2));
    for (int32_t k = 0; k < n / 2; ++k)
        twiddle[size_t(k)] = std::polar(1.0, sign * 2 * std::numbers::pi * k / n);
    for (int32_t r = 0; r < n; ++r)
        Fft1(a.data() + size_t(r) * n, n, 1, twiddle);
    for (int32_t c = 0; c < n; ++c)
        Fft1(a.data() + c, n, n, twiddle);
}

int32_t Wrap(int64_t k, int32_t n)
{
    // The remainder in C++ keeps the sign of k, hence the second step: for n = 256, k = -3 gives
    // -3, then 253.
    return int32_t(((k % n) + n) % n);
}

// One sub-sample's four grid indices and fractions, from the geometry values.
void Sample(const TContext& c, const TPlane& p, int32_t row, int32_t col, int32_t a, int32_t b, int32_t idx[4],
            double& tx, double& ty)
{
    const double* g = p.G;
    // Sub-samples lie symmetrically about the pixel centre, which has the integer coordinate: Sub
    // = 2 gives offsets -0.25 and +0.25, Sub = 1 gives 0.
    double x = (col + (b + 0.5) / p.Sub - 0.5 - g[0]) * g[2];
    double y = (row + (a + 0.5) / p.Sub - 0.5 - g[1]) * g[3];
    // Flips act before the rotation; the other order would turn a flipped plane the wrong way.
    if (g[6] != 0)
        x = -x;
    if (g[7] != 0)
        y = -y;
    double u = x, v = y;
    if (g[10] != 0)
    {
        u = x * g[4] - y * g[5];
        v = x * g[5] + y * g[4];
    }
    const double fx = -u / g[8];
    const double fy = -v / g[8];
    // Rounding down keeps the fractions from going negative: fx = -2.25 gives ix = -3 and tx =
    // 0.75, so the neighbours are columns N - 3 and N - 2.
    const double ix = std::floor(fx), iy = std::floor(fy);
    tx = fx - ix;
    ty = fy - iy;
    // Reducing by N while still in floating point keeps the conversion to an integer in range for
    // distant samples. The result may be negative, which Wrap corrects.
    const int64_t kx = int64_t(std::fmod(ix, double(c.N))), ky = int64_t(std::fmod(iy, double(c.N)));
    // Order of the neighbours: base, next column, next row, both. The grid is periodic, so column
    // 0 follows column N - 1.
    idx[0] = Wrap(ky, c.N) * c.N + Wrap(kx, c.N);
    idx[1] = Wrap(ky, c.N) * c.N + Wrap(kx + 1, c.N);
    idx[2] = Wrap(ky + 1, c.N) * c.N + Wrap(kx, c.N);
    idx[3] = Wrap(ky + 1, c.N) * c.N + Wrap(kx + 1, c.N);
}

int32_t Fail()
{
    return 0;
}

bool ValidPlane(const TContext* c, int32_t plane)
{
    if (c == nullptr || plane < 0 || plane >= int32_t(c->Planes.size()) || c->Planes[size_t(plane)].Width == 0)
    {
        mpError = "fake: no such plane";
        return false;
    }
    return true;
}

// The gradient of sum G * I with respect to the uploaded OPD values of the kept plane, and the
// two centre gradients.
bool OpdGradient(TContext& c, int32_t plane, const double* gradient, std::vector<double>& out, double& gx, double& gy)
{
    // The adjoint needs the Field and Spectrum of this very plane, so mp_forward must have run for
    // it last.
    if (!ValidPlane(&c, plane) || c.Kept != plane)
    {
        mpError = "fake: adjoint of a plane that was not simulated last";
        return false;
    }
    const TPlane& p = c.Planes[size_t(plane)];
    const size_t n2 = size_t(c.N) * size_t(c.N);
    std::vector<double> weight(n2, 0.0);
    gx = gy = 0;
    // The same factor as in mp_forward, sub-sample average times G[9], so that the gradient
    // matches the image.
    const double scale = p.G[9] / (double(p.Sub) * p.Sub);
    for (int32_t r = 0; r < p.Height; ++r)
        for (int32_t col = 0; col < p.Width; ++col)
        {
            const double w = gradient[size_t(r) * p.Width + col] * scale;
            if (w == 0)
                continue;
            for (int32_t a = 0; a < p.Sub; ++a)
                for (int32_t b = 0; b < p.Sub; ++b)
                {
                    int32_t idx[4];
                    double tx = 0, ty = 0;
                    Sample(c, p, r, col, a, b, idx, tx, ty);
                    // Transpose of the interpolation in mp_forward: what was read with these four
                    // weights is now spread with them. For tx = 0.25 and ty = 0.5 the shares of w
                    // are 0.375, 0.125, 0.375 and 0.125.
                    weight[size_t(idx[0])] += w * (1 - tx) * (1 - ty);
                    weight[size_t(idx[1])] += w * tx * (1 - ty);
                    weight[size_t(idx[2])] += w * (1 - tx) * ty;
                    weight[size_t(idx[3])] += w * tx * ty;
                    const double i00 = std::norm(c.Spectrum[size_t(idx[0])]);
                    const double i10 = std::norm(c.Spectrum[size_t(idx[1])]);
                    const double i01 = std::norm(c.Spectrum[size_t(idx[2])]);
                    const double i11 = std::norm(c.Spectrum[size_t(idx[3])]);
                    // Derivatives of the interpolated intensity with respect to tx and ty; G[11]
                    // to G[14] then convert them to the two centre directions.
                    const double dfx = (1 - ty) * (i10 - i00) + ty * (i11 - i01);
                    const double dfy = (1 - tx) * (i01 - i00) + tx * (i11 - i10);
                    gx += w * (dfx * p.G[11] + dfy * p.G[12]);
                    gy += w * (dfx * p.G[13] + dfy * p.G[14]);
                }
        }
    std::vector<TComplex> buffer(n2);
    // The derivative of |S|^2 brings in S itself; the factor 2 follows in the last step below.
    for (size_t e = 0; e < n2; ++e)
        buffer[e] = weight[e] * c.Spectrum[e];
    Fft2(buffer, c.N, +1);
    const double k = 2 * std::numbers::pi / c.WavelengthNm;
    out.assign(size_t(c.P), 0.0);
    // A change of the OPD turns the field by i * k * Field, which makes the real part of the chain
    // rule an imaginary part here.
    for (int32_t j = 0; j < c.P; ++j)
        out[size_t(j)] = 2 * k * (std::conj(c.Field[size_t(j)]) * buffer[size_t(c.Index[size_t(j)])]).imag();
    // One forward serves one adjoint: a second adjoint fails until mp_forward runs again.
    c.Kept = -1;
    return true;
}

} // namespace

FAKE_EXPORT int32_t mp_get_abi_version()
{
    Enter("mp_get_abi_version", false);
    return FAKE_MP_ABI;
}

FAKE_EXPORT void mp_get_last_error(void*, char* buffer, int32_t length)
{
    Enter("mp_get_last_error", false);
    if (buffer == nullptr || length <= 0)
        return;
    if (Switch("FAKE_MP_LONG_ERROR"))
    {
        std::memset(buffer, 'E', 600); // beyond the length it was given, and no zero
        return;
    }
    // Longer messages are cut: a length of 8 takes seven characters, and the next line adds the
    // zero that strncpy leaves out in that case.
    std::strncpy(buffer, mpError.c_str(), size_t(length) - 1);
    buffer[length - 1] = 0;
}

FAKE_EXPORT void* mp_create(int32_t n, int32_t points, const int32_t* index, const double* amplitude, int32_t planes,
                            double wavelengthNm)
{
    if (Enter("mp_create") || Switch("FAKE_MP_NULL_CREATE"))
        return nullptr;
    // A power of two shares no bit with its predecessor: 256 & 255 is 0, but 96 & 95 is 64.
    // Writing !(wavelengthNm > 0) also refuses NaN.
    if (n < 2 || (n & (n - 1)) != 0 || points < 0 || planes < 1 || !(wavelengthNm > 0))
    {
        mpError = "fake: the grid must be a power of two";
        return nullptr;
    }
    // The caller owns the context through the raw handle and gives it back to mp_destroy. The
    // index and amplitude arrays are copied, so they need not outlive this call.
    TContext* c = new TContext;
    c->N = n;
    c->P = points;
    c->Index.assign(index, index + points);
    c->Amplitude.assign(amplitude, amplitude + points);
    c->WavelengthNm = wavelengthNm;
    c->Planes.resize(size_t(planes));
    c->Opd.assign(size_t(points), 0.0);
    ++live;
    return c;
}

FAKE_EXPORT void mp_destroy(void* handle)
{
    Enter("mp_destroy", false);
    if (handle != nullptr)
        --live;
    delete static_cast<TContext*>(handle);
}

FAKE_EXPORT int32_t mp_set_plane(void* handle, int32_t plane, int32_t width, int32_t height, int32_t sub,
                                 const double* geometry, const double* defocus)
{
    if (Enter("mp_set_plane"))
        return Fail();
    TContext* c = static_cast<TContext*>(handle);
    if (c == nullptr || plane < 0 || plane >= int32_t(c->Planes.size()) || width < 1 || height < 1 || sub < 1)
    {
        mpError = "fake: mp_set_plane arguments";
        return 0;
    }
    TPlane& p = c->Planes[size_t(plane)];
    // A null defocus means "keep the stored one", which lets the geometry change alone; a plane's
    // first call has none to keep.
    if (defocus == nullptr && p.Defocus.empty())
    {
        mpError = "fake: no defocus given for a new plane";
        return 0;
    }
    p.Width = width;
    p.Height = height;
    p.Sub = sub;
    std::memcpy(p.G, geometry, sizeof p.G);
    if (defocus != nullptr)
        p.Defocus.assign(defocus, defocus + c->P);
    // The kept forward was sampled with the old geometry, so an adjoint with the new one would not
    // belong to its image.
    if (c->Kept == plane)
        c->Kept = -1;
    return 1;
}

FAKE_EXPORT int32_t mp_set_opd(void* handle, const double* opd)
{
    if (Enter("mp_set_opd"))
        return Fail();
    TContext* c = static_cast<TContext*>(handle);
    // Kept stays as it is, because the adjoint works from the stored Field and Spectrum and does
    // not read Opd.
    c->Opd.assign(opd, opd + c->P);
    return 1;
}

#ifndef FAKE_MP_NO_FORWARD
FAKE_EXPORT int32_t mp_forward(void* handle, int32_t plane, double* image)
{
    if (Enter("mp_forward"))
        return Fail();
    TContext* c = static_cast<TContext*>(handle);
    if (!ValidPlane(c, plane))
        return 0;
    const TPlane& p = c->Planes[size_t(plane)];
    const size_t n2 = size_t(c->N) * size_t(c->N);
    // Spectrum still holds the previous result, and the loop below writes only the pupil cells, so
    // the rest must be cleared first.
    c->Spectrum.assign(n2, TComplex(0, 0));
    c->Field.resize(size_t(c->P));
    const double k = 2 * std::numbers::pi / c->WavelengthNm;
    for (int32_t j = 0; j < c->P; ++j)
    {
        // OPD and defocus share the unit of the wavelength: at 550, a sum of 275 is half a wave
        // and gives a phase of pi.
        const double phase = k * (c->Opd[size_t(j)] + p.Defocus[size_t(j)]);
        const TComplex v(c->Amplitude[size_t(j)] * std::cos(phase), c->Amplitude[size_t(j)] * std::sin(phase));
        // Field keeps its own copy because the transform overwrites Spectrum.
        c->Field[size_t(j)] = v;
        c->Spectrum[size_t(c->Index[size_t(j)])] = v;
    }
    Fft2(c->Spectrum, c->N, -1);
    const bool nan = Switch("FAKE_MP_NAN");
    for (int32_t r = 0; r < p.Height; ++r)
        for (int32_t col = 0; col < p.Width; ++col)
        {
            double sum = 0;
            for (int32_t a = 0; a < p.Sub; ++a)
                for (int32_t b = 0; b < p.Sub; ++b)
                {
                    int32_t idx[4];
                    double tx = 0, ty = 0;
                    Sample(*c, p, r, col, a, b, idx, tx, ty);
                    const double i00 = std::norm(c->Spectrum[size_t(idx[0])]);
                    const double i10 = std::norm(c->Spectrum[size_t(idx[1])]);
                    const double i01 = std::norm(c->Spectrum[size_t(idx[2])]);
                    const double i11 = std::norm(c->Spectrum[size_t(idx[3])]);
                    sum += (1 - ty) * ((1 - tx) * i00 + tx * i10) + ty * ((1 - tx) * i01 + tx * i11);
                }
            // The NaN switch changes only the image; the plane is still kept, so an adjoint can
            // follow.
            image[size_t(r) * p.Width + col] = nan ? std::nan("") : sum / (double(p.Sub) * p.Sub) * p.G[9];
        }
    c->Kept = plane;
    return 1;
}
#endif

FAKE_EXPORT int32_t mp_adjoint(void* handle, int32_t plane, const double* gradient, double* opdGradient, double* gx,
                               double* gy)
{
    if (Enter("mp_adjoint"))
        return Fail();
    TContext* c = static_cast<TContext*>(handle);
    std::vector<double> out;
    if (c == nullptr || !OpdGradient(*c, plane, gradient, out, *gx, *gy))
        return 0;
    // Copied only after success, so a failed call leaves opdGradient untouched.
    for (int32_t j = 0; j < c->P; ++j)
        opdGradient[j] = out[size_t(j)];
    return 1;
}

FAKE_EXPORT int32_t mp_get_precision(void*)
{
    Enter("mp_get_precision", false);
    return Switch("FAKE_MP_FP32") ? 1 : 0;
}

FAKE_EXPORT int32_t mp_set_modes(void* handle, int32_t modes, const double* table)
{
    if (Enter("mp_set_modes"))
        return Fail();
    TContext* c = static_cast<TContext*>(handle);
    c->ModeCount = modes;
    c->Modes.assign(table, table + size_t(modes) * size_t(c->P));
    // New modes start with empty sums; anything accumulated for the old table is dropped.
    c->Accumulated.assign(size_t(modes), 0.0);
    return 1;
}

FAKE_EXPORT int32_t mp_set_coefficients(void* handle, const double* coefficients, double ratio)
{
    if (Enter("mp_set_coefficients"))
        return Fail();
    TContext* c = static_cast<TContext*>(handle);
    for (int32_t j = 0; j < c->P; ++j)
    {
        double v = 0;
        for (int32_t k = 0; k < c->ModeCount; ++k)
            v += coefficients[k] * c->Modes[size_t(k) * size_t(c->P) + size_t(j)];
        // Replaces the OPD rather than adding to it. Coefficients 30 and -20 on mode values 0.5
        // and 1 sum to -5, and a ratio of 2 stores -10.
        c->Opd[size_t(j)] = ratio * v;
    }
    return 1;
}

FAKE_EXPORT int32_t mp_adjoint_acc(void* handle, int32_t plane, const double* gradient, double* gx, double* gy,
                                   double ratio)
{
    if (Enter("mp_adjoint_acc"))
        return Fail();
    TContext* c = static_cast<TContext*>(handle);
    std::vector<double> out;
    if (c == nullptr || !OpdGradient(*c, plane, gradient, out, *gx, *gy))
        return 0;
    for (int32_t k = 0; k < c->ModeCount; ++k)
    {
        double s = 0;
        for (int32_t j = 0; j < c->P; ++j)
            s += out[size_t(j)] * c->Modes[size_t(k) * size_t(c->P) + size_t(j)];
        // Transpose of mp_set_coefficients, with the ratio applied again. The sums grow over
        // calls, so planes can be handled in turn, each forward followed by its adjoint; gx and gy
        // are overwritten each time.
        c->Accumulated[size_t(k)] += ratio * s;
    }
    return 1;
}

#ifndef FAKE_MP_NO_PROJECT
FAKE_EXPORT int32_t mp_project(void* handle, double* gradient)
{
    if (Enter("mp_project"))
        return Fail();
    TContext* c = static_cast<TContext*>(handle);
    for (int32_t k = 0; k < c->ModeCount; ++k)
    {
        gradient[k] = c->Accumulated[size_t(k)];
        // Reading empties the sums, so the next round of mp_adjoint_acc calls starts from zero.
        c->Accumulated[size_t(k)] = 0;
    }
    return 1;
}
#endif

FAKE_EXPORT void fake_mp_reset()
{
    // Restarts the numbering behind "name:k" at 1; the count of live contexts is not touched.
    calls.clear();
    mpError = "fake: nothing failed";
}

FAKE_EXPORT int32_t fake_mp_calls(const char* name)
{
    // find, unlike the index operator, adds no entry for a name that was not called. Calls that
    // were made to fail are included.
    const auto it = calls.find(name);
    return it == calls.end() ? 0 : it->second;
}

FAKE_EXPORT int32_t fake_mp_live()
{
    return live;
}

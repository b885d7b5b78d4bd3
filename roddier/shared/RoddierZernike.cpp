/*
 * Fits and filters wavefronts on the non-zero pixels of a mask by means of sampled Zernike modes
 * made orthonormal on those pixels. GetZernikeBasis looks in a two-entry cache and on a miss has
 * BuildBasis evaluate and orthogonalise the modes. FitAnnularZernike and RebuildFilteredMap both
 * take their basis from it, work on flat vectors with one value per sample, and scatter the sums
 * back to images through SampleX and SampleY. The cache, its use counter and the hash override are
 * shared state, so an overload without a hold takes one and forwards to its twin. Mode order is
 * part of a basis: each row depends on the rows before it.
 */
#include "roddier/shared/RoddierZernike.h"

#include "framework/image/OrvoZernike.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/Format.h"
#include "roddier/shared/RoddierProfiler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace roddier
{

namespace
{

constexpr uint64_t kFnvOffsetBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;
// Also sizes the coefficient arrays on the stack: order n with m = 0 needs n / 2 + 1 terms, 7 at
// order 12, which fits the 13 slots. The alternating sum loses digits as n grows, hence the
// recurrence above this order.
constexpr int32_t kDirectSumMaxOrder = 12;

// One cached basis with its key. Context is set whenever Valid is true; the hash serves as a quick
// filter and the stored mask decides.
struct TZernikeCacheEntry
{
    bool Valid = false;
    // The value of useCounter when the basis was stored or last returned by GetZernikeBasis; the
    // entry with the smaller stamp is evicted first.
    uint64_t LastUse = 0;
    uint64_t MaskHash = 0;
    // A clone, so that a caller who later edits its own mask does not alter the key.
    TByteMask Mask;
    // Shared with callers: evicting the entry drops the cache's reference, and a basis still in
    // use elsewhere lives on.
    TZernikeBasisPtr Context;
};

// Guarded by the solver lock: only the entries that take a TRoddierSolverHold touch them.
std::array<TZernikeCacheEntry, 2> cache;
// Incremented before use, so the first stamp is 1. Clearing the cache does not reset it, which
// keeps later stamps larger than earlier ones.
uint64_t useCounter = 0;
// Empty means that ZernikeMaskHash is used.
std::function<uint64_t(const TByteMask&)> hashOverride;

double Factorial(int32_t n)
{
    // For n of 0 or 1 the loop does not run and the result is 1, which the last terms of the
    // direct sum rely on for 0!.
    double f = 1;
    for (int32_t i = 2; i <= n; ++i)
        f *= i;
    return f;
}

uint64_t Fold(uint64_t h, uint64_t value)
{
    // Takes the whole 64-bit value in one step; the unsigned product wraps modulo 2^64 by
    // definition.
    return (h ^ value) * kFnvPrime;
}

uint64_t MaskHashOf(const TByteMask& mask)
{
    return hashOverride ? hashOverride(mask) : ZernikeMaskHash(mask);
}

// Same rows, same row lengths and the same zero / non-zero pattern.
bool SameMask(const TByteMask& a, const TByteMask& b)
{
    // Must come first: std::equal below reads as many values from the second mask as the first one
    // has.
    if (a.Height() != b.Height() || a.Width() != b.Width())
        return false;
    const auto av = a.Values();
    const auto bv = b.Values();
    // Masks of the same bytes are the common case.
    if (std::equal(av.begin(), av.end(), bv.begin()))
        return true;
    // Reached when the bytes differ, though the pattern may still agree: 1 and 255 both mark a
    // sample.
    for (size_t i = 0; i < av.size(); ++i)
        if ((av[i] != 0) != (bv[i] != 0))
            return false;
    return true;
}

// Coefficients of the direct sum: c_s = (-1)^s (n - s)! / (s! ((n + m)/2 - s)! ((n - m)/2 - s)!).
void DirectSumCoefficients(int32_t n, int32_t m, double* c, int32_t& terms)
{
    // Needs n >= m >= 0 with n - m even. For n = 4, m = 0 there are 3 terms, 6, -6 and 1, that is
    // 6 rho^4 - 6 rho^2 + 1; term s belongs to the power n - 2s.
    terms = (n - m) / 2 + 1;
    for (int32_t s = 0; s < terms; ++s)
    {
        const double sign = (s % 2 == 0) ? 1.0 : -1.0;
        c[s] = sign * Factorial(n - s) / (Factorial(s) * Factorial((n + m) / 2 - s) * Factorial((n - m) / 2 - s));
    }
}

double PowInt(double x, int32_t e)
{
    // An exponent of 0 gives 1 even for x = 0, so modes with m = 0 keep their constant term at the
    // centre.
    double p = 1;
    for (int32_t i = 0; i < e; ++i)
        p *= x;
    return p;
}

// The samples of a mask in raster order.
void CollectSamples(const TByteMask& mask, TIntArray& xs, TIntArray& ys)
{
    const size_t count = size_t(CountMask(mask));
    xs.clear();
    ys.clear();
    xs.reserve(count);
    ys.reserve(count);
    for (int32_t y = 0; y < mask.Height(); ++y)
    {
        const uint8_t* row = mask[y];
        for (int32_t x = 0; x < mask.Width(); ++x)
            if (row[x] != 0)
            {
                xs.push_back(x);
                ys.push_back(y);
            }
    }
}

// Sum of a[j] * b[j] over j, in four interleaved partial sums (the order is fixed, so the result
// is the same on every run).
double Dot(const double* a, const double* b, size_t n)
{
    // With n = 10 the first loop takes two blocks of four and the last two products go to s0.
    // Changing the grouping can change the last bits of fitted coefficients.
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    size_t j = 0;
    for (; j + 4 <= n; j += 4)
    {
        s0 += a[j] * b[j];
        s1 += a[j + 1] * b[j + 1];
        s2 += a[j + 2] * b[j + 2];
        s3 += a[j + 3] * b[j + 3];
    }
    for (; j < n; ++j)
        s0 += a[j] * b[j];
    return (s0 + s1) + (s2 + s3);
}

// Context is set only with zbsOk, and FailingMode differs from -1 only with zbsSingular.
struct TBuildResult
{
    TZernikeBasisStatus Status = TZernikeBasisStatus::zbsOk;
    int32_t FailingMode = -1;
    std::shared_ptr<TZernikeBasisContext> Context;
};

// Measures the mask, checks the memory, then evaluates each mode and orthonormalises it against
// the finished rows before starting the next. The centre comes from width and height but the
// samples from the mask, so both must describe the same image.
TBuildResult BuildBasis(int32_t width, int32_t height, const TByteMask& mask, const TIntArray& modeN,
                        const TIntArray& modeM)
{
    TBuildResult result;
    auto ctx = std::make_shared<TZernikeBasisContext>();
    ctx->Width = width;
    ctx->Height = height;
    ctx->ModeCount = int32_t(modeN.size());
    ctx->ModeN = modeN;
    ctx->ModeM = modeM;
    // Pixel centres lie on integers: a width of 4 gives 1.5, with columns 0 to 3 at -1.5 to 1.5.
    ctx->CenterX = (width - 1) / 2.0;
    ctx->CenterY = (height - 1) / 2.0;

    int64_t samples = 0;
    double r2max = 0;
    for (int32_t y = 0; y < mask.Height(); ++y)
    {
        const uint8_t* row = mask[y];
        const double dy = y - ctx->CenterY;
        for (int32_t x = 0; x < mask.Width(); ++x)
            if (row[x] != 0)
            {
                ++samples;
                const double dx = x - ctx->CenterX;
                r2max = std::max(r2max, dx * dx + dy * dy);
            }
    }
    ctx->SampleCount = int32_t(samples);
    ctx->RadiusMax = std::sqrt(r2max);
    // Fewer samples than modes cannot carry independent rows: order 4 has 15 modes and needs at
    // least 15 samples. A zero radius means no sample, or a single one exactly at the centre, and
    // would be a divisor below.
    if (ctx->SampleCount < ctx->ModeCount || ctx->RadiusMax <= 0)
    {
        result.Status = TZernikeBasisStatus::zbsTooFewSamples;
        return result;
    }
    // Before anything large is allocated.
    const std::string memory = CheckZernikeMemory(ctx->ModeCount, ctx->SampleCount, "Zernike fit");
    if (!memory.empty())
        throw platform::Exception(memory);

    CollectSamples(mask, ctx->SampleX, ctx->SampleY);
    const size_t n = size_t(ctx->SampleCount);
    // Per sample: rho, rho^2, theta and the unit vector (cos theta, sin theta), whose powers give
    // cos(m theta) and sin(m theta) without a trigonometric call per mode.
    TDoubleVector rho(n), theta(n), rho2(n), ux(n), uy(n);
    for (size_t j = 0; j < n; ++j)
    {
        // Scaling by the farthest sample puts rho in 0 to 1, up to rounding.
        const double dx = (ctx->SampleX[j] - ctx->CenterX) / ctx->RadiusMax;
        const double dy = (ctx->SampleY[j] - ctx->CenterY) / ctx->RadiusMax;
        rho[j] = std::sqrt(dx * dx + dy * dy);
        rho2[j] = rho[j] * rho[j];
        // For a sample at the centre atan2(0, 0) gives 0 and the unit vector becomes (1, 0);
        // dividing dx and dy by rho instead would be 0 / 0 there.
        theta[j] = std::atan2(dy, dx);
        ux[j] = std::cos(theta[j]);
        uy[j] = std::sin(theta[j]);
    }

    ctx->Basis.Assign(ctx->ModeCount, ctx->SampleCount, 0.0);
    for (int32_t k = 0; k < ctx->ModeCount; ++k)
    {
        double* row = ctx->Basis[k];
        const int32_t nk = modeN[size_t(k)];
        const int32_t mk = modeM[size_t(k)];
        const int32_t am = std::abs(mk);
        // Other pairs go through ZernikeModeValue, which switches to the recurrence above the
        // limit. An invalid pair such as (3, 2) gives a row of zeros there and ends as singular at
        // the norm test.
        if (nk <= kDirectSumMaxOrder && nk >= am && (nk - am) % 2 == 0)
        {
            // The direct sum, with the powers of rho built up from rho^|m| (the factorials once
            // per mode rather than once per sample).
            double c[kDirectSumMaxOrder + 1];
            int32_t terms = 0;
            DirectSumCoefficients(nk, am, c, terms);
            // Gives the circle polynomial a unit mean square over the full disc. The row is
            // divided by its own norm later, so this factor matters mainly for the scale that the
            // singularity threshold sees.
            const double norm = am == 0 ? std::sqrt(nk + 1.0) : std::sqrt(2.0 * (nk + 1.0));
            for (size_t j = 0; j < n; ++j)
            {
                double p = PowInt(rho[j], am);
                double r = 0;
                // Runs from the last term, which has the lowest power, so that p climbs from
                // rho^|m| by rho^2 a step. For n = 4, m = 2 it adds -3 rho^2, then 4 rho^4.
                for (int32_t s = terms - 1; s >= 0; --s)
                {
                    r += c[s] * p;
                    p *= rho2[j];
                }
                double ca = 1, sa = 0; // cos(am theta), sin(am theta) as a power of the unit vector
                for (int32_t i = 0; i < am; ++i)
                {
                    // Angle addition: each pass turns (ca, sa) by theta. The new cosine waits in t
                    // because the sine still needs the old one.
                    const double t = ca * ux[j] - sa * uy[j];
                    sa = sa * ux[j] + ca * uy[j];
                    ca = t;
                }
                const double angular = mk == 0 ? 1.0 : (mk > 0 ? ca : sa);
                row[j] = norm * r * angular;
            }
        }
        else
        {
            for (size_t j = 0; j < n; ++j)
                row[j] = ZernikeModeValue(nk, mk, rho[j], theta[j]);
        }

        // Modified Gram-Schmidt: each projection on the row as reduced so far.
        for (int32_t l = 0; l < k; ++l)
        {
            const double* prev = ctx->Basis[l];
            // The inner product is the mean over the samples. The earlier row already has mean
            // square 1, so p needs no further division.
            const double p = Dot(row, prev, n) / double(n);
            for (size_t j = 0; j < n; ++j)
                row[j] -= p * prev[j];
        }
        // What is left after the projections is the part of this mode that earlier modes cannot
        // represent. On a mask of one pixel row, mode (1, -1) is constant and nothing but rounding
        // remains once (0, 0) is taken out.
        const double norm = std::sqrt(Dot(row, row, n) / double(n));
        // The negated form also takes a NaN norm as singular.
        if (!(norm >= 1e-14))
        {
            result.Status = TZernikeBasisStatus::zbsSingular;
            result.FailingMode = k;
            return result;
        }
        // From here the row has mean square 1, which later projections and the fit both depend on.
        for (size_t j = 0; j < n; ++j)
            row[j] /= norm;
    }
    result.Context = std::move(ctx);
    return result;
}

// Matches by mask alone, whatever the mode lists, since the sample coordinates do not depend on
// them. It leaves LastUse as it is, and the pointer holds only until the entry is replaced or
// cleared.
const TZernikeCacheEntry* FindEntry(const TByteMask& mask, uint64_t hash)
{
    for (const TZernikeCacheEntry& entry : cache)
        if (entry.Valid && entry.MaskHash == hash && SameMask(entry.Mask, mask))
            return &entry;
    return nullptr;
}

// Decides whether a mode enters the filtered map. Each flag drops only the lowest order of its
// kind, with both signs of m: removeAstigmatism takes out (2, -2) and (2, 2) but keeps (4, -2) and
// (4, 2).
bool UsedFor(int32_t n, int32_t m, bool removeTilt, bool removeDefocus, bool removeComa, bool removeAstigmatism,
             bool removeSpherical)
{
    // Piston is left out whatever the flags say.
    if (n == 0 && m == 0)
        return false;
    if (removeTilt && n == 1)
        return false;
    if (removeDefocus && n == 2 && m == 0)
        return false;
    if (removeComa && n == 3 && std::abs(m) == 1)
        return false;
    if (removeAstigmatism && n == 2 && std::abs(m) == 2)
        return false;
    if (removeSpherical && n == 4 && m == 0)
        return false;
    return true;
}

// RMS about zero and max - min of the map at the samples; a NaN sample makes both NaN.
void RmsPv(const TDoubleImage& map, const TZernikeBasisContext& ctx, double& rms, double& pv)
{
    // Not zero here, because BuildBasis rejects a mask without samples; the mean below relies on
    // that.
    const size_t n = size_t(ctx.SampleCount);
    double sum2 = 0;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    bool finite = true;
    for (size_t j = 0; j < n; ++j)
    {
        const double v = map[ctx.SampleY[j]][ctx.SampleX[j]];
        sum2 += v * v;
        // Needs its own flag: std::min and std::max keep their first argument when the second is
        // NaN, so lo and hi would pass over it.
        if (std::isnan(v))
            finite = false;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    rms = std::sqrt(sum2 / double(n));
    pv = finite ? hi - lo : std::numeric_limits<double>::quiet_NaN();
}

void CheckSizes(const TDoubleImage& wavefront, const TByteMask& mask)
{
    if (wavefront.Width() != mask.Width() || wavefront.Height() != mask.Height())
        throw platform::Exception("The wavefront and the pupil mask differ in size.");
}

} // namespace

int32_t ZernikeModeCount(int32_t nmax)
{
    return nmax < 0 ? 0 : (nmax + 1) * (nmax + 2) / 2;
}

void ZernikeModeLists(int32_t nmax, TIntArray& modeN, TIntArray& modeM)
{
    // For nmax = 2 the order is (0,0), (1,-1), (1,1), (2,-2), (2,0), (2,2), so piston is the first
    // row that later modes are reduced against. A negative nmax leaves both lists empty.
    modeN.clear();
    modeM.clear();
    for (int32_t n = 0; n <= nmax; ++n)
        for (int32_t m = -n; m <= n; m += 2)
        {
            modeN.push_back(n);
            modeM.push_back(m);
        }
}

double RadialPolynomialJacobi(int32_t n, int32_t m, double rho)
{
    if (m < 0 || n < m || (n - m) % 2 != 0)
        return 0;
    // The degree of the Jacobi polynomial. For n = 2, m = 0 it is 1, p1 becomes x = 1 - 2 rho^2,
    // and the sign turns that into 2 rho^2 - 1.
    const int32_t k = (n - m) / 2;
    const double x = 1 - 2 * rho * rho;
    double p0 = 1;
    double pk = p0;
    if (k >= 1)
    {
        double p1 = (m + 1) + (m + 2) * (x - 1) / 2;
        for (int32_t i = 2; i <= k; ++i)
        {
            // With i >= 2 and m >= 0, g - 2 is at least 2, so the divisor below cannot be zero.
            const double g = 2.0 * i + m;
            const double p2 =
                ((g - 1) * (g * (g - 2) * x + double(m) * m) * p1 - 2.0 * (i + m - 1) * (i - 1) * g * p0) /
                (2.0 * i * (i + m) * (g - 2));
            // Shift in this order: p0 has to take p1 before p1 is overwritten.
            p0 = p1;
            p1 = p2;
        }
        pk = p1;
    }
    const double sign = (k % 2 == 0) ? 1.0 : -1.0;
    return sign * PowInt(rho, m) * pk;
}

double RadialPolynomial(int32_t n, int32_t m, double rho)
{
    if (m < 0 || n < m || (n - m) % 2 != 0)
        return 0;
    // Besides choosing the method, this keeps the number of terms within the array below.
    if (n > kDirectSumMaxOrder)
        return RadialPolynomialJacobi(n, m, rho);
    double c[kDirectSumMaxOrder + 1];
    int32_t terms = 0;
    DirectSumCoefficients(n, m, c, terms);
    double r = 0;
    for (int32_t s = 0; s < terms; ++s)
        r += c[s] * PowInt(rho, n - 2 * s);
    return r;
}

// BuildBasis repeats this formula inline for orders up to 12, with the powers built up step by
// step, so a change of sign or angle convention has to be made in both places.
double ZernikeModeValue(int32_t n, int32_t m, double rho, double theta)
{
    if (m == 0)
        return std::sqrt(n + 1.0) * RadialPolynomial(n, 0, rho);
    const int32_t am = std::abs(m);
    const double angular = m > 0 ? std::cos(am * theta) : std::sin(am * theta);
    return std::sqrt(2.0 * (n + 1.0)) * RadialPolynomial(n, am, rho) * angular;
}

std::string CheckZernikeMemory(int32_t modeCount, int32_t sampleCount, const std::string& label)
{
    // Computed in double because the product soon passes 32 bits: 325 modes (order 24) on 1000000
    // samples take 2.6e9 bytes, reported as 2480 MiB. It counts the basis matrix alone, not the
    // work vectors.
    const double bytes = double(modeCount) * double(sampleCount) * 8.0;
    if (bytes <= ZernikeBasisBuildLimitBytes)
        return {};
    // The 1024.0 is ZernikeBasisBuildLimitBytes in MiB, so the two change together.
    return platform::Format("%s: %d Zernike modes on %d samples need %.0f MiB (limit %.0f MiB); reduce the Zernike "
                            "order, bin or crop the images.",
                            {label, modeCount, sampleCount, bytes / 1048576.0, 1024.0});
}

uint64_t ZernikeMaskHash(const TByteMask& mask)
{
    uint64_t h = Fold(kFnvOffsetBasis, uint64_t(mask.Height()));
    for (int32_t y = 0; y < mask.Height(); ++y)
    {
        h = Fold(h, uint64_t(mask.Width()));
        const uint8_t* row = mask[y];
        // Reduced to 1 or 0 to agree with SameMask: masks that it calls equal must hash alike, or
        // the lookup would miss them.
        for (int32_t x = 0; x < mask.Width(); ++x)
            h = Fold(h, row[x] != 0 ? 1u : 0u);
    }
    return h;
}

TZernikeBasisStatus GetZernikeBasis(int32_t width, int32_t height, const TByteMask& mask, const TIntArray& modeN,
                                    const TIntArray& modeM, TZernikeBasisPtr& context, int32_t& failingMode)
{
    // Held until the return; the shared pointer handed out stays valid after the release.
    const TRoddierSolverHold hold;
    return GetZernikeBasis(hold, width, height, mask, modeN, modeM, context, failingMode);
}

// The unnamed hold is not read; it makes the caller show that the lock is taken, as the cache is
// touched without further locking.
TZernikeBasisStatus GetZernikeBasis(const TRoddierSolverHold&, int32_t width, int32_t height, const TByteMask& mask,
                                    const TIntArray& modeN, const TIntArray& modeM, TZernikeBasisPtr& context,
                                    int32_t& failingMode)
{
    // Outputs are reset first, so a failure or an exception leaves the context null rather than
    // holding an earlier basis.
    failingMode = -1;
    context.reset();
    if (modeN.size() != modeM.size())
        throw platform::Exception("The Zernike mode lists differ in length.");
    // Computed once, for the search and for storing the new entry.
    const uint64_t hash = MaskHashOf(mask);
    for (TZernikeCacheEntry& entry : cache)
    {
        if (!entry.Valid || entry.MaskHash != hash)
            continue;
        const TZernikeBasisContext& c = *entry.Context;
        // The cheap comparisons run first and the pixel-wise one last. The mode lists must match
        // in order too, since another order gives other rows.
        if (c.Width != width || c.Height != height || c.ModeN != modeN || c.ModeM != modeM ||
            !SameMask(entry.Mask, mask))
            continue;
        entry.LastUse = ++useCounter;
        ProfileCountZernikeCache(true);
        context = entry.Context;
        return TZernikeBasisStatus::zbsOk;
    }

    ProfileCountZernikeCache(false);
    TBuildResult built = BuildBasis(width, height, mask, modeN, modeM);
    // Failures are not cached: the same request builds again, and has already counted as a cache
    // miss.
    if (built.Status != TZernikeBasisStatus::zbsOk)
    {
        failingMode = built.FailingMode;
        return built.Status;
    }
    context = built.Context;
    // A larger basis is still returned, just not kept, so the next request rebuilds it. With 15
    // modes the limit is reached at about 1.68 million samples.
    if (double(built.Context->ModeCount) * double(built.Context->SampleCount) * 8.0 <= ZernikeBasisCacheLimitBytes)
    {
        TZernikeCacheEntry* slot = nullptr;
        for (TZernikeCacheEntry& entry : cache)
            if (!entry.Valid)
            {
                slot = &entry;
                break;
            }
        // Both slots are taken, so the older stamp goes: with stamps 7 and 5 slot 1 is replaced.
        // One mask can fill both slots if it is used with two mode lists.
        if (!slot)
            slot = cache[1].LastUse < cache[0].LastUse ? &cache[1] : &cache[0];
        slot->Valid = true;
        slot->LastUse = ++useCounter;
        slot->MaskHash = hash;
        slot->Mask = mask.Clone();
        slot->Context = context;
    }
    return TZernikeBasisStatus::zbsOk;
}

void MaskSampleCoordinates(const TByteMask& mask, TIntArray& sampleX, TIntArray& sampleY)
{
    const TRoddierSolverHold hold;
    MaskSampleCoordinates(hold, mask, sampleX, sampleY);
}

void MaskSampleCoordinates(const TRoddierSolverHold&, const TByteMask& mask, TIntArray& sampleX, TIntArray& sampleY)
{
    // A hit and a miss give the same arrays, because a basis gets its coordinates from
    // CollectSamples as well; the hit saves the scan for samples.
    if (const TZernikeCacheEntry* entry = FindEntry(mask, MaskHashOf(mask)))
    {
        sampleX = entry->Context->SampleX;
        sampleY = entry->Context->SampleY;
        return;
    }
    CollectSamples(mask, sampleX, sampleY);
}

void ClearZernikeBasisCache()
{
    const TRoddierSolverHold hold;
    ClearZernikeBasisCache(hold);
}

void ClearZernikeBasisCache(const TRoddierSolverHold&)
{
    // Assigning a fresh entry also releases the mask copy and the cache's share of the basis.
    for (TZernikeCacheEntry& entry : cache)
        entry = TZernikeCacheEntry{};
}

void FitAnnularZernike(const TDoubleImage& wavefront, const TByteMask& mask, int32_t order, bool removeTilt,
                       bool removeDefocus, bool removeComa, bool removeAstigmatism, bool removeSpherical,
                       TZernikeCoefficientArray& coefficients, TDoubleImage& modalMap, TDoubleImage& filteredMap,
                       double& modalRms, double& modalPv, double& filteredRms, double& filteredPv)
{
    const TRoddierSolverHold hold;
    FitAnnularZernike(hold, wavefront, mask, order, removeTilt, removeDefocus, removeComa, removeAstigmatism,
                      removeSpherical, coefficients, modalMap, filteredMap, modalRms, modalPv, filteredRms, filteredPv);
}

// Results are gathered in locals and handed over at the end, so an exception from the size check
// or the basis leaves the caller's outputs untouched.
void FitAnnularZernike(const TRoddierSolverHold& hold, const TDoubleImage& wavefront, const TByteMask& mask,
                       int32_t order, bool removeTilt, bool removeDefocus, bool removeComa, bool removeAstigmatism,
                       bool removeSpherical, TZernikeCoefficientArray& coefficients, TDoubleImage& modalMap,
                       TDoubleImage& filteredMap, double& modalRms, double& modalPv, double& filteredRms,
                       double& filteredPv)
{
    // The samples index the wavefront, so both must have one size.
    CheckSizes(wavefront, mask);
    TZernikeBasisPtr basis;
    {
        // The inner scope ends this phase before the fit phase starts, so the two are timed apart.
        const TProfileScope phase(TProfilePhase::ppZernikeBasis);
        TIntArray modeN, modeM;
        ZernikeModeLists(order, modeN, modeM);
        int32_t failing = -1;
        const TZernikeBasisStatus status =
            GetZernikeBasis(hold, wavefront.Width(), wavefront.Height(), mask, modeN, modeM, basis, failing);
        if (status == TZernikeBasisStatus::zbsTooFewSamples)
            throw platform::Exception("The pupil mask does not contain enough samples for the Zernike fit.");
        if (status == TZernikeBasisStatus::zbsSingular)
            throw platform::Exception("Singular annular Zernike mode.");
    }

    const TProfileScope phase(TProfilePhase::ppZernikeFit);
    const TZernikeBasisContext& ctx = *basis;
    const size_t n = size_t(ctx.SampleCount);
    TDoubleVector values(n);
    // Gathers the wavefront in the sample order of the basis rows, so that Dot pairs matching
    // pixels.
    for (size_t j = 0; j < n; ++j)
        values[j] = wavefront[ctx.SampleY[j]][ctx.SampleX[j]];

    TZernikeCoefficientArray coefs(size_t(ctx.ModeCount));
    for (int32_t k = 0; k < ctx.ModeCount; ++k)
    {
        TZernikeCoefficient& c = coefs[size_t(k)];
        c.N = ctx.ModeN[size_t(k)];
        c.M = ctx.ModeM[size_t(k)];
        c.Name = framework::ZernikeTermName(c.N, c.M);
        // Rows are orthonormal under the sample mean, so no system of equations is solved. A row
        // depends only on earlier ones, so raising the order on the same mask leaves the lower
        // coefficients as they were.
        c.Value = Dot(values.data(), ctx.Basis[k], n) / double(n);
        c.Used = UsedFor(c.N, c.M, removeTilt, removeDefocus, removeComa, removeAstigmatism, removeSpherical);
    }

    TDoubleVector modal(n, 0.0), filtered(n, 0.0);
    for (int32_t k = 0; k < ctx.ModeCount; ++k)
    {
        const TZernikeCoefficient& c = coefs[size_t(k)];
        // Piston keeps its coefficient in the list but enters neither map.
        if (c.N == 0 && c.M == 0)
            continue;
        const double* row = ctx.Basis[k];
        for (size_t j = 0; j < n; ++j)
            modal[j] += c.Value * row[j];
        if (c.Used)
            for (size_t j = 0; j < n; ++j)
                filtered[j] += c.Value * row[j];
    }
    TDoubleImage modalOut(wavefront.Height(), wavefront.Width(), 0.0);
    TDoubleImage filteredOut(wavefront.Height(), wavefront.Width(), 0.0);
    for (size_t j = 0; j < n; ++j)
    {
        modalOut[ctx.SampleY[j]][ctx.SampleX[j]] = modal[j];
        filteredOut[ctx.SampleY[j]][ctx.SampleX[j]] = filtered[j];
    }
    RmsPv(modalOut, ctx, modalRms, modalPv);
    RmsPv(filteredOut, ctx, filteredRms, filteredPv);
    coefficients = std::move(coefs);
    modalMap = std::move(modalOut);
    filteredMap = std::move(filteredOut);
}

void RebuildFilteredMap(TWavefrontResult& result, bool removeTilt, bool removeDefocus, bool removeComa,
                        bool removeAstigmatism, bool removeSpherical)
{
    const TRoddierSolverHold hold;
    RebuildFilteredMap(hold, result, removeTilt, removeDefocus, removeComa, removeAstigmatism, removeSpherical);
}

// Takes the mode lists from the stored coefficients in their stored order, which gives the basis
// they were fitted on as long as the mask is the same. The Used flags are set before the size
// check and the basis, so they have already changed if either throws.
void RebuildFilteredMap(const TRoddierSolverHold& hold, TWavefrontResult& result, bool removeTilt, bool removeDefocus,
                        bool removeComa, bool removeAstigmatism, bool removeSpherical)
{
    if (result.Coefficients.empty())
        return;
    TIntArray modeN, modeM;
    for (TZernikeCoefficient& c : result.Coefficients)
    {
        c.Used = UsedFor(c.N, c.M, removeTilt, removeDefocus, removeComa, removeAstigmatism, removeSpherical);
        modeN.push_back(c.N);
        modeM.push_back(c.M);
    }
    CheckSizes(result.Wavefront, result.Mask);

    TZernikeBasisPtr basis;
    {
        const TProfileScope phase(TProfilePhase::ppZernikeBasis);
        int32_t failing = -1;
        const TZernikeBasisStatus status = GetZernikeBasis(hold, result.Wavefront.Width(), result.Wavefront.Height(),
                                                           result.Mask, modeN, modeM, basis, failing);
        if (status == TZernikeBasisStatus::zbsTooFewSamples)
            return;
        // With this status failing is a valid index into the lists, so the mode can be named.
        if (status == TZernikeBasisStatus::zbsSingular)
            throw platform::Exception(platform::Format("Singular Zernike mode during filtered-map rebuild: Z(%d,%d).",
                                                       {modeN[size_t(failing)], modeM[size_t(failing)]}));
    }

    const TProfileScope phase(TProfilePhase::ppZernikeFit);
    const TZernikeBasisContext& ctx = *basis;
    const size_t n = size_t(ctx.SampleCount);
    TDoubleVector filtered(n, 0.0);
    for (int32_t k = 0; k < ctx.ModeCount; ++k)
    {
        // Index k fits both sides because the lists were filled from these coefficients. Piston
        // needs no test of its own here: UsedFor has marked it unused.
        const TZernikeCoefficient& c = result.Coefficients[size_t(k)];
        if (!c.Used)
            continue;
        const double* row = ctx.Basis[k];
        for (size_t j = 0; j < n; ++j)
            filtered[j] += c.Value * row[j];
    }
    TDoubleImage map(result.Wavefront.Height(), result.Wavefront.Width(), 0.0);
    for (size_t j = 0; j < n; ++j)
        map[ctx.SampleY[j]][ctx.SampleX[j]] = filtered[j];
    RmsPv(map, ctx, result.FilteredRms, result.FilteredPv);
    result.FilteredMap = std::move(map);
}

void SetZernikeMaskHashForTesting(std::function<uint64_t(const TByteMask&)> hash)
{
    // Lookups read the override under the same lock. Entries already cached keep the hash they
    // were stored with, so under another function they normally miss.
    const TRoddierSolverHold hold;
    hashOverride = std::move(hash);
}

} // namespace roddier

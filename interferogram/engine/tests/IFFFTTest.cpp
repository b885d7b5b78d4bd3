// The FFT service on a machine without a GPU library: FFTW and the built-in route against numpy,
// the size rules, the plan cache and thread rules, the array helpers and the built-in transform.

#include "interferogram/engine/IFFFT.h"

#include "IFFFTTestUtil.h"
#include "framework/runtime/OrvoGpu.h"
#include "platform/os/Threads.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace interferogram;
using iffft_test::Clone;
using iffft_test::RandomImage;
using iffft_test::RelError;

namespace
{

// Restores the module settings a test changes.
class IFFFT : public testing::Test
{
protected:
    void TearDown() override
    {
        UseFFTW = true;
        UseGPU = true;
    }
};

using TShape = std::pair<int32_t, int32_t>; // width, height

// Powers of two and the padded sizes of GoodFFTSize (4, 5, 6, 7 times a power of two), square,
// wide, tall, and sizes of one.
const std::vector<TShape> kFftwShapes = {{64, 64},   {128, 64}, {64, 128},  {80, 80}, {112, 160}, {320, 256},
                                         {1280, 16}, {48, 224}, {256, 128}, {1, 1},   {1, 8},     {7, 5}};
const std::vector<TShape> kBuiltInShapes = {{64, 64}, {128, 64}, {16, 256}, {512, 512}, {1, 8}, {4096, 2}, {1, 1}};

void CheckAgainstNumpy(const std::vector<TShape>& shapes)
{
    const auto cases = iffft_test::NumpyOracle(shapes);
    for (size_t i = 0; i < shapes.size(); ++i)
    {
        const auto& [w, h] = shapes[i];
        TComplexImage c = Clone(cases[i].Input);
        ASSERT_TRUE(TryComplexFFT2D(c, false, 0)) << w << " x " << h;
        EXPECT_LT(RelError(c, cases[i].Forward), 1e-10) << "forward " << w << " x " << h;
        ASSERT_TRUE(TryComplexFFT2D(c, true, 0));
        EXPECT_LT(RelError(c, cases[i].Input), 1e-10) << "round trip " << w << " x " << h;

        c = Clone(cases[i].Input);
        ASSERT_TRUE(TryComplexFFT2D(c, true, 0));
        EXPECT_LT(RelError(c, cases[i].Inverse), 1e-10) << "inverse " << w << " x " << h;
    }
}

} // namespace

TEST_F(IFFFT, FftwMatchesNumpy)
{
    ASSERT_TRUE(FFTWAvailable());
    CheckAgainstNumpy(kFftwShapes);
}

TEST_F(IFFFT, BuiltInMatchesNumpy)
{
    UseFFTW = false;
    CheckAgainstNumpy(kBuiltInShapes);
}

TEST_F(IFFFT, ImpulseAndItsSpectrum)
{
    for (bool fftw : {true, false})
    {
        UseFFTW = fftw;
        TComplexImage c;
        ComplexImageCreate(c, 4, 4);
        c.Re(0, 0) = 1;
        ComplexFFT2D(c, false);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
            {
                EXPECT_NEAR(c.Re(y, x), 1.0, 1e-15) << fftw;
                EXPECT_NEAR(c.Im(y, x), 0.0, 1e-15) << fftw;
            }
        ComplexFFT2D(c, true);
        EXPECT_NEAR(c.Re(0, 0), 1.0, 1e-15);
        EXPECT_NEAR(c.Re(1, 2), 0.0, 1e-15);
    }
}

TEST_F(IFFFT, SizesNoRouteCanTransform)
{
    // With FFTW every size goes; without it only powers of two.
    TComplexImage c = RandomImage(100, 100, 3);
    const TComplexImage original = Clone(c);
    EXPECT_TRUE(TryComplexFFT2D(c, false, 0));

    UseFFTW = false;
    c = Clone(original);
    EXPECT_FALSE(TryComplexFFT2D(c, false, 0));
    EXPECT_EQ(c, original); // unchanged on failure
    try
    {
        ComplexFFT2D(c, false);
        FAIL() << "no EIFFFTError";
    }
    catch (const EIFFFTError& e)
    {
        EXPECT_STREQ(e.what(), "FFT of 100 x 100 failed");
    }
    TComplexImage wide = RandomImage(96, 64, 1);
    EXPECT_THROW(ComplexFFT2D(wide, true), EIFFFTError);

    // Empty arrays fail on every route.
    UseFFTW = true;
    TComplexImage empty;
    EXPECT_FALSE(TryComplexFFT2D(empty, false, 0));
    try
    {
        ComplexFFT2D(empty, false);
        FAIL() << "no EIFFFTError";
    }
    catch (const EIFFFTError& e)
    {
        EXPECT_STREQ(e.what(), "FFT of 0 x 0 failed");
    }
    EXPECT_FALSE(CpuComplexFFT2D(empty, false, 1));
}

struct TSizeCase
{
    int32_t n;
    int32_t withFftw;
    int32_t withoutFftw;
};

TEST_F(IFFFT, SizeRules)
{
    const TSizeCase cases[] = {{0, 1, 1},     {1, 1, 1},       {2, 2, 2},       {63, 64, 64},      {64, 64, 64},
                               {65, 80, 128}, {100, 112, 128}, {129, 160, 256}, {300, 320, 512},   {1025, 1280, 2048},
                               {-5, 1, 1},    {448, 448, 512}, {449, 512, 512}, {1537, 1792, 2048}};
    ASSERT_TRUE(FFTWAvailable());
    for (const auto& c : cases)
        EXPECT_EQ(GoodFFTSize(c.n), c.withFftw) << c.n;
    UseFFTW = false;
    for (const auto& c : cases)
        EXPECT_EQ(GoodFFTSize(c.n), c.withoutFftw) << c.n;

    const std::pair<int32_t, int32_t> ceil[] = {{-3, 1}, {0, 1}, {1, 1}, {3, 4}, {1024, 1024}, {1025, 2048}};
    for (const auto& [n, p] : ceil)
        EXPECT_EQ(CeilPowerOfTwo(n), p) << n;
    EXPECT_EQ(CeilPowerOfTwo(1 << 30), 1 << 30);
    EXPECT_THROW(CeilPowerOfTwo((1 << 30) + 1), EIFFFTError);
    for (int32_t n : {1, 2, 64, 1 << 30})
        EXPECT_TRUE(IsPowerOfTwo(n)) << n;
    for (int32_t n : {0, -2, 3, 80, 1280})
        EXPECT_FALSE(IsPowerOfTwo(n)) << n;
}

TEST_F(IFFFT, ThreadRules)
{
    const int32_t d = DefaultFFTThreads();
    EXPECT_GE(d, 1);
    EXPECT_LE(d, 16);
    EXPECT_EQ(d, std::clamp(int32_t(std::thread::hardware_concurrency()), 1, 16));
    EXPECT_EQ(EffectiveFFTThreads(64, 64, 8), 1);   // 4096 elements
    EXPECT_EQ(EffectiveFFTThreads(128, 127, 8), 1); // just below 16384
    EXPECT_EQ(EffectiveFFTThreads(128, 128, 8), 8);
    EXPECT_EQ(EffectiveFFTThreads(128, 128, 0), d);
    EXPECT_EQ(EffectiveFFTThreads(128, 128, -1), d);
}

TEST_F(IFFFT, PlanCachePerShapeAndThreads)
{
    auto count = [](int32_t w, int32_t h, int32_t t)
    {
        int n = 0;
        for (const auto& k : FFTWPlanCacheKeys())
            n += (k.Width == w && k.Height == h && k.Threads == t);
        return n;
    };
    TComplexImage c = RandomImage(96, 200, 4);
    ASSERT_TRUE(TryComplexFFT2D(c, false, 3));
    ASSERT_TRUE(TryComplexFFT2D(c, true, 3)); // the same plan pair serves both directions
    EXPECT_EQ(count(96, 200, 3), 1);
    ASSERT_TRUE(TryComplexFFT2D(c, false, 2));
    EXPECT_EQ(count(96, 200, 2), 1);
    EXPECT_EQ(count(96, 200, 3), 1);

    // Small arrays are planned for one thread whatever was asked.
    TComplexImage small = RandomImage(64, 64, 5);
    ASSERT_TRUE(TryComplexFFT2D(small, false, 8));
    EXPECT_EQ(count(64, 64, 1), 1);
    EXPECT_EQ(count(64, 64, 8), 0);
    // Threads 0 is the default count.
    TComplexImage big = RandomImage(128, 128, 6);
    ASSERT_TRUE(TryComplexFFT2D(big, false, 0));
    EXPECT_EQ(count(128, 128, DefaultFFTThreads()), 1);
}

// FFTW's planner is not thread-safe, its execution is: eight threads planning and transforming
// shapes of their own at the same time each get their exact round trip, and every shape is
// planned once.
TEST_F(IFFFT, ConcurrentCallersOfDifferentShapes)
{
    ASSERT_TRUE(FFTWAvailable());
    UseGPU = false;
    const std::vector<TShape> shapes = {{36, 44}, {52, 30}, {60, 66},  {72, 54},
                                        {90, 34}, {98, 70}, {130, 62}, {150, 40}};
    std::vector<double> worst(shapes.size(), 0.0);
    std::vector<int> failures(shapes.size(), 0);
    {
        std::vector<platform::TThread> threads;
        for (size_t i = 0; i < shapes.size(); ++i)
            threads.push_back(platform::StartThread(
                [&, i]
                {
                    const auto [w, h] = shapes[i];
                    const TComplexImage input = RandomImage(w, h, 100 + i);
                    for (int round = 0; round < 20; ++round)
                    {
                        TComplexImage c = Clone(input);
                        failures[i] += !TryComplexFFT2D(c, false, 1);
                        failures[i] += !TryComplexFFT2D(c, true, 1);
                        worst[i] = std::max(worst[i], RelError(c, input));
                    }
                }));
    }
    const auto keys = FFTWPlanCacheKeys();
    for (size_t i = 0; i < shapes.size(); ++i)
    {
        EXPECT_EQ(failures[i], 0) << i;
        EXPECT_LT(worst[i], 1e-13) << i;
        const auto n = std::count_if(keys.begin(), keys.end(),
                                     [&](const TPlanKey& k)
                                     { return k.Width == shapes[i].first && k.Height == shapes[i].second; });
        EXPECT_EQ(n, 1) << i;
    }
}

// The array is one interleaved block, aligned for FFTW, with the parts as views of it; the
// packing helpers move between it and two planes.
TEST_F(IFFFT, InterleavedArrayAndPlanes)
{
    TComplexImage c(3, 5, TComplex(1, 2));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c.Data()) % kComplexAlignment, 0u);
    c.Re(1, 4) = 7;
    c.Im(1, 4) = -3;
    EXPECT_EQ(c[1][4], TComplex(7, -3));
    EXPECT_EQ(c.Doubles()[2 * (5 + 4)], 7);
    EXPECT_EQ(c.Doubles()[2 * (5 + 4) + 1], -3);
    TComplexImage big(1024, 1024);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(big.Data()) % kComplexAlignment, 0u);

    TDoubleImage re, im;
    PlanesFromComplex(c, re, im);
    EXPECT_EQ(re[1][4], 7);
    EXPECT_EQ(im[1][4], -3);
    EXPECT_EQ(im[0][0], 2);
    TComplexImage back;
    ComplexFromPlanes(back, re, im);
    EXPECT_EQ(back, c);
    ComplexFromPlanes(back, re, TDoubleImage());
    EXPECT_EQ(back[1][4], TComplex(7, 0));
    ComplexFromPlanes(back, re, TDoubleImage(3, 4));
    EXPECT_TRUE(back.Empty()); // planes of different sizes make no array
    TDoubleImage real;
    RealPlane(c, real);
    EXPECT_EQ(real, re);

    TComplexImage moved = std::move(c);
    EXPECT_TRUE(c.Empty());
    EXPECT_EQ(moved.Width(), 5);
}

TEST_F(IFFFT, NoGpuLibraryMeansCpuAndSaysSo)
{
    EXPECT_EQ(framework::GpuStatusText(), "CPU (no GPU library orvo_gpu)");
    EXPECT_EQ(FFTBackendText(), "FFTW 3 (libfftw3.so.3), threads");
    UseFFTW = false;
    EXPECT_EQ(FFTBackendText(), "own radix-2 FFT");
    // Large arrays take the GPU route, which falls back to FFTW (copied in and out in bands on
    // several threads at this size); the built-in transform agrees.
    const TComplexImage input = RandomImage(512, 256, 9);
    TComplexImage viaBuiltIn = Clone(input);
    ASSERT_TRUE(CpuComplexFFT2D(viaBuiltIn, true, 1));
    UseFFTW = true;
    TComplexImage viaRoute = Clone(input);
    ASSERT_TRUE(TryComplexFFT2D(viaRoute, true, 0));
    EXPECT_LT(RelError(viaRoute, viaBuiltIn), 1e-12);
    EXPECT_EQ(GetShapeState(512, 256, true), 0); // never tried
}

TEST_F(IFFFT, ArrayHelpers)
{
    TDoubleImage m(5, 5);
    m[0][0] = 1;
    ShiftQuadrants(m);
    EXPECT_EQ(m[2][2], 1);
    TDoubleImage r(4, 6);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            r[y][x] = y * 10 + x;
    TDoubleImage twice = r.Clone();
    ShiftQuadrants(twice);
    EXPECT_EQ(twice[2][3], 0);
    EXPECT_EQ(twice[0][0], 23);
    ShiftQuadrants(twice);
    EXPECT_EQ(twice, r);
    TDoubleImage none;
    ShiftQuadrants(none);
    EXPECT_TRUE(none.Empty());

    TComplexImage c;
    TDoubleImage src(3, 4, 7.0);
    EmbedRealImage(c, src, 5, 4, 3, -1); // columns 3, 4 and rows 0, 1 receive samples
    ASSERT_EQ(c.Width(), 5);
    ASSERT_EQ(c.Height(), 4);
    double sum = 0;
    for (const auto& v : c.Values())
        sum += v.real() + v.imag();
    EXPECT_EQ(sum, 7.0 * 4);
    EXPECT_EQ(c.Re(0, 3), 7.0);
    EXPECT_EQ(c.Re(1, 4), 7.0);
    EXPECT_EQ(c.Re(2, 3), 0.0);
    EmbedRealImage(c, src, 5, 4, 10, 10); // entirely outside
    for (const auto& v : c.Values())
        EXPECT_EQ(v, TComplex(0.0));

    TComplexImage z = RandomImage(3, 2, 1);
    TDoubleImage p;
    PowerSpectrum(p, z);
    EXPECT_DOUBLE_EQ(p[1][2], z.Re(1, 2) * z.Re(1, 2) + z.Im(1, 2) * z.Im(1, 2));
    TComplexImage copy;
    CopyComplexImage(copy, z);
    z.Re(0, 0) = 99;
    EXPECT_NE(copy.Re(0, 0), 99); // independent
    ShiftComplexQuadrants(copy);
    EXPECT_EQ(copy.Im(0, 0), z.Im(1, 2));
}

// The projection on the kept frequencies and the corner must give what the whole-grid projection
// gives there: low-pass discs (the refinement's filter), off-centre discs in both half planes, a
// filter that keeps nothing, FFTW and built-in lines, and corners that fill the grid or touch it;
// for a real field also the spectrum after the last iteration.
TEST_F(IFFFT, CornerBandProjectionEqualsTheWholeGrid)
{
    struct TCase
    {
        const char* Name;
        int32_t N, W, H;
        double Radius, CU, CV; // a taper disc of Radius at (CU, CV) and one at (-CU, -CV)
        int32_t Iterations;
        bool Fftw;
    };
    const TCase cases[] = {
        {"low pass, FFTW 80", 80, 50, 44, 6.5, 0, 0, 4, true},
        {"sidebands, FFTW 112", 112, 70, 80, 5, 14, -9, 3, true},
        {"low pass, built-in 64", 64, 64, 64, 4, 0, 0, 2, false},
        {"sidebands, built-in 128", 128, 90, 31, 7, -20, 11, 5, false},
        {"nothing kept", 64, 40, 40, 0, 0, 0, 2, true},
        {"one iteration", 96, 95, 60, 9, 3, 4, 1, true},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        UseFFTW = c.Fftw;
        UseGPU = false;
        TDoubleImage weights(c.N, c.N, 0.0);
        for (int32_t i = 0; i < c.N; ++i)
            for (int32_t j = 0; j < c.N; ++j)
            {
                const double v = i <= c.N / 2 ? i : i - c.N, u = j <= c.N / 2 ? j : j - c.N;
                for (const double sign : {1.0, -1.0})
                {
                    const double r = std::hypot(u - sign * c.CU, v - sign * c.CV);
                    if (r < c.Radius)
                        weights[i][j] =
                            std::max(weights[i][j],
                                     r <= 0.75 * c.Radius
                                         ? 1.0
                                         : 0.5 + 0.5 * std::cos(M_PI * (r - 0.75 * c.Radius) / (0.25 * c.Radius)));
                }
            }
        const TComplexImage random = RandomImage(c.W, c.H, 7);
        TComplexImage known(c.H, c.W);
        TByteMask mask(c.H, c.W, 0);
        TComplexImage full(c.N, c.N);
        for (int32_t y = 0; y < c.H; ++y)
            for (int32_t x = 0; x < c.W; ++x)
                if (std::hypot(x - 0.5 * c.W, y - 0.5 * c.H) < 0.45 * std::min(c.W, c.H))
                {
                    mask[y][x] = 1;
                    known[y][x] = random[y][x];
                    full[y][x] = random[y][x];
                }
        TComplexImage expected = full.Clone();
        CpuBandLimitedProject(expected, weights, full, mask, c.Iterations, 2);
        TComplexImage corner;
        ASSERT_TRUE(ProjectCornerBand(corner, weights, known, mask, c.Iterations));
        ASSERT_EQ(corner.Height(), c.H);
        ASSERT_EQ(corner.Width(), c.W);
        double num = 0, den = 1e-300;
        for (int32_t y = 0; y < c.H; ++y)
            for (int32_t x = 0; x < c.W; ++x)
            {
                num += std::norm(corner[y][x] - expected[y][x]);
                den += std::norm(expected[y][x]);
            }
        if (c.Radius > 0)
            EXPECT_LT(std::sqrt(num / den), 1e-12);
        else
            EXPECT_EQ(num, 0.0);

        // A real field (flag 1) and the spectrum of its last field, as the demodulation's
        // extrapolation takes it.
        TComplexImage realKnown(c.H, c.W), realFull(c.N, c.N);
        for (int32_t y = 0; y < c.H; ++y)
            for (int32_t x = 0; x < c.W; ++x)
                if (mask[y][x])
                    realKnown[y][x] = realFull[y][x] = random[y][x].real();
        TComplexImage expectedSpectrum = realFull.Clone();
        CpuBandLimitedProject(expectedSpectrum, weights, realFull, mask, c.Iterations, 1);
        ComplexFFT2D(expectedSpectrum, false);
        TComplexImage spectrum;
        ASSERT_TRUE(ProjectCornerBandSpectrum(spectrum, weights, realKnown, mask, c.Iterations));
        EXPECT_LT(RelError(spectrum, expectedSpectrum), 1e-12);
        // Again into the array of the first call, which is reused: its old contents must not leak.
        ASSERT_TRUE(ProjectCornerBandSpectrum(spectrum, weights, realKnown, mask, c.Iterations));
        EXPECT_LT(RelError(spectrum, expectedSpectrum), 1e-12);
    }
    // The inverse of a spectrum kept on a few rows and columns, on the corner alone, equals the
    // whole-grid inverse there (FFTW and built-in lines).
    for (const bool fftw : {true, false})
    {
        UseFFTW = fftw;
        const int32_t n = 128, h = 70, w = 90;
        const std::vector<int32_t> rows = {0, 1, 2, 126, 127, 40}, cols = {0, 3, 125, 127};
        const TComplexImage band = RandomImage(int32_t(cols.size()), int32_t(rows.size()), 9);
        TComplexImage full(n, n);
        for (size_t m = 0; m < rows.size(); ++m)
            for (size_t k = 0; k < cols.size(); ++k)
                full[rows[m]][cols[k]] = band[int32_t(m)][int32_t(k)];
        ComplexFFT2D(full, true);
        TComplexImage corner;
        ASSERT_TRUE(InverseOnCorner(corner, n, rows, cols, band, h, w));
        TComplexImage expected(h, w);
        for (int32_t y = 0; y < h; ++y)
            std::copy_n(full[y], w, expected[y]);
        EXPECT_LT(RelError(corner, expected), 1e-12) << fftw;
        EXPECT_FALSE(InverseOnCorner(corner, n, rows, {0, 128, 1, 2}, band, h, w));
        EXPECT_FALSE(InverseOnCorner(corner, n, rows, cols, band, n + 1, w));
    }

    // Sizes that do not fit, and a length no line transform takes.
    TComplexImage out;
    UseFFTW = true;
    EXPECT_FALSE(ProjectCornerBand(out, TDoubleImage(32, 32, 1.0), TComplexImage(40, 20), TByteMask(40, 20, 1), 2));
    EXPECT_FALSE(ProjectCornerBand(out, TDoubleImage(32, 32, 1.0), TComplexImage(20, 20), TByteMask(20, 20, 1), 0));
    UseFFTW = false;
    EXPECT_FALSE(ProjectCornerBand(out, TDoubleImage(48, 48, 1.0), TComplexImage(20, 20), TByteMask(20, 20, 1), 2));
    EXPECT_TRUE(out.Empty());
}

TEST(IFFFTBuiltIn, LineTransform)
{
    double re1[] = {3}, im1[] = {4};
    RadixTwoFFT1D(re1, im1, 0, true); // nothing happens below two elements, not even scaling
    EXPECT_EQ(re1[0], 3);
    EXPECT_EQ(im1[0], 4);

    double re2[] = {2, 5}, im2[] = {1, -1};
    RadixTwoFFT1D(re2, im2, 1, false);
    EXPECT_EQ(re2[0], 7);
    EXPECT_EQ(re2[1], -3);
    EXPECT_EQ(im2[0], 0);
    EXPECT_EQ(im2[1], 2);
    RadixTwoFFT1D(re2, im2, 1, true);
    EXPECT_EQ(re2[0], 2);
    EXPECT_EQ(re2[1], 5);

    std::vector<double> re8(8, 1.5), im8(8, 0.0);
    RadixTwoFFT1D(re8.data(), im8.data(), 7, false);
    EXPECT_NEAR(re8[0], 12, 1e-15);
    for (int i = 1; i < 8; ++i)
        EXPECT_NEAR(std::hypot(re8[i], im8[i]), 0, 1e-15) << i;

    std::mt19937 gen(11);
    std::uniform_real_distribution<double> d(-1, 1);
    std::vector<double> re(4096), im(4096);
    for (int i = 0; i < 4096; ++i)
    {
        re[i] = d(gen);
        im[i] = d(gen);
    }
    const auto re0 = re, im0 = im;
    RadixTwoFFT1D(re.data(), im.data(), 4095, false);
    RadixTwoFFT1D(re.data(), im.data(), 4095, true);
    for (int i = 0; i < 4096; ++i)
    {
        EXPECT_NEAR(re[i], re0[i], 1e-13);
        EXPECT_NEAR(im[i], im0[i], 1e-13);
    }
    double bad[6] = {}, badIm[6] = {};
    EXPECT_THROW(RadixTwoFFT1D(bad, badIm, 5, false), platform::Exception);
}

TEST(IFFFTBuiltIn, PassesWithAnyWorkerCount)
{
    const TComplexImage input = RandomImage(32, 8, 12);
    TComplexImage one = Clone(input);
    RunFFTPass(one, false, false, 1);
    RunFFTPass(one, true, false, 1);
    for (int32_t count : {2, 3, 8})
    {
        TComplexImage c = Clone(input);
        RunFFTPass(c, false, false, count);
        RunFFTPass(c, true, false, std::min(count, 32));
        EXPECT_EQ(c, one) << count; // the same lines, the same arithmetic
    }
    // Three workers on eight rows each take rows i, i + 3, ...: every row is done exactly once.
    TComplexImage rows = Clone(input);
    RunFFTPass(rows, false, false, 3);
    TComplexImage manual = Clone(input);
    for (int32_t r = 0; r < 8; ++r)
        RadixTwoFFT1D(manual[r], 31, false);
    EXPECT_EQ(rows, manual);
}

TEST(IFFFTBuiltIn, WorkerFailureIsRaisedAfterThePass)
{
    TComplexImage c = RandomImage(6, 8, 13); // rows of six: no power of two
    try
    {
        RunFFTPass(c, false, false, 3);
        FAIL() << "no exception";
    }
    catch (const EIFFFTError&)
    {
        FAIL() << "the base exception class is raised, not EIFFFTError";
    }
    catch (const platform::Exception& e)
    {
        EXPECT_STREQ(e.what(), "FFT: line length 6 is not a power of two");
    }
    // The column pass (columns of eight) is fine.
    EXPECT_NO_THROW(RunFFTPass(c, true, false, 3));
}

// The complex-math unit: transforms against numpy.fft, the error table, the thread count, wisdom
// files (Debian's fftw-wisdom as the peer), the nested hold on eight threads together with the
// interferogram FFT service, and plans owned by their record.

#include "roddier/shared/ComplexMathUnit.h"

#include "platform/os/Threads.h"
#include "testing/OrvoTesting.h"

#ifdef RODDIER_TEST_WITH_IFFFT
#include "interferogram/engine/IFFFT.h"
#endif

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace roddier
{
namespace
{

using orvo::testing::GeneratedDir;
using orvo::testing::SourcePath;

std::vector<TComplexSample> ReadSamples(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<TComplexSample> v;
    double pair[2];
    while (in.read(reinterpret_cast<char*>(pair), sizeof pair))
        v.emplace_back(pair[0], pair[1]);
    return v;
}

const std::string& OracleDir()
{
    static const std::string dir =
        GeneratedDir("roddier/shared/tests/fft_oracle.py", {"8x8", "64x64", "12x8", "5x16", "10", "64", "7"});
    return dir;
}

struct TOracle
{
    std::vector<TComplexSample> In, Fwd, Inv;
};

TOracle Oracle(const std::string& shape)
{
    const std::string base = OracleDir() + "/" + shape;
    return {ReadSamples(base + "_in.bin"), ReadSamples(base + "_fwd.bin"), ReadSamples(base + "_inv.bin")};
}

template <class A, class B> double RelError(const A& got, const B& want, size_t n)
{
    double num = 0, den = 0;
    for (size_t i = 0; i < n; ++i)
    {
        num = std::max(num, std::abs(got[i] - want[i]));
        den = std::max(den, std::abs(want[i]));
    }
    return num / den;
}

TComplexImage Image(const std::vector<TComplexSample>& v, int32_t n)
{
    TComplexImage img(n, n);
    std::copy_n(v.begin(), size_t(n) * size_t(n), img.Data());
    return img;
}

TEST(ComplexMathUnit, TransformsAgreeWithNumpy)
{
    for (int32_t n : {8, 64})
    {
        const std::string shape = std::to_string(n) + "x" + std::to_string(n);
        const TOracle o = Oracle(shape);
        const size_t size = size_t(n) * size_t(n);
        TComplexImage img = Image(o.In, n);
        FFT2D(img, false);
        EXPECT_LT(RelError(img.Data(), o.Fwd, size), 1e-12) << shape;
        img = Image(o.In, n);
        FFT2D(img, true);
        EXPECT_LT(RelError(img.Data(), o.Inv, size), 1e-12) << shape;
        FFT2D(img, false); // a round trip gives the input back
        EXPECT_LT(RelError(img.Data(), o.In, size), 1e-12) << shape;

        // The shared buffer, inside one hold.
        const TFftwHold hold;
        PComplexSample b = AcquireFFT2DBuffer(n);
        std::copy(o.In.begin(), o.In.end(), b);
        ExecuteFFT2DBuffer(false);
        EXPECT_LT(RelError(b, o.Fwd, size), 1e-12) << shape;
        std::copy(o.In.begin(), o.In.end(), b);
        ExecuteFFT2DBuffer(true);
        EXPECT_LT(RelError(b, o.Inv, size), 1e-12) << shape;
    }
    // Rectangular plans: Height rows of Width samples, unscaled.
    for (auto [w, h] : {std::pair{12, 8}, {5, 16}})
    {
        const std::string shape = std::to_string(w) + "x" + std::to_string(h);
        const TOracle o = Oracle(shape);
        const size_t size = size_t(w) * size_t(h);
        TFFTRectPlan plan;
        FFTRectCreate(w, h, plan);
        EXPECT_EQ(plan.Width, w);
        EXPECT_EQ(plan.Height, h);
        std::copy(o.In.begin(), o.In.end(), plan.Buffer);
        FFTRectExecute(plan, false);
        EXPECT_LT(RelError(plan.Buffer, o.Fwd, size), 1e-12) << shape;
        std::copy(o.In.begin(), o.In.end(), plan.Buffer);
        FFTRectExecute(plan, true);
        std::vector<TComplexSample> scaled(o.Inv);
        for (auto& z : scaled)
            z *= double(size);
        EXPECT_LT(RelError(plan.Buffer, scaled, size), 1e-12) << shape;
        std::copy(o.In.begin(), o.In.end(), plan.Buffer);
        FFTRectExecute(plan, false);
        FFTRectExecute(plan, true); // the round trip multiplies by Width * Height
        for (size_t i = 0; i < size; ++i)
            ASSERT_LT(std::abs(plan.Buffer[i] / double(size) - o.In[i]), 1e-12) << shape << " " << i;
    }
    for (int32_t n : {10, 64, 7})
    {
        const TOracle o = Oracle(std::to_string(n));
        std::vector<TComplexSample> v(o.In);
        FFT1D(v, false);
        EXPECT_LT(RelError(v, o.Fwd, size_t(n)), 1e-12) << n;
        v = o.In;
        FFT1D(v, true);
        EXPECT_LT(RelError(v, o.Inv, size_t(n)), 1e-12) << n;
    }
    // Sign -1 forward: a unit impulse at x = 1 gives exp(-2 pi i k / n).
    std::vector<TComplexSample> impulse(8);
    impulse[1] = 1;
    FFT1D(impulse, false);
    EXPECT_NEAR(impulse[2].imag(), -1, 1e-15);
}

std::string ErrorOf(const std::function<void()>& call, bool& outOfMemory)
{
    outOfMemory = false;
    try
    {
        call();
    }
    catch (const EOutOfMemory& e)
    {
        outOfMemory = true;
        return e.what();
    }
    catch (const platform::Exception& e)
    {
        return e.what();
    }
    return "(no error)";
}

// A window's rows are those of the whole transform of an input that lies in its band of columns:
// with the rows read in one run or wrapped past the last row, a band at the grid's edge, the whole
// grid, and a window whose plans were not acquired (the whole transform then).
TEST(ComplexMathUnit, AWindowGivesTheRowsItReadsOfTheWholeTransform)
{
    struct TCase
    {
        const char* What;
        int32_t N;
        TFFTBufferWindow Window;
        bool Acquired;
    };
    const TCase cases[] = {
        {"rows in one run", 64, {20, 13, 10, 21}, true},
        {"rows wrapped past the last", 64, {27, 9, 50, 30}, true},
        {"a band at the right edge", 32, {29, 3, 30, 5}, true},
        {"the whole grid", 32, {0, 32, 0, 32}, true},
        {"not acquired", 64, {20, 13, 60, 12}, false},
    };
    for (const TCase& c : cases)
    {
        const int32_t n = c.N;
        const size_t size = size_t(n) * size_t(n);
        std::vector<TComplexSample> input(size);
        uint32_t state = 12345;
        const auto next = [&state] { return double((state = state * 1103515245u + 12345u) >> 8) / double(1u << 24); };
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = c.Window.ColumnFirst; x < c.Window.ColumnFirst + c.Window.ColumnCount; ++x)
                input[size_t(y) * size_t(n) + size_t(x)] = {next() - 0.5, next() - 0.5};
        const TFftwHold hold;
        PComplexSample b = AcquireFFT2DBuffer(n);
        std::copy(input.begin(), input.end(), b);
        ExecuteFFT2DBuffer(false);
        const std::vector<TComplexSample> whole(b, b + size);
        b = c.Acquired ? AcquireFFT2DBuffer(n, c.Window) : AcquireFFT2DBuffer(n);
        std::copy(input.begin(), input.end(), b);
        ExecuteFFT2DBufferWindow(c.Window);
        for (int32_t k = 0; k < c.Window.RowCount; ++k)
        {
            const size_t row = size_t((c.Window.RowFirst + k) % n) * size_t(n);
            EXPECT_LT(RelError(b + row, whole.data() + row, size_t(n)), 1e-12) << c.What << ", row " << row / n;
        }
    }
}
TEST(ComplexMathUnit, ErrorsAndEdgeCases)
{
    struct TCase
    {
        const char* Name;
        std::function<void()> Call;
        std::string Error;
    };
    TComplexImage wide(1, 2);
    TFFTRectPlan cleared;
    const TCase cases[] = {
        {"NextPowerOfTwo(0)", [] { NextPowerOfTwo(0); }, "FFT dimension must be positive."},
        {"NextPowerOfTwo(-5)", [] { NextPowerOfTwo(-5); }, "FFT dimension must be positive."},
        {"NextPowerOfTwo(2^30 + 1)", [] { NextPowerOfTwo((1 << 30) + 1); }, "FFT dimension overflow."},
        {"NewComplexImage(-1, 2)",
         []
         {
             TComplexImage i;
             NewComplexImage(i, -1, 2);
         },
         "Negative complex image dimension."},
        {"FFT2D of 1 x 2", [&] { FFT2D(wide, false); }, "FFT2D requires a square grid for compatibility."},
        {"AcquireFFT2DBuffer(1)", [] { AcquireFFT2DBuffer(1); }, "FFT2D buffer requires N >= 2."},
        {"AcquireFFT2DBuffer(-3)", [] { AcquireFFT2DBuffer(-3); }, "FFT2D buffer requires N >= 2."},
        {"FFTRectCreate(1, 8)", [&] { FFTRectCreate(1, 8, cleared); }, "FFTRectCreate: size must be >= 2"},
        {"FFTRectCreate(8, 0)", [&] { FFTRectCreate(8, 0, cleared); }, "FFTRectCreate: size must be >= 2"},
        {"FFTRectExecute of a cleared record", [&] { FFTRectExecute(cleared, false); },
         "FFTRectExecute: plan not created"},
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) // a sanitizer ends the process on 16 TiB
        {"a square buffer of 2^20 x 2^20", [] { AcquireFFT2DBuffer(1 << 20); },
         "FFTW 2D buffer allocation failed (1048576 x 1048576, 16777216 MiB)."},
#endif
    };
    for (const TCase& c : cases)
    {
        bool oom = false;
        EXPECT_EQ(ErrorOf(c.Call, oom), c.Error) << c.Name;
        EXPECT_EQ(oom, c.Error.starts_with("FFTW 2D buffer")) << c.Name;
    }
    EXPECT_EQ(cleared.Buffer, nullptr);

    const std::pair<int32_t, int32_t> powers[] = {{1, 1}, {5, 8}, {1024, 1024}, {1025, 2048}, {1 << 30, 1 << 30}};
    for (auto [n, p] : powers)
        EXPECT_EQ(NextPowerOfTwo(n), p) << n;
    for (auto [n, yes] : {std::pair{0, false}, {-4, false}, {1, true}, {6, false}, {1 << 30, true}})
        EXPECT_EQ(IsPowerOfTwo(n), yes) << n;

    TComplexImage img;
    NewComplexImage(img, 3, 2);
    EXPECT_EQ(img.Width(), 3);
    EXPECT_EQ(img.Height(), 2);
    EXPECT_EQ(img[1][2], TComplexSample(0, 0));
    img[0][1] = {4, 5};
    img[1][2] = {7, 8};
    NewComplexImage(img, 2, 3); // kept within the new bounds, new samples zero
    EXPECT_EQ(img[0][1], TComplexSample(4, 5));
    EXPECT_EQ(img[2][1], TComplexSample(0, 0));

    // 0 and 1 rows: nothing happens.
    TComplexImage none, one(1, 1, {3, 4});
    FFT2D(none, false);
    FFT2D(one, true);
    EXPECT_EQ(one[0][0], TComplexSample(3, 4));
    std::vector<TComplexSample> single{{2, 1}};
    FFT1D(single, true);
    EXPECT_EQ(single[0], TComplexSample(2, 1));

    EXPECT_EQ(ComplexSqrMagnitude({3, 4}), 25);
    EXPECT_EQ(ComplexMul({1, 2}, {3, 4}), TComplexSample(-5, 10));
    EXPECT_NEAR(ComplexFromPolar(2, M_PI / 2).imag(), 2, 1e-15);
}

// The buffer before any acquire: a process of its own, since any earlier transform acquires it.
TEST(ComplexMathUnitFresh, BufferBeforeAcquiring)
{
    if (!std::getenv("RODDIER_CMU_FRESH"))
    {
        const auto out = orvo::testing::RunTool({"/proc/self/exe", "--gtest_filter=ComplexMathUnitFresh.*"},
                                                {"RODDIER_CMU_FRESH=1"});
        EXPECT_EQ(out.ExitCode, 0) << out.Output;
        return;
    }
    bool oom = false;
    EXPECT_EQ(ErrorOf([] { ExecuteFFT2DBuffer(false); }, oom), "FFT2D buffer not acquired.");
    EXPECT_EQ(FFT2DBufferSize(), 0);
}

TEST(ComplexMathUnit, ThreadCount)
{
    ASSERT_TRUE(InitFftwThreads()); // Debian's libfftw3_threads.so.3
    const std::pair<int32_t, int32_t> counts[] = {{0, 1}, {-3, 1}, {100, 64}, {4, 4}, {1, 1}};
    for (auto [asked, got] : counts)
        EXPECT_EQ(SetFftwThreads(asked), got) << asked;
    EXPECT_EQ(FftwThreadCount(), 1);

    // The same count keeps the cached plans; another count drops them.
    TComplexImage img(16, 16, {1, 0});
    FFT2D(img, false);
    std::vector<TComplexSample> line(32);
    FFT1D(line, false);
    SetFftwThreads(1);
    EXPECT_EQ(FFT2DBufferSize(), 16);
    EXPECT_EQ(FFT1DCachedLength(), 32);
    TFFTRectPlan rect;
    FFTRectCreate(8, 4, rect);
    SetFftwThreads(2);
    EXPECT_EQ(FFT2DBufferSize(), 0);
    EXPECT_EQ(FFT1DCachedLength(), 0);
    // A rectangular plan keeps the count it was made with and still runs.
    std::fill_n(rect.Buffer, 32, TComplexSample(1, 0));
    FFTRectExecute(rect, false);
    EXPECT_NEAR(rect.Buffer[0].real(), 32, 1e-12);
    FFT2D(img, true);
    EXPECT_NEAR(img[0][0].real(), 1, 1e-12);
    EXPECT_EQ(SetFftwThreads(1), 1);
}

TEST(ComplexMathUnit, RecreatingAPlanFreesTheOldOne)
{
    // Under LeakSanitizer the plans and buffers of the first two creations would be reported.
    TFFTRectPlan plan;
    FFTRectCreate(16, 8, plan);
    FFTRectCreate(32, 8, plan);
    FFTRectCreate(8, 8, plan);
    EXPECT_EQ(plan.Width, 8);
    TFFTRectPlan moved = std::move(plan);
    EXPECT_EQ(plan.Buffer, nullptr);
    EXPECT_NE(moved.Buffer, nullptr);
    FFTRectDestroy(moved);
    EXPECT_EQ(moved.Width, 0);
    FFTRectDestroy(moved); // twice is harmless
    {
        TFFTRectPlan scoped;
        FFTRectCreate(4, 4, scoped);
    } // freed by the record
}

TEST(ComplexMathUnit, WisdomFiles)
{
    orvo::testing::TTempDir dir;
    // Written by Debian's fftw-wisdom for an in-place complex 2-D transform of 32 x 32, with threads
    // (this process's FFTW registers them, and wisdom carries the planner's signature).
    const std::string peer = dir / "peer.wisdom";
    const auto made = orvo::testing::RunTool({"fftw-wisdom", "-T", "2", "-n", "-m", "-o", peer, "cif32x32"});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    EXPECT_TRUE(ImportFftwWisdom(peer));

    orvo::testing::WriteTextFile(dir / "empty.wisdom", "");
    orvo::testing::WriteTextFile(dir / "garbage.wisdom", "(not wisdom at all");
    std::string cut = orvo::testing::ReadTextFile(peer);
    cut.resize(cut.size() / 2);
    orvo::testing::WriteTextFile(dir / "cut.wisdom", cut);
    orvo::testing::WriteTextFile(dir / "binary.wisdom", std::string("(fftw-3.3\0\x01\x02", 12));
    std::filesystem::create_directory(dir / "folder.wisdom");
    for (const char* name :
         {"missing.wisdom", "empty.wisdom", "garbage.wisdom", "cut.wisdom", "binary.wisdom", "folder.wisdom"})
        EXPECT_FALSE(ImportFftwWisdom(dir / name)) << name;

    // Export: FFTW's own text, written through the durable write.
    TComplexImage img(16, 16, {1, 0});
    FFT2D(img, false);
    const std::string exported = dir / kRoddierWisdomFileName;
    ASSERT_TRUE(ExportFftwWisdom(exported));
    const std::string text = orvo::testing::ReadTextFile(exported);
    EXPECT_TRUE(text.starts_with("(fftw-3.3")) << text.substr(0, 40);
    EXPECT_TRUE(ImportFftwWisdom(exported));
    // A fresh process imports it.
    const auto child = orvo::testing::RunTool({"/proc/self/exe", "--gtest_filter=ComplexMathUnitWisdomChild.*"},
                                              {"RODDIER_CMU_WISDOM=" + exported});
    EXPECT_EQ(child.ExitCode, 0) << child.Output;
    EXPECT_NE(child.Output.find("[  PASSED  ] 1 test"), std::string::npos) << child.Output;

    // A folder that cannot be written.
    std::filesystem::create_directory(dir / "locked");
    chmod((dir / "locked").c_str(), 0500);
    if (geteuid() != 0)
    {
        EXPECT_FALSE(ExportFftwWisdom(dir / "locked/x.wisdom"));
    }
    EXPECT_FALSE(ExportFftwWisdom(dir / "no/such/folder/x.wisdom"));
    chmod((dir / "locked").c_str(), 0700);
}

TEST(ComplexMathUnitWisdomChild, Imports)
{
    const char* file = std::getenv("RODDIER_CMU_WISDOM");
    if (!file)
        GTEST_SKIP() << "run by ComplexMathUnit.WisdomFiles";
    EXPECT_TRUE(ImportFftwWisdom(file));
}

// The same input gives the same bits in every process on one machine, whatever wisdom the process
// imported: each child plans afresh (square, rectangular and 1-D plans on two FFTW threads) and
// writes the raw samples of its results. A child given the measured wisdom of another process
// (Debian's fftw-wisdom, for the very sizes) still has to agree bit for bit with one that planned
// without any: this is the one place where equal bits are the point, same build and same machine.
TEST(ComplexMathUnit, SameBitsInEveryProcessWhateverTheWisdom)
{
    orvo::testing::TTempDir dir;
    const std::string peer = dir / "measured.wisdom";
    const auto made = orvo::testing::RunTool(
        {"fftw-wisdom", "-T", "2", "-n", "-m", "-o", peer, "cib256x256", "cif256x256", "cib96x128", "cif96x128", "cib1000",
         "cif1000"},
        {}, 240000);
    ASSERT_EQ(made.ExitCode, 0) << made.Output;

    std::vector<std::string> runs;
    for (const std::string& wisdom : {std::string(), peer, std::string(), peer})
    {
        const std::string bits = dir / ("run" + std::to_string(runs.size()) + ".bin");
        std::vector<std::string> env = {"RODDIER_CMU_BITS=" + bits};
        if (!wisdom.empty())
            env.push_back("RODDIER_CMU_WISDOM=" + wisdom);
        const auto child = orvo::testing::RunTool(
            {"/proc/self/exe", "--gtest_filter=ComplexMathUnitBitsChild.*"}, env, 240000);
        ASSERT_EQ(child.ExitCode, 0) << child.Output;
        ASSERT_NE(child.Output.find("[  PASSED  ] 1 test"), std::string::npos) << child.Output;
        runs.push_back(orvo::testing::ReadTextFile(bits));
    }
    ASSERT_GT(runs[0].size(), 0u);
    for (size_t k = 1; k < runs.size(); ++k)
        EXPECT_TRUE(runs[k] == runs[0]) << "run " << k << (k % 2 ? " (with imported wisdom)" : "")
                                        << " differs from run 0 in its last bits";
}

TEST(ComplexMathUnitBitsChild, Transforms)
{
    const char* bits = std::getenv("RODDIER_CMU_BITS");
    if (!bits)
        GTEST_SKIP() << "run by ComplexMathUnit.SameBitsInEveryProcessWhateverTheWisdom";
    if (const char* wisdom = std::getenv("RODDIER_CMU_WISDOM"))
    {
        ASSERT_TRUE(ImportFftwWisdom(wisdom));
    }
    SetFftwThreads(2);
    // A fixed pseudo-random field (a linear congruential sequence, no library generator).
    uint64_t state = 12345;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return double(state >> 11) / double(1ull << 53) - 0.5;
    };
    std::string out;
    auto append = [&out](const TComplexSample* p, size_t count) {
        out.append(reinterpret_cast<const char*>(p), count * sizeof(TComplexSample));
    };

    TComplexImage square(256, 256);
    for (int32_t y = 0; y < 256; ++y)
        for (int32_t x = 0; x < 256; ++x)
            square[y][x] = {next(), next()};
    FFT2D(square, false);
    append(square.Data(), square.Size());
    FFT2D(square, true);
    append(square.Data(), square.Size());

    TFFTRectPlan rect;
    FFTRectCreate(128, 96, rect);
    for (size_t i = 0; i < size_t(128) * 96; ++i)
        rect.Buffer[i] = {next(), next()};
    FFTRectExecute(rect, false);
    append(rect.Buffer, size_t(128) * 96);

    std::vector<TComplexSample> line(1000);
    for (TComplexSample& z : line)
        z = {next(), next()};
    FFT1D(line, false);
    append(line.data(), line.size());

    orvo::testing::WriteTextFile(bits, out);
}

// Inside one hold: acquire, fill, execute, read back, with a size change that replans.
bool NestedSequence(int32_t n, uint32_t seed)
{
    const TFftwHold hold;
    PComplexSample b = AcquireFFT2DBuffer(n);
    for (int32_t i = 0; i < n * n; ++i)
        b[i] = {double((seed + i) % 7), double(i % 3)};
    ExecuteFFT2DBuffer(false);
    ExecuteFFT2DBuffer(true);
    for (int32_t i = 0; i < n * n; ++i)
        if (std::abs(b[i] - TComplexSample(double((seed + i) % 7), double(i % 3))) > 1e-12)
            return false;
    return FFT2DBufferSize() == n;
}

TEST(ComplexMathUnit, NestedHoldOnEightThreads)
{
    std::atomic<int> failures{0};
    std::mutex doneLock;
    std::condition_variable doneSignal;
    int done = 0;
    auto work = [&](int t)
    {
        for (int round = 0; round < 6; ++round)
        {
            const int32_t n = (t + round) % 2 ? 16 : 32;
            bool ok = NestedSequence(n, uint32_t(t * 100 + round));
            FftwLockEnter(); // the wrappers around the same sequence
            ok = ok && NestedSequence(8, uint32_t(t));
            FftwLockLeave();
            TComplexImage img(8, 8, {1, 0});
            FFT2D(img, false);
            ok = ok && std::abs(img[0][0] - TComplexSample(64, 0)) < 1e-12;
            std::vector<TComplexSample> line(12, {1, 0});
            FFT1D(line, false);
            ok = ok && std::abs(line[0] - TComplexSample(12, 0)) < 1e-12;
            TFFTRectPlan rect;
            FFTRectCreate(6, 4, rect);
            std::fill_n(rect.Buffer, 24, TComplexSample(1, 0));
            FFTRectExecute(rect, false);
            ok = ok && std::abs(rect.Buffer[0] - TComplexSample(24, 0)) < 1e-12;
#ifdef RODDIER_TEST_WITH_IFFFT
            // The interferogram service plans through the same binding.
            interferogram::TComplexImage c(8, 12, {1, 0});
            interferogram::ComplexFFT2D(c, false);
            ok = ok && std::abs(c[0][0] - interferogram::TComplex(96, 0)) < 1e-9;
#endif
            if (!ok)
                ++failures;
        }
        std::lock_guard lock(doneLock);
        ++done;
        doneSignal.notify_all();
    };
    std::vector<platform::TThread> threads;
    for (int t = 0; t < 8; ++t)
        threads.push_back(platform::StartThread([&work, t] { work(t); }));
    {
        std::unique_lock lock(doneLock);
        // A deadlock shows as a timeout here, not as a hanging test.
        if (!doneSignal.wait_for(lock, std::chrono::seconds(60), [&] { return done == 8; }))
        {
            ADD_FAILURE() << "threads still running after 60 s: deadlock";
            std::_Exit(1);
        }
    }
    for (auto& t : threads)
        t.Join();
    EXPECT_EQ(failures, 0);
}

TEST(ComplexMathUnit, OneFftwLibraryInTheProcess)
{
    TComplexImage img(8, 8, {1, 0});
    FFT2D(img, false);
#ifdef RODDIER_TEST_WITH_IFFFT
    interferogram::TComplexImage c(8, 8, {1, 0});
    interferogram::ComplexFFT2D(c, false);
#endif
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> files;
    for (std::string line; std::getline(maps, line);)
        if (line.find("libfftw3.so") != std::string::npos)
            files.insert(line.substr(line.find('/')));
    EXPECT_EQ(files.size(), 1u);
}

} // namespace
} // namespace roddier

// The simulated sensor: determinism, the noise statistics against the model, the ADC, clipping,
// binning and sub-frames, the cache; the gain model; the sensor-analysis CSV; FITS cards checked
// by fitsverify and astropy.

#include "capture/sky/core/OrvoSkySensor.h"

#include "framework/image/tests/FitsTestTools.h"
#include "platform/os/Files.h"
#include "platform/os/Parallel.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <numeric>

namespace
{

using namespace capture;
namespace fitstest = framework::fitstest;

// Runs the sensor simulation with small, mostly synthetic frames and checks the results exactly,
// statistically or against recorded fingerprints. A frame passes from the sensor record and
// geometry through the fixed pattern maps, light and dark electrons, noise and the converter to a
// vector of ADU values. The maps live in a cache that the tests pass in, which is rebuilt when its
// signature no longer matches; some tests reuse one cache on purpose, others need a fresh one.
// Further tests cover the gain model, the sensor analysis files, read from a temporary directory,
// and the FITS cards, which need fitsverify and a Python with astropy.
struct TMoments
{
    double mean = 0;
    double variance = 0;
};

TMoments Moments(const std::vector<float>& v)
{
    // The first pass sums into the mean field and then divides; the second needs that finished
    // mean. The variance divides by n - 1, so the input must hold at least two values.
    TMoments m;
    for (const float x : v)
        m.mean += x;
    m.mean /= static_cast<double>(v.size());
    for (const float x : v)
        m.variance += (x - m.mean) * (x - m.mean);
    m.variance /= static_cast<double>(v.size() - 1);
    return m;
}

// A sensor without fixed patterns, 16-bit and 1 e-/ADU, so that the noise model shows alone.
TOrvoSensor PlainSensor()
{
    TOrvoSensor s = DefaultSensor();
    s.Prnu = 0;
    s.HotFraction = 0;
    s.ColumnBiasAdu = 0;
    s.PixelBiasAdu = 0;
    s.DarkRate = 0;
    s.CosmicRate = 0;
    // With 16 bits one converter step is 1 ADU, which the quantisation variance of 1/12 in the
    // statistics test relies on.
    s.AdcBits = 16;
    return s;
}

TEST(SkySensor, SameSeedSameFrameAndSeedZeroIsNoiseless)
{
    const TOrvoSensor s = DefaultSensor();
    const TOrvoSensorFrame f = MakeSensorFrame(160, 120, 1, 0, 0);
    std::vector<float> signal(160 * 120, 300.0f);
    std::vector<float> a, b, c;
    // Two caches, so that the second frame also builds its own maps instead of sharing those of
    // the first.
    TOrvoSensorCache cacheA, cacheB;
    SimulateSensorFrame(s, f, signal, 42, a, cacheA, 60);
    SimulateSensorFrame(s, f, signal, 42, b, cacheB, 60);
    EXPECT_EQ(a, b);
    // The cache of the first frame is reused: the seed changes the noise but not the fixed
    // patterns.
    SimulateSensorFrame(s, f, signal, 43, c, cacheA, 60);
    EXPECT_NE(a, c);

    // Seed 0: every value is the digitised sum of the cached patterns, nothing drawn.
    const TOrvoSensorStats stats = SimulateSensorFrame(s, f, signal, 0, a, cacheA, 60);
    EXPECT_EQ(stats.Cosmics, 0);
    // The dark map holds electrons per second at the reference temperature, so it is scaled by
    // temperature and by the 60 s exposure. The default sensor has a factor of 1/32, which makes k
    // 1.875.
    const double k = DarkTemperatureFactor(s) * 60;
    for (size_t i = 0; i < a.size(); ++i)
    {
        const double e = cacheA.DarkMap[i] * k + 300.0 * cacheA.GainMap[i];
        // A 12-bit value is stored in steps of 16. With offset 200, no bias, gain 1 and 0.5 e-/s
        // of dark current, 200 + 300 + 0.94 = 500.94 becomes 31 steps, that is 496.
        const double expected = std::nearbyint((s.OffsetAdu + cacheA.BiasMap[i] + e / s.EPerAdu) / 16) * 16;
        ASSERT_EQ(a[i], static_cast<float>(expected)) << i;
    }
    // With noise a long exposure catches cosmic rays.
    TOrvoSensor cosmic = s;
    cosmic.CosmicRate = 50;
    EXPECT_GT(SimulateSensorFrame(cosmic, f, signal, 7, a, cacheA, 600).Cosmics, 0);
}

TEST(SkySensor, FlatAndDarkStatisticsFollowTheModel)
{
    const int w = 512, h = 512;
    const TOrvoSensorFrame f = MakeSensorFrame(w, h, 1, 0, 0);
    TOrvoSensorCache cache;
    std::vector<float> adu;

    // Flat: Poisson + read noise + quantisation + PRNU.
    TOrvoSensor s = PlainSensor();
    s.Prnu = 0.02;
    s.ReadNoiseE = 3.0;
    const double e = 2000.0;
    std::vector<float> signal(size_t(w) * h, float(e));
    SimulateSensorFrame(s, f, signal, 11, adu, cache, 1.0);
    TMoments m = Moments(adu);
    const double n = double(w) * h;
    // Poisson noise 2000, read noise 9, rounding 1/12 and the pixel response 40 squared = 1600 add
    // up to about 3609.
    const double expectVar = e + 9.0 + 1.0 / 12 + (0.02 * e) * (0.02 * e);
    // Four standard errors of the mean, here about 0.47 ADU, plus a small margin.
    EXPECT_NEAR(m.mean, s.OffsetAdu + e, 4 * std::sqrt(expectVar / n) + 0.01);
    // The relative standard error of a variance from n normal values is sqrt(2 / n), about 0.0028
    // for this frame.
    EXPECT_NEAR(m.variance / expectVar, 1.0, 5 * std::sqrt(2 / n) + 0.01);

    // Dark at 26 °C: the temperature factor 2, log-normal scatter whose mean is DarkRate.
    s = PlainSensor();
    s.DarkRate = 1.0;
    s.TemperatureC = 26.0;
    s.ReadNoiseE = 2.0;
    const double t = 100.0;
    // An empty signal means no light, so the frame holds dark current and noise alone.
    SimulateSensorFrame(s, f, {}, 12, adu, cache, t);
    m = Moments(adu);
    const double dark = 1.0 * 2.0 * t;
    // The log-normal spread between pixels dominates: with a sigma of 0.3 it adds 200 * 200 *
    // 0.094, about 3767, to the Poisson 200, the read noise 4 and the rounding.
    const double darkVar = dark + dark * dark * (std::exp(s.DarkSigma * s.DarkSigma) - 1) + 4.0 + 1.0 / 12;
    EXPECT_NEAR(m.mean, s.OffsetAdu + dark, 4 * std::sqrt(darkVar / n) + 0.01);
    EXPECT_NEAR(m.variance / darkVar, 1.0, 0.05); // log-normal tails converge slowly

    // A gain of 2 e-/ADU halves the signal and the noise in ADU.
    s = PlainSensor();
    s.EPerAdu = 2.0;
    s.ReadNoiseE = 0.0;
    SimulateSensorFrame(s, f, signal, 13, adu, cache, 1.0);
    m = Moments(adu);
    EXPECT_NEAR(m.mean, s.OffsetAdu + e / 2, 0.05);
    // Dividing by the gain of 2 divides the variance by 4, so 2000 electrons give 500, while the
    // rounding term stays 1/12 because it arises after the division.
    EXPECT_NEAR(m.variance / (e / 4 + 1.0 / 12), 1.0, 0.03);
}

TEST(SkySensor, AdcStepsAndHighestValue)
{
    // The step is 2^(16 - bits) and the highest value 65536 minus one step: 14 bits give 4 and
    // 65532. Bits below 8 count as 8 and above 16 as 16, which the entries 4, -3 and 20 show.
    struct Case
    {
        int32_t bits;
        float step;
        float highest;
    } const cases[] = {{12, 16, 65520}, {16, 1, 65535},   {20, 1, 65535}, {4, 256, 65280},
                       {8, 256, 65280}, {-3, 256, 65280}, {14, 4, 65532}};
    const TOrvoSensorFrame f = MakeSensorFrame(64, 32, 1, 0, 0);
    std::vector<float> signal(64 * 32);
    // 37 is odd and there are 2048 pixels, so each multiple of 40 from 0 to 81880 occurs exactly
    // once.
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = float(i * 37 % 2048) * 40.0f; // up to 80 000 e-: some pixels clip
    for (const auto& c : cases)
    {
        TOrvoSensor s = DefaultSensor();
        s.AdcBits = c.bits;
        // At 0.25 e-/ADU the 16-bit range ends near 16 384 electrons, so the brighter pixels reach
        // the top of the converter.
        s.EPerAdu = 0.25;
        // The full well is put out of reach, so that the converter alone limits the values.
        s.FullWellE = 1e9;
        TOrvoSensorCache cache;
        std::vector<float> adu;
        SimulateSensorFrame(s, f, signal, 5, adu, cache, 1.0);
        float top = 0;
        for (const float v : adu)
        {
            // Values are scaled to the 16-bit range, so each must be a whole multiple of the step,
            // including the clipped ones.
            ASSERT_EQ(std::fmod(v, c.step), 0.0f) << c.bits << " " << v;
            ASSERT_GE(v, 0.0f);
            top = std::max(top, v);
        }
        EXPECT_EQ(top, c.highest) << c.bits;
    }
}

TEST(SkySensor, FullWellClipsBeforeReadNoise)
{
    TOrvoSensor s = PlainSensor();
    s.OffsetAdu = 100;
    s.ReadNoiseE = 5.0;
    for (const int32_t bin : {1, 2})
    {
        const TOrvoSensorFrame f = MakeSensorFrame(100, 100, bin, 0, 0);
        std::vector<float> signal(100 * 100, 1e6f);
        // One faint pixel stays below the full well; it shows that the others alone are counted as
        // saturated.
        signal[0] = 10.0f;
        TOrvoSensorCache cache;
        std::vector<float> adu;
        TOrvoSensorStats stats = SimulateSensorFrame(s, f, signal, 0, adu, cache, 1);
        // A binned pixel collects the wells of all its sensor pixels, so bin 2 holds four times
        // the charge.
        const float level = float(s.OffsetAdu + s.FullWellE * bin * bin);
        EXPECT_EQ(stats.Saturated, 100 * 100 - 1);
        EXPECT_EQ(adu[1], level);
        EXPECT_EQ(adu[0], float(s.OffsetAdu + 10.0));
        // With noise the clipped pixels scatter by the read noise around the full well.
        stats = SimulateSensorFrame(s, f, signal, 9, adu, cache, 1);
        EXPECT_EQ(stats.Saturated, 100 * 100 - 1);
        // The faint pixel has to go, since its value far below the level would spoil the mean and
        // the variance.
        adu.erase(adu.begin());
        const TMoments m = Moments(adu);
        EXPECT_NEAR(m.mean, level, 0.3);
        // Read noise adds in quadrature over bin * bin pixels: bin 2 gives sqrt(4) * 5 = 10. Had
        // the clipping come after the read noise, no pixel could lie above the level and the
        // scatter would be smaller.
        EXPECT_NEAR(std::sqrt(m.variance), 5.0 * bin, 0.3 * bin);
    }
}

TEST(SkySensor, BinningAndSubFramesShowTheSameDefects)
{
    TOrvoSensor s = DefaultSensor();
    s.HotFraction = 0.01;
    // Glow depends on the place on the sensor, so it also shows a wrong origin or a wrong scale in
    // the binned and shifted maps.
    s.GlowRate = 5;
    TOrvoSensorCache full, binned, sub;
    BuildSensorMaps(s, MakeSensorFrame(64, 48, 1, 0, 0), full);
    BuildSensorMaps(s, MakeSensorFrame(32, 24, 2, 0, 0), binned);
    BuildSensorMaps(s, MakeSensorFrame(20, 10, 1, 30, 25), sub);
    int hot = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x)
        {
            // Dark current is summed over the binned pixels, as their charge is; gain and bias are
            // averaged, hence the division by 4.
            double dark = 0, gain = 0, bias = 0;
            for (int iy = 0; iy < 2; ++iy)
                for (int ix = 0; ix < 2; ++ix)
                {
                    // Index in the full map of one of the four pixels under the binned one: x = 3,
                    // y = 2 with ix = 1, iy = 0 is column 7 of row 4, so 4 * 64 + 7 = 263.
                    const size_t i = size_t(2 * y + iy) * 64 + size_t(2 * x + ix);
                    dark += full.DarkMap[i];
                    gain += full.GainMap[i] / 4;
                    bias += full.BiasMap[i] / 4;
                    hot += IsHotPixel(s, 2 * x + ix, 2 * y + iy);
                }
            const size_t b = size_t(y) * 32 + size_t(x);
            // The tolerance follows the size of the sum, as hot pixels are far larger than the
            // normal ones.
            ASSERT_NEAR(binned.DarkMap[b], dark, 1e-5 * dark);
            ASSERT_NEAR(binned.GainMap[b], gain, 1e-6);
            ASSERT_NEAR(binned.BiasMap[b], bias, 1e-5);
        }
    // About 31 of the 3072 pixels are expected at a fraction of 0.01; this keeps the comparison
    // from passing without any hot pixel.
    EXPECT_GT(hot, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
        {
            // The sub-frame starts at sensor pixel (30, 25), so its first pixel is number 25 * 64
            // + 30 = 1630 of the full map. The values must be equal to the bit, because a defect
            // belongs to a place on the sensor and not to a place in the frame.
            const size_t i = size_t(y + 25) * 64 + size_t(x + 30);
            const size_t j = size_t(y) * 20 + size_t(x);
            ASSERT_EQ(sub.DarkMap[j], full.DarkMap[i]);
            ASSERT_EQ(sub.GainMap[j], full.GainMap[i]);
            ASSERT_EQ(sub.BiasMap[j], full.BiasMap[i]);
        }
    // A hot pixel stands out of its neighbours by far.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            EXPECT_TRUE(!IsHotPixel(s, x, y) || full.DarkMap[size_t(y) * 64 + size_t(x)] > 5.0f) << x << "," << y;
}

TEST(SkySensor, ThreadedMapsEqualOneBand)
{
    const TOrvoSensor s = DefaultSensor();
    const TOrvoSensorFrame f = MakeSensorFrame(1000, 1001, 1, 0, 0); // above a million: threads
    TOrvoSensorCache a, b;
    BuildSensorMaps(s, f, a);
    // The last argument is the number of bands; one band gives the reference without any split
    // between threads.
    BuildSensorMapsInBands(s, f, b, 1);
    EXPECT_EQ(a.GainMap, b.GainMap);
    EXPECT_EQ(a.DarkMap, b.DarkMap);
    EXPECT_EQ(a.BiasMap, b.BiasMap);
    // Building maps directly does not sign the cache.
    EXPECT_TRUE(a.Signature.empty());
}

TEST(SkySensor, CachedAndDirectPathsAgree)
{
    TOrvoSensor s = DefaultSensor();
    s.GlowRate = 20;
    s.CosmicRate = 5;
    for (const int32_t bin : {1, 2})
    {
        // An origin away from zero makes both paths apply the offset to the sensor pixels.
        const TOrvoSensorFrame f = MakeSensorFrame(96, 64, bin, 3, 2);
        std::vector<float> signal(96 * 64);
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = 500.0f + float(i % 97) * 10.0f; // above 30 e-: the normal branch, two draws a pixel
        TOrvoSensorCache cache;
        // Seed 0 compares the fixed patterns alone, seed 77 also the order in which the random
        // numbers are drawn.
        for (const uint32_t seed : {0u, 77u})
        {
            std::vector<float> cached, direct;
            const TOrvoSensorStats a = SimulateSensorFrame(s, f, signal, seed, cached, cache, 30);
            const TOrvoSensorStats b = SimulateSensorFrameDirect(s, f, signal, seed, direct, 30);
            EXPECT_EQ(a.Cosmics, b.Cosmics);
            ASSERT_EQ(cached.size(), direct.size());
            size_t equal = 0;
            for (size_t i = 0; i < cached.size(); ++i)
            {
                // A tiny rounding difference can push a value across a converter threshold, which
                // moves it by one step of 16.
                ASSERT_LE(std::fabs(cached[i] - direct[i]), 16.0f) << i; // one ADC step at most
                equal += cached[i] == direct[i];
            }
            // Such steps must stay rare: more than 5836 of the 6144 pixels have to be identical.
            EXPECT_GT(equal, cached.size() * 95 / 100) << "bin " << bin << " seed " << seed;
        }
    }
}

// The frames of fixed seeds, as their sums of bits: the same on one thread and on eight, and the
// same as when the model was first written (every branch of the noise: no light, few electrons,
// many, saturation, cosmic rays).
TEST(SkySensor, FramesOfASeedStayTheSameOnAnyNumberOfThreads)
{
    TOrvoSensor s = DefaultSensor();
    s.CosmicRate = 50;
    const auto fingerprint = [](const std::vector<float>& v)
    {
        // Mixes the bit pattern of each value into the running number, so the result depends on
        // the order of the pixels and on every bit, even the sign of a zero.
        uint64_t h = 1469598103934665603ull;
        for (const float f : v)
        {
            uint32_t bits = 0;
            std::memcpy(&bits, &f, 4);
            h = (h ^ bits) * 1099511628211ull;
        }
        return h;
    };
    struct TCase
    {
        int32_t Width, Height, Bin;
        uint32_t Seed;
        uint64_t Expected;
    };
    // The expected numbers hold for the exact sequence of random draws. A change in the order or
    // count of the draws, or in the rounding, changes them even when the statistics stay right.
    const TCase cases[] = {
        {640, 480, 1, 77, 154800644380492675ull},
        {320, 256, 2, 5, 13029169702928069507ull},
        {640, 480, 1, 0, 5362227201662665603ull},
        {37, 11, 1, 9, 10814413935797647697ull},
    };
    for (const TCase& c : cases)
    {
        const TOrvoSensorFrame f = MakeSensorFrame(c.Width, c.Height, c.Bin, 1, 3);
        std::vector<float> signal(size_t(c.Width) * size_t(c.Height));
        // Five kinds of pixel alternate: none, 0 to 12 electrons, 40 to 339, a saturating 500 000,
        // and fractions up to 19.6. Neighbouring pixels thus take different noise branches, which
        // use the random numbers differently.
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = i % 5 == 0   ? 0.0f
                        : i % 5 == 1 ? float(i % 13)
                        : i % 5 == 2 ? 40.0f + float(i % 300)
                        : i % 5 == 3 ? 5.0e5f
                                     : float(i % 29) * 0.7f;
        // A NaN in the light must give a defined value too, or the fingerprints could not repeat.
        signal[7] = std::nanf("");
        uint64_t got[2] = {0, 0};
        for (const int32_t threads : {1, 8})
        {
            platform::SetProcessorCount(threads);
            // A new cache for each thread count, so that the maps are also computed again and not
            // carried over from the first run.
            TOrvoSensorCache cache;
            std::vector<float> adu;
            SimulateSensorFrame(s, f, signal, c.Seed, adu, cache, 2.0);
            got[threads == 8] = fingerprint(adu);
        }
        platform::SetProcessorCount(0);
        EXPECT_EQ(got[0], got[1]) << c.Width << " x " << c.Height;
        EXPECT_EQ(got[0], c.Expected) << c.Width << " x " << c.Height;
    }
}

TEST(SkySensor, SignatureFollowsExactlyTheMapParameters)
{
    const TOrvoSensor base = DefaultSensor();
    const TOrvoSensorFrame frame = MakeSensorFrame(100, 80, 1, 0, 0);
    const std::string sig = SensorSignature(base, frame);
    // The groups are the frame geometry, the serial number and sensor size, the dark, response and
    // hot pixel values, the glow, and the bias patterns. The exact text is checked, as any change
    // of format would make existing caches count as outdated.
    EXPECT_EQ(sig, "100 80 1 0 0|290 1936 1096|0.5 0.3 0.01 0.0002 50|0 1 0.5 150|1.5 1");
    // One entry for each sensor field, with a flag telling whether it shapes the maps. Temperature
    // fields do not: the dark map is kept at the reference temperature and scaled for each frame.
    // A new field that enters the maps must also enter the signature, or a stale map would be
    // used.
    struct Field
    {
        const char* name;
        void (*change)(TOrvoSensor&);
        bool rebuilds;
    } const fields[] = {
        {"EPerAdu", [](TOrvoSensor& s) { s.EPerAdu = 2; }, false},
        {"ReadNoiseE", [](TOrvoSensor& s) { s.ReadNoiseE = 1; }, false},
        {"FullWellE", [](TOrvoSensor& s) { s.FullWellE = 1000; }, false},
        {"OffsetAdu", [](TOrvoSensor& s) { s.OffsetAdu = 10; }, false},
        {"AdcBits", [](TOrvoSensor& s) { s.AdcBits = 14; }, false},
        {"TemperatureC", [](TOrvoSensor& s) { s.TemperatureC = 5; }, false},
        {"DarkRefC", [](TOrvoSensor& s) { s.DarkRefC = 25; }, false},
        {"DarkDoublingC", [](TOrvoSensor& s) { s.DarkDoublingC = 5; }, false},
        {"CosmicRate", [](TOrvoSensor& s) { s.CosmicRate = 1; }, false},
        {"PixelUm", [](TOrvoSensor& s) { s.PixelUm = 3.76; }, false},
        {"DarkRate", [](TOrvoSensor& s) { s.DarkRate = 0.6; }, true},
        {"DarkSigma", [](TOrvoSensor& s) { s.DarkSigma = 0.2; }, true},
        {"Prnu", [](TOrvoSensor& s) { s.Prnu = 0.02; }, true},
        {"HotFraction", [](TOrvoSensor& s) { s.HotFraction = 0.001; }, true},
        {"HotRate", [](TOrvoSensor& s) { s.HotRate = 5; }, true},
        {"GlowRate", [](TOrvoSensor& s) { s.GlowRate = 1; }, true},
        {"GlowX", [](TOrvoSensor& s) { s.GlowX = 0; }, true},
        {"GlowY", [](TOrvoSensor& s) { s.GlowY = 0; }, true},
        {"GlowScale", [](TOrvoSensor& s) { s.GlowScale = 50; }, true},
        {"ColumnBiasAdu", [](TOrvoSensor& s) { s.ColumnBiasAdu = 2; }, true},
        {"PixelBiasAdu", [](TOrvoSensor& s) { s.PixelBiasAdu = 2; }, true},
        {"Serial", [](TOrvoSensor& s) { s.Serial = 291; }, true},
        {"SensorWidth", [](TOrvoSensor& s) { s.SensorWidth = 4000; }, true},
        {"SensorHeight", [](TOrvoSensor& s) { s.SensorHeight = 3000; }, true},
    };
    for (const auto& field : fields)
    {
        // Each change starts from the base sensor, so one field at a time differs.
        TOrvoSensor changed = base;
        field.change(changed);
        EXPECT_EQ(SensorSignature(changed, frame) != sig, field.rebuilds) << field.name;
        // A marked cache survives the frames that need no rebuild.
        TOrvoSensorCache cache;
        std::vector<float> adu;
        SimulateSensorFrame(base, frame, {}, 0, adu, cache, 1);
        // The marker cannot come from a real map here. If it is still there after the second frame
        // the maps were kept; if it is gone they were rebuilt.
        cache.DarkMap[0] = 12345.0f;
        SimulateSensorFrame(changed, frame, {}, 0, adu, cache, 1);
        EXPECT_EQ(cache.DarkMap[0] != 12345.0f, field.rebuilds) << field.name;
    }
    // Each of the five numbers of the geometry, changed alone, must give another signature.
    for (const auto& f :
         {MakeSensorFrame(101, 80, 1, 0, 0), MakeSensorFrame(100, 81, 1, 0, 0), MakeSensorFrame(100, 80, 2, 0, 0),
          MakeSensorFrame(100, 80, 1, 1, 0), MakeSensorFrame(100, 80, 1, 0, 1)})
        EXPECT_NE(SensorSignature(base, f), sig);
}

TEST(SkySensor, BadRecordsAndSignals)
{
    const TOrvoSensor s = DefaultSensor();
    TOrvoSensorCache cache;
    // Filled beforehand, so that the check for an empty result proves the old content was removed.
    std::vector<float> adu(5, 1.0f);
    for (const auto& f :
         {MakeSensorFrame(0, 10, 1, 0, 0), MakeSensorFrame(10, -3, 1, 0, 0), MakeSensorFrame(-4, -4, 1, 0, 0)})
    {
        const TOrvoSensorStats st = SimulateSensorFrame(s, f, {}, 3, adu, cache, 1);
        EXPECT_TRUE(adu.empty());
        EXPECT_EQ(st.Cosmics + st.Saturated, 0);
        SimulateSensorFrameDirect(s, f, {}, 3, adu, 1);
        EXPECT_TRUE(adu.empty());
    }
    // A binning of zero or less becomes 1, which keeps later divisions and loops over the binned
    // pixels valid.
    EXPECT_EQ(MakeSensorFrame(4, 4, 0, 0, 0).Bin, 1);
    EXPECT_EQ(MakeSensorFrame(4, 4, -2, 0, 0).Bin, 1);

    // A signal of the wrong length gives the dark frame of the same geometry.
    const TOrvoSensorFrame f = MakeSensorFrame(40, 30, 1, 0, 0);
    std::vector<float> dark, wrong;
    SimulateSensorFrame(s, f, {}, 8, dark, cache, 10);
    // One value short of the 1200 pixels. The signal is then ignored as a whole, not used in part,
    // and the same seed gives the same noise as without light.
    SimulateSensorFrame(s, f, std::vector<float>(40 * 30 - 1, 1000.0f), 8, wrong, cache, 10);
    EXPECT_EQ(dark, wrong);
    // A negative exposure counts as none.
    std::vector<float> zero, negative;
    SimulateSensorFrame(s, f, {}, 8, zero, cache, 0);
    SimulateSensorFrame(s, f, {}, 8, negative, cache, -50);
    EXPECT_EQ(zero, negative);
    // NaN and infinite inputs never reach the output as NaN.
    TOrvoSensor broken = s;
    broken.OffsetAdu = std::nan("");
    broken.EPerAdu = std::nan("");
    std::vector<float> signal(40 * 30, std::nanf(""));
    signal[1] = INFINITY;
    signal[2] = -INFINITY;
    // Offset, gain, exposure and light are NaN together here, so no single replacement can hide
    // another one.
    SimulateSensorFrame(broken, f, signal, 8, adu, cache, std::nan(""));
    for (const float v : adu)
        ASSERT_FALSE(std::isnan(v));
    SimulateSensorFrame(s, f, signal, 8, adu, cache, 1);
    // The default 12-bit converter is in use, so this level has to be a whole multiple of 16 to be
    // met exactly.
    EXPECT_EQ(adu[1], float(s.OffsetAdu + s.FullWellE)); // an infinite signal saturates
    for (const float v : adu)
        ASSERT_FALSE(std::isnan(v));
}

TEST(SkySensor, GainModel)
{
    const TOrvoGainModel m = DefaultGainModel();
    TOrvoGainModel hcg = m;
    // From gain 100 on this model switches to its second mode, with half the read noise and a well
    // of 4500 instead of 15000.
    hcg.HcgGain = 100;
    // Gain counts in tenths of a decibel: 200 is 20 dB, a factor of 10, so 0.1 e-/ADU. The noise
    // joins a constant 0.8 e- with 3.2 e- that shrink with the gain: at 200, sqrt(0.64 + 0.32 *
    // 0.32). Negative gains count as 0, and the pair 99 and 100 brackets the switch between the
    // modes.
    struct Case
    {
        const TOrvoGainModel* model;
        double gain;
        double ePerAdu;
        double noise;
        double well;
    } const cases[] = {
        {&m, 0, 1.0, std::sqrt(0.8 * 0.8 + 3.2 * 3.2), 15000},
        {&m, -20, 1.0, std::sqrt(0.8 * 0.8 + 3.2 * 3.2), 15000},
        {&m, 200, 0.1, std::sqrt(0.64 + 0.32 * 0.32), 15000},
        {&m, 60, 1 / std::pow(10, 0.3), std::sqrt(0.64 + std::pow(3.2 / std::pow(10, 0.3), 2)), 15000},
        {&hcg, 99, 1 / std::pow(10, 0.495), std::sqrt(0.64 + std::pow(3.2 / std::pow(10, 0.495), 2)), 15000},
        {&hcg, 100, 0.1 * std::sqrt(10), 0.5 * std::sqrt(0.64 + 1.024), 4500},
        {&hcg, 300, 1 / std::pow(10, 1.5), 0.5 * std::sqrt(0.64 + std::pow(3.2 / std::pow(10, 1.5), 2)), 4500},
    };
    for (const auto& c : cases)
    {
        TSensorOperatingPoint p;
        // The gain model has no offset, so the value already in the point must survive the call.
        p.OffsetAdu = 33;
        GainOperatingPoint(p, *c.model, c.gain);
        EXPECT_NEAR(p.EPerAdu, c.ePerAdu, 1e-6 * c.ePerAdu) << c.gain;
        EXPECT_NEAR(p.ReadNoiseE, c.noise, 1e-6) << c.gain;
        // Must return the same number as the read noise written to the operating point.
        EXPECT_NEAR(SensorReadNoiseAdu(*c.model, c.gain), c.noise, 1e-6) << c.gain;
        EXPECT_EQ(p.FullWellE, c.well) << c.gain;
        EXPECT_EQ(p.OffsetAdu, 33);
    }
    EXPECT_NEAR(SensorReadNoiseAdu(m, 0), 3.298, 5e-4);
    // At a very high gain the shrinking part vanishes and the constant 0.8 remains.
    EXPECT_NEAR(SensorReadNoiseAdu(m, 2000), 0.8, 1e-6);
    // The single-precision 0.1f is not exactly 0.1; the strict comparison fails if the gain is
    // kept in double precision.
    EXPECT_EQ(GainFactor(m, 0.1), std::pow(10, double(0.1f) * 0.1 / 20)); // gain in single precision
    // The factor doubles every 6 degrees: -10 °C lies 30 degrees below the reference of 20 °C,
    // which gives 2^-5, and 26 °C gives 2.
    EXPECT_NEAR(DarkTemperatureFactor(DefaultSensor()), 1.0 / 32, 1e-15);
    TOrvoSensor warm = DefaultSensor();
    warm.TemperatureC = 26;
    EXPECT_NEAR(DarkTemperatureFactor(warm), 2.0, 1e-15);
}

// Gives each test its own directory, since GoogleTest constructs the fixture anew for every test;
// file names may therefore repeat between tests.
class SensorAnalysisCsv : public ::testing::Test
{
protected:
    std::string Write(const std::string& name, const std::string& text)
    {
        const std::string path = dir_ / name;
        // A failed write is reported but does not end the test, because ASSERT macros cannot be
        // used in a function that returns a value.
        EXPECT_TRUE(platform::WriteWholeFile(path, text));
        return path;
    }
    orvo::testing::TTempDir dir_;
};

// Lines as the sensor analysis writes them: its header, CR LF, point decimals, failed gains empty.
const char* kAnalysis = "gain;e_per_adu;read_noise_e;read_noise_adu;full_well_e;dynamic_range_ev;offset_adu;"
                        "saturation_adu;r2\r\n"
                        "100;1.0000;1.500;1.500;4000;11.38;60.0;4095.0;0.9990\r\n"
                        "50;;;;;;;;\r\n"
                        "0;4.0000;3.500;0.875;16000;12.16;20.0;4095.0;0.9995\r\n"
                        "200;0.2500;1.100;4.400;1000;9.83;0.0;4095.0;0.9980\r\n";

TEST_F(SensorAnalysisCsv, InterpolatesBetweenRows)
{
    const std::string path = Write("a.csv", kAnalysis);
    // The rows of the file are not in order of gain, and the failed row at 50 is skipped, so gain
    // 50 lies between 0 and 100. Electrons per ADU are interpolated geometrically, sqrt(4 * 1) =
    // 2, the other values linearly: (3.5 + 1.5) / 2 = 2.5. Gains outside the table take the
    // nearest end row.
    struct Case
    {
        double gain;
        double ePerAdu;
        double noise;
        double well;
        double offset;
    } const cases[] = {
        {-5, 4.0, 3.5, 16000, 20}, {0, 4.0, 3.5, 16000, 20},
        {50, 2.0, 2.5, 10000, 40}, {100, 1.0, 1.5, 4000, 60},
        {150, 0.5, 1.3, 2500, 30}, {200, 0.25, 1.1, 1000, 7},
        {900, 0.25, 1.1, 1000, 7}, {25, std::sqrt(8.0), 3.0, 13000, 30},
    };
    for (const auto& c : cases)
    {
        // Starts with values that differ from the expected ones, so a field left unwritten shows;
        // the 7 is the offset that a zero in the file must not replace.
        TSensorOperatingPoint p{9, 9, 9, 7};
        std::string error;
        ASSERT_TRUE(LoadSensorAnalysis(path, p, error, c.gain)) << error;
        EXPECT_NEAR(p.EPerAdu, c.ePerAdu, 1e-12) << c.gain;
        EXPECT_NEAR(p.ReadNoiseE, c.noise, 1e-12) << c.gain;
        EXPECT_NEAR(p.FullWellE, c.well, 1e-9) << c.gain;
        EXPECT_NEAR(p.OffsetAdu, c.offset, 1e-9) << c.gain; // offset 0 keeps the point's own
    }
}

TEST_F(SensorAnalysisCsv, ErrorsLeaveThePointAlone)
{
    // A header without rows counts as empty, while rows that all fail give another message.
    // Decimal commas, text, empty fields and values of zero or less for the electrons per ADU make
    // a row invalid.
    struct Case
    {
        const char* name;
        const char* text;
        const char* error;
    } const cases[] = {
        {"empty.csv", "", "empty sensor analysis"},
        {"header.csv", "gain;e_per_adu;read_noise_e\r\n", "empty sensor analysis"},
        {"columns.csv", "gain;e_per_adu;full_well_e\r\n0;1;2\r\n", "columns e_per_adu / read_noise_e missing"},
        {"comma.csv", "gain;e_per_adu;read_noise_e\r\n0;1,5;2,5\r\n", "no valid row in the sensor analysis"},
        {"text.csv", "gain;e_per_adu;read_noise_e\r\n0;abc;2\r\n1;-1;2\r\n2;0;1\r\n",
         "no valid row in the sensor analysis"},
        {"failed.csv", "gain;e_per_adu;read_noise_e\r\n0;;\r\n", "no valid row in the sensor analysis"},
    };
    for (const auto& c : cases)
    {
        TSensorOperatingPoint p{1, 2, 3, 4};
        std::string error;
        EXPECT_FALSE(LoadSensorAnalysis(Write(c.name, c.text), p, error, 0)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        // The four values start as 1, 2, 3 and 4, so their sum stays 10 when the failed load
        // writes nothing.
        EXPECT_EQ(p.EPerAdu + p.ReadNoiseE + p.FullWellE + p.OffsetAdu, 10.0);
    }
    TSensorOperatingPoint p{1, 2, 3, 4};
    std::string error;
    const std::string missing = dir_ / "missing.csv";
    EXPECT_FALSE(LoadSensorAnalysis(missing, p, error, 0));
    EXPECT_EQ(error, "file not found: " + missing);
    // Columns in another order, upper case, LF only and a text gain counted as 0.
    ASSERT_TRUE(LoadSensorAnalysis(Write("other.csv", " READ_NOISE_E;E_PER_ADU;Gain \nx;2;5\n2;3;x\n"), p, error, 0))
        << error;
    // The row with the unreadable read noise is dropped, so the values come from the second row,
    // whose text gain is taken as 0.
    EXPECT_EQ(p.EPerAdu, 3.0);
    EXPECT_EQ(p.ReadNoiseE, 2.0);
}

TEST_F(SensorAnalysisCsv, AMillionRows)
{
    std::string text = "gain;e_per_adu;read_noise_e\r\n";
    // A row has at most 15 characters, so 24 MiB hold the whole text without growing it on the
    // way.
    text.reserve(24u << 20);
    // Gains run downwards, so the wanted gain 1 is the very last row and the loader has to handle
    // a fully reversed table. Its value is 1 + 1 % 7 = 2.
    for (int i = 1000000; i > 0; --i)
        text += std::to_string(i) + ";" + std::to_string(1 + i % 7) + ";1.5\r\n";
    TSensorOperatingPoint p;
    std::string error;
    ASSERT_TRUE(LoadSensorAnalysis(Write("big.csv", text), p, error, 1.0)) << error;
    EXPECT_EQ(p.EPerAdu, 2.0);
}

TEST(SkySensorCards, PassFitsverifyAndReadBackInAstropy)
{
    TOrvoSensor s = DefaultSensor();
    s.EPerAdu = 0.123456789;
    // Larger than a signed 32-bit number can hold, so the card must be written from the unsigned
    // value.
    s.Serial = 4000000000u;
    std::string cards;
    SensorFitsCards(cards, s, 139, "Orvo's sim");
    ASSERT_EQ(cards.size(), 9u * 80);
    // Inside a FITS string a quote is written twice; astropy turns it back into one below.
    EXPECT_EQ(cards.substr(0, 80), "INSTRUME=        'Orvo''s sim'" + std::string(50, ' '));
    EXPECT_EQ(cards.substr(80, 80), "CCD-TEMP=               -10.00 / [C] sensor temperature" + std::string(25, ' '));
    // Character 400 starts the sixth card. The value is rounded to eight digits and ends in column
    // 30.
    EXPECT_EQ(cards.substr(400, 30), "EGAIN   =           0.12345679");
    // Five mandatory cards describe an image of 4 x 2 pixels with 16 bits. Each line must be
    // exactly 80 characters long, or all the following cards would shift.
    std::string header = "SIMPLE  =                    T" + std::string(50, ' ') + "BITPIX  =                   16" +
                         std::string(50, ' ') + "NAXIS   =                    2" + std::string(50, ' ') +
                         "NAXIS1  =                    4" + std::string(50, ' ') + "NAXIS2  =                    2" +
                         std::string(50, ' ') + cards + "END" + std::string(77, ' ');
    // FITS files consist of blocks of 2880 bytes; the header is filled with blanks, the 16 bytes
    // of pixel data with zeros.
    header.resize(2880, ' ');
    std::string data(16, '\0');
    data.resize(2880, '\0');
    orvo::testing::TTempDir dir;
    const std::string file = dir / "cards.fits";
    ASSERT_TRUE(platform::WriteWholeFile(file, header + data));
    EXPECT_EQ(orvo::testing::RunTool({"fitsverify", "-q", "-e", file}, {}, 30000).ExitCode, 0);
    // The numbers whose digits matter go through repr, and a separator keeps the values apart from
    // the blank in the name.
    const std::string py = "from astropy.io import fits; h = fits.getheader('" + file +
                           "'); print(h['INSTRUME'], h['CCD-TEMP'], h['SET-TEMP'], h['GAIN'], h['OFFSET'], "
                           "repr(h['EGAIN']), h['SIM-RN'], repr(h['SIM-DARK']), h['SIM-SER'], sep='|')";
    const auto run = orvo::testing::RunTool({orvo::testing::Python(), "-c", py}, {}, 60000);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    // Output holds standard error too: compare the last line.
    const std::string expected = "Orvo's sim|-10.0|-10.0|139|200|0.12345679|2.5|0.015625|4000000000\n";
    // The length is tested first, since the unsigned subtraction would wrap around for a shorter
    // output.
    EXPECT_TRUE(run.Output.size() >= expected.size() &&
                run.Output.compare(run.Output.size() - expected.size(), expected.size(), expected) == 0)
        << run.Output;
}

} // namespace

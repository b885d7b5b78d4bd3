/*
 * Turns a frame of photo-electrons into the digital numbers of a simulated camera. A sensor's
 * fixed pattern (response, dark current, bias) is hashed from its serial and pixel position, while
 * the noise of a frame comes from a sequential generator started by noiseSeed. Each path adds the
 * dark current to the light, applies shot noise and passes the electrons to DigitizeSensorFrame.
 * The cached path keeps the pattern in maps that are rebuilt when SensorSignature changes; the
 * direct path works it out pixel by pixel. Sensor parameters can also come from a gain model or a
 * measured table.
 */
#include "capture/sky/core/OrvoSkySensor.h"

#include "framework/image/FitsSimple.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "platform/os/Parallel.h"
#include "platform/os/Threads.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <numbers>
#include <thread>

namespace capture
{
namespace
{

// Each stream gives a pixel an independent value for one property. Changing a constant changes the
// pattern of every simulated sensor, even with the same Serial.
constexpr uint32_t kStreamPrnu = 0x5BE0CD19u;
constexpr uint32_t kStreamDark = 0x2B7E1516u;
constexpr uint32_t kStreamHotTest = 0x3C6EF372u;
constexpr uint32_t kStreamHotStrength = 0x4A1B9D03u;
constexpr uint32_t kStreamColumnBias = 0x6A09E667u;
constexpr uint32_t kStreamPixelBias = 0x7F1C2E35u;
constexpr uint32_t kStreamGaussPair = 0xA5A5A5A5u;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The larger of two values, NaN giving the second as the class library's Max does.
double MaxOf(double a, double b)
{
    return a > b ? a : b;
}

// Photo-electrons of a signal pixel; NaN counts as no light.
double PositivePart(float v)
{
    return v > 0 ? v : 0.0;
}

// Mixes the bits so that neighbouring inputs give unrelated outputs. Every step can be undone, so
// different inputs never collide; 0 maps to 0.
uint32_t LowBias32(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

float UniformFromBits(uint32_t h)
{
    // The added half keeps the result above 0, so its logarithm is finite. The largest values
    // round to exactly 1, so the range is open at 0 and closed at 1.
    return (static_cast<float>(h >> 8) + 0.5f) * (1.0f / 16777216.0f);
}

// Depends on its arguments alone, so pixels can be computed in any order, on any thread or in any
// subframe with the same result.
float PixelHashUniform(uint32_t serial, uint32_t x, uint32_t y, uint32_t stream)
{
    uint32_t h = LowBias32(serial ^ stream);
    h = LowBias32(h ^ (x * 0x9E3779B1u));
    h = LowBias32(h ^ (y * 0x85EBCA77u));
    return UniformFromBits(h);
}

// Box-Muller transform. The smallest possible u1 is about 3e-8, which limits the result to roughly
// 5.9 standard deviations either way.
double GaussFromUniforms(float u1, float u2)
{
    return std::sqrt(-2.0 * std::log(static_cast<double>(u1))) * std::cos(kTwoPi * static_cast<double>(u2));
}

double PixelHashGauss(uint32_t serial, uint32_t x, uint32_t y, uint32_t stream)
{
    return GaussFromUniforms(PixelHashUniform(serial, x, y, stream),
                             PixelHashUniform(serial, x, y, stream ^ kStreamGaussPair));
}

// The frame's noise generator: one state per frame, drawn in pixel order.
class TSensorRandom
{
public:
    explicit TSensorRandom(uint32_t noiseSeed) : s_(LowBias32(LowBias32(noiseSeed) ^ 0xC0FFEE11u)) {}
    float Uniform()
    {
        s_ = s_ * 1664525u + 1013904223u;
        return UniformFromBits(s_);
    }
    double Gauss()
    {
        // Two statements fix which draw comes first; as arguments of one call their order would be
        // unspecified.
        const float u1 = Uniform();
        const float u2 = Uniform();
        return GaussFromUniforms(u1, u2);
    }
    // As many draws as `steps` would take, without making them (s -> a s + c composed by doubling).
    void Skip(uint64_t steps)
    {
        // The pair (ma, mc) holds the steps composed so far and (a, c) a block of 1, 2, 4 and so
        // on steps. For 5 steps the blocks of 1 and 4 are applied. Arithmetic wraps at 32 bits
        // just as in Uniform, so the state matches exactly.
        uint32_t a = 1664525u, c = 1013904223u, ma = 1u, mc = 0u;
        for (; steps != 0; steps >>= 1)
        {
            if (steps & 1u)
            {
                ma *= a;
                mc = mc * a + c;
            }
            c = (a + 1u) * c;
            a *= a;
        }
        s_ = ma * s_ + mc;
    }
    double Poisson(double lambda)
    {
        // NaN, zero and negative rates give 0 and take no draw.
        if (!(lambda > 0))
            return 0;
        if (!std::isfinite(lambda))
            return lambda; // an infinite signal saturates below

        if (lambda <= 30)
        {
            // Counts how many uniform numbers can be multiplied before the product falls to
            // exp(-lambda). A result of k uses k + 1 draws, so the draws taken here vary from
            // pixel to pixel; the normal approximation for larger rates takes exactly two.
            const double limit = std::exp(-lambda);
            double k = 0;
            double p = Uniform();
            while (p > limit)
            {
                k += 1;
                p *= Uniform();
            }
            return k;
        }
        return MaxOf(0.0, std::nearbyint(lambda + std::sqrt(lambda) * Gauss()));
    }

private:
    uint32_t s_;
};

// A binning of 0 or less counts as 1.
int32_t BinOf(const TOrvoSensorFrame& frame)
{
    return frame.Bin > 0 ? frame.Bin : 1;
}

size_t PixelCount(const TOrvoSensorFrame& frame)
{
    if (frame.Width <= 0 || frame.Height <= 0)
        return 0;
    return static_cast<size_t>(frame.Width) * static_cast<size_t>(frame.Height);
}

// Patterns of one unbinned pixel, before the temperature factor and the offset.
struct TPixelPattern
{
    double Gain;
    double Dark;
    double Bias;
};

// Holds a reference to the sensor, which must outlive the model.
class TPatternModel
{
public:
    // GlowX and GlowY are fractions of the full unbinned sensor, so the glow stays in place when a
    // subframe is read. The scale is at least one pixel because it is a divisor.
    explicit TPatternModel(const TOrvoSensor& s)
        : s_(s), glowX_(s.GlowX * (s.SensorWidth - 1)), glowY_(s.GlowY * (s.SensorHeight - 1)),
          glowScale_(MaxOf(1.0, s.GlowScale))
    {
    }

    TPixelPattern At(int64_t ux, int64_t uy) const
    {
        const uint32_t x = static_cast<uint32_t>(ux);
        const uint32_t y = static_cast<uint32_t>(uy);
        TPixelPattern p;
        p.Gain = static_cast<float>(MaxOf(0.0, 1.0 + s_.Prnu * PixelHashGauss(s_.Serial, x, y, kStreamPrnu)));
        const double g = PixelHashGauss(s_.Serial, x, y, kStreamDark);
        // Log-normal spread; subtracting half the squared sigma keeps the mean at DarkRate
        // whatever DarkSigma is.
        p.Dark = s_.DarkRate * std::exp(s_.DarkSigma * g - s_.DarkSigma * s_.DarkSigma / 2);
        // The same test as in IsHotPixel; the two must stay alike for that function to report the
        // pixels that are hot here.
        if (s_.HotFraction > 0 && PixelHashUniform(s_.Serial, x, y, kStreamHotTest) < s_.HotFraction)
            p.Dark += s_.HotRate * std::exp(0.8 * PixelHashGauss(s_.Serial, x, y, kStreamHotStrength));
        if (s_.GlowRate > 0)
            p.Dark += s_.GlowRate * std::exp(-std::hypot(ux - glowX_, uy - glowY_) / glowScale_);
        // The column term hashes row 0 for every pixel, so a whole column shares one offset.
        p.Bias = s_.ColumnBiasAdu * PixelHashGauss(s_.Serial, x, 0, kStreamColumnBias) +
                 s_.PixelBiasAdu * PixelHashGauss(s_.Serial, x, y, kStreamPixelBias);
        return p;
    }

    // A binned pixel: photo response and bias averaged, dark current summed.
    TPixelPattern Binned(const TOrvoSensorFrame& frame, int32_t x, int32_t y) const
    {
        const int64_t bin = BinOf(frame);
        TPixelPattern sum{0, 0, 0};
        for (int64_t iy = 0; iy < bin; ++iy)
            for (int64_t ix = 0; ix < bin; ++ix)
            {
                const TPixelPattern p =
                    At(ix + bin * (int64_t(x) + frame.StartX), iy + bin * (int64_t(y) + frame.StartY));
                sum.Gain += p.Gain;
                sum.Dark += p.Dark;
                sum.Bias += p.Bias;
            }
        const double count = static_cast<double>(bin * bin);
        // The signal already holds the light of the whole binned pixel, so the response is
        // averaged; dark current is collected by every pixel and therefore adds up.
        return {sum.Gain / count, sum.Dark, sum.Bias / count};
    }

private:
    const TOrvoSensor& s_;
    double glowX_;
    double glowY_;
    double glowScale_;
};

// Fills rows r0 to r1, both included. Bands with separate rows write separate elements, so they
// need no lock.
void FillSensorMaps(const TOrvoSensor& sensor, const TOrvoSensorFrame& frame, TOrvoSensorCache& cache, int32_t r0,
                    int32_t r1)
{
    const TPatternModel model(sensor);
    for (int32_t y = r0; y <= r1; ++y)
        for (int32_t x = 0; x < frame.Width; ++x)
        {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(frame.Width) + static_cast<size_t>(x);
            const TPixelPattern p = model.Binned(frame, x, y);
            cache.GainMap[i] = static_cast<float>(p.Gain);
            cache.DarkMap[i] = static_cast<float>(p.Dark);
            cache.BiasMap[i] = static_cast<float>(p.Bias);
        }
}

} // namespace

namespace
{

// Pixels per piece of a parallel pass, and the frame size from which passes run on several threads.
constexpr size_t kStagePixels = size_t(1) << 18;
constexpr size_t kParallelPixels = size_t(1) << 16;

// Frames under 65536 pixels stay on the calling thread.
int32_t StageThreads(size_t n)
{
    return n >= kParallelPixels ? platform::ProcessorCountIn(1, 8) : 1;
}

// body(lo, hi) over the indexes lo .. hi - 1 of 0 .. n - 1, on `threads` threads. Each index is
// computed alone, so the result does not depend on the split.
void ForPieces(size_t n, int32_t threads, const std::function<void(size_t, size_t)>& body)
{
    if (n == 0)
        return;
    if (threads <= 1)
        return body(0, n);
    // Aims at four chunks per thread, but at least 4096 indexes each: a million pixels on 8
    // threads give chunks of 31250.
    const int64_t chunk = std::max<int64_t>(4096, int64_t(n) / (int64_t(threads) * 4));
    platform::ParallelChunks(0, int64_t(n) - 1, chunk, threads,
                             [&](int64_t lo, int64_t hi) { body(size_t(lo), size_t(hi) + 1); });
}

// Cosmic rays, full well, read noise, gain, offset and the ADC. `electrons` holds each pixel's
// electrons, baseOf(i) its offset and bias in ADU; `adu` (which may be `electrons` itself)
// receives the digitised values. The read noise takes two draws a pixel in pixel order: each
// piece starts the generator where the serial order has it, so any split gives the same frame.
template <class TBaseOf>
TOrvoSensorStats DigitizeSensorFrame(const TOrvoSensor& sensor, const TOrvoSensorFrame& frame, uint32_t noiseSeed,
                                     TSensorRandom& random, std::vector<float>& electrons, const TBaseOf& baseOf,
                                     std::vector<float>& adu, double exposureS)
{
    TOrvoSensorStats stats;
    const int64_t bin = BinOf(frame);
    const size_t n = electrons.size();
    if (noiseSeed != 0 && sensor.CosmicRate > 0)
    {
        // CosmicRate counts events per cm² and second; the factor 0.0001 turns micrometres into
        // centimetres. A million unbinned 5 µm pixels cover 0.25 cm², so a rate of 1 over 60 s
        // expects 15 events.
        const double expected = sensor.CosmicRate * exposureS * static_cast<double>(n) * double(bin * bin) *
                                (sensor.PixelUm * 0.0001) * (sensor.PixelUm * 0.0001);
        // An absurd rate cannot make the frame take forever: at most one event per pixel.
        const double count = std::min(random.Poisson(expected), static_cast<double>(std::min<size_t>(n, INT32_MAX)));
        stats.Cosmics = static_cast<int32_t>(count);
        for (int32_t c = 0; c < stats.Cosmics; ++c)
        {
            // Each event takes five draws in this order: position, direction, length and energy.
            // Reordering them changes every frame made from a given seed.
            const double x0 = random.Uniform() * frame.Width;
            const double y0 = random.Uniform() * frame.Height;
            const double theta = kTwoPi * random.Uniform();
            const double length = -3.0 * std::log(static_cast<double>(random.Uniform())) / static_cast<double>(bin);
            const double energy = 600.0 + 2500.0 * -std::log(static_cast<double>(random.Uniform()));
            // Steps of at most half a pixel leave no gaps in the track. A length of 2.3 gives 5
            // steps of 0.46 pixels, each with a fifth of the energy.
            const int32_t steps = static_cast<int32_t>(MaxOf(1.0, std::ceil(2.0 * length)));
            const double step = length / steps;
            for (int32_t j = 0; j < steps; ++j)
            {
                const double px = std::floor(x0 + std::cos(theta) * step * (j + 0.5));
                const double py = std::floor(y0 + std::sin(theta) * step * (j + 0.5));
                // Parts of a track outside the frame are dropped along with their energy. The test
                // is also needed because a draw of exactly 1 puts the start on the far edge.
                if (px >= 0 && py >= 0 && px < frame.Width && py < frame.Height)
                    electrons[static_cast<size_t>(py) * static_cast<size_t>(frame.Width) + static_cast<size_t>(px)] +=
                        static_cast<float>(energy / steps);
            }
        }
    }
    const double saturation = sensor.FullWellE * static_cast<double>(bin * bin);
    const int32_t bits = std::clamp(sensor.AdcBits, 8, 16);
    // Fewer than 16 bits are scaled to the 16-bit range. With 12 bits q is 16, so values are
    // multiples of 16 and end at 65520; settings below 8 bits are treated as 8.
    const double q = sensor.AdcBits < 16 ? std::ldexp(1.0, 16 - bits) : 1.0;
    const double highest = 65535.0 - (q - 1.0);
    const double ePerAdu = MaxOf(sensor.EPerAdu, 1e-6);
    // The noise of bin * bin separate reads adds in quadrature, which makes it bin times that of
    // one pixel.
    const double readNoise = sensor.ReadNoiseE * static_cast<double>(bin);
    // Copied after the cosmic rays, whose number of draws varies, so every piece counts its
    // position from the same state.
    const TSensorRandom start = random;
    std::atomic<int32_t> saturated{0};
    ForPieces(n, StageThreads(n),
              [&](size_t lo, size_t hi)
              {
                  TSensorRandom r = start;
                  if (noiseSeed != 0)
                      r.Skip(2 * uint64_t(lo));
                  int32_t full = 0;
                  for (size_t i = lo; i < hi; ++i)
                  {
                      double e = electrons[i];
                      // The clip comes before the read noise, so Saturated counts full wells and
                      // not values cut off by the converter.
                      if (e >= saturation)
                      {
                          e = saturation;
                          ++full;
                      }
                      if (noiseSeed != 0)
                          e += readNoise * r.Gauss();
                      // baseOf(i) must be read before adu[i] is written: the direct path keeps the
                      // offset and bias in adu itself.
                      double value = std::nearbyint((baseOf(i) + e / ePerAdu) / q) * q;
                      // NaN from a broken record ends as 0, never in the output.
                      value = value > 0 ? std::min(value, highest) : 0.0;
                      adu[i] = static_cast<float>(value);
                  }
                  saturated += full;
              });
    if (noiseSeed != 0)
        random.Skip(2 * uint64_t(n));
    stats.Saturated = saturated;
    return stats;
}

// Shot noise of the cached path, in place: `pixels` holds the photo-electrons of the signal (when
// `lit`) and receives the electrons. The same draws in the same order as TSensorRandom::Poisson
// pixel after pixel, in pieces: the rates and exp(-rate) on several threads, the draws in order
// on one (only the product loop of small rates needs them one after another), the normal
// approximation of large rates from its two recorded draws on several threads again. The draws of
// one piece run beside the rates of the next and the normal approximation of the previous one.
void PoissonInPlace(const TOrvoSensorCache& cache, double k, bool lit, bool noise, TSensorRandom& random,
                    std::vector<float>& pixels)
{
    const size_t n = pixels.size();
    const int32_t threads = StageThreads(n);
    // Without noise the pixels receive the expected electrons, fractions included, and the
    // generator is untouched.
    if (!noise)
    {
        ForPieces(n, threads,
                  [&](size_t lo, size_t hi)
                  {
                      for (size_t i = lo; i < hi; ++i)
                      {
                          double e = cache.DarkMap[i] * k;
                          if (lit)
                              e += PositivePart(pixels[i]) * cache.GainMap[i];
                          pixels[i] = static_cast<float>(e);
                      }
                  });
        return;
    }
    // The frame must hold at least one pixel, since piece is a divisor below; SimulateWithCache
    // returns before this for an empty frame.
    const size_t piece = std::min(n, kStagePixels);
    // Working data of one piece: C0 is its first pixel and M its length. Rate first holds the
    // expected electrons and, for small rates, is overwritten with the drawn count. Limit is
    // filled only for rates up to 30, U1 and U2 only where Normal is set.
    struct TStage
    {
        size_t C0 = 0, M = 0;
        std::vector<double> Rate, Limit;
        std::vector<float> U1, U2;
        std::vector<uint8_t> Normal;
    };
    // Three buffers suffice because only the previous, current and next pieces are in use at a
    // time.
    TStage stages[3];
    for (TStage& st : stages)
    {
        st.Rate.resize(piece);
        st.Limit.resize(piece);
        st.U1.resize(piece);
        st.U2.resize(piece);
        st.Normal.resize(piece);
    }
    // Rounded up: 600000 pixels make three pieces, the last with 75712.
    const size_t count = (n + piece - 1) / piece;
    const int32_t sideThreads = std::max(1, threads - 1);
    const auto rates = [&](TStage& st, int32_t t)
    {
        ForPieces(st.M, t,
                  [&](size_t lo, size_t hi)
                  {
                      for (size_t j = lo; j < hi; ++j)
                      {
                          const size_t i = st.C0 + j;
                          double e = cache.DarkMap[i] * k;
                          if (lit)
                              e += PositivePart(pixels[i]) * cache.GainMap[i];
                          st.Rate[j] = e;
                          if (e > 0 && std::isfinite(e) && e <= 30)
                              st.Limit[j] = std::exp(-e);
                      }
                  });
    };
    // Must take the same branches and draws as TSensorRandom::Poisson. A single draw more or less
    // would shift the noise of all the pixels that follow.
    const auto draws = [&](TStage& st)
    {
        for (size_t j = 0; j < st.M; ++j)
        {
            const double lambda = st.Rate[j];
            st.Normal[j] = 0;
            if (!(lambda > 0))
                st.Rate[j] = 0;
            else if (!std::isfinite(lambda))
                continue; // an infinite signal saturates below
            else if (lambda <= 30)
            {
                double events = 0;
                double p = random.Uniform();
                while (p > st.Limit[j])
                {
                    events += 1;
                    p *= random.Uniform();
                }
                st.Rate[j] = events;
            }
            else
            {
                st.U1[j] = random.Uniform();
                st.U2[j] = random.Uniform();
                st.Normal[j] = 1;
            }
        }
    };
    const auto electrons = [&](TStage& st, int32_t t)
    {
        ForPieces(st.M, t,
                  [&](size_t lo, size_t hi)
                  {
                      for (size_t j = lo; j < hi; ++j)
                      {
                          double e = st.Rate[j];
                          if (st.Normal[j])
                              e = MaxOf(0.0, std::nearbyint(e + std::sqrt(e) * GaussFromUniforms(st.U1[j], st.U2[j])));
                          pixels[st.C0 + j] = static_cast<float>(e);
                      }
                  });
    };
    // Reuses the buffer of piece c - 3, which is finished by the time this is called.
    const auto place = [&](size_t c) -> TStage&
    {
        TStage& st = stages[c % 3];
        st.C0 = c * piece;
        st.M = std::min(piece, n - st.C0);
        return st;
    };
    // The first piece has nothing to run beside, so its rates are computed ahead of the loop.
    rates(place(0), threads);
    for (size_t c = 0; c < count; ++c)
    {
        TStage& current = stages[c % 3];
        // Set up before the side-by-side run, so that both sides find finished positions and
        // lengths. The rates of the next piece read its pixels while they still hold the signal;
        // they are overwritten only two rounds later, or after the loop.
        TStage* next = c + 1 < count ? &place(c + 1) : nullptr;
        TStage* previous = c >= 1 ? &stages[(c - 1) % 3] : nullptr;
        // The pieces touch different pixels and buffers; only `draws` uses the generator.
        platform::RunSideBySide([&] { draws(current); },
                                [&]
                                {
                                    if (next)
                                        rates(*next, sideThreads);
                                    if (previous)
                                        electrons(*previous, sideThreads);
                                },
                                threads);
    }
    // The loop converts each piece one round after its draws, which leaves the last one to be done
    // here.
    electrons(stages[(count - 1) % 3], threads);
}

double ExposureOf(double exposureS)
{
    // Negative and NaN exposures count as 0, which leaves no dark current and no cosmic rays.
    return exposureS > 0 ? exposureS : 0.0;
}

} // namespace

TOrvoSensor DefaultSensor()
{
    return {};
}
TOrvoGainModel DefaultGainModel()
{
    return {};
}

double GainFactor(const TOrvoGainModel& model, double gain)
{
    // DbPerStep is in decibels of amplitude, so 20 dB is a factor of 10: gain 200 at 0.1 dB per
    // step gives 10. Negative gains count as 0.
    return std::pow(10.0, MaxOf(0.0, static_cast<float>(gain)) * model.DbPerStep / 20.0);
}

namespace
{
bool HighConversionGain(const TOrvoGainModel& model, double gain)
{
    // An HcgGain of 0 or less means the model has no high-conversion mode.
    return model.HcgGain > 0 && gain >= model.HcgGain;
}
} // namespace

// The result is in electrons. A constant floor and a part that shrinks with gain add in
// quadrature: floor 1 and 3 at gain 0 give sqrt(2), about 1.41, once the gain factor is 3.
double SensorReadNoiseAdu(const TOrvoGainModel& model, double gain)
{
    const double falling = model.ReadNoiseGain0E / GainFactor(model, gain);
    const double noise = std::sqrt(model.ReadNoiseFloorE * model.ReadNoiseFloorE + falling * falling);
    return HighConversionGain(model, gain) ? noise * model.HcgNoiseFactor : noise;
}

// Sets three fields and leaves OffsetAdu as the caller had it.
void GainOperatingPoint(TSensorOperatingPoint& point, const TOrvoGainModel& model, double gain)
{
    point.EPerAdu = model.EPerAdu0 / GainFactor(model, gain);
    point.ReadNoiseE = SensorReadNoiseAdu(model, gain);
    point.FullWellE = HighConversionGain(model, gain) ? model.FullWellE * model.HcgWellFactor : model.FullWellE;
}

TOrvoSensorFrame MakeSensorFrame(int32_t width, int32_t height, int32_t bin, int32_t startX, int32_t startY)
{
    return {width, height, bin > 0 ? bin : 1, startX, startY};
}

double DarkTemperatureFactor(const TOrvoSensor& sensor)
{
    // With a doubling step of 6 degrees, 12 degrees above the reference gives 4 times the dark
    // current and 6 below gives half. The lower limit of 0.5 prevents a division by zero.
    return std::pow(2.0, (sensor.TemperatureC - sensor.DarkRefC) / MaxOf(sensor.DarkDoublingC, 0.5));
}

// Takes unbinned sensor coordinates, not positions in a binned or shifted frame.
bool IsHotPixel(const TOrvoSensor& sensor, int32_t ux, int32_t uy)
{
    return sensor.HotFraction > 0 && PixelHashUniform(sensor.Serial, static_cast<uint32_t>(ux),
                                                      static_cast<uint32_t>(uy), kStreamHotTest) < sensor.HotFraction;
}

// Lists what the maps depend on. Temperature, exposure, gain and OffsetAdu are applied after the
// maps and are left out, so changing them causes no rebuild. A new parameter used by TPatternModel
// has to be added here, or old maps would be reused.
std::string SensorSignature(const TOrvoSensor& s, const TOrvoSensorFrame& f)
{
    return platform::Format("%d %d %d %d %d|%d %d %d|%g %g %g %g %g|%g %g %g %g|%g %g",
                            {f.Width, f.Height, f.Bin, f.StartX, f.StartY, s.Serial, s.SensorWidth, s.SensorHeight,
                             s.DarkRate, s.DarkSigma, s.Prnu, s.HotFraction, s.HotRate, s.GlowRate, s.GlowX, s.GlowY,
                             s.GlowScale, s.ColumnBiasAdu, s.PixelBiasAdu});
}

void BuildSensorMapsInBands(const TOrvoSensor& sensor, const TOrvoSensorFrame& frame, TOrvoSensorCache& cache,
                            int32_t bands)
{
    // The signature stays empty until SimulateWithCache sets it after the build, so maps left
    // half-filled by an exception are not taken as valid.
    cache.Signature.clear();
    const size_t n = PixelCount(frame);
    cache.GainMap.assign(n, 0.0f);
    cache.DarkMap.assign(n, 0.0f);
    cache.BiasMap.assign(n, 0.0f);
    if (n == 0)
        return;
    const int32_t count = std::clamp(bands, 1, frame.Height);
    // Band i covers rows i * Height / count .. (i + 1) * Height / count - 1; the caller fills band
    // 0, kept threads the others, each band with its own copies of sensor and frame.
    platform::RunConcurrently(count,
                              [&](int i)
                              {
                                  // Ten rows in three bands give rows 0-2, 3-5 and 6-9. The 64-bit
                                  // product avoids overflow, and the number of bands does not
                                  // affect the values.
                                  const int32_t r0 = static_cast<int32_t>(int64_t(i) * frame.Height / count);
                                  const int32_t r1 = static_cast<int32_t>(int64_t(i + 1) * frame.Height / count) - 1;
                                  if (i == 0)
                                      return FillSensorMaps(sensor, frame, cache, r0, r1);
                                  const TOrvoSensor ownSensor = sensor;
                                  const TOrvoSensorFrame ownFrame = frame;
                                  FillSensorMaps(ownSensor, ownFrame, cache, r0, r1);
                              });
}

void BuildSensorMaps(const TOrvoSensor& sensor, const TOrvoSensorFrame& frame, TOrvoSensorCache& cache)
{
    const double bin = BinOf(frame);
    int32_t bands = 1;
    // The work is counted in unbinned pixels, since each of them is hashed: a 600 x 600 frame at
    // bin 2 counts as 1.44 million and is split.
    if (static_cast<double>(PixelCount(frame)) * bin * bin >= 1000000.0)
        bands = platform::ProcessorCountIn(1, 8);
    BuildSensorMapsInBands(sensor, frame, cache, bands);
}

namespace
{

// The cached path on `pixels`: the signal in (when `lit`), the ADU out.
TOrvoSensorStats SimulateWithCache(const TOrvoSensor& sensor, const TOrvoSensorFrame& frame, std::vector<float>& pixels,
                                   bool lit, uint32_t noiseSeed, TOrvoSensorCache& cache, double exposureS)
{
    const size_t n = PixelCount(frame);
    // A signal of the wrong size is not used; the frame is then made as a dark frame.
    if (!lit || pixels.size() != n)
    {
        lit = false;
        pixels.assign(n, 0.0f);
    }
    if (n == 0)
        return {};
    const std::string signature = SensorSignature(sensor, frame);
    if (signature != cache.Signature || cache.GainMap.size() != n)
    {
        BuildSensorMaps(sensor, frame, cache);
        cache.Signature = signature;
    }
    TSensorRandom random(noiseSeed);
    // Exposure scales only the dark current here; the signal must already be the total for the
    // exposure.
    const double k = DarkTemperatureFactor(sensor) * ExposureOf(exposureS);
    PoissonInPlace(cache, k, lit, noiseSeed != 0, random, pixels);
    const double offset = sensor.OffsetAdu;
    const auto base = [&](size_t i) { return double(static_cast<float>(offset + cache.BiasMap[i])); };
    // One buffer serves as electrons and output, which works because each pixel is read before its
    // own result is written.
    return DigitizeSensorFrame(sensor, frame, noiseSeed, random, pixels, base, pixels, ExposureOf(exposureS));
}

} // namespace

TOrvoSensorStats SimulateSensorFrame(const TOrvoSensor& sensor, const TOrvoSensorFrame& frame,
                                     std::span<const float> signal, uint32_t noiseSeed, std::vector<float>& adu,
                                     TOrvoSensorCache& cache, double exposureS)
{
    const bool lit = signal.size() == PixelCount(frame);
    // The signal must not be a view into adu, because a vector cannot be assigned from its own
    // elements. SimulateSensorFrameInPlace serves that case.
    if (lit)
        adu.assign(signal.begin(), signal.end());
    return SimulateWithCache(sensor, frame, adu, lit, noiseSeed, cache, exposureS);
}

TOrvoSensorStats SimulateSensorFrameInPlace(const TOrvoSensor& sensor, const TOrvoSensorFrame& frame,
                                            std::vector<float>& pixels, uint32_t noiseSeed, TOrvoSensorCache& cache,
                                            double exposureS)
{
    return SimulateWithCache(sensor, frame, pixels, pixels.size() == PixelCount(frame), noiseSeed, cache, exposureS);
}

// Needs no cache, but hashes every unbinned pixel again on each call, on the calling thread.
TOrvoSensorStats SimulateSensorFrameDirect(const TOrvoSensor& sensor, const TOrvoSensorFrame& frame,
                                           std::span<const float> signal, uint32_t noiseSeed, std::vector<float>& adu,
                                           double exposureS)
{
    const size_t n = PixelCount(frame);
    adu.assign(n, 0.0f);
    if (n == 0)
        return {};
    TSensorRandom random(noiseSeed);
    const TPatternModel model(sensor);
    const double k = DarkTemperatureFactor(sensor) * ExposureOf(exposureS);
    const bool lit = signal.size() == n;
    std::vector<float> electrons(n);
    size_t i = 0;
    for (int32_t y = 0; y < frame.Height; ++y)
        for (int32_t x = 0; x < frame.Width; ++x, ++i)
        {
            const TPixelPattern p = model.Binned(frame, x, y);
            double e = p.Dark * k;
            if (lit)
                e += PositivePart(signal[i]) * p.Gain;
            if (noiseSeed != 0)
                e = random.Poisson(e);
            electrons[i] = static_cast<float>(e);
            // Until digitising, adu serves as storage for the offset and bias, which the lambda
            // below reads back.
            adu[i] = static_cast<float>(sensor.OffsetAdu + p.Bias);
        }
    return DigitizeSensorFrame(
        sensor, frame, noiseSeed, random, electrons, [&](size_t i) { return double(adu[i]); }, adu,
        ExposureOf(exposureS));
}

namespace
{

std::string SensorCard(const std::string& key, const std::string& value, const std::string& comment = {})
{
    return framework::FitsValueCard(key, value, comment);
}

std::string General8(double v)
{
    return platform::FormatGeneral(v, 8);
}

// A FITS string value: quotes doubled, at least eight characters, short enough that the card keeps
// its closing quote.
std::string FitsString(const std::string& text)
{
    std::string body;
    for (const char c : text)
    {
        // Tested before each character, so a doubled quote is never cut in half. The body can
        // reach 67 characters and 69 with the outer quotes, which fits the 70 columns after the
        // keyword and equals sign.
        if (body.size() >= 66)
            break;
        if (c == '\'')
            body += "''";
        else
            body += (c >= 32 && c < 127) ? c : '?';
    }
    if (body.size() < 8)
        body.resize(8, ' ');
    return "'" + body + "'";
}

} // namespace

void SensorFitsCards(std::string& text, const TOrvoSensor& sensor, int32_t gainSetting,
                     const std::string& instrumentName)
{
    // An infinite or NaN offset is written as 0, as it has no integer value to round to.
    const int64_t offset = std::isfinite(sensor.OffsetAdu) ? platform::Round(sensor.OffsetAdu) : 0;
    text += SensorCard("INSTRUME", FitsString(instrumentName));
    text += SensorCard("CCD-TEMP", platform::FormatFixed(sensor.TemperatureC, 2), "[C] sensor temperature");
    text += SensorCard("SET-TEMP", platform::FormatFixed(sensor.TemperatureC, 2), "[C] cooler set point");
    text += SensorCard("GAIN", platform::Format("%d", {gainSetting}), "gain setting");
    text += SensorCard("OFFSET", platform::Format("%d", {offset}), "offset [ADU]");
    text += SensorCard("EGAIN", General8(sensor.EPerAdu), "[e-/ADU]");
    text += SensorCard("SIM-RN", General8(sensor.ReadNoiseE), "[e-] read noise (simulator)");
    text += SensorCard("SIM-DARK", General8(sensor.DarkRate * DarkTemperatureFactor(sensor)),
                       "[e-/s] mean dark current (simulator)");
    text += SensorCard("SIM-SER", platform::Format("%u", {sensor.Serial}), "fixed pattern serial (simulator)");
}

namespace
{

struct TRow
{
    double gain;
    double e_per_adu;
    double read_noise_e;
    double full_well_e;
    double offset_adu;
};

// Strict splitting at ";": empty cells stay, nothing is unquoted.
std::vector<std::string> SplitCells(const std::string& line)
{
    // "a;;b" gives three cells with an empty one in the middle, and an empty line gives one empty
    // cell.
    std::vector<std::string> cells;
    size_t start = 0;
    for (;;)
    {
        const size_t p = line.find(';', start);
        cells.push_back(line.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos)
            return cells;
        start = p + 1;
    }
}

// The name must match the whole cell, spaces included; -1 means there is no such column.
int ColumnOf(const std::vector<std::string>& names, const char* name)
{
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return static_cast<int>(i);
    return -1;
}

// NaN stands for a missing column, a short row or unreadable text, so callers need a single test
// for all three.
double Cell(const std::vector<std::string>& cells, int column)
{
    double v = 0;
    if (column < 0 || static_cast<size_t>(column) >= cells.size() ||
        !platform::TryStrToFloat(platform::Trim(cells[static_cast<size_t>(column)]), v))
        return std::nan("");
    return v;
}

double Lerp(double a, double b, double t)
{
    return a + t * (b - a);
}

// The rows must be sorted by gain and not empty. Gains outside the table take the nearest end row
// without extrapolation, and a NaN gain takes the first.
TRow RowAtGain(const std::vector<TRow>& rows, double gain)
{
    if (!(gain > rows.front().gain))
        return rows.front();
    if (gain >= rows.back().gain)
        return rows.back();
    // The checks above guarantee a row on each side, so stepping back from upper stays inside the
    // table.
    const auto upper =
        std::lower_bound(rows.begin(), rows.end(), gain, [](const TRow& r, double g) { return r.gain < g; });
    const TRow& b = *upper;
    const TRow& a = *(upper - 1);
    const double t = (gain - a.gain) / MaxOf(b.gain - a.gain, 1e-9);
    // Electrons per ADU fall exponentially with gain in decibels, so they are interpolated in
    // logarithms: halfway between 4 and 1 lies 2, not 2.5. The other columns are linear, and a NaN
    // at either end carries through.
    return {gain, std::exp(Lerp(std::log(a.e_per_adu), std::log(b.e_per_adu), t)),
            Lerp(a.read_noise_e, b.read_noise_e, t), Lerp(a.full_well_e, b.full_well_e, t),
            Lerp(a.offset_adu, b.offset_adu, t)};
}

} // namespace

// On failure errorText is set and point keeps its values; on success errorText is not touched.
bool LoadSensorAnalysis(const std::string& fileName, TSensorOperatingPoint& point, std::string& errorText, double gain)
{
    std::string content;
    if (!platform::ReadWholeFile(fileName, content))
    {
        errorText = "file not found: " + fileName;
        return false;
    }
    const std::vector<std::string> lines = platform::SplitLines(content);
    if (lines.size() < 2)
    {
        errorText = "empty sensor analysis";
        return false;
    }
    const std::vector<std::string> names = SplitCells(platform::LowerCase(platform::Trim(lines[0])));
    const int cGain = ColumnOf(names, "gain");
    const int cEPerAdu = ColumnOf(names, "e_per_adu");
    const int cNoise = ColumnOf(names, "read_noise_e");
    const int cWell = ColumnOf(names, "full_well_e");
    const int cOffset = ColumnOf(names, "offset_adu");
    // Only these two columns are required. Without a gain column every row counts as gain 0, so a
    // request above 0 gets the last valid row of the file and any other the first.
    if (cEPerAdu < 0 || cNoise < 0)
    {
        errorText = "columns e_per_adu / read_noise_e missing";
        return false;
    }
    std::vector<TRow> rows;
    for (size_t i = 1; i < lines.size(); ++i)
    {
        const std::vector<std::string> cells = SplitCells(platform::Trim(lines[i]));
        TRow r{Cell(cells, cGain), Cell(cells, cEPerAdu), Cell(cells, cNoise), Cell(cells, cWell),
               Cell(cells, cOffset)};
        if (std::isnan(r.gain))
            r.gain = 0;
        // Blank and damaged lines drop out here. The test for a positive e_per_adu also protects
        // the logarithm in RowAtGain.
        if (!std::isnan(r.e_per_adu) && !std::isnan(r.read_noise_e) && r.e_per_adu > 0)
            rows.push_back(r);
    }
    if (rows.empty())
    {
        errorText = "no valid row in the sensor analysis";
        return false;
    }
    // Stable, as an insertion sort would be, but not quadratic on a long file.
    std::stable_sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) { return a.gain < b.gain; });
    const TRow r = RowAtGain(rows, gain);
    point.EPerAdu = r.e_per_adu;
    point.ReadNoiseE = r.read_noise_e;
    // NaN fails this comparison as well, so a missing full well or offset leaves the caller's
    // value in place.
    if (r.full_well_e > 0)
        point.FullWellE = r.full_well_e;
    if (r.offset_adu > 0)
        point.OffsetAdu = r.offset_adu;
    return true;
}

} // namespace capture

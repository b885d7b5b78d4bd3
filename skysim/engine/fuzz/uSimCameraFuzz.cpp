// Small frames rendered from fuzzed settings and star lists: binning, sub-frame, exposure, the
// shared values (also NaN and huge ones) and stars anywhere, with NaN magnitudes. The camera must
// not write outside its frame or tables, and every frame must come out whole.

#include "skysim/engine/uSimCamera.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace
{

// Reads the fuzz bytes in order as settings, pointing, stars and camera commands, then takes two
// exposures on a manual clock. The state is filled before the camera is connected, and the
// camera's own view then places the stars, which reach it through a source that returns its whole
// list. A frame that is not ready, is empty or differs in size from the camera's settings aborts
// the run.
class TFuzzSource : public skysim::TSkyStarSource
{
public:
    skysim::TOrvoDbStars Stars;
    bool IsReady() const override { return true; }
    int32_t QueryStars(skysim::TOrvoDbStars& stars, double, double, double, double) override
    {
        // The cone and the magnitude limit are ignored, so stars far outside the view reach the
        // renderer too.
        stars = Stars;
        Complete_ = !Stars.empty();
        return int32_t(stars.size());
    }
};

// Fuzz bytes as a stream of values.
struct TReader
{
    const uint8_t* Data;
    size_t Size, At = 0;
    // Past the end of the input each read gives 0, so a short input still runs through every step.
    uint8_t Byte() { return At < Size ? Data[At++] : 0; }
    double Value()
    {
        const uint8_t kind = Byte();
        if (kind == 255)
            return std::numeric_limits<double>::quiet_NaN();
        if (kind == 254)
            return 1e300;
        if (kind == 253)
            return -1e300;
        // Other kinds scale a signed byte by a power of two from -8 to 7: kind 11 and byte 130
        // give 2 * 2^3 = 16. An exhausted input gives -128 / 256 = -0.5, not 0.
        return (int32_t(Byte()) - 128) * std::pow(2.0, (kind % 16) - 8);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TReader in{data, size};
    capture::TManualSimClock clock;
    skysim::TSimSkyState state;
    state.SensorWidth = 64 + in.Byte() % 64;
    state.SensorHeight = 64 + in.Byte() % 64;
    state.ShowDso = state.ShowBodies = false;
    state.SatRate = in.Value();
    state.FocalMm = in.Value();
    state.PaDeg = in.Value();
    state.ApertureMm = in.Value();
    state.SeeingArcsec = in.Value();
    state.Vignette = in.Value();
    state.DustCount = int32_t(in.Byte()) - 10;
    state.HotFraction = in.Value();
    state.CosmicRate = in.Value();
    state.AmpGlow = in.Value();
    state.Bits = int32_t(in.Byte());
    state.MagLimit = in.Value();
    // The value is read only when the bit is set, so this byte also shifts the meaning of all that
    // follow.
    if (in.Byte() & 1)
        state.SetRealFocusBlur(in.Value());
    const bool sky = in.Byte() & 1;
    if (sky)
        skysim::PublishRealPointing(state, clock, in.Byte() & 1, false, in.Value(), in.Value(), 50, 15);
    skysim::TSimCamera camera(in.Byte() & 1, clock, state);
    camera.Connect();
    auto source = std::make_unique<TFuzzSource>();
    const int32_t n = in.Byte() % 32;
    const capture::TOrvoSkyView view = camera.BuildSkyView();
    for (int32_t k = 0; k < n; ++k)
    {
        skysim::TOrvoDbStar s;
        // Offsets are thousandths of a radian around the view, so small values stay near its
        // centre while large ones land anywhere.
        s.RaRad = view.RaRad + in.Value() * 1e-3;
        s.DecRad = view.DecRad + in.Value() * 1e-3;
        s.Mag = static_cast<float>(in.Value());
        s.Colour = static_cast<float>(in.Value());
        source->Stars.push_back(s);
    }
    camera.SetStarSourceForTest(std::move(source), "0|");
    camera.SetBinning(1 + in.Byte() % 4);
    // The start goes up to 255 and the size up to 256, so the request can exceed the sensor, whose
    // sides are 64 to 127 pixels.
    camera.SetFrame(in.Byte(), in.Byte(), 1 + in.Byte(), 1 + in.Byte());
    camera.SetGain(int32_t(in.Byte()) * 2);
    camera.SetOffset(in.Byte());
    capture::TQVFrame frame;
    for (int shot = 0; shot < 2; ++shot)
    {
        // Only the sign is removed; NaN and 1e300 still go in as exposure times.
        camera.StartExposure(std::fabs(in.Value()), true);
        // The clock moves 3,700 s at once, and the image must then be ready whatever exposure was
        // asked for.
        clock.Advance(3700000);
        if (!camera.ImageReady())
            std::abort();
        camera.ReadImage(frame);
        if (frame.Width != camera.NumX || frame.Height != camera.NumY || frame.Width < 1 || frame.Height < 1)
            std::abort();
    }
    return 0;
}

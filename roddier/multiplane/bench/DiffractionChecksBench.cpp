// The measurements before the fit on five planes with discs of about 300 px (model discs made by
// the propagator): positions, obstruction, its offset and the outline shape, against the "about
// 1 s before the fit" of the window's hints; and the dump of two planes against writing the same
// number of bytes plainly.

#include "framework/runtime/OrvoPlatform.h"
#include "roddier/multiplane/DiffractionDumps.h"
#include "roddier/multiplane/DiffractionPositions.h"
#include "roddier/multiplane/DiffractionPupilFromDiscs.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace
{

using namespace roddier;
using framework::TDoubleImage;

// Synthetic input for the four disc checks: a pupil with a 0.3 obstruction is propagated to five
// positions, then scaled and given a background and noise. Pupil and Planes are what the checks
// receive; the plan and propagator live only during construction.
struct TFivePlanes
{
    TPupilModel Pupil;
    TMeasurementPlaneArray Planes;

    TFivePlanes()
    {
        // Comes first so that the setting is in place for the plan and propagator calls below; the
        // last argument 1 replaces a value inherited from the shell.
        setenv("RODDIER_MP_GPU", "0", 1);
        BuildCircularPupil(Pupil, 128, 8, 100, 0.3, 1000, 550);
        const double z[] = {-11.5, -9, 9.5, 11, 12};
        TPlaneGeometryArray geometries;
        for (double zz : z)
        {
            TPlaneGeometry g;
            g.Width = g.Height = 340;
            g.PitchXUm = g.PitchYUm = 3.76;
            // The middle of 340 pixels counted from 0: (340 - 1) / 2 = 169.5. The measurement
            // planes below must repeat this centre and the pitch, as their images are made with
            // this geometry.
            g.CentreX = g.CentreY = 169.5;
            g.ZMm = zz;
            geometries.push_back(g);
        }
        TPropagationSettings s = DefaultPropagationSettings();
        TPropagationPlan plan;
        std::string error;
        if (!BuildPropagationPlan(geometries, s, plan, error, 100, 1000, 550))
            throw std::runtime_error(error);
        TPupilModel p;
        // The pupil can be rebuilt only after the plan, which decides PupilSamples; the zero image
        // passed to Forward has the same side.
        RebuildPupil(p, Pupil, plan.PupilSamples, 4);
        TMultiPlanePropagator prop(p, geometries, plan);
        // One generator runs through the whole loop, so the planes get different noise, yet the
        // set is the same in each run.
        std::mt19937 rng(2);
        for (size_t k = 0; k < geometries.size(); ++k)
        {
            TMeasurementPlane m;
            m.Name = "plane " + std::to_string(k + 1);
            m.Enabled = m.HasPosition = true;
            // The stated position is 2 % smaller than the one used for the image: -11.5 mm becomes
            // -11.27 and 12 mm becomes 11.76. The position check therefore sees discs that do not
            // fit the given positions exactly.
            m.ZMm = geometries[k].ZMm * 0.98;
            prop.Forward(int32_t(k), m.Image, TDoubleImage(plan.PupilSamples, plan.PupilSamples, 0.0), false);
            std::normal_distribution<double> nd(0, 3);
            // Scales the propagated values by 1e8, then adds a background of 100 and Gaussian
            // noise with a sigma of 3.
            for (size_t e = 0; e < m.Image.Size(); ++e)
                m.Image.Data()[e] = m.Image.Data()[e] * 1e8 + 100 + nd(rng);
            m.PitchXUm = m.PitchYUm = 3.76;
            m.CentreX = m.CentreY = 169.5;
            Planes.push_back(std::move(m));
        }
    }
};

TFivePlanes& Five()
{
    // Built on the first call and shared by the four checks, which call Five() before their timed
    // loops, so the costly propagation is not measured. A benchmark that changed the planes would
    // change the input of those after it.
    static TFivePlanes five;
    return five;
}

void BM_CheckPlanePositions(benchmark::State& state)
{
    TFivePlanes& f = Five();
    TDiffractionOptions o = DefaultDiffractionOptions();
    o.DiscScale = TDiscScaleMode::dsmCheck;
    TMeasurementPlaneArray out;
    TDoubleVector a, b, c;
    std::string text, warning;
    // The outputs are declared outside the loop and reused, and the label shows the first 60 bytes
    // of the text from the last pass.
    for (auto _ : state)
        benchmark::DoNotOptimize(CheckPlanePositions(f.Planes, f.Pupil, o, out, a, b, c, text, warning));
    state.SetLabel(text.substr(0, 60));
}
BENCHMARK(BM_CheckPlanePositions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_MeasureObstruction(benchmark::State& state)
{
    TFivePlanes& f = Five();
    TDiffractionOptions o = DefaultDiffractionOptions();
    o.ObstructionFromDiscs = TDiscScaleMode::dsmCheck;
    double obstruction = 0, ratio = 0;
    std::string text, warning;
    for (auto _ : state)
        benchmark::DoNotOptimize(MeasureObstructionFromDiscs(f.Planes, f.Pupil, o, obstruction, ratio, text, warning));
    state.SetLabel(text.substr(0, 60));
}
BENCHMARK(BM_MeasureObstruction)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_MeasureObstructionOffset(benchmark::State& state)
{
    TFivePlanes& f = Five();
    TDiffractionOptions o = DefaultDiffractionOptions();
    o.ObstructionOffsetFromDiscs = TDiscScaleMode::dsmCheck;
    TPupilModel used;
    std::string text, warning;
    // The call has no result handed to DoNotOptimize, unlike the other three checks; its findings
    // come back through used, text and warning.
    for (auto _ : state)
        MeasureObstructionOffsetFromDiscs(f.Planes, f.Pupil, o, used, text, warning);
    state.SetLabel(text.substr(0, 60));
}
BENCHMARK(BM_MeasureObstructionOffset)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_MeasurePupilShape(benchmark::State& state)
{
    TFivePlanes& f = Five();
    TDiffractionOptions o = DefaultDiffractionOptions();
    o.PupilShapeFromDiscs = TDiscScaleMode::dsmCheck;
    TDoubleVector harmonics;
    std::string text, warning;
    for (auto _ : state)
        benchmark::DoNotOptimize(MeasurePupilShapeFromDiscs(f.Planes, f.Pupil, o, harmonics, text, warning));
    state.SetLabel(text.substr(0, 60));
}
BENCHMARK(BM_MeasurePupilShape)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_WriteFitsDouble(benchmark::State& state)
{
    const TDoubleImage image(340, 340, 1.25);
    const std::string dir = framework::CreatePrivateTempFolder("orvo-mp-bench-");
    const std::string file = dir + "dump.fits";
    for (auto _ : state)
        WriteFitsDouble(file, image);
    std::filesystem::remove_all(dir);
    // Counts the pixel data only, 340 * 340 * 8 = 924800 bytes, without header or padding.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.Size() * 8));
}
BENCHMARK(BM_WriteFitsDouble)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same number of bytes written by a plain stream, without encoding and without the durable
// replace.
void BM_WritePlainBytes(benchmark::State& state)
{
    // One 2880-byte block before and one after the pixel data gives 930560 bytes. The rate below
    // counts them, so it covers about 0.6 % more bytes per pass than that of the FITS benchmark.
    const std::string bytes(2880 + 340 * 340 * 8 + 2880, 'x');
    const std::string dir = framework::CreatePrivateTempFolder("orvo-mp-bench-");
    const std::string file = dir + "plain.bin";
    for (auto _ : state)
    {
        // The stream is opened and destroyed inside the loop, so truncating, flushing and closing
        // the file are part of the time.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    std::filesystem::remove_all(dir);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_WritePlainBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

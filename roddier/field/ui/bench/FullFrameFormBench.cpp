// The field-star window: detection to the drawn field view on a 26-megapixel frame (the timing
// line of the window's own Detect step), the MTF field plot redrawn, and the field view redrawn
// after a resize.

#include "framework/image/FitsSimple.h"
#include "roddier/field/ui/FullFrameFormUnit.h"

#include "testing/qt/OrvoQtBench.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <unistd.h>

namespace
{

using namespace roddier;

// Each benchmark calls this first, because Qt needs its application object before a widget is
// created.
QApplication& App()
{
    return orvo::testing::BenchApp();
}

// A 32-bit float FITS file of width x height with `discs` uniform discs on a noisy sky.
void WriteFrame(const std::string& file, int32_t width, int32_t height, int32_t discs)
{
    std::vector<float> img(size_t(width) * size_t(height));
    // The fixed seed gives the same frame in each run, so timings stay comparable.
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(100, 3);
    for (float& v : img)
        v = noise(rng);
    // Centres keep 100 pixels from the border and radii stay below 35, so the loops below need no
    // bounds check. Both sides of the frame must therefore exceed 200 pixels.
    std::uniform_real_distribution<double> ux(100, width - 100), uy(100, height - 100), ur(20, 35);
    for (int32_t k = 0; k < discs; ++k)
    {
        const double cx = ux(rng), cy = uy(rng), r = ur(rng);
        for (int32_t y = int32_t(cy - r); y <= int32_t(cy + r) + 1; ++y)
            for (int32_t x = int32_t(cx - r); x <= int32_t(cx + r) + 1; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                    img[size_t(y) * size_t(width) + size_t(x)] += 500;
    }
    std::string bytes = framework::FitsValueCard("SIMPLE", "T", "") + framework::FitsValueCard("BITPIX", "-32", "") +
                        framework::FitsValueCard("NAXIS", "2", "") +
                        framework::FitsValueCard("NAXIS1", std::to_string(width), "") +
                        framework::FitsValueCard("NAXIS2", std::to_string(height), "") + framework::FitsCard("END");
    // FITS wants header and data each filled up to a whole block, the header with blanks and the
    // data with zeros.
    framework::PadFitsBlock(bytes, ' ');
    std::string data(img.size() * 4, '\0');
    for (size_t i = 0; i < img.size(); ++i)
    {
        // FITS stores floats with the high byte first; the swap assumes a little-endian machine.
        const uint32_t u = __builtin_bswap32(std::bit_cast<uint32_t>(img[i]));
        std::memcpy(&data[i * 4], &u, 4);
    }
    bytes += data;
    framework::PadFitsBlock(bytes, '\0');
    std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Owns the frame on disk: the destructor deletes it, so the object must live until the form has
// loaded the file.
struct TFrames
{
    std::string Dir, File;
    TFrames(int32_t w, int32_t h, int32_t discs)
    {
        // mkdtemp writes the final name over the X's, so the template has to be a writable array.
        char dir[] = "/tmp/orvo-fullframe-bench-XXXXXX";
        Dir = mkdtemp(dir) ? dir : "/tmp";
        File = Dir + "/frame.fits";
        WriteFrame(File, w, h, discs);
    }
    ~TFrames()
    {
        std::remove(File.c_str());
        rmdir(Dir.c_str());
    }
};

TMultiFrameOptions Settings()
{
    return DefaultMultiFrameOptions();
}

void BM_DetectToDrawnView26MP(benchmark::State& state)
{
    App();
    // 6240 x 4160 gives 25,958,400 pixels. Loading happens before the timed loop, so only the
    // Detect step is measured.
    const TFrames frames(6240, 4160, 300);
    TFullFrameForm f(nullptr, {200, 1000, 3.76, 1, 550, 1}, 1, Settings(), 0);
    f.resize(1400, 800);
    f.LoadFromSet(frames.File, frames.File);
    for (auto _ : state)
        f.btnDetectClick();
    state.counters["stars"] = double(f.Stars().size());
}
BENCHMARK(BM_DetectToDrawnView26MP)->Unit(benchmark::kMillisecond)->Iterations(3);

// A small frame with 40 stars marked solved with MTF values across the field.
struct TSolvedForm
{
    // Declared before Form, so the file exists before the form is built and goes only after the
    // form is destroyed.
    TFrames Frames{1200, 800, 40};
    TFullFrameForm Form{nullptr, {200, 1000, 3.76, 1, 550, 1}, 1, Settings(), 0};
    TSolvedForm()
    {
        Form.resize(1400, 800);
        Form.LoadFromSet(Frames.File, Frames.File);
        Form.btnDetectClick();
        // The values are made up so that no solver has to run. A star at FieldR 0.5 gets 0.925,
        // 0.85 and 0.7.
        for (TFullFrameStar& s : Form.MutableStars())
        {
            s.Status = TFullFrameStarStatus::ffsSolved;
            s.Mtf10 = 0.95 - 0.05 * s.FieldR;
            s.Mtf20 = 0.9 - 0.1 * s.FieldR;
            s.Mtf40 = 0.8 - 0.2 * s.FieldR;
        }
    }
};

void BM_MtfFieldPlot(benchmark::State& state)
{
    App();
    TSolvedForm s;
    for (auto _ : state)
        s.Form.RenderMtfFieldPlot();
    state.counters["stars"] = double(s.Form.Stars().size());
}
BENCHMARK(BM_MtfFieldPlot)->Unit(benchmark::kMillisecond);

void BM_FieldRedrawOnResize(benchmark::State& state)
{
    App();
    TSolvedForm s;
    int32_t k = 0;
    for (auto _ : state)
    {
        // The width alternates between 1300 and 1400, because a resize to the current size would
        // change nothing. The view is then redrawn directly instead of waiting for the redraw
        // timer.
        s.Form.resize(1300 + (k++ % 2) * 100, 800);
        s.Form.RenderFieldView();
    }
}
BENCHMARK(BM_FieldRedrawOnResize)->Unit(benchmark::kMillisecond);

} // namespace

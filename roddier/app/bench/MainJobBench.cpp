// A batch job of the controller in the window, from the start of the job to its closing (set
// read, registration, calculation, views, protocol, pictures, .wft and result.ini), against the
// solver call alone on the same crop; and the time from the start of a job to status "loading".

#include "platform/classlib/Paths.h"
#include "platform/os/Files.h"
#include "roddier/app/MainUnit.h"
#include "roddier/app/bench/RoddierBenchApp.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using namespace roddier;

namespace
{

using roddier::bench::App;

constexpr int32_t Side = 256;
constexpr double DiscDiameter = 200;
constexpr int32_t Iterations = 1000;

// A defocused disc with astigmatism in the intensity: brighter along x inside, along y outside.
TDoubleImage MakeSide(double sign)
{
    TDoubleImage image;
    image.Assign(Side, Side, 10.0);
    const double c = (Side - 1) / 2.0, r = DiscDiameter / 2;
    for (int32_t y = 0; y < Side; ++y)
        for (int32_t x = 0; x < Side; ++x)
        {
            const double dx = (x - c) / r, dy = (y - c) / r;
            if (dx * dx + dy * dy <= 1)
                image[y][x] = 1000 * (1 + sign * 0.05 * (dx * dx - dy * dy));
        }
    return image;
}

// A plain 32-bit float FITS image.
void WriteFits(const std::string& file, const TDoubleImage& image)
{
    std::string header;
    auto card = [&](const std::string& text) { header += text + std::string(80 - text.size(), ' '); };
    card("SIMPLE  =                    T");
    card("BITPIX  =                  -32");
    card("NAXIS   =                    2");
    card("NAXIS1  = " + std::string(20 - std::to_string(Side).size(), ' ') + std::to_string(Side));
    card("NAXIS2  = " + std::string(20 - std::to_string(Side).size(), ' ') + std::to_string(Side));
    card("END");
    header.resize((header.size() + 2879) / 2880 * 2880, ' ');
    std::string data;
    for (int32_t y = 0; y < Side; ++y)
        for (int32_t x = 0; x < Side; ++x)
        {
            const float v = float(image[y][x]);
            uint32_t bits = 0;
            std::memcpy(&bits, &v, 4);
            for (int shift = 24; shift >= 0; shift -= 8)
                data += char((bits >> shift) & 0xFF);
        }
    data.resize((data.size() + 2879) / 2880 * 2880, '\0');
    platform::ReplaceFileContents(file, header + data);
}

std::string Folder()
{
    static const std::string dir = []
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvoroddier-jobbench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        const std::string d = pattern + "/";
        WriteFits(d + "intra.fits", MakeSide(1));
        WriteFits(d + "extra.fits", MakeSide(-1));
        // The SOR road and the DM road (solver mode 1) on the same pair.
        for (const int32_t mode : {0, 1})
            platform::ReplaceFileContents(
                d + (mode == 0 ? "job.roddierset" : "job_dm.roddierset"),
                "[Set]\r\nMethod=pair\r\n[Instrument]\r\nDefocusMm=2.4\r\nObstructionPct=0\r\n"
                "DiscDiameterPx=200\r\n[Registration]\r\nEnabled=1\r\nRotateExtra180=0\r\n"
                "[Solver]\r\nMode=" +
                    std::to_string(mode) + "\r\nSORIterations=" + std::to_string(Iterations) +
                    "\r\n[Images]\r\nCount=2\r\n[Image1]\r\nFile=intra.fits\r\nSide=intra\r\n"
                    "[Image2]\r\nFile=extra.fits\r\nSide=extra\r\n");
        return d;
    }();
    return dir;
}

framework::TOrvoContract BatchContract(const std::string& set = "job")
{
    framework::TOrvoContract c;
    c.Active = true;
    c.Batch = true;
    c.JobFile = Folder() + set + ".roddierset";
    c.OutDir = Folder() + "out_" + set + "/";
    return c;
}

// One job in a window, start to close; its exit code.
int32_t RunOneJob(const std::string& set)
{
    TMainForm form;
    form.StartJob(BatchContract(set));
    while (form.isVisible())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return form.ExitCode;
}

// The first job on a machine plans FFTW's transforms (with FFTW_MEASURE) and leaves the plans in
// the wisdom file of the configuration folder, where every later job finds them: one job of the
// SOR road (its PSF is a transform of the DM road's grid) is run untimed before the timed ones.
void RunBatchJobInTheWindow(benchmark::State& state, const std::string& set)
{
    App();
    static const int32_t warmUp = RunOneJob("job");
    if (warmUp != 0)
    {
        state.SkipWithError(("warm-up exit code " + std::to_string(warmUp)).c_str());
        return;
    }
    for (auto _ : state)
    {
        const int32_t exitCode = RunOneJob(set);
        if (exitCode != 0)
        {
            state.SkipWithError(("exit code " + std::to_string(exitCode)).c_str());
            break;
        }
    }
}
void BM_BatchJobInTheWindow(benchmark::State& state)
{
    RunBatchJobInTheWindow(state, "job");
}
BENCHMARK(BM_BatchJobInTheWindow)->Unit(benchmark::kMillisecond)->Iterations(3);

// The DM road: the diffraction-model fit's transforms on the job's FFT threads.
void BM_DmBatchJobInTheWindow(benchmark::State& state)
{
    RunBatchJobInTheWindow(state, "job_dm");
}
BENCHMARK(BM_DmBatchJobInTheWindow)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SolvePairAlone(benchmark::State& state)
{
    const TDoubleImage intra = MakeSide(1), extra = MakeSide(-1);
    TByteMask mask;
    MakeAnnularMask(mask, Side, Side, (Side - 1) / 2.0, (Side - 1) / 2.0, DiscDiameter / 2, 0);
    TRoddierInstrument in{200, 1000, 2.9, 1, 555, 2.4};
    TRoddierCalibration cal;
    std::string error;
    BuildRoddierCalibration(in, 1, cal, error, DiscDiameter / 2, CountMask(mask), 0);
    for (auto _ : state)
    {
        const TWavefrontResult r =
            SolvePair(intra, extra, mask, cal.MapScaleNm, Iterations, 1.65, 8, true, true, false, false, false, false);
        benchmark::DoNotOptimize(r.FilteredRms);
    }
}
BENCHMARK(BM_SolvePairAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

// From the start of the job (the window made and shown) to status "loading" in status.ini.
void BM_StartToLoading(benchmark::State& state)
{
    App();
    for (auto _ : state)
    {
        framework::TOrvoContract c = BatchContract();
        c.OutDir = Folder() + "loading/";
        std::filesystem::remove_all(c.OutDir);
        QElapsedTimer clock;
        clock.start();
        TMainForm form;
        form.StartJob(c);
        while (!platform::FileExists(c.OutDir + "status.ini"))
            QApplication::processEvents(QEventLoop::AllEvents, 1);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        while (form.isVisible())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
}
BENCHMARK(BM_StartToLoading)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

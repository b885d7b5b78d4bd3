// The peak resident memory of each analyser's batch job on a picture of 144 megapixels (12000 x
// 12000, 16-bit greyscale FITS), run as the suite controller runs it: the controller's set writer
// makes the module's set from a job, and the program runs offscreen as a child with
// "--batch --job=SET --out=DIR". wait4 gives the child's peak resident size, that of the helpers it
// waited for included; the counter peak_rss_MB is that size. The label holds the exit code and
// the Status of result.ini with its reason, so that a picture refused before it is decoded shows
// as a refusal and not as a small figure. A job that passes half the machine's memory is killed
// there (the label says so), so that the benchmark never takes a shared machine's memory.
//
// Each case writes its pictures into a folder below the build tree, removed at the case's end,
// and runs its job once: a job takes tens of seconds and up to about 9 GB, so the cases run one
// after the other and never side by side. `./orvo bench --once`, which CI runs with several
// benchmark programs at a time on a machine shared with the build, sets ORVO_BENCH_ONCE=1: the
// pictures are then 1200 x 1200, which keeps that run within seconds and a few hundred megabytes.

#include "framework/image/FitsSimple.h"
#include "framework/runtime/OrvoContract.h"
#include "platform/os/System.h"
#include "suite/controller/OrvoSetAdapters.h"
#include "suite/job/OrvoJob.h"
#include "testing/OrvoBench.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace
{

using suite::TOrvoModuleId;

// A job still running after this is killed with its process group.
constexpr auto kJobTimeout = std::chrono::minutes(10);

// A job whose resident size passes this is killed with its process group: the machine is shared
// with builds and other programs, and a job that would take all of its memory must not take the
// others down with it. Half the machine's memory, or ORVO_BENCH_MEMORY_CAP_MB.
int64_t MemoryCapMB()
{
    const char* cap = std::getenv("ORVO_BENCH_MEMORY_CAP_MB");
    if (cap && std::atoll(cap) > 0)
        return std::atoll(cap);
    return platform::PhysicalMemoryBytes() / 2 / (1024 * 1024);
}

// The side of the large picture: 144 megapixels, or the small one of a --once run.
int32_t PictureSize()
{
    return orvo::testing::BenchOnce() ? 1200 : 12000;
}

// The reference of the Shack-Hartmann set has the size of a usual sensor whatever the picture's.
constexpr int32_t kReferenceSize = 2000;

// ---- pictures -------------------------------------------------------------------------------

// Writes a size x size 16-bit greyscale FITS picture whose pixel (x, y) is `sample(x, y, size)`,
// streamed to the file so that this process never holds the picture.
template <class F> void WritePicture(const std::string& file, int32_t size, F sample)
{
    framework::TFitsCardWriter header;
    header.AddBool("SIMPLE", true, "analyser memory benchmark");
    header.AddInt("BITPIX", 16, "");
    header.AddInt("NAXIS", 2, "");
    header.AddInt("NAXIS1", size, "");
    header.AddInt("NAXIS2", size, "");
    header.AddInt("BZERO", 32768, "");
    header.AddInt("BSCALE", 1, "");
    header.Finish();
    const size_t width = size_t(size);
    framework::WriteFitsImage(file, header.Text(), 16, 1, width * width,
                              [&](size_t, size_t i)
                              { return sample(double(i % width), double(i / width), double(size)); });
}

// The distance of (x, y) from the picture's centre in units of `radius`: above 1 outside a disc
// of that radius.
double Rho(double x, double y, double size, double radius)
{
    return std::hypot(x - size / 2, y - size / 2) / radius;
}

// The pupil of the interferogram, Ronchigram, Foucaultgram and spot picture fills the frame.
double PupilRadius(double size)
{
    return 0.45 * size;
}

constexpr double kBackground = 1000;

// Straight fringes across the pupil: an interferogram, or a Ronchigram's bands.
double Fringes(double x, double y, double size)
{
    if (Rho(x, y, size, PupilRadius(size)) > 1)
        return kBackground;
    return 30000 + 25000 * std::cos(2 * M_PI * x / (size / 25));
}

// A defocused star: a bright disc of 700 pixels with faint rings, `shift` moving the rings
// between the sides. A star keeps its size whatever the camera's; in the large picture the disc
// must still cover more than the brightest 0.2 %, which the analysis takes for the disc's level.
double DefocusedStar(double x, double y, double size, double shift)
{
    const double rho = Rho(x, y, size, 350);
    if (rho > 1)
        return kBackground;
    return 40000 + 8000 * std::cos(2 * M_PI * (4 * rho * rho + shift));
}

// A Foucaultgram of the 200 mm f/5 paraboloid with the knife `knifeMm` from the centre of
// curvature of its middle: a zone at the fraction rho of the radius has its centre 5 mm * rho^2
// further out, and its two halves are equally grey where the knife stands at that centre.
double Foucaultgram(double x, double y, double size, double knifeMm)
{
    const double rho = Rho(x, y, size, PupilRadius(size));
    if (rho > 1)
        return kBackground;
    const double side = (x - size / 2) / PupilRadius(size);
    return 30000 + 20000 * std::tanh(side * (5 * rho * rho - knifeMm));
}

// The spots of a lenslet array with a pitch of 30 pixels (150 um lenslets on 5 um pixels).
double Spots(double x, double y, double size)
{
    if (Rho(x, y, size, PupilRadius(size)) > 1)
        return kBackground;
    constexpr double pitch = 30, sigma = 2.5;
    const double dx = std::fmod(x, pitch) - pitch / 2, dy = std::fmod(y, pitch) - pitch / 2;
    return kBackground + 50000 * std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
}

// ---- jobs -----------------------------------------------------------------------------------

// A 200 mm f/5 instrument at the focus, or the same mirror at its centre of curvature for the
// Foucault test; 5 um pixels.
suite::TOrvoProfile Profile(TOrvoModuleId module)
{
    suite::TOrvoProfile p = suite::DefaultProfile();
    p.PixelUm = 5;
    p.TestType = module == TOrvoModuleId::omFoucault ? suite::TOrvoTestType::ottCenterOfCurvature
                                                     : suite::TOrvoTestType::ottSinglePass;
    return p;
}

// Six zones of equal area of a mask on the 200 mm mirror, from 10 mm to the edge, as
// "ZoneN=inner;outer" values of the Foucault set.
std::vector<std::pair<std::string, std::string>> CouderZones()
{
    constexpr int32_t count = 6;
    constexpr double inner = 10, outer = 100;
    std::vector<std::pair<std::string, std::string>> zones = {{"Count", std::to_string(count)}};
    const auto radius = [](int32_t k)
    { return std::sqrt(inner * inner + k * (outer * outer - inner * inner) / count); };
    for (int32_t k = 0; k < count; ++k)
        zones.emplace_back("Zone" + std::to_string(k + 1),
                           suite::FloatToIniStr(radius(k)) + ";" + suite::FloatToIniStr(radius(k + 1)));
    return zones;
}

// A section of the module's own set that the job keeps, as after the user set it up there.
void KeepSetSection(suite::TOrvoJob& job, TOrvoModuleId module, const std::string& name,
                    std::vector<std::pair<std::string, std::string>> values)
{
    job.SetModule = suite::ModuleTable(module).Name;
    job.SetSection(name).Values = std::move(values);
}

// The job of one module on pictures written into `dir`: the controller's job with its images
// and their extras, as the user would have set them up.
suite::TOrvoJob MakeJob(TOrvoModuleId module, const std::string& dir)
{
    suite::TOrvoJob job;
    job.Profile = Profile(module);
    const int32_t size = PictureSize();
    const std::string picture = dir + "picture.fits";
    switch (module)
    {
    case TOrvoModuleId::omIF:
    case TOrvoModuleId::omRonchi:
        WritePicture(picture, size, Fringes);
        job.AddImage(picture, {});
        break;
    case TOrvoModuleId::omRoddier:
        for (const auto& [side, shift] : {std::pair{"intra", 0.0}, std::pair{"extra", 0.5}})
        {
            const std::string file = dir + side + ".fits";
            WritePicture(file, size, [shift](double x, double y, double s) { return DefocusedStar(x, y, s, shift); });
            job.AddImage(file, {std::string("Side=") + side});
        }
        break;
    case TOrvoModuleId::omFoucault:
        for (int32_t k = 0; k < 4; ++k)
        {
            const std::string file = dir + "knife" + std::to_string(k) + ".fits";
            const double knifeMm = 0.5 + 1.3 * k;
            WritePicture(file, size,
                         [knifeMm](double x, double y, double s) { return Foucaultgram(x, y, s, knifeMm); });
            job.AddImage(file, {"KnifeMm=" + suite::FloatToIniStr(knifeMm)});
        }
        KeepSetSection(job, module, "Zones", CouderZones());
        break;
    case TOrvoModuleId::omSH:
    {
        const std::string reference = dir + "reference.fits";
        WritePicture(reference, kReferenceSize, Spots);
        WritePicture(picture, size, Spots);
        job.AddImage(picture, {});
        KeepSetSection(job, module, "Calibration", {{"Source", "0"}, {"ImageFile", reference}});
        break;
    }
    default:
        break;
    }
    return job;
}

// ---- the child --------------------------------------------------------------------------------

struct TJobEnd
{
    bool Started = false;
    int32_t ExitCode = -1; // 128 + the signal when a signal ended it
    bool TimedOut = false;
    bool OverCap = false;
    double PeakMB = 0;
};

int32_t ExitCodeOf(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// The resident size of a running process in megabytes; 0 when it cannot be read.
int64_t ResidentMB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atoll(line.c_str() + 6) / 1024;
    return 0;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& log)
{
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, args[0], &files, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    return started == 0 ? pid : -1;
}

// Runs `argv` in a process group of its own with its output in `log`, and reaps it with wait4
// for its resource use (TChildProcess reaps its children itself and keeps no such figures). A
// child past kJobTimeout or MemoryCapMB is killed with its group; the group is killed while the
// child is not yet reaped, so that its id cannot have gone to another process.
TJobEnd RunChild(const std::vector<std::string>& argv, const std::string& log)
{
    TJobEnd end;
    const pid_t pid = Spawn(argv, log);
    if (pid < 0)
        return end;
    end.Started = true;
    const auto deadline = std::chrono::steady_clock::now() + kJobTimeout;
    const int64_t capMB = MemoryCapMB();
    int status = 0;
    rusage usage{};
    pid_t reaped = 0;
    while ((reaped = wait4(pid, &status, WNOHANG, &usage)) == 0 || (reaped < 0 && errno == EINTR))
    {
        end.TimedOut = std::chrono::steady_clock::now() >= deadline;
        end.OverCap = ResidentMB(pid) > capMB;
        if (end.TimedOut || end.OverCap)
        {
            kill(-pid, SIGKILL);
            while ((reaped = wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR)
            {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    end.ExitCode = reaped == pid ? ExitCodeOf(status) : -1;
    end.PeakMB = double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
    return end;
}

// "exit N, Status=S" and the reason result.ini gives, or why there is none.
std::string EndText(const TJobEnd& end, const std::string& out)
{
    if (!end.Started)
        return "the program did not start";
    std::string text = "exit " + std::to_string(end.ExitCode);
    if (end.TimedOut)
        text += " (killed at the time limit)";
    if (end.OverCap)
        text += " (killed above the memory cap of " + std::to_string(MemoryCapMB()) + " MB)";
    framework::TOrvoContractResult result;
    if (!framework::ReadContractResult(out, result))
        return text + ", no result.ini";
    text += ", Status=" + result.Status;
    if (result.Status != "ok" && !result.Warnings.empty())
        text += ": " + result.Warnings;
    return text;
}

std::string ProgramOf(TOrvoModuleId module)
{
    switch (module)
    {
    case TOrvoModuleId::omIF:
        return ORVO_IF_PROGRAM;
    case TOrvoModuleId::omRoddier:
        return ORVO_RODDIER_PROGRAM;
    case TOrvoModuleId::omRonchi:
        return ORVO_RONCHI_PROGRAM;
    case TOrvoModuleId::omFoucault:
        return ORVO_FOUCAULT_PROGRAM;
    default:
        return ORVO_SH_PROGRAM;
    }
}

// One module's job on its pictures: the set written by the controller's writer, the program run
// offscreen with a private configuration folder.
void BM_PeakMemory(benchmark::State& state, TOrvoModuleId module)
{
    orvo::testing::TTempDir dir;
    suite::TOrvoJob job = MakeJob(module, dir.Path());
    const std::string set = dir / ("job" + suite::ModuleTable(module).SetExt);
    std::string error;
    if (!suite::WriteModuleSet(job, module, set, error))
        return state.SkipWithError(("the set was not written: " + error).c_str());
    std::filesystem::create_directories(dir / "config");
    orvo::testing::TScopedEnv qpa("QT_QPA_PLATFORM", "offscreen");
    orvo::testing::TScopedEnv config("ORVO_CONFIG_DIR", (dir / "config/").c_str());
    const std::string out = dir / "out/";
    TJobEnd end;
    for (auto _ : state)
        end = RunChild({ProgramOf(module), "--batch", "--job=" + set, "--out=" + out}, dir / "console.txt");
    state.counters["peak_rss_MB"] = end.PeakMB;
    const std::string size = std::to_string(PictureSize());
    state.SetLabel(size + "x" + size + ": " + EndText(end, out));
}

} // namespace

// Each analyser's job once (see the top), under the program's name; registered here, after the
// module table's initialisation.
int main(int argc, char** argv)
{
    for (const TOrvoModuleId module : {TOrvoModuleId::omIF, TOrvoModuleId::omRoddier, TOrvoModuleId::omRonchi,
                                       TOrvoModuleId::omFoucault, TOrvoModuleId::omSH})
        benchmark::RegisterBenchmark(("BM_PeakMemory/" + suite::ModuleTable(module).Name).c_str(), BM_PeakMemory,
                                     module)
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

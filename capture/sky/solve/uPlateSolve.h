#pragma once
// Plate solving through the outside solver ASTAP: locating the program, the private scratch
// folder, the temporary FITS file of a frame, the exact argument list, the run with a time limit
// in a thread of its own, the result file and the gnomonic pixel <-> sky conversion of a solution.
//
// Threads:
// - TSolveJob: one thread per solve. It starts ASTAP with its output piped, drains the pipe in
//   4096-byte reads so that ASTAP never blocks on a full console, and kills ASTAP (and the helpers
//   it started) on a stop request or at the time limit. It touches only its own fields; the owner
//   reads the result after Finished() is true.
// - TWcsQueue: one thread that solves saved light frames one after the other with -update, so that
//   ASTAP writes the solution into each file's header. Add, DrainLog and PendingCount take its lock
//   from the owner's thread.

#include "capture/devices/uFrame.h"
#include "platform/os/Threads.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace capture
{

struct TSolveParams
{
    std::string AstapPath;
    double FieldDeg = 0;  // along the image height; 0 or less: not given
    double RadiusDeg = 0; // around the hint; 0 or less: 30
    bool HasPosition = false;
    double RA = 0;  // hint, hours, J2000
    double Dec = 0; // hint, degrees, J2000
    int32_t Downsample = 0;
    int32_t TimeoutSec = 0; // 0 or less: none
    bool Update = false;
};

struct TSolveResult
{
    bool Solved = false;
    std::string Message;
    double RA = std::numeric_limits<double>::quiet_NaN();  // image centre, hours, J2000
    double Dec = std::numeric_limits<double>::quiet_NaN(); // degrees
    double CRPIX1 = 0, CRPIX2 = 0;
    double CRVAL1 = 0, CRVAL2 = 0;
    double CD1_1 = 0, CD1_2 = 0, CD2_1 = 0, CD2_2 = 0;
    double ScaleArcsec = 0;
    double RotationDeg = 0; // [0, 360)
    bool Mirrored = false;
    int32_t Width = 0, Height = 0;
    double Seconds = 0;
};

// Both threads' stack.
inline constexpr size_t kSolveStackSize = 4194304;

double PixelScaleArcsec(double pixelUm, double focalMm);
double FieldSizeDeg(int32_t pixels, double pixelUm, double focalMm);

// astap_cli, then astap, in the usual places of an installation, then on the search path; empty
// when there is none. The second form takes the places to try (tests, other installations).
std::string FindAstapProgram();
std::string FindAstapProgram(const std::vector<std::string>& places);
std::vector<std::string> DefaultAstapPrograms();

// A folder of this user and this process only (mode 0700) below $XDG_RUNTIME_DIR, else below the
// configuration folder, with a trailing delimiter. Created on the first call and removed with its
// contents when the process ends. Raises platform::EInOutError when it cannot be created.
std::string SolveTempFolder();
// Removes the folder now (the exit hook; also for tests); the next call creates a new one.
void RemoveSolveTempFolder();

// Writes `frame` with pixel size, focal length and, when `hasMount`, the mount position (of the
// date) as hint cards; raises what the FITS writer raises.
void SaveSolveFits(const std::string& fileName, const TQVFrame& frame, bool hasMount, double pixelUm, double focalMm,
                   double mountRaHours, double mountDecDeg);

std::vector<std::string> BuildAstapArgs(const TSolveParams& params, const std::string& imageFile,
                                        const std::string& outputBase);
// True when the .ini file existed and was read; `result` then tells what it said.
bool ParseAstapResult(const std::string& iniFile, int32_t width, int32_t height, TSolveResult& result);
// The same for the file's text.
void ParseAstapResultText(std::string_view content, int32_t width, int32_t height, TSolveResult& result);

void SolutionPixelToSky(const TSolveResult& solution, double x, double y, double& raHours, double& decDeg);
bool SolutionSkyToPixel(const TSolveResult& solution, double raHours, double decDeg, double& x, double& y);

// One ASTAP run. The thread starts in the constructor; the destructor asks it to stop (ASTAP is
// killed) and waits for it.
class TSolveJob
{
public:
    TSolveJob(const TSolveParams& params, std::string imageFile, std::string outputBase, int32_t width, int32_t height,
              bool deleteFiles);
    ~TSolveJob();
    TSolveJob(const TSolveJob&) = delete;
    TSolveJob& operator=(const TSolveJob&) = delete;

    bool Finished() const { return finished_.load(std::memory_order_acquire); }
    void Terminate() { stop_.store(true); }
    // Only once Finished() is true.
    const TSolveResult& Result() const { return result_; }
    const std::vector<std::string>& Output() const { return output_; }
    const std::string& OutputBase() const { return outputBase_; }

private:
    void Execute();
    void Run();

    TSolveParams params_;
    std::string imageFile_;
    std::string outputBase_;
    int32_t width_;
    int32_t height_;
    bool deleteFiles_;
    std::vector<std::string> output_;
    TSolveResult result_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    platform::TThread thread_;
};

// Background solving of saved light frames, in the order they were added.
class TWcsQueue
{
public:
    explicit TWcsQueue(const TSolveParams& params);
    // Drops waiting files; a running solve is stopped (ASTAP is killed).
    ~TWcsQueue();
    TWcsQueue(const TWcsQueue&) = delete;
    TWcsQueue& operator=(const TWcsQueue&) = delete;

    // Field in degrees (0: the queue's own), RA (h) and Dec (deg) J2000, NaN when not given.
    void Add(const std::string& fileName, double fieldDeg, double raHours, double decDeg);
    void DrainLog(std::vector<std::string>& into);
    int32_t PendingCount();

private:
    struct TExtra
    {
        double FieldDeg = 0;
        double RA = 0;
        double Dec = 0;
    };
    void Execute();
    void SolveOne(const std::string& fileName, const TSolveParams& params, int32_t counter);

    TSolveParams params_;
    std::mutex lock_;
    std::condition_variable event_;
    bool signalled_ = false;
    std::deque<std::string> queue_;
    std::deque<TExtra> extras_;
    std::vector<std::string> log_;
    bool busy_ = false;
    std::atomic<bool> stop_{false};
    platform::TThread thread_;
};

} // namespace capture

/*
 * Runs ASTAP as a child process to find where an image points, parses the .ini file it leaves, and
 * converts between pixels and sky with the resulting matrix. A TSolveJob makes one such run on its
 * own thread: it builds the arguments, drains the console while polling for a stop or the time
 * limit, then parses the result and publishes it through an atomic flag. TWcsQueue works through
 * files one at a time on a second kind of thread, creating a TSolveJob for each and collecting log
 * lines under a mutex. The temporary folder is shared by the whole process, guarded by its own
 * lock, made on first use and removed at exit.
 */
#include "capture/sky/solve/uPlateSolve.h"

#include "capture/pipeline/uFitsWriter.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "platform/os/Process.h"
#include "platform/os/System.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace capture
{

namespace
{

constexpr double kDegToRadian = 0.017453292519943295;
constexpr double kRadianToDeg = 57.29577951308232;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ASTAP is polled this often; a stop or the time limit is seen within one period.
constexpr int kPollMs = 40;
constexpr size_t kReadChunk = 4096;
// A runaway console is cut from the front: the last lines are the ones that explain a failure.
constexpr size_t kMaxOutputBytes = 8 * 1024 * 1024;
// One drain pass reads at most this much, so that a child that writes without pause cannot keep
// the job from seeing a stop or its time limit.
constexpr size_t kMaxDrainPass = 1024 * 1024;
// How long a killed ASTAP may take to be reaped.
constexpr int kReapMs = 2000;

std::string FormatPointFixed(double value, int decimals)
{
    return platform::FormatFixed(value, decimals);
}

// The steady clock keeps time limits and durations right when the system time is changed during a
// solve.
int64_t TickMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Appends what the child has written, at most one pass's worth, keeping the text's tail.
void DrainOutput(platform::TChildProcess& child, std::string& text, size_t limit)
{
    size_t got = 0;
    while (got < limit)
    {
        const size_t n = child.ReadOutput(text, kReadChunk);
        if (n == 0)
            break;
        got += n;
        // Past 8 MiB the text is cut to its last 4 MiB, not just to the limit, so the costly shift
        // to the front happens once per several megabytes instead of on every chunk.
        if (text.size() > kMaxOutputBytes)
            text.erase(0, text.size() - kMaxOutputBytes / 2);
    }
}

// The class library's TStringList.Values: the first line whose name (the text before the first
// "=") equals the key, ignoring ASCII case; empty when there is none.
std::string ValueOf(const std::vector<std::string>& lines, std::string_view key)
{
    // The value comes back untrimmed, so callers trim it before comparing or converting.
    for (const std::string& line : lines)
    {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && platform::SameText(std::string_view(line).substr(0, eq), key))
            return line.substr(eq + 1);
    }
    return {};
}

// A missing key and a malformed number both give NaN, which lets ParseAstapResultText detect an
// incomplete solution with a single finiteness check.
double NumberOf(const std::vector<std::string>& lines, std::string_view key)
{
    double value = kNaN;
    if (!platform::TryStrToFloat(platform::Trim(ValueOf(lines, key)), value))
        return kNaN;
    return value;
}

std::mutex& TempFolderLock()
{
    static std::mutex lock;
    return lock;
}

std::string& TempFolderName()
{
    static std::string name;
    return name;
}

void RemoveTempFolderAtExit()
{
    RemoveSolveTempFolder();
}

} // namespace

// Arcseconds per pixel, or 0 when either input is unknown. The factor is the arcseconds in a
// radian divided by 1000, for micrometres over millimetres: 3.76 um at 530 mm gives about 1.463.
double PixelScaleArcsec(double pixelUm, double focalMm)
{
    if (pixelUm <= 0 || focalMm <= 0)
        return 0;
    return 206.264806 * pixelUm / focalMm;
}

double FieldSizeDeg(int32_t pixels, double pixelUm, double focalMm)
{
    if (pixels <= 0 || pixelUm <= 0 || focalMm <= 0)
        return 0;
    // With 6000 pixels of 3.76 um at 530 mm this is 6000 * 1.463 / 3600, about 2.44 degrees.
    return pixels * PixelScaleArcsec(pixelUm, focalMm) / 3600;
}

std::vector<std::string> DefaultAstapPrograms()
{
    std::vector<std::string> places = {"/opt/astap/astap_cli", "/opt/astap/astap"};
    if (auto home = platform::GetEnv("HOME"); home && !home->empty())
        places.push_back(platform::IncludeTrailingPathDelimiter(*home) + ".local/share/astap/astap_cli");
    places.push_back("/usr/local/share/astap/astap_cli");
    places.push_back("/usr/share/astap/astap_cli");
    return places;
}

// The given places win over the search path, and their order decides between several
// installations. The result is empty when nothing is found.
std::string FindAstapProgram(const std::vector<std::string>& places)
{
    for (const std::string& place : places)
        if (platform::FileExists(place))
            return place;
    for (const char* name : {"astap_cli", "astap"})
        if (std::string hit = platform::FindOnSearchPath(name); !hit.empty())
            return hit;
    return {};
}

std::string FindAstapProgram()
{
    return FindAstapProgram(DefaultAstapPrograms());
}

// SolveOne appends file names directly to this result, so it has to end with a path delimiter. A
// folder that was deleted in the meantime is replaced by a new one.
std::string SolveTempFolder()
{
    std::lock_guard<std::mutex> guard(TempFolderLock());
    std::string& name = TempFolderName();
    if (!name.empty() && platform::DirectoryExists(name))
        return name;
    name = framework::CreatePrivateTempFolder("OrvoCapture-");
    // The static registers the exit handler once, however many folders are made. By now the lock
    // and the name are already constructed, so the handler runs before their destructors and may
    // still use both.
    static const bool hooked = std::atexit(RemoveTempFolderAtExit) == 0;
    (void)hooked;
    return name;
}

void RemoveSolveTempFolder()
{
    std::lock_guard<std::mutex> guard(TempFolderLock());
    std::string& name = TempFolderName();
    if (name.empty())
        return;
    // The error code overload keeps a failed removal from throwing, which matters because this
    // also runs as an exit handler. Clearing the name makes the next SolveTempFolder call create a
    // fresh folder.
    std::error_code ignored;
    std::filesystem::remove_all(platform::ExcludeTrailingPathDelimiter(name), ignored);
    name.clear();
}

void SaveSolveFits(const std::string& fileName, const TQVFrame& frame, bool hasMount, double pixelUm, double focalMm,
                   double mountRaHours, double mountDecDeg)
{
    TFitsMeta meta;
    meta.PixelSizeX = pixelUm;
    meta.PixelSizeY = pixelUm;
    meta.FocalLength = focalMm;
    // No focuser temperature is known here; 0 would look like a real reading.
    meta.FocuserTemp = kNaN;
    if (hasMount)
    {
        meta.HasRaDec = true;
        meta.RaHours = mountRaHours;
        meta.DecDegrees = mountDecDeg;
    }
    SaveFits(fileName, frame, meta);
}

// Without a position the search radius is 180 degrees, the whole sky; with one it is RadiusDeg, or
// 30 when that is not set. A field of 0 leaves ASTAP to work out the size itself.
std::vector<std::string> BuildAstapArgs(const TSolveParams& params, const std::string& imageFile,
                                        const std::string& outputBase)
{
    std::vector<std::string> args = {"-f", imageFile, "-fov"};
    args.push_back(params.FieldDeg > 0 ? FormatPointFixed(params.FieldDeg, 4) : "0");
    double radius = 180;
    if (params.HasPosition)
    {
        radius = params.RadiusDeg > 0 ? params.RadiusDeg : 30;
        // ASTAP takes right ascension in hours and the distance from the south pole instead of a
        // declination, so 90 is added: a Dec of -5.4 is passed as 84.600000.
        args.insert(args.end(), {"-ra", FormatPointFixed(params.RA, 6), "-spd", FormatPointFixed(params.Dec + 90, 6)});
    }
    args.insert(args.end(), {"-r", FormatPointFixed(radius, 1)});
    if (params.Downsample > 0)
        args.insert(args.end(), {"-z", std::to_string(params.Downsample)});
    if (params.Update)
        args.push_back("-update");
    if (!outputBase.empty())
        args.insert(args.end(), {"-o", outputBase});
    return args;
}

// The return value only tells whether the file could be read; a file that reports no solution also
// gives true, with Solved false. The result is reset in either case, so nothing set earlier
// survives.
bool ParseAstapResult(const std::string& iniFile, int32_t width, int32_t height, TSolveResult& result)
{
    result = TSolveResult{};
    result.Width = width;
    result.Height = height;
    std::string content;
    if (!platform::FileExists(iniFile) || !platform::ReadWholeFile(iniFile, content))
        return false;
    ParseAstapResultText(content, width, height, result);
    return true;
}

void ParseAstapResultText(std::string_view content, int32_t width, int32_t height, TSolveResult& result)
{
    result = TSolveResult{};
    result.Width = width;
    result.Height = height;
    const std::vector<std::string> lines = platform::SplitLines(content);
    result.Solved = platform::SameText(platform::Trim(ValueOf(lines, "PLTSOLVD")), "T");
    // An error takes precedence over a warning. A solved image can therefore still carry a warning
    // in Message.
    result.Message = platform::Trim(ValueOf(lines, "ERROR"));
    if (result.Message.empty())
        result.Message = platform::Trim(ValueOf(lines, "WARNING"));
    if (!result.Solved)
    {
        if (result.Message.empty())
            result.Message = "No solution found";
        return;
    }
    TSolveResult& r = result;
    r.CRPIX1 = NumberOf(lines, "CRPIX1");
    r.CRPIX2 = NumberOf(lines, "CRPIX2");
    r.CRVAL1 = NumberOf(lines, "CRVAL1");
    r.CRVAL2 = NumberOf(lines, "CRVAL2");
    r.CD1_1 = NumberOf(lines, "CD1_1");
    r.CD1_2 = NumberOf(lines, "CD1_2");
    r.CD2_1 = NumberOf(lines, "CD2_1");
    r.CD2_2 = NumberOf(lines, "CD2_2");
    const double det = r.CD1_1 * r.CD2_2 - r.CD1_2 * r.CD2_1;
    bool finite = std::isfinite(det);
    for (double v : {r.CRPIX1, r.CRPIX2, r.CRVAL1, r.CRVAL2, r.CD1_1, r.CD1_2, r.CD2_1, r.CD2_2})
        finite = finite && std::isfinite(v);
    // The finiteness test is needed beside the zero test because a NaN determinant compares
    // unequal to 0. A zero determinant could not be inverted by SolutionSkyToPixel.
    if (!finite || det == 0)
    {
        r.Solved = false;
        r.Message = "Incomplete ASTAP result (CD matrix missing)";
        return;
    }
    // The root of the determinant's size is the mean pixel scale in degrees. With CD1_1 = -0.0004,
    // CD2_2 = 0.0004 and zeros elsewhere, the determinant is -1.6e-7, so the scale is 1.44
    // arcseconds, Mirrored is true and the rotation comes out as 180.
    r.ScaleArcsec = std::sqrt(std::fabs(det)) * 3600;
    r.Mirrored = det < 0;
    double rot = std::atan2(-r.CD1_2, -r.CD2_2) * kRadianToDeg;
    rot -= std::floor(rot / 360) * 360;
    // A tiny negative angle wraps to exactly 360 in floating point; the range is [0, 360).
    r.RotationDeg = rot >= 360 ? 0 : rot;
    // The centre is in zero-based pixels: a width of 4000 gives 1999.5. Without an image size, as
    // for TWcsQueue, the position is that of the reference pixel, converted from degrees to hours.
    if (width > 0 && height > 0)
        SolutionPixelToSky(r, (width - 1) / 2.0, (height - 1) / 2.0, r.RA, r.Dec);
    else
    {
        r.RA = r.CRVAL1 / 15;
        r.Dec = r.CRVAL2;
    }
}

void SolutionPixelToSky(const TSolveResult& s, double x, double y, double& raHours, double& decDeg)
{
    // Pixels here count from 0 while CRPIX counts from 1, hence the added 1. The CD matrix turns
    // the offset into tangent-plane coordinates, which the rest projects back onto the sphere.
    const double dx = x + 1 - s.CRPIX1;
    const double dy = y + 1 - s.CRPIX2;
    const double xi = (s.CD1_1 * dx + s.CD1_2 * dy) * kDegToRadian;
    const double eta = (s.CD2_1 * dx + s.CD2_2 * dy) * kDegToRadian;
    const double a0 = s.CRVAL1 * kDegToRadian;
    const double d0 = s.CRVAL2 * kDegToRadian;
    const double d = std::cos(d0) - eta * std::sin(d0);
    double h = (a0 + std::atan2(xi, d)) * kRadianToDeg / 15;
    // Wraps into [0, 24): -0.5 becomes 23.5. A tiny negative value can round up to exactly 24,
    // which the next line turns into 0.
    h -= std::floor(h / 24) * 24;
    raHours = h >= 24 ? 0 : h;
    decDeg = std::atan2(eta * std::cos(d0) + std::sin(d0), std::sqrt(xi * xi + d * d)) * kRadianToDeg;
}

// The inverse of SolutionPixelToSky. On false, x and y are NaN; on true the pixel may still lie
// outside the image, since no size is checked.
bool SolutionSkyToPixel(const TSolveResult& s, double raHours, double decDeg, double& x, double& y)
{
    x = kNaN;
    y = kNaN;
    const double dec = decDeg * kDegToRadian;
    const double d0 = s.CRVAL2 * kDegToRadian;
    // The difference needs no wrapping at 0 h because it is used only through sine and cosine.
    const double da = (raHours * 15 - s.CRVAL1) * kDegToRadian;
    const double cosc = std::sin(dec) * std::sin(d0) + std::cos(dec) * std::cos(d0) * std::cos(da);
    // The tangent plane reaches only points less than 90 degrees from the reference; 0.01 stops at
    // about 89.4 degrees, before the division blows up. The negated comparison also rejects NaN
    // input.
    if (!(cosc > 0.01))
        return false;
    const double xi = std::cos(dec) * std::sin(da) / cosc * kRadianToDeg;
    const double eta =
        (std::sin(dec) * std::cos(d0) - std::cos(dec) * std::sin(d0) * std::cos(da)) / cosc * kRadianToDeg;
    const double det = s.CD1_1 * s.CD2_2 - s.CD1_2 * s.CD2_1;
    if (det == 0 || !std::isfinite(det))
        return false;
    // Multiplies by the inverse of the CD matrix, then goes back from one-based to zero-based
    // pixels.
    x = (s.CD2_2 * xi - s.CD1_2 * eta) / det + s.CRPIX1 - 1;
    y = (-s.CD2_1 * xi + s.CD1_1 * eta) / det + s.CRPIX2 - 1;
    return true;
}

// ---------------------------------------------------------------------------------------------
// TSolveJob

TSolveJob::TSolveJob(const TSolveParams& params, std::string imageFile, std::string outputBase, int32_t width,
                     int32_t height, bool deleteFiles)
    : params_(params), imageFile_(std::move(imageFile)), outputBase_(std::move(outputBase)), width_(width),
      height_(height), deleteFiles_(deleteFiles)
{
    // Started in the body, once the members are initialised, because Execute uses them straight
    // away.
    thread_ = platform::StartThread([this] { Execute(); }, kSolveStackSize);
}

TSolveJob::~TSolveJob()
{
    // Destroying a running job requests a stop and blocks until the thread has ended, since the
    // thread works on this object's members.
    stop_.store(true);
    thread_.Join();
}

void TSolveJob::Execute()
{
    try
    {
        Run();
    }
    catch (const std::exception& e)
    {
        // Nothing may leave the thread: a failure is a result like any other.
        result_.Solved = false;
        result_.Message = e.what();
    }
    // This has to stay the last step: a thread that sees the flag with an acquire load then also
    // sees the completed result_ and output_.
    finished_.store(true, std::memory_order_release);
}

void TSolveJob::Run()
{
    const int64_t start = TickMs();
    result_.Message.clear();
    // Without a base the result files go beside the image: dir/a.fits leads to dir/a.ini and
    // dir/a.wcs.
    if (outputBase_.empty())
        outputBase_ = platform::ChangeFileExt(imageFile_, "");
    const std::string iniFile = outputBase_ + ".ini";
    const std::string wcsFile = outputBase_ + ".wcs";
    // Results of an earlier run must go first, or a run that writes nothing would be read as
    // having produced the old solution.
    platform::DeleteFile(iniFile);
    platform::DeleteFile(wcsFile);

    if (params_.AstapPath.empty() || !platform::FileExists(params_.AstapPath))
    {
        result_.Message = "ASTAP not found: " + params_.AstapPath;
        return;
    }

    platform::TSpawnOptions options;
    options.captureOutput = true;
    options.ownProcessGroup = true;
    std::string error;
    auto child = platform::TChildProcess::Spawn(params_.AstapPath, BuildAstapArgs(params_, imageFile_, outputBase_),
                                                platform::ExtractFileDir(params_.AstapPath), options, error);
    if (!child)
    {
        result_.Message = "Cannot start ASTAP: " + error;
        result_.Seconds = double(TickMs() - start) / 1000;
        return;
    }

    std::string text;
    bool stopped = false;
    bool timedOut = false;
    // A limit of 0 or less means none. Widening before the multiplication keeps large values from
    // overflowing.
    const int64_t limitMs = params_.TimeoutSec > 0 ? int64_t(params_.TimeoutSec) * 1000 : 0;
    for (;;)
    {
        // Reading in every round keeps the child from blocking on a full pipe, in which case it
        // would never end.
        DrainOutput(*child, text, kMaxDrainPass);
        if (child->Ended())
            break;
        if (stop_.load())
        {
            child->Kill();
            result_.Message = "Interrupted";
            stopped = true;
            break;
        }
        const int64_t elapsed = TickMs() - start;
        if (limitMs > 0 && elapsed > limitMs)
        {
            child->Kill();
            timedOut = true;
            break;
        }
        // Wake at the limit rather than up to one period after it.
        int wait = kPollMs;
        // With a limit of 60000 ms and 59990 elapsed the wait is 11 ms, so the next round sees
        // 60001 and passes the strict comparison above.
        if (limitMs > 0)
            wait = int(std::clamp<int64_t>(limitMs + 1 - elapsed, 1, kPollMs));
        child->WaitForEndOrOutput(wait);
    }
    child->WaitForEnd(kReapMs);
    // Collects what was written between the last pass and the end of the process, before the child
    // object is released.
    DrainOutput(*child, text, kMaxOutputBytes);
    child.reset();
    output_ = platform::SplitLines(text);

    if (!stopped && !timedOut)
    {
        if (!ParseAstapResult(iniFile, width_, height_, result_))
            result_.Message = "ASTAP did not create a result (" + platform::ExtractFileName(iniFile) + ")";
    }
    else if (timedOut)
        result_.Message = platform::Format("Timeout of %d s exceeded", {params_.TimeoutSec});
    // Set after parsing because ParseAstapResult resets the whole result, which would wipe an
    // earlier value.
    result_.Seconds = double(TickMs() - start) / 1000;
    if (deleteFiles_)
    {
        platform::DeleteFile(iniFile);
        platform::DeleteFile(wcsFile);
        platform::DeleteFile(imageFile_);
    }
}

// ---------------------------------------------------------------------------------------------
// TWcsQueue

TWcsQueue::TWcsQueue(const TSolveParams& params) : params_(params)
{
    // A position shared by all files makes no sense here; each file brings its own through Add.
    // These changes come before the thread starts, since Execute copies params_.
    params_.HasPosition = false;
    params_.Update = true;
    thread_ = platform::StartThread([this] { Execute(); }, kSolveStackSize);
}

TWcsQueue::~TWcsQueue()
{
    stop_.store(true);
    {
        // Setting the flag under the lock closes the gap between the worker's check and its sleep,
        // so the wake-up is not missed. Files still queued are left unsolved, and SolveOne ends
        // the running job.
        std::lock_guard<std::mutex> guard(lock_);
        signalled_ = true;
    }
    event_.notify_all();
    thread_.Join();
}

// A field of 0 or less falls back to the queue's own setting, and NaN in either coordinate means a
// search without a position.
void TWcsQueue::Add(const std::string& fileName, double fieldDeg, double raHours, double decDeg)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        // queue_ and extras_ run in parallel, so both are always changed together under one lock.
        queue_.push_back(fileName);
        extras_.push_back({fieldDeg, raHours, decDeg});
        signalled_ = true;
    }
    event_.notify_one();
}

void TWcsQueue::DrainLog(std::vector<std::string>& into)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Appends to the caller's list and empties the log, so each line is handed over once.
    into.insert(into.end(), log_.begin(), log_.end());
    log_.clear();
}

int32_t TWcsQueue::PendingCount()
{
    std::lock_guard<std::mutex> guard(lock_);
    // The file being solved counts too. Since busy_ is cleared only after SolveOne has logged its
    // line, a count of 0 means that the log holds the outcome of every file taken so far.
    return int32_t(queue_.size()) + (busy_ ? 1 : 0);
}

void TWcsQueue::Execute()
{
    int32_t counter = 0;
    while (!stop_.load())
    {
        std::string fileName;
        TSolveParams params;
        {
            std::unique_lock<std::mutex> guard(lock_);
            // The queue is checked before waiting, so files added during a solve are taken without
            // a new signal. A signal left over from them costs just one extra turn of the loop.
            if (queue_.empty())
            {
                // Auto-reset: one wake per signal; at least once a second for the stop request.
                event_.wait_for(guard, std::chrono::milliseconds(1000), [this] { return signalled_; });
                signalled_ = false;
                continue;
            }
            fileName = queue_.front();
            params = params_;
            const TExtra extra = extras_.front();
            if (extra.FieldDeg > 0)
                params.FieldDeg = extra.FieldDeg;
            if (!std::isnan(extra.RA) && !std::isnan(extra.Dec))
            {
                params.HasPosition = true;
                params.RA = extra.RA;
                params.Dec = extra.Dec;
            }
            queue_.pop_front();
            extras_.pop_front();
            // Set under the same lock as the removal, so PendingCount cannot see the file as
            // neither queued nor in work.
            busy_ = true;
        }
        // Called without the lock, so Add, DrainLog and PendingCount do not wait for a whole
        // solve. The rising counter gives each file its own result names: wcs1, wcs2 and so on.
        SolveOne(fileName, params, ++counter);
        std::lock_guard<std::mutex> guard(lock_);
        busy_ = false;
    }
}

void TWcsQueue::SolveOne(const std::string& fileName, const TSolveParams& params, int32_t counter)
{
    TSolveResult result;
    std::string base;
    try
    {
        base = SolveTempFolder() + "wcs" + std::to_string(counter);
        // The last argument keeps the job from deleting the image, which belongs to whoever queued
        // it; only the .ini and .wcs files are removed below.
        auto job = std::make_unique<TSolveJob>(params, fileName, base, 0, 0, false);
        while (!job->Finished())
        {
            if (stop_.load())
                job->Terminate();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        result = job->Result();
    }
    catch (const std::exception& e)
    {
        result.Solved = false;
        result.Message = e.what();
    }
    // The base is empty when the temporary folder could not be made; without this check, files
    // named .ini and .wcs in the current folder would be deleted.
    if (!base.empty())
    {
        platform::DeleteFile(base + ".ini");
        platform::DeleteFile(base + ".wcs");
    }
    const std::string name = platform::ExtractFileName(fileName);
    std::string line = result.Solved ? platform::Format("WCS: %s \u2013 solved in %.1f s", {name, result.Seconds})
                                     : platform::Format("WCS: %s \u2013 not solved (%s)", {name, result.Message});
    std::lock_guard<std::mutex> guard(lock_);
    log_.push_back(std::move(line));
}

} // namespace capture

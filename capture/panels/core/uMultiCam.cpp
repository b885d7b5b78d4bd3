/*
 * Takes the same series of exposures with several cameras at nearly the same moment and saves one
 * FITS file per camera and cycle. ParseMultiCamSpecs turns the user's text into the camera list;
 * Execute checks the options, picks a free file prefix and starts one worker per camera. In each
 * cycle it sets the workers' Go events, waits for their Done events, works out the start spread
 * from the workers' time stamps and then writes the files through SaveFrame. Worker fields change
 * hands only through those events, so the order of setting, waiting and reading must be kept.
 */
#include "capture/panels/core/uMultiCam.h"

#include "capture/devices/uAlpacaCamera.h"
#include "capture/devices/uFrame.h"
#include "capture/pipeline/uCaptureSession.h"
#include "capture/pipeline/uFitsWriter.h"
#include "capture/sky/core/uAstroCalc.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Threads.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <thread>

namespace capture
{

namespace
{

using TSteady = std::chrono::steady_clock;

// Whole milliseconds since `t`, rounded down. The steady clock does not jump when the system time
// is set, so the waits built on it keep their length.
int64_t MsSince(TSteady::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(TSteady::now() - t).count();
}

// The class library's integer conversion; -1 for a text that is not a number.
int32_t IntOrMinusOne(const std::string& text)
{
    int32_t v = 0;
    return platform::TryIniStrToInt(text, v) ? v : -1;
}

// Brings a card to exactly 80 characters, padding a short one and cutting a long one. SaveFrame
// joins its cards with no separator, so one card of another length would shift all that follow it.
std::string Pad80(std::string card)
{
    card.resize(80, ' ');
    return card;
}

// The length of the UTF-8 character that starts at `s[i]` (1 for a byte that starts none).
size_t CharLength(const std::string& s, size_t i)
{
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The first byte gives the length, and the loop below checks the continuation bytes. The two
    // bytes C3 A9 count as one character of 2; a lone C3 at the end of the text counts as 1, so
    // nothing past the end is read.
    const size_t n = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (n == 1 || i + n > s.size())
        return 1;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 1;
    return n;
}

} // namespace

TMultiCamOptions DefaultMultiCamOptions()
{
    return TMultiCamOptions{};
}

// The ID becomes part of a file name and the value of the CAMID card, so a slash, dot, space or
// quote is refused. The ranges are spelled out because the result must not depend on the locale.
bool ValidCamId(const std::string& id)
{
    if (id.empty() || id.size() > 16)
        return false;
    for (char c : id)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

namespace
{

// The cameras of the text one after the other; on a fault the cameras before it stay in `specs`.
bool ReadMultiCamSpecs(const std::string& text, TMultiCamSpecs& specs, std::string& error)
{
    std::string all = text;
    // With ";" turned into a line break, one loop handles both separators. A ";" therefore also
    // ends a comment line: in "# old;B=cam" the camera B is read.
    std::replace(all.begin(), all.end(), ';', '\n');
    size_t pos = 0;
    // The last line has no line break, so `end` becomes the text's size and `pos` one more than
    // that, which ends the loop. An empty text passes once, as one blank line, and ends in "no
    // camera given".
    while (pos <= all.size())
    {
        size_t end = all.find('\n', pos);
        if (end == std::string::npos)
            end = all.size();
        const std::string line = platform::Trim(std::string_view(all).substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
        {
            error = "\"" + line + "\": expected ID=host:port/number";
            return false;
        }
        TMultiCamSpec spec;
        spec.Id = platform::Trim(std::string_view(line).substr(0, eq));
        std::string rest = platform::Trim(std::string_view(line).substr(eq + 1));
        if (!ValidCamId(spec.Id))
        {
            error = "\"" + spec.Id + "\": the camera ID may contain only letters, digits, - and _ (at most 16)";
            return false;
        }
        // The device number is cut off first, then the port, and what remains is the host.
        // "A=cam:11112/1" gives device 1, port 11112 and host "cam"; "A=cam" keeps the defaults of
        // the spec, port 11111 and device 0.
        const size_t slash = rest.find('/');
        if (slash != std::string::npos)
        {
            spec.Device = IntOrMinusOne(platform::Trim(std::string_view(rest).substr(slash + 1)));
            rest.resize(slash);
        }
        // The last colon is the one that counts, so earlier colons stay in the host.
        const size_t colon = rest.rfind(':');
        if (colon != std::string::npos)
        {
            spec.Port = IntOrMinusOne(rest.substr(colon + 1));
            rest.resize(colon);
        }
        spec.Host = platform::Trim(rest);
        // IntOrMinusOne returns -1 for text that is no number, and this range check then refuses
        // it together with numbers that are too small or too large.
        if (spec.Host.empty() || spec.Port < 1 || spec.Port > 65535 || spec.Device < 0)
        {
            error = "\"" + line + "\": invalid address (host:port/number)";
            return false;
        }
        // Two cameras with one ID would get the same file name in every cycle. The comparison is
        // case-sensitive.
        for (const TMultiCamSpec& other : specs)
            if (other.Id == spec.Id)
            {
                error = "camera ID \"" + spec.Id + "\" used twice";
                return false;
            }
        specs.push_back(spec);
    }
    if (specs.empty())
    {
        error = "no camera given";
        return false;
    }
    return true;
}

} // namespace

bool ParseMultiCamSpecs(const std::string& text, TMultiCamSpecs& specs, std::string& error)
{
    specs.clear();
    error.clear();
    if (ReadMultiCamSpecs(text, specs, error))
        return true;
    specs.clear(); // a refused list yields no camera at all
    return false;
}

// The cycle has at least four digits: folder "/data", prefix "multi", ID "A" and cycle 7 give
// "/data/multi_A_0007.fits". An empty folder would yield a path at the root, which is why Execute
// refuses one before it builds any name.
std::string MultiCamFileName(const std::string& folder, const std::string& prefix, const std::string& id, int32_t cycle)
{
    std::string f = folder;
    if (f.empty() || f.back() != '/')
        f += '/';
    return f + platform::Format("%s_%s_%.4d.fits", {prefix, id, cycle});
}

// Key, "= ", value and " / " take 8 + 2 + 20 + 3 = 33 characters, which leaves 47 for the comment;
// a longer one is cut. A value of more than 20 characters takes its room from the comment.
std::string FitsNumCard(const std::string& key, const std::string& value, const std::string& comment)
{
    std::string card = platform::Format("%-8s= %20s / %s", {key, value, comment});
    if (card.size() > 80)
        card.resize(80);
    return Pad80(card);
}

// Replaces and doubles characters one at a time until the next piece no longer fits: "O'Hé"
// becomes "O''H_". The limit of 68 comes from the card: 10 characters for key and "= ", 2 for the
// outer quotes, 68 for the text, 80 in all.
std::string FitsStrCard(const std::string& key, const std::string& value, const std::string& comment)
{
    // Whole source characters only: a quote and its double, or a character and its "_", stay
    // together, so the cut never leaves a lone quote that would end the string early.
    std::string v;
    for (size_t i = 0; i < value.size();)
    {
        const size_t n = CharLength(value, i);
        const unsigned char c = static_cast<unsigned char>(value[i]);
        const std::string piece = n > 1 || c < 32 || c > 126 ? "_" : c == '\'' ? "''" : std::string(1, char(c));
        if (v.size() + piece.size() > 68)
            break;
        v += piece;
        i += n;
    }
    std::string quoted = "'" + v + "'";
    if (quoted.size() < 10)
        quoted.resize(10, ' ');
    std::string card = platform::Format("%-8s= %-20s", {key, quoted});
    // The comment is added whole or left out. Beside a value of up to 20 quoted characters, 80 -
    // 30 - 3 = 47 characters of comment fit.
    if (card.size() + 3 + comment.size() <= 80)
        card += " / " + comment;
    return Pad80(card);
}

// One camera: connects in its own thread, then waits for Go, exposes, reads the image and signals
// Done, once per cycle, until terminated.
class TMultiCamWorker
{
public:
    // Keeps copies of the spec and options but only a reference to the run, which must outlive the
    // worker; Execute ensures this by holding the workers in a local list. The thread starts
    // connecting before the constructor returns.
    TMultiCamWorker(TMultiCamRun& run, const TMultiCamSpec& spec, const TMultiCamOptions& options,
                    std::unique_ptr<TAstroCamera> camera)
        : run_(run), spec_(spec), options_(options), camera_(std::move(camera))
    {
        thread_ = platform::StartThread([this] { Execute(); });
    }
    // The thread looks at the flag between waits on Go, so an idle worker ends within about 0.2 s.
    // One that is still connecting or exposing is joined only when that call returns.
    ~TMultiCamWorker()
    {
        terminated_ = true;
        thread_.Join();
    }

    // Execute asks Ready.IsSet() again after waiting on it, so Ready has to stay set. One wait has
    // to use up Go, or the worker would expose twice in a cycle.
    TWaitEvent Ready{true}, Go, Done;
    // Shared with the run (see the unit's comment).
    std::string Error, CameraName;
    int64_t StartStamp = 0, StartedStamp = 0;
    int32_t Cycle = 0;
    platform::TDateTime StartTime = 0;
    const TMultiCamSpec& Spec() const { return spec_; }
    void Terminate() { terminated_ = true; }

    // Called in the run's thread after Done, while the worker waits for its next Go and leaves
    // frame and fields alone. False with an empty `Error` means there was no frame to save; a
    // failed write puts its reason in `Error`.
    bool SaveFrame(int32_t cameras, double spread, double bound, int32_t& files)
    {
        if (!frameOk_)
            return false;
        // Clearing the flag before the write means a frame is tried once, even when the write
        // throws.
        frameOk_ = false;
        try
        {
            TFitsMeta meta;
            meta.Instrument = CameraName;
            meta.Object = options_.Target;
            meta.ImageType = options_.Light ? "Light Frame" : "Dark Frame";
            meta.FocuserTemp = std::nan("");
            frame_.ExtraCards =
                FitsStrCard("CAMID", spec_.Id, "camera ID of the synchronized sequence") +
                FitsStrCard("CAMNAME", CameraName, "Alpaca camera") +
                FitsNumCard("MCSEQ", std::to_string(Cycle), "frame of the synchronized sequence") +
                FitsNumCard("MCCOUNT", std::to_string(cameras), "cameras of the synchronized sequence") +
                FitsStrCard("MCSTART", FormatFitsDate(StartTime), "common start (UTC)") +
                FitsNumCard("MCSPREAD", platform::FormatFloat("0.000", spread), "[ms] spread of the exposure starts") +
                FitsNumCard("MCSPRDHI", platform::FormatFloat("0.000", bound),
                            "[ms] upper bound: first request .. last ack");
            SaveFits(MultiCamFileName(options_.Folder, run_.Prefix(), spec_.Id, Cycle), frame_, meta);
            ++files;
            return true;
        }
        catch (const std::exception& e)
        {
            Error = std::string("FITS: ") + e.what();
            return false;
        }
    }

private:
    // Does not return: it throws, and the catch in Expose turns that into the worker's error. A
    // failing abort is swallowed so that the reported reason stays "cancelled".
    void Cancelled()
    {
        try
        {
            camera_->AbortExposure();
        }
        catch (...)
        {
        }
        throw std::runtime_error("cancelled");
    }

    // The thread's whole life: connect, set up, serve one exposure per Go, disconnect. A bin of 1
    // or less and a negative gain leave the camera's own settings alone.
    void Execute()
    {
        try
        {
            camera_->Connect();
            CameraName = camera_->Info.Name;
            if (options_.Bin > 1)
                camera_->SetBinning(options_.Bin);
            if (options_.Gain >= 0)
                camera_->SetGain(options_.Gain);
        }
        catch (const std::exception& e)
        {
            Error = e.what();
        }
        const bool failed = !Error.empty();
        // Set after a failed connection too, so that Execute stops waiting and finds the reason in
        // `Error`. The name and the error must be written before this point, because the run's
        // thread reads them once Ready is set.
        Ready.Set();
        if (!failed)
            while (!terminated_)
            {
                // The wait is cut into slices of 0.2 s because Terminate sets only a flag and does
                // not wake the thread.
                if (!Go.WaitMicroseconds(200000))
                    continue;
                if (terminated_)
                    break;
                Expose();
                Done.Set();
            }
        try
        {
            // Runs after a failed connection as well. Its own errors are dropped, since at this
            // point the run no longer reads them.
            camera_->Disconnect();
        }
        catch (...)
        {
        }
    }

    // Errors end up in `Error` and not in the thread's loop, so Done follows a failed exposure too
    // and Execute is not left waiting.
    void Expose()
    {
        try
        {
            Error.clear();
            frameOk_ = false;
            // The two stamps enclose the start request. Execute takes the spread from the first
            // stamps of all cameras and the upper bound from the latest second one.
            StartStamp = framework::PerfCounter();
            camera_->StartExposure(options_.Exposure, options_.Light);
            StartedStamp = framework::PerfCounter();
            const TSteady::time_point t0 = TSteady::now();
            const int64_t exposureMs = int64_t(std::ceil(options_.Exposure * 1000));
            for (;;)
            {
                const int64_t elapsed = MsSince(t0);
                // Leaves the wait 20 ms early and lets the polling of ImageReady cover the rest.
                // An exposure of 1 s sleeps in steps of at most 100 ms until 980 ms have passed,
                // so Stop is noticed within about 0.1 s; an exposure of 0 skips the wait.
                if (elapsed + 20 >= exposureMs)
                    break;
                if (run_.Stopping())
                    Cancelled();
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(std::min<int64_t>(std::max<int64_t>(exposureMs - elapsed - 20, 1), 100)));
            }
            // The timeout counts from here and not from the start, so a long exposure does not use
            // it up.
            const TSteady::time_point r0 = TSteady::now();
            while (!camera_->ImageReady())
            {
                if (run_.Stopping())
                    Cancelled();
                if (double(MsSince(r0)) > options_.ReadTimeout * 1000)
                    throw std::runtime_error("image not ready in time");
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            camera_->ReadImage(frame_);
            frame_.FrameNumber = Cycle;
            frameOk_ = true;
        }
        catch (const std::exception& e)
        {
            Error = e.what();
        }
    }

    TMultiCamRun& run_;
    TMultiCamSpec spec_;
    TMultiCamOptions options_;
    std::unique_ptr<TAstroCamera> camera_;
    TQVFrame frame_;
    bool frameOk_ = false;
    std::atomic<bool> terminated_{false};
    platform::TThread thread_; // last: started once everything else exists
};

// `clock` is kept as a reference and must outlive the run. A caller may replace CameraFactory
// before Execute, which calls it once per spec.
TMultiCamRun::TMultiCamRun(TMultiCamSpecs specs, TMultiCamOptions options, TWaitClock& clock)
    : specs_(std::move(specs)), options_(std::move(options)), clock_(clock)
{
    CameraFactory = [](const TMultiCamSpec& s) -> std::unique_ptr<TAstroCamera>
    { return std::make_unique<TAlpacaCamera>(s.Host, s.Port, s.Device); };
}

TMultiCamRun::~TMultiCamRun() = default;

void TMultiCamRun::Log(const std::string& text)
{
    std::lock_guard lock(logLock_);
    if (OnLog)
        OnLog(text);
}

TMultiCamResult TMultiCamRun::Execute()
{
    TMultiCamResult r;
    if (specs_.empty())
    {
        r.Error = "no camera";
        return r;
    }
    // Written as !(x >= 0) so that NaN is refused along with negative values; infinity needs the
    // separate test.
    if (options_.Count < 1 || !(options_.Exposure >= 0) || !std::isfinite(options_.Exposure))
    {
        r.Error = "invalid exposure or count";
        return r;
    }
    std::error_code ec;
    // The error code is not looked at, because the check below decides by whether the folder
    // exists afterwards.
    std::filesystem::create_directories(options_.Folder, ec);
    if (options_.Folder.empty() || !std::filesystem::is_directory(options_.Folder, ec))
    {
        r.Error = "cannot create the folder " + options_.Folder;
        return r;
    }
    // A prefix with "/" or ".." would write outside the folder.
    prefix_ = SanitizeFileName(options_.Prefix);
    // Looks for every file the run could write, so 3 cameras and 100 cycles mean up to 300
    // lookups. One hit is enough to reject the prefix, which keeps a new run from mixing with the
    // files of an earlier one.
    const auto clash = [&](const std::string& prefix)
    {
        for (const TMultiCamSpec& s : specs_)
            for (int32_t k = 1; k <= options_.Count; ++k)
                if (std::filesystem::exists(MultiCamFileName(options_.Folder, prefix, s.Id, k), ec))
                    return true;
        return false;
    };
    if (clash(prefix_))
    {
        const std::string stamped = prefix_ + "_" + platform::FormatDateTime("yyyymmdd\"-\"hhnnss", platform::Now());
        // Two runs within one second find the stamped prefix taken too: a counter follows.
        std::string fresh = stamped;
        for (int32_t n = 2; clash(fresh); ++n)
            fresh = stamped + "_" + std::to_string(n);
        prefix_ = fresh;
        Log("files of the prefix exist in the folder - new prefix " + prefix_);
    }

    // The workers connect side by side while this loop goes on. When the factory throws, the loop
    // stops, and the workers already started are shut down at the end like any others.
    std::vector<std::unique_ptr<TMultiCamWorker>> workers;
    for (const TMultiCamSpec& s : specs_)
    {
        std::unique_ptr<TAstroCamera> camera;
        try
        {
            camera = CameraFactory(s);
        }
        catch (const std::exception& e)
        {
            r.Error = s.Id + ": " + e.what();
            break;
        }
        workers.push_back(std::make_unique<TMultiCamWorker>(*this, s, options_, std::move(camera)));
        Log(platform::Format("%s: connecting %s:%d/%d", {s.Id, s.Host, s.Port, s.Device}));
    }

    bool ready = r.Error.empty();
    // One deadline serves all cameras together. If the first takes 40 s of the default 60 s, a
    // second that is still connecting has 20 s left. A negative setting counts as 0.
    const uint64_t deadline = clock_.TickMs() + uint64_t(std::max<int64_t>(ConnectDeadlineMs, 0));
    for (auto& w : workers)
    {
        if (!ready)
            break;
        while (!w->Ready.IsSet() && clock_.TickMs() < deadline && !stop_)
            clock_.WaitFor(w->Ready, 100);
        if (!w->Ready.IsSet())
        {
            r.Error = w->Spec().Id + ": no answer";
            ready = false;
        }
        else if (!w->Error.empty())
        {
            r.Error = w->Spec().Id + ": " + w->Error;
            ready = false;
        }
        else
            Log(platform::Format("%s: %s connected", {w->Spec().Id, w->CameraName}));
    }

    if (ready)
    {
        // Counter ticks per second; the substitute keeps the divisions below from dividing by
        // zero.
        const double freq = double(framework::PerfFrequency() > 0 ? framework::PerfFrequency() : 1000);
        double sum = 0;
        for (int32_t cycle = 1; cycle <= options_.Count; ++cycle)
        {
            if (stop_)
            {
                r.Error = "cancelled";
                break;
            }
            const platform::TDateTime start = NowUtc();
            for (auto& w : workers)
            {
                // These writes must come before any Go, because afterwards the workers read them.
                // They have a loop of their own so that nothing delays one Go after another, and
                // the shared start time gives all files of a cycle the same MCSTART card.
                w->Cycle = cycle;
                w->StartTime = start;
                w->Done.Reset();
            }
            // The synchronized start: every Go right after the other.
            for (auto& w : workers)
                w->Go.Set();
            bool failed = false;
            for (auto& w : workers)
            {
                // There is no limit here because Expose watches Stop and the read timeout itself.
                // All workers are awaited even after one has failed, since a worker's fields may
                // be read only after its Done.
                while (!w->Done.WaitMicroseconds(1000000))
                {
                }
                if (!w->Error.empty())
                {
                    Log(platform::Format("%s: frame %d: %s", {w->Spec().Id, cycle, w->Error}));
                    if (r.Error.empty())
                        r.Error = w->Spec().Id + ": " + w->Error;
                    failed = true;
                }
            }
            int64_t first = workers[0]->StartStamp, last = first, lastAck = workers[0]->StartedStamp;
            for (auto& w : workers)
            {
                first = std::min(first, w->StartStamp);
                last = std::max(last, w->StartStamp);
                lastAck = std::max(lastAck, w->StartedStamp);
            }
            // With 1,000,000 ticks per second, requests at 5,000 and 7,500 and a last
            // acknowledgement at 45,000, the spread is 2.5 ms and the bound 40 ms.
            const double spread = double(last - first) * 1000 / freq;
            const double bound = std::max(spread, double(lastAck - first) * 1000 / freq);
            // Cameras that delivered a frame get their file even if another failed in this cycle.
            // Such a cycle adds to Files but not to Frames or the mean, because the break comes
            // before they are updated.
            for (auto& w : workers)
                if (!w->SaveFrame(int32_t(workers.size()), spread, bound, r.Files) && !w->Error.empty())
                {
                    if (r.Error.empty())
                        r.Error = w->Spec().Id + ": " + w->Error;
                    failed = true;
                }
            if (failed)
                break;
            ++r.Frames;
            sum += spread;
            r.MaxStartSpread = std::max(r.MaxStartSpread, spread);
            r.MaxSpreadBound = std::max(r.MaxSpreadBound, bound);
            Log(platform::Format("frame %d / %d: %d cameras, start spread %.1f ms (at most %.1f ms)",
                                 {cycle, options_.Count, int32_t(workers.size()), spread, bound}));
        }
        if (r.Frames > 0)
            r.MeanStartSpread = sum / r.Frames;
        // A sequence of 10 that fails in cycle 4 reports 3 frames and is not Ok.
        r.Ok = r.Error.empty() && r.Frames == options_.Count;
        Log(platform::Format("synchronized sequence: %d frames, %d files, start spread max %.1f ms",
                             {r.Frames, r.Files, r.MaxStartSpread}));
    }
    // All flags are set before the first join, so the workers wind down together and their waits
    // of up to 0.2 s do not add up.
    for (auto& w : workers)
        w->Terminate();
    workers.clear(); // each waits for its thread
    return r;
}

} // namespace capture

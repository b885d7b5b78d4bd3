/*
 * Turns frames handed over by the camera worker into files on disk. Consume copies a frame into
 * queue_ under lock_ and returns quickly; WriterLoop, on the session's own thread, takes frames
 * out in order and passes them to WriteFrame, which does its file work without holding lock_. The
 * flags done_ and stopRequested_ and the text errorText_ close the intake, after which the writer
 * empties the queue, closes the video and sets finished_. The free functions build the target
 * paths from templates and also serve single snapshots.
 */
#include "capture/pipeline/uCaptureSession.h"

#include "capture/sky/core/uAstroCalc.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace capture
{

namespace
{

uint64_t SteadyMs()
{
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Every occurrence of `token`, in any letter case.
void ReplaceToken(std::string& text, const std::string& token, const std::string& value)
{
    const std::string lowToken = platform::LowerCase(token);
    std::string low = platform::LowerCase(text);
    // The search runs on a lower-case copy that receives the same replacements, so a position
    // found there is valid in text too; this needs LowerCase to keep the byte length. Searching
    // resumes behind the inserted value, so a value that contains its own token cannot loop for
    // ever.
    for (size_t at = low.find(lowToken); at != std::string::npos; at = low.find(lowToken, at + value.size()))
    {
        text.replace(at, token.size(), value);
        low.replace(at, token.size(), platform::LowerCase(value));
    }
}

bool FileExists(const std::string& name)
{
    return platform::QueryFileInfo(name).exists;
}

// Size of the samples at two bytes each, widened to 64 bits before multiplying. Consume adds this
// amount to queuedBytes_ and WriterLoop subtracts it again, so a frame's dimensions must not
// change in between.
int64_t SampleBytes(const TQVFrame& f)
{
    return int64_t(f.Width) * f.Height * f.Planes * 2;
}

} // namespace

std::string SanitizeFileName(const std::string& text)
{
    std::string s = platform::Trim(text);
    // The cast keeps bytes from 128 up, as in UTF-8 names, from counting as negative and being
    // replaced as control characters.
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 32 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
            c = '_';
    if (s.empty() || s.find_first_not_of('.') == std::string::npos)
        return "_";
    return s;
}

std::string ExpandNameTemplate(const std::string& nameTemplate, const TCaptureSettings& settings, const TQVFrame* frame,
                               double time)
{
    std::string s = nameTemplate;
    const TFitsMeta& m = settings.Meta;
    ReplaceToken(s, "{date}", platform::FormatDateTime("yyyy-mm-dd", time));
    // In these patterns nn means minutes, because mm is the month.
    ReplaceToken(s, "{time}", platform::FormatDateTime("hh_nn_ss", time));
    ReplaceToken(s, "{yymmdd}", platform::FormatDateTime("yymmdd", time));
    ReplaceToken(s, "{hhmm}", platform::FormatDateTime("hhnn", time));
    // Values are sanitized one by one because the sub-folder template is not sanitized as a whole:
    // an object called "M31/M32" becomes "M31_M32" and adds no folder level.
    ReplaceToken(s, "{target}", SanitizeFileName(m.Object.empty() ? std::string("Capture") : m.Object));
    ReplaceToken(s, "{camera}", SanitizeFileName(m.Instrument));
    ReplaceToken(s, "{filter}", m.Filter.empty() ? std::string("NoFilter") : SanitizeFileName(m.Filter));
    // Keeps the first word, so "Dark Frame" gives "Dark"; without a space, substr receives npos
    // and keeps the whole text.
    const std::string type = m.ImageType.substr(0, m.ImageType.find(' '));
    ReplaceToken(s, "{type}", SanitizeFileName(type.empty() ? std::string("Light") : type));
    if (frame)
    {
        // From one second up the value is in seconds, below that in milliseconds: 2.5 gives "2.5s"
        // and 0.02 gives "20ms".
        const double e = frame->Exposure;
        ReplaceToken(s, "{exp}",
                     e >= 1 ? platform::FormatFloat("0.###", e) + "s"
                            : platform::FormatFloat("0.###", e * 1000) + "ms");
        ReplaceToken(s, "{gain}", std::to_string(frame->Gain));
        ReplaceToken(s, "{offset}", std::to_string(frame->Offset));
        ReplaceToken(s, "{bin}", std::to_string(frame->BinX));
        ReplaceToken(s, "{temp}",
                     std::isnan(frame->Temperature) ? std::string("NA")
                                                    : platform::FormatFloat("0.0", frame->Temperature) + "C");
    }
    return s;
}

std::string MakeUniqueFileName(const std::string& base, const std::string& extension)
{
    if (!FileExists(base + extension))
        return base + extension;
    for (int32_t n = 2;; ++n)
    {
        const std::string name = platform::Format("%s_%d%s", {base, n, extension});
        if (!FileExists(name))
            return name;
    }
}

std::string BuildTargetBase(const TCaptureSettings& settings, const TQVFrame* frame, double time)
{
    std::string base = settings.Folder;
    if (!base.empty() && base.back() != '/')
        base += '/';
    // Here separators must survive, so only the token values were sanitized, while the file name
    // below is sanitized whole and a slash in it becomes "_". With folder "/cap", sub-folder
    // "{target}\{filter}", name "{type}", object M31, filter L and no image type, the result is
    // "/cap/M31/L/Light".
    std::string sub = platform::Trim(ExpandNameTemplate(settings.SubfolderTemplate, settings, frame, time));
    std::replace(sub.begin(), sub.end(), '\\', '/');
    if (!sub.empty())
        base += sub + (sub.back() == '/' ? "" : "/");
    return base + SanitizeFileName(ExpandNameTemplate(settings.NameTemplate, settings, frame, time));
}

std::string SaveSnapshotFits(const TQVFrame& frame, const TCaptureSettings& settings)
{
    const std::string name =
        MakeUniqueFileName(BuildTargetBase(settings, &frame, platform::Now()) + "_snapshot", ".fits");
    SaveFits(name, frame, settings.Meta);
    return name;
}

TCaptureSession::TCaptureSession(const TCaptureSettings& settings, TTickSource ticks, TFileWrittenEvent onFileWritten)
    : settings_(settings), ticks_(ticks ? std::move(ticks) : TTickSource(SteadyMs)),
      onFileWritten_(std::move(onFileWritten))
{
    if (settings_.MaxQueueMB < 1)
        settings_.MaxQueueMB = 1024;
    queueLimitBytes_ = int64_t(settings_.MaxQueueMB) * 1048576;
    // Must be set before the thread starts, since WriteFrame and WriteSidecar read it without the
    // lock.
    startTime_ = platform::Now();
    thread_ = platform::StartThread([this] { WriterLoop(); }, 4u << 20);
}

// Waits for the writer, which may still be saving queued frames and calling onFileWritten_, before
// any member goes away. The camera worker holds sinks as plain pointers, so the session has to be
// removed there first.
TCaptureSession::~TCaptureSession()
{
    Stop();
}

// The return value tells the worker whether to keep this sink, not whether the frame was stored: a
// dropped frame returns true, and the last frame of a frame limit is queued and returns false.
bool TCaptureSession::Consume(TQVFrame& frame)
{
    bool result = false, signal = false;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        if (done_ || stopRequested_ || !errorText_.empty())
            return false;
        const uint64_t now = ticks_();
        if (accepted_ == 0)
            firstTick_ = now;
        else if (settings_.Limit == TCaptureLimit::clSeconds &&
                 double(now - firstTick_) / 1000.0 >= settings_.LimitValue)
        {
            done_ = true;
            wake_ = true;
            signal = true;
        }
        if (!signal)
        {
            const int64_t bytes = SampleBytes(frame);
            // The frame being written still counts here. At 1024 MB the limit is 1073741824 bytes;
            // a 1920x1080 single-plane frame takes 4147200, so 258 fit and the next one is
            // dropped. Drops do not count towards a frame limit.
            if (queuedBytes_ + bytes > queueLimitBytes_)
            {
                ++dropped_;
                return true;
            }
            std::unique_ptr<TQVFrame> copy;
            if (!pool_.empty())
            {
                copy = std::move(pool_.back());
                pool_.pop_back();
            }
            else
                copy = std::make_unique<TQVFrame>();
            if (frame.Width > 0 && frame.Height > 0)
                copy->Assign(frame);
            else
            {
                // A pooled object may still hold the pixels of an earlier frame, so it is emptied
                // before taking over the information alone.
                copy->Empty();
                copy->AssignInfo(frame);
            }
            queue_.push_back(std::move(copy));
            // Runs parallel to queue_, entry for entry, so each frame keeps the metadata valid
            // when it was captured even if SetMeta is called before it is written.
            metas_.push_back(settings_.Meta);
            queuedBytes_ += bytes;
            ++accepted_;
            // Checked after counting, so the frame that reaches the limit is still recorded; a
            // limit of 0 therefore records one frame.
            if (settings_.Limit == TCaptureLimit::clFrames && accepted_ >= platform::Round(settings_.LimitValue))
                done_ = true;
            result = !done_;
            wake_ = true;
            signal = true;
        }
    }
    if (signal)
        wakeSignal_.notify_one();
    return result;
}

// Blocks until the queue is written out. It must not be called from onFileWritten_, because that
// runs on the very thread being joined.
void TCaptureSession::Stop()
{
    {
        const std::lock_guard<std::mutex> hold(lock_);
        stopRequested_ = true;
        wake_ = true;
    }
    wakeSignal_.notify_one();
    thread_.Join();
}

// Affects frames queued from now on. The base path and the sidecar, however, use whatever is set
// when the first frame is written.
void TCaptureSession::SetMeta(const TFitsMeta& meta)
{
    const std::lock_guard<std::mutex> hold(lock_);
    settings_.Meta = meta;
}

TCaptureStats TCaptureSession::GetStats()
{
    const std::lock_guard<std::mutex> hold(lock_);
    TCaptureStats s;
    s.Accepted = accepted_;
    s.Written = written_;
    s.Dropped = dropped_;
    s.Queued = int64_t(queue_.size());
    s.BytesWritten = bytesWritten_;
    // The clock stops at finishTick_ once the writer has ended. The tick source is called with
    // lock_ held, so it must not call back into the session.
    if (accepted_ > 0)
        s.ElapsedSeconds = double((finished_ ? finishTick_ : ticks_()) - firstTick_) / 1000.0;
    // Counts written frames, not accepted ones, so the bar reaches 1 only when the data is out: 30
    // written of 120 gives 0.25. The lower bounds avoid dividing by zero.
    if (settings_.Limit == TCaptureLimit::clFrames)
        s.Progress = std::clamp(double(written_) / std::max(1.0, settings_.LimitValue), 0.0, 1.0);
    else if (settings_.Limit == TCaptureLimit::clSeconds)
        s.Progress = std::clamp(s.ElapsedSeconds / std::max(0.001, settings_.LimitValue), 0.0, 1.0);
    s.LastFile = lastFile_;
    s.ErrorText = errorText_;
    s.Finished = finished_;
    return s;
}

void TCaptureSession::WriterLoop()
{
    for (;;)
    {
        std::unique_ptr<TQVFrame> frame;
        TFitsMeta meta;
        bool end = false;
        {
            std::unique_lock<std::mutex> hold(lock_);
            // The end is considered only when the queue is empty, so frames queued before a stop
            // are still handled. Consume tests the same flags under the same lock, so nothing can
            // be added after end becomes true.
            if (queue_.empty())
                end = stopRequested_ || done_ || !errorText_.empty();
            else
            {
                frame = std::move(queue_.front());
                queue_.erase(queue_.begin());
                meta = std::move(metas_.front());
                metas_.erase(metas_.begin());
            }
            if (!frame)
            {
                if (end)
                    break;
                // wake_ remembers a signal sent while the writer was busy, which the condition
                // variable alone would lose.
                wakeSignal_.wait_for(hold, std::chrono::milliseconds(100), [this] { return wake_; });
                wake_ = false;
                continue;
            }
        }
        bool failed;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            // After an error the remaining frames are still taken out, but discarded unwritten, so
            // the loop can drain and end.
            failed = !errorText_.empty();
        }
        if (!failed)
            try
            {
                WriteFrame(*frame, meta);
            }
            catch (const std::exception& e)
            {
                const std::lock_guard<std::mutex> hold(lock_);
                errorText_ = e.what();
                if (errorText_.empty())
                    errorText_ = "cannot write the frame";
                done_ = true;
            }
        const std::lock_guard<std::mutex> hold(lock_);
        // Released only after writing, so the memory limit covers this frame too; it must be
        // measured before the move into the pool.
        queuedBytes_ -= SampleBytes(*frame);
        pool_.push_back(std::move(frame));
    }
    std::string closeError;
    if (ser_)
        try
        {
            ser_->Close();
        }
        catch (const std::exception& e)
        {
            closeError = std::string("Closing SER: ") + e.what();
        }
    ser_.reset();
    const std::lock_guard<std::mutex> hold(lock_);
    // An earlier write error is the cause worth showing, so a closing error does not replace it.
    if (!closeError.empty() && errorText_.empty())
        errorText_ = closeError;
    // Set after the video is closed, so whoever sees Finished knows that the session no longer has
    // a file open.
    finished_ = true;
    finishTick_ = ticks_();
}

void TCaptureSession::WriteFrame(TQVFrame& frame, const TFitsMeta& meta)
{
    TCaptureSettings settings;
    int64_t written;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        settings = settings_;
        written = written_;
    }
    // Chosen once, from the first frame and the session's start time, so all files share it even
    // if exposure or gain changes later.
    if (basePath_.empty())
    {
        const std::string first = BuildTargetBase(settings, &frame, startTime_);
        basePath_ = first;
        // A new session never mixes with an old one: its sidecar marks a taken base.
        for (int32_t n = 2; FileExists(basePath_ + ".CameraSettings.txt"); ++n)
            basePath_ = first + "_" + std::to_string(n);
    }
    // Numbered by frames written, so dropped frames leave no gaps: the seventh file ends in
    // "_00007.fits".
    frame.FrameNumber = written + 1;
    std::string file;
    if (settings.Format == TCaptureFormat::cfFITS)
    {
        file = basePath_ + platform::Format("_%.5d.fits", {int32_t(frame.FrameNumber)});
        SaveFits(file, frame, meta);
    }
    else
    {
        if (!ser_ || !ser_->Matches(frame))
        {
            if (ser_)
            {
                // Moved out first, so that if Close throws, ser_ is already empty and WriterLoop
                // does not close the same writer again. After a layout change "base.ser" is
                // followed by "base_part2.ser".
                const std::unique_ptr<TSerWriter> old = std::move(ser_);
                old->Close();
                ++partNo_;
            }
            const std::string base = partNo_ == 1 ? basePath_ : basePath_ + "_part" + std::to_string(partNo_);
            ser_ = std::make_unique<TSerWriter>(MakeUniqueFileName(base, ".ser"), frame, meta.Observer, meta.Instrument,
                                                meta.Telescope);
        }
        ser_->AddFrame(frame);
        file = ser_->FileName();
    }
    // Written after the first frame has been saved, and describes that frame only; later setting
    // changes do not show in it.
    if (!sidecarWritten_)
    {
        WriteSidecar(settings, frame);
        sidecarWritten_ = true;
    }
    {
        const std::lock_guard<std::mutex> hold(lock_);
        ++written_;
        bytesWritten_ += SampleBytes(frame);
        lastFile_ = file;
    }
    // An exception derived from std::exception that the receiver throws is caught in WriterLoop
    // and ends the session like a write error, although this frame is already counted.
    if (settings.Format == TCaptureFormat::cfFITS && onFileWritten_)
        onFileWritten_(file, frame, meta);
}

void TCaptureSession::WriteSidecar(const TCaptureSettings& s, const TQVFrame& f)
{
    std::string t = "[OrvoCapture]\n";
    t += "Start=" + platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", startTime_) + " (local)\n";
    // This is the first frame's own time, whereas Start above is when the session was created, so
    // the two can differ by more than the time zone.
    t += "StartUTC=" + FormatFitsDate(f.DateObs) + "\n";
    t += std::string("Format=") + (s.Format == TCaptureFormat::cfFITS ? "FITS" : "SER") + "\n";
    if (s.Limit == TCaptureLimit::clNone)
        t += "Limit=no limit\n";
    else
        t += "Limit=" + platform::FloatToStr(s.LimitValue) + (s.Limit == TCaptureLimit::clFrames ? " frames" : " s") +
             "\n";
    t += "Target=" + s.Meta.Object + "\n";
    if (!s.Meta.Filter.empty())
        t += "Filter=" + s.Meta.Filter + "\n";
    if (s.Meta.HasRaDec)
        t += "RA=" + FormatRAPlain(s.Meta.RaHours) + "  Dec=" + FormatDecPlain(s.Meta.DecDegrees) + "\n";
    t += "\n[Camera]\n" + s.CameraText + "\n\n[Settings]\n";
    t += platform::Format("Exposure=%g s\n", {f.Exposure});
    t += "Gain=" + std::to_string(f.Gain) + "\n";
    t += "Offset=" + std::to_string(f.Offset) + "\n";
    t += platform::Format("Binning=%dx%d\n", {f.BinX, f.BinY});
    t += platform::Format("ROI=%d,%d %dx%d\n", {f.StartX, f.StartY, f.Width, f.Height});
    t += "Channels=" + std::to_string(f.Planes) + "\n";
    t += "MaxADU=" + std::to_string(f.MaxValue) + "\n";
    t += "SensorType=" + SensorTypeName(f.SensorType) + "\n";
    if (!std::isnan(f.Temperature))
        t += platform::Format("Temperature=%.1f C\n", {f.Temperature});
    const std::string name = basePath_ + ".CameraSettings.txt";
    const std::filesystem::path folder = std::filesystem::path(name).parent_path();
    // The result is not checked, because a folder that could not be created shows up as a failed
    // open below.
    std::error_code ec;
    if (!folder.empty())
        std::filesystem::create_directories(folder, ec);
    platform::TDurableFile file(name);
    if (!file.IsOpen() || !file.Write(t) || !file.Commit())
        throw platform::EInOutError(file.Error());
}

} // namespace capture

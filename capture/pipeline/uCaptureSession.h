#pragma once
// A capture session records the running camera's frames to disk: a frame sink that copies each
// frame into a memory-bounded queue in the camera worker's thread, and a writer thread of its
// own that writes numbered FITS files or one SER video (continued in "_part" files when the
// layout changes) plus a settings sidecar. When the disk is slower than the camera, frames are
// dropped and counted instead of stalling the camera. Also names and saves single snapshots.

#include "capture/devices/uFrame.h"
#include "capture/pipeline/uFitsWriter.h"
#include "capture/pipeline/uSerWriter.h"
#include "platform/os/Threads.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace capture
{

enum class TCaptureFormat
{
    cfFITS,
    cfSER
};

enum class TCaptureLimit
{
    clNone,
    clFrames,
    clSeconds
};

struct TCaptureSettings
{
    TCaptureFormat Format = TCaptureFormat::cfFITS;
    std::string Folder;
    std::string SubfolderTemplate; // may contain path separators
    std::string NameTemplate;
    TCaptureLimit Limit = TCaptureLimit::clNone;
    double LimitValue = 0;     // frames (rounded) or seconds
    int32_t MaxQueueMB = 1024; // 1024 when below 1
    TFitsMeta Meta;
    std::string CameraText; // written to the sidecar unchanged
};

struct TCaptureStats
{
    int64_t Accepted = 0, Written = 0, Dropped = 0, Queued = 0, BytesWritten = 0;
    double ElapsedSeconds = 0;
    double Progress = -1; // 0 .. 1, or -1 without a limit
    std::string LastFile;
    std::string ErrorText;
    bool Finished = false;
};

// Called after each FITS file with its name, the frame and its metadata. It runs in the writer
// thread, outside the session's lock: receivers synchronise with their own thread themselves.
using TFileWrittenEvent = std::function<void(const std::string& file, const TQVFrame& frame, const TFitsMeta& meta)>;
// Milliseconds of a monotonic clock; tests put their own in.
using TTickSource = std::function<uint64_t()>;

class TCaptureSession : public TFrameSink
{
public:
    explicit TCaptureSession(const TCaptureSettings& settings, TTickSource ticks = {},
                             TFileWrittenEvent onFileWritten = {});
    ~TCaptureSession() override;
    TCaptureSession(const TCaptureSession&) = delete;
    TCaptureSession& operator=(const TCaptureSession&) = delete;

    // In the camera worker's thread; false asks the worker to drop the session.
    bool Consume(TQVFrame& frame) override;
    // Frames already queued are still written; returns when the writer has ended.
    void Stop();
    void SetMeta(const TFitsMeta& meta);
    TCaptureStats GetStats();

private:
    void WriterLoop();
    void WriteFrame(TQVFrame& frame, const TFitsMeta& meta);
    void WriteSidecar(const TCaptureSettings& settings, const TQVFrame& frame);

    TCaptureSettings settings_;
    TTickSource ticks_;
    TFileWrittenEvent onFileWritten_;
    std::mutex lock_;
    std::condition_variable wakeSignal_;
    bool wake_ = false;
    std::vector<std::unique_ptr<TQVFrame>> queue_; // oldest first
    std::vector<TFitsMeta> metas_;
    std::vector<std::unique_ptr<TQVFrame>> pool_;
    int64_t queuedBytes_ = 0, queueLimitBytes_ = 0;
    int64_t accepted_ = 0, written_ = 0, dropped_ = 0, bytesWritten_ = 0;
    uint64_t firstTick_ = 0, finishTick_ = 0;
    double startTime_ = 0; // local date-time of creation
    bool done_ = false, stopRequested_ = false, finished_ = false;
    std::string errorText_;
    std::string lastFile_;
    std::string basePath_;            // writer thread only
    std::unique_ptr<TSerWriter> ser_; // writer thread only
    int32_t partNo_ = 1;
    bool sidecarWritten_ = false;
    platform::TThread thread_; // last: started once everything else exists
};

// Trimmed; control characters and < > : " / \ | ? * become "_"; a name made only of dots
// becomes "_" too, so that no template can climb out of the capture folder; empty becomes "_".
std::string SanitizeFileName(const std::string& text);
// Replaces the tokens (any letter case); the frame tokens only when `frame` is given.
std::string ExpandNameTemplate(const std::string& nameTemplate, const TCaptureSettings& settings, const TQVFrame* frame,
                               double time);
// base + extension, or base + "_" + n + extension for the first n = 2, 3, ... that is free.
std::string MakeUniqueFileName(const std::string& base, const std::string& extension);
// Folder, expanded sub-folder and expanded file name, without extension.
std::string BuildTargetBase(const TCaptureSettings& settings, const TQVFrame* frame, double time);
// Writes the frame as "<base>_snapshot.fits" (made unique); the file name.
std::string SaveSnapshotFits(const TQVFrame& frame, const TCaptureSettings& settings);

} // namespace capture

#pragma once
// A synchronized sequence of several Alpaca cameras: every camera is connected in a worker thread
// of its own, each cycle starts all exposures at once (the Go events of the waiting workers are
// set back to back), waits for every image, measures how far apart the starts were and writes one
// FITS file per camera and cycle with cards that name the camera and the cycle, by which the suite
// controller pairs the files.
//
// Threads: Execute runs in its caller's thread (the dialog's run thread); one worker thread per
// camera owns its camera, its frame and its three events. The run writes a worker's cycle number
// and start time before the worker's Go and reads its results after its Done, so those fields need
// no lock. The stop flag is atomic; OnLog is called from the run's thread only, under its lock.
// This path never touches the main camera worker.

#include "capture/devices/uCameraIntf.h"
#include "capture/pipeline/uWaitPump.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace capture
{

struct TMultiCamSpec
{
    std::string Id;
    std::string Host;
    int32_t Port = 11111;
    int32_t Device = 0;
};
using TMultiCamSpecs = std::vector<TMultiCamSpec>;

struct TMultiCamOptions
{
    double Exposure = 1.0; // seconds
    int32_t Count = 1;
    std::string Folder;
    std::string Prefix = "multi";
    bool Light = true;
    int32_t Gain = -1; // negative: keep the camera's
    int32_t Bin = 1;
    double ReadTimeout = 60; // seconds after the exposure
    std::string Target;
};

struct TMultiCamResult
{
    bool Ok = false;
    std::string Error;
    int32_t Frames = 0;
    int32_t Files = 0;
    double MaxStartSpread = 0;  // ms
    double MaxSpreadBound = 0;  // ms
    double MeanStartSpread = 0; // ms
};

using TMultiCamLog = std::function<void(const std::string&)>;

TMultiCamOptions DefaultMultiCamOptions();
// One camera per line ("ID=host:port/number"; ";" separates lines too, "#" starts a comment line).
// False with the reason in `error` and no camera in `specs` for a list with any fault.
bool ParseMultiCamSpecs(const std::string& text, TMultiCamSpecs& specs, std::string& error);
// 1..16 characters of ASCII letters, digits, "-" and "_".
bool ValidCamId(const std::string& id);
// folder + "/" + "%s_%s_%.4d.fits" of prefix, camera ID and cycle.
std::string MultiCamFileName(const std::string& folder, const std::string& prefix, const std::string& id,
                             int32_t cycle);
// 80-character cards: a number card "%-8s= %20s / %s"; a text card with its value quoted (quotes
// doubled, characters outside 32..126 as "_", at most 68 characters without splitting a doubled
// quote), the comment only where it fits.
std::string FitsNumCard(const std::string& key, const std::string& value, const std::string& comment);
std::string FitsStrCard(const std::string& key, const std::string& value, const std::string& comment);

class TMultiCamWorker;

class TMultiCamRun
{
public:
    using TCameraFactory = std::function<std::unique_ptr<TAstroCamera>(const TMultiCamSpec&)>;

    // The connect deadline runs on `clock`; the exposure and readout waits are real.
    TMultiCamRun(TMultiCamSpecs specs, TMultiCamOptions options, TWaitClock& clock = SystemWaitClock());
    ~TMultiCamRun();
    TMultiCamRun(const TMultiCamRun&) = delete;
    TMultiCamRun& operator=(const TMultiCamRun&) = delete;

    TMultiCamLog OnLog;
    int64_t ConnectDeadlineMs = 60000;
    // The Alpaca camera of a spec by default.
    TCameraFactory CameraFactory;

    // The whole sequence in the calling thread; errors end in the result, never as exceptions.
    TMultiCamResult Execute();
    // Safe from any thread: the exposures in progress are aborted and the run ends.
    void Stop() { stop_ = true; }
    bool Stopping() const { return stop_.load(); }
    void Log(const std::string& text);
    // The prefix the files were written with (sanitised, and renamed on a clash).
    const std::string& Prefix() const { return prefix_; }

private:
    TMultiCamSpecs specs_;
    TMultiCamOptions options_;
    TWaitClock& clock_;
    std::atomic<bool> stop_{false};
    std::mutex logLock_;
    std::string prefix_;
};

} // namespace capture

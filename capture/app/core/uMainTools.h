#pragma once
// The rules of the window's tools that need no window: the file name of a calibration master,
// the collimation readout (smoothing, signed numbers, focuser advice and the three readout
// texts), the reasons the sensor analysis refuses to start and the log line of a filter's focus
// offset.

#include "capture/pipeline/uCalibration.h"
#include "capture/stacking/uCollimation.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace capture
{

// What names a master: its kind and the frame's exposure, gain, binning, size and temperature
// (NaN when the camera did not report one); `stamp` is the local time as "yyyymmdd_hhnnss".
struct TMasterName
{
    bool Flat = false;
    double Exposure = 0;
    int32_t Gain = 0;
    int32_t Binning = 1;
    int32_t Width = 0;
    int32_t Height = 0;
    double Temperature = 0;
    std::string Stamp;
};
// "master_dark_120s_g100_bin1_1936x1096_20251030_221507_-10C.fits": the exposure with up to
// three decimals and always a point, the temperature part only when it is known.
std::string MasterFileName(const TMasterName& m);
// The capture folder with a trailing delimiter, then "Masters/" and the file name.
std::string MasterFilePath(const std::string& captureFolder, const TMasterName& m);

// A master in the making: the averager as the camera worker's frame sink, the frames it has
// taken so far (for the status text), the kind and the two calibration switches as they were
// before the creation changed them.
class TMasterRun : public TFrameSink
{
public:
    TMasterRun(int32_t frames, bool flat, bool useDark, bool useFlat)
        : Averager(frames), Target(std::max(1, frames)), Flat(flat), PrevUseDark(useDark), PrevUseFlat(useFlat)
    {
    }
    bool Consume(TQVFrame& frame) override
    {
        const bool more = Averager.Consume(frame);
        if (Averager.ErrorText().empty() && Collected.load() < Target)
            ++Collected;
        return more;
    }
    TFrameAverager Averager;
    std::atomic<int32_t> Collected{0};
    const int32_t Target;
    const bool Flat;
    const bool PrevUseDark;
    const bool PrevUseFlat;
};

// "%.2f", with "+" before 0 and positive values.
std::string SignedText(double value);
// "in focus" below 0.1 px, else the way the focuser has to move.
std::string FocusDirectionText(double error);

// The running average of the readout: the first sample is taken as it is, later ones move the
// value a quarter of the way.
struct TCollimSmoothing
{
    std::array<double, 3> Sets{}; // the tri-Bahtinov sets
    std::array<double, 2> Pair{}; // Bahtinov error, or the shadow offset x and y
    int32_t Count = 0;
    static double Smooth(double smoothed, double value, int32_t count)
    {
        return count == 0 ? value : smoothed + 0.25 * (value - smoothed);
    }
};

// The collimation measurement of the window: the last results (the preview draws them), the
// average and the tick of the last measurement.
struct TCollimState
{
    TDefocusResult Defocus;
    TBahtinovResult Bahtinov;
    TTriBahtinovResult Tri;
    TCollimSmoothing Smooth;
    uint64_t LastMs = 0;
    bool Measured = false;
};

// One measurement folded into the average and its readout text; `sign` is -1 when the user
// inverted the mask's sign. A failed analysis restarts the average.
std::string BahtinovReadout(const TBahtinovResult& r, double sign, TCollimSmoothing& s);
std::string TriBahtinovReadout(const TTriBahtinovResult& r, double sign, TCollimSmoothing& s);
std::string DefocusReadout(const TDefocusResult& r, TCollimSmoothing& s);

// What the sensor analysis needs to be false before it may start, in the order it is checked.
struct TSensorStartState
{
    bool CameraConnected = false;
    bool VideoStream = false;
    bool Capturing = false;
    bool Sequence = false;
    bool Stacking = false;
    bool Calibrating = false;
};
// The first reason that refuses the start, empty when the analysis may start.
std::string SensorStartRefusal(const TSensorStartState& s);

// "Filter focus offset: focuser +40 steps" (the minus of a negative change is the number's).
std::string FilterOffsetLogLine(int32_t steps);

} // namespace capture

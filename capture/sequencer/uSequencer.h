#pragma once
// The capture sequence: steps (what to expose), targets (where) and options (how the run behaves),
// the frame plan that orders them into blocks, the `.tkseq` file that stores them, and the small
// pure calculations of a run (type-change prompts, flat exposure search, flat level, dither
// offsets and pulses, clock times).
//
// The file is the contract with the suite controller, which writes it from its own code: the
// reader never fails on a value, it falls back to the key's default and clamps into range. Plans
// are counted before they are built (64-bit totals), because a file may ask for billions of frames:
// `BuildSeqPlan` refuses a plan of more than `kMaxPlanBlocks` blocks.
//
// Everything here runs in the GUI thread, except `FrameMedianLevel`, which the sequencer's frame
// sink calls on its own copy of a frame in the camera worker's thread.

#include "capture/devices/uDeviceIntf.h"
#include "capture/devices/uFrame.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/IniFiles.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace capture
{

class ESequenceError : public platform::Exception
{
public:
    using Exception::Exception;
};

enum class TSeqFrameType : int32_t
{
    sfLight,
    sfDark,
    sfFlat,
    sfBias
};

enum class TSeqOrder : int32_t
{
    soByStep,
    soRotate
};

enum class TSeqDitherMode : int32_t
{
    dmAuto,
    dmGoto,
    dmPulse
};

// "Light", "Dark", "Flat", "Bias".
std::string FrameTypeText(TSeqFrameType t);
// The FITS image type: "Light Frame", "Dark Frame", "Flat Field", "Bias Frame".
std::string SequenceStepTypeName(TSeqFrameType t);
// Compares with the four file texts, ignoring the case of a to z.
bool ParseFrameType(std::string_view text, TSeqFrameType& t);
// "steps", "rotate" and "Auto", "GoTo", "Pulse".
std::string SeqOrderText(TSeqOrder o);
std::string DitherModeText(TSeqDitherMode m);

struct TSeqStep
{
    bool Enabled = true;
    TSeqFrameType FrameType = TSeqFrameType::sfLight;
    std::string Filter;
    double Exposure = 60;
    int32_t Count = 10;
    int32_t Gain = -1;
    int32_t Offset = -1;
    int32_t Bin = 0;
    bool operator==(const TSeqStep&) const = default;
};
using TSeqSteps = std::vector<TSeqStep>;

bool StepIsActive(const TSeqStep& step);

struct TSeqTarget
{
    bool Enabled = true;
    std::string Name;
    std::string CoordRA;
    std::string CoordDec;
    double MinAlt = 30;
    bool FromOn = false;
    double From = 22.0 / 24;
    bool TillOn = false;
    double Till = 4.0 / 24;
    bool operator==(const TSeqTarget&) const = default;
};
using TSeqTargets = std::vector<TSeqTarget>;

struct TSeqOptions
{
    std::string Target;
    std::string FileTemplate = "{target}_{type}_{filter}_{exp}";
    int32_t Repeats = 1;
    TSeqOrder Order = TSeqOrder::soByStep;
    bool ConfirmTypeChange = true;
    bool CenterAtStart = false;
    double RecenterMin = 0;
    int32_t DitherEvery = 0;
    double DitherPx = 10;
    TSeqDitherMode DitherMode = TSeqDitherMode::dmAuto;
    double SettleSec = 5;
    bool AfAtStart = false;
    bool AfOnFilter = false;
    double AfEveryMin = 0;
    double AfTempDelta = 0;
    double AuxExposure = 2;
    bool FlatAuto = true;
    double FlatTarget = 0.5;
    bool FlatSky = false;
    double FlatSkyMaxExp = 30;
    double FlatSkyWaitMin = 30;
    bool AfOnTarget = false;
    bool SolveFrames = false;
    bool GuideOn = false;
    bool HorizonOn = false;
    std::string Horizon;
    bool StartAtOn = false;
    double StartAt = 22.0 / 24;
    bool StartSunOn = false;
    double StartSunAlt = -12;
    bool StartTgtOn = false;
    double StartTgtAlt = 30;
    bool StopAtOn = false;
    double StopAt = 4.0 / 24;
    bool StopSunOn = false;
    double StopSunAlt = -12;
    bool StopTgtOn = false;
    double StopTgtAlt = 25;
    bool ParkAtEnd = false;
    bool CoolerOffAtEnd = false;
    bool CoolOn = false;
    double CoolTemp = -10;
    double CoolWaitMin = 20;
    bool FlipOn = false;
    double FlipOffsetMin = 5;
    bool FlipRecenter = true;
    bool FlipAf = false;
    bool operator==(const TSeqOptions&) const = default;
};

TSeqOptions DefaultSeqOptions();
TSeqStep DefaultSeqStep();
TSeqTarget DefaultSeqTarget();

struct THorizonPoint
{
    double Azimuth = 0;
    double Altitude = 0;
};
using THorizon = std::vector<THorizonPoint>; // sorted by azimuth

struct TSeqBlock
{
    int32_t StepIndex = 0;
    int32_t Frames = 0;
    int32_t SetNo = 0;
    int32_t TargetIndex = -1;
    bool operator==(const TSeqBlock&) const = default;
};
using TSeqPlan = std::vector<TSeqBlock>;

// The size of a plan, counted without building it.
struct TSeqPlanCount
{
    int64_t Blocks = 0;
    int64_t Frames = 0;
};

// The largest plan that is built; a larger one is refused with its frame count.
constexpr int64_t kMaxPlanBlocks = 1000000;

TSeqPlanCount CountSeqPlan(const TSeqSteps& steps, const TSeqTargets& targets, const TSeqOptions& options);
// ESequenceError naming the frame count when the plan holds more than kMaxPlanBlocks blocks.
TSeqPlan BuildSeqPlan(const TSeqSteps& steps, const TSeqTargets& targets, const TSeqOptions& options);

class TSequence
{
public:
    TSeqSteps Steps;
    TSeqTargets Targets;
    TSeqOptions Options = DefaultSeqOptions();

    void Assign(const TSequence& source) { *this = source; }
    void Clear();
    int32_t AddStep(const TSeqStep& step);
    void DeleteStep(int32_t index);
    int32_t MoveStep(int32_t index, int32_t delta);

    void SaveToIni(platform::TMemIniFile& ini, const std::string& prefix) const;
    void LoadFromIni(const platform::TMemIniFile& ini, const std::string& prefix);
    // Replaces whatever the file held; EInOutError from the durable writer on failure.
    void SaveToFile(const std::string& path) const;
    // ESequenceError for a missing file or one without [Sequence]; the sequence is then unchanged.
    void LoadFromFile(const std::string& path);

    TSeqPlan BuildPlan() const { return BuildSeqPlan(Steps, Targets, Options); }
    TSeqPlanCount CountPlan() const { return CountSeqPlan(Steps, Targets, Options); }
    int64_t TotalFrames() const;
    double TotalExposure() const;

    bool operator==(const TSequence&) const = default;
};

// Targets.
bool TargetHasCoordText(const TSeqTarget& t);
bool TargetIsUsable(const TSeqTarget& t);
bool TargetCoordinates(const TSeqTarget& t, double& raHours, double& decDeg);
std::string TargetDisplayName(const TSeqTarget& t);

// Horizon "az:alt, az:alt ..." (also ";" and line breaks as separators).
bool ParseHorizon(std::string_view text, THorizon& points, std::string& error);
double HorizonAltitude(const THorizon& points, double azimuth);

// "h:mm" to a time of day; `def` when it is no such time.
double ParseClockTime(std::string_view text, double def);
// A time of day as "hh:nn".
std::string FormatClockTime(double timeOfDay);
// "12 s", "3 min 5 s", "2 h 1 min"; an en dash for NaN or a negative value.
std::string FormatDuration(double seconds);

// Calculations of a run.
int32_t LightPathGroup(TSeqFrameType t);
std::string TypeChangePrompt(TSeqFrameType prevType, TSeqFrameType newType, bool first);
double NextFlatExposure(double exposure, double level, double targetLevel, double minExposure, double maxExposure);
// The median sample as a fraction of the frame's maximum value; NaN for an empty frame.
double FrameMedianLevel(const TQVFrame& frame);

struct TDitherPulse
{
    TMoveDir Direction = TMoveDir::mdNorth;
    int32_t DurationMs = 0;
    double RaShare = 0;
    double DecShare = 0;
};
using TDitherPulses = std::vector<TDitherPulse>;

// Uniform random numbers in [0, 1); tests pass a seeded source.
using TUniformSource = std::function<double()>;
void RandomDitherOffset(double radiusArcsec, double decDegrees, double& raHours, double& decDeg,
                        const TUniformSource& uniform);
TDitherPulses BuildDitherPulses(double raHours, double decDeg, double rateRa, double rateDec);
void AppendDitherPulses(TDitherPulses& pulses, TMoveDir direction, double totalMs, double raHours, double decDeg);

double WrapHours24(double hours);
double NextClockTime(double now, double timeOfDay);
double UpcomingClockTime(double now, double timeOfDay);

} // namespace capture

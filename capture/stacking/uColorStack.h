#pragma once
// TColorStacker: a colour live stack from a mono camera and a filter wheel. One TLiveStacker per
// channel (L, R, G, B), all aligned to one shared star reference, so that the channel stacks
// register onto each other; the preview and the saved result are composed from them by
// ComposeColor (common background, flux scales measured on stars, the user's red and blue
// factors, luminance setting the brightness of the colour).
//
// The steps: the main window (or a files job) reports the filter name (UpdateFilter, SetFilter);
// Consume routes every frame exposed after that report to the filter's channel stacker. In
// sequence mode (EnsureChannels with a set) one frame of each channel of the set is collected
// and the set is handed to the channel stackers together, which accept or reject it as one
// through the gate.
//
// Threads: Consume runs in the camera worker's thread (or the files job's), the rest in the GUI
// thread or the files job; one lock guards every field and is released before a single frame is
// handed to a channel stacker. The channel stackers' threads meet only in the shared reference and
// the gate and never call back into this object.

#include "capture/stacking/uLiveStack.h"

#include <array>
#include <bitset>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace capture
{

class TCalibration;

enum class TColorChannel : int32_t
{
    ccL = 0,
    ccR = 1,
    ccG = 2,
    ccB = 3
};

constexpr std::array<TColorChannel, 4> kColorChannels = {TColorChannel::ccL, TColorChannel::ccR, TColorChannel::ccG,
                                                         TColorChannel::ccB};
// A set of channels, bit i for channel i.
using TColorChannelSet = std::bitset<4>;

struct TColorBalance
{
    bool Auto = true;
    double RedFactor = 1.0;
    double BlueFactor = 1.0;
};

struct TComposeInfo
{
    std::array<double, 4> Background{};
    std::array<double, 4> Scale{};
    int32_t Samples = 0; // the most stars or pixels a channel ratio was measured on
};

// "L", "LUM", "LUMINANCE", "CLEAR", "UV/IR", "UVIR"; "R", "RED", "CERVENY"; "G", "GREEN",
// "ZELENY"; "B", "BLUE", "MODRY" (trimmed, letter case ignored).
bool ChannelOfFilterName(const std::string& Name, TColorChannel& Channel);
// The first word of letters of the bare file name that names a channel and is not followed by a
// digit: M42_R_003.fits and Red-5.fits give R; R2.fits and M42.fits give nothing.
bool ChannelOfFileName(const std::string& FileName, TColorChannel& Channel);
std::string ColorStackChannelName(TColorChannel Channel);
// The colour image of the channel images (width 0: no picture); false when none has a picture.
bool ComposeColor(const std::array<TQVFrame, 4>& Images, const TColorBalance& Balance, TQVFrame& Dest,
                  TComposeInfo& Info);

class TColorStacker : public TStackerBase
{
public:
    TColorStacker(const TStackSettings& Settings, const TColorBalance& Balance,
                  const IStackClock& Clock = SystemStackClock());
    ~TColorStacker() override;
    TColorStacker(const TColorStacker&) = delete;
    TColorStacker& operator=(const TColorStacker&) = delete;

    bool Consume(TQVFrame& Frame) override;
    void RequestReset() override;
    void ApplySettings(const TStackSettings& Settings) override;
    bool TakePreview(TQVFrame& Dest) override;
    void GetStatus(TStackStatus& Status) override;
    bool SaveFits(const std::string& FileName, const TFitsMeta& Meta) override;
    bool SaveState(const std::string& FileName) override;
    bool LoadState(const std::string& FileName, std::string& ErrorText) override;

    // Tick: the millisecond tick of the report (frames exposed before it are ignored).
    void UpdateFilter(const std::string& FilterName, uint64_t Tick);
    // Prompt mode: one frame for the named filter.
    void SetFilter(const std::string& FilterName, uint64_t Tick);
    bool HasChannelFilter();
    void SetColorBalance(const TColorBalance& Balance);
    void EnsureChannels(const TColorChannelSet& Set);
    void ClearCollected();
    TLiveStacker& GetChannelStacker(TColorChannel Channel);
    // The channel's stacker when it exists (never made here).
    TLiveStacker* ExistingChannelStacker(TColorChannel Channel) { return Existing(Channel); }
    int32_t ChannelFrameCount(TColorChannel Channel);
    void DescribeChannels(std::string& Text);
    bool WaitIdle(int64_t TimeoutMs);
    TComposeInfo GetComposeInfo();

private:
    TLiveStacker& ChannelStackerLocked(TColorChannel Channel);
    TLiveStacker* Existing(TColorChannel Channel);
    bool PreviewLocked(TQVFrame& Dest);

    const IStackClock& FClock;
    std::mutex FLock;
    TStackSettings FSettings;
    TColorBalance FBalance;
    TStackSharedRef FSharedRef;
    TStackGate FGate;
    std::array<std::unique_ptr<TLiveStacker>, 4> FChannels;
    std::array<TQVFrame, 4> FChannelImages;
    std::array<bool, 4> FHaveImage{};
    bool FChannelKnown = false;
    TColorChannel FChannel = TColorChannel::ccL;
    uint64_t FFilterTick = 0;
    bool FOneShot = false;
    bool FShotTaken = false;
    TColorChannelSet FSequenceSet;
    std::array<TQVFrame, 4> FSequenceFrames;
    TColorChannelSet FGot;
    int32_t FSkipped = 0;
    std::string FMessage;
    TQVFrame FComposite;
    TComposeInfo FComposeInfo;
};

// ---- stacks of files ---------------------------------------------------------------------------
// What decides how a file on disk is stacked, collecting FITS files below a folder, planning filter
// sequences, and the colour and mono runs that feed the stackers as the camera would, one frame
// at a time, waiting until each is processed, with a log line for everything that happened.

struct TColorFileInfo
{
    std::string FileName;
    bool Usable = false;
    bool HasChannel = false;
    TColorChannel Channel = TColorChannel::ccL;
    std::string Filter;
    double Exposure = 0;
    std::string DateObs;
    int32_t Width = 0;
    int32_t Height = 0;
    bool Measured = false;
    int32_t StarCount = 0;
    double Fwhm = std::nan("");
    std::string Note; // why the file is not used; empty when usable
    int32_t FrameCount = 0;
    std::string Description;
};
using TColorFileInfos = std::vector<TColorFileInfo>;
// (files done, file count, the file about to be read); false stops the run.
using TColorFilesProgress = std::function<bool(int32_t, int32_t, const std::string&)>;
using TFilesLog = std::vector<std::string>;

void ReadColorFileInfo(TColorFileInfo& Info, const std::string& FileName, bool Measure, int32_t MinStars, bool Quiet);
// FITS, XISF and camera RAW files below Folder: a folder's files before its subfolders, sorted.
void CollectImageFiles(const std::string& Folder, std::vector<std::string>& List);
bool PlanSequences(const TColorFileInfos& Infos, const std::vector<int32_t>& Candidates, TColorChannelSet& Channels,
                   std::vector<int32_t>& Order, TFilesLog& Log);
bool StackColorFiles(const TColorFileInfos& Infos, const TStackSettings& Settings, const TColorBalance& Balance,
                     bool BySequence, TQVFrame& Result, TFilesLog& Log, const TColorFilesProgress& Progress,
                     TCalibration* Calibration);
bool StackMonoFiles(const TColorFileInfos& Infos, const TStackSettings& Settings, TQVFrame& Result, TFilesLog& Log,
                    std::string& FilterText, const TColorFilesProgress& Progress, TCalibration* Calibration);
bool StackColorFileList(const std::vector<std::string>& FileNames, const TStackSettings& Settings,
                        const TColorBalance& Balance, TQVFrame& Result, TFilesLog& Log,
                        const std::function<void()>& Tick, TCalibration* Calibration);
std::string ColorFileFilterText(const TColorFileInfo& Info);
bool WaitStackerIdle(TLiveStacker& Stacker, int32_t TimeoutMs);

namespace ucolorstack
{
extern TResourceString rsfilterwheelismoving;
extern TResourceString rsfilter;
extern TResourceString rsdoesnotbelongtoanychannel;
extern TResourceString rscolorfromfiltersneedsamonocamera;
extern TResourceString rsstackcannotkeepupsequenceskipped;
extern TResourceString rsnochannel;
extern TResourceString rsskippedd;
extern TResourceString rsfileisnotasavedcolorstackstate;
extern TResourceString rsinprogress;
const std::vector<TResourceString*>& Table();
} // namespace ucolorstack

} // namespace capture

/*
 * Stacks mono frames taken through L, R, G and B filters, with one live stacker per channel and
 * one shared set of reference stars. UpdateFilter or SetFilter names the channel, Consume passes
 * the frame to that channel's stacker, and PreviewLocked gathers the channel pictures for
 * ComposeColor, which scales and joins them. In sequence mode frames are held back until each
 * channel of the set has one, then go out together under a gate. The file routines at the end
 * drive the same stackers frame by frame, with the sharpest file first as the reference. FLock
 * guards the colour stacker's own state and is not recursive, so methods that call Existing must
 * not hold it.
 */
#include "capture/stacking/uColorStack.h"

#include "capture/devices/uFitsReader.h"
#include "capture/pipeline/uCalibration.h"
#include "capture/pipeline/uFitsWriter.h"
#include "capture/stacking/uMediaReader.h"
#include "framework/image/shared/OrvoMedian.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace capture
{

namespace ucolorstack
{
TResourceString rsfilterwheelismoving{"ucolorstack.rsfilterwheelismoving", "filter wheel is moving"};
// UpdateFilter joins this text, the quoted name and the next text into one sentence, such as:
// filter "Ha" does not belong to any channel.
TResourceString rsfilter{"ucolorstack.rsfilter", "filter"};
TResourceString rsdoesnotbelongtoanychannel{"ucolorstack.rsdoesnotbelongtoanychannel",
                                            "does not belong to any channel"};
TResourceString rscolorfromfiltersneedsamonocamera{"ucolorstack.rscolorfromfiltersneedsamonocamera",
                                                   "color from filters needs a mono camera"};
TResourceString rsstackcannotkeepupsequenceskipped{"ucolorstack.rsstackcannotkeepupsequenceskipped",
                                                   "stack cannot keep up, sequence skipped"};
TResourceString rsnochannel{"ucolorstack.rsnochannel", "no channel"};
TResourceString rsskippedd{"ucolorstack.rsskippedd", "skipped %d"};
TResourceString rsfileisnotasavedcolorstackstate{"ucolorstack.rsfileisnotasavedcolorstackstate",
                                                 "file is not a saved color stack state"};
TResourceString rsinprogress{"ucolorstack.rsinprogress", "in progress: "};
TResourceString rscolorcompositeframe{"ucolorstack.rscolorcompositeframe", "color (composite) frame"};
// ReadColorFileInfo adds the image type and the closing bracket.
TResourceString rscalibrationframe{"ucolorstack.rscalibrationframe", "calibration frame ("};
TResourceString rsunknownfilter{"ucolorstack.rsunknownfilter", "unknown filter"};
TResourceString rsskippedfile{"ucolorstack.rsskippedfile", ", skipped"};
TResourceString rsseqmissing{"ucolorstack.rsseqmissing",
                             "Sequence: frames of channel %s are missing – cannot stack by sequences."};
// Arguments: exposure in seconds, the frame counts per channel as one text, and the number of
// complete sequences.
TResourceString rsseqline{"ucolorstack.rsseqline", "Sequence %s s: %s→ complete %d"};
TResourceString rsseqextra{"ucolorstack.rsseqextra", ", %d extra frames skipped"};
TResourceString rsseqreference{"ucolorstack.rsseqreference", "Reference: sequence with frame %s (%s, FWHM %.2f px)"};
TResourceString rsseqnone{"ucolorstack.rsseqnone",
                          "Sequence: no complete sequence (each channel needs a frame of the same exposure)."};
TResourceString rsreferencecolor{"ucolorstack.rsreferencecolor", "Reference: %s (%s, FWHM %.2f px)"};
TResourceString rscalibrationsize{"ucolorstack.rscalibrationsize",
                                  ": calibration size does not match, frame used uncalibrated"};
TResourceString rscouldnotkeepup{"ucolorstack.rscouldnotkeepup", ": processing could not keep up"};
TResourceString rsseqrejected{"ucolorstack.rsseqrejected", "Sequence %d (%s…) rejected entirely.%s"};
TResourceString rsinstack{"ucolorstack.rsinstack", "In stack: "};
TResourceString rsinterrupted{"ucolorstack.rsinterrupted",
                              "Interrupted after %d of %d files – stacked only from frames accepted so far."};
TResourceString rsmononofile{"ucolorstack.rsmononofile", "Mono stack: no file to stack."};
// StackMonoFiles puts the list of filter names between this text and the next one.
TResourceString rsmonofilters{"ucolorstack.rsmonofilters", "Mono stack: note, the frames have different filters ("};
TResourceString rsmonofilterstail{"ucolorstack.rsmonofilterstail", ") – they are stacked into one stack."};
TResourceString rsnofilter{"ucolorstack.rsnofilter", "(no filter)"};
TResourceString rsreferencemono{"ucolorstack.rsreferencemono", "Reference: %s (FWHM %.2f px)"};
TResourceString rsinstackmono{"ucolorstack.rsinstackmono", "In stack: %d frames, rejected %d"};

const std::vector<TResourceString*>& Table()
{
    static const std::vector<TResourceString*> table = {&rsfilterwheelismoving,
                                                        &rsfilter,
                                                        &rsdoesnotbelongtoanychannel,
                                                        &rscolorfromfiltersneedsamonocamera,
                                                        &rsstackcannotkeepupsequenceskipped,
                                                        &rsnochannel,
                                                        &rsskippedd,
                                                        &rsfileisnotasavedcolorstackstate,
                                                        &rsinprogress,
                                                        &rscolorcompositeframe,
                                                        &rscalibrationframe,
                                                        &rsunknownfilter,
                                                        &rsskippedfile,
                                                        &rsseqmissing,
                                                        &rsseqline,
                                                        &rsseqextra,
                                                        &rsseqreference,
                                                        &rsseqnone,
                                                        &rsreferencecolor,
                                                        &rscalibrationsize,
                                                        &rscouldnotkeepup,
                                                        &rsseqrejected,
                                                        &rsinstack,
                                                        &rsinterrupted,
                                                        &rsmononofile,
                                                        &rsmonofilters,
                                                        &rsmonofilterstail,
                                                        &rsnofilter,
                                                        &rsreferencemono,
                                                        &rsinstackmono};
    return table;
}
} // namespace ucolorstack

using namespace ucolorstack;

namespace
{

// First line of the state file written by SaveState; LoadState refuses a file that starts with
// anything else. The following lines are the letters of the saved channels.
constexpr const char* kStateMagic = "QVCOLORSTK1";
constexpr double kSaturated = 62258.25; // 0.95 x 65535

// The channels serve as array positions in the order L, R, G, B from 0 to 3. The name table and
// the constants in ComposeColor and PreviewLocked rely on that order.
size_t Index(TColorChannel c)
{
    return size_t(c);
}

// Characters below 33 removed at both ends.
std::string TrimControls(const std::string& s)
{
    size_t b = 0, e = s.size();
    // The cast matters where char is signed: a UTF-8 byte above 127 would otherwise compare as
    // negative and be cut off as a control character.
    while (b < e && uint8_t(s[b]) < 33)
        ++b;
    while (e > b && uint8_t(s[e - 1]) < 33)
        --e;
    return s.substr(b, e - b);
}

// Channel name with the separator rule: base + "_" + name + extension.
std::string ChannelFileName(const std::string& fileName, TColorChannel c)
{
    // The extension includes its dot, so "m31.fits" becomes "m31_R.fits" for the red channel.
    const std::string ext = platform::ExtractFileExt(fileName);
    return fileName.substr(0, fileName.size() - ext.size()) + "_" + ColorStackChannelName(c) + ext;
}

// Background and noise of a channel from a 65,536-bin histogram of every k-th sample.
void BackgroundAndNoise(const TQVFrame& f, double& background, double& noise)
{
    const size_t n = size_t(f.Width) * size_t(f.Height);
    // Limits the work to roughly half a million samples: 26,000,000 pixels give a step of 52 and
    // 500,000 samples. Images below a million pixels are read completely.
    const size_t k = std::max<size_t>(1, n / 500000);
    std::vector<uint32_t> hist(65536, 0);
    size_t count = 0;
    const uint16_t* p = f.Pixels.data();
    for (size_t i = 0; i < n; i += k, ++count)
        ++hist[p[i]];
    auto median = [&](const std::vector<uint32_t>& h)
    { return double(framework::HistogramRank(h, count / 2, h.size() - 1)); };
    // The median barely moves with the few pixels that stars cover, so it stands for the sky
    // level.
    background = median(hist);
    // A second histogram holds the distances from the background. Their median times 1.4826 equals
    // the standard deviation for normally distributed noise, so a median distance of 20 gives
    // about 29.7. The lower limit of 1 keeps a perfectly even image from reporting zero noise.
    std::vector<uint32_t> dev(65536, 0);
    const auto bg = int32_t(background);
    for (size_t i = 0; i < n; i += k)
        ++dev[size_t(std::abs(int32_t(p[i]) - bg))];
    noise = std::max(1.0, 1.4826 * median(dev));
}

// Needs at least one value; the callers check that first. The list is passed without const, so
// hand in scratch data whose order does not matter.
double MedianOf(std::vector<double>& v)
{
    return framework::SelectMedian(v.data(), v.data() + v.size());
}

// Indexed by channel. A channel without a usable image keeps zeros.
struct TChannelFigures
{
    std::array<double, 4> Background{};
    std::array<double, 4> Noise{};
};

// The flux of image i divided by that of image j: on stars when there are enough, else on the
// bright pixels; false when neither can be measured.
bool ChannelRatio(const TQVFrame& fi, const TQVFrame& fj, size_t i, size_t j, const TStarArray& stars, int32_t a,
                  const TChannelFigures& fig, double& ratio, int32_t& samples)
{
    const int32_t w = fi.Width, h = fi.Height;
    const uint16_t* pi = fi.Pixels.data();
    const uint16_t* pj = fj.Pixels.data();
    // Star fluxes are compared first, since the ring around a star removes the local sky. If too
    // few stars remain, control falls through to the bright pixels below.
    if (!stars.empty())
    {
        double sumI = 0, sumJ = 0;
        int32_t used = 0;
        std::vector<double> annI, annJ;
        for (const TStar& s : stars)
        {
            if (s.Saturated)
                continue;
            const auto cx = int32_t(platform::Round(s.X)), cy = int32_t(platform::Round(s.Y));
            // The whole square of a + 5 pixels around the star has to lie inside the image,
            // because the loops below index it without further checks.
            if (cx < a + 5 || cy < a + 5 || cx > w - 1 - (a + 5) || cy > h - 1 - (a + 5))
                continue;
            double apI = 0, apJ = 0;
            int32_t nAp = 0;
            bool saturated = false;
            annI.clear();
            annJ.clear();
            // Sums a disc of radius a and collects a ring around it for the sky, leaving a gap of
            // one pixel. With a = 8 the disc is d2 <= 64 and the ring 81 < d2 <= 169.
            for (int32_t dy = -(a + 5); dy <= a + 5; ++dy)
                for (int32_t dx = -(a + 5); dx <= a + 5; ++dx)
                {
                    const int32_t d2 = dx * dx + dy * dy;
                    const size_t at = size_t(cy + dy) * size_t(w) + size_t(cx + dx);
                    if (d2 <= a * a)
                    {
                        // A star clipped in either image is dropped for both, as its flux ratio
                        // would be too small or too large.
                        saturated = saturated || pi[at] >= kSaturated || pj[at] >= kSaturated;
                        apI += pi[at];
                        apJ += pj[at];
                        ++nAp;
                    }
                    else if (d2 > (a + 1) * (a + 1) && d2 <= (a + 5) * (a + 5))
                    {
                        annI.push_back(pi[at]);
                        annJ.push_back(pj[at]);
                    }
                }
            if (saturated || annI.size() <= 7)
                continue;
            // Disc sum minus the sky under it. With a = 8 the disc has 197 pixels, so a sum of
            // 40,000 over a sky of 200 leaves 40,000 - 39,400 = 600.
            const double fluxI = apI - nAp * MedianOf(annI);
            const double fluxJ = apJ - nAp * MedianOf(annJ);
            if (fluxI <= 0)
                continue;
            // Summing the fluxes before dividing gives bright stars more weight than averaging
            // single ratios would, so noisy faint stars count little.
            sumI += fluxI;
            sumJ += fluxJ;
            ++used;
        }
        // At least five stars are required, and a positive sum for j, which is the divisor.
        if (used > 4 && sumJ > 0)
        {
            ratio = std::clamp(sumI / sumJ, 0.05, 20.0);
            // Keeps the largest count over several calls, since ComposeColor passes the same
            // variable for each channel pair.
            samples = std::max(samples, used);
            return true;
        }
    }
    // Fallback without stars: pixels of image i more than ten noise widths above its background,
    // and clipped in neither image. The choice depends on image i alone, so swapping the images
    // can select other pixels.
    const double limit = fig.Background[i] + 10 * fig.Noise[i];
    double sumI = 0, sumJ = 0;
    int32_t used = 0;
    for (size_t p = 0, n = size_t(w) * size_t(h); p < n; ++p)
        if (pi[p] > limit && pi[p] < kSaturated && pj[p] < kSaturated)
        {
            sumI += pi[p] - fig.Background[i];
            sumJ += pj[p] - fig.Background[j];
            ++used;
        }
    // Below 30 pixels the ratio is not reported and the caller keeps its scale of 1.
    if (used >= 30 && sumJ > 0)
    {
        ratio = std::clamp(sumI / sumJ, 0.05, 20.0);
        samples = std::max(samples, used);
        return true;
    }
    return false;
}

// Shifts the sky from 0 to 1000 so that noise below the background survives in unsigned samples:
// -300 is stored as 700. Values below -1000 end at 0 and those above 64,535 at 65,535.
uint16_t StoreSample(double v)
{
    return uint16_t(std::clamp<int64_t>(platform::Round(v + 1000), 0, 65535));
}

} // namespace

// ---- free routines -----------------------------------------------------------------------------

bool ChannelOfFilterName(const std::string& Name, TColorChannel& Channel)
{
    // The comparison ignores case and outer blanks but needs the whole name, so " red " matches
    // and "Ha" does not. Channel is left untouched when nothing matches.
    const std::string n = platform::UpperCase(TrimControls(Name));
    struct TName
    {
        const char* Text;
        TColorChannel Channel;
    };
    // Besides the English names the table holds the Czech words for red, green and blue, written
    // without accents.
    static const TName names[] = {
        {"L", TColorChannel::ccL},     {"LUM", TColorChannel::ccL},   {"LUMINANCE", TColorChannel::ccL},
        {"CLEAR", TColorChannel::ccL}, {"UV/IR", TColorChannel::ccL}, {"UVIR", TColorChannel::ccL},
        {"R", TColorChannel::ccR},     {"RED", TColorChannel::ccR},   {"CERVENY", TColorChannel::ccR},
        {"G", TColorChannel::ccG},     {"GREEN", TColorChannel::ccG}, {"ZELENY", TColorChannel::ccG},
        {"B", TColorChannel::ccB},     {"BLUE", TColorChannel::ccB},  {"MODRY", TColorChannel::ccB}};
    for (const auto& e : names)
        if (n == e.Text)
        {
            Channel = e.Channel;
            return true;
        }
    return false;
}

bool ChannelOfFileName(const std::string& FileName, TColorChannel& Channel)
{
    const std::string bare = platform::ExtractFileName(FileName);
    const std::string ext = platform::ExtractFileExt(bare);
    // The added underscore ends the last word, so the loop needs no extra step after it.
    const std::string text = bare.substr(0, bare.size() - ext.size()) + "_";
    std::string word;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
        {
            word += c;
            continue;
        }
        const bool last = i + 1 == text.size();
        // A word counts only if no digit follows it directly. In "M31_R_001" the M is dropped
        // because of the 3, and the R before the underscore gives red. The first matching word
        // decides.
        if (!word.empty() && (last || c < '0' || c > '9') && ChannelOfFilterName(word, Channel))
            return true;
        word.clear();
    }
    return false;
}

std::string ColorStackChannelName(TColorChannel Channel)
{
    static const char* const names[] = {"L", "R", "G", "B"};
    return names[Index(Channel)];
}

// Joins up to four channel images into one RGB frame: measure sky and noise, scale the colours to
// a reference channel, then replace the brightness by L if there is one. The first non-empty image
// sets the size. With no image at all Info is reset, Dest stays as it was and the result is false.
bool ComposeColor(const std::array<TQVFrame, 4>& Images, const TColorBalance& Balance, TQVFrame& Dest,
                  TComposeInfo& Info)
{
    Info = TComposeInfo{};
    const TQVFrame* first = nullptr;
    for (const auto& img : Images)
        if (img.Width > 0)
        {
            first = &img;
            break;
        }
    if (first == nullptr)
        return false;
    const int32_t w = first->Width, h = first->Height;
    std::array<bool, 4> present{};
    TChannelFigures fig;
    for (size_t c = 0; c < 4; ++c)
    {
        Info.Scale[c] = 1;
        // An image of another size or with several planes is treated as absent, which keeps the
        // pixel loops below within all arrays.
        present[c] = Images[c].Width == w && Images[c].Height == h && Images[c].Planes == 1;
        if (present[c])
            BackgroundAndNoise(Images[c], fig.Background[c], fig.Noise[c]);
    }
    Info.Background = fig.Background;
    const size_t L = 0, R = 1, G = 2, B = 3;
    int32_t ref = -1;
    // Green is preferred as the reference, then red, then blue. If none is present, colour is
    // false and L alone gives a grey picture.
    for (size_t c : {G, R, B})
        if (ref < 0 && present[c])
            ref = int32_t(c);
    const bool colour = ref >= 0;
    TStarArray stars;
    // Radius of the star disc used when no star width could be measured.
    int32_t a = 8;
    // Stars are needed for the automatic balance and for fitting L to the colours; otherwise the
    // search is skipped.
    if (colour && (Balance.Auto || present[L]))
    {
        TStarStats stats;
        stars = DetectStars(Images[size_t(ref)], stats, 2000, 10);
        std::vector<double> fwhm;
        for (const auto& s : stars)
            if (std::isfinite(s.FWHM))
                fwhm.push_back(s.FWHM);
        if (!fwhm.empty())
        {
            const double m = MedianOf(fwhm);
            if (std::isfinite(m))
                a = std::clamp(int32_t(std::ceil(1.5 * m)), 4, 16);
        }
    }
    if (Balance.Auto && colour)
        for (size_t c : {G, R, B})
        {
            // The scale brings a channel's star flux up or down to that of the reference. With
            // 12,000 in the reference and 8,000 in red, red gets 1.5, which makes the average star
            // neutral.
            double ratio = 1;
            if (present[c] && int32_t(c) != ref &&
                ChannelRatio(Images[size_t(ref)], Images[c], size_t(ref), c, stars, a, fig, ratio, Info.Samples))
                Info.Scale[c] = ratio;
        }
    // Applied after the measured scales, so the user's factors work on top of the automatic
    // balance and also without it.
    Info.Scale[R] *= Balance.RedFactor;
    Info.Scale[B] *= Balance.BlueFactor;
    double lumScale = 1, noiseLevel = 1;
    int32_t colours = 0;
    for (size_t c : {R, G, B})
        colours += present[c];
    if (present[L] && colour)
    {
        double sum = 0;
        for (size_t c : {R, G, B})
            if (present[c])
                sum += std::pow(fig.Noise[c] * Info.Scale[c], 2);
        // Noise of the mean (r + g + b) / 3. Three channels with a scaled noise of 30 give
        // sqrt(2700) / 3, about 17.3.
        noiseLevel = std::sqrt(sum) / 3;
        double ratio = 1;
        // Fits L to the mean of the colours. With all three colours, a reference scale of 1 and
        // stars three times as bright in L, the scale is 1/3. A missing colour lowers the mean,
        // hence the factor colours / 3.
        if (ChannelRatio(Images[L], Images[size_t(ref)], L, size_t(ref), stars, a, fig, ratio, Info.Samples))
            lumScale = std::clamp((colours / 3.0) / ratio / Info.Scale[size_t(ref)], 0.01, 100.0);
    }
    Info.Scale[L] = lumScale;

    Dest.SetSize(w, h, 3);
    Dest.AssignInfo(*first);
    Dest.SensorType = TSensorType::stColor;
    Dest.MaxValue = 65535;
    uint16_t* out = Dest.Pixels.data();
    const size_t n = size_t(w) * size_t(h);
    // A missing channel contributes 0. Values are signed, since sky noise lies on both sides of
    // the subtracted background.
    auto value = [&](size_t c, size_t p, double scale)
    { return present[c] ? (Images[c].Pixels[p] - fig.Background[c]) * scale : 0.0; };
    for (size_t p = 0; p < n; ++p)
    {
        double r = value(R, p, Info.Scale[R]), g = value(G, p, Info.Scale[G]), b = value(B, p, Info.Scale[B]);
        if (present[L])
        {
            const double l = value(L, p, lumScale);
            if (colour)
            {
                // Gives the pixel the brightness of L and keeps its colour ratios: r, g, b of 300,
                // 200, 100 with l = 400 have a mean of 200, so k = 2 gives 600, 400, 200. The
                // lower limit of three noise widths for the divisor keeps k from exploding where
                // the sky is near zero or negative.
                const double k = std::clamp(l / std::max((r + g + b) / 3, 3 * noiseLevel), -20.0, 20.0);
                r *= k;
                g *= k;
                b *= k;
            }
            else
                r = g = b = l;
        }
        // Samples are interleaved as red, green, blue for each pixel.
        out[3 * p] = StoreSample(r);
        out[3 * p + 1] = StoreSample(g);
        out[3 * p + 2] = StoreSample(b);
    }
    return true;
}

// ---- the stacker -------------------------------------------------------------------------------

TColorStacker::TColorStacker(const TStackSettings& Settings, const TColorBalance& Balance, const IStackClock& Clock)
    : FClock(Clock), FSettings(Settings), FBalance(Balance), FGate(Clock)
{
}

TColorStacker::~TColorStacker()
{
    // Cancelled first; then the stackers go one by one, as they hold pointers to the gate and the
    // shared reference.
    FGate.Cancel();
    for (auto& c : FChannels)
        c.reset(); // each stops its thread before the gate and the reference go
}

// Gives null for a channel that has no stacker yet. It takes FLock itself, so a caller that
// already holds the lock would deadlock; use FChannels directly there.
TLiveStacker* TColorStacker::Existing(TColorChannel Channel)
{
    // A stacker, once made, lives as long as this object: the pointer stays valid without the lock.
    std::lock_guard<std::mutex> g(FLock);
    return FChannels[Index(Channel)].get();
}

// The caller must hold FLock. The stacker is made on first use and wired to the shared reference
// before it is asked to reset. The gate is set only at creation, so the sequence set has to be
// known before a channel's first frame.
TLiveStacker& TColorStacker::ChannelStackerLocked(TColorChannel Channel)
{
    auto& slot = FChannels[Index(Channel)];
    if (!slot)
    {
        slot = std::make_unique<TLiveStacker>(FSettings, FClock);
        slot->SetSharedRef(&FSharedRef);
        if (FSequenceSet[Index(Channel)])
            slot->SetGate(&FGate);
        slot->RequestReset();
    }
    return *slot;
}

TLiveStacker& TColorStacker::GetChannelStacker(TColorChannel Channel)
{
    std::lock_guard<std::mutex> g(FLock);
    return ChannelStackerLocked(Channel);
}

bool TColorStacker::Consume(TQVFrame& Frame)
{
    std::unique_lock<std::mutex> lock(FLock);
    // A frame is refused while no channel is known or if its exposure began before the filter was
    // reported. With a filter tick of 5000 a frame started at 4800 is dropped, as the wheel may
    // have moved during it. A StartTick of 0 means no time is given, and passes.
    bool accepted = FChannelKnown && (Frame.StartTick == 0 || Frame.StartTick >= FFilterTick);
    // After SetFilter the channel holds for one frame. It is used up here, even if the next test
    // refuses the frame as a colour one.
    if (accepted && FOneShot)
    {
        FChannelKnown = false;
        FOneShot = false;
        FShotTaken = true;
    }
    if (accepted && (Frame.IsBayer() || Frame.Planes > 1))
    {
        FMessage = rscolorfromfiltersneedsamonocamera.Text;
        accepted = false;
    }
    if (!accepted)
    {
        // Refused frames count as skipped outside sequence mode; there FSkipped counts whole
        // sequences instead.
        if (FSequenceSet.none())
            ++FSkipped;
        return true;
    }
    const TColorChannel channel = FChannel;
    if (FSequenceSet.any() && FSequenceSet[Index(channel)])
    {
        // A second frame of the same channel replaces the first until the sequence is complete.
        FSequenceFrames[Index(channel)].Assign(Frame);
        FGot.set(Index(channel));
        if ((FGot & FSequenceSet) == FSequenceSet)
        {
            FGot.reset();
            // The previous sequence is still in work. The new one is dropped as a whole, so the
            // channels keep equal frame counts.
            if (FGate.Busy())
            {
                ++FSkipped;
                FMessage = rsstackcannotkeepupsequenceskipped.Text;
            }
            else
            {
                // Armed with the number of channels, 4 for LRGB, before the first frame goes out,
                // because a stacker may start on its frame while the others are still being handed
                // theirs.
                FGate.Arm(int32_t(FSequenceSet.count()));
                for (TColorChannel c : kColorChannels)
                    if (FSequenceSet[Index(c)])
                        ChannelStackerLocked(c).Consume(FSequenceFrames[Index(c)]);
            }
        }
        return true;
    }
    TLiveStacker& stacker = ChannelStackerLocked(channel);
    // Released before the frame is passed on, so status and preview calls are not held up by it.
    // The reference remains valid because a stacker is not removed before the destructor.
    lock.unlock();
    stacker.Consume(Frame);
    return true;
}

void TColorStacker::RequestReset()
{
    // The gate and the shared reference are cleared before the stackers are reset, so the new run
    // does not begin with the old reference stars.
    FGate.Cancel();
    FSharedRef.Clear();
    std::lock_guard<std::mutex> g(FLock);
    FSkipped = 0;
    FGot.reset();
    for (size_t c = 0; c < 4; ++c)
    {
        // Without this a preview could join new channel pictures with ones from before the reset.
        FHaveImage[c] = false;
        FChannelImages[c].Empty();
    }
    for (auto& s : FChannels)
        if (s)
            s->RequestReset();
}

void TColorStacker::ApplySettings(const TStackSettings& Settings)
{
    std::lock_guard<std::mutex> g(FLock);
    // Kept as well for stackers that are created later.
    FSettings = Settings;
    for (auto& s : FChannels)
        if (s)
            s->ApplySettings(Settings);
}

// The caller must hold FLock. Returns false without touching Dest when there is nothing new to
// show.
bool TColorStacker::PreviewLocked(TQVFrame& Dest)
{
    // In sequence mode a preview waits until all stackers are idle, so the composite does not mix
    // channels from different sequences.
    if (FSequenceSet.any())
        for (auto& s : FChannels)
            if (s && !s->IsIdle())
                return false;
    bool delivered = false;
    // Takes what is new from each channel and keeps the last picture of the others. One new
    // channel is enough for a new composite.
    for (size_t c = 0; c < 4; ++c)
        if (FChannels[c] && FChannels[c]->TakePreview(FChannelImages[c]))
        {
            FHaveImage[c] = true;
            delivered = true;
        }
    // Red, green and blue (1 to 3) are all needed; L is optional and so not tested.
    if (!delivered || !FHaveImage[1] || !FHaveImage[2] || !FHaveImage[3])
        return false;
    if (!ComposeColor(FChannelImages, FBalance, FComposite, FComposeInfo))
        return false;
    Dest.Assign(FComposite);
    return true;
}

bool TColorStacker::TakePreview(TQVFrame& Dest)
{
    std::lock_guard<std::mutex> g(FLock);
    return PreviewLocked(Dest);
}

void TColorStacker::GetStatus(TStackStatus& Status)
{
    bool known;
    TColorChannel channel;
    std::string message;
    int32_t skipped;
    {
        // The values are copied and the lock released, since Existing below takes it again.
        std::lock_guard<std::mutex> g(FLock);
        known = FChannelKnown;
        channel = FChannel;
        message = FMessage;
        skipped = FSkipped;
    }
    Status = TStackStatus{};
    TLiveStacker* current = known ? Existing(channel) : nullptr;
    // The current channel supplies the fields that are not summed up. The counters are then zeroed
    // and replaced by totals over the channels.
    if (current != nullptr)
        current->GetStatus(Status);
    // Saved because Status.Text is overwritten with the summary.
    std::string channelText = current != nullptr ? Status.Text : "";
    Status.Stacked = Status.Rejected = Status.Dropped = 0;
    Status.TotalExposure = 0;
    std::string summary;
    for (TColorChannel c : kColorChannels)
        if (TLiveStacker* s = Existing(c))
        {
            TStackStatus one;
            s->GetStatus(one);
            Status.Stacked += one.Stacked;
            Status.Rejected += one.Rejected;
            Status.Dropped += one.Dropped;
            Status.TotalExposure += one.TotalExposure;
            summary += platform::Format("%s %d  ", {ColorStackChannelName(c), one.Stacked});
        }
    if (summary.empty())
        summary = rsnochannel.Text + "  ";
    if (skipped > 0)
        summary += platform::Format(rsskippedd.Text, {skipped});
    // The first line is the summary, such as "L 12  R 10  G 9"; StackColorFiles takes just that
    // line for its log. The second line is a pending message or, without one, the current
    // channel's own text.
    Status.Text = platform::Trim(summary);
    if (!message.empty())
        Status.Text += "\r\n" + message;
    else if (known)
        Status.Text += "\r\n" + ColorStackChannelName(channel) + ": " + channelText;
}

bool TColorStacker::SaveFits(const std::string& FileName, const TFitsMeta& Meta)
{
    bool written = false;
    for (TColorChannel c : kColorChannels)
        if (TLiveStacker* s = Existing(c))
        {
            TFitsMeta meta = Meta;
            meta.Filter = ColorStackChannelName(c);
            // The call stands before the || on purpose: the other way round, the first success
            // would keep the remaining channels from being written.
            written = s->SaveFits(ChannelFileName(FileName, c), meta) || written;
        }
    if (!written)
        return false;
    TQVFrame composite;
    bool composed;
    {
        std::lock_guard<std::mutex> g(FLock);
        composed = PreviewLocked(composite);
    }
    // The composite goes under the plain file name, beside the channel files. If there is none to
    // deliver, the result is still true for the channels.
    if (composed && composite.Width > 0)
    {
        TFitsMeta meta = Meta;
        meta.Filter = "LRGB";
        // The qualifier is needed because the member of the same name hides the free function.
        capture::SaveFits(FileName, composite, meta);
    }
    return true;
}

bool TColorStacker::SaveState(const std::string& FileName)
{
    std::vector<std::string> lines = {kStateMagic};
    for (TColorChannel c : kColorChannels)
        if (TLiveStacker* s = Existing(c))
            if (s->SaveState(ChannelFileName(FileName, c)))
                lines.push_back(ColorStackChannelName(c));
    // Only the first line is there: no channel was saved, and no index file is written.
    if (lines.size() < 2)
        return false;
    return platform::ReplaceFileContents(FileName, platform::JoinLines(lines));
}

bool TColorStacker::LoadState(const std::string& FileName, std::string& ErrorText)
{
    ErrorText.clear();
    std::string content;
    const std::vector<std::string> lines =
        platform::ReadWholeFile(FileName, content) ? platform::SplitLines(content) : std::vector<std::string>{};
    if (lines.size() < 2 || lines[0] != kStateMagic)
    {
        ErrorText = rsfileisnotasavedcolorstackstate.Text;
        return false;
    }
    // Done after the header check, so a wrong file leaves the running stack as it is.
    RequestReset();
    bool first = true;
    for (TColorChannel c : kColorChannels)
    {
        if (std::find(lines.begin() + 1, lines.end(), ColorStackChannelName(c)) == lines.end())
            continue;
        TLiveStacker& s = GetChannelStacker(c);
        if (!s.LoadState(ChannelFileName(FileName, c), ErrorText))
            return false;
        // The first loaded channel supplies the shared reference, so channels started later use
        // the same stars as the restored ones.
        if (first)
        {
            TStarArray stars, isolated;
            s.CopyReferenceStars(stars);
            s.CopyReferenceIsolated(isolated);
            FSharedRef.CopyData(stars, isolated);
            first = false;
        }
    }
    return true;
}

// Sets the channel for all following frames until the next call. An empty name means the wheel is
// moving, and an unknown filter gives a message; in both cases Consume refuses frames, as
// FChannelKnown stays false.
void TColorStacker::UpdateFilter(const std::string& FilterName, uint64_t Tick)
{
    std::lock_guard<std::mutex> g(FLock);
    FChannelKnown = false;
    FOneShot = false;
    FShotTaken = false;
    FFilterTick = Tick;
    const std::string name = platform::Trim(FilterName);
    TColorChannel channel;
    if (name.empty())
        FMessage = rsfilterwheelismoving.Text;
    else if (ChannelOfFilterName(name, channel))
    {
        FChannelKnown = true;
        FChannel = channel;
        FMessage.clear();
    }
    else
        FMessage = rsfilter.Text + " \"" + name + "\" " + rsdoesnotbelongtoanychannel.Text;
}

// Like UpdateFilter, but the channel holds for one frame. The lock is taken anew because
// UpdateFilter locks for itself.
void TColorStacker::SetFilter(const std::string& FilterName, uint64_t Tick)
{
    UpdateFilter(FilterName, Tick);
    std::lock_guard<std::mutex> g(FLock);
    FOneShot = FChannelKnown;
}

bool TColorStacker::HasChannelFilter()
{
    std::lock_guard<std::mutex> g(FLock);
    // True once Consume has used up the one-shot filter of SetFilter; the next filter call clears
    // it.
    return FShotTaken;
}

void TColorStacker::SetColorBalance(const TColorBalance& Balance)
{
    std::lock_guard<std::mutex> g(FLock);
    FBalance = Balance;
}

// Stores the set and creates nothing: the stackers come with the first complete sequence. Call it
// before any frame, since a stacker gets its gate at creation.
void TColorStacker::EnsureChannels(const TColorChannelSet& Set)
{
    std::lock_guard<std::mutex> g(FLock);
    FSequenceSet = Set;
}

void TColorStacker::ClearCollected()
{
    std::lock_guard<std::mutex> g(FLock);
    // Clearing the marks is enough; the stored frames are overwritten before they are used again.
    FGot.reset();
}

int32_t TColorStacker::ChannelFrameCount(TColorChannel Channel)
{
    TLiveStacker* s = Existing(Channel);
    if (s == nullptr)
        return 0;
    TStackStatus st;
    s->GetStatus(st);
    return st.Stacked;
}

void TColorStacker::DescribeChannels(std::string& Text)
{
    // Copied under the lock, which must be free again when ChannelFrameCount calls Existing.
    TColorChannelSet set, got;
    {
        std::lock_guard<std::mutex> g(FLock);
        set = FSequenceSet;
        got = FGot;
    }
    Text.clear();
    auto add = [&](TColorChannel c, int32_t n) {
        Text += platform::Format("%s%s:%d", {Text.empty() ? "" : ", ", ColorStackChannelName(c), n});
    };
    if (set.any())
    {
        // Starts at the largest value so that the first channel replaces it. In sequence mode the
        // smallest count is shown for all channels: R 5, G 5 and B 4 read "R:4, G:4, B:4".
        int32_t complete = INT32_MAX;
        for (TColorChannel c : kColorChannels)
            if (set[Index(c)])
                complete = std::min(complete, ChannelFrameCount(c));
        for (TColorChannel c : kColorChannels)
            if (set[Index(c)])
                add(c, complete);
    }
    else
        for (TColorChannel c : kColorChannels)
            if (Existing(c) != nullptr)
                add(c, ChannelFrameCount(c));
    if (got.any())
    {
        std::string names;
        for (TColorChannel c : kColorChannels)
            if (got[Index(c)])
                names += (names.empty() ? "" : ", ") + ColorStackChannelName(c);
        Text += "  (" + rsinprogress.Text + names + ")";
    }
}

// Polls every 5 ms and takes the lock just briefly in Existing, so the stackers can go on. The
// idle test comes before the time test, so an idle stacker gives true even with a timeout of 0.
bool TColorStacker::WaitIdle(int64_t TimeoutMs)
{
    const auto start = std::chrono::steady_clock::now();
    for (;;)
    {
        bool idle = true;
        for (TColorChannel c : kColorChannels)
            if (TLiveStacker* s = Existing(c); s != nullptr && !s->IsIdle())
                idle = false;
        if (idle)
            return true;
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(TimeoutMs))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TComposeInfo TColorStacker::GetComposeInfo()
{
    std::lock_guard<std::mutex> g(FLock);
    return FComposeInfo;
}

// ---- stacks of files ---------------------------------------------------------------------------

namespace
{

// Two minutes for one frame, after which the run logs the file and goes on.
constexpr int32_t kFrameWaitMs = 120000;

std::string BareName(const std::string& fileName)
{
    return platform::ExtractFileName(fileName);
}

// A file that was not measured, or has too few stars, fails this test and cannot become the
// reference.
bool ValidFwhm(double v)
{
    return std::isfinite(v) && v > 0;
}

// The first line of a status text.
std::string FirstLine(const std::string& text)
{
    const size_t end = text.find_first_of("\r\n");
    return end == std::string::npos ? text : text.substr(0, end);
}

// Takes the base class, so it serves the colour stacker, with its total over the channels, and a
// single stacker alike.
int32_t Stacked(TStackerBase& s)
{
    TStackStatus st;
    s.GetStatus(st);
    return st.Stacked;
}

std::string StatusText(TLiveStacker* s)
{
    if (s == nullptr)
        return "";
    TStackStatus st;
    s->GetStatus(st);
    return st.Text;
}

// The frame of one file, calibrated when a calibration fits it. A file that can no longer be read
// (removed or damaged since it was listed) is logged and skipped, so it costs only its own frame
// and not the frames of the whole run.
bool LoadFileFrame(const TColorFileInfo& info, TQVFrame& frame, TCalibration* calibration, TFilesLog& log)
{
    try
    {
        LoadImageFrame(info.FileName, frame);
    }
    catch (const std::exception& e)
    {
        log.push_back(e.what() + rsskippedfile.Text);
        return false;
    }
    // A calibration that does not fit leaves a log line; the frame is still used.
    if (calibration != nullptr && !calibration->Apply(frame))
        log.push_back(BareName(info.FileName) + rscalibrationsize.Text);
    return true;
}

// The last word of a run: the interruption, or the final progress call.
void EndRun(bool stopped, int32_t done, int32_t count, const TColorFilesProgress& progress, TFilesLog& log)
{
    // The last progress call has an empty file name, and its answer is ignored because nothing is
    // left to stop.
    if (stopped)
        log.push_back(platform::Format(rsinterrupted.Text, {done, count}));
    else if (progress)
        progress(count, count, "");
}

// The smaller of two valid FWHM figures: the reference candidate.
bool BetterReference(const TColorFileInfos& infos, size_t i, int32_t best)
{
    // The test best < 0 comes first and guards the index. With equal figures the earlier file
    // stays the reference.
    return ValidFwhm(infos[i].Fwhm) && (best < 0 || infos[i].Fwhm < infos[size_t(best)].Fwhm);
}

} // namespace

// Fills Info from the header and, with Measure, from the picture itself. Note doubles as the
// verdict: any text in it makes the file unusable. Quiet suppresses the note for an unknown
// filter, so mono files are accepted without a channel.
void ReadColorFileInfo(TColorFileInfo& Info, const std::string& FileName, bool Measure, int32_t MinStars, bool Quiet)
{
    Info = TColorFileInfo{};
    Info.FileName = FileName;
    Info.Filter = ReadFitsHeaderText(FileName, "FILTER");
    std::string exposure = ReadFitsHeaderText(FileName, "EXPTIME");
    if (platform::Trim(exposure).empty())
        exposure = ReadFitsHeaderText(FileName, "EXPOSURE");
    exposure = platform::UpperCase(platform::Trim(exposure));
    // FITS allows D as the exponent letter, which the number parser is not given: "1.5D2" becomes
    // "1.5E2", that is 150 s.
    if (const size_t d = exposure.find('D'); d != std::string::npos)
        exposure[d] = 'E';
    if (!platform::TryStrToFloat(exposure, Info.Exposure))
        Info.Exposure = 0;
    Info.DateObs = ReadFitsHeaderText(FileName, "DATE-OBS");
    if (!platform::TryStrToInt(platform::Trim(ReadFitsHeaderText(FileName, "NAXIS1")), Info.Width))
        Info.Width = 0;
    if (!platform::TryStrToInt(platform::Trim(ReadFitsHeaderText(FileName, "NAXIS2")), Info.Height))
        Info.Height = 0;
    const std::string imageType = platform::LowerCase(ReadFitsHeaderText(FileName, "IMAGETYP"));
    int32_t naxis3 = 1;
    if (!platform::TryStrToInt(platform::Trim(ReadFitsHeaderText(FileName, "NAXIS3")), naxis3))
        naxis3 = 1;
    // Last source for the channel, after the FILTER entry and the file name. Composite and
    // calibration frames are sorted out before that, so a flat taken through a red filter does not
    // land in the red stack.
    const std::string folderName = platform::ExtractFileName(platform::ExtractFileDir(FileName));
    if (naxis3 >= 2)
        Info.Note = rscolorcompositeframe.Text;
    else if (imageType.find("dark") != std::string::npos || imageType.find("flat") != std::string::npos ||
             imageType.find("bias") != std::string::npos)
        Info.Note = rscalibrationframe.Text + imageType + ")";
    else if (ChannelOfFilterName(Info.Filter, Info.Channel) || ChannelOfFileName(FileName, Info.Channel) ||
             ChannelOfFilterName(folderName, Info.Channel))
        Info.HasChannel = true;
    else if (!Quiet)
        Info.Note = rsunknownfilter.Text + " \"" + Info.Filter + "\"";
    // Measuring loads the whole picture, so files already refused are spared. The size from the
    // loaded frame replaces the one from the header.
    if (Info.Note.empty() && Measure)
    {
        TQVFrame frame;
        LoadImageFrame(FileName, frame);
        Info.Width = frame.Width;
        Info.Height = frame.Height;
        TStarStats stats;
        Info.StarCount = int32_t(DetectStars(frame, stats, 100, 6).size());
        // With fewer stars than required, and at least one, Fwhm is not set, so a chance
        // measurement cannot win the choice of the reference.
        if (Info.StarCount >= std::max(1, MinStars))
            Info.Fwhm = stats.FWHM;
        Info.Measured = true;
    }
    Info.Usable = Info.Note.empty();
}

void CollectImageFiles(const std::string& Folder, std::vector<std::string>& List)
{
    CollectFolderFiles(Folder, List,
                       [](const std::string& name)
                       {
                           // Lower-cased first, so ".FIT" is accepted too.
                           const std::string ext = platform::LowerCase(platform::ExtractFileExt(name));
                           return ext == ".fits" || ext == ".fit" || ext == ".fts" || IsXisfOrRaw(name);
                       });
}

std::string ColorFileFilterText(const TColorFileInfo& Info)
{
    const std::string filter = platform::Trim(Info.Filter);
    // The channel letter stands in when the header names no filter but the file or folder name
    // gave a channel.
    if (filter.empty() && Info.HasChannel)
        return ColorStackChannelName(Info.Channel);
    return filter;
}

bool WaitStackerIdle(TLiveStacker& Stacker, int32_t TimeoutMs)
{
    const auto start = std::chrono::steady_clock::now();
    while (!Stacker.IsIdle())
    {
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(TimeoutMs))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Builds the stacking order for complete sequences: one frame per channel, all of the same
// exposure. Order is then a row of blocks of equal length, which StackColorFiles relies on when it
// finds block limits by i % n.
bool PlanSequences(const TColorFileInfos& Infos, const std::vector<int32_t>& Candidates, TColorChannelSet& Channels,
                   std::vector<int32_t>& Order, TFilesLog& Log)
{
    Channels.reset();
    Order.clear();
    // The set follows from the files themselves. R, G and B must occur; L joins the sequences if
    // there is a file for it.
    for (int32_t i : Candidates)
        Channels.set(Index(Infos[size_t(i)].Channel));
    for (TColorChannel c : {TColorChannel::ccR, TColorChannel::ccG, TColorChannel::ccB})
        if (!Channels[Index(c)])
        {
            Log.push_back(platform::Format(rsseqmissing.Text, {ColorStackChannelName(c)}));
            return false;
        }
    std::vector<int64_t> groups;
    for (int32_t i : Candidates)
    {
        // Exposures are compared in whole milliseconds, so 30 s and 30.0004 s fall into one group.
        const int64_t ms = platform::Round(Infos[size_t(i)].Exposure * 1000);
        if (std::find(groups.begin(), groups.end(), ms) == groups.end())
            groups.push_back(ms);
    }
    std::vector<std::vector<int32_t>> sequences; // each in channel order
    for (int64_t ms : groups)
    {
        std::array<std::vector<int32_t>, 4> byChannel;
        size_t total = 0;
        for (TColorChannel c : kColorChannels)
        {
            if (!Channels[Index(c)])
                continue;
            auto& list = byChannel[Index(c)];
            for (int32_t i : Candidates)
                if (Infos[size_t(i)].Channel == c && platform::Round(Infos[size_t(i)].Exposure * 1000) == ms)
                    list.push_back(i);
            // ISO date texts sort by time when compared as text. The file name settles equal
            // dates, so the order does not depend on how the files were added.
            std::stable_sort(list.begin(), list.end(),
                             [&](int32_t a, int32_t b)
                             {
                                 const auto& x = Infos[size_t(a)];
                                 const auto& y = Infos[size_t(b)];
                                 return x.DateObs != y.DateObs ? x.DateObs < y.DateObs : x.FileName < y.FileName;
                             });
            total += list.size();
        }
        size_t complete = SIZE_MAX;
        std::string counts;
        for (TColorChannel c : kColorChannels)
            if (Channels[Index(c)])
            {
                // The channel with the fewest frames limits the group. R 10, G 9 and B 10 give 9
                // sequences, and 29 - 9 x 3 = 2 frames are reported as extra.
                complete = std::min(complete, byChannel[Index(c)].size());
                counts += platform::Format("%s %d  ", {ColorStackChannelName(c), int64_t(byChannel[Index(c)].size())});
            }
        std::string line = platform::Format(rsseqline.Text,
                                            {platform::Format("%.6g", {double(ms) / 1000}), counts, int64_t(complete)});
        if (total > complete * Channels.count())
            line += platform::Format(rsseqextra.Text, {int64_t(total - complete * Channels.count())});
        Log.push_back(line);
        // The k-th frames of the channels form one sequence, in the fixed channel order.
        for (size_t k = 0; k < complete; ++k)
        {
            std::vector<int32_t> seq;
            for (TColorChannel c : kColorChannels)
                if (Channels[Index(c)])
                    seq.push_back(byChannel[Index(c)][k]);
            sequences.push_back(seq);
        }
    }
    if (sequences.empty())
    {
        Log.push_back(rsseqnone.Text);
        return false;
    }
    // Searches for the sharpest single frame; its whole sequence goes first, because the first
    // frames give the reference. Without any valid FWHM the first sequence keeps that place.
    size_t reference = 0;
    int32_t best = -1;
    for (size_t s = 0; s < sequences.size(); ++s)
        for (int32_t i : sequences[s])
            if (ValidFwhm(Infos[size_t(i)].Fwhm) && (best < 0 || Infos[size_t(i)].Fwhm < Infos[size_t(best)].Fwhm))
            {
                best = i;
                reference = s;
            }
    if (best >= 0)
    {
        const auto& b = Infos[size_t(best)];
        Log.push_back(
            platform::Format(rsseqreference.Text, {BareName(b.FileName), ColorStackChannelName(b.Channel), b.Fwhm}));
    }
    Order = sequences[reference];
    for (size_t s = 0; s < sequences.size(); ++s)
        if (s != reference)
            Order.insert(Order.end(), sequences[s].begin(), sequences[s].end());
    return true;
}

bool StackColorFiles(const TColorFileInfos& Infos, const TStackSettings& Settings, const TColorBalance& Balance,
                     bool BySequence, TQVFrame& Result, TFilesLog& Log, const TColorFilesProgress& Progress,
                     TCalibration* Calibration)
{
    // Files with a note are logged and left out. From the rest, those with a channel become
    // candidates, and the one with the smallest FWHM is remembered.
    std::vector<int32_t> candidates;
    int32_t best = -1;
    for (size_t i = 0; i < Infos.size(); ++i)
    {
        const auto& info = Infos[i];
        if (!info.Note.empty())
            Log.push_back(BareName(info.FileName) + ": " + info.Note + rsskippedfile.Text);
        else if (info.Usable && info.HasChannel)
        {
            candidates.push_back(int32_t(i));
            if (BetterReference(Infos, i, best))
                best = int32_t(i);
        }
    }
    std::vector<int32_t> order;
    TColorChannelSet channels;
    if (BySequence)
    {
        if (!PlanSequences(Infos, candidates, channels, order, Log))
            return false;
    }
    else
    {
        if (best >= 0)
        {
            const auto& b = Infos[size_t(best)];
            // The reference file goes first; the others follow in list order.
            order.push_back(best);
            Log.push_back(platform::Format(rsreferencecolor.Text,
                                           {BareName(b.FileName), ColorStackChannelName(b.Channel), b.Fwhm}));
        }
        for (int32_t i : candidates)
            if (i != best)
                order.push_back(i);
    }
    TColorStacker stacker(Settings, Balance);
    stacker.RequestReset();
    size_t n = 0;
    if (BySequence)
    {
        stacker.EnsureChannels(channels);
        // Length of a sequence; n stays 0 when frames are stacked one by one, and the tests on n
        // below tell the two modes apart.
        n = channels.count();
    }
    const auto count = int32_t(order.size());
    TQVFrame frame;
    bool stopped = false;
    int32_t done = 0;
    int32_t sequenceStart = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        const TColorFileInfo& info = Infos[size_t(order[size_t(i)])];
        if (Progress && !Progress(i, count, info.FileName))
        {
            stopped = true;
            break;
        }
        // At a block start, frames left from a block with an unreadable file are discarded.
        // Otherwise they would be completed with frames of the next block.
        if (n > 0 && size_t(i) % n == 0)
        {
            stacker.ClearCollected();
            sequenceStart = Stacked(stacker);
        }
        const int32_t before = Stacked(stacker);
        const bool loaded = LoadFileFrame(info, frame, Calibration, Log);
        if (loaded)
        {
            // The channel found while listing is used, not the raw filter text. The tick of 0 and
            // the StartTick of 0 pass the time test in Consume.
            stacker.UpdateFilter(ColorStackChannelName(info.Channel), 0);
            frame.StartTick = 0;
            stacker.Consume(frame);
            // Waiting after each frame makes the counts and status texts read below belong to this
            // file, and keeps the gate free for the next sequence.
            if (!stacker.WaitIdle(kFrameWaitMs))
                Log.push_back(BareName(info.FileName) + rscouldnotkeepup.Text);
        }
        done = i + 1;
        if (n == 0)
        {
            // In single mode a file is reported when the count did not grow and the status begins
            // with "Rejected: ", which is what rfind with position 0 tests.
            const std::string text = StatusText(stacker.ExistingChannelStacker(info.Channel));
            if (loaded && Stacked(stacker) <= before && text.rfind("Rejected: ", 0) == 0)
                Log.push_back(BareName(info.FileName) + ": " + text);
        }
        else if (size_t(i + 1) % n == 0 && size_t(Stacked(stacker) - sequenceStart) < n)
        {
            // The block is over and added fewer than n frames. Channels whose text reports just
            // the incomplete sequence are left out, so the line shows the actual reasons.
            std::string reasons;
            for (TColorChannel c : kColorChannels)
                if (channels[Index(c)])
                {
                    const std::string text = StatusText(stacker.ExistingChannelStacker(c));
                    if (text.rfind("Rejected: ", 0) == 0 &&
                        text.find(ulivestack::rsincompletefiltersequence.Text) == std::string::npos)
                        reasons += "  " + ColorStackChannelName(c) + ": " + text;
                }
            // First file of the block: with n = 4 and i = 7 this is order[4], and the logged
            // number is 8 / 4 = 2.
            const auto first = Infos[size_t(order[size_t(i + 1 - int32_t(n))])].FileName;
            Log.push_back(
                platform::Format(rsseqrejected.Text, {int64_t(i + 1) / int64_t(n), BareName(first), reasons}));
        }
    }
    bool result = false;
    // Also reached after an interruption, so the frames accepted so far still give a picture. It
    // needs all of R, G and B, or TakePreview returns false.
    if (stacker.WaitIdle(kFrameWaitMs))
    {
        TStackStatus st;
        stacker.GetStatus(st);
        Log.push_back(rsinstack.Text + FirstLine(st.Text));
        result = stacker.TakePreview(Result) && Result.Width >= 1;
    }
    EndRun(stopped, done, count, Progress, Log);
    return result;
}

// Stacks all usable files into one picture, whatever their filter. FilterText is set only if they
// share a single one; with several, a note goes to the log and it stays empty.
bool StackMonoFiles(const TColorFileInfos& Infos, const TStackSettings& Settings, TQVFrame& Result, TFilesLog& Log,
                    std::string& FilterText, const TColorFilesProgress& Progress, TCalibration* Calibration)
{
    FilterText.clear();
    std::vector<int32_t> order;
    std::vector<std::string> filters;
    int32_t best = -1;
    for (size_t i = 0; i < Infos.size(); ++i)
    {
        const auto& info = Infos[i];
        if (!info.Note.empty())
        {
            Log.push_back(BareName(info.FileName) + ": " + info.Note + rsskippedfile.Text);
            continue;
        }
        if (!info.Usable)
            continue;
        order.push_back(int32_t(i));
        const std::string text = ColorFileFilterText(info);
        // Names are compared without regard to case, so "Ha" and "HA" count as one filter.
        if (std::none_of(filters.begin(), filters.end(),
                         [&](const std::string& f) { return platform::SameText(f, text); }))
            filters.push_back(text);
        if (BetterReference(Infos, i, best))
            best = int32_t(i);
    }
    if (order.empty())
    {
        Log.push_back(rsmononofile.Text);
        return false;
    }
    if (filters.size() > 1)
    {
        std::string joined;
        for (const auto& f : filters)
            joined += (joined.empty() ? "" : ", ") + (f.empty() ? rsnofilter.Text : f);
        Log.push_back(rsmonofilters.Text + joined + rsmonofilterstail.Text);
    }
    else
        FilterText = filters.front();
    if (best >= 0)
    {
        // Moves the sharpest file to the front and keeps the order of the others: 0, 1, 2, 3 with
        // best = 2 becomes 2, 0, 1, 3.
        order.erase(std::find(order.begin(), order.end(), best));
        order.insert(order.begin(), best);
        Log.push_back(
            platform::Format(rsreferencemono.Text, {BareName(Infos[size_t(best)].FileName), Infos[size_t(best)].Fwhm}));
    }
    TLiveStacker stacker(Settings);
    stacker.RequestReset();
    const auto count = int32_t(order.size());
    TQVFrame frame;
    bool stopped = false;
    int32_t done = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        const TColorFileInfo& info = Infos[size_t(order[size_t(i)])];
        if (Progress && !Progress(i, count, info.FileName))
        {
            stopped = true;
            break;
        }
        const int32_t before = Stacked(stacker);
        const bool loaded = LoadFileFrame(info, frame, Calibration, Log);
        if (loaded)
        {
            frame.StartTick = 0;
            stacker.Consume(frame);
            // As with colour files, one frame is finished before the next is loaded, so the
            // comparison with before concerns this file.
            if (!WaitStackerIdle(stacker, kFrameWaitMs))
                Log.push_back(BareName(info.FileName) + rscouldnotkeepup.Text);
        }
        done = i + 1;
        if (loaded && Stacked(stacker) <= before)
            Log.push_back(BareName(info.FileName) + ": " + StatusText(&stacker));
    }
    bool result = false;
    if (WaitStackerIdle(stacker, kFrameWaitMs))
    {
        TStackStatus st;
        stacker.GetStatus(st);
        Log.push_back(platform::Format(rsinstackmono.Text, {st.Stacked, st.Rejected}));
        result = stacker.TakePreview(Result) && Result.Width >= 1;
    }
    EndRun(stopped, done, count, Progress, Log);
    return result;
}

bool StackColorFileList(const std::vector<std::string>& FileNames, const TStackSettings& Settings,
                        const TColorBalance& Balance, TQVFrame& Result, TFilesLog& Log,
                        const std::function<void()>& Tick, TCalibration* Calibration)
{
    TColorFileInfos infos(FileNames.size());
    for (size_t i = 0; i < FileNames.size(); ++i)
    {
        // Stars are measured only for two or more files, as the FWHM serves to choose the
        // reference and a single file needs no choice.
        ReadColorFileInfo(infos[i], FileNames[i], FileNames.size() > 1, Settings.MinStars, false);
        if (Tick)
            Tick();
    }
    // Without a progress callback this run cannot be interrupted; Tick is called while the files
    // are being read, not during the stacking.
    return StackColorFiles(infos, Settings, Balance, false, Result, Log, nullptr, Calibration);
}

} // namespace capture

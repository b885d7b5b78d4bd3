#include "interferogram/engine/IFCore.h"

#include "framework/image/OrvoCalibration.h"
#include "framework/image/OrvoImageLoad.h"
#include "framework/image/OrvoWavefrontGrid.h"
#include "framework/image/OrvoZernike.h"
#include "framework/image/shared/OrvoTypes.h"
#include "interferogram/engine/IFBanding.h"
#include "interferogram/engine/IFCombine.h"
#include "interferogram/engine/IFFFT.h"
#include "interferogram/engine/IFFringeFFT.h"
#include "interferogram/engine/IFPsi.h"
#include "interferogram/engine/IFPupil.h"
#include "interferogram/engine/IFUnwrap.h"
#include "interferogram/engine/IFWavefront.h"
#include "interferogram/model/IFReport.h"
#include "interferogram/model/IFSet.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/LargeBlocks.h"
#include "platform/os/Threads.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <numbers>
#include <system_error>

namespace interferogram
{

namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Banding of a working image, relative to its mean level inside the outline; 0 when nothing
// was subtracted.
double RemoveBandingLevel(TDoubleImage& image, const TIFPupil& pupil)
{
    double columnRms = 0, rowRms = 0;
    if (!RemoveSensorBanding(image, pupil, columnRms, rowRms))
        return 0;
    return std::hypot(columnRms, rowRms) / std::max(MeanInsideCircle(image, pupil), 1e-12);
}

// Unwraps Phase with its contrast as quality; False (Ok False, "unwrapping failed") on failure.
bool UnwrapInto(TIFPhaseResult& phase, const platform::TProgressReport& report)
{
    platform::CheckProgress(report, "Unwrapping", 0.5);
    if (!UnwrapPhase(phase.Phase, phase.Contrast, phase.Mask, phase.Unwrapped, phase.ErrorMask, phase.UnwrapErrors,
                     phase.Residues, phase.Regions))
    {
        phase.Ok = false;
        phase.Error = "unwrapping failed";
        return false;
    }
    return true;
}

// The crop-grid samples of the first unwrapping that the model fit uses.
struct TRefineSamples
{
    TDoubleVector X, Y, Value;
};

TRefineSamples CollectRefineSamples(const TIFPhaseResult& phase, int32_t count)
{
    const int32_t step = std::max(1, int32_t(std::ceil(std::sqrt(float(count) / 40000.0f))));
    const bool hasErrors = !phase.ErrorMask.Empty();
    TRefineSamples s;
    const int32_t h = std::min(phase.Mask.Height(), phase.Unwrapped.Height());
    const int32_t w = std::min(phase.Mask.Width(), phase.Unwrapped.Width());
    for (int32_t r = 0; r < h; r += step)
        for (int32_t c = 0; c < w; c += step)
        {
            if (!phase.Mask[r][c])
                continue;
            if (hasErrors && r < phase.ErrorMask.Height() && c < phase.ErrorMask.Width() && phase.ErrorMask[r][c])
                continue;
            s.X.push_back((c - phase.CenterX) / phase.Radius);
            s.Y.push_back((phase.CenterY - r) / phase.Radius);
            s.Value.push_back(phase.Unwrapped[r][c]);
        }
    return s;
}

// Fits the model and drops outliers (at most two refits); False when a fit fails.
bool FitRefineModel(TRefineSamples& s, int32_t termCount, TDoubleVector& coefs)
{
    if (!framework::FitZernikeTerms(s.X, s.Y, s.Value, termCount, coefs, EngineThreads()))
        return false;
    for (int32_t refit = 0; refit < 2; ++refit)
    {
        // Each residual is its own sum: bands of samples on the engine's threads.
        TDoubleVector residual(s.Value.size());
        ParallelRanges(residual.size(), 0, 4096,
                       [&](size_t begin, size_t end)
                       {
                           for (size_t i = begin; i < end; ++i)
                               residual[i] = std::abs(s.Value[i] - framework::ZernikeSum(coefs, 0, s.X[i], s.Y[i]));
                       });
        const double limit = std::max(std::numbers::pi, 5.9304 * framework::MedianOfDoubles(residual));
        if (std::all_of(residual.begin(), residual.end(), [&](double r) { return r <= limit; }))
            return true; // none dropped
        TRefineSamples kept;
        for (size_t i = 0; i < s.Value.size(); ++i)
            if (residual[i] <= limit)
            {
                kept.X.push_back(s.X[i]);
                kept.Y.push_back(s.Y[i]);
                kept.Value.push_back(s.Value[i]);
            }
        if (kept.Value.size() < 100 || kept.Value.size() == s.Value.size())
            return true;
        s = std::move(kept);
        if (!framework::FitZernikeTerms(s.X, s.Y, s.Value, termCount, coefs, EngineThreads()))
            return false;
    }
    return true;
}

int32_t CountMask(const TByteMask& mask)
{
    int32_t n = 0;
    for (const uint8_t v : mask.Values())
        n += v != 0;
    return n;
}

// Calibrates the plane and appends the outcome to the item's info.
void CalibratePlane(TIFImageItem& item, bool isColour, double exposure, const TOrvoCalibMasters& masters)
{
    // ExtractChannel hands out a copy, so the calibration never changes the loaded image.
    std::string message;
    if (!framework::ApplyCalibration(item.Image, masters, isColour, item.ChannelUsed, item.SaturationLevel, exposure,
                                     message))
        item.Info += ", dark frame NOT used: " + message;
    else if (masters.HasDark && !masters.HasBias && !masters.HasFlat)
        item.Info += ", dark frame subtracted";
    else
        item.Info += ", calibrated (" + masters.Description + ")";
}

// "image not loaded", followed by the loader's own reason when it gave one, so that callers that
// match the prefix still do and the user learns why.
std::string NotLoadedText(const TIFImageItem& item)
{
    return item.Error.empty() ? std::string("image not loaded") : "image not loaded: " + item.Error;
}

std::string FileNameOf(const TIFImageItem& item)
{
    return platform::ExtractFileName(item.File);
}

// The file readers (the RAW decoder's library state above all) are not made for several threads
// at once: AnalyseMeasurement loads its items side by side, and they read one file at a time.
std::mutex& FileReadLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

bool IsWftFile(const std::string& fileName)
{
    const size_t dot = fileName.rfind('.');
    return dot != std::string::npos && platform::SameText(std::string_view(fileName).substr(dot), ".wft");
}

double MeanInsideCircle(const TDoubleImage& image, const TIFPupil& pupil)
{
    if (image.Empty() || !std::isfinite(pupil.CX) || !std::isfinite(pupil.CY) || !std::isfinite(pupil.R))
        return 0;
    const double r2 = pupil.R * pupil.R;
    const int32_t r0 = int32_t(std::clamp(std::floor(pupil.CY - pupil.R), 0.0, double(image.Height())));
    const int32_t r1 = int32_t(std::clamp(std::ceil(pupil.CY + pupil.R), -1.0, double(image.Height() - 1)));
    const int32_t c0 = int32_t(std::clamp(std::floor(pupil.CX - pupil.R), 0.0, double(image.Width())));
    const int32_t c1 = int32_t(std::clamp(std::ceil(pupil.CX + pupil.R), -1.0, double(image.Width() - 1)));
    double sum = 0;
    int64_t count = 0;
    for (int32_t r = r0; r <= r1; ++r)
        for (int32_t c = c0; c <= c1; ++c)
        {
            const double dx = c - pupil.CX, dy = r - pupil.CY;
            if (dx * dx + dy * dy <= r2)
            {
                sum += image[r][c];
                ++count;
            }
        }
    return count > 0 ? sum / double(count) : 0;
}

void ImportWftItem(std::string& error, TIFImageItem& item)
{
    TIFWftData data;
    ImportWftWavefront(error, item.File, 0, 8, data);
    if (!error.empty())
    {
        item.Error = error;
        return;
    }
    const int32_t n = data.Wavefront.GridSize;
    item.Image = std::move(data.Wavefront.Map);
    item.ItemMask = std::move(data.Wavefront.Mask);
    item.SaturationLevel = 1.0;
    item.ChannelUsed = TOrvoChannel::ocLuminance;
    item.Pupil = TIFPupil{};
    item.Pupil.Valid = true;
    item.Pupil.CX = item.Pupil.CY = n / 2.0 - 0.5;
    item.Pupil.R = n / 2.0;
    item.Pupil.Obstruction = data.Obstruction;
    item.Pupil.ObsDX = data.ObstructionX;
    item.Pupil.ObsDY = -data.ObstructionY;
    item.Pupil.Manual = false;
    item.Info = platform::Format("wavefront .wft %d x %d (map %d x %d)", {data.FileWidth, data.FileHeight, n, n});
    item.Info += data.Lambda > 0 ? platform::Format(", lambda %.1f nm", {data.Lambda})
                                 : std::string(", lambda not given - 550 nm assumed");
    if (data.Diameter > 0)
        item.Info += platform::Format(", diameter %.1f mm", {data.Diameter});
    if (data.Obstruction > 0)
        item.Info += platform::Format(", obstruction %.1f %%", {100 * data.Obstruction});
    item.Error.clear();
    item.Loaded = true;
}

void LoadInterferogram(std::string& error, TIFImageItem& item, TOrvoChannel channel, const TOrvoCalibMasters& masters)
{
    error.clear();
    item.Loaded = false;
    item.Image.Clear();
    item.ItemMask.Clear();
    std::unique_lock<std::mutex> reading(FileReadLock());
    if (IsWftFile(item.File))
    {
        ImportWftItem(error, item);
        return;
    }
    bool isColour = false;
    double exposure = 0;
    {
        // The loaded image goes before the lock is released, so that items loaded side by side
        // never hold more than one decoded file at a time.
        framework::TOrvoRawImage img;
        if (!framework::LoadImageFile(item.File, img, error))
        {
            item.Error = error;
            return;
        }
        TOrvoChannel used = channel;
        // The decoded planes are freed as the analysed one is taken: a large picture is held once.
        if (!framework::ExtractChannel(std::move(img), channel, item.Image, used))
        {
            item.Image.Clear();
            error = item.Error = "channel not available";
            return;
        }
        item.SaturationLevel = img.SaturationLevel;
        item.ChannelUsed = used;
        isColour = img.IsColour;
        if (masters.Valid)
            exposure = framework::ImageExposure(item.File);
    }
    reading.unlock();
    item.Info = platform::Format("%d x %d px, %s",
                                 {item.Image.Width(), item.Image.Height(), framework::ChannelName(item.ChannelUsed)});
    if (masters.Valid)
        CalibratePlane(item, isColour, exposure, masters);
    const int32_t hot = framework::RemoveHotPixels(item.Image, 8);
    if (hot > 0)
        item.Info += platform::Format(", %d hot pixels", {hot});
    item.Error.clear();
    item.Loaded = true;
}

void LoadInterferogramDefault(std::string& error, TIFImageItem& item, TOrvoChannel channel)
{
    LoadInterferogram(error, item, channel, TOrvoCalibMasters{});
}

bool WavefrontFromWftItem(const TIFImageItem& item, const TIFOptions& options, TIFPhaseResult& phase,
                          TIFWavefront& wavefront)
{
    phase = TIFPhaseResult{};
    wavefront = TIFWavefront{};
    const TDoubleImage& map = item.Image;
    if (map.Height() < 8 || item.ItemMask.Height() != map.Height() || item.ItemMask.Width() != map.Width())
    {
        phase.Error = "wavefront not loaded";
        return false;
    }
    phase.Ok = true;
    phase.IsImportedWft = true;
    phase.Binning = 1;
    phase.CenterX = item.Pupil.CX;
    phase.CenterY = item.Pupil.CY;
    phase.Radius = item.Pupil.R;
    phase.CarrierFringes = phase.MeanContrast = phase.StepScale = kNaN;
    phase.StepResidual = phase.IntensityNoise = phase.PhaseNoise = kNaN;

    wavefront.GridSize = map.Width();
    wavefront.Map = map.Clone();
    wavefront.Mask = item.ItemMask.Clone();
    wavefront.Notes = "Wavefront imported (.wft) - taken as the wavefront error, without the artificial null and "
                      "the factor of the test.\r\n";
    if (item.Invert)
    {
        // Every sample, also outside the mask, so that a grown map keeps its sign.
        for (double& v : wavefront.Map.Values())
            v = -v;
        wavefront.Inverted = true;
        wavefront.Notes += "Wavefront inverted (manual setting).\r\n";
    }
    if (options.SmoothPx > 0)
        framework::SmoothMaskedMap(wavefront.Map, wavefront.Mask, options.SmoothPx);
    wavefront.TermCount = framework::ZernikeTermsForOrder(std::clamp(options.ZernikeOrder, 2, 14));
    if (!framework::FitZernikeOnMask(wavefront.Map, wavefront.Mask, wavefront.TermCount, wavefront.Coefs,
                                     EngineThreads()))
    {
        phase.Error = "Zernike fit failed";
        phase.Ok = false;
        return false;
    }
    wavefront.Ok = true;
    return true;
}

void RefinePhase(TIFPhaseResult& phase, const TIFOptions& options)
{
    const int32_t count = CountMask(phase.Mask);
    if (count < 100 || phase.Unwrapped.Empty() || !(phase.Radius > 0))
        return;
    TRefineSamples samples = CollectRefineSamples(phase, count);
    TDoubleVector coefs;
    const int32_t termCount = framework::ZernikeTermsForOrder(std::clamp(options.ZernikeOrder, 2, 10));
    if (!FitRefineModel(samples, termCount, coefs))
        return;

    const int32_t h = phase.Mask.Height(), w = phase.Mask.Width();
    TDoubleImage model(h, w, 0.0);
    if (phase.PupilMask.Height() == h && phase.PupilMask.Width() == w)
        // The model is the costliest pass of the refinement (every term at every pupil pixel):
        // rows in bands over the FFT service's threads.
        ParallelRanges(size_t(h), 0, 16,
                       [&](size_t begin, size_t end)
                       {
                           for (auto r = int32_t(begin); r < int32_t(end); ++r)
                               for (int32_t c = 0; c < w; ++c)
                                   if (phase.PupilMask[r][c])
                                       model[r][c] = framework::ZernikeSum(coefs, 0, (c - phase.CenterX) / phase.Radius,
                                                                           (phase.CenterY - r) / phase.Radius);
                       });

    RefineDemodulation(phase, model, options);
    if (!phase.MaskBeforeContrast.Empty())
    {
        phase.Mask = phase.MaskBeforeContrast.Clone();
        RejectLowContrast(phase, phase.PupilMask, options.MinContrastRel);
    }

    TDoubleImage residual;
    TByteMask errorMask;
    int32_t errors = 0, residues = 0, regions = 0;
    if (!UnwrapPhase(phase.Phase, phase.Contrast, phase.Mask, residual, errorMask, errors, residues, regions))
        return;
    const int32_t uh = std::min({h, residual.Height(), phase.Unwrapped.Height()});
    const int32_t uw = std::min({w, residual.Width(), phase.Unwrapped.Width()});
    for (int32_t r = 0; r < uh; ++r)
        for (int32_t c = 0; c < uw; ++c)
            if (phase.Mask[r][c])
                phase.Unwrapped[r][c] = model[r][c] + residual[r][c];
    phase.ErrorMask = std::move(errorMask);
    phase.UnwrapErrors = errors;
}

bool AnalyseInterferogramFFT(TIFImageItem& item, const TIFOptics& optics, const TIFOptions& options,
                             TIFPhaseResult& phase, TIFWavefront& wavefront, const platform::TProgressReport& report)
{
    phase = TIFPhaseResult{};
    wavefront = TIFWavefront{};
    if (!item.Loaded)
    {
        phase.Error = NotLoadedText(item);
        return false;
    }
    if (IsWftFile(item.File))
        return WavefrontFromWftItem(item, options, phase, wavefront);
    if (!item.Pupil.Valid)
    {
        platform::CheckProgress(report, "Pupil", 0.05);
        item.Pupil = DetectPupil(item.Image, optics.ObstructionRatio);
        item.Pupil.Manual = false;
        if (!item.Pupil.Valid)
        {
            phase.Error = "mirror outline not found - enter it manually";
            return false;
        }
    }

    double bandingLevel = 0;
    TDoubleImage banded;
    if (options.RemoveStripes)
    {
        banded = item.Image.Clone();
        bandingLevel = RemoveBandingLevel(banded, item.Pupil);
    }
    const TDoubleImage& working = options.RemoveStripes ? banded : item.Image;

    platform::CheckProgress(report, "FFT", 0.15);
    DemodulateFringes(phase, working, item.Pupil, optics, options, item.SaturationLevel);
    banded.Clear();
    phase.BandingLevel = bandingLevel;

    if (phase.Ok && UnwrapInto(phase, report) && options.Refine)
    {
        platform::CheckProgress(report, "Refinement", 0.6);
        RefinePhase(phase, options);
        if (phase.UnwrapErrors > 0)
            RefinePhase(phase, options);
    }
    // The wavefront step reports "Wavefront" itself; a failed phase keeps its own error.
    return phase.Ok && WavefrontFromPhase(item, optics, options, phase, wavefront, report);
}

void GroupPsiItems(std::vector<std::vector<int32_t>>& groups, const TIFImageItems& items)
{
    groups.clear();
    std::vector<int32_t> numbers;
    for (size_t i = 0; i < items.size(); ++i)
    {
        if (!items[i].Enabled || IsWftFile(items[i].File))
            continue;
        const auto found = std::find(numbers.begin(), numbers.end(), items[i].Group);
        if (found == numbers.end())
        {
            numbers.push_back(items[i].Group);
            groups.emplace_back();
            groups.back().push_back(int32_t(i));
        }
        else
            groups[size_t(found - numbers.begin())].push_back(int32_t(i));
    }
}

namespace
{

// The common outline of a series and the largest distance between the frames' own outlines.
bool FindSeriesOutline(const TIFImageItem& first, const std::vector<const TDoubleImage*>& frames,
                       const TIFOptics& optics, TIFPupil& outline, double& shift,
                       const platform::TProgressReport& report)
{
    platform::CheckProgress(report, "Pupil", 0.05);
    if (first.Pupil.Valid && first.Pupil.Manual)
        outline = first.Pupil;
    else
    {
        const TDoubleImage& f0 = *frames[0];
        TDoubleImage mean(f0.Height(), f0.Width(), 0.0);
        const double weight = 1.0 / double(frames.size());
        for (const TDoubleImage* frame : frames)
        {
            const auto src = frame->Values();
            auto dst = mean.Values();
            for (size_t i = 0; i < dst.size(); ++i)
                dst[i] += src[i] * weight;
        }
        outline = DetectPupil(mean, optics.ObstructionRatio);
        outline.Manual = false;
    }
    if (!outline.Valid)
        return false;

    std::vector<std::pair<double, double>> centres;
    const size_t n = frames.size();
    for (size_t k = 0; k < n; ++k)
    {
        platform::CheckProgress(report, "Frame registration", 0.05 + 0.1 * double(k + 1) / double(n));
        const TIFPupil fit = TrackPupilInFrame(*frames[k], outline);
        if (fit.Valid && std::abs(fit.R - outline.R) < 0.1 * outline.R)
            centres.emplace_back(fit.CX, fit.CY);
    }
    shift = 0;
    for (size_t i = 0; i < centres.size(); ++i)
        for (size_t j = i + 1; j < centres.size(); ++j)
            shift =
                std::max(shift, std::hypot(centres[i].first - centres[j].first, centres[i].second - centres[j].second));
    return true;
}

} // namespace

bool AnalyseInterferogramPSI(TIFImageItems& items, const std::vector<int32_t>& indices, const TIFOptics& optics,
                             const TIFOptions& options, TIFPhaseResult& phase, TIFWavefront& wavefront,
                             const platform::TProgressReport& report)
{
    phase = TIFPhaseResult{};
    wavefront = TIFWavefront{};
    phase.IsPSI = true;
    phase.FrameCount = int32_t(indices.size());
    if (indices.size() < 3)
    {
        phase.Error = "PSI needs at least 3 frames (used interferograms)";
        return false;
    }
    std::vector<const TDoubleImage*> frames;
    TDoubleVector steps;
    for (const int32_t index : indices)
    {
        const TIFImageItem& item = items[size_t(index)];
        if (!item.Loaded)
        {
            phase.Error = FileNameOf(item) + ": " + NotLoadedText(item);
            return false;
        }
        frames.push_back(&item.Image);
        steps.push_back(item.PsiStepDeg);
    }
    for (const TDoubleImage* frame : frames)
        if (frame->Width() != frames[0]->Width() || frame->Height() != frames[0]->Height())
        {
            phase.Error = "the PSI frames differ in size";
            return false;
        }

    TIFImageItem& first = items[size_t(indices[0])];
    TIFPupil outline;
    double shift = 0;
    if (!FindSeriesOutline(first, frames, optics, outline, shift, report))
    {
        phase.Error = "mirror outline not found - enter it manually";
        return false;
    }
    for (size_t k = 0; k < indices.size(); ++k)
    {
        TIFImageItem& item = items[size_t(indices[k])];
        if (k == 0 || !item.Pupil.Manual)
            item.Pupil = outline;
    }

    // Banding is removed from copies: the loaded planes stay as loaded.
    std::vector<TDoubleImage> copies;
    double bandingLevel = 0;
    if (options.RemoveStripes)
        for (const TDoubleImage* frame : frames)
        {
            copies.push_back(frame->Clone());
            bandingLevel = std::max(bandingLevel, RemoveBandingLevel(copies.back(), outline));
        }
    else
        for (const TDoubleImage* frame : frames)
            copies.push_back(frame->Clone());

    platform::CheckProgress(report, "PSI phase", 0.2);
    AnalysePSI(phase, copies, steps, outline, optics, options, first.SaturationLevel);
    copies.clear();
    phase.IsPSI = true;
    phase.FrameCount = int32_t(indices.size());
    phase.FrameShift = shift;
    phase.BandingLevel = bandingLevel;
    if (!phase.Ok)
        return false;
    if (!UnwrapInto(phase, report))
        return false;
    return WavefrontFromPhase(first, optics, options, phase, wavefront, report);
}

void FinalOpticsResult(const TIFResult& result, const TIFOptics& optics, TOpticsResult& opticsResult)
{
    opticsResult = TOpticsResult{};
    if (result.Ok)
        ComputeOpticsResult(optics.WavelengthNm, result.EvalMap, result.Wavefront.Mask, opticsResult);
}

namespace
{

// Image pixels that the items analysed side by side may hold together: an analysis keeps
// several arrays of its crop grid, so 24-megapixel items are analysed one at a time, with all the
// engine's threads (five at once would need far more than the 3 GB that five such items may
// take), while small items run side by side.
constexpr int64_t kSideBySidePixels = int64_t(24) << 20;

// Runs a job for each item of a list side by side on `workers` worker threads, which take the
// items in order, each item with `threads` / `workers` of the engine's threads. The results are
// those of the jobs one after the other with that share.
// The caller's report is called on the caller's thread only: a worker's report waits there for
// its answer, so a stop asked for at a report takes effect at that very point, and the other items
// stop at their next report. An exception in one item (the stop included) stops the others at
// their next report and is raised again here once all have ended. A report text, when given,
// turns each report of an item into what the caller's report receives. With `eachAllThreads` every
// item keeps all `threads` (the machine is shared by the items' serial steps alone): the
// transforms and passes then split their work exactly as they do one item at a time, so the
// figures are those of the items one after the other on all threads, to the last bit.
class TSideBySideItems
{
public:
    // Analyses one item, reporting through the report it is given.
    using TItemJob = std::function<void(size_t, const platform::TProgressReport&)>;
    using TReportText = std::function<void(size_t item, std::string& phase, double& fraction)>;

    TSideBySideItems(const std::vector<size_t>& work, int32_t workers, int32_t threads, TItemJob job,
                     TReportText text = nullptr, bool eachAllThreads = false)
        : work_(work), workers_(std::max(workers, 1)), threads_(threads), eachAllThreads_(eachAllThreads),
          job_(std::move(job)), text_(std::move(text))
    {
    }

    // False when no worker could be started; nothing was run then. The workers' reports reach
    // `report` here.
    bool Run(const platform::TProgressReport& report);

private:
    struct TReport
    {
        std::string Phase;
        double Fraction = 0;
        size_t Item = 0;
        bool Answered = false;
        bool Stop = false;
    };

    void Worker();
    int32_t ShareOf(size_t k) const;
    bool Relay(size_t item, const std::string& phase, double fraction);
    void Fail(std::exception_ptr failure);
    void AnswerReports(const platform::TProgressReport& outer);

    const std::vector<size_t>& work_;
    int32_t workers_;
    int32_t threads_;
    bool eachAllThreads_;
    TItemJob job_;
    TReportText text_;
    std::atomic<size_t> next_{0};
    std::atomic<bool> stop_{false};

    std::mutex lock_;
    std::condition_variable callerWakes_, workersWake_;
    std::deque<TReport*> reports_;
    int32_t running_ = 0;
    std::exception_ptr failure_;
};

void TSideBySideItems::Fail(std::exception_ptr failure)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!failure_)
        failure_ = failure;
    stop_ = true;
    workersWake_.notify_all();
}

bool TSideBySideItems::Relay(size_t item, const std::string& phase, double fraction)
{
    TReport report{phase, fraction, item};
    if (text_)
        text_(report.Item, report.Phase, report.Fraction);
    std::unique_lock<std::mutex> hold(lock_);
    if (stop_)
        return true;
    reports_.push_back(&report);
    callerWakes_.notify_one();
    workersWake_.wait(hold, [&] { return report.Answered; });
    return report.Stop;
}

// The threads of the k-th item of the list. The items are taken in order, so with n items on W
// workers the last n mod W run after the others, alone: they share all the threads among them
// rather than leaving the threads of the idle workers unused. The share depends on the item's
// place alone, never on timing, so the same list always gives the same figures.
int32_t TSideBySideItems::ShareOf(size_t k) const
{
    if (eachAllThreads_)
        return threads_;
    const size_t n = work_.size(), w = size_t(workers_);
    const size_t last = n % w;
    const size_t sharing = last > 0 && k >= n - last ? last : w;
    return std::max(threads_ / int32_t(sharing), 1);
}

void TSideBySideItems::Worker()
{
    try
    {
        for (size_t k = next_++; k < work_.size() && !stop_; k = next_++)
        {
            TEngineThreadBudget budget(ShareOf(k));
            const size_t item = work_[k];
            job_(item,
                 [this, item](const std::string& phase, double fraction) { return Relay(item, phase, fraction); });
        }
    }
    catch (...)
    {
        Fail(std::current_exception());
    }
    std::lock_guard<std::mutex> hold(lock_);
    --running_;
    callerWakes_.notify_one();
}

// The caller's loop: answers the workers' reports through the caller's report until all workers
// ended.
void TSideBySideItems::AnswerReports(const platform::TProgressReport& outer)
{
    std::unique_lock<std::mutex> hold(lock_);
    for (;;)
    {
        callerWakes_.wait(hold, [&] { return !reports_.empty() || running_ == 0; });
        if (reports_.empty())
            return;
        TReport* report = reports_.front();
        reports_.pop_front();
        bool stop = stop_;
        if (!stop && outer)
        {
            hold.unlock();
            try
            {
                stop = outer(report->Phase, report->Fraction);
            }
            catch (...)
            {
                hold.lock();
                if (!failure_)
                    failure_ = std::current_exception();
                stop = true;
                hold.unlock();
            }
            hold.lock();
        }
        if (stop)
        {
            if (!failure_)
                failure_ = std::make_exception_ptr(EIFStopped());
            stop_ = true;
        }
        report->Stop = stop;
        report->Answered = true;
        workersWake_.notify_all();
    }
}

bool TSideBySideItems::Run(const platform::TProgressReport& report)
{
    // Workers report through the relay to the caller's report. The caller answers the reports
    // (member 0) while the workers, on kept threads, take the items.
    running_ = workers_;
    try
    {
        platform::RunConcurrently(workers_ + 1, [&](int member) { member == 0 ? AnswerReports(report) : Worker(); });
    }
    catch (const std::system_error&)
    {
        return false;
    }
    if (failure_)
        std::rethrow_exception(failure_);
    return true;
}

// Runs a job on the caller's thread with its reports turned by `text` before they reach `report`.
void RunWithReportText(size_t item, const TSideBySideItems::TItemJob& job, const platform::TProgressReport& report,
                       const TSideBySideItems::TReportText& text)
{
    if (!text)
        return job(item, report);
    job(item,
        [&](const std::string& phase, double fraction)
        {
            std::string shown = phase;
            text(item, shown, fraction);
            return report && report(shown, fraction);
        });
}

// The Fourier items are independent of each other: the items of the list are all loaded, side by
// side, and then analysed side by side, as many at once as the engine has threads and their
// pixels allow (one at a time on one thread, or when no worker can start).
void LoadAndAnalyseFourierItems(const TIFImageItems& items, const std::vector<size_t>& work,
                                const TSideBySideItems::TItemJob& load, const TSideBySideItems::TItemJob& analyse,
                                const platform::TProgressReport& report,
                                const TSideBySideItems::TReportText& text = nullptr, bool eachAllThreads = false)
{
    const int32_t threads = EngineThreads();
    const auto sideBySide = [&](int32_t workers, const TSideBySideItems::TItemJob& job)
    {
        if (workers < 2 || !TSideBySideItems(work, workers, threads, job, text, eachAllThreads).Run(report))
            for (const size_t i : work)
                RunWithReportText(i, job, report, text);
    };
    sideBySide(std::min(int32_t(work.size()), threads), load);
    int64_t largest = 1;
    for (const size_t i : work)
        largest = std::max(largest, int64_t(items[i].Image.Width()) * items[i].Image.Height());
    const auto fit = int32_t(std::clamp<int64_t>(kSideBySidePixels / largest, 1, threads));
    sideBySide(std::min({int32_t(work.size()), threads, fit}), analyse);
}

} // namespace

namespace
{

// The reports of one step of a window's run, passed on to the run's report: its text before the
// phase, its position mapped to the step's share of the run.
platform::TProgressReport RunStepReports(const platform::TProgressReport& outer, std::string prefix, double base,
                                         double scale)
{
    if (!outer)
        return {};
    return [outer, prefix = std::move(prefix), base, scale](const std::string& phase, double fraction)
    { return outer(prefix + phase, base + scale * (std::isfinite(fraction) ? fraction : 0.0)); };
}

void LoadForRun(TIFImageItem& item, const TIFMeasurement& measurement, const TIFRun& run)
{
    if (!item.Loaded)
    {
        // A load failure shows as the analysis' report of the missing image.
        std::string loadError;
        LoadInterferogram(loadError, item, measurement.Options.Channel, run.Masters);
    }
}

void ClearItem(TIFRun& run, size_t i)
{
    run.Phases[i] = TIFPhaseResult();
    run.Wavefronts[i] = TIFWavefront();
}

enum class TStepEnd : uint8_t
{
    Ended,
    Failed,
    Stopped
};

// Runs one step of a run's item: a stop or an error clears the item, an error's text stays with
// it. Touches nothing of the run but the item, so items may run their steps side by side.
TStepEnd GuardItemStep(TIFRun& run, size_t index, const std::function<void()>& step)
{
    try
    {
        step();
        return TStepEnd::Ended;
    }
    catch (const EIFStopped&)
    {
        ClearItem(run, index);
        return TStepEnd::Stopped;
    }
    catch (const std::exception& e)
    {
        ClearItem(run, index);
        run.Phases[index].Error = e.what();
        return TStepEnd::Failed;
    }
}

// Runs one step of a run: a stop ends the run and clears the item, any other error stays with it.
// True when the step ended without a raise.
bool RunItemStep(TIFRun& run, size_t index, const std::function<void()>& step)
{
    const TStepEnd end = GuardItemStep(run, index, step);
    if (end == TStepEnd::Stopped)
        run.Stopped = true;
    return end == TStepEnd::Ended;
}

// The Fourier analysis of a loaded item of a run; false, with the phase's error, when it failed.
bool AnalyseRunItem(TIFMeasurement& measurement, TIFRun& run, size_t i, const platform::TProgressReport& report)
{
    ClearItem(run, i);
    if (AnalyseInterferogramFFT(measurement.Items[i], measurement.Optics, measurement.Options, run.Phases[i],
                                run.Wavefronts[i], report))
        return true;
    run.Wavefronts[i].Ok = false;
    if (run.Phases[i].Error.empty())
        run.Phases[i].Error = "analysis failed";
    return false;
}

std::string RunItemPrefix(int32_t done, int32_t count, const TIFImageItem& item)
{
    return platform::Format("Interferogram %d of %d (%s): ", {done + 1, count, FileNameOf(item)});
}

// The changed Fourier items of a run side by side, loaded first and then analysed, each with all
// the engine's threads: each item ends as it would one after the other. Each report keeps its
// item's text and share of the progress, so the run's report sees the items' reports interleaved.
void RunFourierItemsSideBySide(TIFMeasurement& measurement, TIFRun& run, const std::vector<size_t>& work)
{
    TIFImageItems& items = measurement.Items;
    const int32_t count = int32_t(work.size());
    std::vector<std::string> prefixes(items.size());
    std::vector<double> bases(items.size(), 0.0);
    for (size_t k = 0; k < work.size(); ++k)
    {
        prefixes[work[k]] = RunItemPrefix(int32_t(k), count, items[work[k]]);
        bases[work[k]] = double(k) / count;
    }
    const double scale = 1.0 / count;
    const auto text = [&](size_t i, std::string& phase, double& fraction)
    {
        phase = prefixes[i] + phase;
        fraction = bases[i] + scale * (std::isfinite(fraction) ? fraction : 0.0);
    };
    // Written by the item's own worker only, read after all have ended.
    enum class TEnd : uint8_t
    {
        NotRun,
        Loaded,
        Analysed,
        Failed,
        Stopped
    };
    std::vector<TEnd> ends(items.size(), TEnd::NotRun);
    const auto load = [&](size_t i, const platform::TProgressReport&)
    {
        const TStepEnd end = GuardItemStep(run, i, [&] { LoadForRun(items[i], measurement, run); });
        ends[i] = end == TStepEnd::Ended ? TEnd::Loaded : end == TStepEnd::Failed ? TEnd::Failed : TEnd::Stopped;
    };
    const auto analyse = [&](size_t i, const platform::TProgressReport& report)
    {
        if (ends[i] != TEnd::Loaded)
            return;
        bool analysed = false;
        const TStepEnd end = GuardItemStep(run, i, [&] { analysed = AnalyseRunItem(measurement, run, i, report); });
        ends[i] = end == TStepEnd::Stopped ? TEnd::Stopped : analysed ? TEnd::Analysed : TEnd::Failed;
    };
    try
    {
        LoadAndAnalyseFourierItems(items, work, load, analyse, run.Progress, text, true);
    }
    catch (const EIFStopped&)
    {
        run.Stopped = true;
    }
    for (const size_t i : work)
        switch (ends[i])
        {
        case TEnd::Failed:
            ++run.Failed;
            run.Changed[i] = false;
            break;
        case TEnd::Analysed:
            run.Changed[i] = false;
            break;
        case TEnd::Stopped:
            run.Stopped = true;
            break;
        default: // left unanalysed by a stop: its previous results are kept
            break;
        }
}

void RunFourierItems(TIFMeasurement& measurement, TIFRun& run)
{
    TIFImageItems& items = measurement.Items;
    std::vector<size_t> work;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].Enabled && run.Changed[i])
            work.push_back(i);
    if (run.ItemsSideBySide && work.size() > 1)
        return RunFourierItemsSideBySide(measurement, run, work);
    const auto count = int32_t(work.size());
    const int32_t n = std::max(count, 1);
    int32_t done = 0;
    for (size_t i = 0; i < items.size() && !run.Stopped; ++i)
    {
        TIFImageItem& item = items[i];
        if (!item.Enabled || !run.Changed[i])
            continue;
        const platform::TProgressReport reports =
            RunStepReports(run.Progress, RunItemPrefix(done, count, item), double(done) / n, 1.0 / n);
        ++done;
        const bool ended = RunItemStep(run, i,
                                       [&]
                                       {
                                           LoadForRun(item, measurement, run);
                                           if (!AnalyseRunItem(measurement, run, i, reports))
                                               ++run.Failed;
                                       });
        if (!ended && !run.Stopped)
            ++run.Failed;
        if (!run.Stopped)
            run.Changed[i] = false;
    }
}

void RunPsiSeries(TIFMeasurement& measurement, TIFRun& run)
{
    TIFImageItems& items = measurement.Items;
    for (size_t i = 0; i < items.size(); ++i)
    {
        ClearItem(run, i);
        run.Changed[i] = false;
    }
    const auto stop = [&]
    {
        if (run.Stopped)
            run.Changed.assign(items.size(), true);
    };
    std::vector<std::vector<int32_t>> series;
    GroupPsiItems(series, items);
    const int32_t s = int32_t(series.size());
    std::string prefix;
    double base = 0, scale = 1;
    for (int32_t k = 0; k < s && !run.Stopped; ++k)
    {
        const auto& frames = series[size_t(k)];
        const size_t h = size_t(frames[0]);
        base = double(k) / s;
        scale = 1.0 / s;
        prefix = platform::Format("PSI series %d of %d (%d frames): ", {k + 1, s, int32_t(frames.size())});
        const platform::TProgressReport reports = RunStepReports(run.Progress, prefix, base, scale);
        RunItemStep(run, h,
                    [&]
                    {
                        for (const int32_t f : frames)
                            LoadForRun(items[size_t(f)], measurement, run);
                        ClearItem(run, h);
                        if (!AnalyseInterferogramPSI(items, frames, measurement.Optics, measurement.Options,
                                                     run.Phases[h], run.Wavefronts[h], reports))
                        {
                            run.Wavefronts[h].Ok = false;
                            if (run.Phases[h].Error.empty())
                                run.Phases[h].Error = "PSI analysis failed";
                        }
                    });
        stop();
    }
    // Imported wavefronts join the series with the last series' share of the progress.
    const platform::TProgressReport reports = RunStepReports(run.Progress, prefix, base, scale);
    for (size_t i = 0; i < items.size() && !run.Stopped; ++i)
    {
        TIFImageItem& item = items[i];
        if (!item.Enabled || !IsWftFile(item.File))
            continue;
        RunItemStep(run, i,
                    [&]
                    {
                        LoadForRun(item, measurement, run);
                        AnalyseInterferogramFFT(item, measurement.Optics, measurement.Options, run.Phases[i],
                                                run.Wavefronts[i], reports);
                    });
        stop();
    }
}

} // namespace

void CombineAnalysedItems(const TIFMeasurement& measurement, const TIFPhaseResults& phases,
                          const std::vector<TIFWavefront>& wavefronts, const std::vector<bool>& changed,
                          TIFResult& result, TOpticsResult& optics)
{
    std::vector<TIFWavefront> copies(wavefronts);
    for (size_t i = 0; i < copies.size(); ++i)
        if (i >= measurement.Items.size() || !measurement.Items[i].Enabled || (i < changed.size() && changed[i]))
            copies[i].Ok = false;
    result = TIFResult();
    CombineWavefronts(result, measurement.Items, phases, copies, measurement.Optics, measurement.Options);
    optics = TOpticsResult();
    if (result.Ok)
        FinalOpticsResult(result, measurement.Optics, optics);
    // The analysis is over: the planes it dropped are kept for the next, lent to the system.
    platform::OfferCachedLargeBlocks();
}

void AnalyseMeasurement(TIFMeasurement& measurement, TIFRun& run)
{
    const size_t n = measurement.Items.size();
    run.Changed.resize(n, true);
    run.Phases.resize(n);
    run.Wavefronts.resize(n);
    run.Stopped = false;
    run.Failed = 0;
    if (measurement.Options.Method == TIFMethod::imPSI)
        RunPsiSeries(measurement, run);
    else
        RunFourierItems(measurement, run);
    if (!run.Stopped)
        CombineAnalysedItems(measurement, run.Phases, run.Wavefronts, run.Changed, run.Result, run.Optics);
}

void AnalyseMeasurement(std::string& error, TIFMeasurement& measurement, TIFPhaseResults& phases,
                        std::vector<TIFWavefront>& wavefronts, TIFResult& result, TOpticsResult& optics,
                        const platform::TProgressReport& report)
{
    // The planes the evaluation makes and drops are kept for reuse; after it, their memory is
    // the system's again whenever it needs it.
    struct TOfferBlocks
    {
        ~TOfferBlocks() { platform::OfferCachedLargeBlocks(); }
    } offerBlocks;
    error.clear();
    result = TIFResult{};
    optics = TOpticsResult{};
    TIFImageItems& items = measurement.Items;
    phases.clear();
    phases.resize(items.size());
    wavefronts.clear();
    wavefronts.resize(items.size());

    TOrvoCalibMasters noMasters;
    if (measurement.Dark.Enabled)
    {
        error = PrepareCalibration(measurement);
        if (!error.empty())
            return;
    }
    const TOrvoCalibMasters& masters = measurement.Dark.Enabled ? measurement.Dark.Masters : noMasters;

    const auto load = [&](size_t i, const platform::TProgressReport&)
    {
        if (items[i].Enabled && !items[i].Loaded)
        {
            std::string loadError;
            LoadInterferogram(loadError, items[i], measurement.Options.Channel, masters);
            if (!items[i].Loaded)
                phases[i].Error = "not loaded: " + items[i].Error;
        }
    };
    const TIFOptics& opt = measurement.Optics;
    const TIFOptions& options = measurement.Options;
    const auto analyseFFT = [&](size_t i, bool wftOnly, const platform::TProgressReport& itemReport)
    {
        if (items[i].Enabled && items[i].Loaded && (!wftOnly || IsWftFile(items[i].File)))
            AnalyseInterferogramFFT(items[i], opt, options, phases[i], wavefronts[i], itemReport);
    };

    if (options.Method == TIFMethod::imPSI)
    {
        for (size_t i = 0; i < items.size(); ++i)
            load(i, report);
        std::vector<std::vector<int32_t>> groups;
        GroupPsiItems(groups, items);
        for (const auto& group : groups)
            if (group.size() >= 3)
            {
                const size_t head = size_t(group[0]);
                AnalyseInterferogramPSI(items, group, opt, options, phases[head], wavefronts[head], report);
            }
        for (size_t i = 0; i < items.size(); ++i)
            analyseFFT(i, true, report);
    }
    else
    {
        std::vector<size_t> enabled;
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].Enabled)
                enabled.push_back(i);
        LoadAndAnalyseFourierItems(
            items, enabled, load,
            [&](size_t i, const platform::TProgressReport& itemReport) { analyseFFT(i, false, itemReport); }, report);
    }

    std::vector<TIFWavefront> copies(wavefronts);
    for (size_t i = 0; i < items.size(); ++i)
        if (!items[i].Enabled)
            copies[i].Ok = false;
    TOpticsResult evalOptics;
    CombineWavefronts(result, items, phases, copies, opt, options, &evalOptics);
    copies.clear();

    if (!result.Ok)
    {
        error = "no interferogram could be analysed";
        for (size_t i = 0; i < phases.size(); ++i)
            if (!phases[i].Error.empty())
            {
                error += " - " + FileNameOf(items[i]) + ": " + phases[i].Error;
                break;
            }
        return;
    }
    // The assessment computed the optics figures of the evaluated map, with the wavelength
    // and mask that FinalOpticsResult takes.
    optics = std::move(evalOptics);
}

} // namespace interferogram

/*
 * Turns a list of Shack-Hartmann pictures and a calibration source into one wavefront result, and
 * stores that setup as INI text. EvaluateMeasurement drives the path: build or reuse the
 * reference, load and evaluate the enabled pictures, collect the good evaluations, compute the
 * result, then add notes on pictures left out. The TSHMeasurement passed along is also the cache:
 * it holds decoded pixels, dark masters and evaluations, reused while the Loaded and MastersReady
 * flags stand. A change of the dark settings therefore needs InvalidateDarkFrame before the next
 * load. Loading and reference steps report a failure as text, empty on success, while a stop
 * requested through the progress report travels as an exception.
 */
#include "shartman/engine/SHSet.h"

#include "framework/image/OrvoImageLoad.h"
#include "framework/runtime/OrvoPlatform.h"
#include "interferogram/model/IFSet.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "platform/os/Parallel.h"
#include "shartman/engine/SHMeasure.h"
#include "shartman/engine/SHPupil.h"

#include <algorithm>

namespace shartman
{

namespace
{

std::function<void(const std::string&)>& LoadHook()
{
    // Being local to the function, the hook is constructed on first use, so it exists even when
    // another static initialiser calls in early.
    static std::function<void(const std::string&)> hook;
    return hook;
}

// The image note of a loaded file. The shared loader puts the format before a FITS header's own
// description, which begins with the format already ("FITS FITS: 640 x 640 px"): named once here.
std::string ImageNote(const std::string& loaderInfo)
{
    // The first five characters, one "FITS" and its blank, are cut: "FITS FITS: 640 x 640 px"
    // becomes "FITS: 640 x 640 px". Notes that do not start with the doubled word pass unchanged.
    const std::string twice = "FITS FITS: ";
    return loaderInfo.rfind(twice, 0) == 0 ? loaderInfo.substr(5) : loaderInfo;
}

// SizeAgainstReference of the size the file's header declares; empty when it fits or when the
// header cannot be read (the load then names the fault).
std::string HeaderSizeAgainstReference(const std::string& fileName, const TSHReference& ref)
{
    int64_t width = 0, height = 0;
    std::string error;
    // A width below 1 means the reference has no known picture size; nothing can be compared then,
    // so the file is not even opened.
    if (ref.ImageWidth < 1 || !framework::ReadImageSize(fileName, width, height, error))
        return {};
    return SizeAgainstReference(width, height, ref);
}

// The same against the reference image's header, before any reference is built: what a set's
// pictures are checked against when they are loaded. Empty without a reference image.
std::string HeaderSizeAgainstReferenceImage(const TSHMeasurement& m, const std::string& fileName)
{
    int64_t width = 0, height = 0;
    std::string error;
    if (m.CalSource != TSHCalSource::csImage || m.RefImageFile.empty() ||
        !framework::ReadImageSize(m.RefImageFile, width, height, error))
        return {};
    // Only the two sizes are filled in, which is enough for the comparison; this object must not
    // be used as a reference for measuring.
    TSHReference sized;
    sized.ImageWidth = int32_t(width);
    sized.ImageHeight = int32_t(height);
    return HeaderSizeAgainstReference(fileName, sized);
}

// AddUnevaluatedNotes compares the whole reliability text with this line, so it has to stay
// identical, character for character, to the text the grading writes; otherwise the praise would
// remain next to a complaint about unused images.
const std::string kEnoughText = "- enough lenslets, several images, consistent results";
const std::string kReferenceStage = "Building the reference";
const std::string kSpotsStage = "Measuring the spots";
const std::string kAnalysisStage = "Analysing";

} // namespace

// The hook runs at the start of each LoadSHImage call, before the file is opened. Passing an empty
// function switches it off, since LoadSHImage tests it before calling.
void SetSHImageLoadHook(std::function<void(const std::string&)> hook)
{
    LoadHook() = std::move(hook);
}

// LoadSHSetFile calls this first, so a set that fails to load leaves defaults behind and not the
// previous measurement. Cached pixels, masters and evaluations go with the lists they belong to.
void InitMeasurement(TSHMeasurement& m)
{
    m.Title.clear();
    m.Sensor = DefaultSensor();
    m.System = DefaultSystem();
    m.Options = DefaultOptions();
    m.CalSource = TSHCalSource::csImage;
    m.RefImageFile.clear();
    m.CalFile.clear();
    m.ValueWarning.clear();
    m.Dark = TSHDarkFrame{};
    m.Images.clear();
}

int32_t EnabledImageCount(const TSHMeasurement& m)
{
    int32_t n = 0;
    for (const TSHImageItem& i : m.Images)
        n += i.Enabled ? 1 : 0;
    return n;
}

// Decodes one file, takes one channel, applies the masters that are present and removes hot
// pixels, in that order. The outputs are emptied first, and a failure after decoding clears the
// image again, so a caller never gets half-processed pixels along with an error. The info text
// grows with each step that really took place.
bool LoadSHImage(const std::string& fileName, framework::TOrvoChannel channel,
                 const framework::TOrvoCalibMasters& masters, TDoubleImage& image, double& saturationLevel,
                 std::string& info, std::string& error)
{
    image.Clear();
    saturationLevel = 0;
    info.clear();
    error.clear();
    if (LoadHook())
        LoadHook()(fileName);
    framework::TOrvoRawImage raw;
    if (!framework::LoadImageFile(fileName, raw, error))
        return false;
    // Starts as the requested channel and is handed to the extraction to be updated; the note and
    // the calibration below use this value and not the request.
    framework::TOrvoChannel used = channel;
    if (!framework::ExtractChannel(raw, channel, image, used) || image.Empty())
    {
        image.Clear();
        error = "No image data.";
        return false;
    }
    saturationLevel = raw.SaturationLevel;
    info = ImageNote(raw.Info);
    if (raw.IsColour)
        info += ", channel " + framework::ChannelName(used);
    // Without any master the calibration is skipped entirely, which is how LoadSHImageUncalibrated
    // gets plain pixels through the same path.
    if (masters.HasDark || masters.HasBias || masters.HasFlat)
    {
        std::string msg;
        if (!framework::ApplyCalibration(image, masters, raw.IsColour, used, saturationLevel,
                                         framework::CalibFrameExposure(fileName), msg))
        {
            image.Clear();
            error = "Dark frame: " + msg + ".";
            return false;
        }
        // A dark frame alone gets the short note; as soon as bias or flat takes part, the masters'
        // own description is shown.
        if (masters.HasDark && !masters.HasBias && !masters.HasFlat)
            info += ", dark subtracted";
        else
            info += ", calibrated (" + masters.Description + ")";
    }
    // Done after the calibration, so the search sees the corrected pixel values and what the dark
    // frame already took out is not counted.
    const int32_t hot = framework::RemoveHotPixels(image, 8);
    if (hot > 0)
        info += ", " + std::to_string(hot) + " hot pixels";
    return true;
}

bool LoadSHImageUncalibrated(const std::string& fileName, framework::TOrvoChannel channel, TDoubleImage& image,
                             double& saturationLevel, std::string& info, std::string& error)
{
    return LoadSHImage(fileName, channel, framework::TOrvoCalibMasters{}, image, saturationLevel, info, error);
}

// Builds the masters on the first call and afterwards only repeats the stored outcome. Returns
// empty when the dark frame is switched off or ready, otherwise the error text.
std::string PrepareDarkFrame(TSHMeasurement& m)
{
    TSHDarkFrame& d = m.Dark;
    if (!d.Enabled)
        return {};
    if (!d.MastersReady)
    {
        d.Error.clear();
        const framework::TOrvoCalibFiles files = framework::BuildCalibFiles(d.FileName, d.Files);
        if (framework::CalibFileCount(files) > 0)
        {
            std::string message;
            try
            {
                // An exception from building the masters is turned into the same message text as
                // an ordinary failure, so callers have one kind of error to handle.
                framework::UpdateCalibMasters(files, d.Masters, message);
            }
            catch (const std::exception& e)
            {
                message = platform::ExceptionMessage(e);
            }
            if (!message.empty())
                d.Error = "Dark frame: " + message;
        }
        else
        {
            d.Masters = framework::TOrvoCalibMasters{};
            d.Error = "Dark frame: choose the file.";
        }
        // Set after a failure too: a set of 50 pictures then meets the stored error 50 times
        // without reading the calibration files again. Only InvalidateDarkFrame brings about a new
        // attempt.
        d.MastersReady = true;
    }
    return d.Error;
}

// Has to follow a change of the dark files or of their use. The pictures are dropped as well
// because their pixels already have the old masters applied, and applying new ones on top would
// correct them twice.
void InvalidateDarkFrame(TSHMeasurement& m)
{
    m.Dark.MastersReady = false;
    m.Dark.Masters = framework::TOrvoCalibMasters{};
    m.Dark.Error.clear();
    for (TSHImageItem& i : m.Images)
    {
        i.Loaded = false;
        i.Image.Clear();
    }
}

// Gives the caller its own copy of the masters, which stays usable after a later
// InvalidateDarkFrame. With an error or a disabled dark frame the copy is empty.
void GetDarkMasters(framework::TOrvoCalibMasters& masters, TSHMeasurement& m, std::string& error)
{
    masters = framework::TOrvoCalibMasters{};
    error = PrepareDarkFrame(m);
    if (error.empty() && m.Dark.Enabled)
        masters = framework::TOrvoCalibMasters(m.Dark.Masters);
}

// Loads a picture at most once: the Loaded flag makes later calls return at once with the pixels
// kept in the item. A failure leaves the flag unset, so the next call tries again. The error is
// both returned and stored in the item.
std::string EnsureImageLoaded(TSHMeasurement& m, int32_t index)
{
    // The sign is tested before the cast, as a negative index would turn into a huge size_t.
    if (index < 0 || size_t(index) >= m.Images.size())
        return "No such image.";
    TSHImageItem& item = m.Images[size_t(index)];
    if (item.Loaded)
        return {};
    item.Error.clear();
    std::string error = PrepareDarkFrame(m);
    // A picture of another size than the reference image cannot be measured: it is refused from
    // the headers, as a large one would cost gigabytes to decode for nothing.
    if (error.empty())
        error = HeaderSizeAgainstReferenceImage(m, item.FileName);
    if (error.empty())
    {
        const framework::TOrvoCalibMasters none;
        // Binds to the measurement's masters or to the empty set without copying either, so both
        // must outlive the load below.
        const framework::TOrvoCalibMasters& masters = m.Dark.Enabled ? m.Dark.Masters : none;
        LoadSHImage(item.FileName, m.Options.Channel, masters, item.Image, item.SaturationLevel, item.Info, error);
    }
    if (!error.empty())
    {
        item.Error = error;
        item.Image.Clear();
        return error;
    }
    item.Loaded = true;
    return {};
}

// Unlike the measurement pictures, the reference picture is not cached: each call decodes it again
// into the caller's image. The masters are applied only when both ForReference and Enabled are
// set; with ForReference alone PrepareDarkFrame returns no error and the picture stays
// uncalibrated.
bool LoadReferenceImage(TSHMeasurement& m, TDoubleImage& image, double& saturationLevel, std::string& info,
                        std::string& error)
{
    const framework::TOrvoCalibMasters none;
    const framework::TOrvoCalibMasters* masters = &none;
    if (m.Dark.ForReference)
    {
        error = PrepareDarkFrame(m);
        if (!error.empty())
            return false;
        if (m.Dark.Enabled)
            masters = &m.Dark.Masters;
    }
    return LoadSHImage(m.RefImageFile, m.Options.Channel, *masters, image, saturationLevel, info, error);
}

// Tries the enabled pictures in list order and stops at the first that loads, so index 2 is
// returned when 0 is disabled and 1 fails. If none loads, the text is that of the last failure and
// index stays -1. The picture found remains loaded, and EvaluateImages reuses it.
std::string FirstUsableImage(TSHMeasurement& m, int32_t& index)
{
    index = -1;
    std::string error = "No enabled measurement image.";
    for (size_t i = 0; i < m.Images.size(); ++i)
    {
        if (!m.Images[i].Enabled)
            continue;
        error = EnsureImageLoaded(m, int32_t(i));
        if (error.empty())
        {
            index = int32_t(i);
            return {};
        }
    }
    return error;
}

// Fills ref from the chosen source and returns empty, or returns a message prefixed with the
// source that failed. The sensor is checked first because each source is interpreted with its
// values.
std::string BuildReference(TSHMeasurement& m, TSHReference& ref)
{
    ref = TSHReference{};
    std::string error = CheckSensor(m.Sensor);
    if (!error.empty())
        return error;
    const TSpotOptions spot = SpotOptionsFromOptions(m.Options);
    // Shared by the ideal grid source and by a calibration file without spots. It needs a
    // measurement picture, so it can load one as a side effect.
    auto idealGrid = [&]() -> std::string
    {
        int32_t first = -1;
        std::string e = FirstUsableImage(m, first);
        if (!e.empty())
            return e;
        // Discards what the calibration file reader may have left in ref before the grid is built.
        ref = TSHReference{};
        const TSHImageItem& item = m.Images[size_t(first)];
        if (!ReferenceFromIdealGrid(item.Image, m.Sensor, spot, ref, item.SaturationLevel))
            return "Ideal grid: " + ref.Error;
        return {};
    };
    switch (m.CalSource)
    {
    case TSHCalSource::csImage:
    {
        if (m.RefImageFile.empty())
            return "Choose the reference (calibration) image.";
        TDoubleImage image;
        double sat = 0;
        std::string info;
        if (!LoadReferenceImage(m, image, sat, info, error))
            return "Reference image: " + error;
        if (!ReferenceFromImage(image, m.Sensor, spot, platform::ExtractFileName(m.RefImageFile), ref, sat))
            return "Reference image: " + ref.Error;
        return {};
    }
    case TSHCalSource::csFile:
    {
        if (m.CalFile.empty())
            return "Choose the calibration file.";
        // The reader gets a copy of the sensor, so values found in the calibration file do not
        // silently replace those of the measurement.
        TSHSensor copy = m.Sensor;
        bool found = false;
        if (!ReadCalibrationFile(m.CalFile, copy, found, ref, error))
        {
            ref = TSHReference{};
            return "Calibration file: " + error;
        }
        // A valid reference means the file supplied the spots itself. Otherwise the ideal grid
        // stands in, and the description names both the file and the grid.
        if (ref.Valid)
            return {};
        error = idealGrid();
        if (!error.empty())
            return error;
        ref.Description =
            "calibration file " + platform::ExtractFileName(m.CalFile) + " (no spots), " + ref.Description;
        return {};
    }
    case TSHCalSource::csIdealGrid:
        return idealGrid();
    }
    // Reached only by a source value outside the three cases.
    return "Choose the reference (calibration) image.";
}

// Returns the number of pictures evaluated with success. A picture that cannot be loaded gets its
// reason in Eval.Message and does not end the run; only an exception does.
int32_t EvaluateImages(TSHMeasurement& m, const TSHReference& ref, const platform::TProgressReport& progress,
                       double from, double to)
{
    // The images are reported and loaded one by one in the list's order; the loaded ones are
    // evaluated side by side on the kept threads, one group of as many as there are threads at a
    // time (the evaluations are independent). A stop still evaluates the images loaded before it.
    const int32_t enabled = EnabledImageCount(m);
    const auto threads = size_t(std::max(1, platform::ThreadBudget(platform::ProcessorCount())));
    std::vector<size_t> loaded;
    // Evaluates the waiting group and empties it. Each index occurs once in the group, so each
    // worker writes to the Eval of its own item alone; ref and the options are only read. The
    // callers make sure the group is not empty.
    auto evaluateLoaded = [&]
    {
        platform::ParallelChunks(0, int64_t(loaded.size()) - 1, 1, int32_t(loaded.size()),
                                 [&](int64_t lo, int64_t hi)
                                 {
                                     for (int64_t k = lo; k <= hi; ++k)
                                     {
                                         TSHImageItem& item = m.Images[loaded[size_t(k)]];
                                         EvaluateImage(item.Eval, item.Image, ref, m.Options, item.SaturationLevel);
                                     }
                                 });
        loaded.clear();
    };
    int32_t done = 0;
    try
    {
        for (size_t i = 0; i < m.Images.size(); ++i)
        {
            TSHImageItem& item = m.Images[i];
            // Disabled pictures are reset too, so no earlier success of theirs enters the count at
            // the end.
            item.Eval = TSHImageEval{};
            if (!item.Enabled)
                continue;
            // Reported before the picture is handled, so the fraction never reaches the end of the
            // range here: with 4 enabled pictures between 0.1 and 0.7 it gives 0.1, 0.25, 0.4 and
            // 0.55. This is also where a stop is raised.
            platform::CheckProgress(progress, kSpotsStage, from + (to - from) * done++ / std::max(1, enabled));
            // A picture of another size than the reference's is refused from its header: a large
            // one would cost gigabytes to decode for nothing.
            if (!item.Loaded)
            {
                item.Eval.Message = HeaderSizeAgainstReference(item.FileName, ref);
                if (!item.Eval.Message.empty())
                    continue;
            }
            const std::string error = EnsureImageLoaded(m, int32_t(i));
            if (!error.empty())
            {
                item.Eval.Message = error;
                continue;
            }
            loaded.push_back(i);
            if (loaded.size() == threads)
                evaluateLoaded();
        }
    }
    catch (...)
    {
        if (!loaded.empty())
            evaluateLoaded();
        throw;
    }
    // The last group is usually smaller than the thread count: 10 pictures on 4 threads leave 2
    // for this call.
    if (!loaded.empty())
        evaluateLoaded();
    int32_t ok = 0;
    for (const TSHImageItem& item : m.Images)
        ok += item.Eval.Ok ? 1 : 0;
    return ok;
}

// One text for all enabled pictures without a good evaluation, such as "a.fits: No image data.;
// b.fits: not evaluated". Empty when there are none.
std::string FailedImagesText(const TSHMeasurement& m)
{
    std::string text;
    for (const TSHImageItem& item : m.Images)
        if (item.Enabled && !item.Eval.Ok)
            text += (text.empty() ? "" : "; ") + platform::ExtractFileName(item.FileName) + ": " +
                    (item.Eval.Message.empty() ? "not evaluated" : item.Eval.Message);
    return text;
}

// The two lists run in parallel: indices[k] is the place in m.Images that evals[k] came from. With
// three enabled pictures of which the second failed, indices holds 0 and 2.
void CollectEvaluations(const TSHMeasurement& m, TSHImageEvals& evals, framework::TIntArray& indices)
{
    evals.clear();
    indices.clear();
    for (size_t i = 0; i < m.Images.size(); ++i)
        if (m.Images[i].Enabled && m.Images[i].Eval.Ok)
        {
            evals.push_back(m.Images[i].Eval);
            indices.push_back(int32_t(i));
        }
}

// Must run after ComputeSetResult, which replaces the whole result and would wipe these notes. An
// invalid result is left alone, as it carries only its message.
void AddUnevaluatedNotes(const TSHMeasurement& m, TSHResult& result)
{
    if (!result.Valid)
        return;
    // Comes before the early return for a full set, so replaced set file values are mentioned even
    // when each picture was used.
    if (!m.ValueWarning.empty())
        AppendLine(result.Notes, m.ValueWarning);
    int32_t n = 0;
    for (const TSHImageItem& item : m.Images)
    {
        if (!item.Enabled || item.Eval.Ok)
            continue;
        AppendLine(result.Notes, platform::ExtractFileName(item.FileName) + ": not used - " +
                                     (item.Eval.Message.empty() ? "not evaluated" : item.Eval.Message));
        ++n;
    }
    if (n == 0)
        return;
    // The grade is only ever lowered here: normal and high become limited, while a grade that is
    // already limited or worse keeps its value.
    if (result.Reliability == TSHReliability::srNormal || result.Reliability == TSHReliability::srHigh)
    {
        result.Reliability = TSHReliability::srLimited;
        AppendLine(result.Notes, "Reliability LIMITED: " + std::to_string(n) + " image(s) in use not evaluated.");
    }
    // The favourable line is removed only if it is the entire text; other reasons stay, and the
    // new one is added below them.
    if (result.ReliabilityText == kEnoughText)
        result.ReliabilityText.clear();
    AppendLine(result.ReliabilityText, "- " + std::to_string(n) + " image(s) in use not evaluated");
}

// For callers that need only the reference and the result; the run's own outputs are dropped on
// return.
bool EvaluateMeasurement(TSHMeasurement& m, TSHReference& ref, TSHResult& result)
{
    TSHEvaluationRun run;
    return EvaluateMeasurement(m, ref, result, run);
}

namespace
{

int32_t OkEvaluationCount(const TSHMeasurement& m)
{
    int32_t n = 0;
    for (const TSHImageItem& item : m.Images)
        n += item.Enabled && item.Eval.Ok ? 1 : 0;
    return n;
}

// Quotes the first picture of the list as an example of what went wrong. If it has no message, for
// instance because it is disabled, the general sentence stands alone.
std::string NothingEvaluatedText(const TSHMeasurement& m)
{
    std::string text = "No measurement image could be evaluated.";
    if (!m.Images.empty() && !m.Images[0].Eval.Message.empty())
        text += " (" + platform::ExtractFileName(m.Images[0].FileName) + ": " + m.Images[0].Eval.Message + ")";
    return text;
}

} // namespace

// A true return means the requested steps succeeded, which with SpotsOnly does not include a
// result: that one is still empty. The progress fractions follow the steps, with the reference
// from 0, the spots from 0.1 to 0.7 and the analysis from there on.
bool EvaluateMeasurement(TSHMeasurement& m, TSHReference& ref, TSHResult& result, TSHEvaluationRun& run)
{
    const platform::TProgressReport& progress = run.Progress;
    // The outputs are reset before anything can fail or be stopped, so values of an earlier run
    // cannot be taken for this one's.
    result = TSHResult{};
    run.Evaluated = 0;
    run.AutoPupilCircle = TSHPupil{};
    run.Optics = interferogram::TOpticsResult{};
    // With the flag set, ref is used exactly as passed in, so the caller vouches that it fits the
    // present sensor and calibration settings.
    if (!run.ReferenceCurrent)
    {
        platform::CheckProgress(progress, kReferenceStage, 0);
        ref = TSHReference{};
        const std::string error = BuildReference(m, ref);
        if (!error.empty())
        {
            result.Message = error;
            return false;
        }
    }
    // Current evaluations are merely counted, not repeated; the caller must clear that flag after
    // a change of reference, options or pictures.
    run.Evaluated = run.EvaluationsCurrent ? OkEvaluationCount(m) : EvaluateImages(m, ref, progress, 0.1, 0.7);
    TSHImageEvals evals;
    framework::TIntArray indices;
    CollectEvaluations(m, evals, indices);
    // Found before the check for zero evaluations, so the run's circle is assigned in that case
    // too. The obstruction is stored in percent and passed as a fraction: 25 becomes 0.25.
    run.AutoPupilCircle = AutoPupil(ref, evals, m.System.ObstructionPct / 100);
    if (run.Evaluated == 0)
    {
        result.Message = NothingEvaluatedText(m);
        return false;
    }
    if (run.SpotsOnly)
        return true;
    platform::CheckProgress(progress, kAnalysisStage, 0.7);
    ComputeSetResult(result, m.Sensor, m.System, m.Options, ref, evals, indices, progress);
    AddUnevaluatedNotes(m, result);
    if (!result.Valid || !run.WithOptics)
        return result.Valid;
    platform::CheckProgress(progress, kAnalysisStage, 0.95);
    interferogram::ComputeOpticsResult(m.Sensor.WavelengthNm, result.Map, result.Mask, run.Optics);
    return true;
}

// ---- the .shset set file ------------------------------------------------------------------

namespace
{

// Bounds the count read from a set file before the image list is allocated.
constexpr int32_t kMaxSetImages = 200;

// Expanded to a full path with a closing delimiter. Saving and loading both take this folder as
// the base, so names stored relative to the set still resolve when the set moves together with its
// pictures.
std::string BaseFolder(const std::string& fileName)
{
    return platform::IncludeTrailingPathDelimiter(platform::ExtractFilePath(platform::ExpandFileName(fileName)));
}

// Keeps an integer within the range the caller gives before it is cast to an enum: a stored
// TestMode of 7 is read as 2, and -3 as 0.
int32_t ReadClamped(const platform::TMemIniFile& ini, const char* section, const char* key, int32_t def, int32_t lo,
                    int32_t hi)
{
    return std::clamp(ini.ReadInteger(section, key, def), lo, hi);
}

} // namespace

std::string AbsoluteFileName(const std::string& baseFolder, const std::string& stored)
{
    return interferogram::ResolveSetPath(baseFolder, stored);
}

// An absent or blank value gives the default. Any other text outside the accepted list counts as
// false, even where the default is true.
bool SHIniReadBool(const platform::TMemIniFile& ini, const std::string& section, const std::string& key, bool def)
{
    const std::string v = platform::LowerCase(platform::Trim(ini.ReadString(section, key, "")));
    if (v.empty())
        return def;
    return v == "1" || v == "true" || v == "yes" || v == "on" || v == "-1";
}

// Writes nothing to disk; fileName only supplies the folder for the relative names. Pixels,
// evaluations and results are not part of the text and have to be produced again after loading.
std::string SHSetFileText(const TSHMeasurement& m, const std::string& fileName)
{
    using interferogram::FloatToSetText;
    const std::string base = BaseFolder(fileName);
    auto rel = [&base](const std::string& name) { return interferogram::RelativeSetPath(base, name); };
    platform::TMemIniFile ini;
    ini.WriteInteger("SHSet", "Version", 1);
    ini.WriteString("SHSet", "Title", m.Title);
    ini.WriteString("Sensor", "PitchUm", FloatToSetText(m.Sensor.PitchUm));
    ini.WriteString("Sensor", "LensletFocalMm", FloatToSetText(m.Sensor.LensletFocalMm));
    ini.WriteString("Sensor", "PixelUm", FloatToSetText(m.Sensor.PixelUm));
    ini.WriteString("Sensor", "WavelengthNm", FloatToSetText(m.Sensor.WavelengthNm));
    ini.WriteBool("Sensor", "FlipX", m.Options.FlipX);
    ini.WriteBool("Sensor", "FlipY", m.Options.FlipY);
    ini.WriteBool("Sensor", "InvertSign", m.Options.InvertSign);
    ini.WriteString("System", "DiameterMm", FloatToSetText(m.System.DiameterMm));
    ini.WriteString("System", "FocalMm", FloatToSetText(m.System.FocalMm));
    ini.WriteString("System", "ObstructionPct", FloatToSetText(m.System.ObstructionPct));
    ini.WriteString("System", "ConicTarget", FloatToSetText(m.System.ConicTarget));
    ini.WriteInteger("System", "TestMode", int32_t(m.System.TestMode));
    ini.WriteInteger("Calibration", "Source", int32_t(m.CalSource));
    ini.WriteString("Calibration", "ImageFile", rel(m.RefImageFile));
    ini.WriteString("Calibration", "CalFile", rel(m.CalFile));
    ini.WriteBool("Dark", "Enabled", m.Dark.Enabled);
    ini.WriteString("Dark", "File", rel(m.Dark.FileName));
    ini.WriteBool("Dark", "ForReference", m.Dark.ForReference);
    framework::WriteCalibFiles(ini, "Dark", base, m.Dark.Files);
    ini.WriteInteger("Options", "Channel", int32_t(m.Options.Channel));
    ini.WriteInteger("Options", "ZernikeOrder", m.Options.ZernikeOrder);
    ini.WriteInteger("Options", "Reconstruction", int32_t(m.Options.Reconstruction));
    ini.WriteBool("Options", "RemoveDefocus", m.Options.RemoveDefocus);
    ini.WriteString("Options", "ThresholdPct", FloatToSetText(m.Options.ThresholdPct));
    ini.WriteString("Options", "MinFluxPct", FloatToSetText(m.Options.MinFluxPct));
    ini.WriteBool("Options", "PupilManual", m.Options.Pupil.Valid);
    ini.WriteString("Options", "PupilX", FloatToSetText(m.Options.Pupil.CenterX));
    ini.WriteString("Options", "PupilY", FloatToSetText(m.Options.Pupil.CenterY));
    ini.WriteString("Options", "PupilR", FloatToSetText(m.Options.Pupil.Radius));
    ini.WriteInteger("Images", "Count", int64_t(m.Images.size()));
    for (size_t i = 0; i < m.Images.size(); ++i)
    {
        // Sections are numbered from 1, so m.Images[0] is stored as Image1; LoadSHSetFile counts
        // the same way.
        const std::string sec = "Image" + std::to_string(i + 1);
        ini.WriteString(sec, "File", rel(m.Images[i].FileName));
        ini.WriteBool(sec, "Enabled", m.Images[i].Enabled);
    }
    return ini.GetText();
}

// Throws EInOutError with the writer's message on failure, whereas LoadSHSetFile returns false
// with a text.
void WriteSHSetFile(const TSHMeasurement& m, const std::string& fileName)
{
    // The durable writer flushes the new file beside the old one and only then puts it in its
    // place, so a full disk or a crash leaves the old set whole.
    std::string error;
    if (!platform::ReplaceFileContents(fileName, SHSetFileText(m, fileName), &error))
        throw platform::EInOutError(error);
}

void SaveSHSetFile(const TSHMeasurement& m, const std::string& fileName)
{
    WriteSHSetFile(m, fileName);
}

bool LoadSHSetFile(const std::string& fileName, TSHMeasurement& m, std::string& error)
{
    InitMeasurement(m);
    error.clear();
    if (platform::DirectoryExists(fileName))
    {
        error = fileName + " is a folder, not a set file";
        return false;
    }
    if (!platform::FileExists(fileName))
    {
        error = "File not found: " + fileName;
        return false;
    }
    const platform::TMemIniFile ini(fileName);
    // The Sensor section is what identifies a set file; the stored version number is not
    // consulted.
    if (!ini.SectionExists("Sensor"))
    {
        error = "Not a Shack-Hartmann set file: " + platform::ExtractFileName(fileName);
        return false;
    }
    // Gathers what the number reader has to report about replaced values. It ends up in
    // ValueWarning, which AddUnevaluatedNotes carries into the notes of the result.
    std::vector<std::string> replaced;
    const auto num = [&](const std::string& section, const std::string& key, double def)
    { return framework::ReadSetNumber(ini.ReadString(section, key, ""), section, key, def, replaced); };
    const std::string base = BaseFolder(fileName);
    m.Title = ini.ReadString("SHSet", "Title", "");
    m.Sensor.PitchUm = num("Sensor", "PitchUm", 150);
    m.Sensor.LensletFocalMm = num("Sensor", "LensletFocalMm", 5.2);
    m.Sensor.PixelUm = num("Sensor", "PixelUm", 5);
    m.Sensor.WavelengthNm = num("Sensor", "WavelengthNm", 632.8);
    m.Options.FlipX = SHIniReadBool(ini, "Sensor", "FlipX", false);
    m.Options.FlipY = SHIniReadBool(ini, "Sensor", "FlipY", false);
    m.Options.InvertSign = SHIniReadBool(ini, "Sensor", "InvertSign", false);
    m.System.DiameterMm = num("System", "DiameterMm", 200);
    m.System.FocalMm = num("System", "FocalMm", 1600);
    m.System.ObstructionPct = num("System", "ObstructionPct", 0);
    m.System.ConicTarget = num("System", "ConicTarget", -1);
    m.System.TestMode = TSHTestMode(ReadClamped(ini, "System", "TestMode", 0, 0, 2));
    m.CalSource = TSHCalSource(ReadClamped(ini, "Calibration", "Source", 0, 0, 2));
    m.RefImageFile = AbsoluteFileName(base, ini.ReadString("Calibration", "ImageFile", ""));
    m.CalFile = AbsoluteFileName(base, ini.ReadString("Calibration", "CalFile", ""));
    m.Dark.Enabled = SHIniReadBool(ini, "Dark", "Enabled", false);
    m.Dark.FileName = AbsoluteFileName(base, ini.ReadString("Dark", "File", ""));
    m.Dark.ForReference = SHIniReadBool(ini, "Dark", "ForReference", false);
    framework::ReadCalibFiles(ini, "Dark", base, m.Dark.Files);
    m.Options.Channel = framework::TOrvoChannel(ReadClamped(ini, "Options", "Channel", 0, 0, 4));
    // ZernikeOrder takes precedence over Terms. With neither key present, the order set by
    // InitMeasurement stays.
    if (ini.ValueExists("Options", "ZernikeOrder"))
        m.Options.ZernikeOrder = ReadClamped(ini, "Options", "ZernikeOrder", 6, 1, 10);
    else if (ini.ValueExists("Options", "Terms"))
    {
        const int32_t terms = ini.ReadInteger("Options", "Terms", 28);
        m.Options.ZernikeOrder = 10;
        // Picks the lowest order whose (n + 1)(n + 2) / 2 terms cover the stored number: 28 terms
        // give order 6, as order 5 has only 21, and 30 terms give order 7 with its 36. Order 9
        // reaches 55, so anything above keeps the 10 set beforehand.
        for (int32_t n = 1; n <= 9; ++n)
            if ((n + 1) * (n + 2) / 2 >= terms)
            {
                m.Options.ZernikeOrder = n;
                break;
            }
    }
    m.Options.Reconstruction = TSHReconstruction(ReadClamped(ini, "Options", "Reconstruction", 0, 0, 1));
    m.Options.RemoveDefocus = SHIniReadBool(ini, "Options", "RemoveDefocus", true);
    m.Options.ThresholdPct = num("Options", "ThresholdPct", 15);
    m.Options.MinFluxPct = num("Options", "MinFluxPct", 50);
    m.Options.Pupil.Valid = SHIniReadBool(ini, "Options", "PupilManual", false);
    m.Options.Pupil.CenterX = num("Options", "PupilX", 0);
    m.Options.Pupil.CenterY = num("Options", "PupilY", 0);
    m.Options.Pupil.Radius = num("Options", "PupilR", 0);
    // A circle without a positive radius cannot serve as a manual pupil, whatever the PupilManual
    // key says.
    if (m.Options.Pupil.Radius <= 0)
        m.Options.Pupil.Valid = false;
    const int32_t count = ini.ReadInteger("Images", "Count", 0);
    // Checked before the resize, where a negative count would become an enormous size. On this
    // error the settings read so far remain in m, but its image list is empty.
    if (count < 0 || count > kMaxSetImages)
    {
        error = "The set has " + std::to_string(count) + " images - at most " + std::to_string(kMaxSetImages) +
                " are supported.";
        return false;
    }
    m.Images.resize(size_t(count));
    for (int32_t n = 1; n <= count; ++n)
    {
        const std::string sec = "Image" + std::to_string(n);
        TSHImageItem& item = m.Images[size_t(n - 1)];
        // Only names and the enabled state are restored; the files are not opened here, so a
        // missing picture shows up when it is first loaded.
        item.FileName = AbsoluteFileName(base, ini.ReadString(sec, "File", ""));
        item.Enabled = SHIniReadBool(ini, sec, "Enabled", true);
    }
    m.ValueWarning = framework::ReplacedValuesWarning(replaced);
    return true;
}

} // namespace shartman

/*
 * Builds dark, flat, flat dark and bias masters from lists of FITS or raster files and applies
 * them to mono images or colour plane triples. The Calibrate calls pass cloned planes to
 * ApplyFrameCalibration, which brings the mono or colour master set up to date through
 * BuildMasterSet, checks sizes, corrects each plane and composes a report text. A master set is
 * rebuilt when its key of file names, modification stamps and colour options changes, so repeated
 * images reuse it. Settings, their last saved form and both cached sets are shared under one
 * non-recursive lock, which the public functions take themselves; a caller already holding it
 * would deadlock. BuildMasterFrames works outside that lock on a local set and only reports.
 */
#include "roddier/shared/FrameCalibration.h"

#include "framework/image/OrvoCalibration.h"
#include "framework/image/OrvoImageLoad.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "platform/os/System.h"
#include "roddier/shared/RasterLuminanceLoad.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace roddier
{

namespace
{

// Bytes allowed for the sample buffer of the banded median, 1.5 GiB or 402653184 single-precision
// samples. The decoded frames and the master, held in double precision, come on top of it.
constexpr int64_t kDefaultBandBudget = 1610612736;
constexpr const char* kSection = "FrameCalibration";
// Both tables are indexed by the numeric value of TCalibrationFrameKind, so their order must
// follow the enumeration. The prefixes also form the ini key names, so changing one makes lists
// already stored under it unreadable.
constexpr std::array<const char*, 4> kKeyPrefix = {"Dark", "Flat", "FlatDark", "Bias"};
constexpr std::array<const char*, 4> kSizeText = {"dark", "flat", "flat dark", "bias"};

// The unit state; every access holds gLock.
std::mutex gLock;
// gCurrent is what calibration uses. gSaved holds the settings last loaded, set or written, and
// supplies the file lists again when a set with its own lists is no longer in force.
TFrameCalibrationSettings gCurrent, gSaved;
// True while gCurrent's file lists came from a set; SaveLocked then writes gSaved's lists instead,
// so a set's lists do not reach the ini.
bool gSetListsActive = false;
TMasterSet gMono, gColour;
// Atomic because BuildMasterFrames, SetMedianBandBudget and CalibrationFilesOpened touch these two
// without gLock.
std::atomic<int64_t> gBandBudget{kDefaultBandBudget};
std::atomic<int64_t> gFilesOpened{0};

[[noreturn]] void Raise(const std::string& text)
{
    throw platform::Exception(text);
}

std::string BaseName(const std::string& fileName)
{
    return platform::ExtractFileName(fileName);
}

std::string SizeText(const TPlanes& planes)
{
    return planes.empty() ? std::string("0 x 0 px")
                          : platform::Format("%d x %d px", {planes[0].Width(), planes[0].Height()});
}

// Compares the plane count and the size of the first planes. An empty set matches nothing, not
// even another empty set, so callers test for an absent master first.
bool SameShape(const TPlanes& a, const TPlanes& b)
{
    return a.size() == b.size() && !a.empty() && a[0].Width() == b[0].Width() && a[0].Height() == b[0].Height();
}

// The modification stamp as one integer (nanoseconds since 1970), -1 for a missing file.
int64_t FileAgeOf(const std::string& fileName)
{
    const platform::TFileInfo info = platform::QueryFileInfo(fileName);
    if (!info.exists || info.isDirectory)
        return -1;
    // A file stamped 12 s and 5 ns gives 12000000005. Keeping the nanoseconds lets the master key
    // notice a file rewritten within the same second.
    return info.mtimeSeconds * 1000000000LL + info.mtimeNanoseconds;
}

// Gives three planes for colour and one for mono. Only FITS files supply an exposure; for raster
// files it stays 0, which the later code treats as unknown. The colour options matter only for
// colour FITS, which is why the mono key leaves them out.
void LoadCalibrationFile(const std::string& fileName, bool colour, const framework::TFitsColorOptions& options,
                         TPlanes& planes, double& exposure)
{
    planes.clear();
    exposure = 0;
    if (!platform::FileExists(fileName))
        Raise("Calibration file not found: " + fileName);
    // Counts load attempts on existing files, including those that then fail to decode and the
    // repeated reads of a banded median.
    ++gFilesOpened;
    const std::string unsupported = BaseName(fileName) + ": calibration frames must be FITS, PNG or TIFF files.";
    if (framework::IsFitsFileName(fileName))
    {
        framework::TFitsHeader h;
        if (colour)
        {
            framework::TFitsRGBImage rgb;
            framework::TFitsColorInfo info;
            if (!framework::DecodeFitsColour(fileName, rgb, h, info, options))
                Raise("Failed to load calibration FITS " + BaseName(fileName));
            planes.push_back(std::move(rgb.Red));
            planes.push_back(std::move(rgb.Green));
            planes.push_back(std::move(rgb.Blue));
        }
        else
        {
            TDoubleImage plane;
            if (!framework::LoadFitsPlane(fileName, plane, h))
                Raise("Failed to load calibration FITS " + BaseName(fileName));
            planes.push_back(std::move(plane));
        }
        exposure = h.Exposure;
        return;
    }
    if (colour)
    {
        LoadRasterRgbPlanes(fileName, planes);
        return;
    }
    TDoubleImage plane;
    std::string info;
    bool loaded = false;
    try
    {
        loaded = LoadRasterLuminance(fileName, plane, info);
    }
    catch (const std::exception&)
    {
        Raise(unsupported);
    }
    if (!loaded)
        Raise(unsupported);
    planes.push_back(std::move(plane));
}

// One frame loaded, reduced by `offset` when given and, with `normalise`, divided plane by plane by
// its own level (returned in `levels`).
void LoadPreparedFrame(const std::string& fileName, TCalibrationFrameKind kind, bool colour,
                       const framework::TFitsColorOptions& options, const TPlanes* offset, bool normalise,
                       TPlanes& planes, TLevelArray& levels, double& exposure)
{
    LoadCalibrationFile(fileName, colour, options, planes, exposure);
    // One zero per plane even without normalising, because BuildKindMaster adds up and averages
    // the entries by plane index.
    levels.assign(planes.size(), 0.0);
    if (offset && !offset->empty())
    {
        // Checked before the subtraction, which indexes the offset with the frame's own plane and
        // sample counts.
        if (!SameShape(*offset, planes))
            Raise(platform::Format(
                "The flat dark / bias (%s) and the %s %s (%s) differ in size.",
                {SizeText(*offset), platform::LowerCase(FrameKindName(kind)), BaseName(fileName), SizeText(planes)}));
        for (size_t p = 0; p < planes.size(); ++p)
        {
            double* v = planes[p].Data();
            const double* o = (*offset)[p].Data();
            for (size_t i = 0; i < planes[p].Size(); ++i)
                v[i] -= o[i];
        }
    }
    if (!normalise)
        return;
    for (size_t p = 0; p < planes.size(); ++p)
    {
        // The level is taken after the offset is removed, so the division acts on light alone.
        // With a flat dark of 500, a flat at 30500 has level 30000 and a pixel of 15500 becomes
        // 0.5.
        const double level = framework::SampledMedianLevel(planes[p]);
        // Written as a negated comparison so that a NaN level is refused as well as zero and
        // negative ones.
        if (!(level > 0))
            Raise(platform::Format(
                "%s %s: the level (median %.4g) is not positive - flat dark brighter than the flat, or an empty flat?",
                {FrameKindName(kind), BaseName(fileName), level}));
        const double factor = 1 / level;
        for (double& v : planes[p].Values())
            v *= factor;
        levels[p] = level;
    }
}

// The reference frame must hold at least one plane, since its size is read for the message without
// a test; the frame under test may be empty and is then reported as 0 x 0.
void CheckSameFrame(TCalibrationFrameKind kind, const std::string& fileName, const TPlanes& frame,
                    const std::string& firstName, const TPlanes& first)
{
    if (!SameShape(frame, first))
        Raise(platform::Format("%s %s: %d x %d px differs from %s (%d x %d px).",
                               {FrameKindName(kind), BaseName(fileName), frame.empty() ? 0 : frame[0].Width(),
                                frame.empty() ? 0 : frame[0].Height(), BaseName(firstName), first[0].Width(),
                                first[0].Height()}));
}

// The master of one kind: the frame itself, the mean of two, or the per-pixel median in bands.
void BuildKindMaster(const TFrameCalibrationSettings& settings, TCalibrationFrameKind kind, bool colour,
                     const framework::TFitsColorOptions& options, const TPlanes* offset, bool normalise,
                     TPlanes& master, std::string& info, double& exposure, TLevelArray& levels)
{
    master.clear();
    info.clear();
    exposure = 0;
    levels.clear();
    // An empty list leaves the master and its info empty, and that emptiness is how the later
    // steps recognise a kind that is not configured.
    const TStringArray& files = settings[kind];
    const size_t n = files.size();
    if (n == 0)
        return;
    TPlanes first;
    LoadPreparedFrame(files[0], kind, colour, options, offset, normalise, first, levels, exposure);
    if (n == 1)
    {
        master = std::move(first);
        info = "1 file";
        return;
    }
    TLevelArray frameLevels;
    double frameExposure = 0;
    if (n == 2)
    {
        TPlanes second;
        LoadPreparedFrame(files[1], kind, colour, options, offset, normalise, second, frameLevels, frameExposure);
        CheckSameFrame(kind, files[1], second, files[0], first);
        for (size_t p = 0; p < first.size(); ++p)
        {
            double* a = first[p].Data();
            const double* b = second[p].Data();
            // The median of two values is their mean, so no band buffer is needed. Flats were each
            // divided by their own level beforehand, so exposures at 20000 and 30000 weigh the
            // same.
            for (size_t i = 0; i < first[p].Size(); ++i)
                a[i] = (a[i] + b[i]) * 0.5;
            levels[p] = (levels[p] + frameLevels[p]) / 2;
        }
        master = std::move(first);
        info = "2 files, mean";
        return;
    }

    // Three or more: the median in row bands, each band holding every file's samples of its rows
    // in single precision, the n values of one pixel side by side.
    const int32_t w = first[0].Width(), h = first[0].Height();
    const int64_t planeCount = int64_t(first.size());
    const int64_t budget = gBandBudget.load();
    // Computed in double so the product cannot overflow an integer. Twenty mono frames of 6000 x
    // 4000 px need 1920000000 bytes, which against the default budget gives a ratio of about 1.19
    // and so 2 bands of 2000 rows.
    const double bytes = double(h) * double(w) * double(planeCount) * double(n) * 4.0;
    int64_t bands = std::max<int64_t>(1, int64_t(std::ceil(bytes / double(budget))));
    const int64_t rowsPerBand = (h + bands - 1) / bands;
    // Rounding the rows up can leave fewer bands than first asked for: 10 rows in 6 bands give 2
    // rows per band and hence 5 bands. Without this second count the last band would start past
    // the image. A band never has less than one row, so a very small budget can be exceeded.
    bands = (h + rowsPerBand - 1) / rowsPerBand;
    std::vector<float> buffer(size_t(rowsPerBand) * size_t(w) * size_t(planeCount) * n);
    std::vector<float> values(n);
    master.clear();
    // The master gets its size here, before first is moved away; CheckSameFrame below then
    // compares the frames with the master instead.
    for (size_t p = 0; p < first.size(); ++p)
        master.emplace_back(h, w);
    for (int64_t band = 0; band < bands; ++band)
    {
        const int32_t r0 = int32_t(band * rowsPerBand), r1 = int32_t(std::min<int64_t>(h, r0 + rowsPerBand));
        const size_t rows = size_t(r1 - r0);
        for (size_t k = 0; k < n; ++k)
        {
            TPlanes frame;
            // The first file is already decoded and its level already stands in levels, so the
            // first band takes it over. Later bands must read it again, because only one decoded
            // frame is kept at a time.
            if (k == 0 && band == 0)
                frame = std::move(first);
            else
            {
                LoadPreparedFrame(files[k], kind, colour, options, offset, normalise, frame, frameLevels,
                                  frameExposure);
                CheckSameFrame(kind, files[k], frame, files[0], master);
                // Each file is reloaded for every band, but its level may enter the sum only once.
                if (band == 0)
                    for (size_t p = 0; p < levels.size(); ++p)
                        levels[p] += frameLevels[p];
            }
            for (size_t p = 0; p < frame.size(); ++p)
                for (size_t r = 0; r < rows; ++r)
                {
                    const double* src = frame[p][r0 + int32_t(r)];
                    // The sample of file k at plane p, row r, column c lies at ((p * rows + r) * w
                    // + c) * n + k. With rows 2, w 3 and n 4, plane 1, row 0, column 2 of file 1
                    // lands at 33. The formula uses this band's own row count, so a shorter last
                    // band is packed at the front of the buffer, and the reading loop below must
                    // use the same layout.
                    float* dst = buffer.data() + ((p * rows + r) * size_t(w)) * n + k;
                    for (int32_t c = 0; c < w; ++c)
                        dst[size_t(c) * n] = float(src[c]);
                }
        }
        for (size_t p = 0; p < master.size(); ++p)
            for (size_t r = 0; r < rows; ++r)
            {
                double* out = master[p][r0 + int32_t(r)];
                const float* src = buffer.data() + ((p * rows + r) * size_t(w)) * n;
                for (int32_t c = 0; c < w; ++c)
                {
                    // The n values of one pixel are contiguous, so one block copy collects them,
                    // and the same small vector serves every pixel without a new allocation.
                    std::copy_n(src + size_t(c) * n, n, values.begin());
                    out[c] = double(framework::MedianOfSingles(values));
                }
            }
    }
    // The sum holds one level per file at this point, the first file's included, so this gives the
    // mean level.
    for (double& level : levels)
        level /= double(n);
    info = platform::Format("%d files, median", {int64_t(n)});
    if (bands > 1)
        info += platform::Format(" in %d bands (each file read %d times)", {bands, bands});
}

// Any change to a list, its order, a file's stamp or, for colour, the decoding options gives a
// different key. A dark /d/a.fits with stamp 5 adds "Dark:/d/a.fits@5|", and a missing file gets
// the stamp -1. The key queries every listed file each time it is formed, so edits on disk are
// noticed at the next image.
std::string MasterSetKey(const TFrameCalibrationSettings& settings, bool colour,
                         const framework::TFitsColorOptions& options)
{
    std::string key = colour ? platform::Format("C%d/%s/%d/%d;", {int32_t(options.Layout), options.BayerPattern,
                                                                  options.BayerXOffset, options.BayerYOffset})
                             : std::string("M;");
    for (TCalibrationFrameKind kind : kCalibrationFrameKinds)
    {
        key += std::string(kKeyPrefix[size_t(kind)]) + ":";
        for (const std::string& file : settings[kind])
            key += file + "@" + std::to_string(FileAgeOf(file)) + "|";
    }
    return key;
}

// An empty master passes, because its kind is simply not in use.
void CheckMasterSize(TCalibrationFrameKind kind, const TPlanes& master, const TPlanes& reference)
{
    if (!master.empty() && !SameShape(master, reference))
        Raise(platform::Format("The %s (%s) and the other calibration frames (%s) differ in size.",
                               {kSizeText[size_t(kind)], SizeText(master), SizeText(reference)}));
}

void BuildMasterSet(const TFrameCalibrationSettings& settings, bool colour, const framework::TFitsColorOptions& options,
                    TMasterSet& set)
{
    // Taken before any file is read: a file that changes during the build leaves an older stamp in
    // the key, so the next call builds again.
    const std::string key = MasterSetKey(settings, colour, options);
    if (set.Valid && set.Key == key)
        return;
    set = TMasterSet{};
    for (TCalibrationFrameKind kind : kCalibrationFrameKinds)
        set.Counts[size_t(kind)] = int32_t(settings[kind].size());
    TLevelArray levels;
    // Receives the exposures of the flat dark and flat, which are not used; only those of dark and
    // bias are kept for scaling.
    double exposure = 0;
    BuildKindMaster(settings, TCalibrationFrameKind::cfkBias, colour, options, nullptr, false, set.Bias, set.BiasInfo,
                    set.BiasExposure, levels);
    BuildKindMaster(settings, TCalibrationFrameKind::cfkDark, colour, options, nullptr, false, set.Dark, set.DarkInfo,
                    set.DarkExposure, levels);
    // The reference size: the first master present in the order bias, dark, flat dark, flat.
    const TPlanes* reference = !set.Bias.empty() ? &set.Bias : !set.Dark.empty() ? &set.Dark : nullptr;
    if (reference)
    {
        CheckMasterSize(TCalibrationFrameKind::cfkBias, set.Bias, *reference);
        CheckMasterSize(TCalibrationFrameKind::cfkDark, set.Dark, *reference);
    }
    // With a bias present the dark master is reduced to its thermal part, the only part that may
    // be scaled with exposure time. The size check above must come first, as the loop indexes the
    // bias with the dark's counts.
    if (!set.Dark.empty() && !set.Bias.empty())
        for (size_t p = 0; p < set.Dark.size(); ++p)
        {
            double* d = set.Dark[p].Data();
            const double* b = set.Bias[p].Data();
            for (size_t i = 0; i < set.Dark[p].Size(); ++i)
                d[i] -= b[i];
        }
    if (settings[TCalibrationFrameKind::cfkFlat].empty())
    {
        if (!settings[TCalibrationFrameKind::cfkFlatDark].empty())
            set.Notes += "flat dark ignored (no flat); ";
    }
    else
    {
        TPlanes flatDark;
        BuildKindMaster(settings, TCalibrationFrameKind::cfkFlatDark, colour, options, nullptr, false, flatDark,
                        set.FlatDarkInfo, exposure, levels);
        // With neither bias nor dark, the flat dark sets the size that the flat must match.
        if (!reference && !flatDark.empty())
            reference = &flatDark;
        if (reference)
            CheckMasterSize(TCalibrationFrameKind::cfkFlatDark, flatDark, *reference);
        const TPlanes* offset = nullptr;
        // The flat dark is built without an offset and still contains the bias level, so it
        // replaces the bias for the flats and the two are never both subtracted.
        if (!flatDark.empty())
            offset = &flatDark;
        else if (!set.Bias.empty())
        {
            offset = &set.Bias;
            set.FlatDarkInfo = "bias";
        }
        else
            set.Notes += "flat without flat dark or bias (its offset stays in the flat); ";
        // The offset goes into every single flat before it is normalised, not into the finished
        // master, since flats of different brightness carry the same offset.
        BuildKindMaster(settings, TCalibrationFrameKind::cfkFlat, colour, options, offset, true, set.Flat, set.FlatInfo,
                        exposure, set.FlatLevels);
        // The count runs over all planes, so in colour one image position can count up to three
        // times.
        for (TDoubleImage& plane : set.Flat)
            set.FlatBadPixels += framework::NormaliseFlat(plane);
        if (set.FlatBadPixels > 0)
            set.Notes += platform::Format("%d flat pixels below %.0f %% of the level left uncorrected; ",
                                          {set.FlatBadPixels, 5.0});
        if (!reference)
            reference = &set.Flat;
        CheckMasterSize(TCalibrationFrameKind::cfkFlat, set.Flat, *reference);
        if (set.Dark.empty() && set.Bias.empty())
            set.Notes += "no dark or bias (the image offset is divided by the flat too); ";
        // The flat dark is not kept: the reference must outlive it only up to here.
        set.Width = (*reference)[0].Width();
        set.Height = (*reference)[0].Height();
    }
    // Serves sets without a flat. The width is tested first on purpose: after the flat branch,
    // reference may point at the flat dark that ended with that block, and the width already set
    // there keeps it from being read.
    if (set.Width == 0 && reference && !reference->empty())
    {
        set.Width = (*reference)[0].Width();
        set.Height = (*reference)[0].Height();
    }
    // Key and Valid come last, so a build that raises midway does not reach the point where it is
    // marked as usable.
    set.Key = key;
    set.Valid = true;
}

// A flat dark on its own does not count, because it only serves to correct a flat.
bool Configured(const TFrameCalibrationSettings& s)
{
    return !s[TCalibrationFrameKind::cfkDark].empty() || !s[TCalibrationFrameKind::cfkFlat].empty() ||
           !s[TCalibrationFrameKind::cfkBias].empty();
}

void DropCaches()
{
    gMono = TMasterSet{};
    gColour = TMasterSet{};
}

// The per-user configuration folder the class library gives the running program.
std::string ProgramOwnConfigDir()
{
    std::string base;
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory convention asks, and the
    // folder under HOME is used.
    if (auto xdg = platform::GetEnv("XDG_CONFIG_HOME"); xdg && !xdg->empty() && framework::IsAbsolutePath(*xdg))
        base = *xdg;
    else
        base = platform::IncludeTrailingPathDelimiter(platform::GetEnv("HOME").value_or("")) + ".config";
    return platform::IncludeTrailingPathDelimiter(base) + framework::SuiteProgramName() + "/";
}

// Writes the ini; the caller holds gLock.
void SaveLocked()
{
    // In test mode the settings file is neither written here nor read by LoadFrameCalibration, so
    // test runs do not alter the user's settings.
    if (RoddierTestModeActive())
        return;
    TFrameCalibrationSettings s = gCurrent;
    if (gSetListsActive)
        s.Files = gSaved.Files;
    platform::TMemIniFile ini(FrameCalibrationIniPath());
    // Removes the old numbered keys first; otherwise a list shortened from five files to two would
    // leave three stale entries, and these would also raise the key count that bounds the loading
    // loop.
    ini.EraseSection(kSection);
    ini.WriteBool(kSection, "Enabled", s.Enabled);
    for (TCalibrationFrameKind kind : kCalibrationFrameKinds)
    {
        const std::string prefix = kKeyPrefix[size_t(kind)];
        ini.WriteInteger(kSection, prefix + "Count", int64_t(s[kind].size()));
        for (size_t i = 0; i < s[kind].size(); ++i)
            ini.WriteString(kSection, prefix + std::to_string(i + 1), s[kind][i]);
    }
    ini.UpdateFile();
    // Follows UpdateFile, so gSaved keeps its former value if the write raises.
    gSaved = s;
}

// Calibrates the planes in place under the lock; the planes stay unchanged when it raises.
void ApplyFrameCalibration(TPlanes& planes, bool colour, const framework::TFitsColorOptions& options,
                           double imageExposure, std::string& text)
{
    text.clear();
    const std::lock_guard<std::mutex> hold(gLock);
    // Tested again under the lock, since the settings may have changed after the caller's own
    // test; the empty text then tells the caller to leave its image alone.
    if (!Configured(gCurrent))
        return;
    // Mono and colour have separate caches, so alternating between the two kinds of image does not
    // force rebuilding.
    TMasterSet& set = colour ? gColour : gMono;
    try
    {
        BuildMasterSet(gCurrent, colour, options, set);
    }
    catch (const std::exception& e)
    {
        // Discards the half-built masters, so the next image starts again from the files.
        set = TMasterSet{};
        Raise(std::string("Frame calibration: ") + e.what());
    }
    const size_t masterPlanes = std::max({set.Dark.size(), set.Bias.size(), set.Flat.size()});
    const int32_t iw = planes.empty() ? 0 : planes[0].Width(), ih = planes.empty() ? 0 : planes[0].Height();
    // The plane count is compared with the largest master, and every image plane must have the
    // same size, because the correction pairs planes by index. Everything that can be refused on
    // size is refused before the first plane is altered.
    bool same = masterPlanes == planes.size() && iw == set.Width && ih == set.Height;
    for (const TDoubleImage& p : planes)
        same = same && p.Width() == iw && p.Height() == ih;
    if (!same)
        Raise(platform::Format("Frame calibration: the calibration frames have %d x %d px, the image %d x %d px (the "
                               "same camera, binning and region are needed).",
                               {set.Width, set.Height, iw, ih}));
    const bool hasDark = !set.Dark.empty(), hasBias = !set.Bias.empty(), hasFlat = !set.Flat.empty();
    // Without a bias the dark still contains the constant offset, which must not grow with
    // exposure, so it is applied unscaled.
    const double s =
        hasDark && hasBias ? framework::ThermalScale(set.DarkExposure, set.BiasExposure, imageExposure) : 1.0;
    // An empty image stands for a master that is not configured.
    const TDoubleImage none;
    for (size_t p = 0; p < planes.size(); ++p)
        framework::CorrectPlane(planes[p], hasBias ? set.Bias[p] : none, hasDark ? set.Dark[p] : none,
                                hasFlat ? set.Flat[p] : none, s);

    std::vector<std::string> parts;
    if (hasBias)
        parts.push_back("bias (" + set.BiasInfo + ")");
    if (hasDark)
        parts.push_back(s == 1 ? "dark (" + set.DarkInfo + ")"
                               : platform::Format("dark (%s, thermal part scaled x%.4g from %.4g s to %.4g s)",
                                                  {set.DarkInfo, s, set.DarkExposure, imageExposure}));
    if (hasFlat)
        parts.push_back(set.FlatDarkInfo.empty() ? "flat (" + set.FlatInfo + ")"
                                                 : "flat (" + set.FlatInfo + " - flat dark " + set.FlatDarkInfo + ")");
    text = "calibrated:";
    for (size_t i = 0; i < parts.size(); ++i)
        text += (i > 0 ? ", " : " ") + parts[i];
    std::string warnings;
    // Warns only where the dark could not be scaled and both exposures are known. The tolerance is
    // 2 % of the image exposure: for a 60 s image that is 1.2 s, so a 61 s dark passes and a 62 s
    // dark is reported.
    if (hasDark && !hasBias && set.DarkExposure > 0 && imageExposure > 0 &&
        std::fabs(set.DarkExposure - imageExposure) > 0.02 * imageExposure)
        warnings += platform::Format(
            "dark exposure %.4g s differs from the image exposure %.4g s (add a bias to scale the dark); ",
            {set.DarkExposure, imageExposure});
    warnings += set.Notes;
    // Each warning and note ends in "; ", so dropping two characters removes the last separator. A
    // new note must keep that ending, here and in BuildMasterFrames.
    if (!warnings.empty())
        text += " (WARNING: " + warnings.substr(0, warnings.size() - 2) + ")";
}

} // namespace

std::string FrameKindName(TCalibrationFrameKind kind)
{
    switch (kind)
    {
    case TCalibrationFrameKind::cfkDark:
        return "Dark";
    case TCalibrationFrameKind::cfkFlat:
        return "Flat";
    case TCalibrationFrameKind::cfkFlatDark:
        return "Flat dark";
    case TCalibrationFrameKind::cfkBias:
        return "Bias (offset)";
    }
    return "";
}

// The mere presence of a variable with this prefix counts, whatever its value and in upper or
// lower case.
bool RoddierTestModeActive()
{
    const std::vector<std::string> names = platform::EnvironmentNames();
    return std::any_of(names.begin(), names.end(),
                       [](const std::string& n) { return platform::UpperCase(n).rfind("RODDIER_TEST_", 0) == 0; });
}

// Has a side effect besides returning the path: CopyLegacyFile is given two other locations for
// the file first, so loading and saving both get their path here. It takes no lock, which lets
// SaveLocked call it while holding gLock.
std::string FrameCalibrationIniPath()
{
    const std::string path = framework::ProgramDataDir("") + "FrameCalibration.ini";
    framework::CopyLegacyFile(path, {ProgramOwnConfigDir() + "FrameCalibration.ini",
                                     framework::ConfigSiblingDir("Kelvaro") + "FrameCalibration.ini"});
    return path;
}

// Must run without gLock, which SetCalibrationSettings takes at the end. A missing file leaves the
// current settings as they are.
void LoadFrameCalibration()
{
    if (RoddierTestModeActive())
        return;
    const std::string path = FrameCalibrationIniPath();
    if (!platform::FileExists(path))
        return;
    const platform::TMemIniFile ini(path);
    TFrameCalibrationSettings s;
    s.Enabled = ini.ReadBool(kSection, "Enabled", false);
    // A count beyond the keys the section holds cannot name more files: it bounds the loop.
    const int64_t keys = int64_t(ini.ReadSection(kSection).size());
    for (TCalibrationFrameKind kind : kCalibrationFrameKinds)
    {
        const std::string prefix = kKeyPrefix[size_t(kind)];
        const int64_t count = std::min<int64_t>(ini.ReadInteger(kSection, prefix + "Count", 0), keys);
        for (int64_t i = 1; i <= count; ++i)
        {
            const std::string name = ini.ReadString(kSection, prefix + std::to_string(i), "");
            // A gap in the numbering is skipped, so the list can be shorter than its stored count.
            // A negative count gives an empty list.
            if (!name.empty())
                s[kind].push_back(name);
        }
    }
    SetCalibrationSettings(s);
}

void SaveFrameCalibration()
{
    const std::lock_guard<std::mutex> hold(gLock);
    SaveLocked();
}

void GetCalibrationSettings(TFrameCalibrationSettings& settings)
{
    const std::lock_guard<std::mutex> hold(gLock);
    settings = gCurrent;
}

// Makes the settings both current and saved but writes no file; SaveFrameCalibration does that.
// Masters are dropped only when the file lists differ, so a change of Enabled alone keeps them.
void SetCalibrationSettings(const TFrameCalibrationSettings& settings)
{
    const std::lock_guard<std::mutex> hold(gLock);
    if (!SameCalibrationFiles(settings, gCurrent))
        DropCaches();
    gCurrent = settings;
    gSaved = settings;
    gSetListsActive = false;
}

// Takes over the set's Enabled flag and, with listsFromSet, its lists; otherwise the saved lists
// return. gSaved is left untouched, so lists from one set are undone by the next call without
// lists.
void SetCalibrationFromSet(const TFrameCalibrationSettings& settings, bool listsFromSet)
{
    const std::lock_guard<std::mutex> hold(gLock);
    TFrameCalibrationSettings next = settings;
    if (!listsFromSet)
        next.Files = gSaved.Files;
    if (!SameCalibrationFiles(next, gCurrent))
        DropCaches();
    gCurrent = next;
    gSetListsActive = listsFromSet;
}

void SetCalibrationEnabled(bool enabled)
{
    const std::lock_guard<std::mutex> hold(gLock);
    if (gCurrent.Enabled == enabled)
        return;
    gCurrent.Enabled = enabled;
    // Uses SaveLocked because the lock is already held; SaveFrameCalibration would try to take it
    // a second time.
    SaveLocked();
}

bool CalibrationConfigured()
{
    const std::lock_guard<std::mutex> hold(gLock);
    return Configured(gCurrent);
}

bool SameCalibrationFiles(const TFrameCalibrationSettings& a, const TFrameCalibrationSettings& b)
{
    return a.Files == b.Files;
}

// The caller decides through doCalibrate; the Enabled flag is not consulted here. Work is done on
// a clone, so the image keeps its samples if the correction raises. A finished correction always
// leaves a text beginning "calibrated:", so an empty text means nothing was applied.
void CalibrateMonoImage(std::string& text, TDoubleImage& image, bool doCalibrate, double exposure)
{
    text.clear();
    if (!doCalibrate || image.Empty() || !CalibrationConfigured())
        return;
    TPlanes planes;
    planes.push_back(image.Clone());
    ApplyFrameCalibration(planes, false, framework::TFitsColorOptions{}, exposure, text);
    if (!text.empty())
        image = std::move(planes[0]);
}

void CalibrateRgbPlanes(std::string& text, TDoubleImage& red, TDoubleImage& green, TDoubleImage& blue,
                        const framework::TFitsColorOptions& options, bool doCalibrate, double exposure)
{
    text.clear();
    // Only red is tested for being empty; a green or blue plane of another size is refused by the
    // size check in ApplyFrameCalibration.
    if (!doCalibrate || red.Empty() || !CalibrationConfigured())
        return;
    TPlanes planes;
    planes.push_back(red.Clone());
    planes.push_back(green.Clone());
    planes.push_back(blue.Clone());
    ApplyFrameCalibration(planes, true, options, exposure, text);
    if (text.empty())
        return;
    red = std::move(planes[0]);
    green = std::move(planes[1]);
    blue = std::move(planes[2]);
}

// Builds the mono masters into a local set, so the cached sets are neither used nor changed and
// each call reads the files again. Errors come back as text instead of an exception.
void BuildMasterFrames(std::string& text, const TFrameCalibrationSettings& settings)
{
    TMasterSet set;
    try
    {
        BuildMasterSet(settings, false, framework::TFitsColorOptions{}, set);
    }
    catch (const std::exception& e)
    {
        text = std::string("ERROR: ") + e.what();
        return;
    }
    if (set.Dark.empty() && set.Flat.empty() && set.Bias.empty())
    {
        text = "No dark, flat or bias file selected - the images are loaded unchanged.";
        return;
    }
    const std::string crlf = "\r\n";
    text = platform::Format("Master frames %d x %d px.", {set.Width, set.Height}) + crlf;
    auto line = [&](TCalibrationFrameKind kind, const std::string& info, const std::string& extra)
    {
        if (!info.empty())
            text += FrameKindName(kind) + ": " + info + extra + crlf;
    };
    std::string dark;
    if (set.DarkExposure > 0)
        dark += platform::Format(", EXPTIME %.4g s", {set.DarkExposure});
    // Scaling needs a dark exposure longer than the bias exposure: a 60 s dark with a 0.001 s bias
    // is scaled, while one without an exposure value counts as 0 and is not.
    if (!set.Bias.empty())
        dark += set.DarkExposure <= set.BiasExposure
                    ? "; no usable EXPTIME - not scaled"
                    : "; thermal part (dark - bias) scaled to the image EXPTIME when it differs";
    line(TCalibrationFrameKind::cfkDark, set.DarkInfo, dark);
    line(TCalibrationFrameKind::cfkFlat, set.FlatInfo,
         set.FlatLevels.empty()
             ? std::string()
             : platform::Format(", each flat normalised by its median (mean level after the flat dark %.6g)",
                                {set.FlatLevels[0]}));
    line(TCalibrationFrameKind::cfkFlatDark, set.FlatDarkInfo, "");
    line(TCalibrationFrameKind::cfkBias, set.BiasInfo,
         set.BiasExposure > 0 ? platform::Format(", EXPTIME %.4g s", {set.BiasExposure}) : std::string());
    if (!set.Notes.empty())
        text += "Notes: " + set.Notes.substr(0, set.Notes.size() - 2) + crlf;
}

void LoadRasterRgbPlanes(const std::string& fileName, TPlanes& planes)
{
    planes.clear();
    const std::string unsupported = BaseName(fileName) + ": calibration frames must be FITS, PNG or TIFF files.";
    try
    {
        if (!LoadRasterChannels(fileName, planes))
            Raise(unsupported);
    }
    catch (const std::exception&)
    {
        // Clears planes that a failed load may have left behind, then replaces whatever was
        // raised, including the refusal just above, with the one message.
        planes.clear();
        Raise(unsupported);
    }
}

// Zero or a negative value restores the default. The budget is not part of the master key, so a
// set already cached stays in use and the new value counts from the next build.
void SetMedianBandBudget(int64_t bytes)
{
    gBandBudget = bytes > 0 ? bytes : kDefaultBandBudget;
}

int64_t CalibrationFilesOpened()
{
    return gFilesOpened.load();
}

} // namespace roddier

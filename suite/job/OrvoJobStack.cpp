/*
 * Turns the images of a job into one aligned stack per group. JobStackGroups splits the used and
 * reference images by their extras. StackJobGroup loads the frames of one group uncalibrated,
 * moves each onto the group's reference, has StackImages combine them and writes the result.
 * AddGroupStackImage then enters that file in the job and marks its sources stacked, so a later
 * grouping passes over them; until that step the job is only read. Calibrated loading shares one
 * master cache across the process, guarded by a mutex.
 */
#include "suite/job/OrvoJobStack.h"

#include "framework/image/FitsSimple.h"
#include "framework/image/OrvoCalibration.h"
#include "framework/image/OrvoImageLoad.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "services/OrvoRegister.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace suite
{

namespace
{

// In automatic mode a reference with 8 stars is aligned by stars, one with 7 is not.
constexpr int32_t kAlignStars = 100;
constexpr int32_t kMinAlignStars = 8;
constexpr double kRegisterTolerance = 2.0;
// Indexed by the value of TOrvoStackAlign, so the order must follow that enum. The texts also go
// into the STACKALN card.
const char* const kAlignTexts[] = {"auto", "none", "stars", "centroid"};
// JobChannel casts the position in this table to the channel enum, so entries must not be
// reordered on their own.
const char* const kChannelTexts[] = {"auto", "luminance", "red", "green", "blue"};

// The calibration masters of the whole run: unchanged calibration files are not combined again.
framework::TOrvoCalibMasters& MasterCache()
{
    // Built on the first call. The language guards only the construction, so callers must hold
    // masterCacheLock while they use the cache.
    static framework::TOrvoCalibMasters cache;
    return cache;
}
std::mutex masterCacheLock;

// Compares without case; an empty or unknown channel text gives ocAuto.
framework::TOrvoChannel JobChannel(const TOrvoJob& job)
{
    for (size_t i = 0; i < std::size(kChannelTexts); ++i)
    {
        if (platform::SameText(job.Profile.Channel, kChannelTexts[i]))
            return static_cast<framework::TOrvoChannel>(i);
    }
    return framework::TOrvoChannel::ocAuto;
}

// The last image marked as reference wins, and without a mark the first index is taken: {2, 5, 7}
// gives 2, or 5 when 5 is marked. The list must not be empty, because front() is read first.
int32_t ReferenceIndex(const TOrvoJob& job, const TOrvoIndexList& indices)
{
    int32_t ref = indices.front();
    for (const int32_t i : indices)
    {
        if (job.Images.at(size_t(i)).Use == TOrvoImageUse::oiuReference)
            ref = i;
    }
    return ref;
}

// Fills up with blanks but never cuts. FITS string values are at least 8 characters wide between
// the quotes, so "none" gets four blanks.
std::string Padded(std::string s, size_t width)
{
    if (s.size() < width)
        s.resize(width, ' ');
    return s;
}

std::string IntCard(const char* key, int64_t v, const char* comment)
{
    return framework::FitsValueCard(key, std::to_string(v), comment);
}

} // namespace

// A value outside the table reads as "auto" instead of indexing past its end.
std::string AlignText(TOrvoStackAlign Align)
{
    const auto i = static_cast<size_t>(Align);
    return i < std::size(kAlignTexts) ? kAlignTexts[i] : kAlignTexts[0];
}

// Sorting makes the order of the extras irrelevant: {"Side=intra", "Exp=5"} gives
// "exp=5\nside=intra\n". The line end after each entry keeps {"ab"} apart from {"a", "b"}. Values
// are lower-cased too, so a difference in case alone does not split a group.
void JobImageExtras(std::string& Key, const TOrvoJob& Job, int32_t Index)
{
    std::vector<std::string> extras;
    for (const std::string& e : Job.Images.at(size_t(Index)).Extras)
        extras.push_back(platform::LowerCase(e));
    std::sort(extras.begin(), extras.end());
    Key.clear();
    for (const std::string& e : extras)
        Key += e + "\n";
}

// Entry n of keys belongs to entry n of Groups, so both must grow together. Groups come in the
// order of their first image and hold rising indices: keys A, B, A give {0, 2} and {1}. Groups of
// one image are kept here; StackJobGroup refuses them.
void JobStackGroups(TOrvoIndexLists& Groups, const TOrvoJob& Job)
{
    Groups.clear();
    std::vector<std::string> keys;
    for (size_t i = 0; i < Job.Images.size(); ++i)
    {
        const TOrvoImageUse use = Job.Images[i].Use;
        if (use != TOrvoImageUse::oiuUsed && use != TOrvoImageUse::oiuReference)
            continue;
        std::string key;
        JobImageExtras(key, Job, int32_t(i));
        const auto it = std::find(keys.begin(), keys.end(), key);
        if (it == keys.end())
        {
            keys.push_back(key);
            Groups.push_back({int32_t(i)});
        }
        else
            Groups[size_t(it - keys.begin())].push_back(int32_t(i));
    }
}

bool JobHasCalibration(const TOrvoJob& Job)
{
    for (const std::string& m : Job.CalibMasters)
    {
        if (!m.empty())
            return true;
    }
    return false;
}

bool LoadJobImage(const TOrvoJob& Job, int32_t Index, TDoubleMatrix& Image, double& Exposure, std::string& Error,
                  bool Calibrate)
{
    double fullScale = 0;
    return LoadJobImage(Job, Index, Image, fullScale, Exposure, Error, Calibrate);
}

// The outputs are reset before anything can fail. Callers must go by the return value, since Image
// already holds the extracted plane when calibration fails.
bool LoadJobImage(const TOrvoJob& Job, int32_t Index, TDoubleMatrix& Image, double& FullScale, double& Exposure,
                  std::string& Error, bool Calibrate)
{
    Image.Clear();
    FullScale = 0;
    Exposure = 0;
    Error.clear();
    const std::string file = Job.ImageFullPath(Index);
    framework::TOrvoRawImage raw;
    if (!framework::LoadImageFile(file, raw, Error))
        return false;
    FullScale = raw.SaturationLevel > 0 ? raw.SaturationLevel : 0;
    framework::TOrvoChannel used{};
    if (!framework::ExtractChannel(raw, JobChannel(Job), Image, used))
    {
        Error = "no channel";
        return false;
    }
    Exposure = framework::ImageExposure(file);
    // Uncalibrated loads return here and never take the cache lock.
    if (!Calibrate || !JobHasCalibration(Job))
        return true;

    // Slot k of the job's masters goes to list k, so both must keep the same order of kinds; an
    // empty slot leaves its list empty.
    framework::TOrvoCalibFiles files;
    for (size_t k = 0; k < Job.CalibMasters.size(); ++k)
    {
        if (!Job.CalibMasters[k].empty())
            files.Lists[k].push_back(Job.CalibMasters[k]);
    }
    // Held to the end of the function: the masters must not be replaced by another thread between
    // the update and their use on this image.
    std::lock_guard<std::mutex> guard(masterCacheLock);
    std::string message;
    // An update can fail by message or by exception; both end in the same error text.
    try
    {
        framework::UpdateCalibMasters(files, MasterCache(), message);
    }
    catch (const platform::Exception& e)
    {
        message = e.Message();
    }
    if (!message.empty())
    {
        Error = "calibration: " + message;
        return false;
    }
    std::string error;
    if (!framework::ApplyCalibration(Image, MasterCache(), raw.IsColour, used, raw.SaturationLevel, Exposure, error))
    {
        Error = "calibration: " + error;
        return false;
    }
    return true;
}

// Each pixel counts with its height above the background, and the threshold keeps the sky from
// pulling the result to the middle of the frame. Heights 10 at x = 4 and 30 at x = 8 give (40 +
// 240) / 40 = 7. X and Y stay 0 on failure.
bool ImageCentroid(const TDoubleMatrix& Image, double& X, double& Y)
{
    X = Y = 0;
    double bg = 0, noise = 0;
    BackgroundAndNoise(Image, bg, noise);
    double sw = 0, sx = 0, sy = 0;
    for (int32_t y = 0; y < Image.Height(); ++y)
    {
        const double* row = Image[y];
        for (int32_t x = 0; x < Image.Width(); ++x)
        {
            const double d = row[x] - bg;
            if (d > 3 * noise)
            {
                sw += d;
                sx += d * x;
                sy += d * y;
            }
        }
    }
    // Written as a negation so that a NaN sum fails as well as a zero one, before the division.
    if (!(sw > 0) || !std::isfinite(sx) || !std::isfinite(sy))
        return false;
    X = sx / sw;
    Y = sy / sw;
    return true;
}

// The reference is loaded first because it fixes the size and the target position. Another frame
// that cannot be used is skipped with a remark in the note instead of ending the run.
bool StackJobGroup(const TOrvoJob& Job, const TOrvoIndexList& Indices, const TOrvoStackOptions& Options,
                   TOrvoStackAlign Align, bool AllowCentroid, TOrvoGroupStack& Group, std::string& Error)
{
    Group = TOrvoGroupStack{};
    Error.clear();
    if (Indices.size() < 2)
    {
        Error = "at least 2 images are needed";
        return false;
    }
    const int32_t refIndex = ReferenceIndex(Job, Indices);
    TDoubleMatrix ref;
    double exposure = 0;
    std::string loadError;
    if (!LoadJobImage(Job, refIndex, ref, exposure, loadError, false))
    {
        Error = "reference image " + std::to_string(refIndex + 1) + ": " + loadError;
        return false;
    }
    const int32_t w = ref.Width(), h = ref.Height();

    TOrvoStackAlign align = Align;
    // Decided on the reference alone, once for the whole group.
    if (align == TOrvoStackAlign::osaAuto)
    {
        // No saturation level: the exposure time is no pixel value.
        TOrvoStarMeasures stars;
        double bg, noise;
        FindStars(stars, ref, kAlignStars, bg, noise, 0);
        if (int32_t(stars.size()) >= kMinAlignStars)
            align = TOrvoStackAlign::osaStars;
        else
            align = AllowCentroid ? TOrvoStackAlign::osaCentroid : TOrvoStackAlign::osaNone;
    }
    Group.Align = align;
    double refX = 0, refY = 0;
    // Without a centroid in the reference there is no target to shift to, so the frames are
    // stacked unmoved.
    if (align == TOrvoStackAlign::osaCentroid && !ImageCentroid(ref, refX, refY))
        align = TOrvoStackAlign::osaNone;

    std::vector<TDoubleMatrix> frames;
    std::string remarks;
    for (const int32_t index : Indices)
    {
        const std::string number = std::to_string(index + 1);
        TDoubleMatrix img;
        // A copy, because ref is still needed to register the frames that follow.
        if (index == refIndex)
            img = ref.Clone();
        else if (!LoadJobImage(Job, index, img, exposure, loadError, false))
        {
            ++Group.Skipped;
            remarks += " #" + number + " unreadable;";
            continue;
        }
        // Tested before any warp, which would otherwise bring a frame of another size to w x h.
        if (img.Width() != w || img.Height() != h)
        {
            ++Group.Skipped;
            remarks += " #" + number + " other size;";
            continue;
        }
        if (index != refIndex)
        {
            if (align == TOrvoStackAlign::osaStars)
            {
                TOrvoRegResult reg;
                RegisterImages(reg, ref, img, kRegisterTolerance);
                // A frame that fails registration is dropped, while in centroid mode a frame
                // without a centroid is kept unmoved.
                if (!reg.Ok)
                {
                    ++Group.Skipped;
                    remarks += " #" + number + " not registered (" + reg.Message + ");";
                    continue;
                }
                TDoubleMatrix warped;
                WarpImage(warped, img, reg.Transform, w, h);
                img = std::move(warped);
            }
            else if (align == TOrvoStackAlign::osaCentroid)
            {
                double x = 0, y = 0;
                if (ImageCentroid(img, x, y))
                {
                    // The shift leads from the frame to the reference: centroids at x = 100 in the
                    // reference and 97 in the frame give Dx = 3.
                    TOrvoSimilarity shift;
                    shift.Dx = refX - x;
                    shift.Dy = refY - y;
                    TDoubleMatrix warped;
                    WarpImage(warped, img, shift, w, h);
                    img = std::move(warped);
                }
            }
        }
        // Both lists grow together, so entry n of Group.Indices names the source of frame n.
        frames.push_back(std::move(img));
        Group.Indices.push_back(index);
    }
    // Skipping can bring a large enough group below two: of three images with two unreadable, one
    // is left.
    if (frames.size() < 2)
    {
        Error = "fewer than 2 usable images:" + remarks;
        return false;
    }
    if (!StackImages(frames, Options, Group.Result, Error))
        return false;
    Group.Used = int32_t(frames.size());
    // Frees the aligned frames before writing; the count was taken above.
    frames.clear();

    const std::string folder = Job.Folder + "stack/";
    if (!platform::ForceDirectories(folder))
        throw platform::EInOutError("cannot create " + folder);
    // Takes the first free number, so existing stacks are kept: with stack-1 and stack-2 present
    // it is 3, and a gap is filled again.
    int32_t n = 1;
    while (platform::FileExists(folder + "stack-" + std::to_string(n) + ".fits"))
        ++n;
    const std::string base = folder + "stack-" + std::to_string(n);
    Group.FileName = base + ".fits";
    const std::string method = StackMethodText(Group.Result.Method);
    // The cards record the alignment really applied, so a centroid run that fell back says "none".
    SaveFloatFits(Group.FileName, Group.Result.Image,
                  {IntCard("STACKN  ", Group.Used, "frames in the stack"),
                   "STACKMTH= '" + Padded(method, 8) + "'           / OrvoStack method",
                   "STACKALN= '" + Padded(AlignText(align), 8) + "'           / alignment",
                   IntCard("STACKREF", refIndex + 1, "reference image of the job (1-based)"),
                   IntCard("STACKTRL", Group.Result.Trails, "satellite / aircraft trails masked")});
    SaveFloatFits(base + "-rejected.fits", Group.Result.Rejected, {});
    SaveFloatFits(base + "-coverage.fits", Group.Result.Coverage, {});

    Group.Align = align;
    Group.Note = std::to_string(Group.Used) + " of " + std::to_string(Indices.size()) + " images, " + method +
                 ", alignment " + AlignText(align) + ", rejected " +
                 platform::FormatFixed(Group.Result.RejectedFraction * 100, 2) + " % of the values" + remarks;
    if (Options.MaskTrails)
        Group.Note += ", " + std::to_string(Group.Result.Trails) + " trail(s) masked (" +
                      std::to_string(Group.Result.MaskedValues) + " values)";
    return true;
}

// The extras are copied because AddImage appends to the vector they live in, which may move its
// elements. The reference must be looked up before the loop, which overwrites its mark with
// oiuStacked. With the reference's extras the stack gets the same grouping key as its sources.
int32_t AddGroupStackImage(TOrvoJob& Job, const TOrvoIndexList& Indices, const std::string& FileName)
{
    const std::vector<std::string> extras =
        Indices.empty() ? std::vector<std::string>() : Job.Images.at(size_t(ReferenceIndex(Job, Indices))).Extras;
    const int32_t added = Job.AddImage(FileName, extras);
    for (const int32_t i : Indices)
        Job.Images.at(size_t(i)).Use = TOrvoImageUse::oiuStacked;
    return added;
}

} // namespace suite

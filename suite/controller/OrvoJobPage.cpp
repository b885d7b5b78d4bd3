/*
 * Turns a job and the page's settings into what a window shows, and typed texts back into a
 * profile. Nothing is kept between calls: the caller holds the sort column, the direction and the
 * state flags and passes them in. ReadProfileFields and ProfileFieldTexts mirror each other and
 * must agree on field order and units, while ProfileFieldOfError depends on the labels that
 * ReadProfileFields puts at the head of its errors. A header click goes through NextImageSort, and
 * ImageSortOrder then gives a list of indices, so the job's own image order is never changed by
 * sorting.
 */
#include "suite/controller/OrvoJobPage.h"

#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace suite
{

namespace
{

// Stands both for "no value" in sorting and for "could not be read" in the profile fields, where 0
// would be mistaken for a real entry.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The number a sort column compares; NaN sorts last.
double SortValue(const TOrvoJob& job, int32_t index, int32_t column)
{
    const TOrvoJobImage& image = job.Images[size_t(index)];
    // Column numbers are the positions in the array of ImageRowTexts, so the two must change
    // together. The measured columns have nothing to compare until the quality is valid.
    if (column >= 4 && !image.Quality.Valid)
        return kNaN;
    switch (column)
    {
    case 3:
        return double(int(image.Use));
    case 4:
        return image.Quality.Stars;
    case 5:
        return image.Quality.Hfr;
    case 6:
        return image.Quality.Fwhm;
    case 7:
        return image.Quality.Ecc;
    case 8:
        return image.Quality.Sharp;
    case 9:
        return image.Quality.Score;
    // A column without a number of its own, such as 2 (the state), compares by list position, so
    // sorting it descending reverses the list.
    default:
        return index;
    }
}

// True when image a goes before image b.
bool Before(const TOrvoJob& job, int32_t a, int32_t b, int32_t column, bool descending)
{
    // The file column is compared as text. Equal names give false in both directions, which the
    // sort needs to keep their order.
    if (column == 1)
    {
        const int c = platform::CompareText(job.Images[size_t(a)].File, job.Images[size_t(b)].File);
        return descending ? c > 0 : c < 0;
    }
    const double va = SortValue(job, a, column);
    const double vb = SortValue(job, b, column);
    // Tested before the direction is looked at, so images without a value stay at the end both
    // ascending and descending. Two of them count as equal.
    if (std::isnan(va) || std::isnan(vb))
        return !std::isnan(va) && std::isnan(vb);
    if (va == vb)
        return false;
    return descending ? va > vb : va < vb;
}

std::string Fixed(double value, int decimals)
{
    // NaN and infinity become an empty cell.
    if (!std::isfinite(value))
        return {};
    return platform::Format("%." + std::to_string(decimals) + "f", {value});
}

// The ROC (then twice the focal length) and the pixel (then unknown) take 0 for "not given": their
// fields show that as empty rather than as a number nobody measured.
bool IsUnknownWhenZero(size_t field)
{
    return field == 2 || field == 6;
}

// The fields' names in the errors, which begin with them.
const char* const kProfileLabels[7] = {"diameter",    "focal length", "ROC",  "conic",
                                       "obstruction", "wavelength",   "pixel"};

} // namespace

bool ReadProfileFields(const std::string& name, const TProfileFieldTexts& fields, int32_t testTypeIndex,
                       const std::string& channel, TOrvoProfile& profile, std::string& error)
{
    // The caller's profile is overwritten even when the call fails. Starting from the defaults
    // gives settings that have no field here a value.
    profile = DefaultProfile();
    profile.Name = platform::Trim(name);
    double values[7];
    for (size_t i = 0; i < 7; ++i)
    {
        std::string text = platform::Trim(fields[i]);
        // Accepts a decimal comma: "203,2" is read as 203.2.
        const size_t comma = text.find(',');
        if (comma != std::string::npos)
            text[comma] = '.';
        // Only ROC and pixel may be empty. Elsewhere the parser gets the empty text, and its NaN
        // fallback leads to the error below.
        values[i] = text.empty() && IsUnknownWhenZero(i) ? 0 : IniStrToFloat(text, kNaN);
        if (std::isnan(values[i]))
        {
            error = std::string(kProfileLabels[i]) + ": not a number";
            return false;
        }
    }
    profile.DiameterMm = values[0];
    profile.FocalMm = values[1];
    profile.RocMm = values[2];
    profile.ConicTarget = values[3];
    // The field is in percent, the profile holds a ratio: 33 is stored as 0.33.
    profile.ObstructionRatio = values[4] / 100;
    profile.WavelengthNm = values[5];
    profile.PixelUm = values[6];
    // Clamped before the cast, so a list without a selection (-1) gives the first test type.
    profile.TestType = TOrvoTestType(std::clamp(testTypeIndex, 0, 2));
    if (!channel.empty())
        profile.Channel = channel;
    error = ValidateProfile(profile);
    return error.empty();
}

int32_t ProfileFieldOfError(const std::string& error)
{
    for (int32_t i = 0; i < 7; ++i)
    {
        const std::string label = kProfileLabels[i];
        // The character after the label must end the word, so a longer word that merely begins
        // with a label does not match. The size check keeps that index inside the text.
        if (error.rfind(label, 0) == 0 && error.size() > label.size() &&
            (error[label.size()] == ':' || error[label.size()] == ' '))
            return i;
    }
    return -1;
}

TProfileFieldTexts ProfileFieldTexts(const TOrvoProfile& p)
{
    // Removes the binary residue of the product: 0.29 * 100 is 28.999999999999996, which ten
    // decimals round to 29.
    const double obstruction = std::nearbyint(p.ObstructionRatio * 100 * 1e10) / 1e10;
    const auto unknownWhenZero = [](double v) { return v == 0 ? std::string() : FloatToIniStr(v); };
    return {FloatToIniStr(p.DiameterMm),  FloatToIniStr(p.FocalMm),   unknownWhenZero(p.RocMm),
            FloatToIniStr(p.ConicTarget), FloatToIniStr(obstruction), FloatToIniStr(p.WavelengthNm),
            unknownWhenZero(p.PixelUm)};
}

void NextImageSort(int32_t clicked, int32_t& sortColumn, bool& descending)
{
    // The number column (0) is the list order itself, so clicking it ends any sorting.
    if (clicked <= 0)
    {
        sortColumn = -1;
        descending = false;
        return;
    }
    if (clicked == sortColumn)
    {
        // Repeated clicks on column 5 give ascending, descending, list order. Column 4 starts
        // descending, so its second click already returns to list order.
        if (!descending)
            descending = true;
        else
        {
            sortColumn = -1;
            descending = false;
        }
        return;
    }
    sortColumn = clicked;
    // Stars, sharpness and score start with the largest value on top, the other columns with the
    // smallest.
    descending = clicked == 4 || clicked == 8 || clicked == 9;
}

std::vector<int32_t> ImageSortOrder(const TOrvoJob& job, int32_t sortColumn, bool descending)
{
    std::vector<int32_t> order(job.Images.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int32_t(i);
    if (sortColumn <= 0)
        return order;
    // Insertion sort: equal values keep the list's order.
    for (size_t i = 1; i < order.size(); ++i)
    {
        // Held aside because the shift below overwrites its slot. The steps can grow with the
        // square of the image count.
        const int32_t item = order[i];
        size_t j = i;
        while (j > 0 && Before(job, item, order[j - 1], sortColumn, descending))
        {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = item;
    }
    return order;
}

std::string ImageStateText(TOrvoImageState state)
{
    switch (state)
    {
    case TOrvoImageState::oisMissing:
        return "MISSING";
    case TOrvoImageState::oisChanged:
        return "changed";
    default:
        return "ok";
    }
}

std::string ImageUseListText(TOrvoImageUse use)
{
    static const char* const kTexts[] = {"used", "REFERENCE", "rejected (quality)", "rejected (by hand)", "in a stack"};
    // The texts are indexed by the enum's numeric value and must stay in its order.
    return kTexts[std::clamp(int(use), 0, 4)];
}

std::array<std::string, 11> ImageRowTexts(const TOrvoJob& job, int32_t index)
{
    const TOrvoJobImage& image = job.Images[size_t(index)];
    std::array<std::string, 11> t;
    t[0] = std::to_string(index + 1);
    const std::string full = job.ImageFullPath(index);
    // A bare name is shown as it is. A file stored with its full path shows the name first:
    // D:\frames\a.fits becomes "a.fits   (D:\frames)". Any other stored path is shown unchanged.
    if (platform::ExtractFilePath(image.File).empty())
        t[1] = image.File;
    else if (image.File == full)
        t[1] = platform::ExtractFileName(full) + "   (" + platform::ExtractFileDir(full) + ")";
    else
        t[1] = image.File;
    t[2] = ImageStateText(image.State);
    t[3] = ImageUseListText(image.Use);
    if (image.Quality.Valid)
    {
        t[4] = std::to_string(image.Quality.Stars);
        t[5] = Fixed(image.Quality.Hfr, 2);
        t[6] = Fixed(image.Quality.Fwhm, 2);
        t[7] = Fixed(image.Quality.Ecc, 2);
        t[8] = Fixed(image.Quality.Sharp, 3);
        t[9] = Fixed(image.Quality.Score, 2);
    }
    for (size_t i = 0; i < image.Extras.size(); ++i)
        t[10] += (i ? "; " : "") + image.Extras[i];
    return t;
}

std::string ImageCountText(const TOrvoJob& job)
{
    int32_t rejected = 0, notOk = 0;
    for (const TOrvoJobImage& image : job.Images)
    {
        // Images that went into a stack count as rejected here too.
        if (image.Use == TOrvoImageUse::oiuRejectedQuality || image.Use == TOrvoImageUse::oiuRejectedManual ||
            image.Use == TOrvoImageUse::oiuStacked)
            ++rejected;
        if (image.State != TOrvoImageState::oisOk)
            ++notOk;
    }
    std::string text = platform::Format("%d image(s)", {int32_t(job.Images.size())});
    if (rejected > 0)
        text += platform::Format(", %d rejected", {rejected});
    if (notOk > 0)
        text += platform::Format(", %d not ok", {notOk});
    return text;
}

std::string PreviewCaption(const TOrvoJob& job, int32_t index)
{
    const TOrvoJobImage& image = job.Images[size_t(index)];
    std::string caption = "#" + std::to_string(index + 1);
    if (image.Quality.Valid && std::isfinite(image.Quality.Score))
        caption += platform::Format("  score %.2f", {image.Quality.Score});
    if (image.Use == TOrvoImageUse::oiuRejectedQuality || image.Use == TOrvoImageUse::oiuRejectedManual)
        caption += "  REJECTED";
    else if (image.Use == TOrvoImageUse::oiuStacked)
        caption += "  IN A STACK";
    return caption;
}

TJobButtons JobButtons(const TJobPageState& s)
{
    const bool running = s.Run || s.Busy;
    TJobButtons b{};
    b.JobSave = s.Job && !s.Busy;
    b.ImgAdd = s.Job && !running && !s.Measuring;
    b.ImgRemove = s.Job && s.Images >= 1 && !running && !s.Measuring;
    b.ImgQuality = s.Job && s.Images >= 1 && !running;
    b.ImgStack = s.Job && s.Images >= 2 && !running;
    b.RunOpen = s.Job && !running && !s.Measuring;
    // The same button starts and stops a batch, so it stays enabled while one runs, although other
    // runs disable it.
    b.RunBatch = s.Job && (s.Batch || (s.Images >= 1 && !running)) && !s.Measuring;
    b.RunTakeOver = s.Job && !running;
    // Needs no images, since measuring brings them. It stays enabled during a measurement or a
    // batch because it then reads "Stop".
    b.Measure = s.Job && !s.Busy && (s.Measuring || s.Batch || !running);
    b.MeasureCount = !running && !s.Measuring;
    b.JobNew = !running && !s.Measuring;
    b.CaptureStart = !s.Busy;
    b.Module = !running;
    b.RunBatchCaption = s.Batch ? "Stop" : "Evaluate (batch)";
    b.MeasureCaption = s.Measuring || s.Batch ? "Stop" : "Measure";
    return b;
}

} // namespace suite

/*
 * Builds master calibration frames (dark, bias, flat) from lists of image files and applies them
 * to an image plane. UpdateCalibMasters is the cached entry: it turns the file lists into a key,
 * and when the key changes BuildMasters loads the frames in packed form, combines them pixel by
 * pixel and stores the result in the caller's TOrvoCalibMasters. ApplyCalibration then reads those
 * masters, so an update has to come first. The flat is built after dark and bias because it may be
 * reduced by the bias and is checked against both. Build errors travel as EOrvoCalibration, while
 * ApplyCalibration reports through a false result and a text. The remaining functions keep the
 * file lists in INI sections with paths relative to a base folder, and describe lists and masters
 * in words.
 */
#include "framework/image/OrvoCalibration.h"

#include "framework/image/shared/OrvoMedian.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

namespace framework
{
namespace
{

std::string IntText(int64_t v)
{
    return std::to_string(v);
}

// Format's %.4g: the class library's general format with four significant digits.
std::string G4(double v)
{
    return platform::FormatGeneral(v, 4);
}

std::string SizePair(const TDoubleImage& p)
{
    return IntText(MatrixWidth(p)) + " x " + IntText(MatrixHeight(p));
}

// ---- frames held while a master is built --------------------------------------------------

// One plane held as compactly as its use allows, without changing any value that is read back:
// 16-bit words when every value is an integer 0..65535 (camera frames), float samples when every
// value is exactly a float or when only its single-precision value is used (`singleOnly`: the
// frame goes into a median of three or more), doubles otherwise.
class TCompactPlane
{
public:
    // Tries the smallest form first: a plane of whole numbers such as 1200 becomes words, one that
    // also holds 1200.5 becomes floats, and one holding 0.1 stays double unless singleOnly is set.
    // The source doubles are released as soon as the packed copy exists, so a loaded list does not
    // pile up at eight bytes per sample.
    TCompactPlane(TDoubleImage&& plane, bool singleOnly) : width_(plane.Width()), height_(plane.Height())
    {
        const std::span<const double> v = plane.Values();
        if (AllWords(v))
        {
            words_.resize(v.size());
            for (size_t i = 0; i < v.size(); ++i)
                words_[i] = uint16_t(v[i]);
            plane.Clear();
        }
        else if (singleOnly || AllSingles(v))
        {
            singles_.resize(v.size());
            for (size_t i = 0; i < v.size(); ++i)
                singles_[i] = float(v[i]);
            plane.Clear();
        }
        else
            doubles_ = std::move(plane);
    }

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    // Reads one sample by testing which store is filled. This costs a branch per call, so the
    // combination uses Band, and At serves scattered reads such as the level sampling.
    double At(size_t i) const
    {
        if (!words_.empty())
            return words_[i];
        return singles_.empty() ? doubles_.Data()[i] : double(singles_[i]);
    }

    // Values i0 .. i0 + count - 1 into out.
    void Band(size_t i0, size_t count, double* out) const
    {
        // copy_n converts each element to double while copying, so the caller gets doubles
        // whatever the storage. The range is not checked here; the caller keeps i0 + count within
        // the plane.
        if (!words_.empty())
            std::copy_n(words_.data() + i0, count, out);
        else if (!singles_.empty())
            std::copy_n(singles_.data() + i0, count, out);
        else
            std::copy_n(doubles_.Data() + i0, count, out);
    }

    TDoubleImage Widen() const
    {
        if (words_.empty() && singles_.empty())
            return doubles_.Clone();
        TDoubleImage p(height_, width_);
        double* out = p.Data();
        for (size_t i = 0; i < p.Size(); ++i)
            out[i] = At(i);
        return p;
    }

private:
    static bool AllWords(std::span<const double> v)
    {
        // The test is written as a negation so that NaN, for which each comparison is false, also
        // rejects the plane.
        for (double x : v)
            if (!(x >= 0 && x <= 65535 && x == std::trunc(x)))
                return false;
        return true;
    }
    static bool AllSingles(std::span<const double> v)
    {
        // A value passes when it survives the round trip through float. NaN never equals itself,
        // so it is let through explicitly; otherwise a single NaN would force the whole plane into
        // doubles.
        for (double x : v)
            if (double(float(x)) != x && !std::isnan(x))
                return false;
        return true;
    }

    int32_t width_ = 0;
    int32_t height_ = 0;
    // At most one of the three stores holds samples. Two empty vectors mean that doubles_ is in
    // use, which is also the state of a plane without samples.
    std::vector<uint16_t> words_;
    std::vector<float> singles_;
    TDoubleImage doubles_;
};

struct TCompactFrame
{
    std::string Name; // bare file name
    bool IsColour = false;
    double SaturationLevel = 0;
    std::string Info;
    std::vector<TCompactPlane> Planes;
    // Flats: the level of each reduced plane; the frame stands for (plane - reducer) / level.
    std::vector<double> Levels;
};

// Takes the image apart: each plane is moved out, packed and its doubles released before the next
// one is touched. The image passed in is used up. Levels stays empty here and is filled for flats
// by MeasureFlatLevels.
TCompactFrame Compact(TOrvoRawImage&& img, const std::string& name, bool singleOnly)
{
    TCompactFrame f;
    f.Name = name;
    f.IsColour = img.IsColour;
    f.SaturationLevel = img.SaturationLevel;
    f.Info = std::move(img.Info);
    const int32_t count = ImagePlaneCount(img);
    for (int32_t p = 0; p < count; ++p)
    {
        TDoubleImage plane = std::move(p == 0 ? img.Red : p == 1 ? img.Green : img.Blue);
        f.Planes.emplace_back(std::move(plane), singleOnly);
    }
    return f;
}

// Shape of a frame as ImageSizeText gives it.
std::string ShapeText(const TCompactFrame& f)
{
    // The wording must stay identical to ImageSizeText, because BuildFlatMaster compares the two
    // strings to decide whether a reducer fits the flats.
    return IntText(f.Planes.empty() ? 0 : f.Planes[0].Width()) + " x " +
           IntText(f.Planes.empty() ? 0 : f.Planes[0].Height()) + " " + (f.IsColour ? "colour" : "mono");
}

bool SameShape(const TCompactFrame& a, const TCompactFrame& b)
{
    // Comparing the texts covers width, height and colour at once, for example "6000 x 4000 mono"
    // against "6000 x 4000 colour".
    return ShapeText(a) == ShapeText(b);
}

// A frame's plane p as the combination reads it: the stored values, or for a flat its reduced
// and normalised values, computed in the order the build defines: (v - reducer) / level.
class TFrameReader
{
public:
    // Keeps a reference to the frames and a bare pointer into the reducer's plane, so both must
    // outlive the reader and stay unmodified while it is used.
    TFrameReader(const std::vector<TCompactFrame>& frames, size_t plane, const TOrvoRawImage* reducer)
        : frames_(frames), plane_(plane), reducer_(reducer ? ImagePlane(*reducer, int32_t(plane)).Data() : nullptr)
    {
    }
    void operator()(size_t k, size_t i0, size_t count, double* out) const
    {
        const TCompactFrame& f = frames_[k];
        f.Planes[plane_].Band(i0, count, out);
        // Empty Levels marks a frame that is no flat: its values go out as stored and the reducer
        // plays no part.
        if (f.Levels.empty())
            return;
        const double level = f.Levels[plane_];
        // With a stored value of 20500, a reducer value of 500 and a level of 20000 the result is
        // 1.0. The subtraction comes first because the level was measured on the reduced values.
        for (size_t j = 0; j < count; ++j)
            out[j] = (reducer_ != nullptr ? out[j] - reducer_[i0 + j] : out[j]) / level;
    }

private:
    const std::vector<TCompactFrame>& frames_;
    size_t plane_;
    const double* reducer_;
};

// ---- per-pixel combination ----------------------------------------------------------------

// The flat level of a W x H plane whose sample i is `value(i)`: the median of a grid of at most
// about a million finite samples (step computed in single precision); 0 when none qualifies.
template <class Value> double SampledLevel(int32_t w, int32_t h, Value value)
{
    // The product is taken in float, so a large width times height cannot overflow a 32-bit
    // integer. A 6000 x 4000 plane gives sqrt(24) = 4.9, cut to a step of 4, hence 1500 x 1000
    // samples. Small planes get the minimum step of 1 and are read completely.
    const float area = float(w) * float(h);
    const int32_t step = std::max(1, int32_t(std::trunc(std::sqrt(area / 1000000.0f))));
    std::vector<double> values;
    for (int32_t r = 0; r < h; r += step)
        for (int32_t c = 0; c < w; c += step)
        {
            const double v = value(size_t(r) * size_t(w) + size_t(c));
            if (std::isfinite(v))
                values.push_back(v);
        }
    return values.empty() ? 0 : SelectMedian(values.data(), values.data() + values.size());
}

} // namespace

// Defined between two unnamed namespaces so that it keeps external linkage and can be called from
// other source files. The vector is passed as writable and its order should not be relied on
// afterwards.
float MedianOfSingles(std::vector<float>& v)
{
    std::vector<float> scratch;
    return SelectMedianNaNLast(v.data(), v.data() + v.size(), std::numeric_limits<float>::quiet_NaN(), scratch);
}

namespace
{

// Combines n >= 2 planes: the mean of two, else the single-precision median. `band(k, i0, count,
// out)` reads samples i0 .. i0 + count - 1 of frame k; the work runs in bands of pixels so that
// only n bands are unpacked at a time. The caller has checked the sizes.
template <class Band> TDoubleImage CombinePixels(size_t n, int32_t width, int32_t height, Band band)
{
    // Memory for unpacking is n times 16384 doubles whatever the image size; 20 frames need about
    // 2.6 MB. A plane of 40000 pixels is done in bands of 16384, 16384 and 7232.
    constexpr size_t kBand = 16384;
    TDoubleImage master(height, width);
    double* out = master.Data();
    const size_t total = master.Size();
    // Frame k owns the stretch that starts at k * kBand, also in the shorter last band, so the
    // indexing below does not depend on count.
    std::vector<double> buffer(n * kBand);
    std::vector<float> values(n);
    for (size_t i0 = 0; i0 < total; i0 += kBand)
    {
        const size_t count = std::min(kBand, total - i0);
        for (size_t k = 0; k < n; ++k)
            band(k, i0, count, buffer.data() + k * kBand);
        // The mean of two stays in double precision. This is why frames may be packed to single
        // precision only for three or more.
        if (n == 2)
        {
            for (size_t j = 0; j < count; ++j)
                out[i0 + j] = (buffer[j] + buffer[kBand + j]) / 2;
            continue;
        }
        for (size_t j = 0; j < count; ++j)
        {
            // Refilled for every pixel, so it does not matter if the median selection rearranges
            // the values of the pixel before.
            for (size_t k = 0; k < n; ++k)
                values[k] = float(buffer[k * kBand + j]);
            out[i0 + j] = MedianOfSingles(values);
        }
    }
    return master;
}

// The band reader of plain planes.
auto PlaneBands(const std::vector<const double*>& planes)
{
    // The lambda holds the vector by reference and the vector holds bare pointers, so the vector
    // and the images behind it must live until the combination has finished.
    return [&planes](size_t k, size_t i0, size_t count, double* out) { std::copy_n(planes[k] + i0, count, out); };
}

std::string CombineText(size_t n)
{
    if (n == 0)
        return "";
    if (n == 1)
        return "1 file";
    return IntText(int64_t(n)) + (n == 2 ? " files, mean" : " files, median");
}

// CombineCalibImages over compact frames: the single frame itself, else each plane combined.
TOrvoRawImage CombineCompact(const std::vector<TCompactFrame>& frames, const TOrvoRawImage* reducer, std::string& text)
{
    // The text describes the number of frames and the method, such as "5 files, median", and later
    // becomes part of the master's description. With no frames it is empty and so is the returned
    // image.
    text = CombineText(frames.size());
    if (frames.empty())
        return {};
    TOrvoRawImage master;
    master.IsColour = frames[0].IsColour;
    // The first frame stands for the whole list. Its plane count and size drive the loop, which
    // relies on LoadCompactFrames having rejected any frame of another shape.
    master.SaturationLevel = frames[0].SaturationLevel;
    for (size_t p = 0; p < frames[0].Planes.size(); ++p)
    {
        const TCompactPlane& first = frames[0].Planes[p];
        const TFrameReader at(frames, p, reducer);
        // A single frame still goes through the reader, so a lone flat is reduced and divided by
        // its level like the frames of a longer list.
        if (frames.size() == 1)
        {
            TDoubleImage plane(first.Height(), first.Width());
            at(0, 0, plane.Size(), plane.Data());
            SetImagePlane(master, int32_t(p), std::move(plane));
        }
        else
            SetImagePlane(master, int32_t(p), CombinePixels(frames.size(), first.Width(), first.Height(), at));
    }
    // The info text is kept for a single frame; a combined master has none, as it no longer stems
    // from one file.
    if (frames.size() == 1)
        master.Info = frames[0].Info;
    return master;
}

// ---- loading ------------------------------------------------------------------------------

// Loads one frame of a list with the texts of LoadCalibFrames.
TOrvoRawImage LoadOneFrame(const std::string& fileName, TOrvoCalibKind kind)
{
    const std::string name = platform::ExtractFileName(fileName);
    if (!platform::FileExists(fileName))
        throw EOrvoCalibration(CalibKindName(kind) + ": file not found - " + name);
    TOrvoRawImage img;
    std::string msg;
    // Messages name the kind and the bare file name without its folder, for example "Dark: file
    // not found - d1.fit".
    if (!LoadImageFile(fileName, img, msg))
        throw EOrvoCalibration(CalibKindName(kind) + ": " + msg + " - " + name);
    return img;
}

[[noreturn]] void ThrowShape(TOrvoCalibKind kind, const std::string& fileName, const std::string& shape,
                             const std::string& firstShape)
{
    throw EOrvoCalibration(CalibKindName(kind) + ": " + platform::ExtractFileName(fileName) + " is " + shape +
                           ", the first file " + firstShape);
}

double MeanPositiveExposure(const TStringArray& names)
{
    double sum = 0;
    int count = 0;
    for (const auto& name : names)
    {
        const double e = CalibFrameExposure(name);
        // Frames without a positive exposure are left out instead of pulling the mean down: 60, 0
        // and 120 give 90. If none is positive the result is 0, which makes ThermalScale fall back
        // to 1 when it is the dark's exposure.
        if (e > 0)
        {
            sum += e;
            ++count;
        }
    }
    return count > 0 ? sum / count : 0;
}

// LoadCalibFrames into compact frames. `singleOnly`: the frames only feed a median.
// `meanExposure` null: the exposures are not needed.
std::vector<TCompactFrame> LoadCompactFrames(const TOrvoCalibFiles& files, TOrvoCalibKind kind, bool singleOnly,
                                             double* meanExposure)
{
    std::vector<TCompactFrame> frames;
    for (const auto& fileName : files[kind])
    {
        // Each frame is packed before the next one is loaded, so only one full double image is
        // held at a time. The check that follows compares every frame with the first of the list,
        // and the first mismatch ends the load.
        TCompactFrame f = Compact(LoadOneFrame(fileName, kind), platform::ExtractFileName(fileName), singleOnly);
        if (!frames.empty() && !SameShape(f, frames[0]))
            ThrowShape(kind, fileName, ShapeText(f), ShapeText(frames[0]));
        frames.push_back(std::move(f));
    }
    if (meanExposure != nullptr)
        *meanExposure = MeanPositiveExposure(files[kind]);
    return frames;
}

// A master of one kind: frames loaded compactly for the combination that follows.
TOrvoRawImage BuildMaster(const TOrvoCalibFiles& files, TOrvoCalibKind kind, std::string& text, double& exposure)
{
    // The median converts its input to float anyway, so packing three or more frames to single
    // precision does not alter the master. One or two frames are kept exact, since copying and
    // averaging work in doubles.
    const bool median = files[kind].size() >= 3;
    const std::vector<TCompactFrame> frames = LoadCompactFrames(files, kind, median, &exposure);
    return CombineCompact(frames, nullptr, text);
}

// The level of every flat plane once reduced by `reducer` (when given). The reduced and
// normalised planes are not kept: the combination computes them pixel by pixel from the stored
// frames, in the same order, so that only the frames themselves are held.
void MeasureFlatLevels(std::vector<TCompactFrame>& flats, const TOrvoRawImage* reducer)
{
    for (TCompactFrame& f : flats)
        for (size_t p = 0; p < f.Planes.size(); ++p)
        {
            const TCompactPlane& plane = f.Planes[p];
            const double* d = reducer != nullptr ? ImagePlane(*reducer, int32_t(p)).Data() : nullptr;
            // The lambda lets SampledLevel see reduced values without a reduced plane being
            // stored. Its subtraction must match the one in TFrameReader, otherwise the level
            // would belong to other data than it later divides.
            const double level =
                SampledLevel(plane.Width(), plane.Height(),
                             [&plane, d](size_t i) { return d != nullptr ? plane.At(i) - d[i] : plane.At(i); });
            // SampledLevel returns 0 when no sample is finite, so an unusable frame is caught here
            // as well. Past this test the level can be used as a divisor.
            if (level <= 0)
                throw EOrvoCalibration("Flat " + f.Name + ": level (median " + G4(level) +
                                       ") not positive - flat dark brighter than the flat, or an empty flat?");
            // Pushed in plane order, so Levels[p] belongs to Planes[p]. The function must run once
            // per list, since a second run would append further levels.
            f.Levels.push_back(level);
        }
}

// Follows the same preference as BuildFlatMaster: flat darks first, then the bias. The flat dark
// wording ends in a space because the caller appends the frame count and method.
std::string FlatReductionText(bool flatDarks, bool bias)
{
    if (flatDarks)
        return ", flat dark ";
    return bias ? ", minus bias" : ", no flat dark";
}

// Needs at least one flat in the list, as flats[0] is the reference shape, and expects dark and
// bias to be finished in m. An exception can leave m half filled; UpdateCalibMasters then replaces
// it as a whole.
void BuildFlatMaster(const TOrvoCalibFiles& files, TOrvoCalibMasters& m, std::string& flatText, bool& reduced,
                     std::string& flatDarkText)
{
    double unused = 0;
    // Flats are not packed to single precision by force, even for a median: the reducer is
    // subtracted and the level divided out in doubles, and the conversion to float comes after
    // that.
    std::vector<TCompactFrame> flats = LoadCompactFrames(files, TOrvoCalibKind::ockFlat, false, nullptr);
    TOrvoRawImage flatDark;
    const TOrvoRawImage* reducer = nullptr;
    // Flat darks take precedence over the bias. A bias is used only if its shape matches, and a
    // mismatch is reported by the checks at the end, after the flat has been combined.
    if (!files[TOrvoCalibKind::ockFlatDark].empty())
    {
        flatDark = BuildMaster(files, TOrvoCalibKind::ockFlatDark, flatDarkText, unused);
        if (ImageSizeText(flatDark) != ShapeText(flats[0]))
            throw EOrvoCalibration("Flat dark " + ImageSizeText(flatDark) + " differs from the flat " +
                                   ShapeText(flats[0]));
        reducer = &flatDark;
    }
    else if (m.HasBias && ImageSizeText(m.Bias) == ShapeText(flats[0]))
        reducer = &m.Bias;
    reduced = reducer != nullptr;
    // Must come before CombineCompact, because the stored levels are what makes the reader deliver
    // normalised values. Dividing each flat by its own level makes exposures of different
    // brightness comparable in the median.
    MeasureFlatLevels(flats, reducer);
    m.Flat = CombineCompact(flats, reducer, flatText);
    // The frames and the flat dark are released before the normalisation below. The reducer may
    // still point to flatDark, so it must not be read from here on.
    flats.clear();
    flatDark = TOrvoRawImage{};
    m.FlatBadPixels = 0;
    for (int32_t p = 0; p < ImagePlaneCount(m.Flat); ++p)
    {
        // The plane is moved out, changed in place and moved back, which avoids a copy. The loop
        // count depends on IsColour alone, so the emptied plane does not disturb it.
        TDoubleImage plane = std::move(p == 0 ? m.Flat.Red : p == 1 ? m.Flat.Green : m.Flat.Blue);
        m.FlatBadPixels += NormaliseFlat(plane);
        SetImagePlane(m.Flat, p, std::move(plane));
    }
    // Flat values are now ratios around 1, so a saturation level in camera units no longer applies
    // to them.
    m.Flat.SaturationLevel = 0;
    m.HasFlat = true;
    if (m.HasDark && !SameImageShape(m.Flat, m.Dark))
        throw EOrvoCalibration("Flat " + ImageSizeText(m.Flat) + " differs from the dark " + ImageSizeText(m.Dark));
    if (m.HasBias && !SameImageShape(m.Flat, m.Bias))
        throw EOrvoCalibration("Flat " + ImageSizeText(m.Flat) + " differs from the bias " + ImageSizeText(m.Bias));
}

// Expects freshly reset masters, since it sets flags but does not clear any. Flat darks without a
// flat are not loaded at all.
void BuildMasters(const TOrvoCalibFiles& files, TOrvoCalibMasters& m)
{
    std::string darkText, biasText, flatText, flatDarkText;
    if (!files[TOrvoCalibKind::ockDark].empty())
    {
        m.Dark = BuildMaster(files, TOrvoCalibKind::ockDark, darkText, m.DarkExposure);
        m.HasDark = true;
    }
    if (!files[TOrvoCalibKind::ockBias].empty())
    {
        m.Bias = BuildMaster(files, TOrvoCalibKind::ockBias, biasText, m.BiasExposure);
        m.HasBias = true;
        // Together with the two checks in BuildFlatMaster this ensures that all masters present
        // agree in shape, which lets ApplyCalibration test the colour of just one of them.
        if (m.HasDark && !SameImageShape(m.Bias, m.Dark))
            throw EOrvoCalibration("Bias " + ImageSizeText(m.Bias) + " differs from the dark " + ImageSizeText(m.Dark));
    }
    bool reduced = false;
    if (!files[TOrvoCalibKind::ockFlat].empty())
        BuildFlatMaster(files, m, flatText, reduced, flatDarkText);

    std::string d;
    // Joins the parts with commas, giving for example "dark (5 files, median), bias (1 file), flat
    // (3 files, median, minus bias)".
    auto add = [&d](const std::string& part) { d += (d.empty() ? "" : ", ") + part; };
    if (m.HasDark)
        add("dark (" + darkText + ")");
    if (m.HasBias)
        add("bias (" + biasText + ")");
    if (m.HasFlat)
    {
        const bool flatDarks = !files[TOrvoCalibKind::ockFlatDark].empty();
        add("flat (" + flatText + FlatReductionText(flatDarks, m.HasBias) + (flatDarks ? flatDarkText : "") + ")");
        if (!reduced)
            d += " - WARNING: flat without flat dark or bias, the vignetting is under-corrected (add flat darks or "
                 "bias frames)";
        if (m.FlatBadPixels > 0)
            d += ", " + IntText(m.FlatBadPixels) + " flat pixels not corrected";
    }
    m.Description = d;
    // Having no files is not an exception: the masters are left invalid with a message, and Failed
    // is not set.
    m.Valid = m.HasDark || m.HasBias || m.HasFlat;
    if (!m.Valid)
        m.Message = "No calibration frame chosen.";
}

// The plane of a master for the channel the image used.
TDoubleImage MasterPlane(const TOrvoRawImage& master, TOrvoChannel channel)
{
    // Returns a plane of its own, as ApplyCalibration writes into the bias plane it gets. A mono
    // master ignores the channel; for a colour master the automatic choice is read as luminance.
    if (!master.IsColour)
        return master.Red.Clone();
    TDoubleImage plane;
    TOrvoChannel used;
    ExtractChannel(master, channel == TOrvoChannel::ocAuto ? TOrvoChannel::ocLuminance : channel, plane, used);
    return plane;
}

// The class library's ExtractRelativePath for folders ending in a delimiter: "../" for every folder of the
// base that the name does not share, then the rest of the name.
std::string RelativeTo(const std::string& baseDir, const std::string& name)
{
    auto split = [](const std::string& path)
    {
        std::vector<std::string> parts;
        size_t start = 0;
        // Runs one step past the last character so that the part after the final delimiter is
        // stored too, even when it is empty.
        for (size_t i = 0; i <= path.size(); ++i)
            if (i == path.size() || path[i] == platform::PathDelim)
            {
                parts.push_back(path.substr(start, i - start));
                start = i + 1;
            }
        return parts;
    };
    const std::vector<std::string> base = split(platform::ExtractFilePath(baseDir));
    const std::vector<std::string> dest = split(platform::ExtractFilePath(name));
    // Both end in an empty part after the final delimiter.
    size_t common = 0;
    // The last part is left out of the comparison because it is the empty one. From base
    // "/data/sets/" to "/data/raw/d1.fit" two parts match, the empty root and "data"; one folder
    // of the base is left, so the result is "../raw/d1.fit".
    while (common + 1 < base.size() && common + 1 < dest.size() && base[common] == dest[common])
        ++common;
    std::string result;
    for (size_t i = common; i + 1 < base.size(); ++i)
        result += "../";
    for (size_t i = common; i + 1 < dest.size(); ++i)
        result += dest[i] + "/";
    return result + platform::ExtractFileName(name);
}

} // namespace

// ---- file lists ---------------------------------------------------------------------------

std::string CalibKindName(TOrvoCalibKind kind)
{
    switch (kind)
    {
    case TOrvoCalibKind::ockDark:
        return "Dark";
    case TOrvoCalibKind::ockFlat:
        return "Flat";
    case TOrvoCalibKind::ockFlatDark:
        return "Flat dark";
    case TOrvoCalibKind::ockBias:
        return "Bias (offset)";
    }
    return "?";
}

// Puts the separately stored dark at the front of the dark list; a blank name adds nothing.
// SplitLegacyDark undoes this. The position matters because the first frame sets the reference
// shape and the saturation level.
TOrvoCalibFiles BuildCalibFiles(const std::string& legacyDark, const TOrvoCalibFiles& lists)
{
    TOrvoCalibFiles files = lists;
    if (!platform::Trim(legacyDark).empty())
        files[TOrvoCalibKind::ockDark].insert(files[TOrvoCalibKind::ockDark].begin(), legacyDark);
    return files;
}

void SplitLegacyDark(const TOrvoCalibFiles& lists, std::string& legacyDark, TOrvoCalibFiles& files)
{
    files = lists;
    legacyDark.clear();
    // A reference into the output copy, so taking the first dark off the list leaves the caller's
    // lists unchanged.
    TStringArray& darks = files[TOrvoCalibKind::ockDark];
    if (!darks.empty())
    {
        legacyDark = darks.front();
        darks.erase(darks.begin());
    }
}

int32_t CalibFileCount(const TOrvoCalibFiles& files)
{
    size_t n = 0;
    for (const auto& list : files.Lists)
        n += list.size();
    return int32_t(n);
}

bool SameCalibFiles(const TOrvoCalibFiles& a, const TOrvoCalibFiles& b)
{
    // Compares the names as text and in order: the same files in another sequence count as
    // different.
    return a.Lists == b.Lists;
}

std::string CalibFilesSummary(const std::string& legacyDark, const TOrvoCalibFiles& lists)
{
    const TOrvoCalibFiles files = BuildCalibFiles(legacyDark, lists);
    const int32_t count = CalibFileCount(files);
    if (count == 0)
        return "not chosen";
    // A lone dark is shown by its file name. Other selections are shown as counts, such as "dark
    // 5, flat 3 file(s)".
    if (count == 1 && files[TOrvoCalibKind::ockDark].size() == 1)
        return platform::ExtractFileName(files[TOrvoCalibKind::ockDark][0]);
    std::string text;
    for (TOrvoCalibKind kind : kCalibKinds)
        if (!files[kind].empty())
            text += (text.empty() ? "" : ", ") + platform::LowerCase(CalibKeyNames[size_t(kind)]) + " " +
                    IntText(int64_t(files[kind].size()));
    // The lower-cased key name is written as one word, so it is split for display; 8 is the length
    // of "flatdark".
    const size_t at = text.find("flatdark");
    if (at != std::string::npos)
        text.replace(at, 8, "flat dark");
    return text + " file(s)";
}

std::string RelativeCalibPath(const std::string& baseDir, const std::string& fileName)
{
    if (baseDir.empty())
        return fileName;
    // Both sides are expanded first so that their folders can be compared part by part. The
    // trailing delimiter is needed because RelativeTo would otherwise take the last folder of the
    // base for a file name and drop it.
    return RelativeTo(platform::IncludeTrailingPathDelimiter(platform::ExpandFileName(baseDir)),
                      platform::ExpandFileName(fileName));
}

std::string AbsoluteCalibPath(const std::string& baseDir, const std::string& stored)
{
    // Set files of the Windows build write "\"; ours the other way round.
    std::string name = platform::ReplaceAll(platform::Trim(stored), "\\", "/");
    // A blank entry stays blank; without this return it would turn into the base folder itself.
    if (name.empty())
        return name;
    // Only relative names get the base folder in front. "../raw/d1.fit" with the base "/data/sets"
    // becomes "/data/sets/../raw/d1.fit" before it is expanded.
    if (name[0] != platform::PathDelim && !baseDir.empty())
        name = platform::IncludeTrailingPathDelimiter(baseDir) + name;
    return platform::ExpandFileName(name);
}

void WriteCalibFiles(platform::TMemIniFile& ini, const std::string& section, const std::string& baseDir,
                     const TOrvoCalibFiles& files)
{
    for (TOrvoCalibKind kind : kCalibKinds)
    {
        const std::string prefix = CalibKeyNames[size_t(kind)];
        // Dark keys are numbered from 2 and the other kinds from 1. ReadCalibFiles uses the same
        // start numbers, and the two must be changed together.
        int n = kind == TOrvoCalibKind::ockDark ? 2 : 1;
        for (const auto& file : files[kind])
            ini.WriteString(section, prefix + IntText(n++), RelativeCalibPath(baseDir, file));
        // A longer list written earlier must not come back: reading stops at the gap after the
        // last key, and the rest of the old list goes too, so that no later, longer list can meet
        // it again.
        while (ini.ValueExists(section, prefix + IntText(n)))
            ini.DeleteKey(section, prefix + IntText(n++));
    }
}

void ReadCalibFiles(const platform::TMemIniFile& ini, const std::string& section, const std::string& baseDir,
                    TOrvoCalibFiles& files)
{
    files = TOrvoCalibFiles{};
    for (TOrvoCalibKind kind : kCalibKinds)
    {
        const std::string prefix = CalibKeyNames[size_t(kind)];
        for (int n = kind == TOrvoCalibKind::ockDark ? 2 : 1; n <= 9999; ++n)
        {
            const std::string value = ini.ReadString(section, prefix + IntText(n), "");
            // The first missing or blank entry ends the list of that kind, so keys behind a gap
            // are not read.
            if (platform::Trim(value).empty())
                break;
            files[kind].push_back(AbsoluteCalibPath(baseDir, value));
        }
    }
}

// Builds the cache key for UpdateCalibMasters from kind, full path and file stamp, in list order.
// Moving a file to another kind, reordering a list or a changed stamp therefore leads to a
// rebuild.
std::string CalibFilesKey(const TOrvoCalibFiles& files)
{
    std::string key;
    for (TOrvoCalibKind kind : kCalibKinds)
    {
        key += std::string(CalibKeyNames[size_t(kind)]) + ":";
        for (const auto& file : files[kind])
        {
            const std::string stamp = FileStamp(file);
            // An empty stamp is recorded as "-1", so a file that gains a stamp later changes the
            // key, and a remembered failure is then tried again.
            key += platform::ExpandFileName(file) + "@" + (stamp.empty() ? "-1" : stamp) + "|";
        }
    }
    return key;
}

// ---- images and masters -------------------------------------------------------------------

std::string ImageSizeText(const TOrvoRawImage& image)
{
    return SizePair(image.Red) + " " + (image.IsColour ? "colour" : "mono");
}

bool SameImageShape(const TOrvoRawImage& a, const TOrvoRawImage& b)
{
    // Looks at the red plane only, which also holds the data of mono images. CombineCalibImages
    // checks the other planes itself.
    return a.IsColour == b.IsColour && MatrixWidth(a.Red) == MatrixWidth(b.Red) &&
           MatrixHeight(a.Red) == MatrixHeight(b.Red);
}

const TDoubleImage& ImagePlane(const TOrvoRawImage& image, int32_t index)
{
    // Any index other than 0 and 1 selects blue; callers stay below ImagePlaneCount.
    return index == 0 ? image.Red : index == 1 ? image.Green : image.Blue;
}

void SetImagePlane(TOrvoRawImage& image, int32_t index, TDoubleImage plane)
{
    (index == 0 ? image.Red : index == 1 ? image.Green : image.Blue) = std::move(plane);
}

int32_t ImagePlaneCount(const TOrvoRawImage& image)
{
    return image.IsColour ? 3 : 1;
}

// Loads the frames as full double images, with the same checks as LoadCompactFrames. If a file
// fails, the images loaded before it remain in the list and the exposure stays 0.
void LoadCalibFrames(const TOrvoCalibFiles& files, TOrvoCalibKind kind, std::vector<TOrvoRawImage>& images,
                     double& meanExposure)
{
    images.clear();
    meanExposure = 0;
    for (const auto& fileName : files[kind])
    {
        TOrvoRawImage img = LoadOneFrame(fileName, kind);
        if (!images.empty() && !SameImageShape(img, images[0]))
            ThrowShape(kind, fileName, ImageSizeText(img), ImageSizeText(images[0]));
        images.push_back(std::move(img));
    }
    meanExposure = MeanPositiveExposure(files[kind]);
}

void CombineFrames(const std::vector<TDoubleMatrix>& frames, TDoubleMatrix& master, std::string& text)
{
    text = CombineText(frames.size());
    master.Clear();
    if (frames.empty())
        return;
    // Sizes must be checked first, since CombinePixels reads the same offsets from every frame
    // using the dimensions of the first. The message counts frames from 1.
    for (size_t k = 1; k < frames.size(); ++k)
        if (frames[k].Width() != frames[0].Width() || frames[k].Height() != frames[0].Height())
            throw EOrvoCalibration("frame " + IntText(int64_t(k + 1)) + " is " + SizePair(frames[k]) +
                                   ", the first frame " + SizePair(frames[0]));
    if (frames.size() == 1)
    {
        master = frames[0].Clone();
        return;
    }
    std::vector<const double*> planes;
    for (const auto& f : frames)
        planes.push_back(f.Data());
    master = CombinePixels(frames.size(), frames[0].Width(), frames[0].Height(), PlaneBands(planes));
}

void CombineCalibImages(const std::vector<TOrvoRawImage>& images, TOrvoRawImage& master, std::string& text)
{
    master = TOrvoRawImage{};
    text = CombineText(images.size());
    if (images.empty())
        return;
    if (images.size() == 1)
    {
        master = TOrvoRawImage(images[0]); // the one frame is the master: a written-out copy
        return;
    }
    master.IsColour = images[0].IsColour;
    master.SaturationLevel = images[0].SaturationLevel;
    // Works plane by plane and tests each plane's size on its own before any pointer is taken from
    // it.
    for (int32_t p = 0; p < ImagePlaneCount(images[0]); ++p)
    {
        const TDoubleImage& first = ImagePlane(images[0], p);
        for (const auto& img : images)
            if (ImagePlane(img, p).Width() != first.Width() || ImagePlane(img, p).Height() != first.Height())
                throw EOrvoCalibration("the frames differ in size (" + SizePair(ImagePlane(img, p)) +
                                       ", the first frame " + SizePair(first) + ")");
        std::vector<const double*> planes;
        for (const auto& img : images)
            planes.push_back(ImagePlane(img, p).Data());
        SetImagePlane(master, p, CombinePixels(images.size(), first.Width(), first.Height(), PlaneBands(planes)));
    }
}

double SampledMedianLevel(const TDoubleImage& plane)
{
    const double* v = plane.Data();
    return SampledLevel(plane.Width(), plane.Height(), [v](size_t i) { return v[i]; });
}

int32_t NormaliseFlat(TDoubleImage& flat)
{
    const double level = SampledMedianLevel(flat);
    // Written as a negation so that a NaN level is refused too.
    if (!(level > 0))
        throw EOrvoCalibration("The flat level (median " + G4(level) +
                               ") is not positive - flat dark brighter than the flat, or an empty flat?");
    int32_t bad = 0;
    for (double& v : flat.Values())
    {
        v /= level;
        // Pixels below 5 % of the level, and NaN, are set to 1 so that dividing by the flat leaves
        // the image pixel as it is. Without this a value of 0.01 would brighten its pixel a
        // hundredfold. Afterwards the plane holds no NaN and nothing below 0.05.
        if (std::isnan(v) || v < 0.05)
        {
            v = 1;
            ++bad;
        }
    }
    return bad;
}

double ThermalScale(double darkExp, double biasExp, double imageExp)
{
    // Scaling needs known exposures and a dark longer than the bias, which also keeps the divisor
    // positive. Differences up to 2 % of the image exposure count as equal: dark 100 s and image
    // 99 s give 1. Dark 120 s, bias 0 s and image 60 s give 0.5. An image shorter than the bias
    // gives 0, not a negative factor.
    if (darkExp > 0 && imageExp > 0 && biasExp >= 0 && darkExp > biasExp &&
        std::fabs(darkExp - imageExp) > 0.02 * imageExp)
        return std::max(imageExp - biasExp, 0.0) / (darkExp - biasExp);
    return 1;
}

void UpdateCalibMasters(const TOrvoCalibFiles& files, TOrvoCalibMasters& masters, std::string& message)
{
    const std::string key = CalibFilesKey(files);
    // An unchanged key returns the stored outcome without loading a frame; a stored failure is
    // thrown again with the same text.
    if (key == masters.Key)
    {
        message = masters.Message;
        if (masters.Failed)
            throw EOrvoCalibration(masters.Message);
        return;
    }
    // The old masters are dropped before the new ones are built, so the two sets are not in memory
    // together.
    masters = TOrvoCalibMasters{};
    masters.Key = key;
    try
    {
        BuildMasters(files, masters);
    }
    catch (const std::exception& e)
    {
        // The failure stays with the key: the same files report it again on every later call.
        masters = TOrvoCalibMasters{};
        masters.Key = key;
        masters.Failed = true;
        masters.Message = e.what();
        message = masters.Message;
        throw EOrvoCalibration(masters.Message);
    }
    message = masters.Message;
}

bool ApplyCalibration(TDoubleMatrix& plane, const TOrvoCalibMasters& masters, bool isColour, TOrvoChannel channel,
                      double saturation, double imageExposure, std::string& errorText)
{
    errorText.clear();
    if (!masters.Valid)
    {
        errorText = masters.Message.empty() ? "no calibration frame" : masters.Message;
        return false;
    }
    // One master is enough for the colour test because BuildMasters has already compared the
    // shapes of those present.
    const TOrvoRawImage& reference = masters.HasDark ? masters.Dark : masters.HasBias ? masters.Bias : masters.Flat;
    if (reference.IsColour != isColour)
    {
        errorText = "colour / mono differs from the image";
        return false;
    }
    TDoubleImage s;
    if (masters.HasDark && masters.HasBias)
    {
        const double k = ThermalScale(masters.DarkExposure, masters.BiasExposure, imageExposure);
        const TDoubleImage d = MasterPlane(masters.Dark, channel);
        s = MasterPlane(masters.Bias, channel);
        if (s.Width() != d.Width() || s.Height() != d.Height())
        {
            errorText = "the dark frame has a different size (" + SizePair(d) + ", image " + SizePair(s) + ")";
            return false;
        }
        double* sv = s.Data();
        const double* dv = d.Data();
        // Scales only the thermal part above the bias: bias 500, dark 560 and k = 0.5 give 530.
        // With k = 1 the result is the dark itself.
        for (size_t i = 0; i < s.Size(); ++i)
            sv[i] = sv[i] + k * (dv[i] - sv[i]);
    }
    else if (masters.HasDark)
        s = MasterPlane(masters.Dark, channel);
    else if (masters.HasBias)
        s = MasterPlane(masters.Bias, channel);
    TDoubleImage f;
    if (masters.HasFlat)
        f = MasterPlane(masters.Flat, channel);

    const bool hasS = !s.Empty();
    if (hasS && (s.Width() != plane.Width() || s.Height() != plane.Height()))
    {
        errorText = "the dark frame has a different size (" + SizePair(s) + ", image " + SizePair(plane) + ")";
        return false;
    }
    if (masters.HasFlat && (f.Width() != plane.Width() || f.Height() != plane.Height()))
    {
        errorText = "the flat has a different size (" + SizePair(f) + ", image " + SizePair(plane) + ")";
        return false;
    }
    // Without a flat the work goes to SubtractDarkFrame. A valid set that gets past this point has
    // a flat, so the loop below can divide by it.
    if (hasS && !masters.HasFlat)
        return SubtractDarkFrame(plane, s, errorText, saturation);

    // A saturation of 65535 puts the limit at about 65207. If no saturation is given the limit is
    // infinite, and ordinary pixels are all corrected.
    const double limit = saturation > 0 ? 0.995 * saturation : std::numeric_limits<double>::infinity();
    // The median of the subtracted frame is added back after the division, so the image keeps a
    // base level instead of having its dark areas cut off at 0.
    const double m = hasS ? ImagePercentile(s, 50) : 0;
    double* v = plane.Data();
    const double* fv = f.Data();
    for (size_t i = 0; i < plane.Size(); ++i)
    {
        if (!(v[i] < limit))
            continue; // saturated (and NaN) pixels keep their value
        // A pixel of 1530 with a dark of 530, a flat of 0.8 and a base level of 530 becomes 1000 /
        // 0.8 + 530 = 1780. Since 0.0 is the first argument of std::max, a NaN result becomes 0
        // too.
        if (hasS)
            v[i] = std::max(0.0, (v[i] - s.Data()[i]) / fv[i] + m);
        else
            v[i] = v[i] / fv[i];
    }
    return true;
}

// Builds the masters afresh in a local set, so the cost is that of a full load. A failed build
// leaves as an exception; the "ERROR:" text appears when no files are chosen.
std::string CalibrationReport(const TOrvoCalibFiles& files)
{
    TOrvoCalibMasters m;
    std::string message;
    UpdateCalibMasters(files, m, message);
    if (!m.Message.empty())
        return "ERROR: " + m.Message;
    const TOrvoRawImage& reference = m.HasDark ? m.Dark : m.HasBias ? m.Bias : m.Flat;
    std::vector<std::string> lines = {"Masters: " + m.Description + ".", "Size " + ImageSizeText(reference) + "."};
    if (m.HasDark && m.DarkExposure > 0)
        lines.push_back("Dark EXPTIME " + G4(m.DarkExposure) + " s.");
    if (m.HasBias && m.BiasExposure > 0)
        lines.push_back("Bias EXPTIME " + G4(m.BiasExposure) + " s.");
    if (m.HasDark && m.HasBias)
        lines.push_back("The thermal part (dark - bias) is scaled to the EXPTIME of each FITS image when it differs.");
    if (!files[TOrvoCalibKind::ockFlatDark].empty() && !m.HasFlat)
        lines.push_back("Flat dark without a flat is not used.");
    std::string text;
    for (const auto& line : lines)
        text += (text.empty() ? "" : "\n") + line;
    return platform::TrimRight(text);
}

double CalibFrameExposure(const std::string& fileName)
{
    return ImageExposure(fileName);
}

// Computes (v - d - s * t) / f in place, skipping each frame that is empty. With v = 1530, d =
// 500, t = 60, s = 0.5 and f = 0.8 the result is 1250. Unlike ApplyCalibration it neither spares
// saturated pixels nor adds a base level nor stops at 0.
void CorrectPlane(TDoubleMatrix& plane, const TDoubleMatrix& d, const TDoubleMatrix& t, const TDoubleMatrix& f,
                  double s)
{
    auto check = [&plane](const TDoubleMatrix& m, const char* what)
    {
        if (!m.Empty() && (m.Width() != plane.Width() || m.Height() != plane.Height()))
            throw EOrvoCalibration(std::string(what) + " has a different size (" + SizePair(m) + ", image " +
                                   SizePair(plane) + ")");
    };
    // All three sizes are checked before the first pixel is written, so an exception leaves the
    // plane unchanged.
    check(d, "the dark frame");
    check(t, "the thermal frame");
    check(f, "the flat");
    double* v = plane.Data();
    for (size_t i = 0; i < plane.Size(); ++i)
    {
        if (!d.Empty())
            v[i] -= d.Data()[i];
        if (!t.Empty())
            v[i] -= s * t.Data()[i];
        if (!f.Empty())
            v[i] /= f.Data()[i];
    }
}

} // namespace framework

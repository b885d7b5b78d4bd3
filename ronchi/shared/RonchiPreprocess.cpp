/*
 * Turns a picture or FITS file into planes of double samples and prepares one of them for
 * measurement. LoadRonchigram picks the FITS or the raster loader by file name, and both fill the
 * same record, whose FullScale is in the units of its samples. ExtractRonchiChannel then hands out
 * a separate plane, so that dark subtraction and hot pixel removal leave the loaded record alone.
 * The sampled percentile ties the steps together: it ranks the colour planes and gives the level
 * that dark subtraction adds back. No state is kept between calls.
 */
#include "ronchi/shared/RonchiPreprocess.h"

#include "framework/image/FitsSimple.h"
#include "framework/image/OrvoImageLoad.h"
#include "framework/image/shared/OrvoMedian.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>

namespace ronchi
{

namespace
{

// The largest sample, starting from 0 (NaN samples do not count).
double LargestSample(const TDoubleImage& plane)
{
    return framework::ImageMaxValue(plane);
}

// The comparison is case-sensitive, so the extension must arrive in lower case; LoadRonchigram
// lowers it first.
bool Supported(const std::string& ext)
{
    return ext == ".png" || ext == ".tif" || ext == ".tiff" || ext == ".jpg" || ext == ".jpeg" || ext == ".bmp";
}

} // namespace

// Keeps the sampled grid near 200000 points whatever the image size. For 4000 x 3000 pixels the
// root of 12000000 / 200000 is 7.75, so the step is 8 and the grid 500 x 375. Images below that
// count use step 1.
int32_t RonchiSampleStep(int32_t width, int32_t height)
{
    // Multiplied in 64 bits, because a large width times height can pass the 32-bit range.
    // Negative sizes count as 0.
    const float area = float(int64_t(std::max(width, 0)) * int64_t(std::max(height, 0)));
    const float root = std::sqrt(area / 200000.0f);
    // Rounded half to even, as the class library rounds.
    return std::max<int32_t>(1, int32_t(std::nearbyint(root)));
}

// Works on a copy of the grid samples, so the selection never reorders the image. A result of 0
// can also mean an empty image or one with only NaN on the grid.
double RonchiPercentile(const TDoubleImage& image, double percent)
{
    const int32_t w = image.Width();
    const int32_t h = image.Height();
    if (w == 0 || h == 0)
        return 0.0;
    const int32_t step = RonchiSampleStep(w, h);
    framework::TDoubleVector samples;
    // Both divisions round up, as the grid includes row and column 0: 10 rows at step 4 give rows
    // 0, 4 and 8, and (10 + 3) / 4 is 3.
    samples.reserve(size_t((h + step - 1) / step) * size_t((w + step - 1) / step));
    // NaN samples are set aside: a sort over NaN has no defined order.
    for (int32_t r = 0; r < h; r += step)
        for (int32_t c = 0; c < w; c += step)
            if (!std::isnan(image[r][c]))
                samples.push_back(image[r][c]);
    if (samples.empty())
        return 0.0;
    framework::TDoubleVector scratch;
    return framework::SelectPercentile(samples.data(), samples.data() + samples.size(), percent, 0.0, scratch);
}

bool LoadRonchiRaster(const std::string& fileName, const std::string& ext, TRonchiRawImage& image, std::string& error)
{
    image = TRonchiRawImage{};
    error.clear();
    if (!Supported(ext))
    {
        error = "Unsupported image format " + ext + ".";
        return false;
    }
    // The suite's raster loader applies the same rules (16-bit words, 8-bit sources as v x 257,
    // the multiple-of-257 test for PNG and TIFF, grey stored as RGB is mono, the size floor and
    // the texts); only the scale of 8-bit PNG and TIFF data differs here.
    framework::TOrvoRawImage raw;
    if (!framework::LoadRasterImage(fileName, ext, raw, error))
        return false;
    image.IsColour = raw.IsColour;
    image.FullScale = raw.SaturationLevel;
    image.Info = raw.Info;
    image.Red = std::move(raw.Red);
    image.Green = std::move(raw.Green);
    image.Blue = std::move(raw.Blue);
    const bool pngOrTiff = ext == ".png" || ext == ".tif" || ext == ".tiff";
    // JPEG and BMP samples keep the loader's values. FullScale stays at 255, slightly above a
    // rescaled white pixel, so a saturation test needs a margin, like the factor 0.995 in
    // SubtractRonchiDark.
    if (pngOrTiff && image.FullScale == 255)
    {
        // The 16-bit word times the single-precision 1/257: a white pixel is 254.99999994.
        const double scale = double(1.0f / 257.0f);
        for (TDoubleImage* plane : {&image.Red, &image.Green, &image.Blue})
            for (double& v : plane->Values())
                v = (v * 257) * scale;
    }
    return true;
}

// Reads the file as a single plane first, because its header decides whether a second, colour read
// is needed. Exceptions from the reader become an error text, which keeps the promise that a load
// reports only by its result.
bool LoadRonchiFits(const std::string& fileName, TRonchiRawImage& image, std::string& error)
{
    image = TRonchiRawImage{};
    error.clear();
    const std::string bare = platform::ExtractFileName(fileName);
    framework::TFitsHeader header;
    TDoubleImage plane;
    bool ok = false;
    try
    {
        ok = framework::LoadFitsPlane(fileName, plane, header);
    }
    catch (const std::exception&)
    {
        ok = false;
    }
    if (!ok)
    {
        error = "Cannot read the FITS file " + bare + ".";
        return false;
    }
    if (header.NAxis3 > 2 || !header.BayerPat.empty())
    {
        framework::TFitsRGBImage rgb;
        framework::TFitsColorInfo info;
        bool colour = false;
        try
        {
            colour = framework::LoadFitsColour(fileName, rgb, header, info);
        }
        catch (const std::exception&)
        {
            colour = false;
        }
        if (!colour)
        {
            error = "Cannot read the colour FITS file " + bare + ".";
            return false;
        }
        image.Red = std::move(rgb.Red);
        image.Green = std::move(rgb.Green);
        image.Blue = std::move(rgb.Blue);
        image.IsColour = true;
        // One scale for all three planes, taken from the data. When no sample is above 0 it is 0,
        // which SubtractRonchiDark takes as "no saturation limit".
        image.FullScale = std::max({LargestSample(image.Red), LargestSample(image.Green), LargestSample(image.Blue)});
    }
    else
    {
        image.Red = std::move(plane);
        image.IsColour = false;
        image.FullScale = LargestSample(image.Red);
    }
    // On this failure the planes are already in the record, so callers must go by the result and
    // not by whether the planes are empty.
    if (image.Red.Width() < 16 || image.Red.Height() < 16)
    {
        error = "The image is too small.";
        return false;
    }
    image.Info = "FITS " + framework::FitsInfoText(header);
    return true;
}

bool LoadRonchigram(const std::string& fileName, TRonchiRawImage& image, std::string& error)
{
    image = TRonchiRawImage{};
    error.clear();
    // The error_code overloads report a failed query as false instead of throwing, so an
    // unreadable path ends as "File not found".
    std::error_code ec;
    if (std::filesystem::is_directory(fileName, ec))
    {
        error = fileName + " is a folder, not an image file";
        return false;
    }
    if (!std::filesystem::is_regular_file(fileName, ec))
    {
        error = "File not found: " + fileName;
        return false;
    }
    const std::string ext = platform::LowerCase(platform::ExtractFileExt(fileName));
    if (framework::IsFitsFileName(fileName))
        return LoadRonchiFits(fileName, image, error);
    return LoadRonchiRaster(fileName, ext, image, error);
}

// Every successful path builds a new plane, because later steps change it in place. `used` tells
// the caller which channel a request ended in.
bool ExtractRonchiChannel(const TRonchiRawImage& image, TRonchiChannel channel, TDoubleImage& plane,
                          TRonchiChannel& used)
{
    plane.Clear();
    used = channel;
    if (image.Red.Width() == 0)
        return false;
    if (!image.IsColour)
    {
        plane = image.Red.Clone();
        used = TRonchiChannel::rcLuminance;
        return true;
    }
    if (channel == TRonchiChannel::rcAuto)
    {
        // The plane with the widest spread, the earlier one on a tie; green when none has one.
        used = TRonchiChannel::rcGreen;
        double best = -1;
        const TRonchiChannel order[3] = {TRonchiChannel::rcRed, TRonchiChannel::rcGreen, TRonchiChannel::rcBlue};
        const TDoubleImage* planes[3] = {&image.Red, &image.Green, &image.Blue};
        for (int k = 0; k < 3; ++k)
        {
            // The 5 and 99.5 percentiles ignore a few extreme pixels, so a single hot pixel cannot
            // decide the channel. Spreads of 40, 40 and 10 give red, since only a strictly larger
            // one replaces the best.
            const double spread = RonchiPercentile(*planes[k], 99.5) - RonchiPercentile(*planes[k], 5);
            if (spread > best)
            {
                best = spread;
                used = order[k];
            }
        }
    }
    switch (used)
    {
    case TRonchiChannel::rcLuminance:
    {
        const int32_t w = image.Red.Width();
        const int32_t h = image.Red.Height();
        // The three weights add up to 1, so a grey pixel keeps its value and FullScale still
        // applies. Samples of 100, 200 and 50 give 29.9 + 117.4 + 5.7 = 153.
        plane = TDoubleImage(h, w, 0.0);
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < w; ++c)
                plane[r][c] = 0.299 * image.Red[r][c] + 0.587 * image.Green[r][c] + 0.114 * image.Blue[r][c];
        return true;
    }
    case TRonchiChannel::rcRed:
        plane = image.Red.Clone();
        return true;
    case TRonchiChannel::rcBlue:
        plane = image.Blue.Clone();
        return true;
    default:
        plane = image.Green.Clone();
        used = TRonchiChannel::rcGreen;
        return true;
    }
}

// Adding the dark's median back keeps the image's level, so only the dark's pixel-to-pixel pattern
// is removed. With a median of 1000, a pixel of 1200 over a dark of 1010 becomes 1190.
bool SubtractRonchiDark(const TDoubleImage& image, const TDoubleImage& dark, double saturation, TDoubleImage& result,
                        std::string& error)
{
    error.clear();
    if (image.Width() == 0 || image.Width() != dark.Width() || image.Height() != dark.Height())
    {
        result = image.Clone();
        error = platform::Format("the dark frame has a different size (%d x %d, image %d x %d)",
                                 {dark.Width(), dark.Height(), image.Width(), image.Height()});
        return false;
    }
    const double pedestal = RonchiPercentile(dark, 50);
    const bool limited = saturation > 0;
    const double limit = 0.995 * saturation;
    result = TDoubleImage(image.Height(), image.Width(), 0.0);
    const double* v = image.Data();
    const double* d = dark.Data();
    double* out = result.Data();
    for (size_t i = 0; i < image.Size(); ++i)
    {
        // Saturated pixels stay as they are so that they can still be recognised by their level;
        // at a saturation of 65535 the limit is 65207.3. A NaN sample fails this test and the one
        // for negatives, and stays NaN.
        if (limited && v[i] >= limit)
            out[i] = v[i];
        else
        {
            const double x = v[i] - d[i] + pedestal;
            out[i] = x < 0 ? 0.0 : x;
        }
    }
    return true;
}

// Estimates the noise from differences of horizontal neighbours, where smooth brightness changes
// nearly cancel, then compares each pixel with its brightest neighbour.
int32_t RemoveRonchiHotPixels(TDoubleImage& image, double k)
{
    const int32_t h = image.Height();
    const int32_t w = image.Width();
    if (h <= 2 || w <= 2)
        return 0;
    const int32_t step = RonchiSampleStep(w, h);
    framework::TDoubleVector d;
    for (int32_t r = 0; r < h; r += step)
        for (int32_t c = 0; c < w - 1; c += step)
            d.push_back(std::abs(image[r][c + 1] - image[r][c]));
    if (d.size() <= 15)
        return 0;
    // NaN differences are set aside before the sort (no defined order otherwise).
    d.erase(std::remove_if(d.begin(), d.end(), [](double x) { return std::isnan(x); }), d.end());
    if (d.empty())
        return 0;
    std::sort(d.begin(), d.end());
    // 1.4826 turns a median absolute value into a standard deviation for normal noise, and the
    // root of 2 goes from the difference of two pixels to one pixel. A median of 2 gives about
    // 2.1, so k = 5 sets the threshold near 10.5.
    double sigma = 1.4826 * d[d.size() / 2] / std::sqrt(2.0);
    if (!(sigma > 0))
        sigma = 1e-9;
    const double threshold = k * sigma;
    TDoubleImage copy;
    int32_t replaced = 0;
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
        {
            std::array<double, 8> n;
            size_t count = 0;
            // At the border the clamped indices bring in the pixel itself as a neighbour, so with
            // k of 0 or more a border pixel never exceeds the largest and is never replaced.
            for (int32_t dr = -1; dr <= 1; ++dr)
                for (int32_t dc = -1; dc <= 1; ++dc)
                    if (dr != 0 || dc != 0)
                        n[count++] = image[std::clamp(r + dr, 0, h - 1)][std::clamp(c + dc, 0, w - 1)];
            const double largest = *std::max_element(n.begin(), n.end());
            if (!(image[r][c] - largest > threshold))
                continue;
            // Tests read `image` and results go to `copy`, so a replaced pixel does not influence
            // the test of its neighbours.
            if (copy.Empty())
                copy = image.Clone();
            // NaN last: a total order, so neighbours that hold NaN keep the sort defined.
            std::sort(n.begin(), n.end(),
                      [](double a, double b) { return a < b || (std::isnan(b) && !std::isnan(a)); });
            copy[r][c] = (n[3] + n[4]) / 2;
            ++replaced;
        }
    if (replaced > 0)
        image = std::move(copy);
    return replaced;
}

} // namespace ronchi

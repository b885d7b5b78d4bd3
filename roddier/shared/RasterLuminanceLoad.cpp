/*
 * Reads a picture through the framework's loader and brings its samples to doubles on a 0 to 255
 * scale. Both public functions check the extension, load, turn each sample into a 16-bit word and
 * look that word up in one shared table, so 8-bit and 16-bit pictures end on the same scale. One
 * then mixes the channels into a single plane and describes the depth; the other keeps three
 * planes.
 */
#include "roddier/shared/RasterLuminanceLoad.h"

#include "framework/image/OrvoImageLoad.h"
#include "platform/classlib/Exception.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace roddier
{

namespace
{

// Star images and calibration frames from 3 x 3 pixels load; smaller ones are "too small".
constexpr int32_t kMinimumSide = 3;

std::string LowerExtension(const std::string& fileName)
{
    std::string ext = std::filesystem::path(fileName).extension().string();
    // The unsigned char parameter matters: tolower is undefined for negative values, which plain
    // char can give for non-ASCII bytes.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

// The 16-bit word a plane sample stands for: the loader gives 16-bit pictures as words and
// 8-bit ones as word / 257 (exact integers).
uint16_t Word(double sample, bool sixteen)
{
    // Negated so that NaN fails as well; converting NaN or an out-of-range double to an integer
    // would be undefined.
    if (!(sample >= 0 && sample <= 65535))
        return 0;
    return sixteen ? uint16_t(sample) : uint16_t(uint16_t(sample) * 257);
}

// word / 257 in single precision, for every word.
const std::vector<double>& ChannelTable()
{
    // Built once, on the first call; 65536 entries mean that no uint16_t index can run past the
    // end.
    static const std::vector<double> table = []
    {
        std::vector<double> t(65536);
        for (size_t w = 0; w < t.size(); ++w)
            t[w] = double(float(w) / 257.0f);
        return t;
    }();
    return table;
}

} // namespace

bool LoadRasterLuminance(const std::string& fileName, TDoubleImage& image, std::string& info)
{
    // Cleared before the first exit, so a refused extension or an exception leaves no earlier
    // picture behind.
    image = TDoubleImage{};
    info.clear();
    const std::string ext = LowerExtension(fileName);
    if (ext != ".png" && ext != ".tif" && ext != ".tiff")
        return false;
    framework::TOrvoRawImage pic;
    std::string msg;
    if (!framework::LoadRasterImage(fileName, ext, pic, msg, kMinimumSide))
        throw platform::Exception(msg);
    const int32_t w = pic.Red.Width(), h = pic.Red.Height();
    const bool sixteen = pic.SaturationLevel > 255;
    const TDoubleImage& rp = pic.Red;
    // A grey picture feeds its one plane to all three channels; the weights add up to 1, so its
    // level survives.
    const TDoubleImage& gp = pic.IsColour ? pic.Green : pic.Red;
    const TDoubleImage& bp = pic.IsColour ? pic.Blue : pic.Red;
    TDoubleImage out(h, w);
    bool deep = false;
    const std::vector<double>& channel = ChannelTable();
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            const uint16_t r = Word(rp[y][x], sixteen), g = Word(gp[y][x], sixteen), b = Word(bp[y][x], sixteen);
            // Only multiples of 257 are widened 8-bit values: 51400 is 200 * 257, while 51401
            // marks the picture as deep. A 16-bit file holding only such multiples is therefore
            // reported as 8 bits.
            if (r % 257 != 0 || g % 257 != 0 || b % 257 != 0)
                deep = true;
            out[y][x] = 0.2126 * channel[r] + 0.7152 * channel[g] + 0.0722 * channel[b];
        }
    image = std::move(out);
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  deep ? "%s, %d x %d px, more than 8 bits per channel (16-bit precision kept)"
                       : "%s, %d x %d px, 8 bits per channel",
                  ext.c_str(), int(w), int(h));
    info = buf;
    return true;
}

bool LoadRasterChannels(const std::string& fileName, std::vector<TDoubleImage>& planes)
{
    planes.clear();
    const std::string ext = LowerExtension(fileName);
    if (ext != ".png" && ext != ".tif" && ext != ".tiff")
        return false;
    framework::TOrvoRawImage pic;
    std::string msg;
    if (!framework::LoadRasterImage(fileName, ext, pic, msg, kMinimumSide))
        throw platform::Exception(msg);
    const bool sixteen = pic.SaturationLevel > 255;
    const std::vector<double>& channel = ChannelTable();
    const TDoubleImage* sources[3] = {&pic.Red, pic.IsColour ? &pic.Green : &pic.Red,
                                      pic.IsColour ? &pic.Blue : &pic.Red};
    for (const TDoubleImage* src : sources)
    {
        TDoubleImage out(src->Height(), src->Width());
        for (int32_t y = 0; y < src->Height(); ++y)
            for (int32_t x = 0; x < src->Width(); ++x)
                out[y][x] = channel[Word((*src)[y][x], sixteen)];
        planes.push_back(std::move(out));
    }
    return true;
}

} // namespace roddier

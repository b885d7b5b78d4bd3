/*
 * Turns a loaded image or wavefront map into what the viewer shows: planes to draw and lines of
 * text. PrepareViewerImage picks the planes for the chosen options and records which channel was
 * used and how many pixels were replaced; ImageInfoLines then reports on that same result, so it
 * has to run after it with the same options. The view-state functions carry the options to text
 * and back. Nothing is kept between calls, but a prepared image can hold pointers into the loaded
 * one.
 */
#include "suite/controller/OrvoViewer.h"

#include "framework/image/FitsSimple.h"
#include "framework/image/OrvoWavefrontGrid.h"
#include "framework/image/OrvoZernike.h"
#include "framework/image/shared/OrvoTypes.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "services/OrvoUndo.h"

#include <algorithm>
#include <charconv>

namespace suite
{

namespace
{

// The whole text must be a number: "3x", " 3" and an empty text all give 0, as does a value too
// large for 32 bits.
int32_t IntOr0(const std::string& text)
{
    int32_t v = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    return ec == std::errc() && ptr == end ? v : 0;
}

std::string One(double v)
{
    return platform::FormatFixed(v, 1);
}

} // namespace

std::string ViewStateText(const TViewerOptions& options)
{
    std::string text;
    // Names and values are two parallel lists, so their order must match. ViewOptionsOf looks the
    // values up under the same names.
    EncodeViewState(text, {"channel", "hot", "stretch", "linked"},
                    {std::to_string(options.Channel), options.HotPixels ? "1" : "0", std::to_string(options.Stretch),
                     options.Linked ? "1" : "0"});
    return text;
}

TViewerOptions ViewOptionsOf(const std::string& state)
{
    TViewerOptions o;
    std::string v;
    ViewStateValue(v, state, "channel");
    // The range is not checked here: a channel of 9 is kept, and PrepareViewerImage later clamps
    // it to 4.
    o.Channel = IntOr0(v);
    ViewStateValue(v, state, "hot");
    o.HotPixels = v == "1";
    ViewStateValue(v, state, "stretch");
    o.Stretch = IntOr0(v);
    ViewStateValue(v, state, "linked");
    // The test is the reverse of the one for hot pixels, so that an unreadable value falls back to
    // the default in both cases: linked on, hot pixels off.
    o.Linked = v != "0";
    return o;
}

bool IsWftFileName(const std::string& fileName)
{
    return platform::SameText(platform::ExtractFileExt(fileName), ".wft");
}

void PrepareViewerImage(const framework::TOrvoRawImage& image, const TViewerOptions& options, TViewerPrepared& prepared)
{
    using framework::TOrvoChannel;
    // The record may still hold an earlier image. Its plane pointers have to be reset before any
    // return below, or they would go on pointing into that image.
    prepared.Grey.Clear();
    for (int32_t i = 0; i < 3; ++i)
    {
        prepared.Colour[i] = nullptr;
        prepared.CleanColour[i].Clear();
    }
    prepared.HotPixelsReplaced = 0;
    const int32_t c = options.Channel;
    const bool colourMode = c == kViewerColourChannel;
    prepared.LinkedEnabled = colourMode && image.IsColour;
    // The colour mode's 5 is not a framework channel, so luminance supplies the grey plane there.
    // Other values are clamped before the cast: -1 becomes 0 and 7 becomes 4.
    const TOrvoChannel wanted = colourMode ? TOrvoChannel::ocLuminance : TOrvoChannel(std::clamp(c, 0, 4));
    prepared.Used = wanted;
    // Used is passed in so that the extraction can report the channel it really took. On failure
    // the colour pointers stay null and HasColour is false.
    if (!framework::ExtractChannel(image, wanted, prepared.Grey, prepared.Used))
        return;
    if (options.HotPixels)
        prepared.HotPixelsReplaced += framework::RemoveHotPixels(prepared.Grey, kViewerHotPixelK);
    // All three planes must be there; otherwise the colour pointers stay null and only the grey
    // plane is prepared.
    if (!(colourMode && image.IsColour && !image.Red.Empty() && !image.Green.Empty() && !image.Blue.Empty()))
        return;
    const framework::TDoubleImage* planes[3] = {&image.Red, &image.Green, &image.Blue};
    for (int32_t i = 0; i < 3; ++i)
    {
        if (options.HotPixels)
        {
            // The loaded image is const and stays unchanged, so the replacement works on a copy.
            // The counter adds up over the grey plane and the three colour planes: 2, 3, 1 and 4
            // replacements give 10.
            prepared.CleanColour[i] = planes[i]->Clone();
            prepared.HotPixelsReplaced += framework::RemoveHotPixels(prepared.CleanColour[i], kViewerHotPixelK);
            // This points into `prepared` itself, so a copied or moved record would still refer to
            // the old one's planes. Without hot-pixel replacement the pointers lead into `image`,
            // which must then outlive their use.
            prepared.Colour[i] = &prepared.CleanColour[i];
        }
        else
            prepared.Colour[i] = planes[i];
    }
}

std::vector<std::string> ImageInfoLines(const std::string& fileName, const framework::TOrvoRawImage& image,
                                        const TViewerPrepared& prepared, const TViewerOptions& options)
{
    std::vector<std::string> lines;
    lines.push_back(platform::ExtractFileName(fileName));
    lines.push_back(image.Info);
    lines.push_back(platform::Format("Size: %d x %d px, %s",
                                     {image.Red.Width(), image.Red.Height(), image.IsColour ? "colour" : "mono"}));
    lines.push_back("Full scale: " + platform::FloatToStr(image.SaturationLevel));
    if (framework::IsFitsFileName(fileName))
    {
        // The exposure is looked up through the file name, not in the loaded image; a result of 0
        // or less adds no line.
        const double exposure = framework::ImageExposure(fileName);
        if (exposure > 0)
            lines.push_back("Exposure: " + platform::FormatFixed(exposure, 4) + " s");
    }
    // The statistics come from the prepared grey plane, so they reflect hot-pixel replacement and,
    // in colour mode, describe the luminance.
    if (!prepared.Grey.Empty())
    {
        const auto pct = [&](double p) { return One(framework::ImagePercentile(prepared.Grey, p)); };
        lines.push_back("Percentile 0.5 %: " + pct(0.5));
        lines.push_back("Median: " + pct(50));
        lines.push_back("Percentile 99.8 %: " + pct(99.8));
        lines.push_back("Maximum: " + pct(100));
    }
    const std::string used = framework::ChannelName(prepared.Used);
    if (prepared.HasColour())
        lines.push_back(std::string("Shown: RGB colour (") + (options.Linked ? "linked" : "per channel") +
                        " stretch), statistics: " + used);
    else
        lines.push_back("Channel used: " + used);
    if (options.HotPixels)
        lines.push_back("Hot pixels replaced: " + std::to_string(prepared.HotPixelsReplaced));
    return lines;
}

std::vector<std::string> MapInfoLines(const std::string& fileName, const framework::TOrvoWftData& map)
{
    std::vector<std::string> lines;
    lines.push_back(platform::ExtractFileName(fileName));
    // GridSize is half the side of the shown grid: 128 gives "256 x 256".
    lines.push_back(platform::Format("DFTFringe map %d x %d, shown %d x %d",
                                     {map.FileWidth, map.FileHeight, 2 * map.GridSize, 2 * map.GridSize}));
    lines.push_back(map.Lambda > 0 ? "Lambda: " + One(map.Lambda) + " nm" : "Lambda: not given (550 nm)");
    // The diameter, the ROC and the obstruction each get a line only when positive, so an absent
    // value is not shown as 0.
    if (map.Diameter > 0)
        lines.push_back("Diameter: " + One(map.Diameter) + " mm");
    if (map.Roc > 0)
        lines.push_back("ROC: " + One(map.Roc) + " mm");
    if (map.Obstruction > 0)
        lines.push_back("Obstruction: " + platform::FormatFixed(map.Obstruction, 3));
    double pv = 0, rms = 0;
    framework::MapPvRms(map.Map, map.Mask, pv, rms);
    lines.push_back("PV: " + One(pv) + " nm, RMS: " + One(rms) + " nm (map as stored)");
    if (!map.Coefficients.empty())
    {
        lines.emplace_back();
        lines.push_back("Zernike (ANSI, nm RMS):");
        // The list stops at the shorter of the two: 45 coefficients give 15 lines, 9 give 9. The
        // index j starts at 0 and serves both as the printed number and for the name.
        const int32_t count = std::min<int32_t>(int32_t(map.Coefficients.size()), kViewerListedTerms);
        for (int32_t j = 0; j < count; ++j)
            lines.push_back(platform::Format("  %2d  %-22s %9s",
                                             {j, framework::ZernikeIndexName(j), One(map.Coefficients[size_t(j)])}));
    }
    return lines;
}

std::vector<std::string> ErrorInfoLines(const std::string& fileName, const std::string& error)
{
    // The name is shown with its folder here, unlike in the info lines of an image or a map.
    return {fileName, "Error: " + error};
}

} // namespace suite

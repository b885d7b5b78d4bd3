#pragma once
// The window-free half of the Viewer page: the display options and their view-state text for the
// undo history, the choice between map and image by file name, the preparation of a loaded image
// for display (channel, hot pixels, colour planes) and the info lines of an image and of a map.
// Plain functions on the caller's thread.

#include "framework/image/OrvoImageLoad.h"
#include "framework/image/OrvoWft.h"

#include <cstdint>
#include <string>
#include <vector>

namespace suite
{

enum class TPreviewKind
{
    pkNone,
    pkImage,
    pkMap
};

// The channel index of the viewer's own colour mode; 0..4 are framework::TOrvoChannel values.
constexpr int32_t kViewerColourChannel = 5;
// Threshold of the hot-pixel replacement.
constexpr double kViewerHotPixelK = 8.0;
// The grid the maps are shown on (0 = the file's own) and the order of their Zernike fit.
constexpr int32_t kViewerMapZernikeOrder = 8;
// Zernike terms listed in the map info.
constexpr int32_t kViewerListedTerms = 15;

struct TViewerOptions
{
    int32_t Channel = kViewerColourChannel; // 0..5
    bool HotPixels = false;
    int32_t Stretch = 0; // 0 linear between percentiles, 1 automatic STF
    bool Linked = true;
};

// "channel", "hot", "stretch" and "linked" as Name=Value lines.
std::string ViewStateText(const TViewerOptions& options);
// The options of such a text: channel and stretch 0 when not a number, hot only for "1", linked
// unless "0".
TViewerOptions ViewOptionsOf(const std::string& state);

// True when the extension is ".wft" in any letter case.
bool IsWftFileName(const std::string& fileName);

// A loaded image made ready for display.
struct TViewerPrepared
{
    framework::TDoubleImage Grey;
    // The three planes of the colour mode, empty otherwise; they point into the image or into the
    // cleaned copies below.
    const framework::TDoubleImage* Colour[3] = {nullptr, nullptr, nullptr};
    framework::TDoubleImage CleanColour[3];
    framework::TOrvoChannel Used = framework::TOrvoChannel::ocAuto;
    bool LinkedEnabled = false;
    int32_t HotPixelsReplaced = 0;
    bool HasColour() const { return Colour[0] != nullptr; }
};

// Steps of the preparation: the grey plane of the chosen channel (luminance in colour mode), hot
// pixels replaced on request, and in colour mode with a colour image its three planes.
void PrepareViewerImage(const framework::TOrvoRawImage& image, const TViewerOptions& options,
                        TViewerPrepared& prepared);

// The statistics of an image and its preparation, as the info memo shows them.
std::vector<std::string> ImageInfoLines(const std::string& fileName, const framework::TOrvoRawImage& image,
                                        const TViewerPrepared& prepared, const TViewerOptions& options);
// The key numbers of a map, with its first Zernike terms.
std::vector<std::string> MapInfoLines(const std::string& fileName, const framework::TOrvoWftData& map);
// The lines of a file that could not be shown.
std::vector<std::string> ErrorInfoLines(const std::string& fileName, const std::string& error);

} // namespace suite

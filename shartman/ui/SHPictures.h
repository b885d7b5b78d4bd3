#pragma once
// The two pictures of the Shack-Hartmann window: the spot picture (a reference or measurement
// image in square-root grey levels with the reference crosses or the magnified displacement
// vectors, and the pupil circles) and the bar chart of a result's Zernike terms with their error
// bars. Both are drawn into a fresh bitmap of the target control's size and handed over through
// the framework's PresentChart, so that a window's zoomer can take them. The layout and grey
// level rules are plain functions that the tests and the pupil editor reach without drawing.
// GUI thread only.

#include "framework/image/shared/ImageTypes.h"
#include "platform/gui/Graphics.h"
#include "platform/gui/ImageControl.h"
#include "shartman/engine/SHMeasure.h"
#include "shartman/engine/SHResult.h"

#include <cstdint>
#include <string>

namespace shartman
{

constexpr platform::TColor SHCrossColor = 0x0080FF;  // reference crosses (orange)
constexpr platform::TColor SHVectorColor = 0x0000FF; // vectors, their legend, the pupil circles
constexpr platform::TColor SHSaturatedColor = 0x00FFFF;
constexpr platform::TColor SHSpotColor = 0x00FF00;
constexpr platform::TColor SHGreyText = 0x808080;
constexpr platform::TColor SHGridColor = 0xE8E8E8;
constexpr platform::TColor SHRemovedBar = 0xC8C8C8;
constexpr platform::TColor SHPositiveBar = 0xD08030;
constexpr platform::TColor SHNegativeBar = 0x3060D0;

// Where an image of W x H lands in a spot picture of bitmapWidth x bitmapHeight, and the view of
// a zoom. A zoom of 1.0001 or less is no zoom.
struct TSpotLayout
{
    double Scale = 1; // screen pixels per image pixel, the zoom included
    int32_t Left = 0; // of the unzoomed drawing
    int32_t DrawnWidth = 1, DrawnHeight = 1;
    double OriginX = 0, OriginY = 0;        // screen position of the image's corner
    int32_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0; // the drawn area, X1 and Y1 exclusive
    bool Zoomed = false;
};
TSpotLayout SpotLayout(int32_t bitmapWidth, int32_t bitmapHeight, int32_t imageWidth, int32_t imageHeight, double zoom,
                       double zoomCenterX, double zoomCenterY);
// The screen point of an image point.
void SpotScreenPoint(const TSpotLayout& layout, double x, double y, int32_t& sx, int32_t& sy);

// The grey range of the spot picture: every third pixel of every third row, sorted; the 5 % and
// 99.9 % samples (hi = lo + 1 when they meet).
void SpotGreyRange(const TDoubleImage& image, double& lo, double& hi);
// The grey level of a value in that range: 255 times the square root of its place, rounded.
int32_t SpotGreyLevel(double value, double lo, double hi);
// How many image pixels across one screen pixel takes the maximum of (1 = single pixels).
int32_t SpotBlockSize(double scale);

// The gain of the vectors and the mean displacement of the valid measured spots.
void SpotVectorGain(const TSHMeasSpots& spots, double pitch, double& gain, double& meanX, double& meanY);

void DrawSpotPicture(platform::TImage* control, const TDoubleImage& image, const TSHReference& ref,
                     const TSHMeasSpots& spots, const TSHPupil& pupil, const std::string& title, double obstruction,
                     double zoom, double zoomCenterX, double zoomCenterY);

// The value range of the bar chart (with its margins), false when the result has no bars.
bool SHZernikeBarRange(const TSHResult& result, double& lo, double& hi);
// The horizontal centre of bar k (3 .. ModeCount - 1) between the frame's left and right, in
// single precision as the chart draws it.
int32_t SHZernikeBarCentre(int32_t k, int32_t modeCount, int32_t left, int32_t right);
void DrawSHZernikeBars(platform::TImage* control, const TSHResult& result, const std::string& title);

// The platform form of a file-dialog filter.
std::string SHDialogFilter(const std::string& filter);

} // namespace shartman

#pragma once
// The preview's geometry without a window: the zoom factor and pan, the fitted or zoomed image
// rectangle in the paint box, screen <-> image pixel conversions, zoom steps on quarter powers of
// two and the zoom button's caption. Every input may come from the settings file, so NaN and
// infinite values are taken as "fit" or "no pan" and nothing divides by zero.

#include <cstdint>
#include <string>

namespace capture
{

struct TViewRect
{
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    bool Empty() const { return Width <= 0 || Height <= 0; }
};

// The view of one paint box: bitmap size (0 without a frame), box size, zoom (0 = fit, else
// 0.02 .. 32) and pan (the box position of the image's top-left corner while zoomed).
struct TPreviewView
{
    int32_t BitmapWidth = 0;
    int32_t BitmapHeight = 0;
    int32_t BoxWidth = 0;
    int32_t BoxHeight = 0;
    double Zoom = 0;
    double PanX = 0;
    double PanY = 0;
    bool Centred = false; // the first bitmap has been centred once
};

inline constexpr double kMinZoom = 0.02;
inline constexpr double kMaxZoom = 32.0;

// 0 stays 0 (fit); NaN, infinite and negative values are fit too; others clamp to 0.02 .. 32.
double ClampZoom(double zoom);
double FitScale(const TPreviewView& view);
// The zoom when set, else the fit scale; 1 without a bitmap or when the result is not above 0.
double CurrentScale(const TPreviewView& view);
// The next quarter power of two above (up) or below the scale.
double ZoomStep(bool up, double scale);
// Keeps the zoomed image in the box: centred on an axis where it fits, else no gap at either edge.
void ClampPan(TPreviewView& view);
// Stores the zoom; with a bitmap the image point under the anchor (-1: the box centre) stays put.
void SetZoom(TPreviewView& view, int32_t anchorX, int32_t anchorY, double zoom);
// A change of the box size: the zoomed view keeps its centre.
void ResizeBox(TPreviewView& view, int32_t width, int32_t height);
// A new bitmap size: the first bitmap is centred once, later ones only clamped.
void RecentreView(TPreviewView& view, int32_t bitmapWidth, int32_t bitmapHeight);
TViewRect ImageRect(const TPreviewView& view);
// The displayed-frame pixel under a box point; false outside the frame.
bool ScreenToImage(const TPreviewView& view, int32_t x, int32_t y, int32_t& px, int32_t& py);
// The box point of a pixel centre.
void ImageToScreen(const TPreviewView& view, double px, double py, int32_t& x, int32_t& y);
// "%d %" zoomed, "Fit %d %" fitted with a frame, "Fit" without one, each followed by " ▾".
std::string ZoomCaption(const TPreviewView& view);
// The zoom of a preset of the zoom menu by its tag (above 6 counts as 6, below 0 as 0).
double ZoomPreset(int32_t tag);
// The source columns (or rows) of the bitmap visible in a box of `box` pixels at image origin
// `origin` and `zoom`: [first, last).
void VisibleSpan(double origin, double zoom, int32_t bitmap, int32_t box, int32_t& first, int32_t& last);

// Moves the end (x2, y2) of a line from (x1, y1) back along it so that it stays inside 0..width,
// 0..height; a start outside is left as it is. False when a value is not finite.
bool ClipToImage(double x1, double y1, double& x2, double& y2, double width, double height);
// Two object names are the same with their blanks removed and without regard to ASCII case.
bool SameObjectName(const std::string& a, const std::string& b);

} // namespace capture

#pragma once
// The reticle's rules without a window: its state with the clamps of every value (also those read
// from the settings file), the distance text of a length in image pixels, the hit test of its
// handles, dragging, Shift + wheel sizing and the wheel zoom that snaps to 100 %.

#include "capture/app/core/uPreviewGeometry.h"

#include <cstdint>
#include <string>

namespace capture
{

struct TReticleState
{
    int32_t Mode = 0; // 0 none, 1 cross, 2 cross + circles, 3 grid
    double CX = 0.5;  // fractions of the image rectangle
    double CY = 0.5;
    double Radius = 0.4; // fraction of the rectangle's shorter side
};

inline constexpr double kReticleMinRadius = 0.01;
inline constexpr double kReticleMaxRadius = 3.0;

// Mode to 0..3, centre to 0..1 and radius to 0.01..3; NaN and infinite values take the defaults.
TReticleState ClampReticle(const TReticleState& state);

// The optics that turn pixels into angles; any of them 0 gives pixels only.
struct TReticleOptics
{
    double FocalMm = 0;
    double PixelUm = 0; // 0 without a connected camera
    int32_t Binning = 1;
};

// "%.0f px", with the angle in ″ below 120″, in ′ below 7200″, else in °.
std::string ReticleDistanceText(double lengthPx, const TReticleOptics& optics);

// Screen geometry of the reticle over an image rectangle.
struct TReticleGeometry
{
    double CX = 0;
    double CY = 0;
    double R = 0; // screen radius
};
TReticleGeometry ReticleGeometry(const TReticleState& state, const TViewRect& rect);

// 0 no handle, 1 the centre, 2 a circle (its number 1..4 in `circle`). `centrePx` and `bandPx`
// are the scaled 10 and 6 design pixels.
int32_t ReticleHitTest(const TReticleState& state, const TViewRect& rect, bool frameShown, double x, double y,
                       int32_t centrePx, int32_t bandPx, int32_t& circle);

// Drags: the centre to the mouse as fractions clamped to 0..1; circle n sets the radius from the
// mouse distance, clamped to 0.01..3.
void DragReticleCentre(TReticleState& state, const TViewRect& rect, double x, double y);
void DragReticleCircle(TReticleState& state, const TViewRect& rect, int32_t circle, double x, double y);
// Shift + wheel: x 1.08 up, / 1.08 down, clamped.
void WheelReticle(TReticleState& state, bool up);
// The wheel zoom: x 1.2 up, / 1.2 down, snapped to 1 within 0.08.
double WheelZoom(double currentScale, bool up);

} // namespace capture

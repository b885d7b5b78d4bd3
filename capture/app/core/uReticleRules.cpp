// The reticle's distance texts, handles and clamps.

#include "capture/app/core/uReticleRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace capture
{

namespace
{

double FiniteOr(double v, double fallback)
{
    return std::isfinite(v) ? v : fallback;
}

} // namespace

TReticleState ClampReticle(const TReticleState& state)
{
    TReticleState out;
    out.Mode = std::clamp(state.Mode, 0, 3);
    // The finite test has to come before the clamp, which would let NaN through.
    out.CX = std::clamp(FiniteOr(state.CX, 0.5), 0.0, 1.0);
    out.CY = std::clamp(FiniteOr(state.CY, 0.5), 0.0, 1.0);
    out.Radius = std::clamp(FiniteOr(state.Radius, 0.4), kReticleMinRadius, kReticleMaxRadius);
    return out;
}

std::string ReticleDistanceText(double lengthPx, const TReticleOptics& optics)
{
    char text[96];
    double p = FiniteOr(lengthPx, 0);
    int n = std::snprintf(text, sizeof text, "%.0f px", p);
    if (optics.FocalMm > 0 && optics.PixelUm > 0 && std::isfinite(optics.FocalMm) && std::isfinite(optics.PixelUm))
    {
        // The factor is the arc seconds in a radian divided by 1000, which settles micrometres
        // against millimetres. 100 px of 4 µm, unbinned, at 400 mm are 206.265 arc seconds; that
        // is 120 or more, so it is shown as 3.44 minutes. A binning below 1 counts as 1.
        double a = p * 206.265 * optics.PixelUm * std::max(1, optics.Binning) / optics.FocalMm;
        if (a < 120)
            std::snprintf(text + n, sizeof text - n, " = %.1f\u2033", a);
        else if (a < 7200)
            std::snprintf(text + n, sizeof text - n, " = %.2f\u2032", a / 60);
        else
            std::snprintf(text + n, sizeof text - n, " = %.2f\u00B0", a / 3600);
    }
    return text;
}

TReticleGeometry ReticleGeometry(const TReticleState& state, const TViewRect& rect)
{
    TReticleState s = ClampReticle(state);
    TReticleGeometry g;
    g.CX = rect.Left + s.CX * rect.Width;
    g.CY = rect.Top + s.CY * rect.Height;
    // The shorter side sets the scale, so radius 0.4 on an 800 x 600 image is 240 px whichever way
    // the image is turned.
    g.R = s.Radius * std::min(rect.Width, rect.Height);
    return g;
}

int32_t ReticleHitTest(const TReticleState& state, const TViewRect& rect, bool frameShown, double x, double y,
                       int32_t centrePx, int32_t bandPx, int32_t& circle)
{
    // Set before the first return, so the caller finds 4 there after a miss or a centre hit too.
    circle = 4;
    if (state.Mode <= 0 || !frameShown || rect.Empty())
        return 0;
    TReticleGeometry g = ReticleGeometry(state, rect);
    double d = std::hypot(x - g.CX, y - g.CY);
    // The centre is tested first and wins where its area overlaps a circle.
    if (d <= centrePx)
        return 1;
    bool circles = state.Mode == 2;
    // In mode 1 a circle can be grabbed only close to the horizontal or vertical line through the
    // centre; mode 2 takes it anywhere, and mode 3 offers the centre alone.
    if (state.Mode == 1)
        circles = std::min(std::fabs(x - g.CX), std::fabs(y - g.CY)) <= bandPx;
    if (!circles)
        return 0;
    // The circles lie at quarters of R, for R = 240 at 240, 180, 120 and 60. Going from the
    // outside in, the outer one wins when bands overlap on a small reticle.
    for (int32_t n = 4; n >= 1; --n)
        if (std::fabs(d - g.R * n / 4) <= bandPx)
        {
            circle = n;
            return 2;
        }
    return 0;
}

void DragReticleCentre(TReticleState& state, const TViewRect& rect, double x, double y)
{
    if (rect.Empty())
        return;
    // Stored as a share of the image, so the centre keeps its place in the picture when zoom or
    // pan change; a drag beyond the image stops at its edge.
    state.CX = std::clamp(FiniteOr((x - rect.Left) / rect.Width, 0.5), 0.0, 1.0);
    state.CY = std::clamp(FiniteOr((y - rect.Top) / rect.Height, 0.5), 0.0, 1.0);
}

void DragReticleCircle(TReticleState& state, const TViewRect& rect, int32_t circle, double x, double y)
{
    if (rect.Empty())
        return;
    TReticleGeometry g = ReticleGeometry(state, rect);
    double d = std::hypot(x - g.CX, y - g.CY);
    // Reverses the quarter rule of ReticleHitTest: circle 2 dragged to 120 px with a shorter side
    // of 600 gives 120 * 4 / 2 / 600 = 0.4 for the outer radius.
    double r = d * 4 / std::max(1, circle) / std::min(rect.Width, rect.Height);
    state.Radius = std::clamp(FiniteOr(r, state.Radius), kReticleMinRadius, kReticleMaxRadius);
}

void WheelReticle(TReticleState& state, bool up)
{
    double r = FiniteOr(state.Radius, 0.4);
    // Multiplying and dividing by the same factor lets a step up and a step down cancel, except at
    // the limits.
    r = up ? r * 1.08 : r / 1.08;
    state.Radius = std::clamp(r, kReticleMinRadius, kReticleMaxRadius);
}

double WheelZoom(double currentScale, bool up)
{
    double s = FiniteOr(currentScale, 1);
    double z = up ? s * 1.2 : s / 1.2;
    // Snaps to exactly 1 when a step lands near it: 0.87 * 1.2 = 1.044 becomes 1. The next step
    // from 1 gives 1.2 or about 0.83, both outside the 0.08, so the wheel does not get stuck
    // there.
    if (std::fabs(z - 1) < 0.08)
        z = 1;
    // ClampZoom answers 0 for an unusable value, which would mean fit; the wheel gives the
    // smallest zoom instead.
    return ClampZoom(z) > 0 ? ClampZoom(z) : kMinZoom;
}

} // namespace capture

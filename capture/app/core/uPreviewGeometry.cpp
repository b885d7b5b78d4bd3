// The preview's zoom, pan and coordinate conversions.

#include "capture/app/core/uPreviewGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace capture
{

namespace
{

// Takes the place of NaN and infinity before they enter a clamp, since std::clamp hands NaN
// through unchanged.
double Finite(double v, double fallback)
{
    return std::isfinite(v) ? v : fallback;
}

bool HasBitmap(const TPreviewView& view)
{
    return view.BitmapWidth > 0 && view.BitmapHeight > 0;
}

int32_t RoundToInt(double v)
{
    // The range must be cut before lround, because a value beyond int32 would not survive the
    // cast; 1e9 fits with room to spare.
    if (!std::isfinite(v))
        return 0;
    return static_cast<int32_t>(std::lround(std::clamp(v, -1e9, 1e9)));
}

} // namespace

double ClampZoom(double zoom)
{
    if (!std::isfinite(zoom) || zoom <= 0)
        return 0;
    return std::clamp(zoom, kMinZoom, kMaxZoom);
}

double FitScale(const TPreviewView& view)
{
    if (!HasBitmap(view))
        return 1;
    // The smaller ratio wins so that both sides fit: a 4000 x 2000 bitmap in an 800 x 600 box
    // gives min(0.2, 0.3) = 0.2. A box without area would give 0, which becomes 1 so that SetZoom
    // can divide by the scale.
    double f = std::min(static_cast<double>(view.BoxWidth) / view.BitmapWidth,
                        static_cast<double>(view.BoxHeight) / view.BitmapHeight);
    return f > 0 ? f : 1;
}

double CurrentScale(const TPreviewView& view)
{
    if (!HasBitmap(view))
        return 1;
    double z = ClampZoom(view.Zoom);
    return z > 0 ? z : FitScale(view);
}

double ZoomStep(bool up, double scale)
{
    // k counts quarter powers of two, so scale 1 is 0 and scale 2 is 4. The lower bound of 0.001
    // keeps log2 away from 0 and negative scales.
    double k = 4 * std::log2(std::max(Finite(scale, 1), 0.001));
    // The 0.01 absorbs rounding in k, so a scale already on a step moves on to the next one
    // instead of returning to itself. From scale 2, up gives floor(4.01) + 1 = 5, about 2.38, and
    // down gives ceil(3.99) - 1 = 3, about 1.68. The result is not limited here; ClampZoom does
    // that when the zoom is stored.
    double level = up ? std::floor(k + 0.01) + 1 : std::ceil(k - 0.01) - 1;
    return std::pow(2.0, level / 4);
}

void ClampPan(TPreviewView& view)
{
    double z = ClampZoom(view.Zoom);
    // A fitted view keeps whatever pan it has, as ImageRect works out the fitted position without
    // it.
    if (z <= 0 || !HasBitmap(view))
        return;
    auto axis = [z](double& pan, int32_t bitmap, int32_t box)
    {
        double scaled = bitmap * z;
        pan = Finite(pan, 0);
        // A 1000 pixel bitmap at zoom 2 in an 800 pixel box may pan from -1200 to 0. The fitting
        // case has to branch off first: there box - scaled is not negative, and the clamp needs
        // its lower bound at or below 0.
        if (scaled <= box)
            pan = (box - scaled) / 2;
        else
            pan = std::clamp(pan, box - scaled, 0.0);
    };
    axis(view.PanX, view.BitmapWidth, view.BoxWidth);
    axis(view.PanY, view.BitmapHeight, view.BoxHeight);
}

void SetZoom(TPreviewView& view, int32_t anchorX, int32_t anchorY, double zoom)
{
    double z = ClampZoom(zoom);
    if (!HasBitmap(view))
    {
        view.Zoom = z;
        return;
    }
    double ax = anchorX == -1 ? view.BoxWidth / 2.0 : anchorX;
    double ay = anchorY == -1 ? view.BoxHeight / 2.0 : anchorY;
    // The old scale and position must be read before view.Zoom is overwritten. While zoomed the
    // unrounded pan is used and not the rectangle's whole pixels, so repeated zoom steps do not
    // add up rounding errors.
    double s = CurrentScale(view);
    TViewRect r = ImageRect(view);
    double oldLeft = ClampZoom(view.Zoom) > 0 ? Finite(view.PanX, 0) : r.Left;
    double oldTop = ClampZoom(view.Zoom) > 0 ? Finite(view.PanY, 0) : r.Top;
    view.Zoom = z;
    if (z > 0)
    {
        // (ax - oldLeft) / s is the image point under the anchor. With anchor 400, left edge 100
        // and scale 1 that is 300; at zoom 2 the new pan is 400 - 600 = -200. ClampPan may then
        // shift the image, so near the edges the point can still move.
        view.PanX = ax - (ax - oldLeft) / s * z;
        view.PanY = ay - (ay - oldTop) / s * z;
        ClampPan(view);
    }
}

void ResizeBox(TPreviewView& view, int32_t width, int32_t height)
{
    // Before the box has had a size there is no old centre to keep, so a pan already stored is not
    // shifted by half of the whole new box.
    bool known = view.BoxWidth > 0 || view.BoxHeight > 0;
    if (ClampZoom(view.Zoom) > 0 && known)
    {
        // Needs the old box size, so it runs before the fields are replaced. Growing from 800 to
        // 1000 moves the pan by 100.
        view.PanX = Finite(view.PanX, 0) + (width - view.BoxWidth) / 2.0;
        view.PanY = Finite(view.PanY, 0) + (height - view.BoxHeight) / 2.0;
    }
    view.BoxWidth = std::max(0, width);
    view.BoxHeight = std::max(0, height);
    ClampPan(view);
}

void RecentreView(TPreviewView& view, int32_t bitmapWidth, int32_t bitmapHeight)
{
    view.BitmapWidth = std::max(0, bitmapWidth);
    view.BitmapHeight = std::max(0, bitmapHeight);
    if (!view.Centred && HasBitmap(view))
    {
        double z = ClampZoom(view.Zoom);
        if (z > 0)
        {
            view.PanX = (view.BoxWidth - view.BitmapWidth * z) / 2;
            view.PanY = (view.BoxHeight - view.BitmapHeight * z) / 2;
        }
        // Set in fit mode as well, so a later bitmap does not recentre a view that has been zoomed
        // and panned in between.
        view.Centred = true;
    }
    ClampPan(view);
}

TViewRect ImageRect(const TPreviewView& view)
{
    TViewRect r;
    if (!HasBitmap(view))
        return r;
    double z = ClampZoom(view.Zoom);
    if (z > 0)
    {
        // Rounding can leave nothing of a tiny bitmap: 20 pixels at zoom 0.02 are 0.4 and become
        // 0, which makes the rectangle Empty().
        r.Left = RoundToInt(view.PanX);
        r.Top = RoundToInt(view.PanY);
        r.Width = RoundToInt(view.BitmapWidth * z);
        r.Height = RoundToInt(view.BitmapHeight * z);
        return r;
    }
    // FitScale is not used because it answers 1 for a box without area; here the factor has to
    // become 0 so that the rectangle is empty.
    double f = std::min(static_cast<double>(view.BoxWidth) / view.BitmapWidth,
                        static_cast<double>(view.BoxHeight) / view.BitmapHeight);
    f = std::max(f, 0.0);
    r.Width = RoundToInt(view.BitmapWidth * f);
    r.Height = RoundToInt(view.BitmapHeight * f);
    r.Left = (view.BoxWidth - r.Width) / 2;
    r.Top = (view.BoxHeight - r.Height) / 2;
    return r;
}

bool ScreenToImage(const TPreviewView& view, int32_t x, int32_t y, int32_t& px, int32_t& py)
{
    TViewRect r = ImageRect(view);
    px = -1;
    py = -1;
    if (r.Empty())
        return false;
    // Floor, not a cast, keeps points just outside out: one pixel left of the image gives a small
    // negative value, which a cast would turn into column 0. The product is formed in double, so
    // it cannot overflow int32.
    double fx = std::floor(static_cast<double>(view.BitmapWidth) * (x - r.Left) / r.Width);
    double fy = std::floor(static_cast<double>(view.BitmapHeight) * (y - r.Top) / r.Height);
    if (fx < 0 || fy < 0 || fx >= view.BitmapWidth || fy >= view.BitmapHeight)
        return false;
    px = static_cast<int32_t>(fx);
    py = static_cast<int32_t>(fy);
    return true;
}

void ImageToScreen(const TPreviewView& view, double px, double py, int32_t& x, int32_t& y)
{
    TViewRect r = ImageRect(view);
    double scale = view.BitmapWidth > 0 ? static_cast<double>(r.Width) / view.BitmapWidth : 1;
    // The 0.5 aims at the middle of the pixel: at scale 4, pixel 10 lies 42 box pixels from the
    // left edge. The scale comes from the width and serves both axes.
    x = r.Left + RoundToInt((px + 0.5) * scale);
    y = r.Top + RoundToInt((py + 0.5) * scale);
}

std::string ZoomCaption(const TPreviewView& view)
{
    char text[48];
    double z = ClampZoom(view.Zoom);
    if (z > 0)
        std::snprintf(text, sizeof text, "%d %%", RoundToInt(z * 100));
    else if (HasBitmap(view))
        std::snprintf(text, sizeof text, "Fit %d %%", RoundToInt(FitScale(view) * 100));
    else
        std::snprintf(text, sizeof text, "Fit");
    return std::string(text) + " \u25BE";
}

double ZoomPreset(int32_t tag)
{
    // Tag 0 gives 0, which SetZoom stores as fit; the other tags are plain factors.
    static constexpr double kPresets[] = {0, 0.25, 0.5, 1, 2, 4, 8};
    return kPresets[std::clamp(tag, 0, 6)];
}

void VisibleSpan(double origin, double zoom, int32_t bitmap, int32_t box, int32_t& first, int32_t& last)
{
    first = 0;
    last = std::max(0, bitmap);
    // With an unusable zoom or origin the whole bitmap counts as visible.
    if (!(zoom > 0) || !std::isfinite(zoom) || !std::isfinite(origin))
        return;
    // `last` still holds the bitmap size here and serves as the upper limit. Origin -100, zoom 2
    // and a 300 pixel box give first = 50 and last = 200 + 1 = 201; the extra one is a margin at
    // the far edge. `first` is settled before it becomes the lower bound for `last`.
    first = static_cast<int32_t>(std::clamp(std::floor(-origin / zoom), 0.0, static_cast<double>(last)));
    last = static_cast<int32_t>(
        std::clamp(std::ceil((box - origin) / zoom) + 1, static_cast<double>(first), static_cast<double>(last)));
}

bool ClipToImage(double x1, double y1, double& x2, double& y2, double width, double height)
{
    if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2))
        return false;
    // t is the share of the line that is kept. Each axis can only shorten it further, and one t
    // for both keeps the direction: from x 10 to 30 with width 20, t becomes 0.5 and the y
    // movement is halved too.
    double t = 1;
    const auto limit = [&t](double start, double d, double hi)
    {
        if (d > 0 && start <= hi && start + d * t > hi)
            t = (hi - start) / d;
        if (d < 0 && start >= 0 && start + d * t < 0)
            t = -start / d;
    };
    limit(x1, x2 - x1, width);
    limit(y1, y2 - y1, height);
    x2 = x1 + (x2 - x1) * t;
    y2 = y1 + (y2 - y1) * t;
    return true;
}

bool SameObjectName(const std::string& a, const std::string& b)
{
    const auto bare = [](const std::string& s)
    {
        // Only the space character is dropped, so "M 31" equals "m31" while a tab still counts as
        // a difference. Bytes outside A to Z are compared as they are.
        std::string out;
        for (char c : s)
            if (c != ' ')
                out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        return out;
    };
    return bare(a) == bare(b);
}

} // namespace capture

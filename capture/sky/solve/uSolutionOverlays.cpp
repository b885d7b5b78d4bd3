/*
 * Turns the solve core's last solution into things to draw over an image of a given size, and
 * judges when that solution no longer fits the mount's position. The outline, label and
 * new-solution queries go through Fits, so a frame of another size than the solved one gets no
 * drawing. Labels are built by BuildPreviewLabels, which needs no object state, and are kept until
 * the core's solve count or the frame size changes. The outline is computed afresh on each call
 * from the target last given to SetTarget.
 */
#include "capture/sky/solve/uSolutionOverlays.h"

#include "capture/sky/core/OrvoAnnotate.h"
#include "capture/sky/core/uAstroCalc.h"

#include <algorithm>
#include <cmath>

namespace capture
{

namespace
{

constexpr int32_t kOutlinePoints = 48;
constexpr size_t kMaxDsoLabels = 60;
constexpr size_t kMaxStarLabels = 40;
// One arcminute in radians (pi / 10800), the length of the probe steps that measure scale and
// direction on the image.
constexpr double kArcminRad = 0.0002908882086657216;
constexpr double kRadToHours = kRadToDeg / 15;

// Scanning single bytes is enough: UTF-8 continuation bytes lie in 0x80 to 0xBF and cannot be
// mistaken for these lead bytes.
bool HasGreekLetter(const std::string& name)
{
    // Greek letters in UTF-8 start with the byte 0xCE or 0xCF.
    return std::any_of(name.begin(), name.end(),
                       [](char c)
                       { return static_cast<unsigned char>(c) == 0xCE || static_cast<unsigned char>(c) == 0xCF; });
}

} // namespace

TSolutionOverlays::TSolutionOverlays(TSolvePanelCore& core) : core_(core)
{
    DeepSky = [] { return GetDsoCatalog(); };
    Stars = [] { return ObjectCatalog(); };
}

void TSolutionOverlays::SetTarget(const TSkyObject& object)
{
    target_ = object;
    hasTarget_ = true;
}

bool TSolutionOverlays::Fits(int32_t width, int32_t height) const
{
    const TSolveResult& s = core_.Solution();
    return core_.HasSolution() && width == s.Width && height == s.Height;
}

bool TSolutionOverlays::GetTargetOutline(int32_t width, int32_t height, std::vector<double>& xs,
                                         std::vector<double>& ys, std::string& label) const
{
    xs.clear();
    ys.clear();
    label.clear();
    if (!core_.Settings.Outline || !hasTarget_ || !Fits(width, height))
        return false;
    std::vector<double> ras, decs;
    EllipsePoints(target_, kOutlinePoints, ras, decs);
    std::vector<double> px(ras.size()), py(ras.size());
    // All or nothing: one point that cannot be projected ends the call with the outputs still
    // empty, so no partial outline is drawn.
    for (size_t i = 0; i < ras.size(); ++i)
        if (!SolutionSkyToPixel(core_.Solution(), ras[i], decs[i], px[i], py[i]))
            return false;
    xs = std::move(px);
    ys = std::move(py);
    CleanObjectName(label, target_.Name);
    return true;
}

bool TSolutionOverlays::GetPreviewLabels(int32_t width, int32_t height, TPreviewLabels& labels)
{
    labels.clear();
    // Written as a negated comparison so that a NaN scale is refused too.
    if (!Fits(width, height) || !(core_.Solution().ScaleArcsec > 0))
        return false;
    // cacheSolve_ starts at -1, so the first call builds. Replacing DeepSky or Stars does not
    // refresh the cache; only a new solve or another frame size does.
    if (cacheSolve_ != core_.SolveCount() || cacheWidth_ != width || cacheHeight_ != height)
    {
        ++builds_;
        cache_ = BuildPreviewLabels(core_.Solution(), width, height, DeepSky ? DeepSky() : TOrvoDsos{},
                                    Stars ? Stars() : nullptr);
        cacheSolve_ = core_.SolveCount();
        cacheWidth_ = width;
        cacheHeight_ = height;
    }
    labels = cache_;
    return true;
}

TPreviewLabels BuildPreviewLabels(const TSolveResult& s, int32_t width, int32_t height, const TOrvoDsos& all,
                                  const TObjectCatalog* catalog)
{
    const double diagonal = std::hypot(double(width), double(height));
    // Half the diagonal reaches the corners: 4000 x 3000 pixels at 1.8 arcsec/px give 5000 / 2 *
    // 1.8 / 3600 = 1.25 degrees.
    const double radiusDeg = 0.5 * diagonal * s.ScaleArcsec / 3600;
    TOrvoDsos found;
    DsosInCone(found, all, s.RA * 15 * kDegToRad, s.Dec * kDegToRad, radiusDeg * kDegToRad);

    auto project = [&](double raRad, double decRad, double& x, double& y)
    { return SolutionSkyToPixel(s, raRad * kRadToHours, decRad * kRadToDeg, x, y); };
    TPreviewLabels dsos;
    for (const TOrvoDso& d : found)
    {
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        if (!project(d.Ra, d.Dec, x0, y0))
            continue;
        const double sn = std::sin(d.Pa * kDegToRad), cs = std::cos(d.Pa * kDegToRad);
        // An RA step shrinks on the sky with cos(Dec), so it is divided by it; the floor keeps the
        // step finite at the poles.
        const double cosDec = std::max(std::cos(d.Dec), 1e-6);
        // Projects one point an arcminute along the major axis and one at right angles to it.
        // Their pixel distances from the centre give the local scale, and the first one's
        // direction gives the angle with the image's rotation and mirroring already included.
        if (!project(d.Ra + kArcminRad * sn / cosDec, d.Dec + kArcminRad * cs, x1, y1) ||
            !project(d.Ra + kArcminRad * cs / cosDec, d.Dec - kArcminRad * sn, x2, y2))
            continue;
        TPreviewLabel l;
        l.X = x0;
        l.Y = y0;
        // The catalogue axis is a full length in arcminutes, hence the half. At 33.3 pixels per
        // arcminute a 10 arcminute object gets a radius of 167 pixels; the 0.3 floor gives tiny or
        // zero sizes about 5.
        l.RMajor = std::max(d.Major, 0.3) * 0.5 * std::hypot(x1 - x0, y1 - y0);
        l.RMinor = std::max(d.Minor, 0.3) * 0.5 * std::hypot(x2 - x0, y2 - y0);
        l.Angle = std::atan2(y1 - y0, x1 - x0);
        l.Name = DsoLabel(d);
        const double r = l.RMajor;
        const bool bigEnough = 2 * r >= 6 || !d.Messier.empty();
        // Tests a square of the major radius around the centre, so an object centred outside can
        // still count. The later test drops such an object when its radius exceeds the diagonal.
        const bool reaches = x0 + r >= 0 && y0 + r >= 0 && x0 - r <= width - 1 && y0 - r <= height - 1;
        const bool centreInside = x0 >= 0 && y0 >= 0 && x0 <= width - 1 && y0 <= height - 1;
        if (bigEnough && reaches && (centreInside || r <= diagonal))
            dsos.push_back(std::move(l));
    }
    // Largest first; equal sizes keep the catalogue's order.
    std::stable_sort(dsos.begin(), dsos.end(),
                     [](const TPreviewLabel& a, const TPreviewLabel& b) { return a.RMajor > b.RMajor; });
    if (dsos.size() > kMaxDsoLabels)
        dsos.resize(kMaxDsoLabels);

    size_t stars = 0;
    if (catalog)
        for (const TSkyObject& o : catalog->Items)
        {
            // Stars are taken in catalogue order, so the limit keeps the first 40 that pass, and
            // they follow the deep-sky labels in the result.
            if (stars >= kMaxStarLabels)
                break;
            if (o.SizeMajor != 0 || !HasGreekLetter(o.Name) ||
                AngularSeparationDeg(o.RaHours, o.DecDeg, s.RA, s.Dec) > radiusDeg)
                continue;
            double x = 0, y = 0;
            if (!SolutionSkyToPixel(s, o.RaHours, o.DecDeg, x, y) || x < 0 || y < 0 || x > width - 1 || y > height - 1)
                continue;
            TPreviewLabel l;
            l.X = x;
            l.Y = y;
            FirstName(l.Name, o.Name);
            l.IsStar = true;
            dsos.push_back(std::move(l));
            ++stars;
        }
    return dsos;
}

bool TSolutionOverlays::NeedsNewSolution(int32_t width, int32_t height) const
{
    if (!Fits(width, height))
        return true;
    double raAt = 0, decAt = 0;
    TMountStatus status;
    ISolveMount* mount = core_.Mount();
    if (!core_.MountAtFrame(raAt, decAt) || !mount || !mount->GetMountStatus(status) || status.Slewing)
        return false;
    // Compares two mount readings, not the mount with the solution, so a constant pointing error
    // does not count as movement.
    const double moved = AngularSeparationDeg(status.RightAscension, status.Declination, raAt, decAt);
    // A fifth of the shorter side, but at least one arcminute: 3000 pixels at 1.8 arcsec/px allow
    // 0.3 degrees.
    const double limit = std::max(1.0 / 60, std::min(width, height) * core_.Solution().ScaleArcsec / 3600 / 5);
    return moved > limit;
}

} // namespace capture

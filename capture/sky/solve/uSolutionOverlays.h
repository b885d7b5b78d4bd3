#pragma once
// What the main window draws over the live preview once a frame is solved: labels of the
// deep-sky objects and named stars in the frame, the outline of the selected target, and whether
// the live view needs a fresh solution because the mount has moved. Computed from the solve
// panel's last solution; the labels are cached per solution and frame size, since the window asks
// on every repaint.

#include "capture/sky/core/OrvoSkyDso.h"
#include "capture/sky/solve/uObjectCatalog.h"
#include "capture/sky/solve/uSolvePanelCore.h"

#include <functional>
#include <string>
#include <vector>

namespace capture
{

struct TPreviewLabel
{
    double X = 0;
    double Y = 0;
    double RMajor = 0; // pixels; 0 for stars
    double RMinor = 0;
    double Angle = 0; // radians, atan2(dy, dx) of the major axis in the image
    std::string Name;
    bool IsStar = false;
};
using TPreviewLabels = std::vector<TPreviewLabel>;

// The labels of a solution for a frame of that size (the solution's scale must be above 0).
TPreviewLabels BuildPreviewLabels(const TSolveResult& solution, int32_t width, int32_t height, const TOrvoDsos& dsos,
                                  const TObjectCatalog* stars);

class TSolutionOverlays
{
public:
    explicit TSolutionOverlays(TSolvePanelCore& core);

    // The catalogues; by default the annotation's deep-sky list and the object catalogue.
    std::function<TOrvoDsos()> DeepSky;
    std::function<const TObjectCatalog*()> Stars;

    void SetTarget(const TSkyObject& object);
    bool GetTargetOutline(int32_t width, int32_t height, std::vector<double>& xs, std::vector<double>& ys,
                          std::string& label) const;
    bool GetPreviewLabels(int32_t width, int32_t height, TPreviewLabels& labels);
    bool NeedsNewSolution(int32_t width, int32_t height) const;
    // How often the labels were built (for the cache's tests).
    int32_t LabelBuilds() const { return builds_; }

private:
    bool Fits(int32_t width, int32_t height) const;

    TSolvePanelCore& core_;
    TSkyObject target_;
    bool hasTarget_ = false;
    TPreviewLabels cache_;
    int32_t cacheSolve_ = -1;
    int32_t cacheWidth_ = 0;
    int32_t cacheHeight_ = 0;
    int32_t builds_ = 0;
};

} // namespace capture

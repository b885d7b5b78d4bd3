#pragma once
// Three-point polar alignment on the solve panel's state machine (mode smPolar): three frames
// taken at positions that differ only by turns about the RA axis give the mount's axis as the
// normal of the plane through their centres; every further frame measures how the user's turn of
// the altitude and azimuth bolts has moved it, and the readout shows the remaining error and an
// arrow from a star to where it must go. The mount is turned by the panel, or by hand ("I rotate
// RA manually"). Without Qt: the window shows Readout and forwards its buttons and clicks.

#include "capture/sky/solve/polar/uPolarAlign.h"
#include "capture/sky/solve/uSolvePanelCore.h"
#include "capture/stacking/uStarDetect.h"

#include <string>

namespace capture
{

// The colour of the total error: the theme's ok, busy and error colours.
enum class TPolarLevel
{
    plOk,
    plBusy,
    plErr
};

struct TPolarReadout
{
    std::string Label;
    std::string Altitude = "\u2013";
    std::string Azimuth = "\u2013";
    std::string Total = "\u2013";
    TPolarLevel TotalLevel = TPolarLevel::plErr;
    std::string StartCaption = "Start polar alignment";
    bool StartEnabled = false;
    bool NextEnabled = false;
    bool OptionsEnabled = true; // refraction, manual rotation
    bool SiteEnabled = false;
    bool StartPositionEnabled = true;
    bool DirectionEnabled = false;
};

class TThreePointPolar
{
public:
    // Takes the core's solutions and failed solves in mode smPolar; other modes go on to the
    // handlers set before.
    explicit TThreePointPolar(TSolvePanelCore& core);
    TThreePointPolar(const TThreePointPolar&) = delete;
    TThreePointPolar& operator=(const TThreePointPolar&) = delete;

    void StartPolarAlignment();
    // The start button: finishes a running alignment, else starts one.
    void StartClick();
    void NextPointClick();
    bool PolarArrowActive() const;
    void PolarPickStar(double x, double y);
    bool GetPolarArrow(double& x1, double& y1, double& x2, double& y2) const;

    const TPolarReadout& Readout();
    bool Adjusting() const { return adjusting_; }
    int32_t PointsDone() const { return pointsDone_; }
    int32_t Direction() const { return direction_; }
    const TVec3& Axis() const { return axis_; }
    bool ArrowStarSet() const { return starSet_; }
    bool ArrowStarPicked() const { return starPicked_; }

private:
    bool Warn(const std::string& text);
    void PolarStep(const TSolveResult& solution);
    bool PolarNotSolved(const TSolveResult& solution);
    void ShowPolarError(const TVec3& axis, const TVec3& v, const TSolveResult& solution);
    void UpdateArrowStar(const TSolveResult& solution);
    void SetLabelAndStatus(const std::string& text);
    TVec3 Measured(double raJ2000, double decJ2000, platform::TDateTime utc) const;
    bool ToPixel(const TSolveResult& s, const TVec3& t, platform::TDateTime utc, double& x, double& y) const;
    void UpdateEnabling();

    TSolvePanelCore& core_;
    TPolarReadout readout_;
    bool refraction_ = true;
    bool manual_ = false;
    bool waitingForUser_ = false;
    double lat_ = 0;
    double lon_ = 0;
    int32_t direction_ = 1;
    int32_t pointsDone_ = 0;
    TVec3 points_[3];
    platform::TDateTime pointTimes_[3] = {0, 0, 0};
    bool adjusting_ = false;
    TVec3 axis_;
    int32_t retries_ = 0;
    double corrA_ = 0;
    double corrB_ = 0;
    bool correctionValid_ = false;
    bool arrowActive_ = false;
    double arrow_[4] = {0, 0, 0, 0};
    bool starSet_ = false;
    bool starPicked_ = false;
    double starRA_ = 0;
    double starDec_ = 0;
    TStarArray stars_;
};

} // namespace capture

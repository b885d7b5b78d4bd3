#pragma once
// GoTo and centring: brings a J2000 target to the frame centre by slewing, solving a frame and
// correcting the mount by Sync and GoTo (or, for a mount that cannot sync, by an offset GoTo)
// until the centre lies within the set accuracy or the attempts run out. It runs on the solve
// panel's state machine in mode smCenter: the machine waits for the mount and a frame and solves
// it; CenterStep takes each solution. Without Qt; the window's section only shows and forwards.
//
// Positions sent to and read from the mount are of the date; targets and solutions are J2000.

#include "capture/sky/solve/uObjectCatalog.h"
#include "capture/sky/solve/uSolvePanelCore.h"

#include <cmath>
#include <functional>
#include <string>

namespace capture
{

struct TCenterEnabling
{
    bool FromSolution = false;
    bool FromMount = false;
    bool GotoCenter = false;
};

class TGotoCenter
{
public:
    // Takes the core's solutions in mode smCenter; other modes go on to the handler set before.
    explicit TGotoCenter(TSolvePanelCore& core);
    TGotoCenter(const TGotoCenter&) = delete;
    TGotoCenter& operator=(const TGotoCenter&) = delete;

    // The picker's lookup of a name (the window selects the object in the picker too).
    std::function<bool(const std::string& name, TSkyObject& object)> OnFindObject;
    std::function<void(const TSkyObject&)> OnTargetSelected;

    void GotoAndCenter(bool slewFirst, double raJ2000, double decJ2000);
    bool CenterOnEnteredTarget(const std::string& name);

    void FromSolutionClick();
    void FromMountClick();
    void GotoCenterClick();
    void PickerObjectSelected(const TSkyObject& object);
    bool PickerSiteLocation(double& latitudeDeg, double& eastLongitudeDeg);
    TCenterEnabling Enabling() const;

    double TargetRA() const { return targetRA_; }
    double TargetDec() const { return targetDec_; }
    int32_t Iteration() const { return iteration_; }
    bool Centred() const { return centred_; }

private:
    void CenterStep(const TSolveResult& solution);
    void SetTargetFields(double ra, double dec);

    TSolvePanelCore& core_;
    double targetRA_ = NAN;
    double targetDec_ = NAN;
    int32_t iteration_ = 0;
    bool centred_ = false;
};

} // namespace capture

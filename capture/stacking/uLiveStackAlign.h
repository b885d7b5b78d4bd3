#pragma once
// The live stacker's frame-to-reference geometry that its alignment (uLiveStackAlign.cpp) and
// its accumulation (uLiveStack.cpp) share. Private to capture/stacking.

#include "capture/stacking/uLiveStack.h"

namespace capture::ulivestackalign
{

struct TPt
{
    double X = 0, Y = 0;
};

inline TPt Apply(const TStackTransform& t, double x, double y)
{
    return {t.A * x - t.B * y + t.TX, t.B * x + t.A * y + t.TY};
}

} // namespace capture::ulivestackalign

/*
 * Supplies the default records and builds single modes, adding no state of its own.
 */
#include "ronchi/shared/RonchiTypes.h"

#include <algorithm>

namespace ronchi
{

TRonchiOptics DefaultRonchiOptics()
{
    return TRonchiOptics{};
}

TRonchiGrating DefaultRonchiGrating()
{
    return TRonchiGrating{};
}

TRonchiPupilGeometry DefaultPupilGeometry(int32_t size)
{
    const int32_t s = std::max(3, size);
    TRonchiPupilGeometry g;
    g.Width = s;
    g.Height = s;
    // Column 0 is the first pixel, so an image 100 pixels wide is centred on 49.5.
    g.CenterX = (s - 1) / 2.0;
    g.CenterY = (s - 1) / 2.0;
    g.Radius = 0.48 * s;
    g.Supersampling = 1;
    return g;
}

TRonchiMode MakeRonchiMode(int32_t n, int32_t m, double value)
{
    return TRonchiMode{n, m, value};
}

} // namespace ronchi

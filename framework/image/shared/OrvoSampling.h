#pragma once
// Bilinear sampling between four neighbouring samples, the one arithmetic that the wavefront
// grids, the .wft import, the collimation rings, the planetary stacker's alignment grid and the
// wavefront resampling share: each row blended across, then the two rows blended down. Every
// caller keeps its own rule for where (x, y) may lie; only the blend is here, so that the same
// inputs give the same bits in every unit.

namespace framework
{

// v00 at (0, 0), v01 at (1, 0), v10 at (0, 1), v11 at (1, 1); fx and fy in [0, 1].
template <class T> double BilinearBlend(T v00, T v01, T v10, T v11, double fx, double fy)
{
    return (1.0 - fy) * ((1.0 - fx) * double(v00) + fx * double(v01)) +
           fy * ((1.0 - fx) * double(v10) + fx * double(v11));
}

} // namespace framework

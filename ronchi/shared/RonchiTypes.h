#pragma once
// The small value records that describe a Ronchi test: the optics under test, the grating in
// front of one image, the pupil of one image and one Zernike term of a wavefront, each with its
// default. Every other Ronchi unit passes them by value. Angles in degrees, lengths in mm, pupil
// positions in pixels, wavelengths and wavefront coefficients in nm.

#include <cstdint>
#include <vector>

namespace ronchi
{

// Double pass: the light meets the optics twice (autocollimation against a flat), so the
// forward model doubles the wavefront slopes.
enum class TRonchiPassMode : int32_t
{
    rpmSinglePass = 0,
    rpmDoublePass = 1
};

// Transmission profile of the grating lines in the forward model.
enum class TRonchiProfile : int32_t
{
    rpSquare = 0,
    rpSine = 1
};

struct TRonchiOptics
{
    double Aperture = 200;     // mm, clear aperture (pupil diameter)
    double FocalLength = 1000; // mm
    double Obstruction = 0;    // fraction of the pupil diameter, valid 0 .. 0.95
    double Wavelength = 555;   // nm
    TRonchiPassMode PassMode = TRonchiPassMode::rpmSinglePass;
};

struct TRonchiGrating
{
    double LinesPerMm = 10; // 1/mm
    double NormalAngle = 0; // deg, line normal from the image x axis towards the image y axis (rows down)
    double Distance = -2.5; // mm from focus: negative before focus, positive behind it
    double Offset = 0;      // mm, lateral shift along the normal
    TRonchiProfile Profile = TRonchiProfile::rpSquare;
    double LineBlur = 0.08; // grating periods, standard deviation of the edge blur
};

struct TRonchiPupilGeometry
{
    int32_t Width = 0;         // image width in pixels
    int32_t Height = 0;        // image height in pixels
    double CenterX = 0;        // pupil centre column (column 0 is the first pixel)
    double CenterY = 0;        // pupil centre row
    double Radius = 0;         // pupil radius in pixels
    int32_t Supersampling = 1; // sub-samples per pixel side; 1 = one sample at the pixel centre
};

// One circle Zernike term normalised to unit RMS over the unit disc; Value is its RMS
// contribution in nm. M < 0 is the sine term, M > 0 the cosine term.
struct TRonchiMode
{
    int32_t N = 0;
    int32_t M = 0;
    double Value = 0;
};

// The caller's order; it carries no meaning.
using TRonchiModes = std::vector<TRonchiMode>;

TRonchiOptics DefaultRonchiOptics();
TRonchiGrating DefaultRonchiGrating();
// A square synthetic image of max(3, size) pixels a side, the pupil centred and 0.48 of the side
// in radius.
TRonchiPupilGeometry DefaultPupilGeometry(int32_t size);
TRonchiMode MakeRonchiMode(int32_t n, int32_t m, double value);

} // namespace ronchi

#pragma once
// The geometry of one Ronchigram: the pupil circle, the background and band levels, the noise and
// saturation, the direction and period of the grating lines, and the warnings for the user.
//
// The pupil is found in stages (DetectRonchiPupil): the dark bands are filled by a grey closing
// so that the pupil becomes one bright disc, the disc is measured by the Roddier disc
// measurement, then refined twice by radial profiles on the filled image, once by fine radial
// profiles on the image itself and once more from outside inwards at the blur scale of the noise.
// Each stage adopts its circle only when it agrees with the one before.
//
// Everything here is a pure function of its arguments and may run on any thread; nothing raises.

#include "framework/image/shared/OrvoTypes.h"
#include "ronchi/shared/RonchiBackground.h"
#include "ronchi/shared/RonchiTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ronchi
{

using framework::TByteMask;
using TLine = std::vector<double>;

struct TRonchiFrameOptions
{
    double Obstruction = 0;            // central obstruction, fraction of the pupil
    double SaturationFraction = 0.995; // of the full scale: a saturated pixel
};
TRonchiFrameOptions DefaultFrameOptions();

// A frame that was not analysed is all zeros, empty and false.
struct TRonchiFrame
{
    TDoubleImage Image; // the image analysed (background-corrected when a correction was made)
    double FullScale = 0;
    double Background = 0; // level outside the pupil
    double Bright = 0;     // level of the bright lines inside the pupil
    double SaturatedFraction = 0;
    double CenterX = 0, CenterY = 0, Radius = 0; // pixels
    double EdgeScatter = 0;                      // pixels
    double RimFraction = 0;                      // 0..1, share of the rim with a consistent edge
    double LineNormal = 0;                       // degrees in [0, 180), from +x towards +y
    double LinePeriod = 0;                       // pixels along the normal
    double LinesAcross = 0;                      // periods across the pupil diameter
    double Coherence = 0;                        // 0..1
    std::string Warnings;                        // sentences separated by one blank
    double DarkBand = 0;                         // level of the dark bands inside the pupil
    double Noise = 0;
    TRonchiBackgroundInfo BackgroundInfo;
    bool PupilAfterFlattening = false;
};

// How a second image was taken relative to the reference image.
enum class TRonchiOrientationMode : int32_t
{
    romAuto = 0,
    romGratingRotated = 1,
    romCameraRotated = 2
};

struct TRonchiPairOrientation
{
    double AngleApart = 0; // degrees 0..90 between the line directions
    bool CameraTurned = false;
    double ImageRotation = 0; // degrees, turns the image into the reference frame
    bool Ambiguous = false;
    std::string Text;
};

// A pupil circle in pixels.
struct TRonchiCircle
{
    double CenterX = 0, CenterY = 0, Radius = 0;
};

// --- Pupil detection ---

// False with "The image has no contrast." or "Pupil not found: " + the disc measurement's text;
// on success the pupil fields of the frame (circle, EdgeScatter, RimFraction) are set.
bool DetectRonchiPupil(const TDoubleImage& image, const TRonchiFrameOptions& options, TRonchiFrame& frame,
                       std::string& error);

// Gaussian blur, rows then columns, kernel radius max(1, ceil(3 sigma)); at the borders the
// weights of the samples inside the image are renormalised.
TDoubleImage GaussBlur(const TDoubleImage& image, double sigma);
// False and 0 unless the four pixels around (x, y) exist.
bool BilinearSample(const TDoubleImage& image, double x, double y, double& value);
// The least-squares circle x^2 + y^2 + D x + E y + F = 0 through the flagged points: the shared
// algebraic fit with its elimination rule (at least 8 points, pivots of at least 1e-30) and a
// positive r^2; `circle` unchanged on False.
bool FitCircleAlgebraic(const std::vector<double>& xs, const std::vector<double>& ys, const std::vector<uint8_t>& flags,
                        TRonchiCircle& circle);
// Running maximum (or minimum) over i - radius .. i + radius, indices clamped to the row; a
// constant cost per sample whatever the radius.
TLine SlidingMaxMin(const TLine& row, int32_t radius, bool takeMaximum);
// Grey dilation (maximum) or erosion with a disc of the radius, the nearest edge pixel
// repeated beyond the border.
TDoubleImage DiscMaxMinFilter(const TDoubleImage& image, int32_t radius, bool takeMaximum);
// Dilation then erosion with the same disc: fills dark features narrower than the disc.
TDoubleImage DiscClosing(const TDoubleImage& image, int32_t radius);
// The image with its dark bands closed over, and the closing radius in image pixels.
TDoubleImage FillPupilBands(const TDoubleImage& image, int32_t& closingRadius);
// The median (the element at round(0.5 (n - 1)), halves to even) of values[start ..
// start + count - 1], the range clipped to the array; 0 for an empty range.
double MedianOfRange(const std::vector<double>& values, int32_t start, int32_t count);

// The refinement stages; each keeps the circle it was given when its conditions fail.
void RefinePupilRadial(const TDoubleImage& image, TRonchiCircle& circle, double background, double plateau,
                       double& edgeScatter, double& rimFraction);
int32_t RefinePupilEdgeFine(const TDoubleImage& image, TRonchiCircle& circle, double background, double plateau);
bool FindPupilEdgeInward(const TDoubleImage& image, const TRonchiCircle& start, double dark, double bright,
                         double margin, TRonchiCircle& result, double& edgeScatter, double& rimFraction);
void RefinePupilAtBlur(const TDoubleImage& raw, TRonchiCircle& circle, double dark, double bright, double blurSigma);

// --- Frame analysis ---

// With automatic pupil detection. False with "The image is too small.", "The image or the pupil
// is too small." or the pupil detection's texts; everything else gives true with warnings.
bool AnalyzeRonchiFrame(const TDoubleImage& image, const TRonchiFrameOptions& options, double fullScale,
                        TRonchiFrame& frame, std::string& error);
// With a pupil set by hand; `frame` comes in reset. EdgeScatter and RimFraction stay 0.
bool AnalyzeRonchiFrameWithPupil(const TDoubleImage& image, const TRonchiFrameOptions& options, double fullScale,
                                 double centerX, double centerY, double radius, TRonchiFrame& frame,
                                 std::string& error);
// The levels, lines and warnings of a frame whose pupil is known; `analysed` is the
// (corrected) image to measure, `input` the image as loaded (for saturation).
bool MeasureRonchiFrame(const TDoubleImage& analysed, const TDoubleImage& input, const TRonchiFrameOptions& options,
                        TRonchiFrame& frame, double fullScale, double centerX, double centerY, double radius,
                        std::string& error);
// The line normal (degrees), period (pixels) and coherence of the lines within fraction x
// radius of the centre (and beyond the inner radius); all 0 and false when not found.
bool MeasureLineField(const TDoubleImage& image, double centerX, double centerY, double radius, double fraction,
                      double innerRadius, double& lineNormal, double& linePeriod, double& coherence);
// The pupil of a frame on an n x n grid, turned by `angle` degrees, normalised to the band
// contrast; the mask marks the grid points that were sampled.
bool ResamplePupil(const TRonchiFrame& frame, int32_t n, double angle, double edgeMargin, double obstruction,
                   TDoubleImage& grid, TByteMask& mask, TRonchiPupilGeometry& geometry);
// The grating's distance from focus in mm that the counted lines imply (0 without aperture or
// line density).
double GratingDistanceFromLines(double linesAcross, double aperture, double focalLength, double linesPerMm);
// angle - 180 floor(angle / 180), in [0, 180).
double NormalizeAngle180(double angle);
// Appends a sentence, separated by one blank; an empty sentence adds nothing.
void AppendWarning(std::string& text, const std::string& sentence);

} // namespace ronchi

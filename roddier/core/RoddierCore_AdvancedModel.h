#pragma once
// The forward model of the DM fit: from a wavefront map (nm) it predicts both defocused images of
// a Roddier pair and measures how far they are from the observed ones. The pupil is sampled on the
// square FFT grid of ChooseFFTGrid, each sample's amplitude the share of its cell inside the
// aperture; each plane adds its defocus phase to the map's phase, is transformed by one forward
// 2-D FFT on the shared buffer of the complex-math unit (of the grid's columns that hold the pupil
// and the rows the detector reads: TFFTBufferWindow), and its intensity is read bilinearly at the
// detector pixels of the map (S x S sub-samples per pixel, averaged); a plane whose image the
// registration resampled is read at the loaded image's pixels and resampled as it was. Model and
// observed images are compared at unit flux by a sum of squares.
//
// Threads: a simulation holds the FFT lock (TFftwHold) from acquiring the shared buffer to the end
// of the intensity readout, so simulations of different contexts exclude each other. A context
// belongs to one fit and is not shared.

#include "roddier/core/RoddierCore_Advanced.h"
#include "roddier/shared/ComplexMathUnit.h"

#include <cstdint>

namespace roddier
{

struct TSimPlane
{
    TDoubleVector DefocusPhase; // per pupil sample, nm of optical path
    // Per pupil sample, cos and sin of the defocus phase 2 pi DefocusPhase / wavelength: the
    // plane's factor of the sample's unit phasor, so that an evaluation takes only the map's.
    // Filled by BuildSimPlane (FillDefocusPhasors), or at the first evaluation of a plane that a
    // caller made from DefocusPhase alone; a caller that changes DefocusPhase fills them again.
    TDoubleVector DefocusCos, DefocusSin;
    // Per detector sub-sample, entry ((j W + k) S + l) S + m: FFT-grid indices (row N + column) of
    // the four bilinear neighbours and the two weights (0 <= w < 1).
    TIntArray Index00, Index10, Index01, Index11;
    TDoubleVector FracX, FracY;
    // The seeing's Gaussian blur of the plane's model image, px (below 0.05: a sharp model). The
    // DM fit sets it from the images; the plane's tables leave it 0.
    double BlurSigmaPx = 0;
    // The fraction of a pixel (0 <= f < 1, per axis) at which the registration resampled the
    // observed image with its cubic: the plane is then read on a (W + 3) x (H + 3) lattice of
    // pixels, the loaded image's, whose pixel (1, 1) lies at the map's (-f, -f), and resampled as
    // the registration did. Both 0: read at the map's pixels. The detector tables hold the
    // lattice's sub-samples then.
    double ResampleX = 0, ResampleY = 0;
    // The columns of the grid that hold pupil samples and the rows the detector tables read: the
    // part of the transform an evaluation computes. BuildSimPlane sets it; empty (the whole
    // transform) for a plane made from its tables alone, and a caller that changes GridIndex or
    // the tables afterwards sets it again or clears it.
    TFFTBufferWindow FftWindow;
};

struct TSimContext
{
    int32_t GridN = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t SampleCount = 0;
    double WavelengthNm = 0;
    TIntArray GridIndex;    // per pupil sample: row N + column on the FFT grid
    TIntArray MapX0;        // map column left of the sample's map position; -1 outside the interior
    TIntArray MapY0;        // map row above it; -1 likewise
    TDoubleVector MapFracX; // weights of the map interpolation (0 outside)
    TDoubleVector MapFracY;
    TDoubleVector PupilAmplitude; // per pupil sample, the share of its grid cell in the aperture
    TSimPlane Planes[2];     // 0 INTRA, 1 EXTRA
    TDoubleVector Intensity; // W x H detector intensity of the last simulated plane, raster order
    // Per pupil sample, cos and sin of the map's phase 2 pi w / wavelength of the last evaluated
    // map: shared by both planes of one evaluation.
    TDoubleVector MapCos, MapSin;
    TDoubleVector BlurScratch; // the rows' pass of a blurred plane
    TDoubleVector ReadScratch; // the lattice of a resampled plane
    int32_t Subsamples = 1;
};

// Builds the context for a W x H map and both planes. sign is +1, or -1 for the reversed sign
// convention (INTRA gets -sign, EXTRA +sign). With allPixels off only the pupil samples whose
// nearest map pixel is in the mask or next to it are kept (the aperture's circle, not the mask's
// pixel steps), and they read the map on mask pixels only (a sample at the rim whose cell reaches
// outside reads the bilinear patch of the nearest cell inside the mask, extended). The pixel
// sub-sampling is the settings'. Raises the plane defocus messages.
void InitSimContext(TSimContext& ctx, int32_t width, int32_t height, const TByteMask& mask,
                    const TRoddierCalibration& calibration, const TRoddierInstrument& instrument, int32_t n,
                    int32_t sign, double pupilStepMm, const TAdvancedOptions& options, bool allPixels,
                    const TRoddierSolverSettings& settings = CurrentSolverSettings());
// One plane's defocus phase and detector tables for pupil samples at (x, y) in unit-disc
// coordinates, the plane at the distance f + planeSign z from the pupil. planeDefocusMm 0 takes
// the calibration's; planeScale 0 means 1; resampleX, resampleY are the plane's ResampleX, Y. Raises "The plane defocus
// must be shorter than the focal length." for a plane at or before the pupil.
void BuildSimPlane(TSimContext& ctx, int32_t plane, const TDoubleVector& x, const TDoubleVector& y,
                   const TRoddierCalibration& calibration, const TRoddierInstrument& instrument, double pupilStepMm,
                   int32_t planeSign, double planeDefocusMm, double planeScale, double resampleX = 0,
                   double resampleY = 0);
// True when the plane is read on the lattice of a resampled image (ResampleX or ResampleY set).
bool Resampled(const TSimPlane& plane);
// The defocus phasors of the plane from its DefocusPhase and the context's wavelength.
void FillDefocusPhasors(const TSimContext& ctx, TSimPlane& plane);

// Fills Intensity (blurred by the plane's BlurSigmaPx, the flux kept) and returns the total
// modelled flux. Raises "The map does not match the model context." for a map of another size.
double SimulatePlane(TSimContext& ctx, int32_t plane, const TDoubleImage& map);
// Sum of squared differences of the unit-flux model and the observed unit-flux image. Raises
// "Zero simulated flux." and the size messages.
double PlaneObjective(TSimContext& ctx, int32_t plane, const TDoubleImage& map, const TDoubleImage& observed);
double JointObjective(TSimContext& ctx, const TDoubleImage& map, const TDoubleImage& observedIntra,
                      const TDoubleImage& observedExtra, double& intraPart, double& extraPart);
void SimulatePlaneImage(TSimContext& ctx, int32_t plane, const TDoubleImage& map, TDoubleImage& image);

// Separable Gaussian (rows, then columns), taps beyond the border left out, the sum of the input
// kept; sigma below 0.05 px copies.
void GaussianBlurImage(TDoubleImage& out, const TDoubleImage& image, double sigma);
// The blur of `model` closest to `observed` (sum of squares) up to largestSigma, or fixedSigma
// when it is not negative.
void FitBlurSigma(const TDoubleImage& model, const TDoubleImage& observed, TDoubleImage& blurred, double& sigma,
                  double largestSigma, double fixedSigma);

// The mean of the samples outside the mask; raises "Background pixels required outside mask.".
double BackgroundOutsideMask(const TDoubleImage& image, const TByteMask& mask);
// The background of a star's image: the mean of the pixels outside the mask and beyond its outer
// radius (about its centroid) by max(8 px, 15 %), else by 2 px, else of all pixels outside the
// mask, whichever first has 100 pixels. The light next to the disc's edge and in an obstruction's
// shadow is the star's own diffraction, which the model makes too; taken as background it would
// be subtracted from every pixel of the observed image alone (40 to 70 counts on a disc of 1000
// where the sky gives 5).
double BackgroundFarFromMask(const TDoubleImage& image, const TByteMask& mask);
// The same less the star's own light there, which `model` (a unit-flux image of the star on the
// image's frame) predicts: beyond 15 % of a large disc the star's diffraction still holds more
// light than a dark sky, and its mean taken as background left the model's misfit at the true
// map of noiseless pairs 2.4 to 6.7 times its own. With the image's sum S over its N pixels, the
// region's mean m and the model's mean h there, the background is (m - S h) / (1 - N h); the
// region's mean where N h is not below 1/2.
double BackgroundFarFromMask(const TDoubleImage& image, const TByteMask& mask, const TDoubleImage& model);
// max(0, image - background) at unit flux, the background BackgroundFarFromMask of the image
// alone, or the one given; raises the background message and "No flux after background
// subtraction.".
void NormaliseObservedImage(TDoubleImage& out, const TDoubleImage& image, const TByteMask& mask);
void NormaliseObservedImage(TDoubleImage& out, const TDoubleImage& image, double background);

// Map utilities over pupil pixel lists (parallel columns and rows of the mask samples).
void RemoveMeanOnPupil(TDoubleImage& map, const TIntArray& px, const TIntArray& py);
void AddScaledMode(TDoubleImage& map, const TDoubleImage& mode, double x, const TIntArray& px, const TIntArray& py);
void SetTrialMap(TDoubleImage& trial, const TDoubleImage& map, const TDoubleImage& mode, double x, const TIntArray& px,
                 const TIntArray& py);
void CopyMatrix(TDoubleImage& dst, const TDoubleImage& src);
void SwapMatrices(TDoubleImage& a, TDoubleImage& b);
void FlattenMatrix(TDoubleVector& v, const TDoubleImage& m);
// Row by row into the existing array; a vector of another length raises "The vector does not
// match the matrix.".
void UnflattenMatrix(TDoubleImage& m, const TDoubleVector& v);
void FlattenModesOnPupil(TDoubleVector& v, const std::vector<const TDoubleImage*>& modes, const TIntArray& px,
                         const TIntArray& py);
// Over the samples of a, whose shape b must cover; raises "The arrays differ in size." otherwise.
double SumSquaredDifference(const TDoubleImage& a, const TDoubleImage& b);

} // namespace roddier

#pragma once
// The geometric and photometric core of the simulated sky camera: what a camera sees (pointing,
// rotation, optics, sensor), the gnomonic (TAN) projection of catalogue stars onto the sensor,
// star images as Gaussian, Moffat or tabulated PSFs counted in electrons, sky background, flat
// field, noise, tip-tilt and satellite trails, and 16-bit FITS files with a TAN WCS solution and
// the simulator's SIM- cards. Angles are radians except the FITS cards (degrees). No state: all
// randomness derives from the render's seed, so a frame is reproducible.

#include "capture/sky/core/OrvoSkyPhot.h"
#include "capture/sky/core/OrvoStarDb.h"
#include "framework/image/FitsSimple.h"

#include <cstdint>
#include <string>
#include <vector>

namespace capture
{

using TSingleArray = std::vector<float>;

struct TOrvoSkyView
{
    double RaRad = 0.0;
    double DecRad = 0.0;
    double RotationDeg = 0.0;
    bool Mirror = false; // east and west swapped
    double FocalMm = 0.0;
    double PixelUm = 0.0;
    int32_t Binning = 0; // <= 0 counts as 1
    int32_t Width = 0;   // binned pixels
    int32_t Height = 0;
};
using TOrvoSkyViews = std::vector<TOrvoSkyView>;

struct TOrvoSkyWcs
{
    double Crpix1 = 0, Crpix2 = 0; // 1-based reference pixel
    double Crval1 = 0, Crval2 = 0; // degrees
    double Cd11 = 0, Cd12 = 0, Cd21 = 0, Cd22 = 0;
};

// The ordinals cross the GPU library's interface.
enum class TOrvoSkyPsfMode : int32_t
{
    opGauss = 0,
    opMoffat = 1,
    opKernel = 2
};

struct TOrvoSkyKernel
{
    int32_t Size = 0;          // cells per side; the centre is cell Size / 2
    double Step = 1.0;         // pixels per cell
    std::vector<double> Cells; // Size × Size, row-major
};

struct TOrvoSkyRender
{
    double ExposureS = 10.0;
    double SeeingArcsec = 3.0;
    double ZeroPointRate = 200000000.0; // e-/s of magnitude 0, without photometry
    double SkyRate = 20.0;              // e-/s and pixel, without photometry
    double ReadNoiseE = 2.5;
    double GainEPerAdu = 1.0;
    double OffsetAdu = 200.0;
    double MagLimit = 16.0;
    int32_t Seed = 1; // 0 switches noise and tip-tilt off
    bool UsePhotometry = false;
    TOrvoSkyPhot Phot = DefaultSkyPhot();
    TOrvoSkyCond Cond = DefaultSkyCond();
    TOrvoSkyFlat Flat = DefaultSkyFlat();
    TOrvoSkyPsfMode PsfMode = TOrvoSkyPsfMode::opGauss;
    double MoffatBeta = 4.765;
    TOrvoSkyKernel Kernel;
    double TipTiltArcsec = 0.0;
    TOrvoSkyViews Views; // sub-positions of one exposure; empty = the main view alone
    bool FastDeepSky = false;
};

struct TOrvoSkyTrail
{
    double X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
    double WidthPx = 0; // FWHM across the trail
    double Flux = 0;    // electrons per pixel of length
};

struct TSkyRotation
{
    double M11 = 0, M12 = 0, M21 = 0, M22 = 0;
};

// The most pixels a frame may have: larger views are refused before anything is allocated.
inline constexpr int64_t MaxSkyPixels = int64_t(1) << 28;

TOrvoSkyView DefaultSkyOptics();
void DefaultSkyRender(TOrvoSkyRender& render);

double PlateScaleArcsec(const TOrvoSkyView& view);
double FieldRadius(const TOrvoSkyView& view, double* arcsec = nullptr);
TSkyRotation SkyRotationMatrix(const TOrvoSkyView& view);
bool SkyToPixel(const TOrvoSkyView& view, double ra, double dec, double& x, double& y);
void StandardToSky(double ra0, double dec0, double xi, double eta, double& ra, double& dec);
void PixelToSky(const TOrvoSkyView& view, double x, double y, double& ra, double& dec);
void WcsPixelToSky(const TOrvoSkyWcs& wcs, double x, double y, double& ra, double& dec);
bool SkyToPixelAxes(const TOrvoSkyView& view, double ra, double dec, double& x, double& y, double& eastDx,
                    double& eastDy, double& northDx, double& northDy);
TOrvoSkyWcs MakeSkyWcs(const TOrvoSkyView& view, bool topDown);
double SkyAngularDistance(double ra1, double dec1, double ra2, double dec2);

uint32_t SkyHash(uint32_t a, uint32_t b);
double SkyUniformRandom(uint32_t& state);
double SkyGaussRandom(uint32_t& state);

double MoffatPixel(double px, double py, double cx, double cy, double alpha2, double beta);
double KernelValue(const TOrvoSkyKernel& kernel, int32_t i, int32_t j);
double KernelPixel(const TOrvoSkyKernel& kernel, double px, double py, double cx, double cy);
void TipTiltShift(const TOrvoSkyView& view, const TOrvoSkyRender& render, double& dx, double& dy);

// Renders the stars (and background, flat field and noise) into `image`, sized to the view;
// returns the number of stars drawn. Throws platform::EConvertError for a view beyond
// MaxSkyPixels.
int32_t RenderSky(const TOrvoSkyView& view, const TOrvoSkyRender& render, const TOrvoDbStars& stars,
                  TSingleArray& image);
void AddSkyNoise(const TOrvoSkyRender& render, TSingleArray& image);
void DrawTrail(TSingleArray& image, int32_t width, int32_t height, const TOrvoSkyTrail& trail);

// The simulator's FITS header cards: the suite's card writer with the simulator's forms of
// numbers (SkyCardFloat) and strings (the quoted value left-aligned in 20 columns).
class TCards : public framework::TFitsCardWriter
{
public:
    void AddInt(const std::string& key, int64_t value, const std::string& comment = {})
    {
        TFitsCardWriter::AddInt(key, value, comment);
    }
    void AddFloat(const std::string& key, const std::string& comment, double value);
    void AddString(const std::string& key, const std::string& value, const std::string& comment = {}) override;
    size_t Count() const { return Text().size() / 80; }

private:
    void AddCard(std::string card, const std::string& comment);
};

// The exponent form of the float cards: 15 significant digits, at least two exponent digits.
std::string SkyCardFloat(double value);

std::string BuildWcsCards(const TOrvoSkyView& view, bool topDown, double seeingArcsec);
// Writes the frame (ADU) as a 16-bit FITS file; the file appears complete or not at all.
// Throws platform::EInOutError when it cannot be written.
void WriteSkyFits(const std::string& fileName, const TOrvoSkyView& view, const TOrvoSkyRender& render,
                  const TSingleArray& adu, bool topDown, const std::string& imageType, const std::string& objectName,
                  const std::string& extraCards);
void WriteSkyFitsElectrons(const std::string& fileName, const TOrvoSkyView& view, const TOrvoSkyRender& render,
                           const TSingleArray& electrons, bool topDown, const std::string& objectName);

} // namespace capture

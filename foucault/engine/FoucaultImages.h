#pragma once
// Foucaultgrams (camera images of the mirror under the knife) made ready for the image methods:
// the knife-edge model with its numeric routines, the background of an image (stray light level
// and gradient, column and row stripes, pixel noise and signal-dependent noise) and the fully lit
// level inside the pupil.
//
// The knife edge, blurred by the source size and by diffraction, passes the fraction
// (1 + erf(a)) / 2 of a window's light, a the distance of the knife from the window's ray in
// shadow widths. A window pair on both sides of the centre sees s + u and s - u: s the lateral
// knife offset, u the part of the longitudinal distance from the zone's centre of curvature.
//
// Everything here is a pure function of its arguments; images are [row][column], x = column,
// y = row from the top, distances in pixels of the image concerned.

#include "foucault/engine/FoucaultCore.h"
#include "framework/image/OrvoCalibration.h"
#include "framework/image/OrvoImageLoad.h"

#include <array>
#include <cstdint>
#include <vector>

namespace foucault
{

using framework::TDoubleImage;

// --- Knife-edge model and numeric routines -----------------------------------------------------

// Abramowitz and Stegun 7.1.26 (absolute error below 1.5e-7).
double Erf(double x);
// 30 Newton steps from the logarithmic start, the argument clamped to -0.999999..0.999999.
double InverseErfFixed(double x);
// The same start and step until a step is below 1e-10, at most 16 steps.
double InverseErf(double x);
// The contrast (right - left) / (right + left) of a window pair at u with lateral offset s.
double KnifeContrast(double u, double s);
// The u with KnifeContrast(u, s) = d (bisection on -6..6 unless s is 0).
double InverseKnifeContrast(double d, double s);
// |a - b| brought into 0..pi.
double AngleDistance(double a, double b);
// Stores `value` at list[count] and counts it; the list grows to 2 count + 256 when full.
void AppendPixelIndex(std::vector<int32_t>& list, int32_t& count, int32_t value);
// Gauss-Jordan with partial pivoting of the n x n system A x = b (A row by row). False when a
// column's largest pivot candidate is below 1e-300; on success A holds its inverse.
bool SolveGaussJordan(std::vector<double>& a, const std::vector<double>& b, int32_t n, std::vector<double>& x);

// --- Pupil -------------------------------------------------------------------------------------

struct TPupil
{
    double X = 0; // centre column
    double Y = 0; // centre row, row 0 at the top
    double R = 0;
    bool Valid = false;

    bool operator==(const TPupil&) const = default;
};

// --- Foucaultgram records and preparation -----------------------------------------------------

using framework::TOrvoCalibFiles;
using framework::TOrvoCalibMasters;
using framework::TOrvoChannel;

struct TFoucaultImageItem
{
    std::string FileName;
    double KnifeMm = 0;
    bool Enabled = true;
    bool Prepared = false;
    TDoubleImage Data;
    int32_t Bin = 1;
    TOrvoChannel ChannelUsed = TOrvoChannel::ocAuto;
    double Exposure = 0;
    std::string Info;
    std::string Error;
};
using TFoucaultImageItems = std::vector<TFoucaultImageItem>;

struct TFoucaultDarkFrame
{
    bool Enabled = false;
    std::string LegacyFile;
    TOrvoCalibFiles Files;
    bool MastersReady = false; // cleared by whoever changes Enabled, LegacyFile or Files
    TOrvoCalibMasters Masters;
    std::string Status;
};

enum class TSingleCalibration : int32_t
{
    scAuto,
    scManual
};

struct TImageSeriesOptions
{
    double AxisDeg = 0;
    double HalfAngleDeg = 25;
    double BandRel = 0.03;
    TOrvoChannel Channel = TOrvoChannel::ocAuto;
    TPupil Pupil;
    bool NoLateralCorrection = false;
    bool NoWidthCorrection = false;
    int32_t SingleImage = -1;
    TSingleCalibration SingleCalib = TSingleCalibration::scAuto;
    double SingleWidthUm = 30;

    bool operator==(const TImageSeriesOptions&) const = default;
};

TImageSeriesOptions DefaultImageSeriesOptions();
// Loads, takes one channel, calibrates, removes hot pixels and bins an item to at most 1600
// pixels; `error` is "" on success, else the item's Error.
void PrepareFoucaultImage(std::string& error, TFoucaultImageItem& item, TOrvoChannel channel,
                          const TOrvoCalibMasters& masters);
void PrepareFoucaultImage(std::string& error, TFoucaultImageItem& item, TOrvoChannel channel);
// What one preparation holds at its peak for each pixel of its picture: a colour picture's three
// planes of doubles beside the decoder's 16-bit words, and the channel taken from them.
constexpr int64_t kPreparationBytesPerPixel = 32;
// How many of the enabled, unprepared `items` may be prepared side by side: at most `threads`
// (at least one), and only as many preparations of the largest picture among them (its size read
// from its header) as half of `memoryBytes` holds.
size_t PreparationsSideBySide(const TFoucaultImageItems& items, size_t threads, int64_t memoryBytes);
// Builds the masters once per file choice; "" when the frames are off or usable.
void DarkFrameStatus(std::string& status, TFoucaultDarkFrame& dark);
// A copy of the masters when the frames are on and usable, else empty masters.
void ActiveCalibMasters(TOrvoCalibMasters& masters, TFoucaultDarkFrame& dark);
void ClearPreparedImages(TFoucaultImageItems& items);
int32_t SeriesBinFactor(const TFoucaultImageItems& items);
TPupil PupilToBinned(const TPupil& p, int32_t f);
TPupil PupilFromBinned(const TPupil& p, int32_t f);
// The element-wise maximum (at least 0) of the prepared, enabled items of the first one's size.
void MaxImageOfSeries(TDoubleImage& m, const TFoucaultImageItems& items);
// The bright disc of an image as a pupil in its pixels (not valid for an empty image).
TPupil BrightDiscPupil(const TDoubleImage& image);
// A valid pupil with a finite centre and a positive radius.
bool PupilUsable(const TPupil& pupil);
// The bright disc of the series maximum, in full-resolution pixels.
TPupil AutoPupilFromImages(const TFoucaultImageItems& items);

// --- Background, stray light, stripes and noise ------------------------------------------------

struct TImageBackground
{
    double X0 = 0;
    double Y0 = 0;
    double Level = 0;
    double GradX = 0;
    double GradY = 0;
    TDoubleVector ColumnProfile; // empty, or one value per column
    TDoubleVector RowProfile;    // empty, or one value per row
    double Noise = 0;            // NaN when unknown
    double Gain = 0;             // variance per unit of signal, NaN when unknown
    int32_t RingSamples = 0;
    bool StripesRemoved = false;
};

// The sample lists of a background fit. A caller that fits many images in turn keeps one per
// thread and passes it to every fit, so that a fit reuses the memory of the one before: on the
// kept threads, touching fresh pages for every list cost more than the fit's selections.
// A pixel's column and row.
struct TPixelXY
{
    int32_t X, Y;
};
struct TBackgroundWork
{
    std::vector<TPixelXY> Ring;
    TDoubleVector Values, Others, Work, Scratch;
    std::vector<int32_t> Places;
};

// Models the background from the ring around the pupil (binned pixels) and the noise from pixel
// pairs; false when the ring held too few samples and only a level was taken.
bool FitImageBackground(const TDoubleImage& image, const TPupil& pupil, TImageBackground& bg);
bool FitImageBackground(const TDoubleImage& image, const TPupil& pupil, TImageBackground& bg, TBackgroundWork& work);
// The background at pixel (x, y); inline, as the fits and the window means take it per pixel.
inline double BackgroundAt(const TImageBackground& bg, int32_t x, int32_t y)
{
    double v = bg.Level + bg.GradX * (x - bg.X0) + bg.GradY * (y - bg.Y0);
    if (!bg.ColumnProfile.empty() && x >= 0 && size_t(x) < bg.ColumnProfile.size())
        v += bg.ColumnProfile[size_t(x)];
    if (!bg.RowProfile.empty() && y >= 0 && size_t(y) < bg.RowProfile.size())
        v += bg.RowProfile[size_t(y)];
    return v;
}
// Detrends a stripe profile and keeps it when it is significant against the noise of a median.
bool DetrendStripeProfile(TDoubleVector& profile, const std::vector<int32_t>& counts, int32_t lo, int32_t hi,
                          double noise);

// --- Fully lit level ---------------------------------------------------------------------------

struct TLitModel
{
    std::array<double, 6> Coef{}; // c0 + c1 u + c2 v + c3 u^2 + c4 u v + c5 v^2
    int32_t Terms = 0;            // 1, 3 or 6
    double LitFraction = 0;
    double Coverage = 0; // share of the 48 pupil cells with more than 2 lit samples
    bool Valid = false;
};

// The smooth level of the fully lit pupil from frames[0..lastFrame] with their backgrounds;
// (u, v) = ((x - xc) / r, -(y - yc) / r). `gain` may be NaN.
TLitModel FitLitModel(const std::vector<const TDoubleImage*>& frames, int32_t lastFrame,
                      const std::vector<TImageBackground>& backgrounds, const TPupil& pupil, double gain);
double LitModelAt(const TLitModel& model, double u, double v);

// --- Synthetic Foucaultgrams -------------------------------------------------------------------

struct TSynthMirror
{
    TFoucaultMirror Mirror;
    double ActualConic = -1;
    double BumpNm = 0;
    double BumpCentre = 0.6;
    double BumpWidth = 0.08;
    double EdgeNm = 0;
    int32_t ImageSize = 400;
    double PupilRadiusPx = 160;
    double OffsetX = 0;
    double OffsetY = 0;
    double ShadowWidthMm = 0.03;
    double AxisDeg = 0;
    double NoiseSigma = 0.01;
    int32_t Seed = 1;
    double LitLevel = 0;
    double BackgroundLevel = 0;
    double BackgroundSlope = 0;
    double ReadNoise = 0;
    double ShotNoise = 0;
    double StripeAmp = 0;
    int32_t HotPixels = 0;
    double AstigNm = 0;
    double AstigAngleDeg = 0;
};

TSynthMirror DefaultSynthMirror();
// The figure error of the rendered surface against the target at radius rho (mm), mm.
double SynthFigureError(const TSynthMirror& s, double rho);
void SynthSurface(const TSynthMirror& s, double rho, double& z, double& slope);
void ReflectRay(double rho, double z, double slope, double zs, double& rx, double& rz);
// The knife reading of the zone at rho, relative to the radius of curvature.
double SynthZoneReading(const TSynthMirror& s, double rho);
// The Foucaultgram with the knife at `knifeMm` from the centre of curvature and `lateralMm` across.
void RenderSynthFoucaultgram(TDoubleImage& image, const TSynthMirror& s, double knifeMm, double lateralMm);

} // namespace foucault

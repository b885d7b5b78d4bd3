#pragma once
// A series of Foucaultgrams at known knife readings into one knife reading per zone: a virtual
// Couder mask (a left and a right window per zone, annular sectors on both sides of the pupil
// centre along the measuring axis) is laid over every image, the contrast of the two windows is
// measured in each image, and the reading where the contrast changes sign (the null) is fitted
// with the knife-edge model.
//
// Steps: prepare the images (one channel for the whole series), find the pupil, build the window
// pixel lists in one pass, sort the images by knife reading, fit each image's background, measure
// the contrasts, choose the sign, estimate the lateral knife position of each image from profile
// rings, fit the nulls, correct them for the radial width of the windows, estimate the shadow
// width, and write notes. Runs on the caller's thread; only the items and the result change.

#include "foucault/engine/FoucaultImages.h"
#include "platform/classlib/Progress.h"

#include <functional>
#include <string>
#include <vector>

namespace foucault
{

struct TZoneImageData
{
    TDoubleVector Contrast;      // per used image (knife order), NaN where not measured
    TDoubleVector ContrastSigma; // same indexing
    double Null = 0;             // knife reading of the null, NaN when none
    double NullSigma = 0;
    std::string Status;
};

struct TZonePixels
{
    std::vector<int32_t> Left;
    std::vector<int32_t> Right;
    int32_t LeftCount = 0;
    int32_t RightCount = 0;
};

struct TImageSeriesResult
{
    bool Valid = false;
    std::string Error;
    TPupil Pupil; // full-resolution pixels
    bool PupilAuto = false;
    TDoubleVector KnifeMm;
    std::vector<int32_t> ImageIndex;
    std::vector<TZoneImageData> Zones;
    int32_t NullCount = 0;
    std::string Notes;
    int32_t Bin = 1;
    double Signal = 0;
    double Background = 0;
    double Noise = 0;
    double Gradient = 0;
    int32_t StripeImages = 0;
    int32_t Sign = 1;
    TDoubleVector Lateral;
    int32_t LateralCount = 0;
    double ShadowWidth = 0;
    double LateralScatter = 0;
    double MaxWidthCorrection = 0;
};

// The inputs of one evaluation of the series or of a single Foucaultgram, held by the record so
// that a worker can run it while the window goes on: the items are prepared in the record (the
// caller takes them back afterwards), the report is called between the steps and a stop it asks
// for raises platform::EStopped.
struct TImageEvaluation
{
    TFoucaultImageItems Items;
    TFoucaultMirror Mirror;
    TCouderZones Zones;
    TImageSeriesOptions Options;
    TOrvoCalibMasters Masters;
    int32_t SingleImage = -1; // the image of a single-Foucaultgram evaluation
    platform::TProgressReport Report;
};

void EvaluateFoucaultSeries(TImageSeriesResult& result, TImageEvaluation& input);
void EvaluateFoucaultSeries(TImageSeriesResult& result, TFoucaultImageItems& items, const TFoucaultMirror& mirror,
                            const TCouderZones& zones, const TImageSeriesOptions& options,
                            const TOrvoCalibMasters& masters);
void EvaluateFoucaultSeries(TImageSeriesResult& result, TFoucaultImageItems& items, const TFoucaultMirror& mirror,
                            const TCouderZones& zones, const TImageSeriesOptions& options);

// The radial limits [a, b) of the zone windows (narrowed to a band around the zone centre when
// BandRel > 0) for a pupil of `pupilRadiusPx` pixels.
void ZoneWindowLimits(const TFoucaultMirror& mirror, const TCouderZones& zones, const TImageSeriesOptions& options,
                      double pupilRadiusPx, TDoubleVector& a, TDoubleVector& b);
// The window pixel lists (indices x + y W) of every zone for a working pupil in image pixels.
std::vector<TZonePixels> ZoneWindowPixels(int32_t width, int32_t height, const TPupil& pupil,
                                          const TFoucaultMirror& mirror, const TCouderZones& zones,
                                          const TImageSeriesOptions& options);
// The correlation coefficient of two lists; `defined` false (and 0) when either has no spread.
double Correlation(const TDoubleVector& xs, const TDoubleVector& ys, bool& defined);

} // namespace foucault

namespace foucault
{

// --- Single Foucaultgram -----------------------------------------------------------------------
// One Foucaultgram taken with the knife near the nulls: every grey pupil pixel gives, through the
// knife-edge model, how far its reflected ray passes from the knife edge; a radial slope profile
// fitted to these pixels becomes knife readings with the shadow width, entered or measured from
// other images of the series at known knife steps.

struct TSingleImageResult
{
    bool Valid = false;
    std::string Error;
    int32_t ImageIndex = -1;
    double KnifeMm = 0;
    TPupil Pupil; // full-resolution pixels
    bool PupilAuto = false;
    int32_t Bin = 1;
    double ShadowWidth = 0;
    double ShadowWidthSigma = 0;
    int32_t CalibImages = 0;
    int32_t KnifeSide = 1;
    double LitLevel = 0;
    double LitCoverage = 0;
    int32_t LitFrames = 0;
    bool LitFromKnifeOut = false;
    double LinearFraction = 0;
    double ResidualRms = 0;
    TDoubleVector ZoneReading;
    TDoubleVector ZoneSigma;
    std::vector<std::string> ZoneNote;
    int32_t ZonesInRange = 0;
    TDoubleVector NodeRadius;
    TDoubleVector NodeReading;
    TDoubleVector NodeSigma;
    TDoubleImage Map; // transverse ray position per fitted pixel, um; NaN elsewhere
    std::string Notes;
};

void EvaluateSingleFoucaultgram(TSingleImageResult& result, TImageEvaluation& input);
void EvaluateSingleFoucaultgram(TSingleImageResult& result, TFoucaultImageItems& items, int32_t index,
                                const TFoucaultMirror& mirror, const TCouderZones& zones,
                                const TImageSeriesOptions& options, const TOrvoCalibMasters& masters);

// Runs `evaluate` on `input` holding `items` for the time of the call; the items come back also
// when it raises.
void EvaluateOnItems(TFoucaultImageItems& items, TImageEvaluation input,
                     const std::function<void(TImageEvaluation& input)>& evaluate);
void EvaluateSingleFoucaultgram(TSingleImageResult& result, TFoucaultImageItems& items, int32_t index,
                                const TFoucaultMirror& mirror, const TCouderZones& zones,
                                const TImageSeriesOptions& options);

} // namespace foucault

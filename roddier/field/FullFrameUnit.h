#pragma once
// The field-star analysis: defocused star discs found in one INTRA and one EXTRA full frame,
// matched across the two exposures and preselected along a line through the field; every
// selected star cut out, registered and solved as its own pair, and the solved stars averaged
// into one field wavefront with statistics and MTF across the field. Qt-free; runs in the
// calling thread. Errors raise platform::Exception with the texts the window shows; a failing
// star only marks that star.

#include "roddier/core/RoddierCore_Advanced.h"
#include "roddier/multiframe/MultiFrameUnit.h"
#include "roddier/shared/InstrumentCalibration.h"
#include "roddier/shared/RoddierCore.h"
#include "roddier/shared/RoddierRegistration.h"
#include "ronchi/shared/RonchiOptical.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace roddier
{

using ronchi::TOpticalAnalysisData;

struct TFullFrameDetectionOptions
{
    double ThresholdSigma = 5.0; // below 1 used as 1
    int32_t MinPixels = 30;
    int32_t MaxPixels = 200000; // <= 0: no upper limit
    double MinRadiusPx = 4.0;
    double MaxRadiusPx = 250.0; // <= 0: no upper limit
    int32_t EdgeMarginPx = 4;
    double Separation = 1.35;
    int32_t MaxStars = 30;
    double MatchTolerancePx = 35.0;
    double MaxRadiusRatio = 1.8;
};

struct TFullFrameDetection
{
    double CentreX = 0; // weighted centroid, column
    double CentreY = 0; // row
    double RadiusPx = 0;
    double DiameterPx = 0;
    double Flux = 0; // background-subtracted sum
    double Peak = 0; // largest raw value
    double Snr = 0;
    int32_t PixelCount = 0;
    bool Valid = false;
    std::string Reason;
};
using TFullFrameDetectionArray = std::vector<TFullFrameDetection>;

enum class TFullFrameStarStatus
{
    ffsCandidate,
    ffsSelected,
    ffsRejected,
    ffsSolved,
    ffsError
};

struct TFullFrameStar
{
    int32_t IntraIndex = 0;
    int32_t ExtraIndex = 0;
    double IntraX = 0;
    double IntraY = 0;
    double ExtraX = 0;
    double ExtraY = 0;
    double IntraRadius = 0;
    double ExtraRadius = 0;
    double FieldX = 0;
    double FieldY = 0;
    double FieldR = 0;
    bool Selected = false;
    TFullFrameStarStatus Status = TFullFrameStarStatus::ffsCandidate;
    std::string Message;
    TRegistrationResult Registration;
    TRoddierCalibration Calibration;
    TWavefrontResult Wavefront;
    TOpticalAnalysisData Optics;
    double RmsNm = 0;
    double PvNm = 0;
    double Strehl = 0;
    double Mtf10 = 0;
    double Mtf20 = 0;
    double Mtf40 = 0;
};
using TFullFrameStarArray = std::vector<TFullFrameStar>;

// The spatial hash of detection positions: 65536 chains.
struct TDetectionGrid
{
    std::vector<int32_t> Heads; // first entry of each bucket, -1 for none
    std::vector<int32_t> Next;  // per detection: the next entry of its bucket, -1 at the end
    std::vector<int32_t> CellX;
    std::vector<int32_t> CellY;
    double CellSize = 1;
};

TFullFrameDetectionOptions DefaultFullFrameDetectionOptions();

// Median and robust sigma on a sub-sampled grid of about 200000 samples (non-finite samples left
// out); both 0 for an empty image.
void EstimateFieldBackground(const TDoubleImage& image, double& median, double& sigma);
// The 64-bit size check done before any allocation: raises "Image too large for 32-bit pixel
// indexing." when width x height exceeds the 32-bit index range.
void CheckFieldPixelIndexing(int64_t width, int64_t height);
// Clears the list and fills it with every disc found, valid or not, in the raster order of their
// first pixels. Non-finite pixels never belong to a disc.
void DetectFieldStars(const TDoubleImage& image, const TFullFrameDetectionOptions& options,
                      TFullFrameDetectionArray& detections);
bool RadiusRatioWithin(double a, double b, double limit);

// The bucket of a cell, ((cx * 73856093) xor (cy * 19349663)) and 65535 with 32-bit wrap-around.
int32_t DetectionGridBucket(int32_t cx, int32_t cy);
// The cell of a coordinate, floor(v / size), held to the 32-bit range.
int32_t DetectionGridCell(double v, double size);
void BuildDetectionGrid(const TFullFrameDetectionArray& detections, TDetectionGrid& grid, double cellSize);
// The entries of the 3 x 3 cells around (x, y): cell columns -1..+1 outer, rows -1..+1 inner.
void QueryDetectionGrid(std::vector<int32_t>& indices, const TDetectionGrid& grid, double x, double y);

// The common displacement from INTRA to EXTRA positions.
void EstimateFieldShift(const TFullFrameDetectionArray& intra, const TFullFrameDetectionArray& extra, double& dx,
                        double& dy, double tolerance);
// Width and height are those of the INTRA image.
void MatchFieldStars(const TFullFrameDetectionArray& intra, const TFullFrameDetectionArray& extra, int32_t width,
                     int32_t height, const TFullFrameDetectionOptions& options, TFullFrameStarArray& stars, double& dx,
                     double& dy);
// Field coordinates for display and selection from the loaded image size (width and height of
// the INTRA image, of the EXTRA image when INTRA is not loaded; 0 x 0 when neither is).
double StarFieldX(const TFullFrameStar& star, int32_t width, int32_t height);
double StarFieldY(const TFullFrameStar& star, int32_t width, int32_t height);
// Direction 0 horizontal, 1 vertical, 2 diagonal (\), 3 diagonal (/); anything else counts as 0.
void PreselectFieldStars(TFullFrameStarArray& stars, int32_t maxStars, int32_t direction, int32_t width,
                         int32_t height);

// ---- Per-star reconstruction and field results ----

struct TFullFrameAnalysisOptions
{
    TMultiFrameModel Model = TMultiFrameModel::mfmSOR;
    TAdvancedOptions DM = DefaultAdvancedOptions();
    int32_t Iterations = 2500;
    int32_t ZernikeOrder = 8;
    int32_t MaxShiftPx = 12;
    double SubPixelStep = 0.1;
    double CropFactor = 1.55;
    bool RotateExtra180 = true;
    bool AutoCollimation = false;
    bool RemoveTilt = true;
    bool RemoveDefocus = true;
    bool RemoveComa = true;
    bool RemoveAstigmatism = false;
    bool RemoveSpherical = false;
};

struct TFullFrameStatistics
{
    int32_t StarCount = 0;
    int32_t SelectedCount = 0;
    int32_t SolvedCount = 0;
    int32_t FailedCount = 0;
    double MeanRmsNm = 0;
    double SdRmsNm = 0;
    double MeanPvNm = 0;
    double MeanStrehl = 0;
    double SdStrehl = 0;
    TCoefficientStatisticsArray Coefficients; // the coefficient records of the multi-frame analysis
};

// The recorded images of a pair with the disc centres in them, for a pair kernel that works on
// the unregistered frames.
struct TFieldRawPair
{
    const TDoubleImage* IntraImage = nullptr;
    const TDoubleImage* ExtraImage = nullptr;
    double IntraCentreX = 0;
    double IntraCentreY = 0;
    double ExtraCentreX = 0;
    double ExtraCentreY = 0;
    double PitchUm = 0;
};
// A diffraction pair kernel: (result, INTRA crop, EXTRA crop, mask, instrument, calibration,
// options, raw pair, diagnostics). The diffraction-model path of the star solve calls the
// installed one; without one, the multi-frame analysis's pair kernel solves the pair.
using TFieldPairKernel = std::function<void(TWavefrontResult&, const TDoubleImage&, const TDoubleImage&,
                                            const TByteMask&, const TRoddierInstrument&, const TRoddierCalibration&,
                                            const TAdvancedOptions&, const TFieldRawPair&, TAdvancedDiagnostics&)>;
// Installs the kernel (an empty function restores the built-in choice). GUI thread only.
void SetFieldPairKernel(TFieldPairKernel kernel);

TFullFrameAnalysisOptions DefaultFullFrameAnalysisOptions();
// The star window edge before CutStarImage adjusts it.
int32_t StarWindowEdge(const TFullFrameStar& star, double cropFactor, int32_t width, int32_t height);
// An n x n window (n made even, at least 16) of bilinear samples around (x, y); 0 where the four
// neighbours are not all inside the image.
void CutStarImage(TDoubleImage& window, const TDoubleImage& image, int32_t edge, double x, double y);
// Solves one star into its result fields; raises the failure's text.
void SolveFieldStar(const TDoubleImage& intra, const TDoubleImage& extra, TFullFrameStar& star,
                    const TRoddierInstrument& instrument, int32_t defocusSign, const TFullFrameAnalysisOptions& options,
                    double obstruction, TAdvancedDiagnostics& diagnostics);
void SolveFieldStars(const TDoubleImage& intra, const TDoubleImage& extra, TFullFrameStarArray& stars,
                     const TRoddierInstrument& instrument, int32_t defocusSign,
                     const TFullFrameAnalysisOptions& options, TWavefrontResult& fieldWavefront,
                     TRoddierCalibration& fieldCalibration, double obstruction, TFullFrameStatistics& statistics);
void AverageSolvedStars(const TFullFrameStarArray& stars, TWavefrontResult& fieldWavefront,
                        TFullFrameStatistics& statistics, double obstruction);
double MtfAtFrequency(const TOpticalAnalysisData& data, double frequencyLpMm, double apertureMm, double focalLengthMm,
                      double wavelengthNm);

} // namespace roddier

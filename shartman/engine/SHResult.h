#pragma once
// The result of a set: the evaluated images of a measurement become the wavefront of the tested
// optics. In this order: checks, the pupil, the lenslets inside it, the Zernike order the
// lenslets support, slopes from the displacements (sensor geometry and test mode, the conic null
// removed at the centre of curvature), one modal fit per image for the scatter and one of the
// averaged slopes, the zonal integration and its map, a seeded Monte Carlo run for the PV and RMS
// uncertainties, Strehl ratio, magnitudes, defocus, the best-fit conic, and the reliability grade
// with its reasons and notes. Runs in the calling thread and touches only its arguments.

#include "platform/classlib/Progress.h"
#include "shartman/engine/SHSlopeFit.h"

#include <cstdint>
#include <string>
#include <vector>

namespace shartman
{

struct TSHLenslet
{
    int32_t Index = 0; // of the reference spot
    int32_t Col = 0;
    int32_t Row = 0;
    double RefX = 0;
    double RefY = 0;
    double PupilX = 0;
    double PupilY = 0;
    double Coverage = 0; // fraction of the 25 sub-samples inside the annulus
    int32_t ValidImages = 0;
    double MeanDX = 0;
    double MeanDY = 0;
    double SlopeX = 0; // nm per unit pupil radius
    double SlopeY = 0;
    double NullSlopeX = 0;
    double NullSlopeY = 0;
    double ResidualX = 0;
    double ResidualY = 0;
    double Zonal = 0; // nm, without the excluded low terms
};

struct TSHResult
{
    bool Valid = false;
    std::string Message;
    int32_t ZernikeOrder = 0;
    int32_t ModeCount = 0;
    framework::TDoubleVector Annular;
    framework::TDoubleVector AnnularSigma;
    framework::TDoubleVector Coefficients;
    framework::TDoubleVector CoefficientSigma;
    std::vector<bool> Excluded;
    framework::TDoubleVector RawCoefficients;
    TSHPupil Pupil;
    bool PupilAuto = false;
    double RefPitch = 0;
    double LensletsAcross = 0;
    std::vector<TSHLenslet> Lenslets;
    int32_t ImageCount = 0;
    framework::TIntArray ImageIndex;
    framework::TDoubleVector ImageRms;
    framework::TDoubleVector ImagePv;
    framework::TDoubleVector ImageTiltX;
    framework::TDoubleVector ImageTiltY;
    framework::TDoubleVector ImageDefocus;
    framework::TIntArray ImageValidSpots;
    double PvNm = 0;
    double RmsNm = 0;
    double PvSigma = 0;
    double RmsSigma = 0;
    double ModalPv = 0;
    double ModalRms = 0;
    double ZonalPv = 0;
    double ZonalRms = 0;
    double Strehl = 0;
    double StrehlSigma = 0;
    double SurfacePv = 0;
    double SurfaceRms = 0;
    double FitResidual = 0;
    double BestConic = 0;
    double BestConicSigma = 0;
    double ConicPercent = 0;
    double DefocusMm = 0;
    double Astigmatism = 0;
    double Coma = 0;
    double Trefoil = 0;
    double Spherical = 0;
    framework::TDoubleImage Map;
    framework::TByteMask Mask;
    TSHReliability Reliability = TSHReliability::srLow;
    std::string ReliabilityText;
    std::string Notes;
    bool IdealGrid = false;
    bool OrderReduced = false;
};

// What the grade reads besides the result's own fields.
struct TSHGradeInput
{
    int32_t ImagesOk = 0;    // m
    double NominalPitch = 0; // of the sensor, px
    int32_t Saturated = 0;   // counts of the per-image step
    int32_t Missing = 0;
    int32_t Total = 0;
    int32_t RefSaturated = 0; // reference SaturatedCount
    int32_t RefSpots = 0;     // reference spot count
    double MaxDeviation = 0;  // largest MaxDeviation of the Ok evaluations
    double WavelengthNm = 632.8;
    double Obstruction = 0; // e
    bool CenterOfCurvature = false;
    double ConicTarget = -1;
};

// Replaces the result: Valid with every field, or not valid with only Message. Reports "Analysing"
// between its steps (fractions 0.7 to 0.95); a stop raises platform::EStopped.
void ComputeSetResult(TSHResult& result, const TSHSensor& sensor, const TSHSystem& system, const TSHOptions& options,
                      const TSHReference& ref, const TSHImageEvals& evals, const framework::TIntArray& setIndex,
                      const platform::TProgressReport& progress = {});
// Grade, reasons and notes of a result from its fields and the extra quantities.
void GradeResult(TSHResult& result, const TSHGradeInput& in);
// Appends a line, with CR LF in between when the text was not empty.
void AppendLine(std::string& text, const std::string& line);

} // namespace shartman

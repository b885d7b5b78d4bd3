#pragma once
// The texts and exchange files of an evaluation: the short result lines, the text protocol (also
// the text of the PDF), the Zernike coefficient table as CSV, the export of the result wavefront
// as a `.wft` file with its outline and obstruction, and the import of a `.wft` file as an
// engine wavefront. Every number goes through the class library's fixed-point texts, every line
// ends in CR LF, and nothing depends on the locale or the clock unless the caller passes it.

#include "framework/image/shared/OrvoTypes.h"
#include "interferogram/model/IFModel.h"
#include "platform/classlib/DateTime.h"

#include <cstdint>
#include <string>
#include <vector>

namespace interferogram
{

// An imported `.wft` file: its wavefront and the header values of the file.
struct TIFWftData
{
    TIFWavefront Wavefront;
    double Lambda = 0; // nm, 0 = not given
    double Diameter = 0;
    double Roc = 0;
    double Obstruction = 0;  // fraction of the pupil radius, 0 = none
    double ObstructionX = 0; // obstruction centre in pupil radii, x to the right
    double ObstructionY = 0; // y upward
    int32_t FileWidth = 0;
    int32_t FileHeight = 0;
    bool DoNotUseNull = false;
};

// The optics figures the protocol prints (of the engine's optics result).
struct TIFProtocolOptics
{
    bool Ok = false;
    double AiryRadiusPx = 0;
};

// What the protocol takes from outside the records: the program version, the local time of the
// protocol and the text naming the FFT back ends.
struct TIFProtocolContext
{
    std::string ProgramVersion;
    platform::TDateTime Time = 0;
    std::string FftBackend;
};

// "-" for NaN and the infinities, else fixed point with `digits` decimals.
std::string ReportNumber(int32_t digits, double value);
// "lambda/" + the wavelength over the value; "lambda/inf" for a value of (almost) 0.
std::string LambdaFraction(double valueNm, double wavelengthNm);
std::string ResultSummaryText(const TIFResult& result, const TIFMeasurement& measurement);
std::string ReliabilityNote(const TIFResult& result);
// RMS of the coefficients without piston and without the removed terms.
double RmsWithoutRemoved(const framework::TDoubleVector& coefs, const std::vector<bool>& removed);
std::string TestSetupDescription(const TIFOptics& optics);

// The whole text protocol, lines ending in CR LF.
std::string BuildProtocolLines(const TIFMeasurement& measurement, const std::vector<TIFPhaseResult>& phases,
                               const std::vector<TIFWavefront>& wavefronts, const TIFResult& result,
                               const TIFProtocolOptics& optics, const TIFProtocolContext& context);

// The Zernike table of the result, semicolon-separated; raises platform::Exception "No result to
// export." without a valid result, platform::EInOutError when the file cannot be written.
void SaveZernikeCsv(const std::string& fileName, const TIFResult& result, const TIFMeasurement& measurement,
                    bool fringeOrder);
// The result's map as `.wft` with the outline and the central obstruction found in its mask.
void ExportResultWft(const std::string& fileName, const TIFResult& result, const TIFMeasurement& measurement);
void WriteResultWft(const std::string& fileName, const framework::TDoubleImage& map, const framework::TByteMask& mask,
                    const TIFMeasurement& measurement, double obstruction, double obstructionX, double obstructionY);
// The obstruction radius and centre (normalised pupil coordinates) of a square mask: the unmasked
// region around the centre cell, or 0 at (0, 0) when the centre is inside the pupil or the hole
// is too small to be an obstruction.
void FindMaskObstruction(const framework::TByteMask& mask, double& radius, double& cx, double& cy);
// Reads a `.wft` file into the engine's record; the reader's error text in `errorText`.
void ImportWftWavefront(std::string& errorText, const std::string& fileName, int32_t gridSize, int32_t zernikeOrder,
                        TIFWftData& data);

} // namespace interferogram

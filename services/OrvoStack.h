#pragma once
// Pixel-by-pixel combination of registered frames of one size: normalisation to the first
// frame's level, mean, median, sigma clipping, winsorized sigma clipping or the generalized ESD
// test (chosen per pixel from the number of values when automatic), optional trail masking, and
// the 32-bit float FITS writer of every stack and master of the suite.

#include "services/OrvoTrails.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace suite
{

enum class TOrvoStackMethod
{
    osmAuto,
    osmMean,
    osmMedian,
    osmSigmaClip,
    osmWinsorized,
    osmESD
};

enum class TOrvoStackNorm
{
    osnNone,
    osnAdditive,
    osnScale
};

struct TOrvoStackOptions
{
    TOrvoStackMethod Method = TOrvoStackMethod::osmAuto;
    TOrvoStackNorm Norm = TOrvoStackNorm::osnAdditive;
    double KappaLow = 3.0;       // clipping limit below the centre, standard deviations
    double KappaHigh = 3.0;      // clipping limit above the centre
    int32_t Iterations = 10;     // most clipping rounds; below 1 counts as 1
    double EsdAlpha = 0.05;      // significance level of the ESD test
    double EsdMaxFraction = 0.3; // most outliers the ESD test looks for, as a fraction (1..64)
    bool MaskTrails = false;
    TOrvoTrailOptions Trails;
};

struct TOrvoStackResult
{
    TDoubleMatrix Image;    // NaN where no frame has a value
    TDoubleMatrix Rejected; // values rejected per pixel
    TDoubleMatrix Coverage; // values that entered per pixel
    TOrvoStackMethod Method = TOrvoStackMethod::osmAuto;
    double RejectedFraction = 0;
    int32_t Frames = 0;
    int32_t Trails = 0;
    int32_t MaskedValues = 0;
    std::vector<int32_t> TrailCounts;
};

TOrvoStackOptions DefaultStackOptions();

// False with Error ("no frames", "frame %d has another size ...") when nothing can be stacked.
bool StackImages(const std::vector<TDoubleMatrix>& Frames, const TOrvoStackOptions& Options, TOrvoStackResult& Result,
                 std::string& Error);

// StackImages of the first image planes of FITS files (LoadFitsPlane's values), read and combined
// row block by row block so that only a few blocks of rows of every frame are in memory at a
// time besides the result: the same result as StackImages of the loaded planes. False with Error
// ("cannot read FILE: ...", "frame %d has another size ...") when nothing can be stacked.
bool StackFitsFiles(const std::vector<std::string>& Files, const TOrvoStackOptions& Options, TOrvoStackResult& Result,
                    std::string& Error);

// Combines the first Count values by the method of ordinal 0..5, sorting them in place (except
// for the mean); NaN for no values.
double CombineValues(double* Values, int32_t Count, int32_t Method, const TOrvoStackOptions& Options,
                     int32_t& RejectedCount);

TOrvoStackMethod AutoStackMethod(int32_t Count);
std::string StackMethodText(TOrvoStackMethod Method);
// Case-blind; osmAuto for unknown text.
TOrvoStackMethod StackMethodFromText(std::string_view Text);

// Median of a regular sample of the non-NaN pixels; 0 when there is none.
double ImageMedian(const TDoubleMatrix& Image);

// Inverse of the standard normal distribution (Acklam's approximation).
double InverseNormal(double P);
// Quantile of Student's t for the two-tailed probability P and Nu degrees of freedom (Hill's
// algorithm); NaN for Nu <= 0.
double StudentTQuantile(double P, double Nu);

// Writes a 32-bit float FITS file with the given extra header cards; the file appears complete
// or not at all. Raises platform::EInOutError when it cannot be written.
void SaveFloatFits(const std::string& FileName, const TDoubleMatrix& Image, const std::vector<std::string>& Cards);

} // namespace suite

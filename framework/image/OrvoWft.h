#pragma once
// Wavefront maps in the `.wft` text exchange format: W and H, then W x H samples in waves (bottom
// row first), then header lines ("outside ellipse", "obstruction ellipse", "DIAM", "ROC",
// "Lambda", "Do Not use null1"). The reader resamples the file's grid into a square pupil map with
// a mask and can fit Zernike terms at once; it also reads the scrambled, Base64-encoded internal
// form behind the line "OrvoAnalyser internal wavefront 1".

#include "framework/image/shared/ImageTypes.h"

#include <cstdint>
#include <string>

namespace framework
{

struct TOrvoWftData
{
    int32_t GridSize = 0;       // N, the side of the square map (even)
    TDoubleImage Map;           // N x N, nanometres, 0 outside the pupil
    TByteMask Mask;             // N x N, 1 inside the pupil
    TDoubleVector Coefficients; // ANSI unit-RMS Zernike terms of Map in nm; empty unless asked for
    int32_t TermCount = 0;
    double Lambda = 0.0; // nm as the file gives it, 0 when absent
    double Diameter = 0.0;
    double Roc = 0.0;
    double Obstruction = 0.0;  // fraction of the pupil radius, 0 .. 0.95
    double ObstructionX = 0.0; // obstruction centre in pupil radii, x right
    double ObstructionY = 0.0; // y up
    int32_t FileWidth = 0;
    int32_t FileHeight = 0;
    bool DoNotUseNull = false;
};

extern const char* const WftInternalMarker;

// '' on success, else "file not found", "not a .wft file", "not a .wft file (size)",
// "bad value on line <n>", "bad outline" or "too small map". GridSize <= 0 takes N from the file;
// ZernikeOrder <= 0 skips the fit. The file is parsed as a stream: a declared grid that the file is
// too short to hold is rejected before anything is allocated for it.
std::string LoadWft(const std::string& fileName, int32_t gridSize, int32_t zernikeOrder, TOrvoWftData& data);

// Writes the map (nm) as a plain file, replacing an existing one. Raises platform::Exception for an
// empty map or a mask of another size, platform::EInOutError when the file cannot be written.
void SaveWft(const std::string& fileName, const TDoubleImage& map, const TByteMask& mask, bool doNotUseNull,
             double lambdaNm, double diameter, double roc, double obstruction, double obstructionX,
             double obstructionY);

// The pupil outline of a plain file in map pixels (x = column, y = row): the outer ellipse and, when
// ObstructionRadiusX > 0, the obstruction ellipse.
struct TWftOutline
{
    double CentreX = 0.0;
    double CentreY = 0.0;
    double RadiusX = 0.0;
    double RadiusY = 0.0;
    double ObstructionX = 0.0;
    double ObstructionY = 0.0;
    double ObstructionRadiusX = 0.0;
    double ObstructionRadiusY = 0.0;
};

// SaveWft with the outline given instead of derived from the map size, and lambdaNm used as it
// stands (it must be positive). A sample whose quotient in waves is not finite is written as 0.
void SaveWftWithOutline(const std::string& fileName, const TDoubleImage& map, const TByteMask& mask, bool doNotUseNull,
                        double lambdaNm, double diameter, double roc, const TWftOutline& outline);

// Rewrites a plain file in the internal form in place (an internal file is left alone). Always
// true with an empty error text; a missing or unreadable file raises platform::EInOutError.
bool ConvertWftToInternal(const std::string& fileName, std::string& errorText);
bool IsInternalWft(const std::string& fileName);
// XOR with a 32-bit linear congruential sequence; its own inverse.
std::string ScrambleWftText(const std::string& text);

} // namespace framework

#pragma once
// The wavefront of a result as a `.wft` file for the mirror makers' fringe program: the checks and
// the header values of the export, written through the one `.wft` writer of framework/image.

#include "roddier/shared/InstrumentCalibration.h"
#include "roddier/shared/RoddierCore.h"
#include "ronchi/shared/RonchiFit.h"
#include "ronchi/shared/RonchiTypes.h"

#include <string>

namespace ronchi
{

struct TDftFringeExportOptions
{
    double Diameter = 0;     // mm
    double Roc = 0;          // mm, radius of curvature
    double WavelengthNm = 0; // nm
    double CentreX = 0;      // column of the pupil centre, px
    double CentreY = 0;      // row of the pupil centre, px
    double OuterRadius = 0;  // px
    double ObstructionCentreX = 0;
    double ObstructionCentreY = 0;
    double ObstructionRadius = 0; // px; 0: no obstruction
    bool UseModalMap = false;     // the result's FilteredMap, else its Wavefront map
    bool AuxFlag = false;         // set by both builders, read by no writer
    bool WriteNullMarker = false; // the closing "Do Not use null1" line
};

// Fixed notation with 10 decimals and a point.
std::string WftFloatStr(double value);

// Checks the options and the map, then writes the file (replacing an existing one, so that a
// failed write leaves the old file or none). Raises platform::Exception with the check's text,
// platform::EInOutError when the file cannot be written.
void WriteDftFringeWft(const std::string& fileName, const roddier::TWavefrontResult& wavefront,
                       const TDftFringeExportOptions& options);

// The export of a Ronchi result: the options from its optics and its map size.
void ExportRonchiWft(const std::string& fileName, const TRonchiFitResult& result, const TRonchiOptics& optics);

// The options for a Roddier result: the radius from the mask, else the calibration's disc radius.
TDftFringeExportOptions WftExportInfoFromMap(const roddier::TWavefrontResult& wavefront,
                                             const roddier::TRoddierInstrument& instrument,
                                             const roddier::TRoddierCalibration& calibration);

} // namespace ronchi

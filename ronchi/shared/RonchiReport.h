#pragma once
// The plain-text protocol of one Ronchi analysis (how it was made, how reliable it is, what the
// set can measure, every image's fit, the set-up, results, modes, fit, validation, warnings and
// the Zernike coefficients of the map), and the small number formatters it and the set file
// writer use. Numbers of the protocol carry a point whatever the locale.

#include "ronchi/shared/RonchiFit.h"
#include "ronchi/shared/RonchiValidation.h"

#include <string>

namespace ronchi
{

struct TRonchiReportInput
{
    std::string Title;      // first line; empty: the generic title
    std::string ResultTime; // empty: the time of writing
    std::string InputText;  // description of the input images; empty: no INPUT section
    TRonchiOptics Optics;
    TRonchiFitOptions FitOptions;
    TRonchiObservations Observations;
    TRonchiFitResult FitResult;
    bool Validated = false;
    TRonchiValidationResult Validation;
    bool SideAuto = false;
    double SideCostRatio = 0;
};

// The program version the protocol names (set by the main window; may be empty).
void SetRonchiProgramVersion(const std::string& version);
std::string RonchiProgramVersion();

// The lines joined with LF, each one terminated.
std::string BuildRonchiProtocol(const TRonchiReportInput& input);
// Fixed point with exactly `digits` decimals and a point.
std::string FmtFixed(double value, int32_t digits);
std::string YesNoText(bool flag);
// Two observations with entered grating distances within 1e-9 mm.
bool HasSameEnteredZ(const TRonchiObservations& observations);
// "coma", "astigmatism", "spherical aberration" of the excluded terms, joined with ", ".
std::string ExcludedTermsText(const TRonchiFitOptions& options);
// The general number format with 15 significant digits and a point.
std::string RonchiFloatStr(double value);

} // namespace ronchi

#pragma once
// The text protocol of an evaluation (what was measured, how it was reconstructed, the results
// with their uncertainties, warnings, the Zernike table and a method note), the two short texts
// of the result page, and the export of the wavefront map as a DFTFringe .wft file. No state;
// the protocol's date comes from a clock the caller may replace (tests pin it).

#include "interferogram/engine/IFOptics.h"
#include "platform/classlib/DateTime.h"
#include "shartman/engine/SHSet.h"

#include <functional>
#include <string>

namespace shartman
{

// "-" for NaN, else fixed notation with that many decimals and a point.
std::string FormatFloatOrDash(double value, int32_t decimals);
// "" for NaN, else fixed notation with that many decimals.
std::string FormatFloatOrEmpty(double value, int32_t decimals);
// "-" for NaN, "lambda/inf" at or below 1e-9, else "lambda/" and wavelength / value (1 decimal).
std::string LambdaFraction(double valueNm, double wavelengthNm);

// Lines ended by CR LF. `now` gives the local date and time (TDateTime); empty: the clock.
void BuildProtocolText(std::string& text, const TSHMeasurement& m, const TSHReference& ref, const TSHResult& result,
                       const interferogram::TOpticsResult& optics, const std::string& version,
                       const std::function<platform::TDateTime()>& now = {});
void SHResultSummaryText(std::string& text, const TSHMeasurement& m, const TSHResult& result);
void ReliabilityNoteText(std::string& text, const TSHResult& result);
// Raises platform::Exception "No result to export." for an invalid result; SaveWft's errors pass.
void ExportWft(const std::string& fileName, const TSHResult& result, const TSHMeasurement& m);

} // namespace shartman

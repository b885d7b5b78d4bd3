#pragma once
// Texts of an evaluated Foucault test and its DFTFringe export: the lambda fraction of a figure,
// the one-line reliability warning and the .wft file of the wavefront (astigmatism included).
// Numbers use a point whatever the locale; NaN prints "-".

#include "foucault/engine/FoucaultCore.h"
#include "foucault/engine/FoucaultSeries.h"
#include "foucault/engine/FoucaultSet.h"
#include "foucault/shared/FoucaultNumbers.h"
#include "foucault/shared/OrvoOptics.h"
#include "platform/classlib/DateTime.h"

#include <string>

namespace foucault
{

// "lambda/inf" for a value <= 1e-9 nm, else "lambda/" + wavelength / value with one decimal.
std::string LambdaFraction(double valueNm, double wavelengthNm);
// The notes of a reliability text (one a line) on one line, joined by "; ": only the "- " that
// begins each note goes, a dash inside a note ("a single run - the scatter ...") stays.
std::string JoinReliabilityNotes(const std::string& notes);
// "" unless the result is Ok with the grade frLow or frLimited; else "Reliability LOW: " (or
// LIMITED) and the notes joined by JoinReliabilityNotes.
std::string FoucaultReliabilityText(const TFoucaultResult& result);
// The three-line summary of the result panel: Strehl, RMS and PV (with the astigmatism when known).
std::string FoucaultSummaryText(const TFoucaultMeasurement& m, const TFoucaultResult& result);
// The plain-text protocol, lines joined with CR LF. `now` is the date written in it.
std::string WriteFoucaultProtocol(const TFoucaultMeasurement& m, const TFoucaultResult& result,
                                  const TImageSeriesResult& series, bool hasImages, const TSingleImageResult& single,
                                  const TOpticsResult& optics, const std::string& version,
                                  platform::TDateTime now = platform::Now());
std::string WriteFoucaultProtocolBasic(const TFoucaultMeasurement& m, const TFoucaultResult& result,
                                       const TImageSeriesResult& series, bool hasImages, const TOpticsResult& optics,
                                       const std::string& version, platform::TDateTime now = platform::Now());
// Writes the wavefront map of `size` x `size` points through the one .wft writer; raises
// EFoucaultError "No result to export." for a failed result, the writer's errors pass through.
void ExportFoucaultWft(const std::string& fileName, const TFoucaultResult& result, const TFoucaultMirror& mirror,
                       int32_t size);

} // namespace foucault

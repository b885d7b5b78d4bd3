#pragma once
// The texts of the analyser windows that need no window: the number-edit rules of the input
// fields (a comma read as a point, ranges checked with a message naming the field), the quality
// sentences of one interferogram and the result figures and summary lines the result page shows.

#include "interferogram/model/IFModel.h"

#include <string>

namespace interferogram
{

// "" for NaN, else the general format with at most 10 significant digits and a point.
std::string FloatToEditText(double value);
// The number of a text with the first comma read as a point; false for anything else.
bool ParseEditNumber(const std::string& text, double& value);
// Reads text (the first comma taken as a point, surrounding blanks ignored) into value when it
// lies in minimum .. maximum; otherwise leaves value and, when error is still empty, sets it to
// the range message of label.
bool ReadBoundedFloat(const std::string& text, const std::string& label, double& value, double minimum, double maximum,
                      std::string& error);
// Up to three sentences on the noise, the left-out share and the removed banding of one phase
// result, each beginning with a blank.
std::string ItemQualityText(const TIFPhaseResult& phase);
// "wavefront RMS ... reliability ..." of the done texts.
std::string ResultFigures(const TIFResult& result, double wavelengthNm);
// The summary of the result page: the result line, the figures of the map and the surface, and
// the Zernike table (ANSI or Fringe order as the options say), lines separated by LF.
std::string ResultSummaryLines(const TIFResult& result, const TIFMeasurement& measurement);

} // namespace interferogram

#pragma once
// The capture sequence with which the camera program takes the frames of a camera measurement:
// one step of light frames of one target, every automatic action of the sequencer switched off.
// Also the clean-up of the target name, the recognition of the camera program's own switches
// in a user's argument list, and of the measurement's frames among the files of the capture
// folder.

#include <cstdint>
#include <string>
#include <vector>

namespace suite
{

// The line break of the written file: the platform's (CR LF on Windows, LF here).
inline constexpr const char* kSequenceLineBreak = "\n";

// Trimmed of blanks and control characters, CR LF and single CR or LF as one blank, "=" as "-";
// "Orvo" when nothing is left.
std::string SanitizeTarget(const std::string& text);
// The exposure in the general format with up to 9 significant digits; 0.1 for an exposure that
// is not above 0.
std::string SequenceFloatText(double seconds);
// The whole file text, every line ended by the line break.
std::string BuildMeasureSequence(const std::string& target, int32_t count, int32_t gain, int32_t offset,
                                 int32_t binning, double exposureSec);
// Writes the sequence (gain -1, offset -1, binning 0) through the durable writer, creating the
// folder; false with "sequence <file>: <reason>".
bool WriteMeasureSequence(const std::string& fileName, const std::string& target, int32_t count, double exposureSec,
                          std::string& error);
bool HasSequenceArg(const std::vector<std::string>& args);
bool HasCaptureDirArg(const std::vector<std::string>& args);
// The start of the names the camera program gives the measurement's frames.
std::string MeasureFilePrefix(const std::string& target);
bool IsMeasureFrame(const std::string& fileName, const std::string& prefix);

} // namespace suite

#pragma once
// What a module run left in its output folder: the contract's result.ini, the protocol text and
// the .wft wavefront map, read into one record with a one-line summary for the job page and the
// job file. The protocol is searched for its headline numbers; the contract's values replace
// them when a result.ini was read.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace suite
{

struct TOrvoRunResult
{
    bool Ok = false;
    std::string Folder; // with a trailing delimiter
    std::string WftFile;
    std::string ProtocolFile;
    double RmsNm = std::numeric_limits<double>::quiet_NaN();
    double PvNm = std::numeric_limits<double>::quiet_NaN();
    double Strehl = std::numeric_limits<double>::quiet_NaN();
    std::vector<std::string> KeyLines; // at most 12
    bool HasContract = false;
    std::string Status;
    std::string Reliability;
    std::string Warnings;
};

inline constexpr size_t kMaxKeyLines = 12;

void ReadRunResult(TOrvoRunResult& result, const std::string& folder);
std::string RunResultSummary(const TOrvoRunResult& result);
// RmsNm, PvNm, Strehl and KeyLines from the lines of a protocol text.
void ReadProtocolValues(const std::vector<std::string>& lines, TOrvoRunResult& result);
// The first number that follows one of the labels (case-blind) at the start of a line, leading
// blanks skipped; NaN and false when no line gives one.
bool FindProtocolValue(const std::vector<std::string>& lines, const std::vector<std::string>& labels, double& value);
// A number at the 1-based position `start` of the text, after blanks, tabs, ":" and "=".
bool ParseLeadingNumber(const std::string& text, size_t start, double& value);

} // namespace suite

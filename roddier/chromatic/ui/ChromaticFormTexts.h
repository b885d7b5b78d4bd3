#pragma once
// What the chromatic window shows of a result and writes into its report, as Qt-free texts: the
// six summary captions, the channel table, the lines of the results memo and the lines of the
// report "chromatic-analysis.txt". Numbers carry the user's decimal separator
// (platform/classlib/UserDecimal.h); a value that cannot be computed is "n/a".

#include "roddier/chromatic/ChromaticCore.h"

#include <array>
#include <string>
#include <vector>

namespace roddier
{

// The summary labels from top to bottom: RC, Strehl at green focus, weighted RMS at best focus,
// Strehl at best focus, weighted RMS at green focus, relative secondary spectrum.
constexpr int32_t ChromaticSummaryCount = 6;
using TChromaticSummary = std::array<std::string, ChromaticSummaryCount>;
// The captions without a result.
TChromaticSummary ChromaticSummaryBaseCaptions();
TChromaticSummary ChromaticSummaryCaptions(const TChromaticResult& r);

// The channel table: 14 columns, the header row and the rows Blue, Green, Red.
constexpr int32_t ChromaticGridColumns = 14;
constexpr int32_t ChromaticGridRows = 4;
using TChromaticGridRow = std::array<std::string, ChromaticGridColumns>;
TChromaticGridRow ChromaticGridHeader();
// The design widths (96 PPI) of the columns.
std::array<int32_t, ChromaticGridColumns> ChromaticGridDesignWidths();
TChromaticGridRow ChromaticGridChannelRow(const TChromaticChannelResult& c, TChromaticChannel channel);
// The grid's hint, lines joined by CR LF.
std::string ChromaticGridHint();

// The results memo, in the order the window shows it.
std::vector<std::string> ChromaticResultLines(const TChromaticResult& r);

// The report: title, the two paths, the memo, the summary (`summary` in label order from top to
// bottom; the report lists label 4 before label 3), the column legend and the table, one line per
// grid row with its cells separated by TAB.
std::vector<std::string> ChromaticReportLines(const std::string& intraPath, const std::string& extraPath,
                                              const std::vector<std::string>& memo, const TChromaticSummary& summary,
                                              const std::vector<TChromaticGridRow>& grid);
// The lines each ended by the platform's line break (LF here), as the string-list save writes them.
std::string JoinReportLines(const std::vector<std::string>& lines);

} // namespace roddier

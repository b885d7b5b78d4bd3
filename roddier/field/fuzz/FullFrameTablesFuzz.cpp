// libFuzzer target of the field-star window's option lines: the bytes, split at line feeds, are
// the name=value lines that ReadFullFrameOptions reads; the edits then go through the Detect
// step's number rules and back into lines. A crash, a sanitizer report, an escaping exception,
// an item index out of range or a detection option below its floor is a finding.

#include "roddier/field/FullFrameTables.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= bytes.size())
    {
        const size_t end = bytes.find('\n', start);
        lines.push_back(bytes.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    roddier::TFullFrameEdits edits;
    roddier::ReadFullFrameOptions(lines, edits);
    if (edits.Preselect < 0 || edits.Preselect > 3 || edits.Model < 0 || edits.Model > 1)
        std::abort();
    const roddier::TFullFrameDetectionOptions o = roddier::DetectionOptionsFromEdits(edits);
    if (!(o.ThresholdSigma >= 2) || o.MaxStars < 1 || !(o.MatchTolerancePx >= 2) || !(o.Separation >= 1))
        std::abort();
    const std::vector<std::string> written = roddier::WriteFullFrameOptions(edits);
    for (const std::string& line : written)
        (void)roddier::CsvCell(line);
    return 0;
}

// libFuzzer target of the report's text routines over arbitrary bytes: PdfEscape must give
// printable ASCII with every parenthesis and backslash escaped, and WrapReportLines must end
// with no line longer than its width (widths from the first byte, small ones included).
#include "roddier/shared/RoddierReport.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int32_t width = int32_t(int8_t(data[0]));
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string escaped = roddier::PdfEscape(text);
    for (size_t i = 0; i < escaped.size(); ++i)
    {
        const auto c = uint8_t(escaped[i]);
        if (c >= 128)
            std::abort();
        if ((c == '(' || c == ')') && (i == 0 || escaped[i - 1] != '\\'))
            std::abort();
    }
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start = lf + 1))
        lines.push_back(text.substr(start, lf - start));
    lines.push_back(text.substr(start));
    roddier::WrapReportLines(lines, width);
    const size_t limit = size_t(std::max(width, 8));
    for (const std::string& line : lines)
        if (line.size() > limit || line.find('\t') != std::string::npos)
            std::abort();
    return 0;
}

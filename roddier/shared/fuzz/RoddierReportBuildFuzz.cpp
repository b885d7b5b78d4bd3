// libFuzzer target that builds a report in memory from a fuzzed small map, mask and coefficient
// list: the report either raises one of its checks' messages or gives a file whose
// cross-reference offsets each point at the line that opens their object.
#include "roddier/shared/RoddierReport.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const int32_t h = 1 + data[0] % 12, w = 1 + data[1] % 12;
    const size_t coefficients = data[2] % 40;
    size_t at = 3;
    const auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    roddier::TWavefrontResult wf;
    wf.Wavefront.Assign(h, w, 0.0);
    wf.Mask.Assign(h, w, 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            const uint8_t b = next();
            wf.Mask[y][x] = b & 1;
            wf.Wavefront[y][x] = b == 255 ? std::nan("") : (double(b) - 128) * 3.5;
        }
    for (size_t i = 0; i < coefficients; ++i)
        wf.Coefficients.push_back({int32_t(next() % 9), int32_t(next() % 9) - 4, std::string(1, char(next())),
                                   double(next()) - 100, (next() & 1) != 0});
    roddier::TReportInput in;
    in.Wavefront = &wf;
    in.Filtered = (next() & 1) != 0;
    in.Title.assign(reinterpret_cast<const char*>(data) + at, size - at);
    in.Provenance = in.Title;
    std::string file;
    try
    {
        file = roddier::PdfFileBytes(roddier::BuildReportObjects(in), 1);
    }
    catch (const roddier::EReportError&)
    {
        return 0;
    }
    const size_t xref = std::strtoull(file.c_str() + file.rfind("startxref\n") + 10, nullptr, 10);
    if (file.compare(xref, 5, "xref\n") != 0)
        std::abort();
    const size_t count = std::strtoull(file.c_str() + xref + 7, nullptr, 10);
    const size_t entries = file.find('\n', xref + 5) + 1;
    for (size_t n = 1; n < count; ++n)
    {
        const size_t offset = std::strtoull(file.c_str() + entries + 20 * n, nullptr, 10);
        const std::string head = std::to_string(n) + " 0 obj\n";
        if (file.compare(offset, head.size(), head) != 0)
            std::abort();
    }
    return 0;
}

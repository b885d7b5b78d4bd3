#pragma once
// Small helpers of the FITS and demosaicing tests: where the generators are, running them,
// reading the raw little-endian doubles they write, and a header that declares a picture it does
// not hold.

#include "framework/image/FitsSimple.h"
#include "framework/image/shared/ImageTypes.h"
#include "testing/OrvoTesting.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace framework::fitstest
{

using orvo::testing::Python;
using TTempDir = orvo::testing::TTempDir;

inline std::string SourceDir()
{
    return orvo::testing::SourcePath("framework/image/tests");
}

// Exit status of a program run without a shell; a hung peer is killed at the deadline.
inline int Run(const std::vector<std::string>& argv, int seconds = 120)
{
    return orvo::testing::RunTool(argv, {}, seconds * 1000).ExitCode;
}

inline std::vector<double> ReadDoubles(const std::string& fileName)
{
    std::ifstream f(fileName, std::ios::binary | std::ios::ate);
    if (!f)
        throw std::runtime_error("cannot open " + fileName);
    const auto size = size_t(f.tellg());
    std::vector<double> values(size / sizeof(double));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(values.data()), std::streamsize(values.size() * sizeof(double)));
    return values;
}

// `count` planes of width x height from a flat list of doubles, planes one after another.
inline std::vector<TDoubleImage> PlanesFrom(const std::vector<double>& values, int32_t width, int32_t height,
                                            int32_t count)
{
    std::vector<TDoubleImage> planes;
    for (int32_t p = 0; p < count; ++p)
    {
        TDoubleImage plane(height, width);
        const size_t base = size_t(p) * size_t(width) * size_t(height);
        if (base + plane.Size() <= values.size())
            std::copy(values.begin() + long(base), values.begin() + long(base + plane.Size()), plane.Data());
        planes.push_back(std::move(plane));
    }
    return planes;
}

// A 16-bit FITS header of width x height pixels without its data: what a reader of headers sees
// of a picture too large to write in a test.
inline std::string HeaderWithoutData(int64_t width, int64_t height)
{
    TFitsCardWriter cards;
    cards.AddBool("SIMPLE", true, "");
    cards.AddInt("BITPIX", 16, "");
    cards.AddInt("NAXIS", 2, "");
    cards.AddInt("NAXIS1", width, "");
    cards.AddInt("NAXIS2", height, "");
    cards.Finish();
    return cards.Text();
}

} // namespace framework::fitstest

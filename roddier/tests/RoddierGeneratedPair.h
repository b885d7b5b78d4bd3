#pragma once
// A pair of the seeded pair generator (roddier/tests/roddier_pair_gen.py) read into the solver's
// arrays: INTRA, EXTRA, the discrete Laplacian and the wavefront of the truth, the geometric disc
// mask and truth.json. For the tests of the Roddier units.

#include "framework/image/shared/ImageTypes.h"
#include "testing/OrvoTesting.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace roddier::testing
{

struct TGeneratedPair
{
    framework::TDoubleImage Intra, Extra, Laplacian, Wavefront;
    framework::TByteMask Mask;
    nlohmann::json Truth;
};

template <class T> void ReadGeneratedPlane(const std::string& file, framework::TArray2D<T>& plane, int32_t size)
{
    plane.Assign(size, size);
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(plane.Data()), std::streamsize(plane.Size() * sizeof(T)));
    if (!in)
        throw std::runtime_error("cannot read " + file);
}

// Runs the generator once for these arguments (the folder is reused while they stay the same).
inline TGeneratedPair GeneratePair(const std::vector<std::string>& args)
{
    const std::string dir = orvo::testing::GeneratedDir("roddier/tests/roddier_pair_gen.py", args);
    TGeneratedPair p;
    p.Truth = nlohmann::json::parse(orvo::testing::ReadTextFile(dir + "/truth.json"));
    const int32_t size = p.Truth["size"];
    ReadGeneratedPlane(dir + "/intra.bin", p.Intra, size);
    ReadGeneratedPlane(dir + "/extra.bin", p.Extra, size);
    ReadGeneratedPlane(dir + "/laplacian.bin", p.Laplacian, size);
    ReadGeneratedPlane(dir + "/wavefront.bin", p.Wavefront, size);
    ReadGeneratedPlane(dir + "/mask.bin", p.Mask, size);
    return p;
}

} // namespace roddier::testing

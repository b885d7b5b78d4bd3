#pragma once
// Helpers of the Zernike, wavefront-grid and .wft tests: the reference values written by
// wavefront_oracle.py (generated once per build folder), raw array files and scratch folders.

#include "framework/image/shared/ImageTypes.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace wavefront_test
{

namespace fs = std::filesystem;

using TScratchDir = orvo::testing::TTempDir;

// The oracle's output folder, generated once per build tree and generator version.
inline fs::path OracleDir()
{
    return orvo::testing::GeneratedDir("framework/image/tests/wavefront_oracle.py");
}

template <class T> std::vector<T> ReadRaw(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<T> values(bytes.size() / sizeof(T));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

template <class T> framework::TArray2D<T> ReadSquare(const fs::path& path, int32_t n)
{
    const std::vector<T> v = ReadRaw<T>(path);
    if (v.size() != size_t(n) * size_t(n))
        throw std::runtime_error("wrong size: " + path.string());
    framework::TArray2D<T> a(n, n);
    std::copy(v.begin(), v.end(), a.Data());
    return a;
}

// One fit case of the oracle: map, mask, term count and numpy's least-squares coefficients.
struct TFitCase
{
    std::string Name;
    int32_t N = 0;
    int32_t Terms = 0;
    framework::TDoubleImage Map;
    framework::TByteMask Mask;
    std::vector<double> Coefs;
};

inline std::vector<TFitCase> LoadFitCases()
{
    const fs::path dir = OracleDir();
    std::ifstream in(dir / "fit_cases.txt");
    std::vector<TFitCase> cases;
    TFitCase c;
    while (in >> c.Name >> c.N >> c.Terms)
    {
        c.Map = ReadSquare<double>(dir / (c.Name + "_map.f64"), c.N);
        c.Mask = ReadSquare<uint8_t>(dir / (c.Name + "_mask.u8"), c.N);
        c.Coefs = ReadRaw<double>(dir / (c.Name + "_coefs.f64"));
        cases.push_back(std::move(c));
        c = TFitCase{};
    }
    return cases;
}

// max |a - b| / max |b|: the error relative to the size of the reference.
inline double RelativeError(const std::vector<double>& a, const std::vector<double>& b)
{
    double diff = 0.0;
    double scale = 0.0;
    for (size_t i = 0; i < b.size(); ++i)
    {
        diff = std::max(diff, std::abs((i < a.size() ? a[i] : 0.0) - b[i]));
        scale = std::max(scale, std::abs(b[i]));
    }
    return a.size() == b.size() ? diff / scale : 1e300;
}

} // namespace wavefront_test

#pragma once
// Helpers of the Zernike, wavefront-grid and .wft tests: the reference values written by
// wavefront_oracle.py (generated once per build folder), raw array files and scratch folders.

#include "framework/image/shared/ImageTypes.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace wavefront_test
{

namespace fs = std::filesystem;

inline std::string EnvOr(const char* name, const std::string& fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

inline fs::path BuildDir()
{
    return fs::path(EnvOr("ORVO_BINARY_DIR", fs::temp_directory_path().string()));
}

// A fresh folder below the build folder, removed by the destructor.
class TScratchDir
{
public:
    TScratchDir()
    {
        std::random_device rd;
        const auto tag =
            std::to_string(rd()) + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        path_ = BuildDir() / "test-scratch" / ("wavefront-" + tag);
        fs::create_directories(path_);
    }
    ~TScratchDir()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;

    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// The oracle's output folder. Generated once per build folder and generator version; concurrent
// test processes each generate into their own folder and the first rename wins.
inline fs::path OracleDir()
{
    const fs::path script =
        fs::path(EnvOr("ORVO_SOURCE_DIR", "../../..")) / "framework/image/tests/wavefront_oracle.py";
    const auto stamp = fs::last_write_time(script).time_since_epoch().count();
    const fs::path dir = BuildDir() / "test-fixtures" / ("wavefront-oracle-" + std::to_string(stamp));
    if (fs::exists(dir / "fit_cases.txt"))
        return dir;
    fs::create_directories(dir.parent_path());
    const fs::path work = dir.string() + ".tmp-" + std::to_string(std::random_device{}());
    const std::string python = EnvOr("ORVO_PYTHON", "/usr/bin/python3");
    const std::string cmd = "\"" + python + "\" \"" + script.string() + "\" \"" + work.string() + "\"";
    if (std::system(cmd.c_str()) != 0)
        throw std::runtime_error("oracle failed: " + cmd);
    std::error_code ec;
    fs::rename(work, dir, ec);
    if (ec)
        fs::remove_all(work, ec);
    return dir;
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

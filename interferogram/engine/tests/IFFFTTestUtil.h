#pragma once
// Helpers of the FFT service tests: random complex arrays, the relative error between two arrays,
// a unique scratch folder in the build tree, and the numpy oracle (fft_oracle.py).

#include "framework/runtime/tests/RunTool.h"
#include "interferogram/engine/IFFFT.h"
#include "platform/os/System.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace iffft_test
{

using interferogram::TComplexImage;

inline TComplexImage RandomImage(int32_t w, int32_t h, uint64_t seed)
{
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> d;
    TComplexImage c;
    interferogram::ComplexImageCreate(c, w, h);
    // All real parts first, then all imaginary parts: the same numbers as two separate planes.
    for (auto& v : c.Values())
        v.real(d(gen));
    for (auto& v : c.Values())
        v.imag(d(gen));
    return c;
}

// ||a - b|| / ||b|| over both parts (infinity when the shapes differ).
inline double RelError(const TComplexImage& a, const TComplexImage& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return INFINITY;
    double num = 0, den = 0;
    for (size_t i = 0; i < b.Size(); ++i)
    {
        num += std::norm(a.Data()[i] - b.Data()[i]);
        den += std::norm(b.Data()[i]);
    }
    return den > 0 ? std::sqrt(num / den) : std::sqrt(num);
}

inline TComplexImage Clone(const TComplexImage& c)
{
    TComplexImage copy;
    interferogram::CopyComplexImage(copy, c);
    return copy;
}

// The folder of the test program (in the build tree), with a trailing delimiter.
inline std::string TestProgramDir()
{
    const std::string exe = platform::ExecutablePath();
    return exe.substr(0, exe.rfind('/') + 1);
}

// The tests keep FFTW's wisdom (and whatever else goes to the configuration folder) in the build
// tree, never in the user's folder, and start without the GPU switches of the user's shell: set
// before any test runs.
inline const bool kTestEnvironmentSet = []
{
    setenv("ORVO_CONFIG_DIR", (TestProgramDir() + "config").c_str(), 1);
    unsetenv("ORVO_GPU");
    unsetenv("ORVO_GPU_TRACE");
    return true;
}();

// A fresh folder beside the test program, removed with the object.
class TScratchDir
{
public:
    TScratchDir()
    {
        std::string base = TestProgramDir() + "scratch-XXXXXX";
        std::vector<char> name(base.begin(), base.end());
        name.push_back('\0');
        if (!mkdtemp(name.data()))
            throw std::runtime_error("cannot create a scratch folder from " + base);
        path_ = name.data();
    }
    ~TScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

struct TOracleCase
{
    TComplexImage Input;
    TComplexImage Forward;
    TComplexImage Inverse;
};

inline bool ReadComplexFile(const std::string& file, int32_t w, int32_t h, TComplexImage& c)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<double> v(size_t(2) * w * h);
    if (!in.read(reinterpret_cast<char*>(v.data()), std::streamsize(v.size() * sizeof(double))))
        return false;
    interferogram::ComplexImageCreate(c, w, h);
    std::copy(v.begin(), v.end(), c.Doubles());
    return true;
}

// numpy's fft2 and ifft2 of a seeded random input for every (width, height).
inline std::vector<TOracleCase> NumpyOracle(const std::vector<std::pair<int32_t, int32_t>>& shapes)
{
    TScratchDir dir;
    const char* python = std::getenv("ORVO_PYTHON");
    const char* source = std::getenv("ORVO_SOURCE_DIR");
    std::vector<std::string> argv = {python ? python : "/usr/bin/python3",
                                     source ? std::string(source) + "/interferogram/engine/tests/fft_oracle.py"
                                            : std::string("fft_oracle.py"),
                                     dir.Path()};
    for (const auto& [w, h] : shapes)
        argv.push_back(std::to_string(w) + "x" + std::to_string(h));
    const auto result = orvo_test::RunTool(argv, {}, 60000);
    if (result.ExitCode != 0)
        throw std::runtime_error("fft_oracle.py failed: " + result.Output);
    std::vector<TOracleCase> cases;
    for (const auto& [w, h] : shapes)
    {
        const std::string stem = dir.Path() + "/" + std::to_string(w) + "x" + std::to_string(h);
        TOracleCase c;
        if (!ReadComplexFile(stem + "_in.bin", w, h, c.Input) || !ReadComplexFile(stem + "_fwd.bin", w, h, c.Forward) ||
            !ReadComplexFile(stem + "_inv.bin", w, h, c.Inverse))
            throw std::runtime_error("oracle output missing for " + stem);
        cases.push_back(std::move(c));
    }
    return cases;
}

} // namespace iffft_test

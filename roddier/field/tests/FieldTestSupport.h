#pragma once
// Fixtures of the field-star tests: generated star fields (field_gen.py) read into images, the
// oracle script run on files, and small synthetic discs.

#include "roddier/field/FullFrameUnit.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace roddier::testing
{

struct TGeneratedField
{
    TDoubleImage Intra, Extra;
    nlohmann::json Truth;
};

inline void ReadFieldPlane(const std::string& file, TDoubleImage& plane, int32_t width, int32_t height)
{
    plane.Assign(height, width, 0.0);
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(plane.Data()), std::streamsize(plane.Size() * sizeof(double)));
    if (!in)
        throw std::runtime_error("cannot read " + file);
}

inline TGeneratedField GenerateField(const std::vector<std::string>& args, std::string* folder = nullptr)
{
    const std::string dir = orvo::testing::GeneratedDir("roddier/field/tests/field_gen.py", args);
    TGeneratedField f;
    f.Truth = nlohmann::json::parse(orvo::testing::ReadTextFile(dir + "/truth.json"));
    const int32_t w = f.Truth["width"], h = f.Truth["height"];
    ReadFieldPlane(dir + "/intra.bin", f.Intra, w, h);
    ReadFieldPlane(dir + "/extra.bin", f.Extra, w, h);
    if (folder != nullptr)
        *folder = dir;
    return f;
}

inline void WriteFieldPlane(const std::string& file, const TDoubleImage& plane)
{
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(plane.Data()), std::streamsize(plane.Size() * sizeof(double)));
}

// Runs the oracle with the arguments; its standard output.
inline std::string RunFieldOracle(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {orvo::testing::Python(),
                                     orvo::testing::SourcePath("roddier/field/tests/field_oracle.py")};
    argv.insert(argv.end(), args.begin(), args.end());
    const orvo::testing::TToolResult r = orvo::testing::RunTool(argv, {}, 120000);
    if (r.ExitCode != 0)
        throw std::runtime_error("field oracle failed: " + r.Output);
    return r.Output;
}

// Adds a uniform disc of `level` (pixel centres within `radius` of (cx, cy)).
inline void AddDisc(TDoubleImage& img, double cx, double cy, double radius, double level)
{
    for (int32_t y = 0; y < img.Height(); ++y)
        for (int32_t x = 0; x < img.Width(); ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius)
                img[y][x] += level;
}

} // namespace roddier::testing

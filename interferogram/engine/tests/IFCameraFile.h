#pragma once
// Camera files of the seeded fringe generator for the pipeline tests and benchmarks: the plane
// goes to write_interferogram.py, which writes it as 16-bit FITS or PNG.

#include "framework/image/shared/ImageTypes.h"
#include "platform/os/Files.h"
#include "testing/OrvoTesting.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace if_fixture
{

// Empty on success, else what failed. Exposure (seconds, as text) goes into a FITS header.
inline std::string WriteCameraFile(const framework::TDoubleImage& plane, const std::string& file,
                                   const std::string& exposure = {})
{
    std::string bytes(8 + plane.Size() * sizeof(double), '\0');
    const uint32_t dims[2] = {uint32_t(plane.Height()), uint32_t(plane.Width())};
    std::memcpy(bytes.data(), dims, 8);
    std::memcpy(bytes.data() + 8, plane.Data(), plane.Size() * sizeof(double));
    const std::string raw = file + ".f64";
    if (!platform::WriteWholeFile(raw, bytes))
        return "cannot write " + raw;
    std::vector<std::string> argv = {orvo::testing::Python(),
                                     orvo::testing::SourcePath("interferogram/engine/tests/write_interferogram.py"),
                                     raw, file};
    if (!exposure.empty())
        argv.push_back(exposure);
    const auto run = orvo::testing::RunTool(argv, {}, 120000);
    std::remove(raw.c_str());
    return run.ExitCode == 0 ? std::string() : "write_interferogram.py: " + run.Output;
}

} // namespace if_fixture

#pragma once
// Shared helpers of the image-input tests: the folder of generated fixtures (made once per build
// by make_image_fixtures.py, whatever the number of test processes), the generator's truth files,
// scratch folders and running the command-line peers.

#include "testing/OrvoTesting.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace framework::test
{

// The fixture folder below the build tree, generated on first use; throws when the generator fails,
// so that each test that needs it fails with the generator's output.
const std::string& FixtureDir();
// The same for another generator of this folder (a file name such as "make_calib_fixtures.py").
std::string GeneratedDir(const std::string& generator);
std::string Fixture(const std::string& name);

// NAME.truth.u16 written by the generator: Height x Width x Planes words.
struct TTruth
{
    int Height = 0;
    int Width = 0;
    int Planes = 0;
    std::vector<uint16_t> Samples;
    double At(int row, int column, int plane = 0) const
    {
        return Samples[(size_t(row) * size_t(Width) + size_t(column)) * size_t(Planes) + size_t(plane)];
    }
};
TTruth ReadTruth(const std::string& fileName);
// A binary PPM (P6, 8 or 16 bit) as a truth record with three planes.
TTruth ReadPpm(const std::string& fileName);

using TScratchDir = orvo::testing::TTempDir;
using orvo::testing::Python;
using orvo::testing::TestProgramDir;

// Sets a file's modification time to `secondsAgo` before now (nanoseconds 0).
void SetFileAge(const std::string& fileName, int secondsAgo);

// Runs `work` in a forked child (killed after `seconds`) and gives its exit status and its peak
// resident memory: the memory checks of hostile files, which must not count the parent's.
struct TChildRun
{
    int ExitCode = -1; // the value `work` returned; -1 when the child did not end normally
    int Signal = 0;    // the signal that ended it, 0 when none
    double PeakMiB = 0;
};
TChildRun RunInChild(const std::function<int()>& work, unsigned seconds = 20);

} // namespace framework::test

#pragma once
// Shared helpers of the image-input tests: the folder of generated fixtures (made once per build
// by make_image_fixtures.py, whatever the number of test processes), the generator's truth files,
// scratch folders and running the command-line peers.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace framework::test
{

// The fixture folder below $ORVO_BINARY_DIR, generated on first use; aborts the test program when
// the generator fails (every test depends on it).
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

// A fresh folder of its own below the system's temporary folder, removed by the destructor.
class TScratchDir
{
public:
    TScratchDir();
    ~TScratchDir();
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The folder of the running test program ($ORVO_BINARY_DIR/tests).
std::string TestProgramDir();

// Runs a shell command and returns its standard output; `status` gets the exit status.
std::string RunCommand(const std::string& command, int* status = nullptr);
// The Python interpreter with numpy, astropy, PIL and tifffile ($ORVO_PYTHON, else /usr/bin/python3).
std::string Python();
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

#pragma once
// Small helpers of the FITS and demosaicing tests: where the generators are, running them, and
// reading the raw little-endian doubles they write.

#include "framework/image/shared/ImageTypes.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace framework::fitstest
{

inline std::string EnvOr(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

inline std::string Python()
{
    return EnvOr("ORVO_PYTHON", "/usr/bin/python3");
}

inline std::string SourceDir()
{
    return EnvOr("ORVO_SOURCE_DIR", ".") + "/framework/image/tests";
}

inline std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Exit status of a shell command, bounded by `timeout` so that a hung peer cannot stall the suite.
inline int Run(const std::string& command, int seconds = 120)
{
    const int status = std::system(("timeout " + std::to_string(seconds) + " " + command).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A folder of its own below the build folder (or the system's temporary folder), removed at the end.
class TTempDir
{
public:
    TTempDir()
    {
        const std::filesystem::path base = EnvOr("ORVO_BINARY_DIR", std::filesystem::temp_directory_path().string());
        std::random_device rd;
        path_ = base / "test-scratch" / ("fits-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TTempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    std::string Path() const { return path_.string(); }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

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

} // namespace framework::fitstest

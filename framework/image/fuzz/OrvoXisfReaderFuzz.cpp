// libFuzzer target: the XISF reader on arbitrary file contents. The reader takes a file name, so
// each input is written to one private temporary file and read back through the public calls.

#include "framework/image/OrvoXisf.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{

std::string g_file;

void RemoveFile()
{
    std::remove(g_file.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/xisf-fuzz-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        std::abort();
    ::close(fd);
    g_file = pattern;
    std::atexit(RemoveFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        std::ofstream out(g_file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    framework::TXisfImage img;
    std::string err;
    (void)framework::IsXisfFile(g_file);
    (void)framework::ReadXisfHeader(g_file, img, err);
    if (framework::ReadXisfImageBlock(g_file, img, err))
    {
        // A successful read holds the planes the geometry promises.
        if (img.Planes.size() != size_t(img.Channels))
            std::abort();
        for (const auto& plane : img.Planes)
        {
            if (plane.Width() != img.Width || plane.Height() != img.Height)
                std::abort();
        }
    }
    else if (err.empty())
        std::abort();
    return 0;
}

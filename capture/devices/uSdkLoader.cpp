/*
 * Finds a camera maker's library at run time, binds its entry points by name, and turns what it
 * delivers into the program's own frames. SdkFindAndLoad gathers candidate folders and passes each
 * file that exists to SdkLoadLibrary. SdkRequireProc then looks up functions in the library that
 * came back. A library that can't be found or loaded is reported by null, while a missing function
 * raises ECameraError. The frame helpers at the end keep no state and work on buffers and frames
 * that the caller owns.
 */
#include "capture/devices/uSdkLoader.h"

#include "capture/core/uTxtDrivers.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/os/System.h"

#include <cstring>

namespace capture
{

std::string SdkVendorFolder(TSdkVendor vendor)
{
    return vendor == TSdkVendor::sdkAsi ? "ASI_SDK/lib/x64" : "QHY_SDK/x64";
}

namespace
{

std::string WithDelimiter(std::string folder)
{
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

std::string ProgramFolder()
{
    const std::string exe = platform::ExecutablePath();
    const size_t slash = exe.rfind('/');
    // Keeps the trailing slash, so "/opt/app/bin" gives "/opt/app/". A path without a slash gives
    // an empty text, and the caller then skips both program folders.
    return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

} // namespace

const platform::TDynLib* SdkLoadLibrary(const std::string& path)
{
    // dlopen has no way to restrict where the library's own dependencies come from: they follow
    // the system loader's rules. Only the file itself is named by its absolute path.
    platform::TDynLib lib;
    if (!lib.Load(path))
        return nullptr;
    // The keeper takes over the library, so the returned pointer outlives the local `lib`.
    return &platform::KeepLoadedForProcess(std::move(lib));
}

const platform::TDynLib* SdkFindAndLoad(const std::string& libName, const std::string& /*vendorFolder*/,
                                        std::string& loadedPath)
{
    loadedPath.clear();
    std::vector<std::string> candidates;
    if (const auto dir = platform::GetEnv("QV_SDK_DIR"); dir && !dir->empty())
        candidates.push_back(WithDelimiter(*dir));
    const std::string program = ProgramFolder();
    if (!program.empty())
    {
        candidates.push_back(program + "lib/");
        candidates.push_back(program);
    }
    for (const std::string& folder : candidates)
    {
        const std::string path = folder + libName;
        if (!platform::FileExists(path))
            continue;
        // A file that exists but does not load isn't final: the search goes on with the next
        // folder.
        if (const platform::TDynLib* lib = SdkLoadLibrary(path))
        {
            loadedPath = path;
            return lib;
        }
    }
    return nullptr;
}

void* SdkRequireProc(const platform::TDynLib& lib, const std::string& libName, const char* function)
{
    void* p = lib.Symbol(function);
    if (!p)
        throw ECameraError(platform::Format(utxtdrivers::rsfunctionismissing.Text, {libName, function}));
    return p;
}

std::string SdkNotFoundText(const std::string& libName)
{
    return utxtdrivers::rslibrary.Text + libName + utxtdrivers::rsnotfoundputitnextto.Text;
}

void SdkBufferToFrame(const uint8_t* buffer, int32_t width, int32_t height, int32_t bytesPerPixel, TQVFrame& frame)
{
    frame.SetSize(width, height, 1);
    const size_t n = size_t(width) * size_t(height);
    uint16_t* out = frame.Pixels.data();
    // Any sample size other than 2 is read as one byte per pixel. The buffer must hold width *
    // height samples without row padding.
    if (bytesPerPixel == 2)
    {
        std::memcpy(out, buffer, n * 2); // little-endian samples, as the machine's own
        return;
    }
    // Widened sample by sample, no scaling; blocks of 16 let the compiler use vector moves.
    const uint8_t* __restrict in = buffer;
    uint16_t* __restrict dst = out;
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
        for (size_t k = 0; k < 16; ++k)
            dst[i + k] = in[i + k];
    for (; i < n; ++i)
        dst[i] = in[i];
}

void SdkFillFrameInfo(const TAstroCamera& camera, int32_t maxValue, TQVFrame& frame)
{
    frame.MaxValue = maxValue;
    frame.SensorType = camera.Info.SensorType;
    frame.BayerOffsetX = camera.Info.BayerOffsetX;
    frame.BayerOffsetY = camera.Info.BayerOffsetY;
    frame.BinX = frame.BinY = camera.Bin;
    frame.StartX = camera.StartX;
    frame.StartY = camera.StartY;
    frame.DateObs = camera.ExposureStartUtc;
}

std::string SdkBoundedText(const char* buffer, size_t size)
{
    // strnlen stops at `size`, so a full buffer without a terminator yields exactly `size`
    // characters.
    return std::string(buffer, strnlen(buffer, size));
}

} // namespace capture

#pragma once
// What the two native camera drivers (ZWO ASI and QHY) share: finding and loading the maker's
// library at run time, binding its entry points by name, the entries with which both list their
// cameras, and the copy of a raw 8- or 16-bit buffer into a frame. The program never links
// against a vendor library, so a machine without one still runs every other camera interface.

#include "capture/devices/uCameraIntf.h"
#include "platform/os/DynLib.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace capture
{

enum class TSdkVendor : int32_t
{
    sdkAsi,
    sdkQhy
};

// One camera a native driver lists: the text its constructor takes and the text shown.
struct TNativeCam
{
    std::string Id;
    std::string Caption;
};
using TNativeCamArray = std::vector<TNativeCam>;

std::string SdkVendorFolder(TSdkVendor vendor);

// Looks for `libName` in $QV_SDK_DIR, <program folder>/lib/ and the program folder, in that
// order, and loads the first copy that loads. Null when none does; `loadedPath` names the file
// loaded (empty otherwise). Loaded libraries stay loaded for the rest of the process.
const platform::TDynLib* SdkFindAndLoad(const std::string& libName, const std::string& vendorFolder,
                                        std::string& loadedPath);
// Loads one file by its absolute path; null when it does not load. Raises nothing.
const platform::TDynLib* SdkLoadLibrary(const std::string& path);
// The entry point `function`, or ECameraError naming the library and the function.
void* SdkRequireProc(const platform::TDynLib& lib, const std::string& libName, const char* function);
template <class F>
void SdkRequire(const platform::TDynLib& lib, const std::string& libName, const char* function, F& fn)
{
    fn = reinterpret_cast<F>(SdkRequireProc(lib, libName, function));
}
// The ECameraError text for a library that no candidate folder holds.
std::string SdkNotFoundText(const std::string& libName);

// The raw buffer (rows from the top; 16-bit samples little-endian) becomes a one-plane frame.
void SdkBufferToFrame(const uint8_t* buffer, int32_t width, int32_t height, int32_t bytesPerPixel, TQVFrame& frame);

// The metadata both native drivers give their frames: one plane, raw colour kept as a mosaic.
void SdkFillFrameInfo(const TAstroCamera& camera, int32_t maxValue, TQVFrame& frame);

// A zero-terminated text from a fixed buffer that the library may have left unterminated.
std::string SdkBoundedText(const char* buffer, size_t size);

} // namespace capture

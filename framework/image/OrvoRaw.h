#pragma once
// Camera RAW files through LibRaw, bound at run time.
//
// A RAW file of a sensor with a 2 x 2 Bayer filter comes back as the undemosaiced mosaic with its
// pattern, so that the image loader demosaics it with the suite's own methods; any other RAW file
// comes back as three linear 16-bit planes of LibRaw's own processing. The programs work without
// LibRaw: every operation then fails with the text that names the places searched.
//
// RawExposure, ReadRawHeader and LibRawDecode hand the file to the RAW decoder helper, a process
// of our own in which LibRaw opens it (RawDecoderProcess.h): a file that crashes or hangs LibRaw
// becomes that file's error. The handle routines below run LibRaw in the calling process; the
// helper is their user.
//
// The binding is process-wide, tried once on first use and kept for the program's life (never
// unloaded once bound). It is set up without a lock: the image loaders call it from one thread.
// A LibRaw handle is used only within one call.

#include "framework/image/OrvoRawImage.h"
#include "framework/image/shared/ImageTypes.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace framework
{

// An open LibRaw processor (LibRaw's libraw_data_t); null when none.
using TLibRawHandle = void*;

// Binds LibRaw from LibRawDllCandidates on the first call; later calls only report whether it is
// bound.
bool LoadLibRaw();
// The same binding step with explicit candidate names. Only the first binding attempt of the
// process looks at its candidates; hosts that ship LibRaw elsewhere call this before any RAW use.
bool LoadLibRawFrom(const std::vector<std::string>& candidates);
// When bound: the loaded path, " (LibRaw ", libraw_version and ")"; otherwise the failure text.
bool LibRawDescription(std::string& text);

// True for the 22 RAW extensions (compared lower-cased).
bool IsRawFileName(const std::string& fileName);

// Opens the file in LibRaw by its name: LibRaw reads its header and, when unpacking, the sensor
// data from the file as it needs them, so a picture refused from its header is never read whole.
// The caller closes `handle` with LibRawCloseHandle.
bool LibRawOpenFile(const std::string& fileName, TLibRawHandle& handle, std::string& err);
// libraw_close of an open handle; the handle becomes null.
void LibRawCloseHandle(TLibRawHandle& handle);
// Exposure, Iso and Camera of an open handle.
void ReadRawMetadata(TLibRawHandle handle, TOrvoCameraRaw& raw);

// Exposure in seconds; NaN for a name that is not a RAW name, a file LibRaw cannot open, or a
// file without an exposure.
double RawExposure(const std::string& fileName);
// Metadata, Width, Height, IsBayer and Pattern without decoding the sensor data.
bool ReadRawHeader(const std::string& fileName, TOrvoCameraRaw& raw, std::string& err);
// The full decode: the mosaic of a Bayer sensor, else three processed linear planes. A picture
// above the process's picture limit (OrvoPictureLimit.h) is refused from its header, unpacked never.
bool LibRawDecode(const std::string& fileName, TOrvoCameraRaw& raw, std::string& err);

// libraw_strerror of a code (empty when LibRaw is not bound).
std::string LibRawErrorText(int code);
// The characters up to the first zero, at most `maxChars`, trimmed.
std::string LibRawCharsToString(const char* chars, int maxChars);
// LibRaw's colour index of a filter word at (row, column).
int LibRawFilterColour(uint32_t filters, int row, int column);

} // namespace framework

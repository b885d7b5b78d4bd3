#pragma once
// Image files into a TQVFrame: FITS (also from a memory stream, as the INDI camera receives
// them), XISF and camera RAW, all through the framework's readers (for FITS its card list, card
// values and data unit), whose samples become the frame's 16-bit samples. Also single header values of a FITS file and the
// file-dialog filter of these formats. FITS problems raise EFitsError with the unit's texts; a
// declared data size is checked against the bytes the stream holds before anything is allocated.

#include "capture/devices/uFrame.h"
#include "platform/classlib/Exception.h"

#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace capture
{

class EFitsError : public platform::Exception
{
public:
    using Exception::Exception;
};

void LoadImageFrame(const std::string& fileName, TQVFrame& frame);
void ReadFitsFrame(std::istream& stream, TQVFrame& frame);
// The value of Key in a FITS file's header; empty when absent or not readable.
std::string ReadFitsHeaderText(const std::string& fileName, const std::string& key);
std::string FitsHeaderValue(const std::vector<std::string>& cards, std::string_view key);
// A FITS number, "1.5D+00" included; `def` when the text is not one.
double ParseFitsFloat(std::string_view text, double def);
bool IsXisfOrRaw(const std::string& fileName);
std::string RawImageExtensions();
std::string FitsXisfRawFilter(const std::string& tail);
void LoadXisfOrRawFrame(const std::string& fileName, TQVFrame& frame);
void LoadXisfFrame(const std::string& fileName, TQVFrame& frame);
void LoadRawFrame(const std::string& fileName, TQVFrame& frame);

} // namespace capture

#pragma once
// Camera RAW files are opened and decoded by LibRaw in a short-lived helper process of our own
// (orvo_raw_decoder, beside the program or in the build's bin folder), never in the program: a
// crafted file that crashes or hangs LibRaw then costs that one file, and LibRaw's messages on
// standard error stay in the helper. Private to framework/image.
//
// The parent binds LibRaw itself (the version check and its failure texts stay in the parent),
// starts the helper without a shell with the request, the file name, the bound library, a reply
// file of its own and its picture limit (OrvoPictureLimit.h) as arguments, waits a bounded time
// and reads the reply: the result flag, the error text and the TOrvoCameraRaw.

#include "framework/image/OrvoRawImage.h"

#include <string>

namespace framework::rawdecoder
{

enum class TRawRequest
{
    Exposure, // metadata only
    Header,   // metadata, size and pattern, no sensor data
    Decode    // the whole decode
};

// The request done here, in this process, by LibRaw bound from `libraryPath` (OrvoRaw.cpp): what
// the helper runs. A library that does not bind gives the binding's failure text.
bool DecodeHere(TRawRequest request, const std::string& fileName, const std::string& libraryPath, TOrvoCameraRaw& raw,
                std::string& err);

// The request done by the helper; a helper that crashes, hangs past its time or gives no reply
// becomes the error for the file.
bool DecodeInHelper(TRawRequest request, const std::string& fileName, const std::string& libraryPath,
                    TOrvoCameraRaw& raw, std::string& err);

// For tests: another helper program and wait (an empty path restores the default search).
void SetRawDecoderHelper(const std::string& path, int timeoutMs);

// The helper's side of the exchange: its request word and its reply file.
bool ParseRequest(const std::string& text, TRawRequest& request);
bool WriteReply(const std::string& file, bool ok, const std::string& err, const TOrvoCameraRaw& raw);

} // namespace framework::rawdecoder

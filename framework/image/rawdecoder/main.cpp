// The RAW decoder helper: LibRaw runs here, in a process of its own (see RawDecoderProcess.h).
// argv = {program, request, file, library, reply file, picture limit in pixels (0: none)}.
#include "framework/image/OrvoPictureLimit.h"
#include "framework/image/RawDecoderProcess.h"
#include "platform/classlib/Paths.h"
#include "platform/os/System.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

namespace framework::rawdecoder
{
namespace
{

int RawDecoderMain(int argc, char** argv)
{
    platform::IgnoreFileSizeSignal();
    // LibRaw writes its complaints to standard error: they stay here.
    if (!std::freopen("/dev/null", "w", stderr))
        return 4;
    TRawRequest request;
    if (argc != 6 || !ParseRequest(argv[1], request))
        return 2;
    SetAnalysisPictureLimit(std::strtoll(argv[5], nullptr, 10));
    TOrvoCameraRaw raw;
    std::string err;
    bool ok = false;
    try
    {
        ok = DecodeHere(request, argv[2], argv[3], raw, err);
    }
    catch (const std::bad_alloc&)
    {
        err = "not enough memory to decode " + platform::ExtractFileName(argv[2]);
    }
    catch (const std::exception& e)
    {
        err = e.what();
    }
    if (!ok)
        raw = TOrvoCameraRaw{};
    return WriteReply(argv[4], ok, err, raw) ? 0 : 3;
}

} // namespace
} // namespace framework::rawdecoder

int main(int argc, char** argv)
{
    return framework::rawdecoder::RawDecoderMain(argc, argv);
}

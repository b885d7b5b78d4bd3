// The media reader's AVI parser over arbitrary files: open, then read the first frames.

#include "capture/stacking/fuzz/MediaFuzzFile.h"
#include "capture/stacking/uMediaReader.h"
#include "platform/classlib/Exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string name = capture::fuzz::WriteFuzzFile(data, size, ".avi");
    try
    {
        capture::TMediaReader reader(name);
        capture::TQVFrame frame;
        for (int32_t i = 0; i < reader.FrameCount() && i < 8; ++i)
            reader.ReadFrame(reader.FrameCount() - 1 - i, frame);
    }
    catch (const platform::Exception&)
    {
    }
    return 0;
}

// SysCamConvert over raw buffers of any kind, size, stride and region, MJPG included: every
// answer is a text of the conversion or the JPEG reader's error; nothing is read outside the
// buffer and nothing ends the process.

#include "capture/devices/uSysCamBase.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{

int32_t Take16(const uint8_t*& p)
{
    const int32_t v = int16_t(p[0] | (p[1] << 8));
    p += 2;
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kHeader = 14;
    if (size < kHeader)
        return 0;
    const uint8_t* p = data;
    capture::TSysFrameBuf raw;
    raw.Kind = capture::TSysPix(*p++ % 10);
    const bool mono = (*p++ & 1) != 0;
    raw.Width = Take16(p) % 2048;
    raw.Height = Take16(p) % 2048;
    raw.Stride = Take16(p);
    capture::TSysRect r;
    r.Left = int8_t(*p++);
    r.Top = int8_t(*p++);
    r.Right = Take16(p);
    r.Bottom = Take16(p);
    raw.Data.assign(data + kHeader, data + size);
    raw.DataSize = int32_t(raw.Data.size());
    capture::TQVFrame frame;
    try
    {
        capture::SysCamConvert(raw, mono, r, frame);
    }
    catch (const platform::Exception&)
    {
    }
    return 0;
}

/*
 * Sizes, copies and swaps frames and settles their white level. Assign takes its size through
 * SetSize, so an unsupported size raises before any sample or metadata changes. Assign and
 * Exchange both finish with AssignInfo, which carries the metadata but neither size nor samples,
 * so a metadata field added to the class has to be added there as well.
 */
#include "capture/devices/uFrame.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/Format.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace capture
{

std::string SensorTypeName(TSensorType t)
{
    switch (t)
    {
    case TSensorType::stMono:
        return "Mono";
    case TSensorType::stColor:
        return "Color (RGB)";
    case TSensorType::stRGGB:
        return "RGGB (Bayer)";
    case TSensorType::stCMYG:
        return "CMYG";
    case TSensorType::stCMYG2:
        return "CMYG2";
    case TSensorType::stLRGB:
        return "LRGB";
    }
    return {};
}

std::string BayerPatternName(int32_t phaseY, int32_t phaseX)
{
    // Row parity comes first, then column parity, and the masks accept any phase: phaseY 3 with
    // phaseX 2 reads names[1][0], "GBRG".
    static const char* const names[2][2] = {{"RGGB", "GRBG"}, {"GBRG", "BGGR"}};
    return names[phaseY & 1][phaseX & 1];
}

void TQVFrame::SetSize(int32_t w, int32_t h, int32_t p)
{
    // The product is formed in 64 bits, and dividing the limit by p avoids a third factor that
    // could overflow. With 3 planes up to 166,666,666 pixels pass.
    if (w < 1 || h < 1 || p < 1 || int64_t(w) * h > kMaxSamples / p)
        throw platform::Exception(platform::Format("frame size %d x %d x %d not supported", {w, h, p}));
    const size_t n = size_t(w) * size_t(h) * size_t(p);
    if (Pixels.size() < n)
        Pixels.resize(n); // grows only; old samples stay in place, new ones are 0
    Width = w;
    Height = h;
    Planes = p;
}

void TQVFrame::Assign(const TQVFrame& source)
{
    SetSize(source.Width, source.Height, source.Planes);
    const size_t n = source.SampleCount();
    if (n > 0)
        std::memcpy(Pixels.data(), source.Pixels.data(), n * sizeof(uint16_t));
    AssignInfo(source);
}

void TQVFrame::AssignInfo(const TQVFrame& source)
{
    if (this == &source)
        return;
    MaxValue = source.MaxValue;
    SensorType = source.SensorType;
    BayerOffsetX = source.BayerOffsetX;
    BayerOffsetY = source.BayerOffsetY;
    BinX = source.BinX;
    BinY = source.BinY;
    StartX = source.StartX;
    StartY = source.StartY;
    StartTick = source.StartTick;
    Exposure = source.Exposure;
    Gain = source.Gain;
    Offset = source.Offset;
    Temperature = source.Temperature;
    DateObs = source.DateObs;
    FrameNumber = source.FrameNumber;
    ExtraCards = source.ExtraCards;
}

void TQVFrame::Exchange(TQVFrame& other)
{
    if (this == &other)
        return;
    Pixels.swap(other.Pixels);
    std::swap(Width, other.Width);
    std::swap(Height, other.Height);
    std::swap(Planes, other.Planes);
    // One way only: the other frame keeps its own metadata beside the samples it has just
    // received.
    AssignInfo(other);
}

bool TQVFrame::SetMaxValueChecked(int32_t& declaredMax)
{
    bool corrected = false;
    // No 16-bit sample can exceed 65535, so a declaration that high needs no scan.
    if (declaredMax <= 65534)
    {
        const size_t n = SampleCount();
        const uint16_t* p = Pixels.data();
        // The first sample above the declaration proves it wrong; no need to look further.
        const int32_t limit = std::max(declaredMax, -1);
        for (size_t i = 0; i < n; ++i)
            if (p[i] > limit)
            {
                // A declared 4095 with a sample of 5000 becomes 65535, not 5000.
                declaredMax = 65535;
                corrected = true;
                break;
            }
    }
    MaxValue = declaredMax;
    return corrected;
}

} // namespace capture

#pragma once
// What a camera RAW file decodes to: the record that the RAW unit (OrvoRaw) and its decoder helper
// process (RawDecoderProcess) hand to each other, in a header of its own so that the helper's
// unit needs nothing else of the RAW unit.

#include "framework/image/shared/ImageTypes.h"

#include <cstdint>
#include <limits>
#include <string>

namespace framework
{

struct TOrvoCameraRaw
{
    bool IsBayer = false;
    TDoubleImage Mosaic; // Height rows x Width columns of raw sensor values (IsBayer only)
    TDoubleImage Red;    // the processed planes (not IsBayer)
    TDoubleImage Green;
    TDoubleImage Blue;
    std::string Pattern; // "RGGB", "BGGR", "GRBG" or "GBRG" (IsBayer only)
    double WhiteLevel = 0;
    double Exposure = std::numeric_limits<double>::quiet_NaN(); // seconds; NaN when not given
    double Iso = std::numeric_limits<double>::quiet_NaN();      // NaN when not given
    std::string Camera;                                         // make, a space and model
    int32_t Width = 0;
    int32_t Height = 0;
};

} // namespace framework

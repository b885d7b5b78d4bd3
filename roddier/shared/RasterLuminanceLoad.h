#pragma once
// One luminance plane (0 .. 255, Rec. 709 weights) of a PNG or TIFF picture of a defocused star
// or a calibration frame, keeping the precision of 16-bit pictures. The picture is read through
// the image input of framework/image.

#include "roddier/shared/RoddierCore.h"

#include <string>
#include <vector>

namespace roddier
{

// False with an empty image and text when the lower-cased extension is neither ".png", ".tif"
// nor ".tiff" (the file is not opened). Raises platform::Exception with the reader's message
// when the picture cannot be read, "The image is too small." below 3 pixels a side.
bool LoadRasterLuminance(const std::string& fileName, TDoubleImage& image, std::string& info);
// The red, green and blue planes of the same pictures, each 16-bit channel sample / 257 in single
// precision (a grey picture gives three equal planes); false (nothing read) for another extension,
// raises the reader's message.
bool LoadRasterChannels(const std::string& fileName, std::vector<TDoubleImage>& planes);

} // namespace roddier

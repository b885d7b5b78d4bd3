#pragma once
// The largest picture that the programs' analyses take. A picture of more pixels than any camera
// delivers (a small PNG can declare 20000 x 20000 pixels of zeros) would cost gigabytes of planes
// before an analysis could say it is no use; every loader asks this check with the declared size,
// before it allocates anything, so such a picture is refused with its size and the limit.

#include <cstdint>
#include <string>

namespace framework
{

// The limit of the analysers: above the largest astronomical sensors (about 151 megapixels).
constexpr int64_t kAnalyserPictureLimit = 160000000;

// The limit for this process in pixels; 0 (the default) leaves only the formats' own limits.
void SetAnalysisPictureLimit(int64_t maxPixels);
int64_t AnalysisPictureLimit();
// Empty when a picture of width x height pixels is within the limit; otherwise
// "the picture has W x H pixels, more than the analysis can use (at most N pixels)".
std::string PictureLimitError(int64_t width, int64_t height);
// Raises platform::Exception with that text when the picture is above the limit.
void CheckPictureLimit(int64_t width, int64_t height);

} // namespace framework

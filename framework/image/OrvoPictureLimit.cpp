/*
 * Keeps one process-wide pixel limit in an atomic and compares declared picture sizes with it,
 * answering with a message or an exception.
 */
#include "framework/image/OrvoPictureLimit.h"

#include "platform/classlib/Exception.h"

#include <atomic>

namespace framework
{

namespace
{

std::atomic<int64_t> g_limit{0};

} // namespace

void SetAnalysisPictureLimit(int64_t maxPixels)
{
    g_limit = maxPixels > 0 ? maxPixels : 0;
}

int64_t AnalysisPictureLimit()
{
    return g_limit;
}

std::string PictureLimitError(int64_t width, int64_t height)
{
    // Read once, so that the comparison and the number in the message agree even when another
    // thread sets a new limit meanwhile.
    const int64_t limit = g_limit;
    // Each side is bounded first, so the product cannot overflow.
    if (limit <= 0 || (width <= limit && height <= limit && width * height <= limit))
        return {};
    return "the picture has " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels, more than the analysis can use (at most " + std::to_string(limit) + " pixels)";
}

void CheckPictureLimit(int64_t width, int64_t height)
{
    if (std::string error = PictureLimitError(width, height); !error.empty())
        throw platform::Exception(error);
}

} // namespace framework

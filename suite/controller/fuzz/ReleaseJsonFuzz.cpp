// Arbitrary text as the release service's answer, and its first line as a running version.
// Nothing may crash; a found release has a tag, and only the project's pages are offered;
// comparing versions is antisymmetric and a version equals itself.

#include "suite/controller/OrvoUpdate.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t eol = text.find('\n');
    const std::string version =
        eol == std::string::npos ? text.substr(0, 40) : text.substr(0, std::min<size_t>(eol, 40));
    const suite::TOrvoUpdateAddresses addresses{"https://example.org/api/latest", "https://example.org/orvo/releases",
                                                "https://example.org/orvo/", "application/json"};
    const suite::TOrvoUpdateInfo info = suite::ParseReleaseJson(text, version, addresses);
    if (info.Ok && info.Tag.empty())
        std::abort();
    if (!info.HtmlUrl.empty() && info.HtmlUrl.rfind(addresses.PagePrefix, 0) != 0 &&
        info.HtmlUrl != addresses.ReleasesPage)
        std::abort();
    if (info.Ok)
    {
        if (suite::CompareVersions(info.Tag, version) != -suite::CompareVersions(version, info.Tag))
            std::abort();
        if (suite::CompareVersions(info.Tag, info.Tag) != 0)
            std::abort();
    }
    return 0;
}

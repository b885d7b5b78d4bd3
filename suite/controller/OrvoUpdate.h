#pragma once
// The update check's request and its evaluation: the system's curl asks the release service for
// the project's latest release (JSON), and the answer's version tag is compared with the running
// version. No Qt and no window: the main window runs CheckLatestRelease on a thread of its own
// and shows the result.
//
// The service's addresses are settings of the build (TOrvoUpdateAddresses); only pages under the
// project's own address prefix are ever offered for opening.

#include <cstdint>
#include <string>
#include <vector>

namespace suite
{

struct TOrvoUpdateInfo
{
    bool Ok = false;     // a release was found
    std::string Message; // why not, when Ok is false
    std::string Tag;
    std::string HtmlUrl;
    bool Newer = false; // the tag is a newer version than the running program
};

struct TOrvoUpdateAddresses
{
    std::string LatestUrl;    // the latest-release endpoint (JSON answer)
    std::string ReleasesPage; // the project's release list page
    std::string PagePrefix;   // the prefix of every page of the project
    std::string MediaType;    // the JSON media type the Accept header asks for
};

struct TOrvoUpdateOptions
{
    std::string CurlPath; // the program run; framework::CurlExePath() by default
    int32_t MaxTimeSec = 15;
    TOrvoUpdateAddresses Addresses;
};

// The addresses of the build.
TOrvoUpdateAddresses DefaultUpdateAddresses();
TOrvoUpdateOptions DefaultUpdateOptions();

// The arguments curl gets, in order.
std::vector<std::string> UpdateCurlArguments(const TOrvoUpdateOptions& options);
// Runs curl and evaluates its answer; blocks until curl has ended. Never raises.
TOrvoUpdateInfo CheckLatestRelease(const std::string& runningVersion, const TOrvoUpdateOptions& options);
TOrvoUpdateInfo ParseReleaseJson(const std::string& answer, const std::string& runningVersion,
                                 const TOrvoUpdateAddresses& addresses);
// -1, 0 or 1: the first three components compared as whole numbers (others count 0).
int32_t CompareVersions(const std::string& a, const std::string& b);
// Trimmed, a leading "V" or "v" dropped, everything from the first "-" dropped, split at ".".
std::vector<std::string> ParseVersion(const std::string& text);

// The most of curl's output that is read; a longer answer is no release answer.
inline constexpr size_t kMaxUpdateAnswerBytes = 16u << 20;

} // namespace suite

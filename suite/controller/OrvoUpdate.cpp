/*
 * Asks a release service for its latest release by running curl as a child process, and decides
 * whether that release is newer than the running program. CheckLatestRelease collects curl's
 * output under a time and a size limit and hands it to ParseReleaseJson, which reads the tag and
 * page address and compares the tag through CompareVersions. Failures on the way come back as a
 * message in the result with Ok left false. The functions share no state, so parsing and comparing
 * can be used without a process or a network.
 */
#include "suite/controller/OrvoUpdate.h"

#include "framework/runtime/OrvoPlatform.h"
#include "framework/runtime/OrvoProcess.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Process.h"

#include <charconv>
#include <exception>
#include <nlohmann/json.hpp>

#ifndef ORVO_UPDATE_LATEST_URL
// This default and the ones below hold only where the build has not defined the macro itself, so
// another service can be set without changing the source.
#define ORVO_UPDATE_LATEST_URL "https://example.org/api/orvo/releases/latest"
#endif
#ifndef ORVO_UPDATE_RELEASES_URL
#define ORVO_UPDATE_RELEASES_URL "https://example.org/orvo/releases"
#endif
#ifndef ORVO_UPDATE_PAGE_PREFIX
// The prefix is compared as plain text, so its final slash matters: without it, a neighbouring
// path whose name merely starts the same would match too.
#define ORVO_UPDATE_PAGE_PREFIX "https://example.org/orvo/"
#endif
#ifndef ORVO_UPDATE_MEDIA_TYPE
#define ORVO_UPDATE_MEDIA_TYPE "application/json"
#endif

namespace suite
{

namespace
{

// A component that is a whole number (digits only, as the class library's StrToIntDef reads
// them here); anything else counts 0.
int64_t ComponentValue(const std::vector<std::string>& parts, size_t index)
{
    // A missing component counts 0, which makes "1.2" equal to "1.2.0".
    if (index >= parts.size())
        return 0;
    const std::string& text = parts[index];
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number has to fill the whole component. "3rc1" stops at the "r" and counts 0, as do an
    // empty component and one too large for 64 bits.
    if (ec != std::errc() || end != text.data() + text.size())
        return 0;
    return value;
}

// `present` is false for a missing member and also for one of another type, such as null. It lets
// the caller tell these from a string that is there but empty.
std::string StringMember(const nlohmann::json& object, const char* name, bool& present)
{
    const auto it = object.find(name);
    present = it != object.end() && it->is_string();
    return present ? it->get<std::string>() : std::string();
}

} // namespace

TOrvoUpdateAddresses DefaultUpdateAddresses()
{
    // The values follow the member order of TOrvoUpdateAddresses. They are all strings, so the
    // compiler would not notice two of them swapped.
    return {ORVO_UPDATE_LATEST_URL, ORVO_UPDATE_RELEASES_URL, ORVO_UPDATE_PAGE_PREFIX, ORVO_UPDATE_MEDIA_TYPE};
}

TOrvoUpdateOptions DefaultUpdateOptions()
{
    TOrvoUpdateOptions options;
    options.CurlPath = framework::CurlExePath();
    options.Addresses = DefaultUpdateAddresses();
    return options;
}

std::vector<std::string> ParseVersion(const std::string& text)
{
    std::string s = platform::Trim(text);
    if (!s.empty() && (s[0] == 'V' || s[0] == 'v'))
        s.erase(0, 1);
    // Cutting at the dash before splitting keeps dots in the suffix from adding components:
    // "v1.4.2-beta.3" gives 1, 4 and 2. A pre-release therefore compares equal to its release.
    const size_t dash = s.find('-');
    if (dash != std::string::npos)
        s.erase(dash);
    std::vector<std::string> parts;
    size_t start = 0;
    while (true)
    {
        // At least one part is always added, so an empty text gives one empty part, and "1..2"
        // gives an empty one in the middle.
        const size_t dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return parts;
}

int32_t CompareVersions(const std::string& a, const std::string& b)
{
    const std::vector<std::string> pa = ParseVersion(a);
    const std::vector<std::string> pb = ParseVersion(b);
    // Numbers are compared, not text, and the first difference decides: "1.10.0" against "1.9.3"
    // gives 1 because 10 is above 9. A fourth component has no influence.
    for (size_t i = 0; i < 3; ++i)
    {
        const int64_t va = ComponentValue(pa, i);
        const int64_t vb = ComponentValue(pb, i);
        if (va != vb)
            return va < vb ? -1 : 1;
    }
    return 0;
}

TOrvoUpdateInfo ParseReleaseJson(const std::string& answer, const std::string& runningVersion,
                                 const TOrvoUpdateAddresses& addresses)
{
    TOrvoUpdateInfo info;
    if (platform::Trim(answer).empty())
    {
        info.Message = "no answer";
        return info;
    }
    nlohmann::json root;
    try
    {
        // Only the members of the top object are of interest: everything nested deeper is
        // dropped while parsing, so that a deeply nested answer costs no deep tree.
        root = nlohmann::json::parse(answer,
                                     [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&)
                                     {
                                         // The outermost container starts at depth 0 and those
                                         // inside it at depth 1 or more, so only the outermost is
                                         // kept. Its plain strings and numbers pass through the
                                         // last return.
                                         if (event == nlohmann::json::parse_event_t::object_start ||
                                             event == nlohmann::json::parse_event_t::array_start)
                                             return depth == 0;
                                         return true;
                                     });
    }
    catch (const std::exception&)
    {
        info.Message = "invalid answer";
        return info;
    }
    // An array or a bare number is valid JSON too, but has no members to look up.
    if (!root.is_object())
    {
        info.Message = "invalid answer";
        return info;
    }
    bool present = false;
    info.Tag = StringMember(root, "tag_name", present);
    info.HtmlUrl = StringMember(root, "html_url", present);
    // A page address that is missing or outside the project's prefix is replaced by the release
    // list. The test for an empty prefix is needed because a comparison over zero characters
    // matches any address.
    if (!present || info.HtmlUrl.compare(0, addresses.PagePrefix.size(), addresses.PagePrefix) != 0 ||
        addresses.PagePrefix.empty())
        info.HtmlUrl = addresses.ReleasesPage;
    // An error answer from the service has no tag; its own "message" text is then passed on if
    // there is one.
    if (info.Tag.empty())
    {
        info.Message = StringMember(root, "message", present);
        if (!present)
            info.Message = "no release found";
        return info;
    }
    info.Ok = true;
    info.Newer = CompareVersions(info.Tag, runningVersion) > 0;
    return info;
}

std::vector<std::string> UpdateCurlArguments(const TOrvoUpdateOptions& options)
{
    // Without an option such as "-f", curl ends with code 0 even for an HTTP error status, so the
    // service's JSON error text still reaches ParseReleaseJson. "-s" drops the progress display
    // and "-L" follows redirects.
    return {"-s",
            "-L",
            "--max-time",
            std::to_string(options.MaxTimeSec),
            "-H",
            "Accept: " + options.Addresses.MediaType,
            "-A",
            "OrvoAnalyser",
            options.Addresses.LatestUrl};
}

TOrvoUpdateInfo CheckLatestRelease(const std::string& runningVersion, const TOrvoUpdateOptions& options)
{
    TOrvoUpdateInfo info;
    try
    {
        std::string error;
        platform::TSpawnOptions spawn;
        spawn.captureOutput = true;
        spawn.ownProcessGroup = true;
        auto curl = platform::TChildProcess::Spawn(options.CurlPath, UpdateCurlArguments(options), "", spawn, error);
        if (!curl)
        {
            info.Message = "curl not available: " + error;
            return info;
        }
        // curl ends by itself after --max-time; the wait here is only a backstop for a program
        // that does not honour it.
        const uint64_t deadline = framework::ProcessTickMs() + uint64_t(options.MaxTimeSec) * 1000 + 15000;
        std::string output;
        bool tooLong = false;
        while (true)
        {
            const bool ended = curl->WaitForEndOrOutput(200);
            // Output is taken while curl is still running, so that the size limit can stop an
            // endless answer early. The break leaves only this inner loop; tooLong carries the
            // decision to the outer one.
            while (curl->ReadOutput(output, 1 << 16) > 0)
                if (output.size() > kMaxUpdateAnswerBytes)
                {
                    tooLong = true;
                    break;
                }
            if (ended || tooLong)
                break;
            // Tested only when curl has neither ended nor sent too much. With the default of 15 s
            // the deadline lies 30 s after the start.
            if (framework::ProcessTickMs() > deadline)
            {
                curl->Kill();
                curl->WaitForEnd(3000);
                info.Message = "curl failed (no connection?)";
                return info;
            }
        }
        if (tooLong)
        {
            curl->Kill();
            curl->WaitForEnd(3000);
            info.Message = "invalid answer";
            return info;
        }
        // Takes whatever is still unread after the end, since a cut tail would make the JSON
        // invalid. The condition does the reading, so the body stays empty.
        while (curl->ReadOutput(output, 1 << 16) > 0 && output.size() <= kMaxUpdateAnswerBytes)
        {
        }
        // Checked before parsing, so a partial answer from a broken transfer is not evaluated. A
        // stop by "--max-time" also gives a nonzero code and ends here.
        if (curl->ExitCode() != 0)
        {
            info.Message = "curl failed (no connection?)";
            return info;
        }
        if (output.size() > kMaxUpdateAnswerBytes)
        {
            info.Message = "invalid answer";
            return info;
        }
        return ParseReleaseJson(output, runningVersion, options.Addresses);
    }
    catch (const std::exception& e)
    {
        info = TOrvoUpdateInfo{};
        info.Message = std::string("curl not available: ") + e.what();
        return info;
    }
}

} // namespace suite

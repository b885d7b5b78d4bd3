#include "suite/job/OrvoJob.h"

#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"

namespace suite
{

namespace
{

// The position of the extra whose key is `key`: "=" at position 2 or later, key part equal
// without ASCII case; -1 when none.
int32_t FindExtra(const std::vector<std::string>& extras, const std::string& key)
{
    for (size_t i = 0; i < extras.size(); ++i)
    {
        const size_t eq = extras[i].find('=');
        if (eq != std::string::npos && eq > 0 && platform::SameText(std::string_view(extras[i]).substr(0, eq), key))
            return static_cast<int32_t>(i);
    }
    return -1;
}

} // namespace

bool JobFileInfo(const std::string& path, int64_t& size, platform::TDateTime& timeUtc)
{
    const platform::TFileInfo info = platform::QueryFileInfo(path);
    if (!info.exists || info.isDirectory)
    {
        size = -1;
        timeUtc = 0;
        return false;
    }
    size = info.size;
    timeUtc = framework::FileModifiedTime(path);
    return true;
}

int32_t TOrvoJob::AddImage(const std::string& path, const std::vector<std::string>& extras)
{
    const std::string full = platform::ExpandFileName(path);
    if (SourceDir.empty())
        SourceDir = platform::IncludeTrailingPathDelimiter(platform::ExtractFileDir(full));
    const std::string src = platform::IncludeTrailingPathDelimiter(platform::ExpandFileName(SourceDir));
    TOrvoJobImage image;
    // File names compare with case on Linux.
    image.File = full.compare(0, src.size(), src) == 0 ? full.substr(src.size()) : full;
    JobFileInfo(full, image.Size, image.TimeUtc);
    image.Extras = extras;
    Images.push_back(std::move(image));
    return static_cast<int32_t>(Images.size()) - 1;
}

std::string TOrvoJob::ImageFullPath(int32_t index) const
{
    const std::string& file = Images.at(size_t(index)).File;
    if (framework::IsAbsolutePath(file) || SourceDir.empty())
        return platform::ExpandFileName(file);
    return platform::ExpandFileName(SourceDir + file);
}

std::string TOrvoJob::GetImageExtra(int32_t index, const std::string& key) const
{
    const auto& extras = Images.at(size_t(index)).Extras;
    const int32_t i = FindExtra(extras, key);
    return i < 0 ? std::string() : extras[size_t(i)].substr(extras[size_t(i)].find('=') + 1);
}

void TOrvoJob::SetImageExtra(int32_t index, const std::string& key, const std::string& value)
{
    auto& extras = Images.at(size_t(index)).Extras;
    const int32_t i = FindExtra(extras, key);
    if (i >= 0)
    {
        if (value.empty())
            extras.erase(extras.begin() + i);
        else
            extras[size_t(i)] = key + "=" + value;
    }
    else if (!value.empty())
        extras.push_back(key + "=" + value);
}

TOrvoSetSection& TOrvoJob::SetSection(const std::string& name)
{
    for (auto& s : SetSections)
    {
        if (platform::SameText(s.Name, name))
            return s;
    }
    SetSections.push_back({name, {}});
    return SetSections.back();
}

} // namespace suite

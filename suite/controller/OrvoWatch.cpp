/*
 * Lists a folder tree on request and tells which image files are new and no longer growing. Start
 * puts every file already there into Known. Each Poll lists the tree again through Scan, parks
 * unknown names with their size in Pending, and moves a name to Known as it reports it, so a later
 * poll passes over that name until Start or Reset clears the sets. Poll finds nothing unless Start
 * has succeeded. NaturalCompare orders the names of one poll.
 */
#include "suite/controller/OrvoWatch.h"

#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace suite
{

namespace
{

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

} // namespace

bool TOrvoFolderWatch::IsWatchedFile(const std::string& name)
{
    static const char* const kExtensions[] = {".fits", ".fit", ".fts",  ".png", ".tif",
                                              ".tiff", ".jpg", ".jpeg", ".bmp"};
    const std::string ext = platform::LowerCase(platform::ExtractFileExt(name));
    return std::any_of(std::begin(kExtensions), std::end(kExtensions), [&](const char* e) { return ext == e; });
}

// MaxDepth is a setting, not state, and keeps its value over a restart.
void TOrvoFolderWatch::Reset()
{
    Active = false;
    Known.clear();
    Pending.clear();
    Folder.clear();
}

void TOrvoFolderWatch::Scan(const std::string& folder, int32_t depth,
                            std::vector<std::pair<std::string, int64_t>>& files) const
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // An error ends the listing of this folder only; what was found before it stays in files.
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec))
    {
        const fs::directory_entry& entry = *it;
        std::error_code statError;
        // The entry's own type comes with the listing; only a link needs a look at its target
        // (links are followed, as a file search does; the depth limit ends a link loop).
        fs::file_type type = entry.symlink_status(statError).type();
        if (!statError && type == fs::file_type::symlink)
            type = entry.status(statError).type();
        if (statError)
            continue;
        if (type == fs::file_type::directory)
        {
            // The start folder is depth 0, so with MaxDepth 3 the file a/b/c/x.fits is found and
            // a/b/c/d/x.fits is not.
            if (depth < MaxDepth)
                Scan(folder + entry.path().filename().string() + "/", depth + 1, files);
        }
        else if (type == fs::file_type::regular)
        {
            const std::string name = entry.path().filename().string();
            if (!IsWatchedFile(name))
                continue;
            const uintmax_t size = entry.file_size(statError);
            if (!statError)
                files.emplace_back(folder + name, int64_t(size));
        }
    }
}

bool TOrvoFolderWatch::Start(const std::string& folder)
{
    Reset();
    if (folder.empty() || !platform::DirectoryExists(folder))
        return false;
    // Scan joins names straight onto this string, hence the trailing delimiter. Start and Poll
    // must scan from the same string, or the full names in Known would no longer match.
    Folder = platform::IncludeTrailingPathDelimiter(platform::ExpandFileName(folder));
    std::vector<std::pair<std::string, int64_t>> files;
    Scan(Folder, 0, files);
    for (const auto& file : files)
        Known.insert(file.first);
    Active = true;
    return true;
}

int32_t TOrvoFolderWatch::Poll(std::vector<std::string>& ready)
{
    ready.clear();
    if (!Active)
        return 0;
    std::vector<std::pair<std::string, int64_t>> files;
    Scan(Folder, 0, files);
    for (const auto& [name, size] : files)
    {
        if (Known.count(name))
            continue;
        const auto pending = Pending.find(name);
        // Sizes of 0, 4096, 8192 and 8192 in four polls are noted three times and reported at the
        // fourth. Without the test for size < 1, a file still empty at its second poll would count
        // as finished.
        const bool changing = pending == Pending.end() || pending->second != size || size < 1;
        if (changing)
        {
            Pending[name] = size;
            continue;
        }
        ready.push_back(name);
        Pending.erase(pending);
        Known.insert(name);
    }
    std::sort(ready.begin(), ready.end(),
              [](const std::string& a, const std::string& b) { return NaturalCompare(a, b) < 0; });
    return int32_t(ready.size());
}

int TOrvoFolderWatch::NaturalCompare(const std::string& a, const std::string& b)
{
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size())
    {
        if (IsDigit(a[i]) && IsDigit(b[j]))
        {
            // Each name has its own index, because runs of equal value can differ in length ("007"
            // and "7").
            size_t ie = i;
            while (ie < a.size() && IsDigit(a[ie]))
                ++ie;
            size_t je = j;
            while (je < b.size() && IsDigit(b[je]))
                ++je;
            // Leading zeros do not count, but a run keeps at least its last digit.
            size_t is = i;
            while (is + 1 < ie && a[is] == '0')
                ++is;
            size_t js = j;
            while (js + 1 < je && b[js] == '0')
                ++js;
            // Without leading zeros the longer run is the larger number: in frame_2 and frame_10
            // the runs have 1 and 2 digits, so frame_2 comes first. No run is turned into an
            // integer, so long ones cannot overflow.
            if (ie - is != je - js)
                return ie - is < je - js ? -1 : 1;
            for (; is < ie; ++is, ++js)
                if (a[is] != b[js])
                    return a[is] < b[js] ? -1 : 1;
            i = ie;
            j = je;
            continue;
        }
        const char ca = Upper(a[i]);
        const char cb = Upper(b[j]);
        if (ca != cb)
            return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb) ? -1 : 1;
        ++i;
        ++j;
    }
    const size_t restA = a.size() - i;
    const size_t restB = b.size() - j;
    if (restA != restB)
        return restA < restB ? -1 : 1;
    // Names that differ only in case or leading zeros get a fixed order here ("f01" before "f1");
    // 0 is left for identical strings.
    const int exact = a.compare(b);
    return exact < 0 ? -1 : (exact > 0 ? 1 : 0);
}

} // namespace suite

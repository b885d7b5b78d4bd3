#pragma once
// Notices image files that appear in a folder tree, such as the frames the camera program writes
// during a camera measurement. Polling only: each poll lists the tree again (down to MaxDepth
// levels of sub-folders) and compares it with what it has seen. A new file is reported once its
// size, above 0, has stayed the same between two polls; files present at Start are never
// reported. Names are compared with case (two files "A.fits" and "a.fits" are two files here).
// The caller decides how often to poll (the controller: every 500 ms from its GUI thread).

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace suite
{

class TOrvoFolderWatch
{
public:
    std::string Folder; // full path with a trailing delimiter; '' when not started
    bool Active = false;
    std::set<std::string> Known;            // full names of the files seen or reported
    std::map<std::string, int64_t> Pending; // new files not yet reported, with the size last seen
    int32_t MaxDepth = 3;

    void Reset();
    // False when the folder is empty or does not exist.
    bool Start(const std::string& folder);
    // Fills `ready` (cleared first) with the files that became ready, in natural order; their
    // number. A folder that cannot be listed gives 0 and the watch stays active.
    int32_t Poll(std::vector<std::string>& ready);

    // Natural order of file names: digit runs by value, other characters without ASCII case.
    static int NaturalCompare(const std::string& a, const std::string& b);
    // True for the watched extensions (".fits", ".fit", ".fts", ".png", ".tif", ".tiff", ".jpg",
    // ".jpeg", ".bmp" in any case).
    static bool IsWatchedFile(const std::string& name);

private:
    void Scan(const std::string& folder, int32_t depth, std::vector<std::pair<std::string, int64_t>>& files) const;
};

} // namespace suite

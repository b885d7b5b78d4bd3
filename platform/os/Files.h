#pragma once
// File-system operations that the class library does not have.

#include <cstdint>
#include <string>

namespace platform
{

struct TFileInfo
{
    bool exists = false;
    bool isDirectory = false;
    int64_t size = 0;
    int64_t mtimeSeconds = 0;     // last modification, seconds since 1970-01-01 UTC
    int32_t mtimeNanoseconds = 0; // with nanoseconds, so a rewrite within a second still shows
};

// stat() of a name, following links.
TFileInfo QueryFileInfo(const std::string& name);

// Renames source over target (replacing it) and makes the result durable: the source's data is
// flushed before the rename and the target folder afterwards. False on any failure; the source
// is then left where it was.
bool MoveFileReplace(const std::string& source, const std::string& target);

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& name, std::string& content);
// Writes a whole file directly (truncating it); false on any failure.
bool WriteWholeFile(const std::string& name, const std::string& content);

// Creates a new empty file with a unique name made from `pattern`, whose last six characters
// must be "XXXXXX" (mkstemp), and returns that name; empty on failure, errno then telling why.
// The file gets the permissions of an ordinary new file (0666 less the file-creation mask), as it
// is meant to be filled and then moved over a file under its final name.
std::string CreateUniqueFile(const std::string& pattern);

} // namespace platform

#pragma once
// File-system operations that the class library does not have.

#include <cstddef>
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
// flushed before the rename and the target folder afterwards. False on any failure, a failed
// flush of the folder included (the rename has then happened but may not survive a crash); the
// source is left where it was when the rename itself failed.
bool MoveFileReplace(const std::string& source, const std::string& target);

// A file written in full beside its target and then put in its place, so that a full disk, a
// crash or a kill in the middle of the write leaves either the old file or the complete new one,
// never anything between. The data goes into an unnamed file in the target's folder (O_TMPFILE;
// a unique name beside the target where the file system lacks it), which gets a name only when
// it is complete. A named temporary ("target.XXXXXXXX.tmp") is locked by its writer; one that a
// killed writer left is removed by the next write of the same target. The new file takes the
// permissions of the file it replaces, or those of an ordinary new file. A target that is a
// symbolic link stays one: the link is followed once, when the writer is made, and the file it
// points to is replaced (or created); a chain of links that loops fails with its reason. Two
// writers of one target never disturb each other: the later rename wins, and each writer that
// reports success put its complete file in place.
class TDurableFile
{
public:
    explicit TDurableFile(std::string target);
    // Without Commit() the new data is discarded and the target stays as it was.
    ~TDurableFile();
    TDurableFile(const TDurableFile&) = delete;
    TDurableFile& operator=(const TDurableFile&) = delete;

    // False when the file could not be created; Error() says why.
    bool IsOpen() const { return fd_ >= 0; }
    // The open descriptor, for writers that need one (-1 when not open).
    int Descriptor() const { return fd_; }
    // Appends bytes; false (and Error()) when they could not all be written.
    bool Write(const void* data, size_t size);
    bool Write(const std::string& data) { return Write(data.data(), data.size()); }
    // Flushes the data to the disk, puts the file in the target's place and flushes the folder.
    // False with Error() on any failure, the target then unchanged. Once only.
    bool Commit();
    // "cannot write NAME: reason", naming the target.
    const std::string& Error() const { return error_; }

private:
    bool Fail(const char* what);
    void Discard();

    std::string target_;   // as given, for the error texts
    std::string path_;     // the target with its links followed: the name replaced
    std::string tempName_; // set when the fallback named the file at once
    std::string error_;
    int fd_ = -1;
};

// A recording written under its own name as the data comes, for long captures that must keep
// what was written when the writer dies: a crash, a kill or a power cut leaves the file with
// everything up to the last Flush() (and usually more). The writer may patch bytes already
// written (WriteAt), such as a header's count, after a Flush() has put the data it counts on
// the disk. Creating replaces a file of the same name; the folder's entry is flushed at once.
class TRecordingFile
{
public:
    explicit TRecordingFile(std::string name);
    // Closes without flushing; what was written stays.
    ~TRecordingFile();
    TRecordingFile(const TRecordingFile&) = delete;
    TRecordingFile& operator=(const TRecordingFile&) = delete;

    // False when the file could not be created; Error() says why.
    bool IsOpen() const { return fd_ >= 0; }
    // Appends at the end of what Write() wrote; false (and Error()) when not all was written.
    bool Write(const void* data, size_t size);
    // Writes at `offset` without moving the end that Write() appends at.
    bool WriteAt(const void* data, size_t size, int64_t offset);
    // Cuts (or extends) the file to `size` and appends there from now on.
    bool Truncate(int64_t size);
    // The data written so far on the disk (fdatasync).
    bool Flush();
    // Flushes data and metadata and closes. False with Error() on any failure. Once only.
    bool Close();
    int64_t End() const { return end_; }
    // "cannot write NAME: reason".
    const std::string& Error() const { return error_; }

private:
    bool Fail();

    std::string name_;
    std::string error_;
    int fd_ = -1;
    int64_t end_ = 0;
};

// Removes the temporaries of `target` ("target.XXXXXXXX.tmp") that killed writers of TDurableFile
// left: those whose lock nobody holds. One still being written stays.
void RemoveStaleTemporaries(const std::string& target);

// Replaces `target` with `content` through TDurableFile. False on failure, with the error text
// in `error` when given; the old file is then intact.
bool ReplaceFileContents(const std::string& target, const std::string& content, std::string* error = nullptr);

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& name, std::string& content);
// Writes a whole file directly (truncating it); false on any failure. For scratch files only:
// user files go through TDurableFile.
bool WriteWholeFile(const std::string& name, const std::string& content);

// Creates a new empty file with a unique name made from `pattern`, whose last six characters
// must be "XXXXXX" (mkstemp), and returns that name; empty on failure, errno then telling why.
// The file gets the permissions of an ordinary new file (0666 less the file-creation mask), as it
// is meant to be filled and then moved over a file under its final name.
std::string CreateUniqueFile(const std::string& pattern);

// Creates a new folder with a unique name made from `pattern`, whose last six characters must be
// "XXXXXX" (mkdtemp), readable and writable by its owner only (mode 0700), and returns that
// name; empty on failure, errno then telling why. For private scratch folders that no other user
// may read or plant files in.
std::string CreateUniqueFolder(const std::string& pattern);
} // namespace platform

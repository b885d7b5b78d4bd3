/*
 * Decodes a camera RAW file in a separate helper process, so that a crash or hang there comes back
 * as an error message. DecodeInHelper finds the helper, creates a reply file, spawns the child,
 * waits and reads the reply. ParseRequest and WriteReply are the counterparts: one turns the
 * request word back into the enum, the other writes the reply that ReadReply parses. TReplyWriter
 * and TReplyReader share an untagged byte layout, so a field added to one must be added to the
 * other at the same place.
 */
#include "framework/image/RawDecoderProcess.h"

#include "framework/image/OrvoPictureLimit.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Paths.h"
#include "platform/os/Files.h"
#include "platform/os/Process.h"
#include "platform/os/System.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>

namespace framework::rawdecoder
{
namespace
{

// Eight bytes without a terminating zero, so it is written and compared by size and must not be
// used as a C string.
constexpr char kMagic[8] = {'O', 'R', 'V', 'O', 'R', 'A', 'W', '1'};
constexpr int kDefaultTimeoutMs = 120000; // a 100-megapixel file decodes in a few seconds
// Upper bound for one plane in a reply; at 8 bytes per double this is 4 GB in memory.
constexpr int64_t kMaxPlaneSamples = 500000000;
const char* const kHelperName = "orvo_raw_decoder";

// The test hook; set before any RAW file is read, never while one is.
std::string gHelperPath;
int gTimeoutMs = kDefaultTimeoutMs;

// The one spelling of each request, used for the child's argument and by ParseRequest, so the two
// cannot drift apart.
const char* RequestName(TRawRequest request)
{
    switch (request)
    {
    case TRawRequest::Exposure:
        return "exposure";
    case TRawRequest::Header:
        return "header";
    case TRawRequest::Decode:
        break;
    }
    return "decode";
}

} // namespace

bool ParseRequest(const std::string& text, TRawRequest& request)
{
    // A new request must be added to this list as well as to RequestName; unknown text leaves the
    // output untouched.
    for (TRawRequest r : {TRawRequest::Exposure, TRawRequest::Header, TRawRequest::Decode})
        if (text == RequestName(r))
        {
            request = r;
            return true;
        }
    return false;
}

namespace
{

// ---- the reply: host byte order, both ends are this build ----

class TReplyWriter
{
public:
    explicit TReplyWriter(const std::string& file) : out_(file, std::ios::binary | std::ios::trunc) {}
    void Bytes(const void* data, size_t size) { out_.write(static_cast<const char*>(data), std::streamsize(size)); }
    // Writes the object's raw bytes, so T must be trivially copyable and its static type fixes the
    // width in the file; hence the explicit casts at the calls.
    template <typename T> void Value(T v) { Bytes(&v, sizeof v); }
    void Text(const std::string& s)
    {
        Value(uint32_t(s.size()));
        Bytes(s.data(), s.size());
    }
    // 16-bit words when every sample is one (LibRaw's own data), doubles otherwise.
    void Plane(const TDoubleImage& plane)
    {
        const size_t count = size_t(plane.Width()) * size_t(plane.Height());
        const double* d = count ? &plane[0][0] : nullptr;
        bool words = true;
        // The range test must come before the cast, because converting an out-of-range double to
        // uint16_t is undefined; NaN fails it too. A single 12.5 becomes 12, compares unequal and
        // turns the whole plane to doubles.
        for (size_t i = 0; i < count && words; ++i)
            words = d[i] >= 0 && d[i] <= 65535 && d[i] == double(uint16_t(d[i]));
        Value(uint8_t(words ? 1 : 2));
        Value(int32_t(plane.Height()));
        Value(int32_t(plane.Width()));
        if (!words)
        {
            Bytes(d, count * sizeof(double));
            return;
        }
        std::vector<uint16_t> row(size_t(plane.Width()));
        for (int32_t y = 0; y < plane.Height(); ++y)
        {
            for (int32_t x = 0; x < plane.Width(); ++x)
                row[size_t(x)] = uint16_t(plane[y][x]);
            Bytes(row.data(), row.size() * 2);
        }
    }
    // Closing flushes the buffer, and stream errors stick, so this one result covers every earlier
    // write.
    bool Close()
    {
        out_.close();
        return bool(out_);
    }

private:
    std::ofstream out_;
};

class TReplyReader
{
public:
    // Keeps a reference only; the string must outlive the reader.
    explicit TReplyReader(const std::string& bytes) : s_(bytes) {}
    bool Ok() const { return ok_; }
    bool Bytes(void* data, size_t size)
    {
        // pos_ never passes the size, so the subtraction cannot wrap. Once ok_ is false every
        // later read fails, which lets callers check once at the end.
        if (!ok_ || s_.size() - pos_ < size)
            return ok_ = false;
        std::memcpy(data, s_.data() + pos_, size);
        pos_ += size;
        return true;
    }
    template <typename T> T Value()
    {
        // Zero-initialised, so a failed read yields 0 instead of garbage.
        T v{};
        Bytes(&v, sizeof v);
        return v;
    }
    std::string Text()
    {
        const uint32_t n = Value<uint32_t>();
        if (!ok_ || s_.size() - pos_ < n)
        {
            ok_ = false;
            return {};
        }
        pos_ += n;
        return s_.substr(pos_ - n, n);
    }
    TDoubleImage Plane()
    {
        const uint8_t kind = Value<uint8_t>();
        const int32_t h = Value<int32_t>(), w = Value<int32_t>();
        const size_t sample = kind == 1 ? 2 : 8;
        // Checked before anything is allocated. Dividing the remaining bytes avoids overflow: a
        // 1000 x 1000 plane of words with 1999999 bytes left gives 999999 samples, one too few,
        // and is refused.
        if (!ok_ || (kind != 1 && kind != 2) || h < 0 || w < 0 || int64_t(h) * w > kMaxPlaneSamples ||
            (s_.size() - pos_) / sample < size_t(h) * size_t(w))
        {
            ok_ = false;
            return {};
        }
        if (h == 0 || w == 0)
            return {};
        TDoubleImage plane(h, w);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                plane[y][x] = kind == 1 ? double(Value<uint16_t>()) : Value<double>();
        return plane;
    }

private:
    const std::string& s_;
    size_t pos_ = 0;
    bool ok_ = true;
};

} // namespace

bool WriteReply(const std::string& file, bool ok, const std::string& err, const TOrvoCameraRaw& raw)
{
    TReplyWriter w(file);
    w.Bytes(kMagic, sizeof kMagic);
    w.Value(uint8_t(ok));
    w.Text(err);
    w.Value(uint8_t(raw.IsBayer));
    w.Text(raw.Pattern);
    w.Value(raw.WhiteLevel);
    w.Value(raw.Exposure);
    w.Value(raw.Iso);
    w.Text(raw.Camera);
    w.Value(raw.Width);
    w.Value(raw.Height);
    for (const TDoubleImage* plane : {&raw.Mosaic, &raw.Red, &raw.Green, &raw.Blue})
        w.Plane(*plane);
    return w.Close();
}

namespace
{

// The return value says whether the reply was complete; ok is the helper's own verdict. On false,
// raw may be partly filled and the caller must reset it.
bool ReadReply(const std::string& file, bool& ok, std::string& err, TOrvoCameraRaw& raw)
{
    std::string bytes;
    if (!platform::ReadWholeFile(file, bytes))
        return false;
    TReplyReader r(bytes);
    char magic[sizeof kMagic];
    if (!r.Bytes(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0)
        return false;
    ok = r.Value<uint8_t>() != 0;
    err = r.Text();
    raw.IsBayer = r.Value<uint8_t>() != 0;
    raw.Pattern = r.Text();
    raw.WhiteLevel = r.Value<double>();
    raw.Exposure = r.Value<double>();
    raw.Iso = r.Value<double>();
    raw.Camera = r.Text();
    raw.Width = r.Value<int32_t>();
    raw.Height = r.Value<int32_t>();
    for (TDoubleImage* plane : {&raw.Mosaic, &raw.Red, &raw.Green, &raw.Blue})
        *plane = r.Plane();
    return r.Ok();
}

// ---- the parent's side ----

std::vector<std::string> HelperCandidates()
{
    // An override is the only candidate, so a wrong path gives an error instead of falling back to
    // the installed helper.
    if (!gHelperPath.empty())
        return {gHelperPath};
    const std::string dir = ProgramDir();
    return {dir + kHelperName, dir + "../bin/" + kHelperName};
}

// A unique file for the reply in the user's own runtime folder (the configuration folder when
// there is none), never a fixed name in a shared folder.
std::string CreateReplyFile()
{
    std::string base;
    if (const auto runtime = platform::GetEnv("XDG_RUNTIME_DIR");
        runtime && platform::QueryFileInfo(*runtime).isDirectory)
        base = platform::IncludeTrailingPathDelimiter(*runtime);
    else
    {
        base = ConfigDir();
        std::error_code ec;
        std::filesystem::create_directories(base, ec);
    }
    return platform::CreateUniqueFile(base + "orvo-raw-XXXXXX");
}

std::string FileOf(const std::string& fileName)
{
    return platform::ExtractFileName(fileName);
}

} // namespace

bool DecodeInHelper(TRawRequest request, const std::string& fileName, const std::string& libraryPath,
                    TOrvoCameraRaw& raw, std::string& err)
{
    raw = TOrvoCameraRaw{};
    err.clear();
    const std::vector<std::string> candidates = HelperCandidates();
    std::string helper;
    for (const std::string& c : candidates)
        if (platform::QueryFileInfo(c).exists && !platform::QueryFileInfo(c).isDirectory)
        {
            helper = c;
            break;
        }
    if (helper.empty())
    {
        err = "the RAW decoder " + std::string(kHelperName) + " was not found (" + candidates.front() + ")";
        return false;
    }
    const std::string reply = CreateReplyFile();
    if (reply.empty())
    {
        err = "cannot create the RAW decoder's reply file: " + std::string(std::strerror(errno));
        return false;
    }
    // Deletes the reply file on every return path. Declared before child, it is destroyed after
    // it.
    struct TRemove
    {
        const std::string& name;
        ~TRemove() { std::remove(name.c_str()); }
    } remove{reply};

    std::string startError;
    // The helper refuses a picture above this process's limit from its header, before it unpacks.
    auto child = platform::TChildProcess::Spawn(
        helper, {RequestName(request), fileName, libraryPath, reply, std::to_string(AnalysisPictureLimit())}, "",
        startError);
    if (!child)
    {
        err = "cannot start the RAW decoder: " + startError;
        return false;
    }
    // After a timeout the child is killed, then given up to 5 seconds to end before the function
    // returns.
    if (!child->WaitForEnd(gTimeoutMs))
    {
        child->Kill();
        child->WaitForEnd(5000);
        err = "the RAW decoder did not finish " + FileOf(fileName) + " in time (" + std::to_string(gTimeoutMs) + " ms)";
        return false;
    }
    const int32_t code = child->ExitCode();
    bool ok = false;
    std::string helperError;
    // Exit code 0 is not enough; the reply must also parse. A decode that failed cleanly arrives
    // here with ok false and its own message.
    if (code == 0 && ReadReply(reply, ok, helperError, raw))
    {
        err = helperError;
        return ok;
    }
    // Drops whatever a truncated reply left behind.
    raw = TOrvoCameraRaw{};
    // Codes above 128 are read as 128 plus the signal number: 139 is reported as signal 11.
    if (code > 128)
        err = "the RAW decoder crashed on " + FileOf(fileName) + " (signal " + std::to_string(code - 128) + ")";
    else
        err = "the RAW decoder gave no result for " + FileOf(fileName) + " (exit code " + std::to_string(code) + ")";
    return false;
}

// An empty path restores both defaults and ignores timeoutMs.
void SetRawDecoderHelper(const std::string& path, int timeoutMs)
{
    gHelperPath = path;
    gTimeoutMs = path.empty() ? kDefaultTimeoutMs : timeoutMs;
}

} // namespace framework::rawdecoder

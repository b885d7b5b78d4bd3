/*
 * Opens a picture or a recording and hands out its frames by index as 16-bit samples. The
 * extension picks the path: single pictures are decoded once and kept, SER and uncompressed AVI
 * are read by position from the open file, and other video, including compressed AVI, goes through
 * FFmpeg. Opening settles size, planes, frame count, palette and row layout, and every later read
 * relies on them. Uncompressed AVI and decoded video both fill one shared buffer that a common
 * conversion turns into a frame, so a reader must not serve two threads at once. What it cannot
 * read is reported by exceptions.
 */
#include "capture/stacking/uMediaReader.h"

#include "capture/core/uTxtCore.h"
#include "capture/devices/uFitsReader.h"
#include "framework/image/OrvoImageLoad.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/media/uMFVideo.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace capture
{

namespace umediareader
{
// English texts of the reader, in the translation table like every other unit's.
TResourceString rsunknownfiletype{"umediareader.rsunknownfiletype", "unknown file type"};
// Ends in a space because the extension is appended to it; the next text takes a file name or
// message in the same way.
TResourceString rsunknownimageformat{"umediareader.rsunknownimageformat", "unknown image format "};
TResourceString rsimagecannotberead{"umediareader.rsimagecannotberead", "image cannot be read: "};
TResourceString rsemptyimage{"umediareader.rsemptyimage", "empty image"};
// The values are passed as a list in the order of the placeholders, so a changed text must keep
// their number, order and kind.
TResourceString rsframeoutofrange{"umediareader.rsframeoutofrange", "frame %d out of range (%d)"};
TResourceString rssershort{"umediareader.rssershort", "SER: file is shorter than the header"};
TResourceString rsserinvalidheader{"umediareader.rsserinvalidheader", "SER: invalid header (%d × %d, %d bit)"};
TResourceString rssercolor{"umediareader.rssercolor", "SER: color format %d is not supported"};
TResourceString rssernoframe{"umediareader.rssernoframe", "SER: no frame"};
TResourceString rsavishort{"umediareader.rsavishort", "AVI: file is too short"};
TResourceString rsavinotriff{"umediareader.rsavinotriff", "AVI: not a RIFF AVI file"};
TResourceString rsavinoformat{"umediareader.rsavinoformat", "AVI: video stream description is missing"};
TResourceString rsavibits{"umediareader.rsavibits", "AVI: %d bits per pixel are not supported"};
TResourceString rsaviinvalidsize{"umediareader.rsaviinvalidsize", "AVI: invalid size"};
TResourceString rsavinoframe{"umediareader.rsavinoframe", "AVI: no frame"};
TResourceString rsaviframeshort{"umediareader.rsaviframeshort", "AVI: frame %d is shorter (%d B, expected %d B)"};
TResourceString rsavinodecoder{"umediareader.rsavinodecoder",
                               "AVI with compression \"%s\" is not supported – no decoder in the system (FFmpeg)"};
TResourceString rsavicompression{"umediareader.rsavicompression", "AVI with compression \"%s\": %s"};

// Holds pointers, so a text replaced through the table is the one the reader uses from then on. A
// new text must be added here to be reachable this way.
const std::vector<TResourceString*>& Table()
{
    static const std::vector<TResourceString*> table = {
        &rsunknownfiletype, &rsunknownimageformat, &rsimagecannotberead, &rsemptyimage,     &rsframeoutofrange,
        &rssershort,        &rsserinvalidheader,   &rssercolor,          &rssernoframe,     &rsavishort,
        &rsavinotriff,      &rsavinoformat,        &rsavibits,           &rsaviinvalidsize, &rsavinoframe,
        &rsaviframeshort,   &rsavinodecoder,       &rsavicompression};
    return table;
}
} // namespace umediareader

using namespace umediareader;

namespace
{

// The frames of a SER file follow directly after these bytes.
constexpr int64_t kSerHeader = 178;
// RIFF AVI files nest three or four levels (RIFF, LIST hdrl, LIST strl, LIST rec); deeper lists
// are damage, and a walk into them would only exhaust the stack.
constexpr int32_t kMaxRiffDepth = 16;
// A bitmap info header and at most 256 palette entries: all of a video format that is used.
constexpr int64_t kMaxAviFormat = 40 + 256 * 4;

// Declared as not returning, so a switch case may end in it without a break and checked values can
// be used right after the test.
[[noreturn]] void Fail(const std::string& text)
{
    throw platform::Exception(text);
}

// Put together byte by byte, so neither the alignment nor the byte order of the host matters: 10
// 27 00 00 gives 10000. The shifts are done unsigned, as a high byte above 127 would not fit a
// signed one.
int32_t Int32At(const uint8_t* p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

uint32_t UInt32At(const uint8_t* p)
{
    return uint32_t(Int32At(p));
}

// The low half must be unsigned: widened as a signed number, FF FF FF FF would fill the high half
// with ones.
int64_t Int64At(const uint8_t* p)
{
    return int64_t(uint64_t(UInt32At(p)) | uint64_t(UInt32At(p + 4)) << 32);
}

// Needs four readable bytes at p; case and trailing spaces count.
bool CodeIs(const uint8_t* p, const char* code)
{
    return std::memcmp(p, code, 4) == 0;
}

// The extension without its dot, at most 10 characters, upper-cased, with the usual short forms.
std::string FormatWord(const std::string& fileName)
{
    std::string ext = platform::ExtractFileExt(fileName);
    if (!ext.empty() && ext[0] == '.')
        ext.erase(0, 1);
    std::string word = platform::UpperCase(ext.substr(0, 10));
    if (word == "JPEG")
        return "JPG";
    if (word == "TIFF")
        return "TIF";
    if (word == "FIT" || word == "FTS")
        return "FITS";
    return word;
}

// Keeps the dot, unlike FormatWord.
std::string LowerExt(const std::string& fileName)
{
    return platform::LowerCase(platform::ExtractFileExt(fileName));
}

} // namespace

// The open file of a SER or RIFF AVI reader: read-only, positioned reads with 64-bit offsets.
class TMediaReader::TFile
{
public:
    explicit TFile(const std::string& name)
    {
        fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0)
            Fail(rsimagecannotberead.Text + name + ": " + std::strerror(errno));
        struct stat st
        {
        };
        // A destructor does not run when its constructor throws, so the descriptor is closed by
        // hand before Fail. Folders and devices are refused because the readers rely on a fixed
        // size.
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
        {
            ::close(fd_);
            Fail(rsimagecannotberead.Text + name + ": not a regular file");
        }
        size_ = int64_t(st.st_size);
    }
    ~TFile() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    TFile(const TFile&) = delete;
    TFile& operator=(const TFile&) = delete;

    int64_t Size() const { return size_; }
    // True when all `count` bytes at `pos` were read.
    bool ReadAt(int64_t pos, void* data, int64_t count) const
    {
        auto* p = static_cast<uint8_t*>(data);
        while (count > 0)
        {
            // One call may deliver less than asked, so the loop goes on until all is read. Pieces
            // of at most 1 GiB stay below the limit of a single read in Linux. pread leaves the
            // file offset alone, which lets the method be const.
            const ssize_t n = ::pread(fd_, p, size_t(std::min<int64_t>(count, 1 << 30)), off_t(pos));
            if (n < 0 && errno == EINTR)
                continue;
            // 0 means the end of the file: a range that reaches past it fails as a whole, though
            // part of the data may already be written.
            if (n <= 0)
                return false;
            p += n;
            pos += n;
            count -= n;
        }
        return true;
    }

private:
    int fd_ = -1;
    int64_t size_ = 0;
};

// ---- unit functions ----------------------------------------------------------------------------

TMediaKind MediaKindOf(const std::string& fileName)
{
    // Decides by the name alone; the content is first looked at when the file is opened. XISF and
    // raw files share the kind of FITS because LoadImageFrame loads them all.
    const std::string ext = LowerExt(fileName);
    if (ext == ".fits" || ext == ".fit" || ext == ".fts" || IsXisfOrRaw(fileName))
        return TMediaKind::mkFits;
    if (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".bmp" || ext == ".tif" || ext == ".tiff")
        return TMediaKind::mkImage;
    if (ext == ".ser")
        return TMediaKind::mkSer;
    if (ext == ".avi")
        return TMediaKind::mkAvi;
    if (ext == ".mp4" || ext == ".m4v" || ext == ".mov" || ext == ".mkv" || ext == ".wmv")
        return TMediaKind::mkVideo;
    return TMediaKind::mkUnknown;
}

std::string MediaFileFilter()
{
    // Labels and pattern lists alternate, split by bars. The patterns must follow the extensions
    // of MediaKindOf, or the dialog hides files the reader can open.
    return "Images and video (FITS, PNG, JPG, BMP, TIFF, SER, AVI, MP4, MOV, MKV, WMV)|" + RawImageExtensions() +
           ";*.fits;*.fit;*.fts;*.png;*.jpg;*.jpeg;*.bmp;*.tif;*.tiff;*.ser;*.avi;*.mp4;*.m4v;*.mov;*.mkv;*.wmv|All "
           "files|*.*";
}

// Appends to the list without clearing it: first the sorted files of this folder, then each
// subfolder in turn, so "b.ser" comes before "a/x.ser". accept gets the bare name without its
// folder. The folder handle is closed before the descent, so deep trees do not use up descriptors.
void CollectFolderFiles(const std::string& folder, std::vector<std::string>& list,
                        const std::function<bool(const std::string&)>& accept)
{
    const std::string base = platform::IncludeTrailingPathDelimiter(folder);
    std::vector<std::string> files, folders;
    DIR* dir = ::opendir(base.c_str());
    // A folder that cannot be opened is passed over without an error, so one locked subfolder does
    // not end the whole collection.
    if (dir == nullptr)
        return;
    while (const dirent* e = ::readdir(dir))
    {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        // lstat: a link to a folder is not entered (a link to an ancestor would never end);
        // a link to a file is listed like the file.
        struct stat st
        {
        };
        if (::lstat((base + name).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            folders.push_back(name);
        else if (accept(name) && (S_ISREG(st.st_mode) || platform::FileExists(base + name)))
            files.push_back(name);
    }
    ::closedir(dir);
    // The class library's list sort ignores letter case; names equal but for case keep a fixed order.
    auto byText = [](const std::string& a, const std::string& b)
    {
        const int c = platform::CompareText(a, b);
        return c != 0 ? c < 0 : a < b;
    };
    std::sort(files.begin(), files.end(), byText);
    std::sort(folders.begin(), folders.end(), byText);
    for (const auto& f : files)
        list.push_back(base + f);
    for (const auto& d : folders)
        CollectFolderFiles(base + d, list, accept);
}

void CollectMediaFiles(const std::string& folder, std::vector<std::string>& list)
{
    CollectFolderFiles(folder, list,
                       [](const std::string& name) { return MediaKindOf(name) != TMediaKind::mkUnknown; });
}

// Callers reuse frames, so whatever the last picture left must go before new values are set; it
// therefore runs before the loaders fill in their own. Size and pixels are not touched.
void ResetFrameInfo(TQVFrame& frame)
{
    frame.MaxValue = 65535;
    frame.SensorType = TSensorType::stMono;
    frame.BayerOffsetX = 0;
    frame.BayerOffsetY = 0;
    frame.BinX = 1;
    frame.BinY = 1;
    frame.StartX = 0;
    frame.StartY = 0;
    frame.Exposure = 0;
    frame.Gain = 0;
    frame.Offset = 0;
    // NaN marks an unknown temperature, since 0 is a valid reading.
    frame.Temperature = std::nan("");
    frame.DateObs = 0;
    frame.FrameNumber = 0;
    frame.StartTick = 0;
    frame.ExtraCards.clear();
}

void LoadPicture(const std::string& fileName, TQVFrame& frame)
{
    std::string ext = LowerExt(fileName);
    // The same list as for mkImage in MediaKindOf; a format added there must be added here as
    // well.
    if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".bmp" && ext != ".tif" && ext != ".tiff")
        Fail(rsunknownimageformat.Text + platform::ExtractFileExt(fileName));
    // The framework's raster loader decodes (palettes resolved) and tells grey and 8-bit pictures
    // apart by the same rules: every pixel red = green = blue, every value a multiple of 257.
    framework::TOrvoRawImage img;
    std::string msg;
    if (!framework::LoadRasterImage(fileName, ext, img, msg))
    {
        // The loader's message may already begin with the file name; that part is cut so the text
        // of Fail does not introduce the error twice.
        const std::string prefix = "Cannot read " + platform::ExtractFileName(fileName) + ": ";
        if (msg.rfind(prefix, 0) == 0)
            msg.erase(0, prefix.size());
        Fail(rsimagecannotberead.Text + msg);
    }
    const int32_t w = img.Red.Width(), h = img.Red.Height();
    if (w < 1 || h < 1)
        Fail(rsemptyimage.Text);
    const bool grey = !img.IsColour;
    frame.SetSize(w, h, grey ? 1 : 3);
    ResetFrameInfo(frame);
    frame.SensorType = grey ? TSensorType::stMono : TSensorType::stColor;
    // The loader reports 255 for 8-bit pictures; any other level is treated as the full 16-bit
    // range.
    frame.MaxValue = img.SaturationLevel == 255 ? 255 : 65535;
    uint16_t* out = frame.Pixels.data();
    const size_t n = size_t(w) * size_t(h);
    const double* r = img.Red.Data();
    if (grey)
    {
        for (size_t i = 0; i < n; ++i)
            out[i] = uint16_t(r[i]);
        return;
    }
    const double* g = img.Green.Data();
    const double* b = img.Blue.Data();
    // The loader keeps one array for each colour, the frame stores them interleaved: the pixel at
    // index 2 fills samples 6, 7 and 8.
    for (size_t i = 0; i < n; ++i)
    {
        out[3 * i] = uint16_t(r[i]);
        out[3 * i + 1] = uint16_t(g[i]);
        out[3 * i + 2] = uint16_t(b[i]);
    }
}

// ---- opening -----------------------------------------------------------------------------------

TMediaReader::TMediaReader(const std::string& fileName) : FFileName(fileName), FKind(MediaKindOf(fileName))
{
    // Comes before any opening, because OpenAvi replaces only the entries the file brings.
    ResetPalette();
    switch (FKind)
    {
    case TMediaKind::mkUnknown:
        Fail(rsunknownfiletype.Text);
    case TMediaKind::mkFits:
    case TMediaKind::mkImage:
        OpenSingle();
        break;
    case TMediaKind::mkSer:
        OpenSer();
        break;
    case TMediaKind::mkAvi:
        OpenAvi();
        break;
    case TMediaKind::mkVideo:
        OpenVideo(0);
        FDescription = platform::Format("%s %s (FFmpeg)%s",
                                        {FormatWord(FFileName), FVideo->SubtypeName(), FIsGrey ? " grey" : ""});
        break;
    }
}

// Defined here and not in the header because destroying the stream pointer needs the complete
// TFile, which is defined in this file.
TMediaReader::~TMediaReader() = default;

// A grey ramp: index 7 gives 7, 7, 7, so 8-bit data without a palette passes through unchanged.
void TMediaReader::ResetPalette()
{
    for (int i = 0; i < 256; ++i)
        FPalette[size_t(i)] = {uint8_t(i), uint8_t(i), uint8_t(i)};
}

// The picture is decoded once and kept; ReadFrame hands out copies of it.
void TMediaReader::OpenSingle()
{
    if (FKind == TMediaKind::mkFits)
        LoadImageFrame(FFileName, FImage);
    else
        LoadPicture(FFileName, FImage);
    FFrameCount = 1;
    FWidth = FImage.Width;
    FHeight = FImage.Height;
    FPlanes = FImage.Planes;
    // Judged by the highest value, not by the file format: 4095 counts as 16 bit, 255 as 8 bit.
    FDescription = FormatWord(FFileName) + (FImage.MaxValue >= 256 ? " 16 bit" : " 8 bit");
    if (FImage.Planes == 3)
        FDescription += " RGB";
    else if (FImage.IsBayer())
        FDescription += " Bayer";
}

void TMediaReader::OpenSer()
{
    FStream = std::make_unique<TFile>(FFileName);
    const int64_t size = FStream->Size();
    uint8_t h[kSerHeader];
    if (size < kSerHeader || !FStream->ReadAt(0, h, kSerHeader))
        Fail(rssershort.Text);
    // Fixed offsets in the header: colour at 18, width at 26, height at 30, depth at 34 and frame
    // count at 38, each a little-endian 32-bit number.
    FSerColor = Int32At(h + 18);
    const int32_t w = Int32At(h + 26), ht = Int32At(h + 30), depth = Int32At(h + 34);
    const int32_t count = Int32At(h + 38);
    const std::string invalid = platform::Format(rsserinvalidheader.Text, {w, ht, depth});
    if (w < 1 || ht < 1 || depth < 1 || depth > 16)
        Fail(invalid);
    std::string colour;
    switch (FSerColor)
    {
    case 0:
        colour = "mono";
        break;
    case 8:
        colour = "Bayer RGGB";
        break;
    case 9:
        colour = "Bayer GRBG";
        break;
    case 10:
        colour = "Bayer GBRG";
        break;
    case 11:
        colour = "Bayer BGGR";
        break;
    case 100:
        colour = "RGB";
        break;
    case 101:
        colour = "BGR";
        break;
    default:
        Fail(platform::Format(rssercolor.Text, {FSerColor}));
    }
    // The switch has let through only 0, 8 to 11, 100 and 101, so the comparison with 100 is
    // enough.
    FPlanes = FSerColor < 100 ? 1 : 3;
    // Depths from 9 to 16 take two bytes a sample: a 12-bit mono frame of 1920 × 1080 has 4147200
    // bytes.
    FSerBytes = depth <= 8 ? 1 : 2;
    FSerDepth = depth;
    const int64_t samples = int64_t(w) * ht * FPlanes;
    if (samples > TQVFrame::kMaxSamples)
        Fail(invalid);
    FSerFrameBytes = samples * FSerBytes;
    // 64-bit arithmetic: frame bytes x count exceeds 32 bits in any long recording.
    int64_t frames = count;
    // A cut recording promises more than it holds; the count is reduced to the whole frames
    // present. With 100 announced and room for 60 and a half, 60 remain.
    if (frames > 0 && size < kSerHeader + FSerFrameBytes * frames)
        frames = (size - kSerHeader) / FSerFrameBytes;
    // Catches a count of zero or below in the header as well as a file that ends inside its first
    // frame.
    if (frames <= 0)
        Fail(rssernoframe.Text);
    FFrameCount = int32_t(frames);
    FWidth = w;
    FHeight = ht;
    const int64_t trailer = kSerHeader + FSerFrameBytes * frames;
    // The times are optional: 8 bytes for each frame behind the last one. If they are missing or
    // cannot be read, FSerTimes stays empty and ReadSerFrame leaves the date at 0.
    if (size - trailer >= 8 * frames)
    {
        std::vector<uint8_t> bytes(size_t(8 * frames));
        if (FStream->ReadAt(trailer, bytes.data(), int64_t(bytes.size())))
        {
            FSerTimes.resize(size_t(frames));
            for (int64_t i = 0; i < frames; ++i)
                FSerTimes[size_t(i)] = Int64At(bytes.data() + 8 * i);
        }
    }
    FDescription = platform::Format("SER %d bit %s", {depth, colour});
}

// Collects what OpenAvi needs in one walk: the number of the first video stream, its format and
// the place of its frame chunks. The order in the file matters, as a format or frame is recognised
// only after the stream header has set videoStream_. The index of the file is not used.
void TMediaReader::WalkRiff(int64_t pos, int64_t end, int32_t depth, bool inMovi)
{
    if (depth > kMaxRiffDepth)
        return;
    uint8_t head[12];
    while (pos + 8 <= end)
    {
        if (!FStream->ReadAt(pos, head, 8))
            return;
        // Read as unsigned into 64 bits, so a chunk above 2 GB does not become negative and turn
        // the walk back.
        const int64_t size = UInt32At(head + 4);
        const int64_t bodyEnd = pos + 8 + size;
        // Chunks start at even offsets: a body of 5 bytes is followed by one byte of padding that
        // its size does not count.
        const int64_t next = bodyEnd + (size & 1);
        const bool isList = CodeIs(head, "LIST") || CodeIs(head, "RIFF");
        if (isList && size >= 4)
        {
            // The first four bytes of a list body are its type, which is why its chunks begin at
            // pos + 12.
            if (!FStream->ReadAt(pos + 8, head + 8, 4))
                return;
            // Counts the stream lists as they come, since the frame chunks name their stream by
            // this number.
            if (CodeIs(head + 8, "strl"))
                ++walkStream_;
            // A list that claims more than its parent holds (a cut recording) is read as far as it goes.
            WalkRiff(pos + 12, std::min(bodyEnd, end), depth + 1, inMovi || CodeIs(head + 8, "movi"));
        }
        else if (bodyEnd > end)
            return; // a chunk that leaves its parent: the rest is damage
        else if (CodeIs(head, "strh") && size >= 8)
        {
            uint8_t type[4];
            // Only the first stream of type "vids" is taken; later ones leave videoStream_ as it
            // is.
            if (FStream->ReadAt(pos + 8, type, 4) && CodeIs(type, "vids") && videoStream_ < 0)
                videoStream_ = walkStream_;
        }
        else if (CodeIs(head, "strf") && size >= 40 && videoStream_ >= 0 && walkStream_ == videoStream_ &&
                 aviFormat_.empty())
        {
            // The condition asks for at least 40 bytes, so OpenAvi can read the fixed fields
            // without further checks. Only the palette behind them may be shorter.
            aviFormat_.resize(size_t(std::min(size, kMaxAviFormat)));
            if (!FStream->ReadAt(pos + 8, aviFormat_.data(), int64_t(aviFormat_.size())))
                aviFormat_.clear();
        }
        else if (inMovi && videoStream_ >= 0 && videoStream_ <= 99 && head[0] == '0' + videoStream_ / 10 &&
                 head[1] == '0' + videoStream_ % 10 && head[2] == 'd' && (head[3] == 'b' || head[3] == 'c'))
        {
            // Chunk names begin with the stream number in two digits: "00db" or "00dc" for stream
            // 0, "12dc" for stream 12. The limit keeps the number of frames within the 32-bit
            // frame count.
            if (FChunkPos.size() < size_t(INT32_MAX))
            {
                FChunkPos.push_back(pos + 8);
                // Empty chunks are kept: they are dropped frames, and leaving them out would shift
                // the numbers of all later frames.
                FChunkSize.push_back(int32_t(std::min<int64_t>(size, INT32_MAX)));
            }
        }
        // Also ends the walk after a list that claimed more than its parent. Otherwise the loop
        // goes on, so several RIFF blocks in a row are all read.
        if (next > end)
            return;
        pos = next;
    }
}

void TMediaReader::OpenAvi()
{
    FStream = std::make_unique<TFile>(FFileName);
    uint8_t head[12];
    if (FStream->Size() < 12 || !FStream->ReadAt(0, head, 12))
        Fail(rsavishort.Text);
    if (head[0] != 'R' || head[1] != 'I' || !CodeIs(head + 8, "AVI "))
        Fail(rsavinotriff.Text);
    WalkRiff(0, FStream->Size(), 0, false);
    if (aviFormat_.empty())
        Fail(rsavinoformat.Text);
    const uint8_t* f = aviFormat_.data();
    const int64_t width = Int32At(f + 4);
    // Held in 64 bits so that even the smallest negative 32-bit height can be negated. A negative
    // height marks rows stored from the top down.
    int64_t height = Int32At(f + 8);
    FTopDown = height < 0;
    height = std::abs(height);
    FBitCount = int32_t(f[14] | f[15] << 8);
    const uint32_t compression = UInt32At(f + 16);
    FY800 = CodeIs(f + 16, "Y800") || CodeIs(f + 16, "Y8  ") || CodeIs(f + 16, "GREY");
    if (FY800)
    {
        // These grey formats are read from the top down with unpadded rows, whatever the sign of
        // the height says.
        FTopDown = true;
        FBitCount = 8;
    }
    else if (compression != 0)
    {
        // A code that does not start with a printable character is shown as its number.
        const std::string code = f[16] >= 32 && f[16] <= 126
                                     ? platform::Trim(std::string(reinterpret_cast<const char*>(f + 16), 4))
                                     : std::to_string(compression);
        // Kept before the lists are cleared: the chunks found serve as a hint for the frame count.
        // The stream is closed because the video reader opens the file by its name.
        const auto hint = int32_t(FChunkPos.size());
        FStream.reset();
        FChunkPos.clear();
        FChunkSize.clear();
        // A missing decoder gets its own text, as the user can do something about it; other errors
        // pass on their message together with the code.
        try
        {
            OpenVideo(hint);
        }
        catch (const platform::EMFNoDecoder&)
        {
            Fail(platform::Format(rsavinodecoder.Text, {code}));
        }
        catch (const std::exception& e)
        {
            Fail(platform::Format(rsavicompression.Text, {code, std::string(e.what())}));
        }
        FDescription = platform::Format("AVI %s (FFmpeg)%s", {FVideo->SubtypeName(), FIsGrey ? " grey" : ""});
        return;
    }
    if (!FY800 && FBitCount != 8 && FBitCount != 24 && FBitCount != 32)
        Fail(platform::Format(rsavibits.Text, {FBitCount}));
    // The limits on each side are tested first, so the product that follows fits in 64 bits.
    if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX || width * height > TQVFrame::kMaxSamples)
        Fail(rsaviinvalidsize.Text);
    FWidth = int32_t(width);
    FHeight = int32_t(height);
    if (FBitCount == 8 && !FY800)
    {
        const uint32_t used = UInt32At(f + 32);
        // A count of 0 stands for the full 256 colours. It is then limited to the entries stored:
        // a format of just 40 bytes gives 0, and the grey ramp stays.
        int64_t n = used == 0 ? 256 : used;
        n = std::min<int64_t>({n, (int64_t(aviFormat_.size()) - 40) / 4, 256});
        for (int64_t i = 0; i < n; ++i)
        {
            const uint8_t* e = f + 40 + 4 * i;
            // Palette entries are stored as blue, green, red and an unused byte.
            FPalette[size_t(i)] = {e[2], e[1], e[0]};
        }
    }
    // True for an empty list as well, so a file without any chunks also fails here. After it,
    // ReadAviFrame can count on finding a frame with data.
    if (std::all_of(FChunkSize.begin(), FChunkSize.end(), [](int32_t s) { return s == 0; }))
        Fail(rsavinoframe.Text);
    FFrameCount = int32_t(FChunkPos.size());
    if (FY800)
        FIsGrey = true;
    else if (FBitCount == 8)
        FIsGrey = std::all_of(FPalette.begin(), FPalette.end(), [](const TRgb& c) { return c.R == c.G && c.G == c.B; });
    else
    {
        // The probe needs all three colours, so the planes are set to 3 before the first frame is
        // read. Size, bit count and frame count must be set by then. This one frame decides for
        // the whole recording, and here the test is exact.
        FPlanes = 3;
        TQVFrame first;
        ReadAviFrame(0, first);
        FIsGrey = true;
        const uint16_t* p = first.Pixels.data();
        for (size_t i = 0, n = first.SampleCount(); i < n && FIsGrey; i += 3)
            FIsGrey = p[i] == p[i + 1] && p[i + 1] == p[i + 2];
    }
    FPlanes = FIsGrey ? 1 : 3;
    if (FY800)
        FDescription = "AVI 8 bit mono (" + platform::Trim(std::string(reinterpret_cast<const char*>(f + 16), 4)) + ")";
    else if (FIsGrey)
        FDescription = platform::Format("AVI %d bit (grey)", {FBitCount});
    else
        FDescription = platform::Format("AVI %d bit", {FBitCount});
}

// Used for video files and for compressed AVI. Decoded frames are handled as 32-bit pixels with
// the top row first, which ConvertDib must know before the first one is converted.
void TMediaReader::OpenVideo(int32_t frameCountHint)
{
    FVideo = std::make_unique<platform::TMFVideo>(FFileName, frameCountHint);
    FWidth = FVideo->Width();
    FHeight = FVideo->Height();
    FFrameCount = FVideo->FrameCount();
    FBitCount = 32;
    FTopDown = true;
    DetectGreyBySampling();
}

void TMediaReader::DetectGreyBySampling()
{
    ResetPalette();
    FPlanes = 3;
    // First, middle and last frame stand for the whole: with 100 frames these are 0, 49 and 99.
    std::vector<int32_t> samples = {0};
    if (FFrameCount > 1)
        samples.push_back((FFrameCount - 1) / 2);
    if (FFrameCount > 2)
        samples.push_back(FFrameCount - 1);
    bool grey = true;
    for (const int32_t index : samples)
    {
        FVideo->ReadFrame(index, FBuffer);
        for (size_t i = 0; i + 3 < FBuffer.size() && grey; i += 4)
        {
            const int b = FBuffer[i], g = FBuffer[i + 1], r = FBuffer[i + 2];
            // Two levels of difference are allowed because the conversion from YUV to RGB rounds
            // each colour by itself: 118, 120, 121 still counts as grey.
            grey = std::abs(r - g) <= 2 && std::abs(b - g) <= 2;
        }
        if (!grey)
            break;
    }
    FIsGrey = grey;
    FPlanes = grey ? 1 : 3;
}

// ---- frames ------------------------------------------------------------------------------------

void TMediaReader::ReadFrame(int32_t index, TQVFrame& frame)
{
    // The readers below use the index without testing it again, so this check guards the chunk and
    // time lists.
    if (index < 0 || index >= FFrameCount)
        Fail(platform::Format(rsframeoutofrange.Text, {index, FFrameCount}));
    switch (FKind)
    {
    case TMediaKind::mkFits:
    case TMediaKind::mkImage:
        frame.Assign(FImage);
        break;
    case TMediaKind::mkSer:
        ReadSerFrame(index, frame);
        break;
    case TMediaKind::mkAvi:
        // A video object exists for an AVI only if OpenAvi gave it to FFmpeg; the chunk lists are
        // empty then.
        if (FVideo)
            ReadVideoFrame(index, frame);
        else
            ReadAviFrame(index, frame);
        break;
    case TMediaKind::mkVideo:
        ReadVideoFrame(index, frame);
        break;
    case TMediaKind::mkUnknown:
        Fail(rsunknownfiletype.Text);
    }
    // Set last, because the readers reset the frame's data and would put the number back to 0.
    frame.FrameNumber = index;
}

void TMediaReader::ReadSerFrame(int32_t index, TQVFrame& frame)
{
    // Widened before multiplying: frame 1000 at 4147200 bytes lies beyond 2 GB.
    const int64_t pos = kSerHeader + int64_t(index) * FSerFrameBytes;
    const std::string cut =
        rsimagecannotberead.Text + FFileName + ": the file ends inside frame " + std::to_string(index + 1);
    frame.SetSize(FWidth, FHeight, FPlanes);
    ResetFrameInfo(frame);
    uint16_t* out = frame.Pixels.data();
    const size_t n = frame.SampleCount();
    if (FSerBytes == 2 && std::endian::native == std::endian::little)
    {
        // Little-endian samples are the frame's own layout: straight into the frame.
        if (!FStream->ReadAt(pos, out, FSerFrameBytes))
            Fail(cut);
    }
    else
    {
        // Taken for 8-bit samples, which must be widened, and on a big-endian host, where the
        // bytes are joined by hand.
        FBuffer.resize(size_t(FSerFrameBytes));
        if (!FStream->ReadAt(pos, FBuffer.data(), FSerFrameBytes))
            Fail(cut);
        const uint8_t* in = FBuffer.data();
        if (FSerBytes == 1)
            for (size_t i = 0; i < n; ++i)
                out[i] = in[i];
        else
            for (size_t i = 0; i < n; ++i)
                out[i] = uint16_t(in[2 * i] | in[2 * i + 1] << 8);
    }
    // Colour 101 is stored as blue, green, red; swapping the outer samples gives the frame's
    // order.
    if (FSerColor == 101)
        for (size_t i = 0; i + 2 < n; i += 3)
            std::swap(out[i], out[i + 2]);
    // The highest value the depth can hold: 4095 for 12 bits.
    int32_t maxValue = (1 << FSerDepth) - 1;
    if (FSerDepth > 8)
        frame.SetMaxValueChecked(maxValue);
    else
        frame.MaxValue = maxValue;
    if (FSerColor == 0)
        frame.SensorType = TSensorType::stMono;
    else if (FSerColor >= 8 && FSerColor <= 11)
    {
        frame.SensorType = TSensorType::stRGGB;
        // All four patterns are described as RGGB with a shift: 9 gives 1, 0, 10 gives 0, 1 and 11
        // gives 1, 1.
        frame.BayerOffsetX = (FSerColor - 8) & 1;
        frame.BayerOffsetY = (FSerColor - 8) / 2;
    }
    else
        frame.SensorType = TSensorType::stColor;
    // The times count steps of 100 ns, 864000000000 to a day; the subtraction then moves the day
    // zero. A value of 693594.5 days thus becomes 1.5. Times of 0 or below count as missing.
    if (size_t(index) < FSerTimes.size() && FSerTimes[size_t(index)] > 0)
        frame.DateObs = double(FSerTimes[size_t(index)]) / 864000000000.0 - 693593.0;
}

void TMediaReader::ReadAviFrame(int32_t index, TQVFrame& frame)
{
    // A chunk of size 0 is a dropped frame: the nearest earlier frame with data stands for it,
    // or the nearest later one at the start of the file.
    int32_t k = index;
    while (k >= 0 && FChunkSize[size_t(k)] == 0)
        --k;
    // Sizes 500, 0, 0, 500 send index 2 back to frame 0; sizes 0, 0, 500 send index 0 forward to
    // frame 2.
    if (k < 0)
    {
        k = index;
        while (k < FFrameCount - 1 && FChunkSize[size_t(k)] == 0)
            ++k;
    }
    // Rows are padded to 4 bytes: 10 pixels of 24 bits need 30 and take 32. ConvertDib repeats
    // this formula, and both must agree or the picture shears.
    const int64_t rowLength = FY800 ? FWidth : (int64_t(FWidth) * FBitCount + 31) / 32 * 4;
    const int64_t need = rowLength * FHeight;
    const int32_t have = FChunkSize[size_t(k)];
    // A longer chunk is accepted and its surplus ignored. The message names the frame asked for,
    // even when another one stands in for it.
    if (have < need)
        Fail(platform::Format(rsaviframeshort.Text, {index, have, need}));
    FBuffer.resize(size_t(need));
    if (!FStream->ReadAt(FChunkPos[size_t(k)], FBuffer.data(), need))
        Fail(platform::Format(rsaviframeshort.Text, {index, have, need}));
    ConvertDib(frame);
}

void TMediaReader::ReadVideoFrame(int32_t index, TQVFrame& frame)
{
    FVideo->ReadFrame(index, FBuffer);
    ConvertDib(frame);
}

// Turns the rows in FBuffer into a frame; the caller must have filled the buffer for the current
// width, height and bit count. For a grey recording of 24 or 32 bits only the green byte is taken,
// since the grey test found the colours equal or nearly so.
void TMediaReader::ConvertDib(TQVFrame& frame) const
{
    frame.SetSize(FWidth, FHeight, FPlanes);
    ResetFrameInfo(frame);
    frame.MaxValue = 255;
    frame.SensorType = FPlanes == 1 ? TSensorType::stMono : TSensorType::stColor;
    const size_t rowLength = FY800 ? size_t(FWidth) : (size_t(FWidth) * size_t(FBitCount) + 31) / 32 * 4;
    const size_t bytesPerPixel = size_t(FBitCount / 8);
    // Runs on across the rows, as the frame has no padding between them.
    uint16_t* out = frame.Pixels.data();
    for (int32_t y = 0; y < FHeight; ++y)
    {
        // Rows stored from the bottom up are taken in reverse: with 480 rows, output row 0 comes
        // from stored row 479.
        const uint8_t* row = FBuffer.data() + rowLength * size_t(FTopDown ? y : FHeight - 1 - y);
        if (FBitCount == 8)
        {
            // With one plane the palette is grey, so any of its three colours would do.
            if (FPlanes == 1)
                for (int32_t x = 0; x < FWidth; ++x)
                    *out++ = FPalette[row[x]].R;
            else
                for (int32_t x = 0; x < FWidth; ++x)
                {
                    const TRgb& c = FPalette[row[x]];
                    out[0] = c.R;
                    out[1] = c.G;
                    out[2] = c.B;
                    out += 3;
                }
        }
        else if (FPlanes == 1)
            for (int32_t x = 0; x < FWidth; ++x)
                *out++ = row[size_t(x) * bytesPerPixel + 1];
        else
            for (int32_t x = 0; x < FWidth; ++x)
            {
                // Pixels are stored as blue, green, red; a fourth byte in 32-bit data is stepped
                // over.
                const uint8_t* p = row + size_t(x) * bytesPerPixel;
                out[0] = p[2];
                out[1] = p[1];
                out[2] = p[0];
                out += 3;
            }
    }
}

} // namespace capture

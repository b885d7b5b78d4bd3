#include "framework/image/OrvoWft.h"

#include "framework/image/OrvoWavefrontGrid.h"
#include "framework/image/OrvoZernike.h"
#include "framework/image/shared/OrvoSampling.h"
#include "framework/image/shared/OrvoTypes.h"
#include "platform/classlib/Base64.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "platform/os/Parallel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>
#include <vector>

namespace framework
{

const char* const WftInternalMarker = "OrvoAnalyser internal wavefront 1";

namespace
{

constexpr int32_t MinFileSide = 4;
constexpr int32_t MaxFileSide = 20000;
// The largest map side the reader builds (a 8192 x 8192 map and mask take 600 MB); the suite's
// callers ask for 512 at most.
constexpr int32_t MaxGridSide = 8192;
constexpr const char* GridTooLarge = "grid too large";
constexpr size_t Base64LineLength = 76;

// ---- Scrambler and Base64 ---------------------------------------------------------------------

class TWftScrambler
{
public:
    char Next(char b)
    {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<char>(static_cast<uint8_t>(b) ^ static_cast<uint8_t>((state_ >> 16) & 0xFFu));
    }

private:
    uint32_t state_ = 0x4F52564Fu;
};

// ---- Streaming input --------------------------------------------------------------------------

class IByteSource
{
public:
    virtual ~IByteSource() = default;
    // Up to `capacity` bytes into `dest`; 0 at the end.
    virtual size_t Read(char* dest, size_t capacity) = 0;
};

class TFileBytes : public IByteSource
{
public:
    explicit TFileBytes(std::ifstream& in) : in_(in) {}
    size_t Read(char* dest, size_t capacity) override
    {
        in_.read(dest, std::streamsize(capacity));
        return size_t(in_.gcount());
    }

private:
    std::ifstream& in_;
};

// Lines split at CR LF, LF or CR, as the class library's string lists split a text: a final line
// end adds no empty line.
class TLineReader
{
public:
    explicit TLineReader(IByteSource& source) : source_(source), buffer_(1 << 16) {}

    bool Next(std::string& line)
    {
        line.clear();
        bool any = false;
        for (;;)
        {
            if (pos_ == end_ && !Fill())
                return any;
            if (skipLf_)
            {
                skipLf_ = false;
                if (buffer_[pos_] == '\n')
                {
                    ++pos_;
                    continue;
                }
            }
            const char* begin = buffer_.data() + pos_;
            const char* stop = buffer_.data() + end_;
            const char* eol = std::find_if(begin, stop, [](char ch) { return ch == '\r' || ch == '\n'; });
            line.append(begin, eol);
            any = true;
            pos_ = size_t(eol - buffer_.data());
            if (eol != stop)
            {
                skipLf_ = *eol == '\r';
                ++pos_;
                return true;
            }
        }
    }

private:
    bool Fill()
    {
        pos_ = 0;
        end_ = source_.Read(buffer_.data(), buffer_.size());
        return end_ > 0;
    }

    IByteSource& source_;
    std::vector<char> buffer_;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool skipLf_ = false;
};

// The bytes of the internal form: the Base64 body lines after the marker, decoded and unscrambled
// as they are read. Characters outside the alphabet (padding, blanks) are skipped.
class TInternalBytes : public IByteSource
{
public:
    TInternalBytes(TLineReader& body, std::string firstLine) : body_(body), line_(std::move(firstLine)) {}

    size_t Read(char* dest, size_t capacity) override
    {
        while (outPos_ == out_.size() && !done_)
            DecodeNextLine();
        const size_t n = std::min(capacity, out_.size() - outPos_);
        std::copy_n(out_.data() + outPos_, n, dest);
        outPos_ += n;
        return n;
    }

private:
    void DecodeNextLine()
    {
        out_.clear();
        outPos_ = 0;
        if (!haveLine_ && !body_.Next(line_))
        {
            done_ = true;
            return;
        }
        haveLine_ = false;
        uint8_t byte = 0;
        for (char ch : line_)
            if (decoder_.Push(ch, byte))
                out_ += scrambler_.Next(static_cast<char>(byte));
    }

    TLineReader& body_;
    std::string line_;
    bool haveLine_ = true;
    bool done_ = false;
    platform::TBase64Decoder decoder_;
    TWftScrambler scrambler_;
    std::string out_;
    size_t outPos_ = 0;
};

// The lines of a `.wft` file, plain or internal.
class TWftLines
{
public:
    explicit TWftLines(std::ifstream& in) : file_(in), fileLines_(file_) {}

    // Reads the first line and switches to the decoded body behind an internal marker that is
    // followed by at least one more line.
    void Open()
    {
        std::string first;
        if (!fileLines_.Next(first))
            return;
        std::string second;
        if (platform::Trim(first) == WftInternalMarker && fileLines_.Next(second))
        {
            internal_ = std::make_unique<TInternalBytes>(fileLines_, std::move(second));
            internalLines_ = std::make_unique<TLineReader>(*internal_);
            return;
        }
        pending_ = std::move(first);
        hasPending_ = true;
    }

    bool Next(std::string& line)
    {
        if (hasPending_)
        {
            hasPending_ = false;
            line = std::move(pending_);
            return true;
        }
        return internalLines_ ? internalLines_->Next(line) : fileLines_.Next(line);
    }

private:
    TFileBytes file_;
    TLineReader fileLines_;
    std::unique_ptr<TInternalBytes> internal_;
    std::unique_ptr<TLineReader> internalLines_;
    std::string pending_;
    bool hasPending_ = false;
};

// ---- Parsing ----------------------------------------------------------------------------------

int32_t IntegerOrZero(const std::string& line)
{
    int32_t v = 0;
    return platform::TryStrToInt(platform::Trim(line), v) ? v : 0;
}

bool IsNonFiniteWord(const std::string& text)
{
    static constexpr std::array<std::string_view, 8> words = {"nan",  "-nan", "+nan",     "inf",
                                                              "-inf", "+inf", "infinity", "-infinity"};
    const std::string lower = platform::LowerCase(text);
    return std::find(words.begin(), words.end(), lower) != words.end();
}

// A number of the file: trimmed, '.' as the only decimal separator (a comma is no number here).
bool ParseNumber(const std::string& text, double& value)
{
    return platform::TryStrToFloat(platform::Trim(text), value);
}

// One sample text; false when it is neither a number nor a word for NaN or an infinity.
bool ParseSample(const std::string& line, double& value)
{
    value = 0.0;
    if (ParseNumber(line, value))
        return true;
    value = 0.0;
    return IsNonFiniteWord(platform::Trim(line));
}

struct TEllipse
{
    bool Present = false;
    double Cx = 0.0, Cy = 0.0, Rx = 0.0, Ry = 0.0;
};

struct THeader
{
    TEllipse Outside;
    TEllipse Obstruction;
    double Lambda = 0.0;
};

std::vector<std::string> SplitAtBlanks(const std::string& line)
{
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= line.size())
    {
        size_t stop = line.find(' ', start);
        if (stop == std::string::npos)
            stop = line.size();
        if (stop > start)
            items.emplace_back(line, start, stop - start);
        start = stop + 1;
    }
    return items;
}

void ParseHeaderLine(const std::string& rawLine, THeader& header, TOrvoWftData& data)
{
    const std::string line = platform::Trim(rawLine);
    if (line.empty())
        return;
    const std::vector<std::string> items = SplitAtBlanks(line);
    if (items.size() < 2)
        return;
    const std::string key = platform::LowerCase(items[0]);
    if ((key == "outside" || key == "obstruction") && items.size() >= 6 && platform::LowerCase(items[1]) == "ellipse")
    {
        TEllipse e;
        e.Present = ParseNumber(items[2], e.Cx) && ParseNumber(items[3], e.Cy) && ParseNumber(items[4], e.Rx) &&
                    ParseNumber(items[5], e.Ry);
        (key == "outside" ? header.Outside : header.Obstruction) = e;
    }
    else if (key == "diam")
        ParseNumber(items[1], data.Diameter);
    else if (key == "roc")
        ParseNumber(items[1], data.Roc);
    else if (key == "lambda")
        ParseNumber(items[1], header.Lambda);
    else if (platform::LowerCase(line).starts_with("do not use null"))
        data.DoNotUseNull = true;
}

// The file's sample grid, y growing upwards.
struct TSamples
{
    int32_t W = 0;
    int32_t H = 0;
    std::vector<double> Values;
    double At(int32_t x, int32_t y) const { return Values[size_t(y) * size_t(W) + size_t(x)]; }
};

// Reads the W x H sample lines. The line count is checked before a bad value is reported, as a
// reader that first loads every line would do; values after the first bad one are not stored.
std::string ReadSamples(TWftLines& lines, std::string& line, TSamples& s)
{
    const int64_t count = int64_t(s.W) * s.H;
    s.Values.reserve(size_t(std::min<int64_t>(count, int64_t(1) << 20)));
    int64_t badLine = 0;
    for (int64_t i = 0; i < count; ++i)
    {
        if (i > 0 && !lines.Next(line))
            return "not a .wft file (size)";
        if (badLine != 0)
            continue;
        double v = 0.0;
        if (ParseSample(line, v))
            s.Values.push_back(v);
        else
        {
            badLine = i + 3;
            s.Values.clear();
            s.Values.shrink_to_fit();
        }
    }
    if (badLine != 0)
        return "bad value on line " + std::to_string(badLine);
    return "";
}

struct TOutline
{
    double Cx = 0.0, Cy = 0.0, Rx = 0.0, Ry = 0.0;
};

int32_t ChooseGridSize(int32_t gridSize, const TOutline& o)
{
    int32_t n = gridSize;
    if (n < 1)
    {
        const double side = std::clamp(2.0 * std::max(o.Rx, o.Ry), 64.0, 512.0);
        n = int32_t(std::clamp<int64_t>(platform::Round(side), 64, 512));
    }
    // The grid side is even; the largest odd 32-bit side has no even successor, and a grid that
    // large fails to allocate either way.
    if (n % 2 != 0)
        n = n == INT32_MAX ? n - 1 : n + 1;
    return n;
}

void ResampleToPupil(const TSamples& s, const TOutline& o, double scale, TOrvoWftData& data)
{
    const int32_t n = data.GridSize;
    data.Map.Assign(n, n, 0.0);
    data.Mask.Assign(n, n, 0);
    const double margin = 1.5 / std::max(o.Rx, o.Ry);
    for (int32_t r = 0; r < n; ++r)
    {
        for (int32_t c = 0; c < n; ++c)
        {
            double u = 0.0;
            double v = 0.0;
            PupilCoordinates(n, c, r, u, v);
            if (!(std::sqrt(u * u + v * v) <= 1.0 - margin))
                continue;
            if (data.Obstruction > 0.0)
            {
                const double du = u - data.ObstructionX;
                const double dv = v - data.ObstructionY;
                if (std::sqrt(du * du + dv * dv) < data.Obstruction + margin)
                    continue;
            }
            const double sx = o.Cx + u * (o.Rx + 0.5);
            const double sy = o.Cy + v * (o.Ry + 0.5);
            if (!(sx >= 0.0 && sx <= s.W - 1 && sy >= 0.0 && sy <= s.H - 1))
                continue;
            const int32_t x0 = std::min(int32_t(sx), s.W - 2);
            const int32_t y0 = std::min(int32_t(sy), s.H - 2);
            const double fx = sx - x0;
            const double fy = sy - y0;
            const double w =
                BilinearBlend(s.At(x0, y0), s.At(x0 + 1, y0), s.At(x0, y0 + 1), s.At(x0 + 1, y0 + 1), fx, fy);
            data.Map[r][c] = w * scale;
            data.Mask[r][c] = 1;
        }
    }
}

std::string LoadWftStream(std::ifstream& in, int64_t fileSize, int32_t gridSize, int32_t zernikeOrder,
                          TOrvoWftData& data)
{
    TWftLines lines(in);
    lines.Open();
    std::string line1, line2, line;
    if (!lines.Next(line1) || !lines.Next(line2) || !lines.Next(line))
        return "not a .wft file";

    TSamples s;
    s.W = IntegerOrZero(line1);
    s.H = IntegerOrZero(line2);
    if (s.W < MinFileSide || s.W > MaxFileSide || s.H < MinFileSide || s.H > MaxFileSide)
        return "not a .wft file (size)";
    // Every sample line takes at least one byte of the file (an internal file decodes to fewer
    // bytes than it has), so a larger declared grid cannot be there.
    if (int64_t(s.W) * s.H > fileSize)
        return "not a .wft file (size)";
    std::string error = ReadSamples(lines, line, s);
    if (!error.empty())
        return error;

    THeader header;
    while (lines.Next(line))
        ParseHeaderLine(line, header, data);

    TOutline o{(s.W - 1) * 0.5, (s.H - 1) * 0.5, s.W * 0.5 - 0.5, s.H * 0.5 - 0.5};
    if (header.Outside.Present)
        o = {header.Outside.Cx, header.Outside.Cy, header.Outside.Rx, header.Outside.Ry};
    if (o.Rx <= 1.0 || o.Ry <= 1.0)
        return "bad outline";

    data.Lambda = header.Lambda;
    const double scale = header.Lambda > 0.0 ? header.Lambda : 550.0;
    data.FileWidth = s.W;
    data.FileHeight = s.H;
    const TEllipse& ob = header.Obstruction;
    if (ob.Present && ob.Rx > 0.0)
    {
        data.Obstruction = std::clamp((ob.Rx / o.Rx + ob.Ry / o.Ry) / 2.0, 0.0, 0.95);
        data.ObstructionX = (ob.Cx - o.Cx) / (o.Rx + 0.5);
        data.ObstructionY = (ob.Cy - o.Cy) / (o.Ry + 0.5);
    }

    data.GridSize = ChooseGridSize(gridSize, o);
    if (data.GridSize > MaxGridSide)
        return GridTooLarge;
    ResampleToPupil(s, o, scale, data);

    if (zernikeOrder > 0)
    {
        data.TermCount = ZernikeCount(std::clamp(zernikeOrder, 2, ZernikeMaxOrder));
        if (!FitZernikeOnMask(data.Map, data.Mask, data.TermCount, data.Coefficients))
            return "too small map";
    }
    return "";
}

// ---- Writing ----------------------------------------------------------------------------------

// Replaces the file in one move through the durable writer: a full disk or a kill leaves the
// previous file whole.
void WriteReplacing(const std::string& fileName, const std::string& content)
{
    // Left over by an older version that wrote the temporary file under this name.
    std::error_code ignored;
    std::filesystem::remove(fileName + ".tmp", ignored);
    std::string error;
    if (!platform::ReplaceFileContents(fileName, content, &error))
        throw platform::EInOutError(error);
}

void AppendLine(std::string& text, std::string_view line)
{
    text.append(line);
    text.append("\r\n");
}

// The sample lines, bottom row first, in blocks of rows. The blocks are formatted side by side
// on the kept threads and joined in order by the caller: each line depends on its sample alone.
std::vector<std::string> WftSampleBlocks(const TDoubleImage& map, const TByteMask& mask, double lambdaNm)
{
    constexpr int32_t kRowsPerBlock = 8;
    const int32_t rows = map.Height();
    const int32_t cols = map.Width();
    std::vector<std::string> blocks(size_t((rows + kRowsPerBlock - 1) / kRowsPerBlock));
    const auto formatBlock = [&](size_t b)
    {
        std::string& text = blocks[b];
        text.reserve(size_t(kRowsPerBlock) * size_t(cols) * 15);
        // Block b holds the map rows from rows - 1 - 8b downwards.
        const int32_t top = rows - 1 - int32_t(b) * kRowsPerBlock;
        const int32_t bottom = std::max(0, top - kRowsPerBlock + 1);
        for (int32_t r = top; r >= bottom; --r)
            for (int32_t c = 0; c < cols; ++c)
            {
                const double waves = map[r][c] / lambdaNm;
                if (mask[r][c] == 0 || !std::isfinite(waves))
                    AppendLine(text, "0.0000000000");
                else
                    AppendLine(text, FloatToFixedStr(waves, 10));
            }
    };
    // Small maps are written on the calling thread: there a thread costs more than it saves.
    constexpr int64_t kSamplesForThreads = 16384;
    const int32_t threads = int64_t(rows) * cols >= kSamplesForThreads
                                ? std::max(1, platform::ThreadBudget(platform::ProcessorCount()))
                                : 1;
    platform::ParallelChunks(0, int64_t(blocks.size()) - 1, 1, threads,
                             [&](int64_t lo, int64_t hi)
                             {
                                 for (int64_t b = lo; b <= hi; ++b)
                                     formatBlock(size_t(b));
                             });
    return blocks;
}

} // namespace

std::string LoadWft(const std::string& fileName, int32_t gridSize, int32_t zernikeOrder, TOrvoWftData& data)
{
    data = TOrvoWftData{};
    const platform::TFileInfo info = platform::QueryFileInfo(fileName);
    if (!info.exists || info.isDirectory)
        return "file not found";
    try
    {
        std::ifstream in(fileName, std::ios::binary);
        if (!in)
            return "cannot open " + fileName;
        return LoadWftStream(in, info.size, gridSize, zernikeOrder, data);
    }
    catch (const std::bad_alloc&)
    {
        // The text of the allocator ("std::bad_alloc") would tell a user nothing.
        return GridTooLarge;
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}

void SaveWftWithOutline(const std::string& fileName, const TDoubleImage& map, const TByteMask& mask, bool doNotUseNull,
                        double lambdaNm, double diameter, double roc, const TWftOutline& outline)
{
    const int32_t rows = map.Height();
    const int32_t cols = map.Width();
    if (rows < 2 || cols < 2)
        throw platform::Exception("No wavefront to export.");
    if (mask.Height() != rows || mask.Width() != cols)
        throw platform::Exception("The mask does not match the wavefront map.");
    if (!(lambdaNm > 0.0))
        throw platform::Exception("The wavelength must be greater than zero.");

    const std::vector<std::string> blocks = WftSampleBlocks(map, mask, lambdaNm);
    size_t size = 512;
    for (const std::string& block : blocks)
        size += block.size();
    std::string text;
    text.reserve(size);
    AppendLine(text, std::to_string(cols));
    AppendLine(text, std::to_string(rows));
    for (const std::string& block : blocks)
        text.append(block);
    auto fixed = [](double v) { return FloatToFixedStr(v, 10); };
    const TWftOutline& o = outline;
    AppendLine(text, "outside ellipse " + fixed(o.CentreX) + " " + fixed(o.CentreY) + " " + fixed(o.RadiusX) + " " +
                         fixed(o.RadiusY));
    if (o.ObstructionRadiusX > 0.0)
        AppendLine(text, "obstruction ellipse " + fixed(o.ObstructionX) + " " + fixed(o.ObstructionY) + " " +
                             fixed(o.ObstructionRadiusX) + " " + fixed(o.ObstructionRadiusY));
    AppendLine(text, "DIAM " + fixed(diameter));
    AppendLine(text, "ROC " + fixed(roc));
    AppendLine(text, "Lambda " + fixed(lambdaNm));
    if (doNotUseNull)
        AppendLine(text, "Do Not use null1");
    WriteReplacing(fileName, text);
}

void SaveWft(const std::string& fileName, const TDoubleImage& map, const TByteMask& mask, bool doNotUseNull,
             double lambdaNm, double diameter, double roc, double obstruction, double obstructionX, double obstructionY)
{
    // The map and the mask are checked by the writer below.
    const int32_t rows = map.Height();
    const int32_t cols = map.Width();
    // The outline is computed in single precision, as the reader of the other program expects.
    TWftOutline o;
    o.CentreX = static_cast<float>(cols - 1) * 0.5f;
    o.CentreY = static_cast<float>(rows - 1) * 0.5f;
    o.RadiusX = static_cast<float>(cols) * 0.5f - 0.5f;
    o.RadiusY = static_cast<float>(rows) * 0.5f - 0.5f;
    if (obstruction > 0.0)
    {
        o.ObstructionX = o.CentreX + obstructionX * cols * 0.5;
        o.ObstructionY = o.CentreY + obstructionY * rows * 0.5;
        o.ObstructionRadiusX = o.RadiusX * obstruction;
        o.ObstructionRadiusY = o.RadiusY * obstruction;
    }
    SaveWftWithOutline(fileName, map, mask, doNotUseNull, lambdaNm > 0.0 ? lambdaNm : 632.8, diameter, roc, o);
}

bool ConvertWftToInternal(const std::string& fileName, std::string& errorText)
{
    errorText.clear();
    if (IsInternalWft(fileName))
        return true;
    std::string bytes;
    if (!platform::ReadWholeFile(fileName, bytes))
        throw platform::EInOutError("cannot read " + fileName);
    const std::string encoded = platform::EncodeBase64(ScrambleWftText(bytes));
    std::string text;
    text.reserve(encoded.size() + encoded.size() / Base64LineLength * 2 + 64);
    AppendLine(text, WftInternalMarker);
    for (size_t i = 0; i < encoded.size(); i += Base64LineLength)
        AppendLine(text, std::string_view(encoded).substr(i, Base64LineLength));
    WriteReplacing(fileName, text);
    return true;
}

bool IsInternalWft(const std::string& fileName)
{
    const platform::TFileInfo info = platform::QueryFileInfo(fileName);
    if (!info.exists || info.isDirectory)
        return false;
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        return false;
    TFileBytes bytes(in);
    TLineReader lines(bytes);
    std::string first;
    return lines.Next(first) && platform::Trim(first) == WftInternalMarker;
}

std::string ScrambleWftText(const std::string& text)
{
    std::string out(text.size(), '\0');
    TWftScrambler scrambler;
    for (size_t i = 0; i < text.size(); ++i)
        out[i] = scrambler.Next(text[i]);
    return out;
}

} // namespace framework

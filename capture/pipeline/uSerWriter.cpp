#include "capture/pipeline/uSerWriter.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/os/Files.h"
#include "platform/os/System.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace capture
{

namespace
{

constexpr size_t kHeaderSize = 178;
// How often a running capture brings its header's count up to date: the frames a crash can cost.
constexpr int64_t kCountUpdateNs = 1000000000;

void PutInt32(std::vector<uint8_t>& h, size_t at, int32_t v)
{
    const uint32_t u = uint32_t(v);
    for (int i = 0; i < 4; ++i)
        h[at + size_t(i)] = uint8_t(u >> (8 * i));
}

void PutInt64(uint8_t* p, int64_t v)
{
    const uint64_t u = uint64_t(v);
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(u >> (8 * i));
}

void PutText(std::vector<uint8_t>& h, size_t at, const std::string& text)
{
    for (size_t i = 0; i < 40 && i < text.size(); ++i)
    {
        const auto c = static_cast<unsigned char>(text[i]);
        h[at + i] = c >= 32 && c <= 126 ? c : '_';
    }
}

// The date-time shifted by the local zone's offset at that moment.
double ToLocal(double utc)
{
    const double unixSeconds = (utc - 25569.0) * 86400.0;
    if (!std::isfinite(unixSeconds))
        return utc;
    const time_t t = time_t(std::floor(unixSeconds));
    struct tm local;
    if (localtime_r(&t, &local) == nullptr)
        return utc;
    return utc + double(local.tm_gmtoff) / 86400.0;
}

} // namespace

int32_t TSerWriter::ColorId(const TQVFrame& f)
{
    if (f.Planes == 3)
        return 100;
    if (f.IsBayer() && f.BinX == 1 && f.BinY == 1)
        return 8 + f.BayerPhaseY() * 2 + f.BayerPhaseX();
    return 0;
}

int32_t TSerWriter::PixelDepth(int32_t maxValue)
{
    for (int32_t n = 1; n <= 15; ++n)
        if ((int64_t(1) << n) - 1 >= maxValue)
            return n;
    return 16;
}

int64_t TSerWriter::TimeStamp(double time)
{
    return platform::Round((time + 693593.0) * 864000000000.0);
}

TSerWriter::TSerWriter(const std::string& fileName, const TQVFrame& first, const std::string& observer,
                       const std::string& instrument, const std::string& telescope)
    : header_(kHeaderSize, 0), fileName_(fileName)
{
    if (first.Width < 1 || first.Height < 1 || first.Planes < 1)
        throw platform::EInOutError("SER: frame has a different size or format");
    width_ = first.Width;
    height_ = first.Height;
    planes_ = first.Planes;
    colorId_ = ColorId(first);
    const int32_t depth = PixelDepth(first.MaxValue);
    bytesPerSample_ = depth > 8 ? 2 : 1;
    std::memcpy(header_.data(), "LUCAM-RECORDER", 14);
    PutInt32(header_, 18, colorId_);
    PutInt32(header_, 22, 0);
    PutInt32(header_, 26, width_);
    PutInt32(header_, 30, height_);
    PutInt32(header_, 34, depth);
    PutText(header_, 42, observer);
    PutText(header_, 82, instrument);
    PutText(header_, 122, telescope);
    PutInt64(header_.data() + 162, TimeStamp(ToLocal(first.DateObs)));
    PutInt64(header_.data() + 170, TimeStamp(first.DateObs));

    const std::filesystem::path folder = std::filesystem::path(fileName).parent_path();
    if (!folder.empty())
    {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec)
            throw platform::EInOutError("cannot create folder " + folder.string() + ": " + ec.message());
    }
    file_ = std::make_unique<platform::TRecordingFile>(fileName);
    if (!file_->IsOpen() || !file_->Write(header_.data(), header_.size()))
    {
        const std::string error = file_->Error();
        file_.reset();
        throw platform::EInOutError(error);
    }
    lastUpdate_ = platform::MonotonicCounter();
    buffer_.resize(size_t(width_) * size_t(height_) * size_t(planes_) * size_t(bytesPerSample_));
}

TSerWriter::~TSerWriter()
{
    try
    {
        Close();
    }
    catch (const std::exception&)
    {
        // The file then stays unwritten; callers that need the error call Close() themselves.
    }
}

bool TSerWriter::Matches(const TQVFrame& f) const
{
    return f.Width == width_ && f.Height == height_ && f.Planes == planes_ && ColorId(f) == colorId_ &&
           (PixelDepth(f.MaxValue) > 8 ? 2 : 1) == bytesPerSample_;
}

int32_t TSerWriter::AddFrame(const TQVFrame& f)
{
    if (!file_ || !Matches(f) || f.Pixels.size() < f.SampleCount())
        throw platform::EInOutError("SER: frame has a different size or format");
    const size_t n = f.SampleCount();
    const uint16_t* s = f.Pixels.data();
    // 16-bit samples are stored low byte first: on a little-endian machine the frame's own
    // memory is the file's bytes and goes to the file without a copy.
    const uint8_t* bytes = buffer_.data();
    if (bytesPerSample_ == 2 && std::endian::native == std::endian::little)
        bytes = reinterpret_cast<const uint8_t*>(s);
    else if (bytesPerSample_ == 2)
        for (size_t i = 0; i < n; ++i)
        {
            buffer_[2 * i] = uint8_t(s[i] & 0xFF);
            buffer_[2 * i + 1] = uint8_t(s[i] >> 8);
        }
    else
        for (size_t i = 0; i < n; ++i)
            buffer_[i] = uint8_t(std::min<uint16_t>(s[i], 255));
    if (!file_->Write(bytes, buffer_.size()))
        throw platform::EInOutError(file_->Error());
    if (timeStamps_.size() == timeStamps_.capacity())
        timeStamps_.reserve(std::max<size_t>(64, timeStamps_.capacity() * 2));
    timeStamps_.push_back(TimeStamp(f.DateObs));
    ++frameCount_;
    KeepRecent(bytes);
    if (platform::MonotonicCounter() - lastUpdate_ >= kCountUpdateNs)
        UpdateCount();
    return frameCount_;
}

void TSerWriter::PutTrailer(std::vector<uint8_t>& trailer, size_t count) const
{
    trailer.resize(count * 8);
    for (size_t i = 0; i < count; ++i)
        PutInt64(trailer.data() + 8 * i, timeStamps_[i]);
}

int64_t TSerWriter::FrameEnd(int64_t count) const
{
    return int64_t(kHeaderSize) + count * int64_t(buffer_.size());
}

void TSerWriter::KeepRecent(const uint8_t* bytes)
{
    // A trailer for fewer than frameCount_ frames covers less than 8 * frameCount_ bytes behind
    // them, so each frame is kept only that far, and only as many frames as such a trailer spans.
    const size_t frameSize = buffer_.size();
    const size_t trailerMax = 8 * size_t(frameCount_);
    std::vector<uint8_t> start;
    if (recent_.size() > trailerMax / frameSize + 1)
    {
        start = std::move(recent_.front());
        recent_.pop_front();
    }
    start.assign(bytes, bytes + std::min(frameSize, trailerMax));
    recent_.push_back(std::move(start));
}

void TSerWriter::UpdateCount()
{
    // The most frames whose trailer fits into the frames written behind them: count * (frame + 8)
    // bytes within frameCount_ frames. It must lie behind the trailer on the disk now, which
    // stays valid until the header counts the new one.
    const int64_t frameSize = int64_t(buffer_.size());
    const int64_t behind = (8 * int64_t(frameCount_) + frameSize + 7) / (frameSize + 8);
    const int64_t count = int64_t(frameCount_) - behind;
    const int64_t at = FrameEnd(count);
    if (count <= counted_ || at < FrameEnd(counted_) + int64_t(covered_.size()) || size_t(behind) > recent_.size())
        return;
    // The frame bytes the new trailer covers, from the starts of the last frames.
    std::vector<uint8_t> covered;
    covered.reserve(size_t(count) * 8);
    const size_t first = recent_.size() - size_t(behind);
    for (size_t i = first; i < recent_.size() && covered.size() < size_t(count) * 8; ++i)
    {
        const size_t n = std::min(recent_[i].size(), size_t(count) * 8 - covered.size());
        covered.insert(covered.end(), recent_[i].begin(), recent_[i].begin() + std::ptrdiff_t(n));
    }
    // The frames and the trailer reach the disk before the header counts them, so that even a
    // power cut never leaves a count beyond the frames; then the frames under the old trailer
    // get their bytes back.
    std::vector<uint8_t> trailer;
    PutTrailer(trailer, size_t(count));
    PutInt32(header_, 38, int32_t(count));
    if (!file_->WriteAt(trailer.data(), trailer.size(), at) || !file_->Flush() ||
        !file_->WriteAt(header_.data() + 38, 4, 38) ||
        (!covered_.empty() && !file_->WriteAt(covered_.data(), covered_.size(), FrameEnd(counted_))))
        throw platform::EInOutError(file_->Error());
    covered_ = std::move(covered);
    counted_ = int32_t(count);
    lastUpdate_ = platform::MonotonicCounter();
}

void TSerWriter::Close()
{
    if (!file_)
        return;
    const std::unique_ptr<platform::TRecordingFile> file = std::move(file_);
    const int64_t end = FrameEnd(frameCount_);
    std::vector<uint8_t> trailer;
    PutTrailer(trailer, timeStamps_.size());
    PutInt32(header_, 38, frameCount_);
    bool ok = covered_.empty() || file->WriteAt(covered_.data(), covered_.size(), FrameEnd(counted_));
    ok = ok && file->Truncate(end);
    ok = ok && (trailer.empty() || file->Write(trailer.data(), trailer.size()));
    ok = ok && file->WriteAt(header_.data(), header_.size(), 0);
    if (!file->Close() || !ok)
        throw platform::EInOutError(file->Error());
}

} // namespace capture
